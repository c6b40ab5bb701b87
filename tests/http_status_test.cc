/*
 * Checks how the text of an HTTP status is chosen and how a header's value is read from a raw
 * line. Under HTTP/1 the text comes from the status line as sent; for HTTP/2 and HTTP/3 it is
 * built from the code and the standard phrase.
 */
#include "http_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace feedsum {
namespace {

TEST(StatusText, TakesAnHttp1StatusLineAsSent) {
  // Spaces between the version and the code are dropped and so is the line ending, but spaces
  // inside and after the phrase stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 404 Not Found\r\n", "404 Not Found"},
      {"HTTP/1.1    200  Fine  \r\n", "200  Fine  "},
      {"HTTP/1.0 200\r\n", "200"},
      {"HTTP/1.1 599 Custom Reason\n", "599 Custom Reason"},
  };
  for (const auto& [line, text] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(statusTextFromLine(line), text);
  }
}

TEST(StatusText, GivesTheStandardPhraseWhereTheProtocolCarriesNone) {
  EXPECT_EQ(standardStatusText(200), "200 OK");
  EXPECT_EQ(standardStatusText(404), "404 Not Found");
  EXPECT_EQ(standardStatusText(308), "308 Permanent Redirect");
  // A code without a standard phrase keeps the space after the number.
  EXPECT_EQ(standardStatusText(599), "599 ");
  EXPECT_EQ(standardStatusText(306), "306 ");
}

TEST(StatusText, EveryStandardPhraseBelongsToAValidCode) {
  // Covers every code of up to three digits, so a phrase outside 100 to 599 would be noticed.
  for (long code = 0; code < 1000; ++code) {
    if (reasonPhrase(code).empty()) continue;
    EXPECT_GE(code, 100);
    EXPECT_LE(code, 599);
    EXPECT_EQ(reasonPhrase(code).find_first_of("\r\n"), std::string_view::npos) << code;
  }
}

TEST(StatusText, TakesTheLineUnderHttp1AndTheStandardPhraseOtherwise) {
  struct Case {
    std::string statusLine;
    long code;
    std::string text;
  };
  // An HTTP/1 line without a phrase stays "503": the standard phrase is not filled in.
  const std::vector<Case> cases = {
      {"HTTP/1.1 404 Nobody Here\r\n", 404, "404 Nobody Here"},
      {"HTTP/1.0 503\r\n", 503, "503"},
      {"HTTP/2 404 \r\n", 404, "404 Not Found"},
      {"HTTP/2 599\r\n", 599, "599 "},
      {"HTTP/3 200\r\n", 200, "200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusLine);
    EXPECT_EQ(statusText(c.statusLine, c.code), c.text);
  }
}

TEST(HeaderValue, MatchesTheNameInAnyCaseAndTrimsTheValue) {
  struct Case {
    std::string line;
    std::string name;
    std::optional<std::string> value;
  };
  // A header with nothing after its colon gives an empty value, while a line that is not this
  // header gives none. The name has to start the line and be followed directly by the colon, which
  // rules out "Location :", "X-Location" and "Locations". "Loc" is shorter than the name sought.
  const std::vector<Case> cases = {
      {"Location: /next\r\n", "location", "/next"},
      {"LOCATION:/next\n", "location", "/next"},
      {"content-encoding: \t gzip \t\r\n", "content-encoding", "gzip"},
      {"Location:\r\n", "location", ""},
      {"Location: a b\r\n", "location", "a b"},
      {"Location : /next\r\n", "location", std::nullopt},
      {"X-Location: /next\r\n", "location", std::nullopt},
      {"Locations: /next\r\n", "location", std::nullopt},
      {"Location\r\n", "location", std::nullopt},
      {"Loc", "location", std::nullopt},
      {"HTTP/1.1 301 Moved\r\n", "location", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto value = headerValue(c.line, c.name);
    EXPECT_EQ(value ? std::optional<std::string>(*value) : std::nullopt, c.value);
  }
}

}  // namespace
}  // namespace feedsum
