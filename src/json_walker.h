// A resumable walk over the grammar of one JSON value that arrives in pieces.
// The walker checks the syntax and tells a visitor where values, keys,
// arrays and objects start and end; what they mean, and what is built from
// them, is the visitor's business. Of the input it keeps only the bytes of one
// token the visitor asked for that spans two pieces.
#pragma once

#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "byte_scan.h"

namespace feedsum {

// What a JsonWalker calls, in document order. `depth` is the number of
// arrays and objects around the value at hand. A value is announced when it
// starts, before it is known to be well formed; a walk that then fails
// leaves the visitor part-way. Text is handed over raw, as it stands between
// the quotes (escapes unresolved, checked), and only lives during the call.
template <typename V>
concept JsonVisitor = requires(V& visitor, std::string_view text, int depth, bool flag) {
  // Keys longer than this between their quotes are passed over as if not
  // wanted, so the walker never carries more of one.
  { V::kLongestKey } -> std::convertible_to<std::size_t>;
  visitor.arrayStart(depth);
  visitor.objectStart(depth);
  visitor.containerEnd(depth);                   // `depth`: the containers still open around it
  visitor.elementStart();                        // before each element of an array
  { visitor.keyStart() } -> std::same_as<bool>;  // true: key() gets its text
  visitor.key(text);
  { visitor.stringStart(depth) } -> std::same_as<bool>;  // true: string() gets its text
  visitor.string(text);
  { visitor.numberStart(depth) } -> std::same_as<bool>;  // true: number() gets its literal
  visitor.number(text, depth);
  visitor.boolean(flag, depth);
  visitor.null(depth);
};

// Renders one byte of input for a syntax description: printable ASCII in
// single quotes, anything else as '\xNN', so the text stays on one line.
inline std::string quoteByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'' || c == '\\') return {'\'', '\\', static_cast<char>(c), '\''};
  if (c >= 0x20 && c < 0x7F) return {'\'', static_cast<char>(c), '\''};
  return {'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
}

// Walks one JSON value given piece by piece, calling `Visitor` on the way.
// Neither the calls nor the outcome depend on how the input was split:
// - a syntax failure is known as soon as the byte that shows it arrives;
// - bytes after the value are never examined, but for the one byte that
//   ends a top-level number.
template <JsonVisitor Visitor>
class JsonWalker {
 public:
  // Arrays and objects may nest this deep; one level more is a failure.
  static constexpr int kMaxDepth = 10000;

  enum class Outcome : std::uint8_t { kReading, kComplete, kFailed };

  // Walks the next piece, calling `visitor`, which must be the same for
  // every piece of the value. Returns false once the outcome is known: the
  // value is complete, or the input cannot hold one.
  bool walk(std::string_view piece, Visitor& visitor);

  // The input ended: a value still open fails ("EOF" when there was nothing
  // but white space, "unexpected EOF" otherwise); a top-level number ends here.
  void end(Visitor& visitor);

  // Whether the value is still being read, complete, or failed.
  Outcome outcome() const { return outcome_; }

  // Once failed: the description of the syntax failure; leaves it empty.
  std::string takeError() { return std::exchange(error_, {}); }

  // Once complete: how many leading bytes of the input hold the value, white
  // space before it included.
  std::size_t valueEnd() const { return valueEnd_; }

  // Gives back the memory of a token carried between pieces. The walk cannot
  // go on afterwards.
  void release();

 private:
  // Where scanning resumes when the next piece arrives.
  enum class Resume : std::uint8_t {
    kBeforeTop,
    kValue,
    kArrayOpen,
    kObjectOpen,
    kKey,
    kColon,
    kAfterValue,
    kString,
    kEscape,
    kUnicode,
    kMinus,
    kZero,
    kInteger,
    kDot,
    kFraction,
    kExponentMark,
    kExponentSign,
    kExponent,
    kLiteral,
  };

  void run(const char* begin, const char* end, Visitor& visitor);
  void fail(std::string description);
  void complete(std::size_t valueEnd);

  // A token the visitor asked for that may span pieces: its bytes from
  // `captureStart_` on, with those of earlier pieces in `carry_`.
  void beginCapture(const char* p);
  std::string_view endCapture(const char* stop);
  void dropCarry();
  void giveBackCarry();
  void deliverKey(std::string_view raw, Visitor& visitor);

  Outcome outcome_ = Outcome::kReading;
  std::string error_;
  Resume resume_ = Resume::kBeforeTop;
  int depth_ = 0;
  bool inKey_ = false;
  std::bitset<kMaxDepth> isArray_;
  const char* literal_ = nullptr;  // the rest of a literal to match
  std::string escape_;             // the part of a \u escape seen so far
  std::size_t received_ = 0;       // bytes of the pieces before this one
  std::size_t valueEnd_ = 0;

  bool capturing_ = false;
  const char* captureStart_ = nullptr;
  std::string carry_;
};

namespace json_walker_detail {

// Bytes of a token carried between pieces that are kept for the next one;
// a larger carry is given back once its token is done.
inline constexpr std::size_t kKeptCarryCapacity = 64 * 1024;

inline bool isSimpleEscape(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    default: return false;
  }
}

inline std::string invalidCharacter(char c, const char* where) {
  return "invalid character " + quoteByte(static_cast<unsigned char>(c)) + " " + where;
}

inline std::string invalidEscape(std::string_view seen, char c) {
  std::string text = "invalid escape '\\";
  text += seen;
  const std::string shown = quoteByte(static_cast<unsigned char>(c));
  text.append(shown, 1, shown.size() - 2);
  return text + "' in a string";
}

}  // namespace json_walker_detail

template <JsonVisitor Visitor>
bool JsonWalker<Visitor>::walk(std::string_view piece, Visitor& visitor) {
  if (outcome_ != Outcome::kReading) return false;
  if (!piece.empty()) {
    run(piece.data(), piece.data() + piece.size(), visitor);
    received_ += piece.size();
  }
  return outcome_ == Outcome::kReading;
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::end(Visitor& visitor) {
  if (outcome_ != Outcome::kReading) return;
  switch (resume_) {
    case Resume::kBeforeTop: return fail("EOF");
    case Resume::kZero:
    case Resume::kInteger:
    case Resume::kFraction:
    case Resume::kExponent:
      if (depth_ != 0) break;
      if (capturing_) {
        // The last piece ended inside it, so all of its bytes are carried.
        capturing_ = false;
        visitor.number(carry_, 0);
      }
      return complete(received_);
    default: break;
  }
  fail("unexpected EOF");
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::release() {
  capturing_ = false;
  giveBackCarry();
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::fail(std::string description) {
  outcome_ = Outcome::kFailed;
  error_ = std::move(description);
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::complete(std::size_t valueEnd) {
  outcome_ = Outcome::kComplete;
  valueEnd_ = valueEnd;
}

// One resumable state machine: each label is a place where scanning can stop
// for want of bytes and pick up again with the next piece, so no byte is
// looked at twice and the outcome cannot depend on where the input was split.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::run(const char* const begin, const char* const end, Visitor& visitor) {
  using json_walker_detail::invalidCharacter;
  using json_walker_detail::invalidEscape;
  using json_walker_detail::isSimpleEscape;

  const char* p = begin;
  const char* close = nullptr;  // the quote or escape that ends a run of string bytes
  int depth = depth_;
  if (capturing_) captureStart_ = p;

  switch (resume_) {
    case Resume::kBeforeTop: goto before_top;
    case Resume::kValue: goto value;
    case Resume::kArrayOpen: goto array_open;
    case Resume::kObjectOpen: goto object_open;
    case Resume::kKey: goto key;
    case Resume::kColon: goto colon;
    case Resume::kAfterValue: goto after_value;
    case Resume::kString: goto string;
    case Resume::kEscape: goto escape;
    case Resume::kUnicode: goto unicode;
    case Resume::kMinus: goto minus;
    case Resume::kZero: goto zero;
    case Resume::kInteger: goto integer;
    case Resume::kDot: goto dot;
    case Resume::kFraction: goto fraction;
    case Resume::kExponentMark: goto exponent_mark;
    case Resume::kExponentSign: goto exponent_sign;
    case Resume::kExponent: goto exponent;
    case Resume::kLiteral: goto literal;
  }

#define FEEDSUM_SUSPEND_AT_END(where) \
  if (p == end) {                     \
    resume_ = Resume::where;          \
    goto suspend;                     \
  }

  // ---- Values ------------------------------------------------------------

before_top:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kBeforeTop)
  goto value_start;

value:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kValue)
value_start:
  switch (*p) {
    case '[':
      if (depth == kMaxDepth) return fail("exceeded max depth");
      isArray_[static_cast<std::size_t>(depth)] = true;
      visitor.arrayStart(depth++);
      ++p;
      goto array_open;
    case '{':
      if (depth == kMaxDepth) return fail("exceeded max depth");
      isArray_[static_cast<std::size_t>(depth)] = false;
      visitor.objectStart(depth++);
      ++p;
      goto object_open;
    case '"':
      ++p;
      if (visitor.stringStart(depth)) goto kept_string;
      // Most strings end before the piece does and hold no escape: they are
      // passed over here, and only the rest take the resumable path.
      p = scan::find<scan::Stop::kStringSpecial>(p, end);
      if (p < end && *p == '"') {
        ++p;
        goto after_value;
      }
      inKey_ = false;
      goto string;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      if (visitor.numberStart(depth)) {
        inKey_ = false;  // so a literal longer than any key is still carried whole
        beginCapture(p);
      }
      if (*p == '-') {
        ++p;
        goto minus;
      }
      if (*p++ == '0') goto zero;
      goto integer;
    case 't':
    case 'f':
      visitor.boolean(*p == 't', depth);
      literal_ = *p == 't' ? "true" : "false";
      goto literal_start;
    case 'n':
      visitor.null(depth);
      literal_ = "null";
      goto literal_start;
    default: return fail(invalidCharacter(*p, "at the start of a value"));
  }

after_value:
  if (depth == 0) return complete(received_ + static_cast<std::size_t>(p - begin));
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kAfterValue)
  if (*p == ',') {
    ++p;
    if (!isArray_[static_cast<std::size_t>(depth - 1)]) goto key;
    visitor.elementStart();
    goto value;
  }
  if (isArray_[static_cast<std::size_t>(depth - 1)]) {
    if (*p != ']') return fail(invalidCharacter(*p, "after an array element"));
  } else if (*p != '}') {
    return fail(invalidCharacter(*p, "after an object member"));
  }
  ++p;
  visitor.containerEnd(--depth);
  goto after_value;

  // ---- Arrays and objects ------------------------------------------------

array_open:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kArrayOpen)
  if (*p == ']') {
    ++p;
    visitor.containerEnd(--depth);
    goto after_value;
  }
  visitor.elementStart();
  goto value_start;

object_open:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kObjectOpen)
  if (*p == '}') {
    ++p;
    visitor.containerEnd(--depth);
    goto after_value;
  }
  goto key_start;

key:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kKey)
key_start:
  if (*p != '"') return fail(invalidCharacter(*p, "at the start of an object key"));
  ++p;
  {
    const bool wanted = visitor.keyStart();
    close = scan::find<scan::Stop::kStringSpecial>(p, end);
    if (close < end && *close == '"') {
      if (wanted) deliverKey(std::string_view(p, static_cast<std::size_t>(close - p)), visitor);
      p = close + 1;
      goto colon;
    }
    if (wanted) beginCapture(p);
  }
  inKey_ = true;
  p = close;
  goto string;

colon:
  if (end - p >= 2 && p[0] == ':' && p[1] == ' ') {
    p += 2;
    goto value;
  }
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kColon)
  if (*p != ':') return fail(invalidCharacter(*p, "after an object key"));
  ++p;
  goto value;

  // ---- Strings -----------------------------------------------------------

kept_string:
  close = scan::find<scan::Stop::kStringSpecial>(p, end);
  if (close < end && *close == '"') {
    visitor.string(std::string_view(p, static_cast<std::size_t>(close - p)));
    p = close + 1;
    goto after_value;
  }
  beginCapture(p);
  inKey_ = false;
  p = close;
  goto string;

string:
  p = scan::find<scan::Stop::kStringSpecial>(p, end);
  FEEDSUM_SUSPEND_AT_END(kString)
  if (*p == '"') {
    if (capturing_) {
      const std::string_view raw = endCapture(p);
      if (inKey_) {
        deliverKey(raw, visitor);
      } else {
        visitor.string(raw);
      }
      dropCarry();
    }
    ++p;
    if (inKey_) goto colon;
    goto after_value;
  }
  if (*p != '\\') return fail(invalidCharacter(*p, "in a string"));
  ++p;
escape:
  FEEDSUM_SUSPEND_AT_END(kEscape)
  if (isSimpleEscape(*p)) {
    ++p;
    goto string;
  }
  if (*p != 'u') return fail(invalidEscape("", *p));
  ++p;
  escape_.assign(1, 'u');
unicode:
  while (escape_.size() < 5) {
    FEEDSUM_SUSPEND_AT_END(kUnicode)
    if (!isAsciiHexDigit(*p)) return fail(invalidEscape(escape_, *p));
    escape_ += *p++;
  }
  goto string;

  // ---- Numbers -----------------------------------------------------------

minus:
  FEEDSUM_SUSPEND_AT_END(kMinus)
  if (*p == '0') {
    ++p;
    goto zero;
  }
  if (!isAsciiDigit(*p)) return fail(invalidCharacter(*p, "in a number"));
  ++p;
integer:
  while (p < end && isAsciiDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kInteger)
zero:
  FEEDSUM_SUSPEND_AT_END(kZero)
  if (*p == '.') {
    ++p;
    goto dot;
  }
  if ((*p | 0x20) == 'e') {
    ++p;
    goto exponent_mark;
  }
  goto number_end;

dot:
  FEEDSUM_SUSPEND_AT_END(kDot)
  if (!isAsciiDigit(*p)) return fail(invalidCharacter(*p, "in a number"));
  ++p;
fraction:
  while (p < end && isAsciiDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kFraction)
  if ((*p | 0x20) == 'e') {
    ++p;
    goto exponent_mark;
  }
  goto number_end;

exponent_mark:
  FEEDSUM_SUSPEND_AT_END(kExponentMark)
  if (*p == '+' || *p == '-') {
    ++p;
    goto exponent_sign;
  }
  goto exponent_digit;
exponent_sign:
  FEEDSUM_SUSPEND_AT_END(kExponentSign)
exponent_digit:
  if (!isAsciiDigit(*p)) return fail(invalidCharacter(*p, "in a number"));
  ++p;
exponent:
  while (p < end && isAsciiDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kExponent)
number_end:
  if (capturing_) {
    visitor.number(endCapture(p), depth);
    dropCarry();
  }
  goto after_value;

  // ---- Literals ----------------------------------------------------------

literal_start:
  if (const std::size_t length = std::strlen(literal_);
      static_cast<std::size_t>(end - p) >= length && std::memcmp(p, literal_, length) == 0) {
    p += length;
    goto after_value;
  }
  ++p;
  ++literal_;
literal:
  while (*literal_ != '\0') {
    FEEDSUM_SUSPEND_AT_END(kLiteral)
    if (*p != *literal_) return fail(invalidCharacter(*p, "in a literal"));
    ++p;
    ++literal_;
  }
  goto after_value;

#undef FEEDSUM_SUSPEND_AT_END

suspend:
  if (capturing_) {
    carry_.append(captureStart_, end);
    // The visitor has no use for a key this long, so there is nothing to keep it for.
    if (inKey_ && carry_.size() > Visitor::kLongestKey) {
      capturing_ = false;
      dropCarry();
    }
  }
  depth_ = depth;
}

// ---- Tokens that span pieces ---------------------------------------------

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::deliverKey(std::string_view raw, Visitor& visitor) {
  if (raw.size() <= Visitor::kLongestKey) visitor.key(raw);
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::beginCapture(const char* p) {
  capturing_ = true;
  captureStart_ = p;
}

template <JsonVisitor Visitor>
std::string_view JsonWalker<Visitor>::endCapture(const char* stop) {
  capturing_ = false;
  if (carry_.empty()) return std::string_view(captureStart_, static_cast<std::size_t>(stop - captureStart_));
  carry_.append(captureStart_, stop);
  return carry_;
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::dropCarry() {
  if (carry_.capacity() > json_walker_detail::kKeptCarryCapacity) {
    giveBackCarry();
  } else {
    carry_.clear();
  }
}

// Assigning an empty string would keep the buffer: a string moved from one
// held in its own small buffer only copies the characters.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::giveBackCarry() {
  std::string().swap(carry_);
}

}  // namespace feedsum
