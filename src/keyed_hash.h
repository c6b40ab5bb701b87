// A hash for tables whose keys a server chooses: SipHash under a key that
// each process draws for itself, so that nobody outside the process can
// compute keys that fall in one bucket and make each lookup walk them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace feedsum {

// SipHash's 128-bit key as two 64-bit words, each the little-endian reading
// of 8 key bytes (k0 of the first 8).
struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

// SipHash-c-d of `bytes` under `key`: c rounds for each 8-byte block, d to
// finish. Instantiated for SipHash-1-3, which the tables use, and for
// SipHash-2-4, the variant its authors published test vectors for.
template <int CompressionRounds, int FinalizationRounds>
std::uint64_t sipHash(const SipKey& key, std::string_view bytes) noexcept;

// The key of this process's tables, drawn from the system's entropy
// (getentropy) at the first call and the same for the rest of the process.
// Where the system gives none, it is made from the clocks and from addresses
// that the loader randomises: all of it hidden from the server just as well,
// though not from someone watching the process on the machine.
const SipKey& processHashKey() noexcept;

// A hash functor for unordered containers of byte strings: SipHash-1-3
// under `key`, by default the process's.
class KeyedHash {
 public:
  KeyedHash() noexcept : key_(processHashKey()) {}
  explicit KeyedHash(const SipKey& key) noexcept : key_(key) {}

  std::size_t operator()(std::string_view bytes) const noexcept {
    return static_cast<std::size_t>(sipHash<1, 3>(key_, bytes));
  }

 private:
  SipKey key_;
};

}  // namespace feedsum
