#include "http_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

TEST(StatusText, TakesAnHttp1StatusLineAsSent) {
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
  EXPECT_EQ(standardStatusText(599), "599 ");
  EXPECT_EQ(standardStatusText(306), "306 ");
}

TEST(StatusText, EveryStandardPhraseBelongsToAValidCode) {
  for (long code = 0; code < 1000; ++code) {
    if (reasonPhrase(code).empty()) continue;
    EXPECT_GE(code, 100);
    EXPECT_LE(code, 599);
    EXPECT_EQ(reasonPhrase(code).find_first_of("\r\n"), std::string_view::npos) << code;
  }
}

}  // namespace
}  // namespace feedsum
