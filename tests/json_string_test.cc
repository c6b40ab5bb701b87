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

TEST(JsonText, ResolvesEscapesAndReplacesEachInvalidUtf8Byte) {
  struct Case {
    std::string raw;
    std::string text;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {R"(a\"b\\c\/d\b\f\n\r\t)", "a\"b\\c/d\b\f\n\r\t"},
      {R"(\u00e9\u20AC\u0000)", std::string("\xC3\xA9\xE2\x82\xAC\0", 6)},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d)", fffd},
      {R"(\ude00x)", fffd + "x"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"a\xE2\x82z", "a" + fffd + fffd + "z"},
      {"\xC0\x80", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xC3\xA9\x80\xC3", "\xC3\xA9" + fffd + fffd},
      {"ends inside a sequence \xF0\x9F\x98", "ends inside a sequence " + fffd + fffd + fffd},
      {"\x7F", "\x7F"},
      {std::string(100, 'x') + "\\n" + std::string(100, 'y'), std::string(100, 'x') + "\n" + std::string(100, 'y')},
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
