// The structural index of JSON text that arrives in pieces: each piece is
// read 64 bytes at a time into bitmasks of quotes, backslashes, structural
// characters, white space and control bytes, and the bits that matter to a
// walk over the grammar are turned into positions. Whether the next byte is
// escaped, inside a string, due to be a digit of a \u escape, or continues a
// run of literal or number bytes is carried from block to block and from
// piece to piece, so a piece may end anywhere: mid-block, mid-escape,
// mid-token.
//
// The positions of a piece, in order, are:
// - outside strings: each of {}[],: and the first byte of every run of other
//   bytes that are not white space (a number, a literal, or anything invalid);
// - every quote that opens a string.
// So between two positions there is only white space, the rest of a run
// that starts at a position, or a string and the white space after it: a
// walk meets a string as its opening quote alone, and the byte before the
// next position that is not white space is its closing quote.
//
// The bytes inside strings are checked on the way: a control byte, a
// backslash followed by a byte that begins no escape, and a \u not followed
// by four hexadecimal digits are faults. The index stops at the first fault
// (the byte that shows it) and says what it is; nothing from there on is
// indexed.
//
// One routine per instruction set (AVX-512, AVX2, SSE2, NEON) and a portable
// loop compute the same positions; the widest the processor runs is chosen
// once. Each is reachable by name so that each can be held to the same
// answers. Defining FEEDSUM_PORTABLE_SCAN builds the portable loop only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "byte_scan.h"

namespace feedsum::scan {

// What makes a byte inside a string a fault.
enum class FaultKind : std::uint8_t {
  kNone,
  kControl,   // a byte below 0x20
  kEscape,    // the byte after a backslash, which begins no escape
  kHexDigit,  // a byte due to be a hexadecimal digit of a \u escape
};

// The first fault of the input, once found.
struct StringFault {
  FaultKind kind = FaultKind::kNone;
  std::uint8_t digitsSeen = 0;  // kHexDigit: the digits of the escape before it, 0 to 3
  std::uint32_t at = 0;         // its offset from the start of the call that found it

  bool operator==(const StringFault&) const = default;
};

// What one byte hands to the next, across blocks and pieces.
struct ScanCarries {
  std::uint64_t escaped = 0;      // 1: the next byte is escaped by a backslash
  std::uint64_t inString = 0;     // all ones: the next byte is inside a string
  std::uint64_t afterScalar = 0;  // 1: the byte before the next continues a run outside strings
  std::uint64_t hexDue = 0;       // bit i: the byte i after the last is due to be a \u escape's digit
  StringFault fault;              // once found, nothing more is indexed

  bool operator==(const ScanCarries&) const = default;
};

// Indexes `length` bytes from `p` on, given what the bytes before them
// carried: appends the offset from `p` of each position to `out` and returns
// the end of what it wrote; updates `carries` to what the last byte hands on.
// At a fault it appends the positions before it, records it in
// `carries.fault` and stops; with a fault already recorded it appends
// nothing. May write garbage into up to kPositionSlack entries past that end.
using IndexRoutine = std::uint32_t* (*)(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out);

// Entries of an output array past the last position that a routine may
// overwrite.
inline constexpr std::size_t kPositionSlack = 16;

namespace structural {

// The portable loop: 64 bits of classes built one byte at a time.
std::uint32_t* portable(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out);

#if FEEDSUM_SCAN_SSE2
std::uint32_t* sse2(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out);
#endif
#if FEEDSUM_SCAN_AVX2
// Call only when avx2::available().
std::uint32_t* avx2(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out);
// Call only when avx512::available().
std::uint32_t* avx512(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out);
#endif
#if FEEDSUM_SCAN_NEON
std::uint32_t* neon(ScanCarries& carries, const char* p, std::size_t length, std::uint32_t* out);
#endif

// The routine every StructuralIndex uses: the widest this processor runs,
// chosen on the first call, unless use() named another.
IndexRoutine chosen();

// Makes every StructuralIndex use `routine` from now on, or the widest again
// when it is nullptr: for benchmarks that compare the routines.
void use(IndexRoutine routine);

}  // namespace structural

// The positions of a piece, a batch of bytes at a time, with what carries
// from one piece to the next.
class StructuralIndex {
 public:
  // A batch holds at most this many bytes, so that its bytes and positions
  // stay in the first levels of cache while they are walked.
  static constexpr std::size_t kBatchBytes = 8 * 1024;

  StructuralIndex() = default;
  StructuralIndex(const StructuralIndex&) = delete;
  StructuralIndex& operator=(const StructuralIndex&) = delete;

  // Indexes the next batch: the bytes from `begin` on, at most kBatchBytes of
  // them and none at or past `end`. Returns the end of the batch; positions()
  // then holds the offset from `begin` of each position in the batch, in
  // order, followed by the offset of the batch's end. A batch that meets a
  // fault ends at the byte of the fault, and the index goes no further:
  // fault() is set, and later calls index nothing. `begin` must follow the
  // bytes indexed before it in the input. May throw std::bad_alloc on the
  // first call.
  const char* index(const char* begin, const char* end);

  // The offsets of the last batch indexed; valid until the next index().
  const std::uint32_t* positions() const { return positions_.get(); }

  // The fault the index stopped at, which is the end of the last batch; its
  // kind is kNone while there is none.
  const StringFault& fault() const { return carries_.fault; }

  // Whether the bytes indexed so far end inside a string (a string whose
  // closing quote has not come yet).
  bool endsInString() const { return carries_.inString != 0; }

  // Gives back the memory of the positions. Indexing cannot go on afterwards.
  void release() { positions_.reset(); }

 private:
  ScanCarries carries_;
  std::unique_ptr<std::uint32_t[]> positions_;
};

}  // namespace feedsum::scan
