// A resumable walk over the grammar of one JSON value that arrives in pieces.
// The walker checks the syntax and tells a visitor where values, keys,
// arrays and objects start and end; what they mean, and what is built from
// them, is the visitor's business. It steps from one structural position to
// the next (structural_scan.h), so white space and strings are passed over a
// block at a time, and the index has checked what strings hold by the time
// the walk is past them; numbers and literals are read byte by byte by small
// routines of their own. Of the input it keeps only the bytes of one token
// the visitor asked for that spans two pieces.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ascii.h"
#include "structural_scan.h"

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
  if (c == '\'' || c == '\\') return {'\'', '\\', static_cast<char>(c), '\''};
  if (c >= 0x20 && c < 0x7F) return {'\'', static_cast<char>(c), '\''};
  return {'\'', '\\', 'x', lowerHexDigit(c >> 4), lowerHexDigit(c), '\''};
}

// Walks one JSON value given piece by piece, calling `Visitor` on the way.
// Neither the calls nor the outcome depend on how the input was split:
// - a syntax failure is known as soon as the byte that shows it arrives;
// - bytes after the value are never examined, but for the one byte that
//   ends a top-level number (the index may classify some of them along with
//   the last bytes of the value, but nothing about them reaches the walk).
template <JsonVisitor Visitor>
class JsonWalker {
 public:
  // Arrays and objects may nest this deep; one level more is a failure.
  static constexpr int kMaxDepth = 10000;

  enum class Outcome : std::uint8_t { kReading, kComplete, kFailed };

  // Walks the next piece, calling `visitor`, which must be the same for
  // every piece of the value. Returns false once the outcome is known: the
  // value is complete, or the input cannot hold one. May throw
  // std::bad_alloc, after which the walk cannot go on.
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

  // Gives back the memory of a token carried between pieces and of the
  // structural positions. The walk cannot go on afterwards.
  void release();

 private:
  // Where the walk resumes when the next piece arrives.
  enum class Resume : std::uint8_t {
    kBeforeTop,    // white space before the value
    kValue,        // a value is due
    kArrayOpen,    // after '[': an element or ']'
    kObjectOpen,   // after '{': a key or '}'
    kKey,          // after ',' in an object: a key
    kColon,        // after a key
    kAfterValue,   // after a value: ',' or the end of its container
    kAfterScalar,  // after a literal that ended with the piece: its next byte is unread
    kKeyText,      // after the opening quote of a key whose text is wanted, still open
    kStringText,   // after the opening quote of a string whose text is wanted, still open
    kTopString,    // inside a string that is the whole value
    kNumber,       // inside a number
    kLiteral,      // inside a literal
  };

  // How a token routine stopped: after the token, at the end of the piece
  // with the token unfinished, or failed at the offending byte.
  enum class Lexed : std::uint8_t { kDone, kMore, kFailed };

  // Where a token routine stopped, and how.
  struct Stop {
    const char* at;
    Lexed how;
  };

  // What a number still needs, where reading it resumes.
  enum class NumberPart : std::uint8_t {
    kMinus,         // a digit, after '-'
    kZero,          // '.', an exponent or the end, after a leading 0
    kInteger,       // digits, '.', an exponent or the end
    kDot,           // a digit, after '.'
    kFraction,      // digits, an exponent or the end
    kExponentMark,  // a sign or a digit, after 'e' or 'E'
    kExponentSign,  // a digit, after the exponent's sign
    kExponent,      // digits or the end
  };

  // The structural positions of the piece at hand, a batch at a time.
  struct Cursor {
    const char* base;           // the byte the offsets count from
    const std::uint32_t* next;  // the offset of the next position
    const char* batchEnd;       // the end of the bytes indexed so far
    const char* end;            // the end of the piece
  };

  void run(const char* begin, const char* end, Visitor& visitor);
  const char* advance(Cursor& cursor);
  Cursor nextBatch(Cursor cursor);
  void indexRest(Cursor& cursor);
  void suspend(Resume where, int depth, Cursor cursor);
  void suspendInText(Resume where, Resume closed, int depth, Cursor cursor, Visitor& visitor);
  void fail(std::string description);
  void failAtFault(const char* at);
  void complete(std::size_t valueEnd);
  void remember(std::string_view piece);

  // The token routines: each reads from `p` (or the cursor) to at most the
  // end of the piece and says where it stopped, and how.
  Stop lexTopString(const char* p, Cursor& cursor);
  Stop lexNumber(const char* p, const char* end);
  Stop lexLiteral(const char* p, const char* end);

  // A token the visitor asked for that may span pieces: its bytes from
  // `captureStart_` on, with those of earlier pieces in `carry_`.
  void beginCapture(const char* p);
  std::string_view endCapture(const char* stop);
  void endString(const char* quote, Visitor& visitor);
  void endText(const char* next, Visitor& visitor);
  void dropCarry();
  void giveBackCarry();
  void deliverKey(std::string_view raw, Visitor& visitor);

  Outcome outcome_ = Outcome::kReading;
  std::string error_;
  Resume resume_ = Resume::kBeforeTop;
  int depth_ = 0;
  bool inKey_ = false;
  NumberPart number_ = NumberPart::kMinus;
  bool escapedNext_ = false;       // a string that is the whole value stopped after a backslash
  const char* literal_ = nullptr;  // the rest of a literal to match
  const char* pieceBegin_ = nullptr;
  // The last bytes of the pieces before this one, for the description of a
  // fault in a \u escape that began there.
  std::array<char, 3> recent_{};
  std::size_t recentSize_ = 0;
  std::bitset<kMaxDepth> isArray_;
  std::size_t received_ = 0;  // bytes of the pieces before this one
  std::size_t valueEnd_ = 0;
  scan::StructuralIndex index_;

  bool capturing_ = false;
  const char* captureStart_ = nullptr;
  std::string carry_;
};

namespace json_walker_detail {

// Bytes of a token carried between pieces that are kept for the next one;
// a larger carry is given back once its token is done.
inline constexpr std::size_t kKeptCarryCapacity = 64 * 1024;

// The offset a cursor starts from: the end of an empty batch, so that the
// first position asked for indexes the first batch.
inline constexpr std::uint32_t kNoPositions[1] = {0};

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The bytes outside strings that are structural positions whatever comes
// before them: those that end a run of number or literal bytes.
inline bool endsRun(char c) {
  switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
    case ',':
    case ':':
    case '"': return true;
    default: return isSpace(c);
  }
}

// Whether the bytes from `p` on begin with the whole of `word`: most
// literals lie whole in the piece and are matched at once.
template <std::size_t size>
inline bool startsWith(const char* p, const char* end, const char (&word)[size]) {
  return static_cast<std::size_t>(end - p) >= size - 1 && std::memcmp(p, word, size - 1) == 0;
}

inline const char* skipDigits(const char* p, const char* end) {
  while (p < end && isAsciiDigit(*p)) ++p;
  return p;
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
    pieceBegin_ = piece.data();
    run(piece.data(), piece.data() + piece.size(), visitor);
    received_ += piece.size();
    remember(piece);
  }
  return outcome_ == Outcome::kReading;
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::end(Visitor& visitor) {
  if (outcome_ != Outcome::kReading) return;
  if (resume_ == Resume::kBeforeTop) return fail("EOF");
  const bool numberMayEnd = number_ == NumberPart::kZero || number_ == NumberPart::kInteger ||
                            number_ == NumberPart::kFraction || number_ == NumberPart::kExponent;
  if (resume_ != Resume::kNumber || depth_ != 0 || !numberMayEnd) return fail("unexpected EOF");
  if (capturing_) {
    // The last piece ended inside it, so all of its bytes are carried.
    capturing_ = false;
    visitor.number(carry_, 0);
  }
  complete(received_);
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::release() {
  capturing_ = false;
  giveBackCarry();
  index_.release();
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

// Describes the fault the index stopped at, the byte `at`; the digits of a
// \u escape before it may lie in the pieces before this one.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::failAtFault(const char* at) {
  using json_walker_detail::invalidEscape;
  const scan::StringFault& fault = index_.fault();
  switch (fault.kind) {
    case scan::FaultKind::kNone:
    case scan::FaultKind::kControl: return fail(json_walker_detail::invalidCharacter(*at, "in a string"));
    case scan::FaultKind::kEscape: return fail(invalidEscape("", *at));
    case scan::FaultKind::kHexDigit: break;
  }
  const std::size_t inPiece = std::min<std::size_t>(fault.digitsSeen, static_cast<std::size_t>(at - pieceBegin_));
  std::string seen = "u";
  seen.append(recent_.data() + recentSize_ - (fault.digitsSeen - inPiece), fault.digitsSeen - inPiece);
  seen.append(at - inPiece, inPiece);
  fail(invalidEscape(seen, *at));
}

template <JsonVisitor Visitor>
void JsonWalker<Visitor>::remember(std::string_view piece) {
  for (const char c : piece.substr(piece.size() - std::min(piece.size(), recent_.size()))) {
    if (recentSize_ == recent_.size()) {
      std::memmove(recent_.data(), recent_.data() + 1, recent_.size() - 1);
      --recentSize_;
    }
    recent_[recentSize_++] = c;
  }
}

// One resumable state machine over the structural positions: each label is
// a place where the walk can stop for want of bytes and pick up again with
// the next piece, so no byte is looked at twice and the outcome cannot depend
// on where the input was split. `p` is the byte at hand: a position, or the
// byte after a token a routine read.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::run(const char* const begin, const char* const end, Visitor& visitor) {
  using json_walker_detail::endsRun;
  using json_walker_detail::invalidCharacter;
  using json_walker_detail::startsWith;

  Cursor cursor{begin, json_walker_detail::kNoPositions, begin, end};
  const char* p = begin;
  Stop stop{};
  int depth = depth_;
  bool inArray = depth > 0 && isArray_[static_cast<std::size_t>(depth - 1)];  // the container at hand is an array
  if (capturing_) captureStart_ = begin;

  switch (resume_) {
    case Resume::kBeforeTop: goto before_top;
    case Resume::kValue: goto value;
    case Resume::kArrayOpen: goto array_open;
    case Resume::kObjectOpen: goto object_open;
    case Resume::kKey: goto key;
    case Resume::kColon: goto colon;
    case Resume::kAfterValue: goto after_value;
    case Resume::kAfterScalar: goto after_scalar;
    case Resume::kKeyText: goto key_text;
    case Resume::kStringText: goto string_text;
    case Resume::kTopString: goto top_string;
    case Resume::kNumber: goto number;
    case Resume::kLiteral: goto literal;
  }

  // ---- Values ------------------------------------------------------------

before_top:
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kBeforeTop, depth, cursor);
  goto value_start;

value:
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kValue, depth, cursor);
value_start:
  switch (*p) {
    case '[':
      if (depth == kMaxDepth) return fail("exceeded max depth");
      isArray_[static_cast<std::size_t>(depth)] = true;
      inArray = true;
      visitor.arrayStart(depth++);
      goto array_open;
    case '{':
      if (depth == kMaxDepth) return fail("exceeded max depth");
      isArray_[static_cast<std::size_t>(depth)] = false;
      inArray = false;
      visitor.objectStart(depth++);
      goto object_open;
    case '"':
      inKey_ = false;
      if (depth == 0) goto top_string_start;
      if (visitor.stringStart(depth)) {
        beginCapture(p + 1);
        goto string_text;
      }
      // The index has checked it; the next position is past it.
      goto after_value;
    case '-':
    case '0':
      if (visitor.numberStart(depth)) {
        inKey_ = false;  // so a literal longer than any key is still carried whole
        beginCapture(p);
      }
      number_ = *p++ == '-' ? NumberPart::kMinus : NumberPart::kZero;
      goto number;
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
        inKey_ = false;
        beginCapture(p);
      }
      // Most numbers are integers that end inside the piece.
      p = json_walker_detail::skipDigits(p + 1, end);
      if (p != end && *p != '.' && (*p | 0x20) != 'e') goto number_end;
      number_ = NumberPart::kInteger;
      goto number;
    case 't':
      visitor.boolean(true, depth);
      literal_ = "true";
      if (!startsWith(p, end, "true")) goto literal;
      p += 4;
      goto after_scalar;
    case 'f':
      visitor.boolean(false, depth);
      literal_ = "false";
      if (!startsWith(p, end, "false")) goto literal;
      p += 5;
      goto after_scalar;
    case 'n':
      visitor.null(depth);
      literal_ = "null";
      if (!startsWith(p, end, "null")) goto literal;
      p += 4;
      goto after_scalar;
    default: return fail(invalidCharacter(*p, "at the start of a value"));
  }

  // ---- After a value -----------------------------------------------------

after_scalar:
  // A number or literal is read byte by byte, and the byte after it may
  // carry on its run, which the index does not mark: it is looked at here.
  if (depth == 0) return complete(received_ + static_cast<std::size_t>(p - begin));
  if (p == end) return suspend(Resume::kAfterScalar, depth, cursor);
  if (!endsRun(*p)) goto after_value_at;
after_value:
  if (depth == 0) return complete(received_ + static_cast<std::size_t>(p - begin));
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kAfterValue, depth, cursor);
after_value_at:
  if (*p == ',') {
    if (!inArray) goto key;
    visitor.elementStart();
    goto value;
  }
  if (inArray) {
    if (*p != ']') return fail(invalidCharacter(*p, "after an array element"));
  } else if (*p != '}') {
    return fail(invalidCharacter(*p, "after an object member"));
  }
  goto container_end;

  // ---- Arrays and objects ------------------------------------------------

array_open:
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kArrayOpen, depth, cursor);
  if (*p == ']') goto container_end;
  visitor.elementStart();
  goto value_start;

object_open:
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kObjectOpen, depth, cursor);
  if (*p == '}') goto container_end;
  goto key_start;

key:
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kKey, depth, cursor);
key_start:
  if (*p != '"') return fail(invalidCharacter(*p, "at the start of an object key"));
  inKey_ = true;
  if (visitor.keyStart()) {
    beginCapture(p + 1);
    goto key_text;
  }
colon:
  if ((p = advance(cursor)) == nullptr) return suspend(Resume::kColon, depth, cursor);
colon_at:
  if (*p != ':') return fail(invalidCharacter(*p, "after an object key"));
  goto value;

container_end:
  ++p;
  visitor.containerEnd(--depth);
  inArray = depth > 0 && isArray_[static_cast<std::size_t>(depth - 1)];
  goto after_value;

  // ---- Strings and keys --------------------------------------------------

  // A string is one position, its opening quote; the index has checked what
  // it holds by the time the walk is at the next position, and its text ends
  // at the last byte before that which is not white space. Keys and values
  // each have a place of their own to go on from.
key_text:
  if ((p = advance(cursor)) == nullptr) return suspendInText(Resume::kKeyText, Resume::kColon, depth, cursor, visitor);
  if (capturing_) endText(p, visitor);
  goto colon_at;

string_text:
  if ((p = advance(cursor)) == nullptr) {
    return suspendInText(Resume::kStringText, Resume::kAfterValue, depth, cursor, visitor);
  }
  if (capturing_) endText(p, visitor);
  goto after_value_at;

  // A string that is the whole value ends at its closing quote, which is
  // looked for byte by byte: nothing after it is examined.
top_string_start:
  if (visitor.stringStart(depth)) beginCapture(p + 1);
  ++p;
  escapedNext_ = false;
top_string:
  stop = lexTopString(p, cursor);
  switch (stop.how) {
    case Lexed::kDone:
      endString(stop.at, visitor);
      return complete(received_ + static_cast<std::size_t>(stop.at + 1 - begin));
    case Lexed::kMore: return suspend(Resume::kTopString, depth, cursor);
    case Lexed::kFailed: return;
  }

  // ---- Numbers and literals ----------------------------------------------

number:
  stop = lexNumber(p, end);
  p = stop.at;
  switch (stop.how) {
    case Lexed::kDone: goto number_end;
    case Lexed::kMore: return suspend(Resume::kNumber, depth, cursor);
    case Lexed::kFailed: return;
  }
number_end:
  if (capturing_) {
    visitor.number(endCapture(p), depth);
    dropCarry();
  }
  goto after_scalar;

literal:
  stop = lexLiteral(p, end);
  p = stop.at;
  switch (stop.how) {
    case Lexed::kDone: goto after_scalar;
    case Lexed::kMore: return suspend(Resume::kLiteral, depth, cursor);
    case Lexed::kFailed: return;
  }
}

// ---- Structural positions --------------------------------------------------

// The next position of the piece, or nullptr when it has none left.
template <JsonVisitor Visitor>
FEEDSUM_SCAN_INLINE const char* JsonWalker<Visitor>::advance(Cursor& cursor) {
  const char* p = cursor.base + *cursor.next++;
  if (p != cursor.batchEnd) [[likely]]
    return p;
  cursor = nextBatch(cursor);
  p = cursor.base + *cursor.next++;
  return p != cursor.batchEnd ? p : nullptr;
}

// Indexes the batches after the one the cursor has used up, passing over
// those that hold no position (a long string, a long run of white space);
// at the end of the piece or at a fault, the cursor is left on its last
// offset. The cursor goes by value so that the walk can keep it in registers.
template <JsonVisitor Visitor>
auto JsonWalker<Visitor>::nextBatch(Cursor cursor) -> Cursor {
  --cursor.next;
  while (cursor.batchEnd != cursor.end && index_.fault().kind == scan::FaultKind::kNone) {
    cursor.base = cursor.batchEnd;
    cursor.batchEnd = index_.index(cursor.base, cursor.end);
    cursor.next = index_.positions();
    if (cursor.base + *cursor.next != cursor.batchEnd) break;
  }
  return cursor;
}

// The rest of the piece is indexed even when a token read byte by byte ran to
// its end, so that what the index carries into the next piece is right; the
// index stops at a fault, which is where the cursor's batch then ends.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::indexRest(Cursor& cursor) {
  while (cursor.batchEnd != cursor.end && index_.fault().kind == scan::FaultKind::kNone) {
    cursor.batchEnd = index_.index(cursor.batchEnd, cursor.end);
  }
}

// The walk has run out of positions: the piece has no more, or the index
// stopped at a fault, which is then the outcome.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::suspend(Resume where, int depth, Cursor cursor) {
  indexRest(cursor);
  if (index_.fault().kind != scan::FaultKind::kNone) return failAtFault(cursor.batchEnd);
  resume_ = where;
  depth_ = depth;
  if (capturing_) {
    carry_.append(captureStart_, cursor.end);
    // The visitor has no use for a key this long, so there is nothing to keep it for.
    if (inKey_ && carry_.size() > Visitor::kLongestKey) {
      capturing_ = false;
      dropCarry();
    }
  }
}

// The piece ran out after the opening quote of a key or string whose text is
// wanted. If the string ended in the piece, only white space follows it, and
// its text is handed over now; the walk goes on from `closed`.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::suspendInText(Resume where, Resume closed, int depth, Cursor cursor, Visitor& visitor) {
  indexRest(cursor);
  if (capturing_ && index_.fault().kind == scan::FaultKind::kNone && !index_.endsInString()) {
    endText(cursor.end, visitor);
    where = closed;
  }
  suspend(where, depth, cursor);
}

// ---- Token routines --------------------------------------------------------

// A string that is the whole value, from `p` inside it: done at its closing
// quote. What it holds was checked by the index, which the walk keeps up
// with: at the end of a batch that stopped at a fault, the walk fails.
template <JsonVisitor Visitor>
auto JsonWalker<Visitor>::lexTopString(const char* p, Cursor& cursor) -> Stop {
  for (;;) {
    for (; p < cursor.batchEnd; ++p) {
      if (escapedNext_) {
        escapedNext_ = false;
      } else if (*p == '\\') {
        escapedNext_ = true;
      } else if (*p == '"') {
        return {p, Lexed::kDone};
      }
    }
    if (index_.fault().kind != scan::FaultKind::kNone) {
      failAtFault(cursor.batchEnd);
      return {p, Lexed::kFailed};
    }
    if (cursor.batchEnd == cursor.end) return {p, Lexed::kMore};
    cursor.base = cursor.batchEnd;
    cursor.batchEnd = index_.index(cursor.base, cursor.end);
    cursor.next = index_.positions();
  }
}

// A number, from where number_ says it stands; done at the first byte that
// cannot continue it.
template <JsonVisitor Visitor>
auto JsonWalker<Visitor>::lexNumber(const char* p, const char* const end) -> Stop {
  using json_walker_detail::skipDigits;
  for (;;) {
    if (p == end) return {p, Lexed::kMore};
    switch (number_) {
      case NumberPart::kMinus:
        if (!isAsciiDigit(*p)) break;
        number_ = *p++ == '0' ? NumberPart::kZero : NumberPart::kInteger;
        continue;
      case NumberPart::kInteger:
        p = skipDigits(p, end);
        if (p == end) return {p, Lexed::kMore};
        [[fallthrough]];
      case NumberPart::kZero:
        if (*p == '.') {
          number_ = NumberPart::kDot;
        } else if ((*p | 0x20) == 'e') {
          number_ = NumberPart::kExponentMark;
        } else {
          return {p, Lexed::kDone};
        }
        ++p;
        continue;
      case NumberPart::kDot:
        if (!isAsciiDigit(*p)) break;
        number_ = NumberPart::kFraction;
        ++p;
        continue;
      case NumberPart::kFraction:
        p = skipDigits(p, end);
        if (p == end) return {p, Lexed::kMore};
        if ((*p | 0x20) != 'e') return {p, Lexed::kDone};
        number_ = NumberPart::kExponentMark;
        ++p;
        continue;
      case NumberPart::kExponentMark:
        if (*p == '+' || *p == '-') {
          number_ = NumberPart::kExponentSign;
          ++p;
          continue;
        }
        [[fallthrough]];
      case NumberPart::kExponentSign:
        if (!isAsciiDigit(*p)) break;
        number_ = NumberPart::kExponent;
        ++p;
        continue;
      case NumberPart::kExponent: p = skipDigits(p, end); return {p, p == end ? Lexed::kMore : Lexed::kDone};
    }
    fail(json_walker_detail::invalidCharacter(*p, "in a number"));
    return {p, Lexed::kFailed};
  }
}

// The rest of true, false or null, from literal_.
template <JsonVisitor Visitor>
auto JsonWalker<Visitor>::lexLiteral(const char* p, const char* const end) -> Stop {
  for (; *literal_ != '\0'; ++p, ++literal_) {
    if (p == end) return {p, Lexed::kMore};
    if (*p != *literal_) {
      fail(json_walker_detail::invalidCharacter(*p, "in a literal"));
      return {p, Lexed::kFailed};
    }
  }
  return {p, Lexed::kDone};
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

// Hands a string or key the visitor asked for its raw text, given the next
// position after it, or the end of the piece it ended in: its closing quote is
// the last byte before that which is not white space.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::endText(const char* next, Visitor& visitor) {
  const char* quote = next - 1;
  while (json_walker_detail::isSpace(*quote)) --quote;
  endString(quote, visitor);
}

// Hands a string or key the visitor asked for its raw text.
template <JsonVisitor Visitor>
void JsonWalker<Visitor>::endString(const char* quote, Visitor& visitor) {
  if (!capturing_) return;
  const std::string_view raw = endCapture(quote);
  if (inKey_) {
    deliverKey(raw, visitor);
  } else {
    visitor.string(raw);
  }
  dropCarry();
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
