// The per-repository summary of a decoded feed, and the one report line that
// is drawn from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed.h"

namespace feedsum {

// One summary row: a repository, the type of its last event in the feed, and
// how many of that repository's events have that type.
struct Output {
  std::string Name;
  std::string Key;
  std::int64_t Count = 0;

  bool operator==(const Output&) const = default;
};

// Builds one row per repository name (compared byte for byte), in the order
// in which the repositories first appear in `table`, in time linear in the
// events whatever names and types they hold: names are looked up under a
// hash keyed for this process (keyed_hash.h).
std::vector<Output> indexObjects(const EventList& table);

// The first row of `output` whose Key equals `targetKey`, or nullptr when no
// row does. The pointer is into `output` and lives as long as it does.
const Output* findKeyOutput(const std::vector<Output>& output, std::string_view targetKey);

// The creation report: takes the summary's first "CreateEvent" row and,
// when some creation event of `obj` belongs to that row's repository, returns
// "Created <ref type> <count> times in <repository>\n" with the ref type of
// the first such event in feed order and the row's Count. Returns nullopt
// when there is nothing to report.
std::optional<std::string> creationReport(const EventList& obj, const std::vector<Output>& vars);

}  // namespace feedsum
