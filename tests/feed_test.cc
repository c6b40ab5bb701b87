/*
 * Checks two things about events: that a JSON key leads to the right field of a record, and that
 * an event list keeps its records and their text in place, copies them whole and gives its memory
 * back. Lookups are compared by address, so one table can hold fields of different types. A plain
 * folding, one character at a time, then serves as the reference for the matching rules. Several
 * list tests share numberedEvents, which fills a list, and expectNumbered, which builds the same
 * values again to check it.
 */
#include "feed.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "allocation_counter.h"

namespace feedsum {
namespace {

// The address a key leads to in `record`, or nullptr for no field.
template <typename Record>
const void* addressFor(Record& record, std::string_view key) {
  const auto target = fieldFor(record, key);
  if (!target) return nullptr;
  // The target holds one of several pointer types. The generic lambda turns whichever it is into a
  // bare address, so the field's type plays no part in the comparison.
  return std::visit([](auto* field) -> const void* { return field; }, *target);
}

TEST(FieldFor, EveryJsonKeyNamesItsField) {
  Objects event;
  const std::vector<std::pair<std::string_view, const void*>> eventFields = {
      {"id", &event.UserId},       {"type", &event.Type},     {"repo", &event.Repo},
      {"payload", &event.Payload}, {"public", &event.Public}, {"created_at", &event.CreatedAt},
  };
  for (const auto& [key, field] : eventFields) EXPECT_EQ(addressFor(event, key), field) << key;

  // The record passed in decides what a key means: "id" led to UserId in the event above and leads
  // to Id in the repository here.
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
  // Two literals are split after their escaped bytes because a hex escape takes in every hex digit
  // that follows: unsplit, the c of "cription" and the f of "ref" would become part of the escape.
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
  // The sign folds to k, a letter that none of the field keys in these tests contains.
  EXPECT_EQ(addressFor(repo, "\xE2\x84\xAA"), nullptr);  // KELVIN SIGN alone is no key
  EXPECT_EQ(addressFor(repo, "NAME"), &repo.Name);
}

TEST(FieldFor, KnowsTheLongestKey) {
  Payload payload;
  EXPECT_EQ(std::string_view("master_branch").size(), kLongestFieldKey);
  EXPECT_NE(addressFor(payload, "MASTER_BRANCH"), nullptr);
}

// Simple case folding of a key as the keys of fields need it, a character
// at a time: ASCII capitals, U+017F LONG S and U+212A KELVIN SIGN.
std::string folded(std::string_view key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // substr stops at the end of the key, so a sequence cut short there compares unequal and its
    // bytes are kept as they are. After a match the index moves past the extra bytes, one here and
    // two for the Kelvin sign, and the loop adds the last step.
    if (key.substr(i, 2) == "\xC5\xBF") {
      text += 's';
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      text += 'k';
      i += 2;
    } else {
      // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61). The range check has to come first, or
      // '_' (0x5F) would turn into 0x7F and no key with an underscore would match.
      text += key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] | 0x20) : key[i];
    }
  }
  return text;
}

// Keys are matched a word at a time; this holds that to folding a character
// at a time, over every field's key with each byte replaced by every byte
// value, cut short, made longer, and spelled in capitals, long s and Kelvin
// signs.
TEST(FieldFor, MatchesAsFoldingCharacterByCharacterDoes) {
  Objects event;
  // The order matters: entries 0 to 5 belong to the event, 6 to 8 to its repository and 9 to 14 to
  // its payload. The checks at the end pass these ranges to `expected`, which keeps the two "id"
  // entries apart.
  const std::vector<std::pair<std::string_view, const void*>> fields = {
      {"id", &event.UserId},
      {"type", &event.Type},
      {"repo", &event.Repo},
      {"payload", &event.Payload},
      {"public", &event.Public},
      {"created_at", &event.CreatedAt},
      {"id", &event.Repo.Id},
      {"name", &event.Repo.Name},
      {"url", &event.Repo.Url},
      {"ref", &event.Payload.Ref},
      {"ref_type", &event.Payload.RefType},
      {"full_ref", &event.Payload.FullRef},
      {"master_branch", &event.Payload.MasterBranch},
      {"description", &event.Payload.Desc},
      {"pusher_type", &event.Payload.PusherType},
  };
  // The field of the same record that a key folds onto, by the list above.
  const auto expected = [&](std::string_view key, std::size_t first, std::size_t last) -> const void* {
    const std::string text = folded(key);
    for (std::size_t i = first; i < last; ++i) {
      if (text == fields[i].first) return fields[i].second;
    }
    return nullptr;
  };
  std::vector<std::string> keys;
  for (const auto& [name, field] : fields) {
    const std::string key(name);
    // The position runs one past the last byte. There the replacement changes nothing, but the
    // insertion appends a byte and the prefix is the whole key. Each position gives 256
    // replacements, 256 insertions and one prefix, so "id" yields 3 * 513 = 1539 keys here.
    for (std::size_t at = 0; at <= key.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string changed = key;
        if (at < key.size()) changed[at] = static_cast<char>(byte);
        keys.push_back(changed);
        keys.push_back(key.substr(0, at) + static_cast<char>(byte) + key.substr(at));
      }
      keys.push_back(key.substr(0, at));
    }
    std::string upper;
    std::string exotic;
    for (const char c : key) {
      upper += c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
      exotic += c == 's' ? "\xC5\xBF" : c == 'k' ? "\xE2\x84\xAA" : std::string(1, c);
    }
    keys.insert(keys.end(), {upper, exotic, exotic + "x", "\xC5\xBF" + key, upper + upper});
  }
  // Each key is tried on all three records, since a key that fits one must still be refused by the
  // others. ASSERT ends the test at the first mismatch instead of reporting thousands of them.
  for (const std::string& key : keys) {
    SCOPED_TRACE(testing::Message() << "key " << testing::PrintToString(key));
    ASSERT_EQ(addressFor(event, key), expected(key, 0, 6));
    ASSERT_EQ(addressFor(event.Repo, key), expected(key, 6, 9));
    ASSERT_EQ(addressFor(event.Payload, key), expected(key, 9, 15));
  }
}

// A list of `count` events, each with a type and repository name of its own,
// their text copied into the list.
EventList numberedEvents(std::size_t count) {
  EventList events;
  for (std::size_t i = 0; i < count; ++i) {
    Objects& event = events.emplace_back();
    // The string built here dies at the end of the statement, so Type must refer to the list's own
    // copy. The `event` reference stays in use across both copyText calls, which relies on copying
    // text not moving records.
    event.Type = events.copyText("Type" + std::to_string(i));
    event.Repo.Id = static_cast<std::int64_t>(i);
    // Name lengths vary with the index: event 0 is named "0", event 52 is named "nn52".
    event.Repo.Name = events.copyText(std::string(i % 50, 'n') + std::to_string(i));
  }
  return events;
}

// Returns nothing because ASSERT needs a void function. A failed ASSERT leaves this function, not
// the calling test, which goes on. The size is compared first, so a list that is too short or too
// long is reported as such.
void expectNumbered(const EventList& events, std::size_t count) {
  ASSERT_EQ(events.size(), count);
  std::size_t i = 0;
  for (const Objects& event : events) {
    ASSERT_EQ(event.Type, "Type" + std::to_string(i));
    ASSERT_EQ(event.Repo.Id, static_cast<std::int64_t>(i));
    ASSERT_EQ(event.Repo.Name, std::string(i % 50, 'n') + std::to_string(i));
    ++i;
  }
}

static_assert(std::ranges::random_access_range<EventList> && std::ranges::random_access_range<const EventList>);

TEST(EventList, AppendingAndMovingNeverMoveARecordOrItsText) {
  // One event more than three times kChunkSize, so the last one has index 3 * kChunkSize, where it
  // is looked up again after 20000 more events and 2,000,000 bytes of text have been added.
  EventList events = numberedEvents(3 * EventList::kChunkSize + 1);
  const Objects* const first = &events.front();
  const Objects* const last = &events.back();
  const std::string_view firstName = first->Repo.Name;
  for (int i = 0; i < 20000; ++i) events.emplace_back().Type = events.copyText(std::string(100, 'x'));
  EXPECT_EQ(&events.front(), first);
  EXPECT_EQ(&events[3 * EventList::kChunkSize], last);

  const EventList moved = std::move(events);
  // The list moved from is read on purpose: it must be empty, while the new list holds the same
  // record at the same address with the same text bytes.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(&moved.front(), first);
  EXPECT_EQ(moved.front().Repo.Name.data(), firstName.data());
  EXPECT_EQ(moved.front().Repo.Name, "0");
  EXPECT_EQ(moved.size(), 3 * EventList::kChunkSize + 1 + 20000);
  EXPECT_EQ(moved.end() - moved.begin(), static_cast<std::ptrdiff_t>(moved.size()));
}

TEST(EventList, ACopyHoldsItsOwnTextAndComparesEqual) {
  // Held in an optional so that it can be destroyed before the copies are checked. Text still
  // pointing into the original would then be gone.
  std::optional<EventList> original = numberedEvents(1000);
  const EventList copy = *original;
  EXPECT_EQ(copy, *original);
  EXPECT_NE(copy.front().Repo.Name.data(), original->front().Repo.Name.data());
  // The target already holds three events, so assignment has to replace them: appending would
  // leave 1003.
  EventList assigned = numberedEvents(3);
  assigned = *original;
  original.reset();
  expectNumbered(copy, 1000);
  expectNumbered(assigned, 1000);

  EventList other = copy;
  other.back().Type = other.copyText("changed");
  EXPECT_NE(other, copy);
  other.emplace_back();
  // The shorter list equals the start of the longer one, so the lengths must count in the
  // comparison.
  EXPECT_NE(numberedEvents(2), numberedEvents(3));
}

TEST(EventList, AnEmptyEventCostsItsRecordAndAShareOfTheIndex) {
  // Half of what an empty event cost when each text field was a string.
  static_assert(sizeof(Objects) <= 192);
  const std::size_t before = allocatedBytes();
  EventList events;
  // A whole multiple of kChunkSize. The bound below leaves one byte per event beyond the record
  // itself: for a record of 192 bytes, 193 in all.
  const std::size_t count = 100 * EventList::kChunkSize;
  for (std::size_t i = 0; i < count; ++i) events.emplace_back();
  EXPECT_LE(allocatedBytes() - before, count * (sizeof(Objects) + 1));
  EXPECT_EQ(events.back(), Objects{});
}

TEST(EventList, RunningOutOfMemoryAppendsNothingAndClearGivesAllBack) {
  const std::size_t before = allocatedBytes();
  // Exactly kChunkSize events, so that the next append has to allocate and therefore fails under
  // the limit.
  EventList events = numberedEvents(EventList::kChunkSize);
  Objects withText;
  withText.Type = "a type that is copied into the list";
  {
    // The limit ends with this block, because expectNumbered builds strings and needs memory
    // again.
    const AllocationLimit limit(0);
    EXPECT_THROW(events.emplace_back(), std::bad_alloc);
    EXPECT_THROW(events.push_back(withText), std::bad_alloc);
  }
  expectNumbered(events, EventList::kChunkSize);
  events.push_back(withText);
  EXPECT_EQ(events.back(), withText);
  EXPECT_NE(events.back().Type.data(), withText.Type.data());
  // The list is still alive when the bytes are compared, so clear itself, not the destructor, has
  // to release everything.
  events.clear();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(allocatedBytes(), before);
}

}  // namespace
}  // namespace feedsum
