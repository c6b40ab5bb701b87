#include "json_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace feedsum {
namespace {

// Decodes `raw` from a buffer of exactly its size, so that a look past its
// end is caught under AddressSanitizer.
std::string textOf(const std::string& raw) {
  const std::unique_ptr<char[]> bytes(new char[raw.size()]);
  std::copy(raw.begin(), raw.end(), bytes.get());
  std::string out = "kept:";
  appendJsonText(out, std::string_view(bytes.get(), raw.size()));
  return out.substr(5);
}

// The escapes and the repair of invalid UTF-8 are checked through the
// decoder, split every way, in feed_decoder_test.cc; these are the cases
// that concern the text alone: where it ends, and long runs.
TEST(JsonText, NeverLooksPastTheEndOfTheText) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"ends inside a sequence \xF0\x9F\x98", "ends inside a sequence " + fffd + fffd + fffd},
      {"\xC3", fffd},
      {"\xE2\x82", fffd + fffd},
      {R"(ends with a high surrogate \ud83d)", "ends with a high surrogate " + fffd},
      {std::string(100, 'x') + "\\n" + std::string(100, 'y'), std::string(100, 'x') + "\n" + std::string(100, 'y')},
      {std::string(70, '\xFF'),
       [&] {
         std::string all;
         for (int i = 0; i < 70; ++i) all += fffd;
         return all;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(textOf(c.raw), c.text);
  }
}

TEST(JsonText, AssignReplacesWhatTheStringHeld) {
  std::string field = "earlier";
  assignJsonText(field, "later");
  EXPECT_EQ(field, "later");
}

}  // namespace
}  // namespace feedsum
