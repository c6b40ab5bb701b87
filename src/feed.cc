#include "feed.h"

#include "ascii.h"

namespace feedsum {
namespace {

// A field of `Record` and the JSON key that names it. Adding a field to a
// record is one row in its table below.
template <typename Record>
struct Field {
  std::string_view key;
  std::variant<std::string Record::*, bool Record::*, std::int64_t Record::*, Repo Record::*, Payload Record::*> member;
};

constexpr Field<Objects> kEventFields[] = {
    {"id", &Objects::UserId},       {"type", &Objects::Type},     {"repo", &Objects::Repo},
    {"payload", &Objects::Payload}, {"public", &Objects::Public}, {"created_at", &Objects::CreatedAt},
};

constexpr Field<Repo> kRepoFields[] = {
    {"id", &Repo::Id},
    {"name", &Repo::Name},
    {"url", &Repo::Url},
};

constexpr Field<Payload> kPayloadFields[] = {
    {"ref", &Payload::Ref},          {"ref_type", &Payload::RefType},
    {"full_ref", &Payload::FullRef}, {"master_branch", &Payload::MasterBranch},
    {"description", &Payload::Desc}, {"pusher_type", &Payload::PusherType},
};

template <typename Record, std::size_t N>
constexpr bool keysFit(const Field<Record> (&fields)[N]) {
  for (const Field<Record>& field : fields) {
    if (field.key.size() > kLongestFieldKey) return false;
  }
  return true;
}
static_assert(keysFit(kEventFields) && keysFit(kRepoFields) && keysFit(kPayloadFields));

// True when `key` equals `name` (lower-case ASCII letters and low lines)
// under simple case folding. Besides the ASCII capitals, two characters fold
// onto ASCII letters: U+017F LATIN SMALL LETTER LONG S onto s and U+212A
// KELVIN SIGN onto k.
bool foldEquals(std::string_view key, std::string_view name) {
  std::size_t i = 0;
  for (const char want : name) {
    if (i == key.size()) return false;
    const char c = key[i];
    if (asciiLower(c) == want) {
      ++i;
    } else if (want == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
    } else if (want == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
    } else {
      return false;
    }
  }
  return i == key.size();
}

template <typename Record, std::size_t N>
const Field<Record>* matchField(std::string_view key, const Field<Record> (&fields)[N]) {
  for (const Field<Record>& field : fields) {
    if (key == field.key) return &field;
  }
  for (const Field<Record>& field : fields) {
    if (foldEquals(key, field.key)) return &field;
  }
  return nullptr;
}

template <typename Record, std::size_t N>
std::optional<FieldTarget> targetIn(Record& record, std::string_view key, const Field<Record> (&fields)[N]) {
  const Field<Record>* const field = matchField(key, fields);
  if (field == nullptr) return std::nullopt;
  return std::visit([&record](auto member) -> FieldTarget { return &(record.*member); }, field->member);
}

}  // namespace

std::optional<FieldTarget> fieldFor(Objects& record, std::string_view key) {
  return targetIn(record, key, kEventFields);
}

std::optional<FieldTarget> fieldFor(Repo& record, std::string_view key) { return targetIn(record, key, kRepoFields); }

std::optional<FieldTarget> fieldFor(Payload& record, std::string_view key) {
  return targetIn(record, key, kPayloadFields);
}

}  // namespace feedsum
