#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

TEST(EscapeControls, EscapesEveryControlByteAndKeepsTextAndUtf8Exact) {
  struct Case {
    std::string what;
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text", "404 Not Found", "404 Not Found"},
      {"empty", "", ""},
      {"tab stays", "a\tb", "a\tb"},
      {"window title, clear screen, colour", "404 \x1b]0;owned\x07\x1b[2J\x1b[31mNot Found",
       "404 \\x1b]0;owned\\x07\\x1b[2J\\x1b[31mNot Found"},
      {"carriage return over the line", "404 fake\rpanic: everything fine", "404 fake\\x0dpanic: everything fine"},
      {"line ends", "a\nb\r\n", "a\\x0ab\\x0d\\x0a"},
      {"NUL, DEL and the ends of C0", std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      {"space and tilde are printable", " ~", " ~"},
      {"backslash stays", "a\\x1b", "a\\x1b"},
      {"C1 as UTF-8: U+0080 and U+009B (CSI)",
       "a\xc2\x80"
       "b\xc2\x9b"
       "c",
       "a\\xc2\\x80b\\xc2\\x9bc"},
      {"U+009F is the last C1, U+00A0 printable", "\xc2\x9f\xc2\xa0", "\\xc2\\x9f\xc2\xa0"},
      {"lone C1 bytes",
       "a\x9b"
       "b\x80\x9f",
       "a\\x9bb\\x80\\x9f"},
      {"valid UTF-8 kept, also with 0x80-0x9F as continuation bytes", "zo\xc3\xab \xe2\x80\x9c \xf0\x9f\x98\x80",
       "zo\xc3\xab \xe2\x80\x9c \xf0\x9f\x98\x80"},
      {"a lead without its continuation is kept, a stray C1 byte after it is not", "\xe0\x9b!", "\xe0\\x9b!"},
      {"truncated sequence at the end", "a\xe2\x80", "a\xe2\\x80"},
      {"overlong form of ESC is no sequence", "\xc0\x9b", "\xc0\\x9b"},
      {"bytes that never start a sequence", "\xff\xfe\xa0", "\xff\xfe\xa0"},
      {"surrogate half is no sequence", "\xed\xa0\x80", "\xed\xa0\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(escapeControls(c.text), c.shown);
  }
}

// True when a terminal reading `text` as UTF-8, or byte by byte, meets no
// control but tab.
bool holdsNoControl(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    const std::size_t length = c < 0x80 ? 1 : terminal_text_detail::utf8SequenceLength(text, at);
    if (length == 0 && c <= 0x9F) return false;
    if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) return false;
    at += length == 0 ? 1 : length;
  }
  return true;
}

TEST(EscapeControls, ShownTextHoldsNoControlWhateverTheInput) {
  // Every pair of bytes, in front of a continuation byte and a letter.
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string text = {static_cast<char>(first), static_cast<char>(second), '\x85', 'x'};
      ASSERT_TRUE(holdsNoControl(escapeControls(text))) << first << " " << second;
    }
  }
}

TEST(EscapeControls, WritesInPiecesThatJoinToTheSameText) {
  const std::string text = "a\x1b[2Jb\xc2\x85\x9b";
  std::string joined;
  int pieces = 0;
  writeEscapingControls(text, [&](std::string_view piece) {
    joined += piece;
    ++pieces;
  });
  EXPECT_EQ(joined, escapeControls(text));
  EXPECT_EQ(joined, "a\\x1b[2Jb\\xc2\\x85\\x9b");
  EXPECT_GT(pieces, 1);
}

}  // namespace
}  // namespace feedsum
