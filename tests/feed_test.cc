#include "feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

std::vector<Objects> decodeOk(const std::string& body) {
  DecodeResult result = decodeFeed(body);
  if (const auto* error = std::get_if<DecodeError>(&result)) {
    ADD_FAILURE() << "unexpected failure: " << error->description;
    return {};
  }
  return std::get<std::vector<Objects>>(std::move(result));
}

std::string decodeError(const std::string& body) {
  const DecodeResult result = decodeFeed(body);
  if (const auto* error = std::get_if<DecodeError>(&result)) return error->description;
  ADD_FAILURE() << "decoded without failure";
  return {};
}

// Decodes a feed of one event and returns that event.
Objects decodeEvent(const std::string& event) {
  const std::vector<Objects> events = decodeOk("[" + event + "]");
  EXPECT_EQ(events.size(), 1u);
  return events.empty() ? Objects{} : events.front();
}

TEST(DecodeFeed, FillsEveryFieldOfAnEventAndSkipsTheRest) {
  const std::vector<Objects> events = decodeOk(R"([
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
      {"ref_type", true},        {"REF_TYPE", true},  {"Ref_Type", true},
      {"r\\u0065f_type", true},  {"refType", false},  {"ref-type", false},
      {"REF-TYPE", false},       {"ref_type ", false}, {"ref_typ", false},
      {"\\u0052EF_TYPE", true},  {"ref\\u005ftype", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Objects event = decodeEvent(R"({"payload": {")" + c.key + R"(": "tag"}})");
    EXPECT_EQ(event.Payload.RefType, c.fillsRefType ? "tag" : "");
  }
}

TEST(DecodeFeed, NonAsciiLettersThatFoldOntoAsciiMatchKeys) {
  // U+017F LATIN SMALL LETTER LONG S folds onto s; U+0131 DOTLESS I folds onto nothing.
  const Objects event = decodeEvent(
      "{\"payload\": {\"de\xC5\xBF" "cription\": \"raw\", \"MA\\u017fTER_BRANCH\": \"escaped\","
      " \"pu\xC5\xBFher_type\": \"x\", \"pu\\u017Fher_type\": \"y\"},"
      " \"publ\xC4\xB1" "c\": true}");
  EXPECT_EQ(event.Payload.Desc, "raw");
  EXPECT_EQ(event.Payload.MasterBranch, "escaped");
  EXPECT_EQ(event.Payload.PusherType, "y");
  EXPECT_FALSE(event.Public);
}

TEST(DecodeFeed, NullLeavesAFieldAndDuplicatesApplyInOrder) {
  const Objects event = decodeEvent(R"({
      "type": "A", "type": "B", "type": null,
      "public": true, "public": null,
      "repo": {"id": 7, "name": "first"}, "repo": {"url": "u", "name": "second"}, "repo": null,
      "payload": {"ref": "r", "ref_type": null}, "payload": {"ref_type": "tag"},
      "id": null})");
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
    EXPECT_EQ(decodeEvent(R"({"repo": {"id": )" + c.literal + "}}").Repo.Id, c.id);
  }
  for (const std::string literal : {"1.5", "1e2", "1E+2", "-0.0", "9223372036854775808", "-9223372036854775809",
                                    "100000000000000000000"}) {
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
  EXPECT_EQ(decodeError(R"([{"type": 1}, {}, {}, {}, {"type": ]}])"),
            "invalid character ']' at the start of a value");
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
    EXPECT_EQ(decodeEvent(R"({"type": ")" + c.literal + R"("})").Type, c.text);
  }
}

TEST(DecodeFeed, JumpsOverLargeValuesItDoesNotRead) {
  std::string tricky;
  for (int i = 0; i < 30; ++i) tricky += R"(]} \"[{\\ )";
  const std::string event = R"({"actor": {"bio": ")" + tricky + R"(", "list": [[{"a": "]"}], ")" + tricky +
                            R"("]}, "payload": {"pull_request": {"body": ")" + tricky + R"("}, "ref_type": "tag"},)" +
                            R"( "repo": {"name": "a/b", "extra": [")" + tricky + R"("]}, "type": "CreateEvent"})";
  const std::string body = "[" + event + ", " + event + "]";
  JsonValidator validator;
  ASSERT_EQ(validator.feed(body), ScanVerdict::kComplete);
  EXPECT_EQ(validator.layout().largeContainers.size(), 12u);
  const DecodeResult jumped = decodeEvents(body, validator.layout());
  const DecodeResult scanned = decodeEvents(body);
  ASSERT_EQ(std::get<std::vector<Objects>>(jumped).size(), 2u);
  EXPECT_EQ(std::get<std::vector<Objects>>(jumped), std::get<std::vector<Objects>>(scanned));
  EXPECT_EQ(std::get<std::vector<Objects>>(jumped)[1].Payload.RefType, "tag");
  EXPECT_EQ(std::get<std::vector<Objects>>(jumped)[1].Type, "CreateEvent");
}

TEST(DecodeFeed, KeepsLongStringsWhole) {
  const std::string body(5000, 'x');
  const std::string mixed = body + "\\n\xC3\xA9" + body + "\xFF";
  const Objects event = decodeEvent(R"({"payload": {"description": ")" + mixed + R"("}})");
  EXPECT_EQ(event.Payload.Desc, body + "\n\xC3\xA9" + body + "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace feedsum
