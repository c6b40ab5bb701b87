#include "summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "colliding_names.h"

namespace feedsum {
namespace {

// An event whose text is that of the arguments; a list made of it holds
// copies of that text.
Objects event(std::string_view type, std::string_view repo, std::string_view refType = "") {
  Objects e;
  e.Type = type;
  e.Repo.Name = repo;
  e.Payload.RefType = refType;
  return e;
}

std::string report(const EventList& events) {
  return creationReport(events, indexObjects(events)).value_or("(nothing)");
}

TEST(IndexObjects, KeepsEachRepositorysLastTypeInOrderOfFirstAppearance) {
  const EventList events = {
      event("PushEvent", "b/two"),  event("CreateEvent", "a/one"), event("PushEvent", "b/two"),
      event("WatchEvent", "b/two"), event("CreateEvent", "a/one"), event("PushEvent", ""),
      event("PushEvent", "A/ONE"),  event("PushEvent", "c/three"), event("createevent", "c/three"),
      event("PushEvent", "d/four"), event("WatchEvent", "d/four"), event("PushEvent", "d/four"),
  };
  const std::vector<Output> expected = {
      {"b/two", "WatchEvent", 1}, {"a/one", "CreateEvent", 2},   {"", "PushEvent", 1},
      {"A/ONE", "PushEvent", 1},  {"c/three", "createevent", 1}, {"d/four", "PushEvent", 2},
  };
  EXPECT_EQ(indexObjects(events), expected);
  EXPECT_TRUE(indexObjects({}).empty());
}

// The summary read the plainest way, with ordered maps and no hashing.
std::vector<Output> plainSummary(const EventList& events) {
  std::map<std::string, std::size_t> rowOf;
  std::map<std::pair<std::string, std::string>, std::int64_t> count;
  std::vector<Output> rows;
  for (const Objects& e : events) {
    const std::string name(e.Repo.Name);
    const std::string type(e.Type);
    const auto [slot, added] = rowOf.try_emplace(name, rows.size());
    if (added) rows.push_back(Output{name, type, 0});
    rows[slot->second].Key = type;
    ++count[{name, type}];
  }
  for (Output& row : rows) row.Count = count[{row.Name, row.Key}];
  return rows;
}

// Repository names and event types that all hash alike under libstdc++'s
// std::hash, as a server could send them, are summarised as any others.
TEST(IndexObjects, NamesBuiltToCollideGiveTheRowsOfAPlainReading) {
  const std::vector<std::string> names = namesCollidingUnderStdHash(2000);
#if defined(__GLIBCXX__)
  if constexpr (sizeof(std::size_t) == 8) {
    const std::hash<std::string_view> stdHash;
    std::size_t collide = 0;
    for (const std::string& name : names) collide += stdHash(name) == stdHash(names.front()) ? 1 : 0;
    EXPECT_EQ(collide, names.size()) << "the names do not all collide under std::hash";
  }
#endif
  EventList events;
  for (std::size_t i = 0; i < names.size(); ++i)
    events.push_back(event(i % 3 == 0 ? "CreateEvent" : "PushEvent", names[i]));
  for (const std::string& type : names) events.push_back(event(type, "one/repository"));
  for (std::size_t i = 0; i < names.size(); i += 2)
    events.push_back(event(i % 4 == 0 ? "PushEvent" : names[i], names[i]));
  events.push_back(event(names[7], "one/repository"));

  const std::vector<Output> rows = indexObjects(events);
  EXPECT_EQ(rows.size(), names.size() + 1);
  EXPECT_TRUE(rows == plainSummary(events));
}

TEST(FindKeyOutput, ReturnsTheFirstRowWithTheKeyOrNone) {
  const std::vector<Output> rows = {{"a", "PushEvent", 1}, {"b", "CreateEvent", 2}, {"c", "CreateEvent", 3}};
  EXPECT_EQ(findKeyOutput(rows, "CreateEvent"), &rows[1]);
  EXPECT_EQ(findKeyOutput(rows, "createevent"), nullptr);
  EXPECT_EQ(findKeyOutput({}, "CreateEvent"), nullptr);
}

TEST(CreationReport, ReportsTheFirstRepositoryWhoseLastEventIsACreation) {
  struct Case {
    const char* name;
    EventList events;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no events", {}, "(nothing)"},
      {"no creation events", {event("PushEvent", "a"), event("WatchEvent", "b")}, "(nothing)"},
      {"creation followed by another type", {event("CreateEvent", "a", "tag"), event("PushEvent", "a")}, "(nothing)"},
      {"another type followed by creation",
       {event("PushEvent", "a"), event("CreateEvent", "a", "tag")},
       "Created tag 1 times in a\n"},
      {"counts only the reported repository's creations",
       {event("CreateEvent", "b", "branch"), event("CreateEvent", "a", "tag"), event("CreateEvent", "b", "x"),
        event("PushEvent", "b"), event("CreateEvent", "a", "branch")},
       "Created tag 2 times in a\n"},
      {"first qualifying repository in feed order",
       {event("CreateEvent", "b", "branch"), event("CreateEvent", "a", "tag")},
       "Created branch 1 times in b\n"},
      {"ref type of the first creation, not of the row's event",
       {event("CreateEvent", "a", "tag"), event("CreateEvent", "a", "branch")},
       "Created tag 2 times in a\n"},
      {"type compared with case", {event("Createevent", "a", "tag")}, "(nothing)"},
      {"repository names compared with case",
       {event("CreateEvent", "A", "tag"), event("PushEvent", "A"), event("CreateEvent", "a", "branch")},
       "Created branch 1 times in a\n"},
      {"absent ref type leaves two blanks", {event("CreateEvent", "a")}, "Created  1 times in a\n"},
      {"empty repository name", {event("CreateEvent", "", "repository")}, "Created repository 1 times in \n"},
      {"bytes pass through",
       {event("CreateEvent", std::string_view("a\0b", 3), "t\xFF")},
       std::string("Created t\xFF 1 times in a\0b\n", 26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(report(c.events), c.line);
  }
}

}  // namespace
}  // namespace feedsum
