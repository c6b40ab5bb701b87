#include "json_validator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

struct Outcome {
  ScanVerdict verdict;
  std::string error;
  std::size_t valueEnd;
  std::size_t elements;
};

// Feeds `stream` in pieces of `piece` bytes (all at once when 0), then ends it.
Outcome validate(const std::string& stream, std::size_t piece = 0) {
  JsonValidator validator;
  if (piece == 0) {
    validator.feed(stream);
  } else {
    for (std::size_t size = 0; size < stream.size();) {
      size = std::min(stream.size(), size + piece);
      validator.feed(std::string_view(stream).substr(0, size));
    }
  }
  const ScanVerdict verdict = validator.finish();
  return {verdict, validator.error(), validator.valueEnd(), validator.topLevelElements()};
}

struct FailureCase {
  std::string stream;
  std::string error;
};

const std::vector<FailureCase> kFailures = {
    {"", "EOF"},
    {" \t\r\n ", "EOF"},
    {"[", "unexpected EOF"},
    {"[1,", "unexpected EOF"},
    {"[{\"a\":", "unexpected EOF"},
    {"\"abc", "unexpected EOF"},
    {"[\"ab\\", "unexpected EOF"},
    {"[\"\\u12", "unexpected EOF"},
    {"tru", "unexpected EOF"},
    {"-", "unexpected EOF"},
    {"1.", "unexpected EOF"},
    {"1e+", "unexpected EOF"},
    {"\xEF\xBB\xBF[]", "invalid character '\\xef' at the start of a value"},
    {"\f[]", "invalid character '\\x0c' at the start of a value"},
    {"[1,]", "invalid character ']' at the start of a value"},
    {"['a']", "invalid character '\\'' at the start of a value"},
    {"{,}", "invalid character ',' at the start of an object key"},
    {"{\"a\":1,}", "invalid character '}' at the start of an object key"},
    {"{\"a\" 1}", "invalid character '1' after an object key"},
    {"{\"a\":1 \"b\":2}", "invalid character '\"' after an object member"},
    {"[1 2]", "invalid character '2' after an array element"},
    {"[01]", "invalid character '1' after an array element"},
    {"[1}", "invalid character '}' after an array element"},
    {"[-a]", "invalid character 'a' in a number"},
    {"[1.e5]", "invalid character 'e' in a number"},
    {"[1e]", "invalid character ']' in a number"},
    {"[\"a\nb\"]", "invalid character '\\x0a' in a string"},
    {"[\"a\x1f\"]", "invalid character '\\x1f' in a string"},
    {"[\"\\q\"]", "invalid escape '\\q' in a string"},
    {"[\"\\u12G4\"]", "invalid escape '\\u12G' in a string"},
    {"[\"\\u\xff\"]", "invalid escape '\\u\\xff' in a string"},
    {"[trux]", "invalid character 'x' in a literal"},
    {"[nul\\]", "invalid character '\\\\' in a literal"},
    {std::string(JsonValidator::kMaxDepth + 1, '['), "exceeded max depth"},
};

TEST(JsonValidator, DescribesEachFailureTheSameHoweverTheStreamIsSplit) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.stream.substr(0, 40));
    for (const std::size_t piece : {0, 1, 2, 7}) {
      const Outcome outcome = validate(c.stream, piece);
      EXPECT_EQ(outcome.verdict, ScanVerdict::kFailed) << "piece " << piece;
      EXPECT_EQ(outcome.error, c.error) << "piece " << piece;
    }
  }
}

struct CompleteCase {
  std::string stream;
  std::size_t valueEnd;
  std::size_t elements;
};

const std::vector<CompleteCase> kComplete = {
    {"[]", 2, 0},
    {" \n[ ] trailing", 5, 0},
    {"null", 4, 0},
    {"nullx", 4, 0},
    {"[1] {not json", 3, 1},
    {"123", 3, 0},
    {"-0.5e-7 x", 7, 0},
    {"\"a\\\"b\\u00e9\xff\"", 13, 0},
    {"{\"a\":[1,2]}", 11, 0},
    {"[1, [2, 3], {\"a\": [4, 5]}, \"x\", true, null]", 43, 6},
    {"[{}, [], \"\", 0, -1, 2.5E+3, false]", 34, 7},
    {std::string(JsonValidator::kMaxDepth, '[') + std::string(JsonValidator::kMaxDepth, ']'),
     2 * JsonValidator::kMaxDepth, 1},
};

TEST(JsonValidator, FindsTheEndOfOneValueHoweverTheStreamIsSplit) {
  for (const CompleteCase& c : kComplete) {
    SCOPED_TRACE(c.stream.substr(0, 40));
    for (const std::size_t piece : {0, 1, 3}) {
      const Outcome outcome = validate(c.stream, piece);
      EXPECT_EQ(outcome.verdict, ScanVerdict::kComplete) << outcome.error << " piece " << piece;
      EXPECT_EQ(outcome.valueEnd, c.valueEnd) << "piece " << piece;
      EXPECT_EQ(outcome.elements, c.elements) << "piece " << piece;
    }
  }
}

TEST(JsonValidator, KnowsTheVerdictAsSoonAsTheDecidingByteArrives) {
  JsonValidator complete;
  EXPECT_EQ(complete.feed("[1, 2"), ScanVerdict::kNeedMore);
  EXPECT_EQ(complete.feed("[1, 2]"), ScanVerdict::kComplete);
  EXPECT_EQ(complete.valueEnd(), 6u);
  EXPECT_EQ(complete.feed("[1, 2] and then anything"), ScanVerdict::kComplete);

  JsonValidator failed;
  EXPECT_EQ(failed.feed("[1, }"), ScanVerdict::kFailed);
  EXPECT_EQ(failed.error(), "invalid character '}' at the start of a value");

  JsonValidator number;
  EXPECT_EQ(number.feed("12"), ScanVerdict::kNeedMore);
  EXPECT_EQ(number.feed("123"), ScanVerdict::kNeedMore);
  EXPECT_EQ(number.finish(), ScanVerdict::kComplete);
  EXPECT_EQ(number.valueEnd(), 3u);
}

TEST(JsonValidator, QuotesBytesSoADescriptionStaysOneLine) {
  EXPECT_EQ(quoteByte('a'), "'a'");
  EXPECT_EQ(quoteByte(' '), "' '");
  EXPECT_EQ(quoteByte('\''), "'\\''");
  EXPECT_EQ(quoteByte('\\'), "'\\\\'");
  EXPECT_EQ(quoteByte('\n'), "'\\x0a'");
  EXPECT_EQ(quoteByte(0x7F), "'\\x7f'");
  EXPECT_EQ(quoteByte(0xEF), "'\\xef'");
}

}  // namespace
}  // namespace feedsum
