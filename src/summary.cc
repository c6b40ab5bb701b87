#include "summary.h"

#include <functional>
#include <unordered_map>

namespace feedsum {
namespace {

constexpr std::string_view kCreateEvent = "CreateEvent";

struct RepoType {
  std::string_view repo;
  std::string_view type;

  bool operator==(const RepoType&) const = default;
};

struct RepoTypeHash {
  std::size_t operator()(const RepoType& key) const {
    const std::hash<std::string_view> hash;
    return hash(key.repo) * 31 + hash(key.type);
  }
};

}  // namespace

std::vector<Output> indexObjects(const EventList& table) {
  // `data` keeps each repository's last event type, in order of first
  // appearance, so the summary reads the same on every run.
  std::unordered_map<std::string_view, std::size_t> rowOf;
  std::vector<std::pair<std::string_view, std::string_view>> data;
  std::unordered_map<RepoType, std::int64_t, RepoTypeHash> data_count;
  for (const Objects& j : table) {
    const auto [slot, added] = rowOf.try_emplace(j.Repo.Name, data.size());
    if (added) {
      data.emplace_back(j.Repo.Name, j.Type);
    } else {
      data[slot->second].second = j.Type;
    }
    ++data_count[RepoType{j.Repo.Name, j.Type}];
  }

  std::vector<Output> output;
  output.reserve(data.size());
  for (const auto& [repoName, repoType] : data) {
    const std::int64_t count = data_count[RepoType{repoName, repoType}];
    output.push_back(Output{std::string(repoName), std::string(repoType), count});
  }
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
    std::string line = "Created ";
    line.append(j.Payload.RefType).append(" ").append(std::to_string(row->Count)).append(" times in ");
    return line.append(j.Repo.Name).append("\n");
  }
  return std::nullopt;
}

}  // namespace feedsum
