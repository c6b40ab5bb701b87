#include "structural_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan_routines.h"

namespace feedsum::scan {
namespace {

using testing::IndexRoutineByName;
using testing::positionsInPieces;
using testing::referencePositions;

std::string routineName(const ::testing::TestParamInfo<IndexRoutineByName>& info) {
  return std::string(info.param.name);
}

class StructuralIndexRoutineTest : public ::testing::TestWithParam<IndexRoutineByName> {
 protected:
  void SetUp() override {
    if (!GetParam().usable()) GTEST_SKIP() << "this processor has no " << GetParam().name;
  }

  // Checks the routine against the byte loop on `input` whole, cut in two at
  // every byte, and in pieces of a few fixed sizes.
  void expectSameAtEverySplit(const std::string& input) {
    const std::vector<std::size_t> expected = referencePositions(input);
    ASSERT_EQ(positionsInPieces(GetParam().index, input, {}), expected) << "whole";
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
      ASSERT_EQ(positionsInPieces(GetParam().index, input, {cut, input.size()}), expected) << "cut at " << cut;
    }
    for (const std::size_t piece : {1, 2, 3, 7, 63, 64, 65}) {
      ASSERT_EQ(positionsInPieces(GetParam().index, input, {piece}), expected) << "pieces of " << piece;
    }
  }
};

// Bytes in a row, padded with `filler` so that `text` ends at byte `at`.
std::string endingAt(std::size_t at, const std::string& text, char filler = ' ') {
  return std::string(at + 1 - text.size(), filler) + text;
}

TEST_P(StructuralIndexRoutineTest, FindsThePositionsOfEachKindOfToken) {
  const std::vector<std::string> cases = {
      "",
      R"([{"id": "1", "n": -12.5e+3, "t": true, "f": false, "z": null}, [], {}])",
      // Inside strings only escapes, control bytes and the closing quote count.
      "[\"a{b}[c],d:e \\\" \\\\\" \\n\\u00e9 \x01\x1f\t\x7f\x80\xff\"]",
      // Runs of backslashes of every parity before a quote.
      R"(["\\", "\\\"", "\\\\\\", "\"\\\""])",
      // Outside strings, anything that is not white space or structural starts
      // a run; the bytes after it in the run are not positions.
      "truex nul\\l 1\x0c2 \x1a\x0c \xef\xbb\xbf[]'a' \"x\"y -",
      // Bytes that differ from a structural or white-space byte in one bit.
      "\x0b\x0c\x1a\x1b\x1d\x3b\x7c\x7e\x5c\x5e\x2d\x2b\x00\x20\x09\x0a\x0d\x22\x02",
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input);
    expectSameAtEverySplit(input);
    if (HasFatalFailure()) return;
  }
}

TEST_P(StructuralIndexRoutineTest, CarriesEscapesStringsAndRunsAcrossBlocks) {
  struct Case {
    std::string name;
    std::string input;
  };
  std::vector<Case> cases;
  for (const std::size_t at : {62, 63, 64, 65, 127, 128}) {
    const std::string where = " ending at byte " + std::to_string(at);
    cases.push_back({"backslash" + where, "[\"" + endingAt(at, "\\", 'a') + "\"x\"]"});
    cases.push_back({"two backslashes" + where, "[\"" + endingAt(at, "\\\\", 'a') + "\"x\"]"});
    cases.push_back({"three backslashes" + where, "[\"" + endingAt(at, "\\\\\\", 'a') + "\"x\"]"});
    cases.push_back({"quote" + where, endingAt(at, "\"") + "a,b\", 1"});
    cases.push_back({"number" + where, endingAt(at, "123") + "45, 6"});
    cases.push_back({"literal" + where, endingAt(at, "tru") + "e]"});
    cases.push_back({"white space" + where, endingAt(at, "1 ") + " 2"});
  }
  // A string that spans many blocks, and the same bytes outside one.
  cases.push_back({"long string", "[\"" + std::string(300, 'x') + "\\\"" + std::string(100, '{') + "\", 1]"});
  cases.push_back({"long run", "[" + std::string(300, 'x') + " " + std::string(100, '{') + "]"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameAtEverySplit(c.input);
    if (HasFatalFailure()) return;
  }
}

TEST_P(StructuralIndexRoutineTest, AgreesWithTheByteLoopOnScrambledInput) {
  // Mostly bytes that change some carry or class, a few others.
  const std::string alphabet =
      "\"\"\"\\\\\\{}[],: \t\n\r\x01\x1f\x0c\x1a\x80\xff"
      "a0-e.tn";
  std::uint32_t state = 2024;
  const auto nextRandom = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  for (int round = 0; round < 200; ++round) {
    std::string input(nextRandom() % 400, ' ');
    for (char& c : input) c = alphabet[nextRandom() % alphabet.size()];
    std::vector<std::size_t> pieces;
    for (int i = 0; i < 5; ++i) pieces.push_back(1 + nextRandom() % 150);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<std::size_t> expected = referencePositions(input);
    ASSERT_EQ(positionsInPieces(GetParam().index, input, {}), expected);
    ASSERT_EQ(positionsInPieces(GetParam().index, input, pieces), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Compiled, StructuralIndexRoutineTest, ::testing::ValuesIn(testing::compiledIndexRoutines()),
                         routineName);

TEST(StructuralIndex, IndexesAPieceABatchAtATimeAndEndsEachWithItsLength) {
  std::string input;
  while (input.size() < 3 * StructuralIndex::kBatchBytes) input += R"({"key": "va\"lue", "n": [1, true]}, )";
  const std::vector<std::size_t> expected = referencePositions(input);
  const std::size_t pieceSize = StructuralIndex::kBatchBytes + 1000;
  StructuralIndex index;
  std::vector<std::size_t> found;
  for (std::size_t at = 0; at < input.size(); at += pieceSize) {
    const char* const end = input.data() + std::min(at + pieceSize, input.size());
    for (const char* batch = input.data() + at; batch != end;) {
      const char* const batchEnd = index.index(batch, end);
      ASSERT_LE(static_cast<std::size_t>(batchEnd - batch), StructuralIndex::kBatchBytes);
      const std::uint32_t* p = index.positions();
      for (; batch + *p != batchEnd; ++p) found.push_back(static_cast<std::size_t>(batch + *p - input.data()));
      batch = batchEnd;
    }
  }
  EXPECT_EQ(found, expected);
}

TEST(StructuralIndex, EachInstructionSetThisBuildTargetsIsCompiledIn) {
  std::vector<std::string> names;
  for (const IndexRoutineByName& routine : testing::compiledIndexRoutines()) names.emplace_back(routine.name);
#if defined(FEEDSUM_PORTABLE_SCAN)
  const std::vector<std::string> expected = {"portable", "chosen"};
#elif defined(__x86_64__)
  const std::vector<std::string> expected = {"portable", "sse2", "avx2", "avx512", "chosen"};
#elif defined(__aarch64__)
  const std::vector<std::string> expected = {"portable", "neon", "chosen"};
#else
  const std::vector<std::string> expected = names;
#endif
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace feedsum::scan
