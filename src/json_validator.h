// Checks, as the bytes arrive, that a stream holds one well-formed JSON value,
// and says where that value ends. It keeps no copy of the stream: the caller
// holds the bytes, and the validator remembers how far it has looked.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace feedsum {

// Where one array or object of a value begins and ends (offsets from the
// start of the stream; `end` is one past the closing bracket).
struct ContainerSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// What the validator learns about a complete value that helps to fill
// records from it.
struct ValueLayout {
  // The number of elements of a top-level array (0 for any other value).
  std::size_t topLevelElements = 0;
  // The arrays and objects of at least kSpanMinBytes bytes that stand at
  // nesting depth 3 or 4 (in a feed: the values of an event's fields and the
  // values of their own fields), in order of their beginning. A reader can
  // jump over such a value without scanning it. Their number is bounded by
  // a small fraction of the stream's size.
  std::vector<ContainerSpan> largeContainers;
};

// What the validator knows after the bytes it has seen.
enum class ScanVerdict {
  kNeedMore,  // the value has not ended yet
  kComplete,  // one whole, well-formed value has been seen
  kFailed,    // the stream cannot hold a well-formed value
};

class JsonValidator {
 public:
  // Arrays and objects may nest this deep; one level more is a failure.
  static constexpr int kMaxDepth = 10000;
  // The smallest container that ValueLayout::largeContainers lists.
  static constexpr std::size_t kSpanMinBytes = 256;

  // Examines the bytes of `stream` that earlier calls have not examined.
  // `stream` is everything received so far: the bytes passed last time,
  // unchanged (their storage may have moved), followed by any new ones.
  // A syntax failure or an excess of nesting is reported as soon as the byte
  // that shows it arrives. Once the verdict is kComplete or kFailed, further
  // calls return it unchanged. The verdict never depends on how the stream
  // was split between calls.
  ScanVerdict feed(std::string_view stream);

  // Declares that the stream ended after the bytes fed so far, and returns
  // the final verdict: kComplete or kFailed, never kNeedMore.
  ScanVerdict finish();

  // The verdict so far.
  ScanVerdict verdict() const { return verdict_; }

  // Once kComplete: how many leading bytes of the stream hold the value,
  // white space before it included. Bytes after them were never examined,
  // but for the one byte that ends a top-level number.
  std::size_t valueEnd() const { return valueEnd_; }

  // Once kComplete: the number of elements of a top-level array (0 when the
  // value is not an array).
  std::size_t topLevelElements() const { return layout_.topLevelElements; }

  // Once kComplete: what was learned of the value's layout.
  const ValueLayout& layout() const { return layout_; }

  // Once kFailed: what is wrong, as one line ("EOF", "unexpected EOF",
  // "exceeded max depth", or the offending character and where it stood).
  const std::string& error() const { return error_; }

 private:
  // Where scanning resumes when more bytes arrive.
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

  ScanVerdict fail(std::string description);
  void openContainer(std::size_t offset, int depth);
  void closeContainer(std::size_t end, int depth);

  ScanVerdict verdict_ = ScanVerdict::kNeedMore;
  Resume resume_ = Resume::kBeforeTop;
  bool inKey_ = false;
  int depth_ = 0;
  std::bitset<kMaxDepth> isArray_;
  const char* literal_ = nullptr;   // the rest of a literal to match
  std::string escape_;              // the part of a \u escape seen so far
  std::size_t position_ = 0;        // bytes examined
  std::size_t valueEnd_ = 0;
  ValueLayout layout_;
  std::size_t openSpans_[5] = {};  // index into largeContainers by depth
  std::string error_;
};

// Renders one byte of input for a failure description: printable ASCII in
// single quotes, anything else as '\xNN', so the text stays on one line.
std::string quoteByte(unsigned char c);

}  // namespace feedsum
