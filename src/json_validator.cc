/*
 * Checks the grammar of one JSON value in a stream that grows between calls, and notes its layout
 * on the way: the number of top-level array elements and the spans of large containers at depths 3
 * and 4. Each call to feed must pass the stream from its first byte, because the saved position
 * and the recorded offsets count from there. When bytes run out, the place in the grammar is kept
 * in members and the next call goes on from it. Once the input is over, finish settles what feed
 * had to leave open, such as a number at the very end.
 */
#include "json_validator.h"

#include <cstring>

#include "byte_scan.h"

namespace feedsum {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Setting bit 0x20 turns 'A' to 'F' into 'a' to 'f', and no byte other than those letters lands in
// that range.
bool isHexDigit(char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

bool isSimpleEscape(char c) {
  switch (c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return true;
    default:
      return false;
  }
}

std::string invalidCharacter(char c, const char* where) {
  return "invalid character " + quoteByte(static_cast<unsigned char>(c)) + " " + where;
}

std::string invalidEscape(std::string_view seen, char c) {
  std::string text = "invalid escape '\\";
  text += seen;
  const std::string shown = quoteByte(static_cast<unsigned char>(c));
  text.append(shown, 1, shown.size() - 2);
  return text + "' in a string";
}

}  // namespace

std::string quoteByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'' || c == '\\') return {'\'', '\\', static_cast<char>(c), '\''};
  if (c >= 0x20 && c < 0x7F) return {'\'', static_cast<char>(c), '\''};
  return {'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
}

// Containers at depth 3 and 4 are listed when they open and dropped again
// when they close too small; anything nested in a small container is small
// too and has been dropped before it, so the dropped entry is always last.
void JsonValidator::openContainer(std::size_t offset, int depth) {
  if (depth != 3 && depth != 4) return;
  // An index is kept, not a pointer, because a later push_back may move the entries. One slot per
  // depth is enough, as only one container can be open at each depth.
  openSpans_[depth] = layout_.largeContainers.size();
  layout_.largeContainers.push_back(ContainerSpan{offset, 0});
}

void JsonValidator::closeContainer(std::size_t end, int depth) {
  if (depth != 3 && depth != 4) return;
  ContainerSpan& span = layout_.largeContainers[openSpans_[depth]];
  // Both brackets count towards the size, as `begin` is the opening one and `end` lies just past
  // the closing one. A container of exactly kSpanMinBytes stays listed.
  if (end - span.begin < kSpanMinBytes) {
    layout_.largeContainers.pop_back();
  } else {
    span.end = end;
  }
}

// The verdict sticks: feed and finish return it unchanged from then on, so the first error is the
// one kept.
ScanVerdict JsonValidator::fail(std::string description) {
  error_ = std::move(description);
  verdict_ = ScanVerdict::kFailed;
  return verdict_;
}

// One resumable state machine: each label is a place where scanning can stop
// for want of bytes and pick up again on the next call, so no byte is looked
// at twice and the verdict cannot depend on where the stream was split.
ScanVerdict JsonValidator::feed(std::string_view stream) {
  // After a verdict, further bytes are not looked at.
  if (verdict_ != ScanVerdict::kNeedMore) return verdict_;
  const char* const base = stream.data();
  const char* const end = base + stream.size();
  // The position is an offset, so the caller's buffer may have moved since the last call.
  const char* p = base + position_;
  int depth = depth_;
  if (p >= end) return verdict_;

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

// Needed wherever a byte is about to be read that may not have arrived. The label named must lead
// back to the same test, and whatever else the state needs must already be in members, because
// locals other than `p` and `depth` are lost.
#define FEEDSUM_SUSPEND_AT_END(where) \
  if (p == end) {                     \
    resume_ = Resume::where;          \
    goto suspend;                     \
  }

// Kept apart from `value` so that finish can tell a stream with nothing but white space from one
// that breaks off later.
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
    case '{':
      // Tested before the depth is used as an index. The container at depth n has its kind in
      // entry n - 1, which is why later lookups use depth - 1.
      if (depth == kMaxDepth) return fail("exceeded max depth");
      isArray_[static_cast<std::size_t>(depth)] = *p == '[';
      ++depth;
      openContainer(static_cast<std::size_t>(p - base), depth);
      if (*p++ == '[') goto array_open;
      goto object_open;
    case '"':
      // Most strings end before the bytes run out and hold no escape: they
      // are passed over here, and only the rest take the resumable path.
      p = scan::find<scan::Stop::kStringSpecial>(p + 1, end);
      if (p < end && *p == '"') {
        ++p;
        goto after_value;
      }
      inKey_ = false;
      goto string;
    case '-':
      ++p;
      goto minus;
    case '0':
      ++p;
      goto zero;
    case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      ++p;
      goto integer;
    case 't':
      literal_ = "true";
      goto literal_start;
    case 'f':
      literal_ = "false";
      goto literal_start;
    case 'n':
      literal_ = "null";
      goto literal_start;
    default:
      return fail(invalidCharacter(*p, "at the start of a value"));
  }

array_open:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kArrayOpen)
  if (*p == ']') {
    ++p;
    closeContainer(static_cast<std::size_t>(p - base), depth--);
    goto after_value;
  }
  // The first element is counted here and each further one at its comma: "[1,2,3]" gives 1 + 2,
  // and "[]" stays at 0. The count comes after the suspension test, so resuming cannot repeat it.
  if (depth == 1) ++layout_.topLevelElements;
  goto value_start;

object_open:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kObjectOpen)
  if (*p == '}') {
    ++p;
    closeContainer(static_cast<std::size_t>(p - base), depth--);
    goto after_value;
  }
  goto key_start;

// Reached after a comma, where '}' is not accepted: {"a":1,} fails here, while object_open lets an
// empty object close.
key:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kKey)
key_start:
  if (*p != '"') return fail(invalidCharacter(*p, "at the start of an object key"));
  p = scan::find<scan::Stop::kStringSpecial>(p + 1, end);
  if (p < end && *p == '"') {
    ++p;
    goto colon;
  }
  inKey_ = true;
  goto string;

colon:
  // A shortcut for the common ": "; other spacing, or a colon at the end of the bytes, takes the
  // general path below.
  if (end - p >= 2 && p[0] == ':' && p[1] == ' ') {
    p += 2;
    goto value;
  }
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kColon)
  if (*p != ':') return fail(invalidCharacter(*p, "after an object key"));
  ++p;
  goto value;

after_value:
  // This must precede the suspension test, so that "[1]" is complete at its bracket without
  // waiting for another byte. What follows the value is left unread.
  if (depth == 0) {
    valueEnd_ = static_cast<std::size_t>(p - base);
    position_ = valueEnd_;
    depth_ = 0;
    verdict_ = ScanVerdict::kComplete;
    return verdict_;
  }
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kAfterValue)
  if (*p == ',') {
    ++p;
    if (!isArray_[static_cast<std::size_t>(depth - 1)]) goto key;
    if (depth == 1) ++layout_.topLevelElements;
    goto value;
  }
  if (isArray_[static_cast<std::size_t>(depth - 1)]) {
    if (*p != ']') return fail(invalidCharacter(*p, "after an array element"));
  } else if (*p != '}') {
    return fail(invalidCharacter(*p, "after an object member"));
  }
  ++p;
  // The old depth is passed on before it is lowered. Going back to after_value then lets the
  // enclosing container close or go on, as in "]]".
  closeContainer(static_cast<std::size_t>(p - base), depth--);
  goto after_value;

string:
  p = scan::find<scan::Stop::kStringSpecial>(p, end);
  FEEDSUM_SUSPEND_AT_END(kString)
  if (*p == '"') {
    ++p;
    if (inKey_) goto colon;
    goto after_value;
  }
  if (*p != '\\') return fail(invalidCharacter(*p, "in a string"));
  ++p;
escape:
  // Suspending here, past the backslash, makes a quote that opens the next piece count as escaped
  // and not as the string's end.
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
    if (!isHexDigit(*p)) return fail(invalidEscape(escape_, *p));
    escape_ += *p++;
  }
  goto string;

minus:
  FEEDSUM_SUSPEND_AT_END(kMinus)
  if (*p == '0') {
    ++p;
    goto zero;
  }
  if (!isDigit(*p)) return fail(invalidCharacter(*p, "in a number"));
  ++p;
integer:
  while (p < end && isDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kInteger)
zero:
  // Tested again because a leading 0 jumps straight here. No digit is taken after it, so "[01]"
  // fails at the 1 as a wrong character after an array element.
  FEEDSUM_SUSPEND_AT_END(kZero)
  if (*p == '.') {
    ++p;
    goto dot;
  }
  if ((*p | 0x20) == 'e') {
    ++p;
    goto exponent_mark;
  }
  goto after_value;

dot:
  FEEDSUM_SUSPEND_AT_END(kDot)
  if (!isDigit(*p)) return fail(invalidCharacter(*p, "in a number"));
  ++p;
fraction:
  while (p < end && isDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kFraction)
  if ((*p | 0x20) == 'e') {
    ++p;
    goto exponent_mark;
  }
  goto after_value;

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
  if (!isDigit(*p)) return fail(invalidCharacter(*p, "in a number"));
  ++p;
exponent:
  while (p < end && isDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kExponent)
  goto after_value;

literal_start:
  {
    // The whole word is compared at once when enough bytes are there. Otherwise `literal_`
    // advances with the input: after "nu" it points at "ll", which is where the next call picks
    // up.
    const std::size_t length = std::strlen(literal_);
    if (static_cast<std::size_t>(end - p) >= length && std::memcmp(p, literal_, length) == 0) {
      p += length;
      goto after_value;
    }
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
  position_ = static_cast<std::size_t>(p - base);
  depth_ = depth;
  return verdict_;
}

ScanVerdict JsonValidator::finish() {
  if (verdict_ != ScanVerdict::kNeedMore) return verdict_;
  switch (resume_) {
    case Resume::kBeforeTop:
      return fail("EOF");
    // A number has no closing mark, so these states may be its proper end: "12" is complete at
    // depth 0, but "[12" is not. Stopping after '-', '.' or an exponent mark still fails, as a
    // digit is due there.
    case Resume::kZero:
    case Resume::kInteger:
    case Resume::kFraction:
    case Resume::kExponent:
      if (depth_ == 0) {
        valueEnd_ = position_;
        verdict_ = ScanVerdict::kComplete;
        return verdict_;
      }
      break;
    default:
      break;
  }
  return fail("unexpected EOF");
}

}  // namespace feedsum
