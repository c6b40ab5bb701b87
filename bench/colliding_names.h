// Names that all hash alike under libstdc++'s std::hash for strings on a
// 64-bit target: what a server could send to put every name of a feed in one
// bucket of a table hashed that way, since that hash has no key. For the
// summary's tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace feedsum {
namespace colliding_names {

// libstdc++ hashes a string with a MurmurHash2-64A-style function of its
// bytes (_Hash_bytes) and this fixed seed.
constexpr std::uint64_t kSeed = 0xc70f6907u;
constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995u;

// The inverse of an odd number modulo 2^64, by Newton's iteration: each step
// doubles the bits that are right, and an odd number is its own inverse
// modulo 8.
constexpr std::uint64_t inverse(std::uint64_t odd) {
  std::uint64_t x = odd;
  for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
  return x;
}
constexpr std::uint64_t kInverse = inverse(kMultiplier);
static_assert(kMultiplier * kInverse == 1);

// Undoes itself, as 2 x 47 >= 64.
constexpr std::uint64_t shiftMix(std::uint64_t word) { return word ^ (word >> 47); }

// What the hash does to each 8-byte block before folding it into its state,
// and the block that gives a wanted result.
constexpr std::uint64_t mixBlock(std::uint64_t block) { return shiftMix(block * kMultiplier) * kMultiplier; }
constexpr std::uint64_t unmixBlock(std::uint64_t mixed) { return shiftMix(mixed * kInverse) * kInverse; }
static_assert(mixBlock(unmixBlock(0x0123456789abcdefu)) == 0x0123456789abcdefu);

// The hash reads its blocks in the machine's byte order, and so do these.
inline std::uint64_t loadBlock(const char* bytes) {
  std::uint64_t block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}
inline void storeBlock(char* bytes, std::uint64_t block) { std::memcpy(bytes, &block, sizeof block); }

constexpr std::size_t kNameBytes = 24;

}  // namespace colliding_names

// `count` distinct names of 24 bytes that all have one value under
// libstdc++'s std::hash<std::string_view> where std::size_t has 64 bits. Each
// begins "flooded/" and every byte is below 0x80, so a name is ASCII and a
// JSON string can carry it (its control characters as \u escapes). The same
// count gives the same names; 50,000 take about 0.2 s.
inline std::vector<std::string> namesCollidingUnderStdHash(std::size_t count) {
  using namespace colliding_names;
  // The hash's state after all three blocks, before its final mixing: every
  // name of this length that reaches it hashes alike.
  constexpr std::uint64_t kState = 0x5eedf100d5eedf10u;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  char name[kNameBytes];
  std::memcpy(name, "flooded/", 8);
  const std::uint64_t afterFirst = (kSeed ^ (kNameBytes * kMultiplier) ^ mixBlock(loadBlock(name))) * kMultiplier;
  std::vector<std::string> names;
  names.reserve(count);
  // The second block counts, six bits a character; the third is then the one
  // block that brings the state to kState, and a name is kept when that
  // block is ASCII (one time in 256).
  for (std::uint64_t n = 0; names.size() < count; ++n) {
    for (std::size_t i = 0; i < 8; ++i) name[8 + i] = kAlphabet[(n >> (6 * i)) & 63];
    const std::uint64_t afterSecond = (afterFirst ^ mixBlock(loadBlock(name + 8))) * kMultiplier;
    const std::uint64_t third = unmixBlock(afterSecond ^ (kState * kInverse));
    if ((third & 0x8080808080808080u) != 0) continue;
    storeBlock(name + 16, third);
    names.emplace_back(name, kNameBytes);
  }
  return names;
}

// A feed as a server would send it, compact, of one event for each (type,
// repository name) pair: [{"type":"...","repo":{"name":"..."}},...].
inline std::string feedOfTypesAndNames(const std::vector<std::pair<std::string, std::string>>& events) {
  const auto appendString = [](std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out += escape;
      } else {
        out += c;
      }
    }
    out += '"';
  };
  std::string feed = "[";
  for (const auto& [type, name] : events) {
    if (feed.size() > 1) feed += ',';
    feed += "{\"type\":";
    appendString(feed, type);
    feed += ",\"repo\":{\"name\":";
    appendString(feed, name);
    feed += "}}";
  }
  feed += ']';
  return feed;
}

}  // namespace feedsum
