#include "json_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace feedsum {
namespace {

// Writes down every call, asking for the text of every key, string and
// number; keys longer than eight bytes are none of its business.
struct Trace {
  static constexpr std::size_t kLongestKey = 8;

  void arrayStart(int depth) { add("[" + std::to_string(depth)); }
  void objectStart(int depth) { add("{" + std::to_string(depth)); }
  void containerEnd(int depth) { add("end" + std::to_string(depth)); }
  void elementStart() { add("element"); }
  bool keyStart() { return true; }
  void key(std::string_view raw) { add("key:" + std::string(raw)); }
  bool stringStart(int) { return true; }
  void string(std::string_view raw) { add("string:" + std::string(raw)); }
  bool numberStart(int) { return true; }
  void number(std::string_view literal, int depth) {
    add("number:" + std::string(literal) + "@" + std::to_string(depth));
  }
  void boolean(bool value, int depth) { add(std::string(value ? "true@" : "false@") + std::to_string(depth)); }
  void null(int depth) { add("null@" + std::to_string(depth)); }

  void add(const std::string& call) { calls += (calls.empty() ? "" : " ") + call; }

  std::string calls;
};

struct Walk {
  std::string calls;
  JsonWalker<Trace>::Outcome outcome;
  std::string error;
  std::size_t valueEnd;
};

// Walks `body` in pieces of `piece` bytes (all at once when 0), each in a
// buffer of exactly its size, so that a read past a piece or a piece kept
// past its call is caught under AddressSanitizer.
Walk walkInPieces(const std::string& body, std::size_t piece) {
  JsonWalker<Trace> walker;
  Trace trace;
  bool wantsMore = true;
  const std::size_t step = piece == 0 ? std::max<std::size_t>(body.size(), 1) : piece;
  for (std::size_t at = 0; wantsMore && at < body.size(); at += step) {
    const std::size_t size = std::min(step, body.size() - at);
    const auto bytes = std::make_unique<char[]>(size);
    std::copy_n(body.data() + at, size, bytes.get());
    wantsMore = walker.walk(std::string_view(bytes.get(), size), trace);
  }
  if (wantsMore) walker.end(trace);
  return {trace.calls, walker.outcome(), walker.takeError(), walker.valueEnd()};
}

TEST(JsonWalker, CallsTheVisitorTheSameWayHoweverTheInputIsSplit) {
  struct Case {
    std::string body;
    std::string calls;
  };
  const std::vector<Case> cases = {
      {R"([1, "a\"b", true, null, [], {}])",
       "[0 element number:1@1 element string:a\\\"b element true@1 element null@1 element [1 end1 element {1 end1 "
       "end0"},
      {R"({"key": {"k\u0065y": -0.5e+3}, "x": false})",
       "{0 key:key {1 key:k\\u0065y number:-0.5e+3@2 end1 key:x false@1 end0"},
      // A key longer than the visitor takes is passed over; its value is not.
      {R"({"a_long_key": "v", "short": "w"})", "{0 string:v key:short string:w end0"},
      {R"("text" and then anything)", "string:text"},
      // A string ends at the last byte before the next position that is not
      // white space, however far away that position is.
      {"{\"k\\\"\" \t\n: \"v \"  , \"w\":\"\\\\\"\r}", "{0 key:k\\\" string:v  key:w string:\\\\ end0"},
      {R"("top \" \\" "and then anything)", "string:top \\\" \\\\"},
      // A top-level number ends with the input.
      {"-12.5e3", "number:-12.5e3@0"},
      {"0 ", "number:0@0"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {0, 1, 2, 3, 7}) {
      SCOPED_TRACE(c.body + ", pieces of " + std::to_string(piece));
      const Walk walk = walkInPieces(c.body, piece);
      EXPECT_EQ(walk.outcome, JsonWalker<Trace>::Outcome::kComplete) << walk.error;
      EXPECT_EQ(walk.calls, c.calls);
    }
  }
}

TEST(JsonWalker, EndsAtTheValueAndNamesTheFirstSyntaxFailure) {
  const Walk complete = walkInPieces(" [[]] ]", 1);
  EXPECT_EQ(complete.outcome, JsonWalker<Trace>::Outcome::kComplete);
  EXPECT_EQ(complete.valueEnd, 5u);

  const Walk failed = walkInPieces(R"({"a": [1 2]})", 1);
  EXPECT_EQ(failed.outcome, JsonWalker<Trace>::Outcome::kFailed);
  EXPECT_EQ(failed.error, "invalid character '2' after an array element");
  EXPECT_EQ(failed.calls, "{0 key:a [1 element number:1@2");
}

TEST(JsonWalker, QuotesBytesSoADescriptionStaysOneLine) {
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
