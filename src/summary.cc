#include "summary.h"

#include <unordered_map>

#include "keyed_hash.h"

namespace feedsum {
namespace {

constexpr std::string_view kCreateEvent = "CreateEvent";

// A repository's row while the feed is walked: the type of its last event
// so far, and how many of its events in a row, counting only its own, have
// had that type.
struct Row {
  std::string_view name;
  std::string_view lastType;
  std::int64_t run = 0;
};

// A row and one of its repository's event types.
struct RowType {
  std::size_t row = 0;
  std::string_view type;

  bool operator==(const RowType&) const = default;
};

// The row's number is the feed's order of first appearance, which the server
// knows; the keyed hash of the type is what it cannot know. Multiplying by
// an odd number keeps distinct rows apart.
struct RowTypeHash {
  std::size_t operator()(const RowType& key) const noexcept {
    return typeHash(key.type) + key.row * static_cast<std::size_t>(0x9E3779B97F4A7C15u);
  }

  KeyedHash typeHash;
};

// Builds the rows in one walk over the events, which may be millions, each
// in a record of its own. The names and types are the server's to choose:
// under a hash it could compute, keys that all share one bucket would make
// each lookup walk every key before it, so the tables hash under a key of
// this process's own. Events tend to come in runs of one repository and one
// type, and a run costs no hashing: only a change of repository looks the
// row up, and only a change of type counts the run that ended.
class RowBuilder {
 public:
  void add(std::string_view repoName, std::string_view type) {
    if (rows_.empty() || repoName != rows_[current_].name) current_ = rowFor(repoName, type);
    Row& row = rows_[current_];
    if (type != row.lastType) {
      data_count_[RowType{current_, row.lastType}] += row.run;
      row.lastType = type;
      row.run = 0;
    }
    ++row.run;
  }

  // In order of first appearance, so the summary reads the same on every run.
  std::vector<Output> output() const {
    std::vector<Output> output;
    output.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Row& row = rows_[i];
      const auto earlier = data_count_.find(RowType{i, row.lastType});
      const std::int64_t count = row.run + (earlier == data_count_.end() ? 0 : earlier->second);
      output.push_back(Output{std::string(row.name), std::string(row.lastType), count});
    }
    return output;
  }

 private:
  // A repository met for the first time gets a row that ends, so far, with
  // `type`.
  std::size_t rowFor(std::string_view repoName, std::string_view type) {
    const auto [slot, added] = rowOf_.try_emplace(repoName, rows_.size());
    if (added) rows_.push_back(Row{repoName, type});
    return slot->second;
  }

  std::unordered_map<std::string_view, std::size_t, KeyedHash> rowOf_;
  // The events of each row and type in runs that have ended.
  std::unordered_map<RowType, std::int64_t, RowTypeHash> data_count_;
  std::vector<Row> rows_;
  std::size_t current_ = 0;  // the row of the event before
};

std::string reportLine(std::string_view refType, std::int64_t count, std::string_view repoName) {
  std::string line = "Created ";
  line.append(refType).append(" ").append(std::to_string(count)).append(" times in ").append(repoName).append("\n");
  return line;
}

}  // namespace

std::vector<Output> indexObjects(const EventList& table) {
  RowBuilder rows;
  for (const Objects& j : table) rows.add(j.Repo.Name, j.Type);
  return rows.output();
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
