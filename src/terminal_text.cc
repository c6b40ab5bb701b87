/*
 * Tells whether a well-formed UTF-8 sequence starts at an offset, so that writeEscapingControls
 * can tell a lone C1 byte from part of a character, and gathers that function's pieces into one
 * string.
 */
#include "terminal_text.h"

namespace feedsum {
namespace terminal_text_detail {
namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byteAt(at);
  std::size_t length = 0;
  // The second byte's range is narrower after some leads, which rules out
  // overlong forms, surrogates and code points past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    // ED A0 80 would encode the surrogate U+D800; its second byte 0xA0 is above 0x9F, so the
    // result is 0.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Keeps the reads below inside a text cut off mid-sequence; `at` itself must be less than
  // text.size().
  if (text.size() - at < length) return 0;
  if (byteAt(at + 1) < low || byteAt(at + 1) > high) return 0;
  for (std::size_t i = at + 2; i < at + length; ++i) {
    if (!isContinuation(byteAt(i))) return 0;
  }
  return length;
}

}  // namespace terminal_text_detail

std::string escapeControls(std::string_view text) {
  std::string shown;
  // Each escaped byte becomes four characters, so the string can still outgrow this.
  shown.reserve(text.size());
  writeEscapingControls(text, [&shown](std::string_view piece) { shown += piece; });
  return shown;
}

}  // namespace feedsum
