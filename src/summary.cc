#include "summary.h"

#include <unordered_map>

#include "keyed_hash.h"

namespace feedsum {
namespace {

constexpr std::string_view kCreateEvent = "CreateEvent";

// A repository's row while the feed is walked.
struct Row {
  std::string_view name;
  std::string_view lastType;
  std::int64_t count = 0;
};

std::string reportLine(std::string_view refType, std::int64_t count, std::string_view repoName) {
  std::string line = "Created ";
  line.append(refType).append(" ").append(std::to_string(count)).append(" times in ").append(repoName).append("\n");
  return line;
}

}  // namespace

std::vector<Output> indexObjects(const EventList& table) {
  // The names are the server's to choose: under a hash it could compute,
  // names that all share one bucket would make each lookup walk every name
  // before it. A key of this process's own leaves it nothing to aim at.
  std::unordered_map<std::string_view, std::size_t, KeyedHash> rowOf;
  // In order of first appearance, so the summary reads the same on every run.
  std::vector<Row> rows;
  std::vector<std::size_t> rowOfEvent;
  for (const Objects& j : table) {
    const std::string_view repoName = j.Repo.Name;
    const auto [slot, added] = rowOf.try_emplace(repoName, rows.size());
    if (added) {
      rows.push_back(Row{repoName, j.Type});
    } else {
      rows[slot->second].lastType = j.Type;
    }
    rowOfEvent.push_back(slot->second);
  }

  // A row counts its repository's events of the type it ends with, which is
  // known only once the whole feed has been walked.
  auto row = rowOfEvent.cbegin();
  for (const Objects& j : table) {
    Row& itsRow = rows[*row++];
    if (j.Type == itsRow.lastType) ++itsRow.count;
  }

  std::vector<Output> output;
  output.reserve(rows.size());
  for (const Row& r : rows) output.push_back(Output{std::string(r.name), std::string(r.lastType), r.count});
  return output;
}

const Output* findKeyOutput(const std::vector<Output>& output, std::string_view targetKey) {
  for (const Output& row : output) {
    if (row.Key == targetKey) return &row;
  }
  return nullptr;
}

std::optional<std::string> creationReport(const EventList& obj, const std::vector<Output>& vars) {
  // The summary does not change while the events are walked, so the row to
  // report is found once rather than once per creation event.
  const Output* const row = findKeyOutput(vars, kCreateEvent);
  if (row == nullptr) return std::nullopt;
  for (const Objects& j : obj) {
    if (j.Type != kCreateEvent || j.Repo.Name != row->Name) continue;
    return reportLine(j.Payload.RefType, row->Count, j.Repo.Name);
  }
  return std::nullopt;
}

}  // namespace feedsum
