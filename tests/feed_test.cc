#include "feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace feedsum {
namespace {

// The address a key leads to in `record`, or nullptr for no field.
template <typename Record>
const void* addressFor(Record& record, std::string_view key) {
  const auto target = fieldFor(record, key);
  if (!target) return nullptr;
  return std::visit([](auto* field) -> const void* { return field; }, *target);
}

TEST(FieldFor, EveryJsonKeyNamesItsField) {
  Objects event;
  const std::vector<std::pair<std::string_view, const void*>> eventFields = {
      {"id", &event.UserId},       {"type", &event.Type},     {"repo", &event.Repo},
      {"payload", &event.Payload}, {"public", &event.Public}, {"created_at", &event.CreatedAt},
  };
  for (const auto& [key, field] : eventFields) EXPECT_EQ(addressFor(event, key), field) << key;

  Repo& repo = event.Repo;
  EXPECT_EQ(addressFor(repo, "id"), &repo.Id);
  EXPECT_EQ(addressFor(repo, "name"), &repo.Name);
  EXPECT_EQ(addressFor(repo, "url"), &repo.Url);

  Payload& payload = event.Payload;
  const std::vector<std::pair<std::string_view, const void*>> payloadFields = {
      {"ref", &payload.Ref},          {"ref_type", &payload.RefType},
      {"full_ref", &payload.FullRef}, {"master_branch", &payload.MasterBranch},
      {"description", &payload.Desc}, {"pusher_type", &payload.PusherType},
  };
  for (const auto& [key, field] : payloadFields) EXPECT_EQ(addressFor(payload, key), field) << key;
}

TEST(FieldFor, MatchesUnderSimpleCaseFoldingButNotAcrossPunctuation) {
  Payload payload;
  struct Case {
    std::string key;
    const void* field;
  };
  const std::vector<Case> cases = {
      {"REF_TYPE", &payload.RefType},
      {"Ref_Type", &payload.RefType},
      {"de\xC5\xBF"
       "cription",
       &payload.Desc},  // U+017F LONG S folds onto s
      {"pu\xC5\xBFher_type", &payload.PusherType},
      {"ref-type", nullptr},
      {"reftype", nullptr},
      {"ref_type ", nullptr},
      {"ref_typ", nullptr},
      {"", nullptr},
      {"r\xC4\xB1"
       "f",
       nullptr},  // U+0131 DOTLESS I folds onto nothing
  };
  for (const Case& c : cases) EXPECT_EQ(addressFor(payload, c.key), c.field) << c.key;

  Objects event;
  EXPECT_EQ(addressFor(event, "TYPE"), &event.Type);
  EXPECT_EQ(addressFor(event, "Id"), &event.UserId);
  Repo repo;
  EXPECT_EQ(addressFor(repo, "\xE2\x84\xAA"), nullptr);  // KELVIN SIGN alone is no key
  EXPECT_EQ(addressFor(repo, "NAME"), &repo.Name);
}

TEST(FieldFor, KnowsTheLongestKey) {
  Payload payload;
  EXPECT_EQ(std::string_view("master_branch").size(), kLongestFieldKey);
  EXPECT_NE(addressFor(payload, "MASTER_BRANCH"), nullptr);
}

}  // namespace
}  // namespace feedsum
