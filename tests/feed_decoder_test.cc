#include "feed_decoder.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "allocation_counter.h"

namespace feedsum {
namespace {

// How a decode ended.
struct Outcome {
  DecodeResult result;
  std::size_t valueEnd = 0;
  bool settledEarly = false;  // knew the outcome before the body ended

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (const auto* error = std::get_if<DecodeError>(&outcome.result)) return out << "error: " << error->description;
  return out << std::get<EventList>(outcome.result).size() << " events, value end " << outcome.valueEnd;
}

// Writes `body` in pieces of `piece` bytes (all at once when 0), each in a
// buffer of exactly its size so that a read past a piece is caught under
// AddressSanitizer, and ends the body unless the decoder settled first.
Outcome decodeInPieces(const std::string& body, std::size_t piece) {
  FeedDecoder decoder;
  bool wantsMore = true;
  const std::size_t step = piece == 0 ? std::max<std::size_t>(body.size(), 1) : piece;
  for (std::size_t at = 0; wantsMore && at < body.size(); at += step) {
    const std::size_t size = std::min(step, body.size() - at);
    const std::unique_ptr<char[]> bytes(new char[size]);
    std::copy_n(body.data() + at, size, bytes.get());
    wantsMore = decoder.write(std::string_view(bytes.get(), size));
  }
  if (wantsMore) decoder.end();
  const std::size_t valueEnd = decoder.valueEnd();
  return {decoder.takeResult(), valueEnd, !wantsMore};
}

// Decodes `body` whole and in pieces of several sizes; every split must give
// the same outcome as the whole body.
Outcome decode(const std::string& body) {
  const Outcome whole = decodeInPieces(body, 0);
  for (const std::size_t piece : {1, 2, 3, 7, 64}) {
    EXPECT_EQ(decodeInPieces(body, piece), whole) << "in pieces of " << piece;
  }
  return whole;
}

EventList decodeOk(const std::string& body) {
  Outcome outcome = decode(body);
  if (const auto* error = std::get_if<DecodeError>(&outcome.result)) {
    ADD_FAILURE() << "unexpected failure: " << error->description;
    return {};
  }
  return std::get<EventList>(std::move(outcome.result));
}

std::string decodeError(const std::string& body) {
  const Outcome outcome = decode(body);
  if (const auto* error = std::get_if<DecodeError>(&outcome.result)) return error->description;
  ADD_FAILURE() << "decoded without failure";
  return {};
}

// Decodes a feed of one event and returns it: a list of that event alone,
// which holds its text.
EventList decodeEvent(const std::string& event) {
  EventList events = decodeOk("[" + event + "]");
  EXPECT_EQ(events.size(), 1u);
  if (events.empty()) events.emplace_back();
  return events;
}

struct FailureCase {
  std::string body;
  std::string error;
};

const std::vector<FailureCase> kSyntaxFailures = {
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
    {"[{\"repo\": {\"id\": 12", "unexpected EOF"},
    {"[{\"type\": \"Create", "unexpected EOF"},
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
    {"[{\"ty\\qpe\": 1}]", "invalid escape '\\q' in a string"},
    // The byte that shows the fault, whatever else it is.
    {"[\"\\u12\"]", "invalid escape '\\u12\"' in a string"},
    {"[\"\\u1\x01\"]", "invalid escape '\\u1\\x01' in a string"},
    {"[\"\\\x01\"]", "invalid escape '\\\\x01' in a string"},
    {"[\"\\u\\u0041\"]", "invalid escape '\\u\\\\' in a string"},
    {"[{\"payload\": {\"deep\": [\"\\uDEAD\", \"\\/\\\x7f\"]}}]", "invalid escape '\\\\x7f' in a string"},
    {"\"top\\x\"", "invalid escape '\\x' in a string"},
    {"\"top\nlevel\"", "invalid character '\\x0a' in a string"},
    // A syntax failure before a fault in a later string wins.
    {"[1 \"\\q\"]", "invalid character '\"' after an array element"},
    {"[trux]", "invalid character 'x' in a literal"},
    {"[nul\\]", "invalid character '\\\\' in a literal"},
    {std::string(FeedDecoder::kMaxDepth + 1, '['), "exceeded max depth"},
};

TEST(FeedDecoder, DescribesEachSyntaxFailureTheSameHoweverTheBodyIsSplit) {
  for (const FailureCase& c : kSyntaxFailures) {
    SCOPED_TRACE(c.body.substr(0, 40));
    EXPECT_EQ(decodeError(c.body), c.error);
  }
}

struct CompleteCase {
  std::string body;
  std::size_t valueEnd;
};

const std::vector<CompleteCase> kWellFormed = {
    {"[]", 2},
    {" \n[ ] trailing", 5},
    {"null", 4},
    {"nullx", 4},
    {"[1] {not json", 3},
    {"123", 3},
    {"-0.5e-7 x", 7},
    {"\"a\\\"b\\u00e9\xff\"", 13},
    {"\"ab\" \"\\q\x01\"", 4},
    {"[\"a\" , {\"k\"\t:\n\"v\" } ]", 21},
    {"{\"a\":[1,2]}", 11},
    {"[1, [2, 3], {\"a\": [4, 5]}, \"x\", true, null]", 43},
    {"[{}, [], \"\", 0, -1, 2.5E+3, false]", 34},
    {std::string(FeedDecoder::kMaxDepth, '[') + std::string(FeedDecoder::kMaxDepth, ']'), 2 * FeedDecoder::kMaxDepth},
};

TEST(FeedDecoder, FindsTheEndOfOneValueHoweverTheBodyIsSplit) {
  for (const CompleteCase& c : kWellFormed) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const Outcome outcome = decode(c.body);
    EXPECT_EQ(outcome.valueEnd, c.valueEnd);
    // Well formed: anything wrong is a value of the wrong kind.
    if (const auto* error = std::get_if<DecodeError>(&outcome.result)) {
      EXPECT_EQ(error->description.rfind("cannot decode ", 0), 0u) << error->description;
    }
  }
}

TEST(FeedDecoder, KnowsTheOutcomeAsSoonAsTheDecidingByteArrives) {
  FeedDecoder complete;
  EXPECT_TRUE(complete.write("[{}, "));
  EXPECT_FALSE(complete.write("null] and then anything"));
  EXPECT_EQ(complete.valueEnd(), 10u);
  EXPECT_FALSE(complete.write("more"));
  EXPECT_EQ(std::get<EventList>(complete.takeResult()).size(), 2u);

  FeedDecoder failed;
  EXPECT_FALSE(failed.write("[1, }"));
  EXPECT_EQ(std::get<DecodeError>(failed.takeResult()).description, "invalid character '}' at the start of a value");

  FeedDecoder number;
  EXPECT_TRUE(number.write("12"));
  EXPECT_TRUE(number.write("3"));
  number.end();
  EXPECT_EQ(number.valueEnd(), 3u);
  EXPECT_EQ(std::get<DecodeError>(number.takeResult()).description,
            "cannot decode number at the top level into list of Objects");
}

TEST(FeedDecoder, AReadFailureIsTheOutcomeUnlessTheValueEndedFirst) {
  FeedDecoder cut;
  EXPECT_TRUE(cut.write("[{\"type\": 1}, "));
  cut.fail("the connection closed before the whole body arrived");
  EXPECT_EQ(std::get<DecodeError>(cut.takeResult()).description, "the connection closed before the whole body arrived");

  FeedDecoder done;
  EXPECT_FALSE(done.write("[]"));
  done.fail("too late to matter");
  EXPECT_TRUE(std::get<EventList>(done.takeResult()).empty());
}

TEST(FeedDecoder, RunningOutOfMemoryFailsTheDecodeAndGivesTheRecordsBack) {
  struct Case {
    std::string name;
    std::string body;
    std::size_t piece;
  };
  std::string manyEvents = "[";
  for (int i = 0; i < 100000; ++i) manyEvents += "{},";
  const std::string longString = R"([{"type": ")" + std::string(4 << 20, 'x') + R"("}])";
  std::string manyTexts = "[";
  for (int i = 0; i < 50; ++i) manyTexts += R"({"type": ")" + std::string(100000, 't') + R"("},)";
  const std::vector<Case> cases = {
      {"many events", manyEvents, manyEvents.size()},
      {"a string carried across many pieces", longString, 64 * 1024},
      {"the text of many events", manyTexts, manyTexts.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedDecoder decoder;
    const std::size_t before = allocatedBytes();
    resetAllocationPeak();
    bool wantsMore = true;
    {
      const AllocationLimit limit(1 << 20);
      for (std::size_t at = 0; wantsMore && at < c.body.size(); at += c.piece) {
        wantsMore = decoder.write(std::string_view(c.body).substr(at, c.piece));
      }
    }
    EXPECT_FALSE(wantsMore);
    // What the decoder held is given back.
    EXPECT_LT(allocatedBytes() - before, (peakAllocatedBytes() - before) / 20);
    EXPECT_FALSE(decoder.write("{}]"));
    const DecodeResult result = decoder.takeResult();
    ASSERT_TRUE(std::holds_alternative<DecodeError>(result));
    // "out of memory after N events", with N the events filled so far.
    const std::string& description = std::get<DecodeError>(result).description;
    const std::string_view prefix = "out of memory after ";
    ASSERT_EQ(description.substr(0, prefix.size()), prefix);
    std::size_t events = 0;
    const char* const number = description.data() + prefix.size();
    const auto [rest, error] = std::from_chars(number, description.data() + description.size(), events);
    ASSERT_EQ(error, std::errc()) << description;
    EXPECT_GT(events, 0u);
    EXPECT_EQ(std::string_view(rest), events == 1 ? " event" : " events");
  }
}

TEST(FeedDecoder, GivesBackTheCarryOfALongTokenOnceItIsDone) {
  const std::string text(1 << 20, 'x');
  const std::string body = R"([{"type": ")" + text + R"("}, )";
  FeedDecoder decoder;
  const std::size_t before = allocatedBytes();
  for (std::size_t at = 0; at < body.size(); at += 64 * 1024) {
    ASSERT_TRUE(decoder.write(std::string_view(body).substr(at, 64 * 1024)));
  }
  // The event, its type and little else.
  EXPECT_LT(allocatedBytes() - before, text.size() + 64 * 1024);
  EXPECT_FALSE(decoder.write("{}]"));
  EXPECT_EQ(std::get<EventList>(decoder.takeResult()).front().Type, text);
}

TEST(DecodeFeed, FillsEveryFieldOfAnEventAndSkipsTheRest) {
  const EventList events = decodeOk(R"([
    {
      "id": "2489651045",
      "type": "CreateEvent",
      "actor": {"id": 665991, "login": "petroav", "urls": ["a", {"b": "]}\"["}]},
      "repo": {"id": 28688495, "name": "petroav/6.828", "url": "https://api.github.com/repos/petroav/6.828"},
      "payload": {
        "ref": "master", "ref_type": "branch", "full_ref": "refs/heads/master",
        "master_branch": "master", "description": "Solution to homework", "pusher_type": "user",
        "commits": [{"sha": "1", "distinct": true, "size": 1.5e3}]
      },
      "public": true,
      "created_at": "2015-01-01T15:00:00Z",
      "org": null
    },
    null
  ] trailing bytes are never read {)");
  ASSERT_EQ(events.size(), 2u);
  Objects expected;
  expected.UserId = "2489651045";
  expected.Type = "CreateEvent";
  expected.Repo = Repo{28688495, "petroav/6.828", "https://api.github.com/repos/petroav/6.828"};
  expected.Payload = Payload{"master", "branch", "refs/heads/master", "master", "Solution to homework", "user"};
  expected.Public = true;
  expected.CreatedAt = "2015-01-01T15:00:00Z";
  EXPECT_EQ(events[0], expected);
  EXPECT_EQ(events[1], Objects{});
}

TEST(DecodeFeed, EmptyArrayAndTopLevelNullGiveNoEvents) {
  EXPECT_TRUE(decodeOk("[]").empty());
  EXPECT_TRUE(decodeOk(" \r\n\tnull").empty());
}

TEST(DecodeFeed, MatchesKeysExactlyThenUnderCaseFolding) {
  struct Case {
    std::string key;
    bool fillsRefType;
  };
  const std::vector<Case> cases = {
      {"ref_type", true}, {"REF_TYPE", true},       {"Ref_Type", true},       {"r\\u0065f_type", true},
      {"refType", false}, {"ref-type", false},      {"REF-TYPE", false},      {"ref_type ", false},
      {"ref_typ", false}, {"\\u0052EF_TYPE", true}, {"ref\\u005ftype", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const EventList events = decodeEvent(R"({"payload": {")" + c.key + R"(": "tag"}})");
    const Objects& event = events.front();
    EXPECT_EQ(event.Payload.RefType, c.fillsRefType ? "tag" : "");
  }
}

TEST(DecodeFeed, NonAsciiLettersThatFoldOntoAsciiMatchKeys) {
  // U+017F LATIN SMALL LETTER LONG S folds onto s; U+0131 DOTLESS I folds onto nothing.
  const EventList events = decodeEvent(
      "{\"payload\": {\"de\xC5\xBF"
      "cription\": \"raw\", \"MA\\u017fTER_BRANCH\": \"escaped\","
      " \"pu\xC5\xBFher_type\": \"x\", \"pu\\u017Fher_type\": \"y\"},"
      " \"publ\xC4\xB1"
      "c\": true}");
  const Objects& event = events.front();
  EXPECT_EQ(event.Payload.Desc, "raw");
  EXPECT_EQ(event.Payload.MasterBranch, "escaped");
  EXPECT_EQ(event.Payload.PusherType, "y");
  EXPECT_FALSE(event.Public);
}

TEST(DecodeFeed, NullLeavesAFieldAndDuplicatesApplyInOrder) {
  const EventList events = decodeEvent(R"({
      "type": "A", "type": "B", "type": null,
      "public": true, "public": null,
      "repo": {"id": 7, "name": "first"}, "repo": {"url": "u", "name": "second"}, "repo": null,
      "payload": {"ref": "r", "ref_type": null}, "payload": {"ref_type": "tag"},
      "id": null})");
  const Objects& event = events.front();
  EXPECT_EQ(event.Type, "B");
  EXPECT_TRUE(event.Public);
  EXPECT_EQ(event.Repo, (Repo{7, "second", "u"}));
  EXPECT_EQ(event.Payload.Ref, "r");
  EXPECT_EQ(event.Payload.RefType, "tag");
  EXPECT_EQ(event.UserId, "");
}

TEST(DecodeFeed, RepositoryIdTakesOnlyIntegersOfTheSigned64BitRange) {
  struct Case {
    std::string literal;
    std::int64_t id;
  };
  const std::vector<Case> accepted = {
      {"0", 0}, {"-0", 0}, {"42", 42}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}};
  for (const Case& c : accepted) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(decodeEvent(R"({"repo": {"id": )" + c.literal + "}}").front().Repo.Id, c.id);
  }
  // A literal longer than any key is carried whole across pieces too.
  const std::string longLiteral = "-" + std::string(100, '9');
  for (const std::string& literal :
       std::vector<std::string>{"1.5", "1e2", "1E+2", "-0.0", "9223372036854775808", "-9223372036854775809",
                                "100000000000000000000", longLiteral}) {
    SCOPED_TRACE(literal);
    EXPECT_EQ(decodeError(R"([{"repo": {"id": )" + literal + "}}]"),
              "cannot decode number " + literal + " at [0].repo.id into int64");
  }
}

TEST(DecodeFeed, RefusesValuesOfTheWrongKind) {
  struct Case {
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"type": "x"})", "cannot decode object at the top level into list of Objects"},
      {R"("feed")", "cannot decode string at the top level into list of Objects"},
      {"12", "cannot decode number at the top level into list of Objects"},
      {"true", "cannot decode bool at the top level into list of Objects"},
      {"[12]", "cannot decode number at [0] into Objects"},
      {"[{}, null, [{}]]", "cannot decode array at [2] into Objects"},
      {R"([{"id": 12}])", "cannot decode number at [0].id into string"},
      {R"([{"type": true}])", "cannot decode bool at [0].type into string"},
      {R"([{"created_at": []}])", "cannot decode array at [0].created_at into string"},
      {R"([{"repo": {"id": "15"}}])", "cannot decode string at [0].repo.id into int64"},
      {R"([{"repo": {"name": {}}}])", "cannot decode object at [0].repo.name into string"},
      {R"([{"repo": "x"}])", "cannot decode string at [0].repo into Repo"},
      {R"([{"payload": [1]}])", "cannot decode array at [0].payload into Payload"},
      {R"([{"payload": {"ref_type": 1}}])", "cannot decode number at [0].payload.ref_type into string"},
      {R"([{"public": "yes"}])", "cannot decode string at [0].public into bool"},
      {R"([{}, {"REPO": {"I\u0044": false}}])", "cannot decode bool at [1].REPO.ID into int64"},
      {R"([{"type": 1, "id": 2}, {"public": 3}])", "cannot decode number at [0].type into string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decodeError(c.body), c.error);
  }
}

TEST(DecodeFeed, ReadsTheWholeValueBeforeReportingAWrongKind) {
  EXPECT_EQ(decodeError(R"([{"type": 1}, {}, {}, {}, {"type": ]}])"), "invalid character ']' at the start of a value");
  EXPECT_EQ(decodeError(R"([{"type": 1}, {"type": "x"})"), "unexpected EOF");
  EXPECT_EQ(decodeError(""), "EOF");
  EXPECT_EQ(decodeError("\xEF\xBB\xBF[]"), "invalid character '\\xef' at the start of a value");
}

TEST(DecodeFeed, DecodesEscapesAndReplacesEachInvalidUtf8Byte) {
  struct Case {
    std::string literal;  // between the quotes
    std::string text;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {R"(a\"b\\c\/d\b\f\n\r\t)", "a\"b\\c/d\b\f\n\r\t"},
      {R"(\u00e9\u20AC\u0000)", std::string("\xC3\xA9\xE2\x82\xAC\0", 6)},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d)", fffd},
      {R"(\ude00x)", fffd + "x"},
      {R"(\ud83d\u0041)", fffd + "A"},
      {R"(\ud83d\ud83d\ude00)", fffd + "\xF0\x9F\x98\x80"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", fffd},
      {"a\xE2\x82z", "a" + fffd + fffd + "z"},
      {"\xC0\x80", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xC3\xA9\x80\xC3", "\xC3\xA9" + fffd + fffd},
      {"\x7F", "\x7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    EXPECT_EQ(decodeEvent(R"({"type": ")" + c.literal + R"("})").front().Type, c.text);
  }
}

TEST(DecodeFeed, SkipsValuesItDoesNotReadWhateverTheyHold) {
  std::string tricky;
  for (int i = 0; i < 30; ++i) tricky += R"(]} \"[{\\ )";
  const std::string event = R"({"actor": {"bio": ")" + tricky + R"(", "list": [[{"a": "]"}], ")" + tricky +
                            R"("]}, "payload": {"pull_request": {"body": ")" + tricky + R"("}, "ref_type": "tag"},)" +
                            R"( "repo": {"name": "a/b", "extra": [")" + tricky + R"("]}, "type": "CreateEvent"})";
  const EventList events = decodeOk("[" + event + ", " + event + "]");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], events[1]);
  EXPECT_EQ(events[1].Payload.RefType, "tag");
  EXPECT_EQ(events[1].Repo.Name, "a/b");
  EXPECT_EQ(events[1].Type, "CreateEvent");
}

TEST(DecodeFeed, KeysTooLongToNameAFieldAreSkipped) {
  const std::string longKey(300, 'k');
  const EventList events = decodeEvent(R"({")" + longKey + R"(": {"type": "x"}, "type": "y", "\u0074ype)" +
                                       std::string(100, ' ') + R"(": 1})");
  const Objects& event = events.front();
  EXPECT_EQ(event.Type, "y");
}

TEST(DecodeFeed, KeepsLongStringsWhole) {
  const std::string body(5000, 'x');
  const std::string mixed = body + "\\n\xC3\xA9" + body + "\xFF";
  const EventList events = decodeEvent(R"({"payload": {"description": ")" + mixed + R"("}})");
  const Objects& event = events.front();
  EXPECT_EQ(event.Payload.Desc, body + "\n\xC3\xA9" + body + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace feedsum
