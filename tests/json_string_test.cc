#include "json_string.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace feedsum {
namespace {

// Decodes `raw` from a buffer of exactly its size, so that a look past its
// end is caught under AddressSanitizer, into a string and into an arena;
// both must give the same text.
std::string textOf(const std::string& raw) {
  const std::unique_ptr<char[]> bytes(new char[raw.size()]);
  std::copy(raw.begin(), raw.end(), bytes.get());
  const std::string_view exact(bytes.get(), raw.size());
  std::string out = "kept:";
  appendJsonText(out, exact);
  TextArena arena;
  const std::string_view before = arena.copy("kept");
  EXPECT_EQ(storeJsonText(arena, exact), out.substr(5));
  EXPECT_EQ(before, "kept");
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

// Short texts are checked for escapes and bytes to repair a word at a time:
// one such byte anywhere, in texts of every length around the word and
// block sizes, must be found.
TEST(JsonText, FindsAnEscapeOrAByteToRepairAtEveryPlace) {
  const std::string fffd = "\xEF\xBF\xBD";
  for (std::size_t size = 1; size <= 80; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", at " << at);
      const std::string before(at, 'a');
      const std::string after(size - at - 1, 'z');
      EXPECT_EQ(textOf(before + "\xFF" + after), before + fffd + after);
      if (!after.empty()) {
        EXPECT_EQ(textOf(before + "\\/" + after.substr(1)), before + "/" + after.substr(1));
      }
    }
  }
}

TEST(JsonText, AssignReplacesWhatTheStringHeld) {
  std::string field = "earlier";
  assignJsonText(field, "later");
  EXPECT_EQ(field, "later");
}

}  // namespace
}  // namespace feedsum
