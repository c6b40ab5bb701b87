#include "structural_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scan_routines.h"

namespace feedsum::scan {
namespace {

using testing::IndexFound;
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
    const IndexFound expected = referencePositions(input);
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
      // Nothing inside a string counts, nor its closing quote.
      "[\"a{b}[c],d:e \\\" \\\\\" \\n\\u00e9\\/\\b\\f\\r\\t\\uABcd \x7f\x80\xff\" ,\"\":\"x\"]",
      // A control byte in a string is a fault: the index stops at it.
      "[\"a\\\"\x01\x1f\t\", 1]",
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
    const IndexFound expected = referencePositions(input);
    ASSERT_EQ(positionsInPieces(GetParam().index, input, {}), expected);
    ASSERT_EQ(positionsInPieces(GetParam().index, input, pieces), expected);
  }
}

TEST_P(StructuralIndexRoutineTest, StopsAtTheFirstByteAStringCannotHold) {
  struct Case {
    std::string name;
    std::string input;
    FaultKind fault;
    std::size_t at;
    int digitsSeen;
  };
  std::vector<Case> cases = {
      {"every escape", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0aF9\\uD83D\\uDE00\", 1]", FaultKind::kNone, 0, 0},
      {"control byte", "[\"a\nb\", 1]", FaultKind::kControl, 3, 0},
      {"DEL and bytes above ASCII", "[\"\x7f\x80\xff\", \"\x1f\"]", FaultKind::kControl, 9, 0},
      {"letter no escape begins with", "[\"a\\qb\"]", FaultKind::kEscape, 4, 0},
      {"escaped control byte", "[\"\\\x01\"]", FaultKind::kEscape, 3, 0},
      {"escaped capital U", "[\"\\U0041\"]", FaultKind::kEscape, 3, 0},
      {"letter among the digits", "[\"\\u12G4\"]", FaultKind::kHexDigit, 6, 2},
      {"control byte among the digits", "[\"\\u1\x01\"]", FaultKind::kHexDigit, 5, 1},
      {"closing quote among the digits", "[\"\\u123\", 1]", FaultKind::kHexDigit, 7, 3},
      {"escape among the digits", "[\"\\u\\u1234\"]", FaultKind::kHexDigit, 4, 0},
      {"the first of two", "[\"\\q\", \"\x01\"]", FaultKind::kEscape, 3, 0},
      // Outside strings nothing is a fault, backslashes and control bytes
      // included: the walk finds what is wrong there.
      {"outside strings", "[\\q, \x01, \\u, \\\"\\\"]", FaultKind::kNone, 0, 0},
      {"after a string", "[\"a\"\\q\x01]", FaultKind::kNone, 0, 0},
  };
  for (const std::size_t at : {62, 63, 64, 65, 127, 128}) {
    const std::string where = " ending at byte " + std::to_string(at);
    cases.push_back({"control byte" + where, endingAt(at, "\"\x02", 'a') + "\"", FaultKind::kControl, at, 0});
    cases.push_back({"bad escape" + where, endingAt(at, "\"\\x", 'a') + "\"", FaultKind::kEscape, at, 0});
    for (int digits = 0; digits < 4; ++digits) {
      const std::string escape = "\"\\u" + std::string(static_cast<std::size_t>(digits), 'a') + "x";
      cases.push_back(
          {std::to_string(digits) + " digits" + where, endingAt(at, escape) + "\"", FaultKind::kHexDigit, at, digits});
    }
    cases.push_back({"four digits" + where, endingAt(at, "\"\\uaaaa") + "\\n\" 1", FaultKind::kNone, 0, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const IndexFound expected = referencePositions(c.input);
    ASSERT_EQ(expected.fault, c.fault);
    if (c.fault != FaultKind::kNone) {
      ASSERT_EQ(expected.faultAt, c.at);
      ASSERT_EQ(expected.digitsSeen, c.digitsSeen);
    }
    expectSameAtEverySplit(c.input);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Compiled, StructuralIndexRoutineTest, ::testing::ValuesIn(testing::compiledIndexRoutines()),
                         routineName);

TEST(StructuralIndex, IndexesAPieceABatchAtATimeAndEndsEachWithItsLength) {
  std::string input;
  while (input.size() < 3 * StructuralIndex::kBatchBytes) input += R"({"key": "va\"lue", "n": [1, true]}, )";
  const std::vector<std::size_t> expected = referencePositions(input).positions;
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
