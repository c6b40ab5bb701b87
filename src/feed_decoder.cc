#include "feed_decoder.h"

#include <cstring>

#include "ascii.h"
#include "byte_scan.h"
#include "json_string.h"

namespace feedsum {
namespace {

// Bytes of a token carried between pieces that are kept for the next one;
// a larger carry is given back once its token is done.
constexpr std::size_t kKeptCarryCapacity = 64 * 1024;

// A key that names a field is at most this long between its quotes: each
// character of the longest field name written as a \u escape.
constexpr std::size_t kLongestFieldKeyRaw = 6 * kLongestFieldKey;

bool isHexDigit(char c) { return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

bool isSimpleEscape(char c) {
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

// The JSON kind of the value that begins with `first`.
const char* kindName(char first) {
  switch (first) {
    case '"': return "string";
    case '{': return "object";
    case '[': return "array";
    case 't':
    case 'f': return "bool";
    default: return "number";
  }
}

// Reads an integer literal of the signed 64-bit range: an optional minus
// sign and decimal digits, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view literal) {
  const bool negative = !literal.empty() && literal.front() == '-';
  if (negative) literal.remove_prefix(1);
  if (literal.empty()) return std::nullopt;
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (const char c : literal) {
    if (!isAsciiDigit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace

std::string quoteByte(unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (c == '\'' || c == '\\') return {'\'', '\\', static_cast<char>(c), '\''};
  if (c >= 0x20 && c < 0x7F) return {'\'', static_cast<char>(c), '\''};
  return {'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
}

bool FeedDecoder::write(std::string_view piece) {
  if (state_ != State::kReading) return false;
  if (!piece.empty()) {
    run(piece.data(), piece.data() + piece.size());
    received_ += piece.size();
  }
  return state_ == State::kReading;
}

void FeedDecoder::end() {
  if (state_ != State::kReading) return;
  switch (resume_) {
    case Resume::kBeforeTop: return failSyntax("EOF");
    case Resume::kZero:
    case Resume::kInteger:
    case Resume::kFraction:
    case Resume::kExponent:
      if (depth_ == 0) return complete(received_);  // a top-level number ends with the body
      break;
    default: break;
  }
  failSyntax("unexpected EOF");
}

void FeedDecoder::fail(std::string cause) {
  if (state_ != State::kReading) return;
  state_ = State::kFailed;
  error_ = std::move(cause);
}

DecodeResult FeedDecoder::takeResult() {
  if (state_ == State::kReading) end();
  if (state_ == State::kFailed) return DecodeError{std::move(error_)};
  if (wrongKind_) return DecodeError{std::move(*wrongKind_)};
  return std::move(events_);
}

void FeedDecoder::failSyntax(std::string description) {
  state_ = State::kFailed;
  error_ = std::move(description);
}

void FeedDecoder::complete(std::size_t valueEnd) {
  state_ = State::kComplete;
  valueEnd_ = valueEnd;
}

// One resumable state machine: each label is a place where scanning can stop
// for want of bytes and pick up again with the next piece, so no byte is
// looked at twice and the outcome cannot depend on where the body was split.
// It checks the grammar itself and calls the record filling at the start and
// end of the tokens that matter.
void FeedDecoder::run(const char* const begin, const char* const end) {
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
    case '{':
      if (depth == kMaxDepth) return failSyntax("exceeded max depth");
      isArray_[static_cast<std::size_t>(depth)] = *p == '[';
      openContainer(*p, depth++);
      if (*p++ == '[') goto array_open;
      goto object_open;
    case '"':
      ++p;
      if (slot_ == Slot::kString) goto kept_string;
      if (slot_ != Slot::kNone) refuse('"', depth);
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
      if (slot_ == Slot::kInt64) {
        inKey_ = false;  // so a literal longer than any key is still carried whole
        beginCapture(p);
      } else if (slot_ != Slot::kNone) {
        refuse(*p, depth);
      }
      if (*p == '-') {
        ++p;
        goto minus;
      }
      if (*p++ == '0') goto zero;
      goto integer;
    case 't':
    case 'f':
      if (slot_ == Slot::kBool) {
        *flag_ = *p == 't';
      } else if (slot_ != Slot::kNone) {
        refuse(*p, depth);
      }
      literal_ = *p == 't' ? "true" : "false";
      goto literal_start;
    case 'n':
      if (slot_ == Slot::kElement) events_.emplace_back();  // null leaves every other field as it is
      literal_ = "null";
      goto literal_start;
    default: return failSyntax(invalidCharacter(*p, "at the start of a value"));
  }

after_value:
  if (depth == 0) return complete(received_ + static_cast<std::size_t>(p - begin));
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kAfterValue)
  if (*p == ',') {
    ++p;
    if (!isArray_[static_cast<std::size_t>(depth - 1)]) goto key;
    startElement();
    goto value;
  }
  if (isArray_[static_cast<std::size_t>(depth - 1)]) {
    if (*p != ']') return failSyntax(invalidCharacter(*p, "after an array element"));
  } else if (*p != '}') {
    return failSyntax(invalidCharacter(*p, "after an object member"));
  }
  ++p;
  closeContainer(--depth);
  goto after_value;

  // ---- Arrays and objects ------------------------------------------------

array_open:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kArrayOpen)
  if (*p == ']') {
    ++p;
    closeContainer(--depth);
    goto after_value;
  }
  startElement();
  goto value_start;

object_open:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kObjectOpen)
  if (*p == '}') {
    ++p;
    closeContainer(--depth);
    goto after_value;
  }
  goto key_start;

key:
  p = scan::skipSpace(p, end);
  FEEDSUM_SUSPEND_AT_END(kKey)
key_start:
  if (*p != '"') return failSyntax(invalidCharacter(*p, "at the start of an object key"));
  ++p;
  slot_ = Slot::kNone;
  close = scan::find<scan::Stop::kStringSpecial>(p, end);
  if (close < end && *close == '"') {
    if (readsKeys()) takeKey(std::string_view(p, static_cast<std::size_t>(close - p)));
    p = close + 1;
    goto colon;
  }
  if (readsKeys()) beginCapture(p);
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
  if (*p != ':') return failSyntax(invalidCharacter(*p, "after an object key"));
  ++p;
  goto value;

  // ---- Strings -----------------------------------------------------------

kept_string:
  close = scan::find<scan::Stop::kStringSpecial>(p, end);
  if (close < end && *close == '"') {
    storeString(std::string_view(p, static_cast<std::size_t>(close - p)));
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
        takeKey(raw);
      } else {
        storeString(raw);
      }
      dropCarry();
    }
    ++p;
    if (inKey_) goto colon;
    goto after_value;
  }
  if (*p != '\\') return failSyntax(invalidCharacter(*p, "in a string"));
  ++p;
escape:
  FEEDSUM_SUSPEND_AT_END(kEscape)
  if (isSimpleEscape(*p)) {
    ++p;
    goto string;
  }
  if (*p != 'u') return failSyntax(invalidEscape("", *p));
  ++p;
  escape_.assign(1, 'u');
unicode:
  while (escape_.size() < 5) {
    FEEDSUM_SUSPEND_AT_END(kUnicode)
    if (!isHexDigit(*p)) return failSyntax(invalidEscape(escape_, *p));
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
  if (!isAsciiDigit(*p)) return failSyntax(invalidCharacter(*p, "in a number"));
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
  if (!isAsciiDigit(*p)) return failSyntax(invalidCharacter(*p, "in a number"));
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
  if (!isAsciiDigit(*p)) return failSyntax(invalidCharacter(*p, "in a number"));
  ++p;
exponent:
  while (p < end && isAsciiDigit(*p)) ++p;
  FEEDSUM_SUSPEND_AT_END(kExponent)
number_end:
  if (capturing_) {
    storeInt64(endCapture(p), depth);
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
    if (*p != *literal_) return failSyntax(invalidCharacter(*p, "in a literal"));
    ++p;
    ++literal_;
  }
  goto after_value;

#undef FEEDSUM_SUSPEND_AT_END

suspend:
  if (capturing_) {
    carry_.append(captureStart_, end);
    // A key this long names no field, so there is nothing to keep it for.
    if (inKey_ && carry_.size() > kLongestFieldKeyRaw) {
      capturing_ = false;
      dropCarry();
    }
  }
  depth_ = depth;
}

// ---- Record filling ------------------------------------------------------

bool FeedDecoder::readsKeys() const {
  return filling_ && (context_ == Context::kEvent || context_ == Context::kRepo || context_ == Context::kPayload);
}

void FeedDecoder::startElement() { slot_ = filling_ && context_ == Context::kEvents ? Slot::kElement : Slot::kNone; }

// `depth` is the number of containers around the one that opens.
void FeedDecoder::openContainer(char bracket, int depth) {
  const bool isObject = bracket == '{';
  Context opened = Context::kSkipped;
  switch (slot_) {
    case Slot::kNone: break;
    case Slot::kTop:
      if (!isObject) opened = Context::kEvents;
      break;
    case Slot::kElement:
      if (isObject) {
        events_.emplace_back();
        opened = Context::kEvent;
      }
      break;
    case Slot::kRepo:
      if (isObject) opened = Context::kRepo;
      break;
    case Slot::kPayload:
      if (isObject) opened = Context::kPayload;
      break;
    default: break;
  }
  if (opened == Context::kSkipped && slot_ != Slot::kNone) refuse(bracket, depth);
  context_ = opened;
  if (static_cast<std::size_t>(depth + 1) < contexts_.size()) contexts_[static_cast<std::size_t>(depth + 1)] = opened;
}

// `depth` is the number of containers still open.
void FeedDecoder::closeContainer(int depth) {
  context_ = static_cast<std::size_t>(depth) < contexts_.size() ? contexts_[static_cast<std::size_t>(depth)]
                                                                : Context::kSkipped;
}

void FeedDecoder::takeKey(std::string_view raw) {
  std::string_view key = raw;
  if (raw.find('\\') != std::string_view::npos) {
    assignJsonText(keyText_, raw);
    key = keyText_;
  }
  std::optional<FieldTarget> target;
  switch (context_) {
    case Context::kEvent: target = fieldFor(events_.back(), key); break;
    case Context::kRepo: target = fieldFor(*repo_, key); break;
    case Context::kPayload: target = fieldFor(*payload_, key); break;
    default: break;
  }
  if (!target) return;
  (context_ == Context::kEvent ? eventKey_ : fieldKey_).assign(key);
  aimAt(*target);
}

void FeedDecoder::aimAt(const FieldTarget& target) {
  std::visit(Overloaded{
                 [this](std::string* field) {
                   slot_ = Slot::kString;
                   text_ = field;
                 },
                 [this](bool* field) {
                   slot_ = Slot::kBool;
                   flag_ = field;
                 },
                 [this](std::int64_t* field) {
                   slot_ = Slot::kInt64;
                   number_ = field;
                 },
                 [this](Repo* field) {
                   slot_ = Slot::kRepo;
                   repo_ = field;
                 },
                 [this](Payload* field) {
                   slot_ = Slot::kPayload;
                   payload_ = field;
                 },
             },
             target);
}

void FeedDecoder::storeString(std::string_view raw) { assignJsonText(*text_, raw); }

void FeedDecoder::storeInt64(std::string_view literal, int depth) {
  if (const auto number = parseInt64(literal)) {
    *number_ = *number;
    return;
  }
  wrongKind_ = "cannot decode number " + std::string(literal) + " at " + place(depth) + " into int64";
  filling_ = false;
}

// Records the value at hand, which begins with `first`, as the first of the
// wrong kind; nothing is filled from here on. `depth` is the number of
// containers around it.
void FeedDecoder::refuse(char first, int depth) {
  static constexpr const char* kTypeNames[] = {"",     "list of Objects", "Objects", "string",
                                               "bool", "int64",           "Repo",    "Payload"};
  wrongKind_ = std::string("cannot decode ") + kindName(first) + " at " + place(depth) + " into " +
               kTypeNames[static_cast<std::size_t>(slot_)];
  filling_ = false;
  slot_ = Slot::kNone;
}

// Where a value stands: the element index, then the keys as spelled in the
// feed. An element under way has been appended already; one being refused
// has not.
std::string FeedDecoder::place(int depth) const {
  if (depth == 0) return "the top level";
  const std::size_t index = depth == 1 ? events_.size() : events_.size() - 1;
  std::string text = "[" + std::to_string(index) + "]";
  if (depth >= 2) text += "." + eventKey_;
  if (depth >= 3) text += "." + fieldKey_;
  return text;
}

// ---- Tokens that span pieces ---------------------------------------------

void FeedDecoder::beginCapture(const char* p) {
  capturing_ = true;
  captureStart_ = p;
}

std::string_view FeedDecoder::endCapture(const char* stop) {
  capturing_ = false;
  if (carry_.empty()) return std::string_view(captureStart_, static_cast<std::size_t>(stop - captureStart_));
  carry_.append(captureStart_, stop);
  return carry_;
}

void FeedDecoder::dropCarry() {
  if (carry_.capacity() > kKeptCarryCapacity) {
    carry_ = std::string();
  } else {
    carry_.clear();
  }
}

DecodeResult decodeFeed(std::string_view body) {
  FeedDecoder decoder;
  if (decoder.write(body)) decoder.end();
  return decoder.takeResult();
}

}  // namespace feedsum
