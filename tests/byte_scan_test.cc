#include "byte_scan.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "scan_routines.h"

namespace feedsum::scan {
namespace {

using testing::compiledRoutines;
using testing::kAllStops;
using testing::ScanRoutine;

// Lengths on each side of every block and vector size and of the long-run
// threshold (16, 32, 64 and 32 + 64 bytes), up to several wide steps.
std::vector<std::size_t> lengthsAroundBlocks() {
  std::vector<std::size_t> lengths = {0, 1, 2};
  for (std::size_t m = 16; m <= 256; m += 16) {
    lengths.insert(lengths.end(), {m - 1, m, m + 1});
  }
  return lengths;
}

// The same bytes twice, each copy ending exactly where readable memory does:
// once before an inaccessible page, which faults on any read past the end in
// every build, and once as an exactly sized heap block, which
// AddressSanitizer guards on both sides.
class EdgeBuffers {
 public:
  explicit EdgeBuffers(std::size_t size) : size_(size), heap_(std::make_unique<char[]>(size)) {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
    map_ = static_cast<char*>(map);
    if (mprotect(map_ + page_, page_, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
  }
  ~EdgeBuffers() { munmap(map_, 2 * page_); }
  EdgeBuffers(const EdgeBuffers&) = delete;
  EdgeBuffers& operator=(const EdgeBuffers&) = delete;

  void set(std::size_t i, char c) {
    heap_[i] = c;
    guarded()[i] = c;
  }
  // Both copies as [begin, begin + size()).
  std::vector<char*> copies() { return {heap_.get(), guarded()}; }
  std::size_t size() const { return size_; }

 private:
  char* guarded() { return map_ + page_ - size_; }

  std::size_t size_;
  std::unique_ptr<char[]> heap_;
  std::size_t page_ = 0;
  char* map_ = nullptr;
};

// The byte values for which `marked` is `wanted`.
std::vector<char> bytesWhere(const std::array<bool, 256>& marked, bool wanted) {
  std::vector<char> bytes;
  for (int c = 0; c < 256; ++c) {
    if (marked[c] == wanted) bytes.push_back(static_cast<char>(c));
  }
  return bytes;
}

// Fills the buffers with bytes drawn from `pool` in a fixed scrambled order,
// so that every value turns up at many offsets within a block.
void fillFrom(EdgeBuffers& buffers, const std::vector<char>& pool) {
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    state = state * 1103515245u + 12345u;
    buffers.set(i, pool[(state >> 16) % pool.size()]);
  }
}

// Checks `scan` against the reference on both copies; names the case on
// failure.
template <class Scan, class Reference>
void expectSameOnCopies(EdgeBuffers& buffers, Scan scan, Reference reference, const std::string& what) {
  for (char* begin : buffers.copies()) {
    const char* end = begin + buffers.size();
    ASSERT_EQ(scan(begin, end) - begin, reference(begin, end) - begin) << what;
  }
}

// The byte-at-a-time answer: the first marked byte, or the first unmarked
// one when the scan passes over the marked ones.
auto referenceFor(const std::array<bool, 256>& marked, bool stopsAtMarked) {
  return [&marked, stopsAtMarked](const char* p, const char* end) {
    return stopsAtMarked ? testing::firstMarked(marked, p, end) : testing::firstUnmarked(marked, p, end);
  };
}

// Puts a marked byte at every position of a buffer of unmarked bytes (and a
// second one at its last byte, so the first must win), or none, and checks
// `scan` against the reference for each, at every length.
template <class Scan>
void checkEveryPosition(const std::array<bool, 256>& marked, bool stopsAtMarked, Scan scan, const std::string& what) {
  const std::vector<char> stops = bytesWhere(marked, stopsAtMarked);
  const std::vector<char> others = bytesWhere(marked, !stopsAtMarked);
  const auto reference = referenceFor(marked, stopsAtMarked);
  for (const std::size_t size : lengthsAroundBlocks()) {
    EdgeBuffers buffers(size);
    fillFrom(buffers, others);
    expectSameOnCopies(buffers, scan, reference, what + ", no stop, length " + std::to_string(size));
    for (std::size_t at = 0; at < size; ++at) {
      const char stop = stops[(size + at) % stops.size()];
      buffers.set(at, stop);
      if (at + 1 < size) buffers.set(size - 1, stops[at % stops.size()]);
      expectSameOnCopies(buffers, scan, reference,
                         what + ", length " + std::to_string(size) + ", stop " +
                             std::to_string(static_cast<unsigned char>(stop)) + " at " + std::to_string(at));
      if (::testing::Test::HasFatalFailure()) return;
      buffers.set(at, others[at % others.size()]);
    }
  }
}

// Puts each of the 256 byte values alone at offsets in the first block, the
// inline blocks and the wide part of a long buffer of unmarked bytes.
template <class Scan>
void checkEveryByteValue(const std::array<bool, 256>& marked, bool stopsAtMarked, Scan scan, const std::string& what) {
  const std::vector<char> others = bytesWhere(marked, !stopsAtMarked);
  const auto reference = referenceFor(marked, stopsAtMarked);
  constexpr std::size_t kSize = 200;
  EdgeBuffers buffers(kSize);
  fillFrom(buffers, others);
  for (int value = 0; value < 256; ++value) {
    for (const std::size_t at : {0, 7, 15, 16, 31, 32, 40, 63, 64, 95, 96, 130, 199}) {
      const char saved = buffers.copies()[0][at];
      buffers.set(at, static_cast<char>(value));
      expectSameOnCopies(buffers, scan, reference,
                         what + ", byte " + std::to_string(value) + " at " + std::to_string(at));
      if (::testing::Test::HasFatalFailure()) return;
      buffers.set(at, saved);
    }
  }
}

std::string stopName(Stop stop) {
  switch (stop) {
    case Stop::kStringSpecial: return "kStringSpecial";
    case Stop::kStringDecode: return "kStringDecode";
  }
  return "?";
}

std::string routineName(const ::testing::TestParamInfo<ScanRoutine>& info) { return std::string(info.param.name); }

class ScanFindTest : public ::testing::TestWithParam<ScanRoutine> {
 protected:
  void SetUp() override {
    if (!GetParam().usable()) GTEST_SKIP() << "this processor has no " << GetParam().name;
  }
};

TEST_P(ScanFindTest, StopsAtTheFirstStopByteAtEveryPositionAndLength) {
  for (std::size_t kind = 0; kind < kAllStops.size(); ++kind) {
    checkEveryPosition(testing::stopTable(kAllStops[kind]), true, GetParam().find[kind], stopName(kAllStops[kind]));
    if (HasFatalFailure()) return;
  }
}

TEST_P(ScanFindTest, StopsAtExactlyTheBytesOfItsKind) {
  for (std::size_t kind = 0; kind < kAllStops.size(); ++kind) {
    checkEveryByteValue(testing::stopTable(kAllStops[kind]), true, GetParam().find[kind], stopName(kAllStops[kind]));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Compiled, ScanFindTest, ::testing::ValuesIn(compiledRoutines()), routineName);

std::vector<ScanRoutine> routinesWithSkipSpace() {
  std::vector<ScanRoutine> routines;
  for (const ScanRoutine& routine : compiledRoutines()) {
    if (routine.skipSpace != nullptr) routines.push_back(routine);
  }
  return routines;
}

using ScanSkipSpaceTest = ScanFindTest;

TEST_P(ScanSkipSpaceTest, StopsAtTheFirstNonSpaceAtEveryPositionAndLength) {
  checkEveryPosition(testing::spaceTable(), false, GetParam().skipSpace, "skipSpace");
}

TEST_P(ScanSkipSpaceTest, PassesOverExactlyTheFourJsonSpaces) {
  checkEveryByteValue(testing::spaceTable(), false, GetParam().skipSpace, "skipSpace");
}

INSTANTIATE_TEST_SUITE_P(Compiled, ScanSkipSpaceTest, ::testing::ValuesIn(routinesWithSkipSpace()), routineName);

TEST(ScanRoutines, EachInstructionSetThisBuildTargetsIsCompiledIn) {
  std::vector<std::string> names;
  for (const ScanRoutine& routine : compiledRoutines()) names.emplace_back(routine.name);
#if defined(FEEDSUM_PORTABLE_SCAN)
  const std::vector<std::string> expected = {"portable", "dispatch", "wide"};
#elif defined(__x86_64__)
  const std::vector<std::string> expected = {"portable", "sse2", "avx2", "dispatch", "wide"};
#elif defined(__aarch64__)
  const std::vector<std::string> expected = {"portable", "neon", "dispatch", "wide"};
#else
  const std::vector<std::string> expected = names;
#endif
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace feedsum::scan
