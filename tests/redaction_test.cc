#include "redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

TEST(RedactedUrl, HidesThePasswordOfTheAuthorityOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://alice:secret@example.com/x", "https://alice:***@example.com/x"},
      {"HTTP://alice:secret@example.com", "HTTP://alice:***@example.com"},
      {"//alice:secret@example.com/x", "//alice:***@example.com/x"},
      {"ftp:/alice:secret@example.com/x", "ftp:/alice:***@example.com/x"},
      {"https:///alice:secret@example.com", "https:///alice:***@example.com"},
      {"https://a:b@c@example.com/", "https://a:***@example.com/"},
      {"ftp://u:p@example.com/f?q=a:b@c", "ftp://u:***@example.com/f?q=a:b@c"},
      {"1http://a:b@c", "1http://a:***@c"},
      // Any run of slashes and backslashes after the scheme, none included,
      // and control bytes or blanks before it: a forgiving parser still
      // finds the password there.
      {"https:u:secret@evil.example/", "https:u:***@evil.example/"},
      {"https:\\\\u:secret@evil.example/", "https:\\\\u:***@evil.example/"},
      {"https:/\\/u:secret@evil.example/", "https:/\\/u:***@evil.example/"},
      {"\\\\u:secret@evil.example/", "\\\\u:***@evil.example/"},
      {"\x1bhttps://u:secret@evil.example/", "\x1bhttps://u:***@evil.example/"},
      {" \t\r\nhttps://u:secret@evil.example/", " \t\r\nhttps://u:***@evil.example/"},
      {std::string("\0https://u:secret@evil.example/", 31), std::string("\0https://u:***@evil.example/", 28)},
      // No password in the authority: nothing changes.
      {"https://alice@example.com/", "https://alice@example.com/"},
      {"https://example.com:8443/@user", "https://example.com:8443/@user"},
      {"https://example.com/a:b@c", "https://example.com/a:b@c"},
      {"https://api.github.com/users/a%3Ab%40c/events", "https://api.github.com/users/a%3Ab%40c/events"},
      {"/path:x@y", "/path:x@y"},
      {"\\path:x@y", "\\path:x@y"},
      {"a:b@c", "a:b@c"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(redactedUrl(url), shown);
  }
}

TEST(RedactedProxyValue, HidesThePasswordOfAValueAsWritten) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://alice:secret@127.0.0.1:19999", "http://alice:***@127.0.0.1:19999"},
      {"alice:secret@proxy:3128", "alice:***@proxy:3128"},
      {"socks5://u:p@[::1]:1080", "socks5://u:***@[::1]:1080"},
      {"http://:secret@proxy", "http://:***@proxy"},
      {"  http://alice:secret@proxy  ", "  http://alice:***@proxy  "},
      // Without "//" after it, the scheme reads as a user name, and all
      // after it as the password.
      {"http:/alice:secret@127.0.0.1:3128", "http:***@127.0.0.1:3128"},
      {"http:\\\\alice:secret@proxy", "http:***@proxy"},
      {"http:alice:secret@proxy", "http:***@proxy"},
      // A password that holds '@', '/', '?' or '#' is hidden whole.
      {"http://alice:p@ss@proxy:1", "http://alice:***@proxy:1"},
      {"http://alice:pa/s?s#@proxy", "http://alice:***@proxy"},
      // Without a scheme, everything before the last '@' is user information.
      {"*://a:b@x", "*:***@x"},
      {"http://proxy:3128/x:y@z", "http://proxy:***@z"},
      // Nothing to hide.
      {"http://alice@proxy:3128", "http://alice@proxy:3128"},
      {"http://alice:@proxy", "http://alice:@proxy"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"http://", "http://"},
      {"", ""},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(redactedProxyValue(value), shown);
  }
}

}  // namespace
}  // namespace feedsum
