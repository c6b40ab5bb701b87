#include "keyed_hash.h"

#include <sys/types.h>
// getentropy: <sys/random.h> on macOS, and on glibc beside <unistd.h>.
#include <sys/random.h>
#include <unistd.h>

#include <chrono>

namespace feedsum {
namespace {

constexpr std::uint64_t rotateLeft(std::uint64_t word, int bits) { return (word << bits) | (word >> (64 - bits)); }

// Byte by byte, so that the hash is the same on every byte order; compilers
// make one load of it where the order is little-endian.
std::uint64_t readLittleEndian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  for (std::size_t i = count; i-- > 0;) word = (word << 8) | bytes[i];
  return word;
}

class SipState {
 public:
  explicit SipState(const SipKey& key)
      : v0_(key.k0 ^ 0x736f6d6570736575u),
        v1_(key.k1 ^ 0x646f72616e646f6du),
        v2_(key.k0 ^ 0x6c7967656e657261u),
        v3_(key.k1 ^ 0x7465646279746573u) {}

  template <int Rounds>
  void absorb(std::uint64_t block) {
    v3_ ^= block;
    for (int i = 0; i < Rounds; ++i) round();
    v0_ ^= block;
  }

  template <int Rounds>
  std::uint64_t finish() {
    v2_ ^= 0xff;
    for (int i = 0; i < Rounds; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void round() {
    v0_ += v1_;
    v1_ = rotateLeft(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotateLeft(v0_, 32);
    v2_ += v3_;
    v3_ = rotateLeft(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotateLeft(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotateLeft(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotateLeft(v2_, 32);
  }

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
};

SipKey keyFromBytes(const unsigned char (&bytes)[16]) {
  return SipKey{readLittleEndian(bytes, 8), readLittleEndian(bytes + 8, 8)};
}

// Without entropy from the system (a sandbox that forbids the call, a kernel
// too old for it), what the process alone can see still hides the key from
// a server: the monotonic clock counts nanoseconds from an instant the
// server does not know, and the loader places the stack, the data and the
// code at random addresses. Hashing them spreads that uncertainty over both
// words.
SipKey keyWithoutEntropy() {
  static const char kPlaceInData = 0;
  const char placeOnStack = 0;
  const std::uint64_t facts[] = {
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&placeOnStack)),
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&kPlaceInData)),
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&keyWithoutEntropy)),
      static_cast<std::uint64_t>(getpid()),
  };
  const std::string_view text(reinterpret_cast<const char*>(facts), sizeof facts);
  return SipKey{sipHash<2, 4>(SipKey{0, 1}, text), sipHash<2, 4>(SipKey{2, 3}, text)};
}

SipKey drawKey() {
  unsigned char bytes[16];
  if (getentropy(bytes, sizeof bytes) == 0) return keyFromBytes(bytes);
  return keyWithoutEntropy();
}

}  // namespace

template <int CompressionRounds, int FinalizationRounds>
std::uint64_t sipHash(const SipKey& key, std::string_view bytes) noexcept {
  SipState state(key);
  const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, next += 8) state.absorb<CompressionRounds>(readLittleEndian(next, 8));
  // The last block holds the bytes left over and, in its top byte, the
  // length: without it, inputs that differ only by trailing zero bytes
  // would collide.
  const std::uint64_t lastBlock = (static_cast<std::uint64_t>(bytes.size()) << 56) | readLittleEndian(next, left);
  state.absorb<CompressionRounds>(lastBlock);
  return state.finish<FinalizationRounds>();
}

template std::uint64_t sipHash<1, 3>(const SipKey&, std::string_view) noexcept;
template std::uint64_t sipHash<2, 4>(const SipKey&, std::string_view) noexcept;

const SipKey& processHashKey() noexcept {
  // Drawn on first use, so that a run that never builds a table makes no
  // call for it.
  static const SipKey key = drawKey();
  return key;
}

}  // namespace feedsum
