#include "summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  };
  const std::vector<Output> expected = {
      {"b/two", "WatchEvent", 1}, {"a/one", "CreateEvent", 2},   {"", "PushEvent", 1},
      {"A/ONE", "PushEvent", 1},  {"c/three", "createevent", 1},
  };
  EXPECT_EQ(indexObjects(events), expected);
  EXPECT_TRUE(indexObjects({}).empty());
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
