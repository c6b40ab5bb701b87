// Text bound for a terminal. Bytes that a server chose (a status text, a
// Location, libcurl's words about a certificate) are shown, never obeyed:
// a control byte among them could otherwise set the window title, clear the
// screen or overwrite the line before it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ascii.h"

namespace feedsum {

namespace terminal_text_detail {

// The length of the well-formed UTF-8 sequence that starts at `text[at]`,
// or 0 when none starts there.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// True for the bytes a terminal acts on rather than shows: C0 controls but
// tab, and DEL.
inline bool isC0OrDel(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// True for a byte that is a C1 control on its own (0x80 to 0x9F).
inline bool isC1Byte(unsigned char c) { return c >= 0x80 && c <= 0x9F; }

// True for the two bytes of U+0080 to U+009F, the C1 controls in UTF-8.
inline bool isUtf8C1(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         isC1Byte(static_cast<unsigned char>(sequence[1]));
}

}  // namespace terminal_text_detail

// Hands `text` to `write` (called with std::string_view pieces, in order)
// with every control byte written as "\xNN", two lower-case hexadecimal
// digits: the C0 controls (below 0x20) but tab, DEL (0x7F), and the C1
// controls, both as UTF-8 (U+0080 to U+009F: each of its two bytes) and as
// a byte 0x80 to 0x9F that is not part of a well-formed UTF-8 sequence.
// Every other byte goes as it is, so printable text and valid UTF-8 stay
// exact. Allocates nothing, so it serves when memory has run out.
template <typename Write>
void writeEscapingControls(std::string_view text, Write&& write) {
  using namespace terminal_text_detail;
  std::size_t kept = 0;  // start of the bytes not yet handed over
  const auto escapeBytes = [&](std::size_t at, std::size_t count) {
    if (at > kept) write(text.substr(kept, at - kept));
    for (std::size_t i = at; i < at + count; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const char escaped[] = {'\\', 'x', lowerHexDigit(byte >> 4), lowerHexDigit(byte)};
      write(std::string_view(escaped, sizeof escaped));
    }
    kept = at + count;
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (isC0OrDel(byte)) escapeBytes(at, 1);
      ++at;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      if (isC1Byte(byte)) escapeBytes(at, 1);
      ++at;
      continue;
    }
    if (isUtf8C1(text.substr(at, length))) escapeBytes(at, length);
    at += length;
  }
  if (kept < text.size()) write(text.substr(kept));
}

// `text` with its control bytes escaped (see writeEscapingControls).
std::string escapeControls(std::string_view text);

}  // namespace feedsum
