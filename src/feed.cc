#include "feed.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "ascii.h"

namespace feedsum {
namespace {

template <typename... Visitors>
struct Overloaded : Visitors... {
  using Visitors::operator()...;
};
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// A field of `Record` and the JSON key that names it. Adding a field to a
// record is one row in its table below.
template <typename Record>
struct Field {
  std::string_view key;
  std::variant<std::string_view Record::*, bool Record::*, std::int64_t Record::*, Repo Record::*, Payload Record::*>
      member;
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

// ---- Matching a key to a field -------------------------------------------

// A key of at most 16 bytes as two words and its length: equal keys give
// equal words and unequal keys of one length unequal words. The words are
// loaded so that no byte past the key is read, the shorter lengths by
// overlapping loads: every byte lands in some word.
struct PackedKey {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::size_t size = 0;

  bool operator==(const PackedKey&) const = default;
};

constexpr std::size_t kLongestPackedKey = 16;

template <typename Word>
constexpr Word loadWord(const char* p) {
  if (std::is_constant_evaluated()) {
    std::array<char, sizeof(Word)> bytes{};
    for (std::size_t i = 0; i < sizeof(Word); ++i) bytes[i] = p[i];
    return std::bit_cast<Word>(bytes);
  }
  Word word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

constexpr PackedKey pack(std::string_view key) {
  const char* const p = key.data();
  const std::size_t n = key.size();
  if (n >= 8) return {loadWord<std::uint64_t>(p), loadWord<std::uint64_t>(p + n - 8), n};
  if (n >= 4) return {loadWord<std::uint32_t>(p) | std::uint64_t{loadWord<std::uint32_t>(p + n - 4)} << 32, 0, n};
  if (n >= 1) {
    const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
    return {byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16, 0, n};
  }
  return {};
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// True when some byte of the word is 0x80 or above.
constexpr bool hasNonAscii(std::uint64_t word) { return (word & 0x80 * kEveryByte) != 0; }

// The word with each ASCII capital turned into its small letter, eight
// bytes at once; every byte must be below 0x80, so no sum carries into the
// next byte.
constexpr std::uint64_t lowerAscii(std::uint64_t word) {
  const std::uint64_t atLeastA = word + (0x80 - 'A') * kEveryByte;
  const std::uint64_t aboveZ = word + (0x80 - 'Z' - 1) * kEveryByte;
  const std::uint64_t capitals = atLeastA & ~aboveZ & 0x80 * kEveryByte;
  return word | capitals >> 2;
}

// The JSON keys of a table, packed and grouped by length, so that a key is
// compared only with those of its own length.
template <std::size_t N>
struct PackedKeys {
  std::array<PackedKey, N> keys{};                         // by length
  std::array<std::size_t, N> field{};                      // the row of each in its table
  std::array<std::size_t, kLongestPackedKey + 2> first{};  // keys[first[n]] to keys[first[n + 1]] have length n
};

template <typename Record, std::size_t N>
constexpr PackedKeys<N> packKeys(const Field<Record> (&fields)[N]) {
  PackedKeys<N> packed;
  std::size_t next = 0;
  for (std::size_t length = 0; length <= kLongestPackedKey; ++length) {
    packed.first[length] = next;
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key.size() != length) continue;
      packed.keys[next] = pack(fields[i].key);
      packed.field[next++] = i;
    }
  }
  packed.first[kLongestPackedKey + 1] = next;
  return packed;
}

constexpr auto kEventKeys = packKeys(kEventFields);
constexpr auto kRepoKeys = packKeys(kRepoFields);
constexpr auto kPayloadKeys = packKeys(kPayloadFields);

// Every key of a table is small ASCII letters and low lines, no two alike,
// and fits a packed key: so a key equals at most one of them byte for byte
// or under case folding, and when it equals one byte for byte, that one is
// also the one it equals under folding.
template <typename Record, std::size_t N>
constexpr bool keysAreDistinctAndFolded(const Field<Record> (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::string_view key = fields[i].key;
    if (key.empty() || key.size() > std::min(kLongestFieldKey, kLongestPackedKey)) return false;
    for (const char c : key) {
      if (!(c == '_' || (c >= 'a' && c <= 'z'))) return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (fields[j].key == key) return false;
    }
  }
  return true;
}
static_assert(keysAreDistinctAndFolded(kEventFields) && keysAreDistinctAndFolded(kRepoFields) &&
              keysAreDistinctAndFolded(kPayloadFields));

// True when `key` equals `name` (small ASCII letters and low lines) under
// simple case folding. Besides the ASCII capitals, two characters fold onto
// ASCII letters: U+017F LATIN SMALL LETTER LONG S onto s and U+212A KELVIN
// SIGN onto k.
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

// The index of the field whose key `key` equals under simple case folding,
// character by character, or N.
template <typename Record, std::size_t N>
[[gnu::noinline]] std::size_t foldField(std::string_view key, const Field<Record> (&fields)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (foldEquals(key, fields[i].key)) return i;
  }
  return N;
}

// The index of the field whose key `key` equals under simple case folding,
// which is the one it equals byte for byte if any (see
// keysAreDistinctAndFolded), or N. Keys are short and mostly ASCII: those
// are compared a word at a time, small letters against small letters, and
// only the rest are folded character by character, out of line.
template <typename Record, std::size_t N>
std::size_t matchField(std::string_view key, const Field<Record> (&fields)[N], const PackedKeys<N>& packedKeys) {
  if (key.size() > kLongestPackedKey) return foldField(key, fields);
  const PackedKey packed = pack(key);
  if (hasNonAscii(packed.low | packed.high)) return foldField(key, fields);
  const std::uint64_t low = lowerAscii(packed.low);
  const std::uint64_t high = lowerAscii(packed.high);
  for (std::size_t i = packedKeys.first[key.size()]; i < packedKeys.first[key.size() + 1]; ++i) {
    if (packedKeys.keys[i].low == low && packedKeys.keys[i].high == high) return packedKeys.field[i];
  }
  return N;
}

template <typename Record, std::size_t N>
std::optional<FieldTarget> targetIn(Record& record, std::string_view key, const Field<Record> (&fields)[N],
                                    const PackedKeys<N>& packedKeys) {
  const std::size_t index = matchField(key, fields, packedKeys);
  if (index == N) return std::nullopt;
  return std::visit([&record](auto member) -> FieldTarget { return &(record.*member); }, fields[index].member);
}

// ---- Copying a record's text ---------------------------------------------

void copyTextInto(TextArena& texts, Repo& record);
void copyTextInto(TextArena& texts, Payload& record);

// Points every text field of `record`, nested records included, at a copy
// of its text in `texts`.
template <typename Record, std::size_t N>
void copyFieldsInto(TextArena& texts, Record& record, const Field<Record> (&fields)[N]) {
  for (const Field<Record>& field : fields) {
    std::visit(Overloaded{
                   [&](std::string_view Record::*text) { record.*text = texts.copy(record.*text); },
                   [&](Repo Record::*repo) { copyTextInto(texts, record.*repo); },
                   [&](Payload Record::*payload) { copyTextInto(texts, record.*payload); },
                   [](auto) {},
               },
               field.member);
  }
}

void copyTextInto(TextArena& texts, Objects& record) { copyFieldsInto(texts, record, kEventFields); }
void copyTextInto(TextArena& texts, Repo& record) { copyFieldsInto(texts, record, kRepoFields); }
void copyTextInto(TextArena& texts, Payload& record) { copyFieldsInto(texts, record, kPayloadFields); }

// Records hold nothing that needs destroying, so a chunk is freed without
// walking its records.
static_assert(std::is_trivially_destructible_v<Objects>);

}  // namespace

std::optional<FieldTarget> fieldFor(Objects& record, std::string_view key) {
  return targetIn(record, key, kEventFields, kEventKeys);
}

std::optional<FieldTarget> fieldFor(Repo& record, std::string_view key) {
  return targetIn(record, key, kRepoFields, kRepoKeys);
}

std::optional<FieldTarget> fieldFor(Payload& record, std::string_view key) {
  return targetIn(record, key, kPayloadFields, kPayloadKeys);
}

// ---- EventList -----------------------------------------------------------

EventList::EventList(std::initializer_list<Objects> events) : EventList() {
  for (const Objects& event : events) push_back(event);
}

// Delegating first makes the list whole, so a copy that runs out of memory
// part-way is destroyed like any list.
EventList::EventList(const EventList& other) : EventList() {
  for (const Objects& event : other) push_back(event);
}

EventList& EventList::operator=(const EventList& other) {
  if (this != &other) *this = EventList(other);
  return *this;
}

EventList::EventList(EventList&& other) noexcept
    : chunks_(std::move(other.chunks_)), size_(std::exchange(other.size_, 0)), texts_(std::move(other.texts_)) {
  other.chunks_.clear();
}

EventList& EventList::operator=(EventList&& other) noexcept {
  if (this != &other) {
    clear();
    chunks_ = std::move(other.chunks_);
    other.chunks_.clear();
    size_ = std::exchange(other.size_, 0);
    texts_ = std::move(other.texts_);
  }
  return *this;
}

// Room in the index is made before the chunk is allocated, so that running
// out of memory at either step leaves the list as it was.
Objects& EventList::emplace_back() {
  if (size_ % kChunkSize == 0) {
    if (chunks_.size() == chunks_.capacity()) chunks_.reserve(std::max<std::size_t>(8, 2 * chunks_.size()));
    chunks_.push_back(std::allocator<Objects>().allocate(kChunkSize));
  }
  Objects* const event = std::construct_at(chunks_.back() + size_ % kChunkSize);
  ++size_;
  return *event;
}

// The text is copied before the record is appended, so that running out of
// memory part-way appends nothing.
Objects& EventList::push_back(const Objects& event) {
  Objects copy = event;
  copyTextInto(texts_, copy);
  return emplace_back() = copy;
}

void EventList::clear() noexcept {
  for (Objects* const chunk : chunks_) std::allocator<Objects>().deallocate(chunk, kChunkSize);
  std::vector<Objects*>().swap(chunks_);
  size_ = 0;
  texts_.clear();
}

bool EventList::operator==(const EventList& other) const {
  return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

}  // namespace feedsum
