// The keys that the baseline decoders fill records from. They match keys
// byte for byte: the generated feeds spell every key as the records name it,
// so the case-insensitive fallback of feedsum's decoder never comes into play.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "feed_decoder.h"

namespace feedsum::baseline {

enum class EventField { kUserId, kType, kRepo, kPayload, kPublic, kCreatedAt, kOther };
enum class RepoField { kId, kName, kUrl, kOther };

inline EventField eventField(std::string_view key) {
  if (key == "id") return EventField::kUserId;
  if (key == "type") return EventField::kType;
  if (key == "repo") return EventField::kRepo;
  if (key == "payload") return EventField::kPayload;
  if (key == "public") return EventField::kPublic;
  if (key == "created_at") return EventField::kCreatedAt;
  return EventField::kOther;
}

inline RepoField repoField(std::string_view key) {
  if (key == "id") return RepoField::kId;
  if (key == "name") return RepoField::kName;
  if (key == "url") return RepoField::kUrl;
  return RepoField::kOther;
}

// The field of `payload` that `key` fills, or nullptr.
inline std::string_view* payloadField(Payload& payload, std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view Payload::*>, 6> kFields = {{
      {"ref", &Payload::Ref},
      {"ref_type", &Payload::RefType},
      {"full_ref", &Payload::FullRef},
      {"master_branch", &Payload::MasterBranch},
      {"description", &Payload::Desc},
      {"pusher_type", &Payload::PusherType},
  }};
  for (const auto& [name, member] : kFields) {
    if (key == name) return &(payload.*member);
  }
  return nullptr;
}

}  // namespace feedsum::baseline
