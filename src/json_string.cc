#include "json_string.h"

#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "byte_scan.h"

namespace feedsum {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// ---- Plain text ----------------------------------------------------------

// Texts up to this long are checked for plainness a word at a time; longer
// ones by the byte scanner, whose blocks pay off on long runs.
constexpr std::size_t kLongestShortText = 64;

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kTopBits = 0x80 * kEveryByte;

template <typename Word>
Word loadWord(const char* p) {
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Some byte of the result has its top bit set exactly when `word` holds a
// backslash or a byte of 0x80 and above: the backslashes are the zero bytes
// of the word xor eight backslashes, which the subtraction finds.
std::uint64_t decodeStops(std::uint64_t word) {
  const std::uint64_t backslashesZero = word ^ ('\\' * kEveryByte);
  return ((backslashesZero - kEveryByte) & ~backslashesZero) | word;
}

// True when a short text holds no backslash and no byte of 0x80 and above,
// so that its text is itself. Every byte is read through a word that lies
// inside the text: the last word overlaps the one before it.
bool isPlainShortText(const char* p, std::size_t size) {
  std::uint64_t stops = 0;
  if (size >= 8) {
    for (std::size_t at = 0; at + 8 < size; at += 8) stops |= decodeStops(loadWord<std::uint64_t>(p + at));
    stops |= decodeStops(loadWord<std::uint64_t>(p + size - 8));
  } else if (size >= 4) {
    stops = decodeStops(loadWord<std::uint32_t>(p) | std::uint64_t{loadWord<std::uint32_t>(p + size - 4)} << 32);
  } else if (size > 0) {
    const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
    // The other bytes of the word are 'a', which stops nothing.
    stops = decodeStops(byte(p[0]) | byte(p[size / 2]) << 8 | byte(p[size - 1]) << 16 | ('a' * kEveryByte) << 24);
  }
  return (stops & kTopBits) == 0;
}

// ---- Escapes and repair --------------------------------------------------

// `c` is known to be a hexadecimal digit.
int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

unsigned readHex4(const char* p) {
  return static_cast<unsigned>(hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 | hexValue(p[3]));
}

template <typename Out>
void appendUtf8(Out& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char bytes[4];
  std::size_t size = 0;
  if (cp < 0x800) {
    bytes[size++] = static_cast<char>(0xC0 | cp >> 6);
  } else if (cp < 0x10000) {
    bytes[size++] = static_cast<char>(0xE0 | cp >> 12);
    bytes[size++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  } else {
    bytes[size++] = static_cast<char>(0xF0 | cp >> 18);
    bytes[size++] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    bytes[size++] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  }
  bytes[size++] = static_cast<char>(0x80 | (cp & 0x3F));
  out.append(bytes, size);
}

bool inRange(const char* p, const char* end, unsigned low, unsigned high) {
  if (p >= end) return false;
  const auto byte = static_cast<unsigned char>(*p);
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at p, or 0 when the byte at p
// does not begin one that ends before `end`.
int utf8SequenceLength(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(p[0]);
  if (lead >= 0xC2 && lead <= 0xDF) return inRange(p + 1, end, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return inRange(p + 1, end, low, high) && inRange(p + 2, end, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return inRange(p + 1, end, low, high) && inRange(p + 2, end, 0x80, 0xBF) && inRange(p + 3, end, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

char simpleEscape(char c) {
  switch (c) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return c;  // '"', '\\' and '/' stand for themselves
  }
}

bool isHighSurrogate(unsigned cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool isLowSurrogate(unsigned cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

bool startsLowSurrogateEscape(const char* p, const char* end) {
  return end - p >= 6 && p[0] == '\\' && p[1] == 'u' && isLowSurrogate(readHex4(p + 2));
}

// Decodes the escape at p (a backslash) into `out`; returns the byte after it.
template <typename Out>
const char* decodeEscape(Out& out, const char* p, const char* end) {
  if (p[1] != 'u') {
    out.push_back(simpleEscape(p[1]));
    return p + 2;
  }
  unsigned cp = readHex4(p + 2);
  p += 6;
  if (isHighSurrogate(cp) && startsLowSurrogateEscape(p, end)) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (readHex4(p + 2) - 0xDC00);
    p += 6;
  } else if (isHighSurrogate(cp) || isLowSurrogate(cp)) {
    cp = 0xFFFD;
  }
  appendUtf8(out, cp);
  return p;
}

// Copies the run of well-formed multi-byte UTF-8 at p, or replaces the one
// byte that begins no such sequence; returns the byte after what it took.
template <typename Out>
const char* decodeNonAscii(Out& out, const char* p, const char* end) {
  const char* const start = p;
  while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
    const int length = utf8SequenceLength(p, end);
    if (length == 0) break;
    p += length;
  }
  if (p != start) {
    out.append(start, static_cast<std::size_t>(p - start));
    return p;
  }
  out.append(kReplacement.data(), kReplacement.size());
  return p + 1;
}

template <typename Out>
void appendText(Out& out, std::string_view raw) {
  const char* p = raw.data();
  const char* const end = p + raw.size();
  if (raw.size() <= kLongestShortText && isPlainShortText(p, raw.size())) {
    out.append(p, raw.size());
    return;
  }
  for (;;) {
    const char* const stop = scan::find<scan::Stop::kStringDecode>(p, end);
    out.append(p, static_cast<std::size_t>(stop - p));
    if (stop == end) return;
    p = *stop == '\\' ? decodeEscape(out, stop, end) : decodeNonAscii(out, stop, end);
  }
}

}  // namespace

void appendJsonText(std::string& out, std::string_view raw) { appendText(out, raw); }

void appendJsonText(TextArena& out, std::string_view raw) { appendText(out, raw); }

}  // namespace feedsum
