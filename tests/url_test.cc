#include "url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

TEST(PercentEncodeSegment, KeepsUnreservedBytesAndEncodesEveryOther) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"octocat", "octocat"},
      {"", ""},
      {"A-Z.a_z~0-9", "A-Z.a_z~0-9"},
      {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f"},
      {"..", ".."},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {std::string("\0\x7F\xFF+", 4), "%00%7F%FF%2B"},
  };
  for (const auto& [user, encoded] : cases) {
    SCOPED_TRACE(user);
    EXPECT_EQ(percentEncodeSegment(user), encoded);
  }
  EXPECT_EQ(eventsUrl(""), "https://api.github.com/users//events");
  EXPECT_EQ(eventsUrl("a/b"), "https://api.github.com/users/a%2Fb/events");
}

TEST(SplitUrl, GivesSchemeLowerCaseHostAndPort) {
  const auto https = splitUrl("https://API.GitHub.com/users/x/events");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->scheme, "https");
  EXPECT_EQ(https->host, "api.github.com");
  EXPECT_EQ(https->port, "443");
  const auto v6 = splitUrl("http://[::1]:8080/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, "8080");
  EXPECT_FALSE(splitUrl("ftp://example.com/x"));
  EXPECT_FALSE(splitUrl("/relative"));
}

TEST(ResolveLocation, ResolvesAgainstTheCurrentUrl) {
  const std::string base = "https://api.github.com/users/x/events";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/b", "https://api.github.com/a/b"},
      {"page2", "https://api.github.com/users/x/page2"},
      {"../y/events", "https://api.github.com/users/y/events"},
      {"?page=2", "https://api.github.com/users/x/events?page=2"},
      {"//other.example/p", "https://other.example/p"},
      {"http://api.github.com/z", "http://api.github.com/z"},
      {"https://127.0.0.1:8443/x", "https://127.0.0.1:8443/x"},
      {"#top", "https://api.github.com/users/x/events#top"},
  };
  for (const auto& [location, resolved] : cases) {
    SCOPED_TRACE(location);
    const auto result = resolveLocation(base, location);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << failureText(std::get<ExchangeFailure>(result));
    EXPECT_EQ(std::get<std::string>(result), resolved);
  }
}

TEST(ResolveLocation, RefusesWhatNoRequestCouldFollow) {
  const std::string base = "https://api.github.com/users/x/events";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://example.com/feed", "cannot follow redirect to \"ftp://example.com/feed\": unsupported protocol scheme"},
      // Accepted as written, but the host would go out as a raw DEL byte.
      {"https://%7ftp/x", "cannot follow redirect to \"https://%7ftp/x\": Bad hostname"},
  };
  for (const auto& [location, description] : cases) {
    SCOPED_TRACE(location);
    const auto result = resolveLocation(base, location);
    ASSERT_TRUE(std::holds_alternative<ExchangeFailure>(result)) << std::get<std::string>(result);
    EXPECT_EQ(failureText(std::get<ExchangeFailure>(result)), description);
  }
}

TEST(RefererFor, NamesThePreviousUrlExceptFromHttpsToHttp) {
  EXPECT_EQ(refererFor("https://a.example/x?q=1", "https://b.example/y"), "https://a.example/x?q=1");
  EXPECT_EQ(refererFor("http://a.example/x", "https://a.example/x"), "http://a.example/x");
  EXPECT_EQ(refererFor("http://a.example/x", "http://a.example/y"), "http://a.example/x");
  EXPECT_EQ(refererFor("https://a.example/x", "http://a.example/x"), std::nullopt);
  EXPECT_EQ(refererFor("https://user:secret@a.example/x#part", "https://a.example/y"), "https://a.example/x");
}

TEST(ResolveLocation, QuotesARefusedLocationWithoutItsPassword) {
  const std::string base = "https://api.github.com/users/x/events";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ftp://alice:secret@example.com/feed",
       "cannot follow redirect to \"ftp://alice:***@example.com/feed\": unsupported protocol scheme"},
      {"https:u:secret@evil.example/",
       "cannot follow redirect to \"https:u:***@evil.example/\": Unsupported number of slashes following scheme"},
      {"https:\\\\u:secret@evil.example/",
       "cannot follow redirect to \"https:\\\\u:***@evil.example/\": Unsupported number of slashes following scheme"},
      {"\x1bhttps://u:secret@evil.example/", "cannot follow redirect to \"\x1bhttps://u:***@evil.example/\": Bad path"},
  };
  for (const auto& [location, description] : cases) {
    SCOPED_TRACE(location);
    const auto result = resolveLocation(base, location);
    ASSERT_TRUE(std::holds_alternative<ExchangeFailure>(result)) << std::get<std::string>(result);
    EXPECT_EQ(failureText(std::get<ExchangeFailure>(result)), description);
  }
}

}  // namespace
}  // namespace feedsum
