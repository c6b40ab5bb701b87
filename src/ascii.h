// ASCII-only text helpers for protocol text (header names, host names,
// proxy settings, JSON keys), where letter case and blanks are ASCII by
// definition.
#pragma once

#include <string>
#include <string_view>

namespace feedsum {

// True for the ASCII decimal digits '0' to '9'.
constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// True for the ASCII letters 'A' to 'Z' and 'a' to 'z'.
inline bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True for a byte a URL scheme may hold after its first: an ASCII letter or
// digit, '+', '-' or '.'.
inline bool isSchemeByte(char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; }

// `c` with an ASCII capital turned into its small letter; any other byte as it is.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// True for the ASCII hexadecimal digits: '0' to '9', 'a' to 'f' and 'A' to 'F'.
constexpr bool isAsciiHexDigit(char c) { return isAsciiDigit(c) || (asciiLower(c) >= 'a' && asciiLower(c) <= 'f'); }

// True for the hexadecimal digits in lower case only: '0' to '9' and 'a' to 'f'.
inline bool isLowerHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f'); }

// The hexadecimal digit for the low four bits of `value`: '0' to '9', then
// 'a' to 'f' (lowerHexDigit) or 'A' to 'F' (upperHexDigit).
constexpr char lowerHexDigit(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
constexpr char upperHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// `text` with every ASCII capital turned into its small letter.
inline std::string asciiLowerCase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = asciiLower(c);
  return lowered;
}

// True when `a` and `b` differ at most in the case of ASCII letters.
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// `text` without leading and trailing spaces and tabs.
inline std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace feedsum
