#include "keyed_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "colliding_names.h"

namespace feedsum {
namespace {

// The published vectors: key 00 01 .. 0f, and for row n the n bytes 00 01 ..
// n-1. They are printed as the 8 bytes of each hash, low byte first; here as
// the numbers those bytes make. SipHash-2-4's come from its authors'
// reference code, SipHash-1-3's from the Rust project's tests of the
// variant its hash tables use.
constexpr SipKey kVectorKey{0x0706050403020100u, 0x0f0e0d0c0b0a0908u};

constexpr std::array<std::uint64_t, 64> kSipHash24 = {
    0x726fdb47dd0e0e31u, 0x74f839c593dc67fdu, 0x0d6c8009d9a94f5au, 0x85676696d7fb7e2du, 0xcf2794e0277187b7u,
    0x18765564cd99a68du, 0xcbc9466e58fee3ceu, 0xab0200f58b01d137u, 0x93f5f5799a932462u, 0x9e0082df0ba9e4b0u,
    0x7a5dbbc594ddb9f3u, 0xf4b32f46226bada7u, 0x751e8fbc860ee5fbu, 0x14ea5627c0843d90u, 0xf723ca908e7af2eeu,
    0xa129ca6149be45e5u, 0x3f2acc7f57c29bdbu, 0x699ae9f52cbe4794u, 0x4bc1b3f0968dd39cu, 0xbb6dc91da77961bdu,
    0xbed65cf21aa2ee98u, 0xd0f2cbb02e3b67c7u, 0x93536795e3a33e88u, 0xa80c038ccd5ccec8u, 0xb8ad50c6f649af94u,
    0xbce192de8a85b8eau, 0x17d835b85bbb15f3u, 0x2f2e6163076bcfadu, 0xde4daaaca71dc9a5u, 0xa6a2506687956571u,
    0xad87a3535c49ef28u, 0x32d892fad841c342u, 0x7127512f72f27cceu, 0xa7f32346f95978e3u, 0x12e0b01abb051238u,
    0x15e034d40fa197aeu, 0x314dffbe0815a3b4u, 0x027990f029623981u, 0xcadcd4e59ef40c4du, 0x9abfd8766a33735cu,
    0x0e3ea96b5304a7d0u, 0xad0c42d6fc585992u, 0x187306c89bc215a9u, 0xd4a60abcf3792b95u, 0xf935451de4f21df2u,
    0xa9538f0419755787u, 0xdb9acddff56ca510u, 0xd06c98cd5c0975ebu, 0xe612a3cb9ecba951u, 0xc766e62cfcadaf96u,
    0xee64435a9752fe72u, 0xa192d576b245165au, 0x0a8787bf8ecb74b2u, 0x81b3e73d20b49b6fu, 0x7fa8220ba3b2eceau,
    0x245731c13ca42499u, 0xb78dbfaf3a8d83bdu, 0xea1ad565322a1a0bu, 0x60e61c23a3795013u, 0x6606d7e446282b93u,
    0x6ca4ecb15c5f91e1u, 0x9f626da15c9625f3u, 0xe51b38608ef25f57u, 0x958a324ceb064572u,
};

constexpr std::array<std::uint64_t, 64> kSipHash13 = {
    0xabac0158050fc4dcu, 0xc9f49bf37d57ca93u, 0x82cb9b024dc7d44du, 0x8bf80ab8e7ddf7fbu, 0xcf75576088d38328u,
    0xdef9d52f49533b67u, 0xc50d2b50c59f22a7u, 0xd3927d989bb11140u, 0x369095118d299a8eu, 0x25a48eb36c063de4u,
    0x79de85ee92ff097fu, 0x70c118c1f94dc352u, 0x78a384b157b4d9a2u, 0x306f760c1229ffa7u, 0x605aa111c0f95d34u,
    0xd320d86d2a519956u, 0xcc4fdd1a7d908b66u, 0x9cf2689063dbd80cu, 0x8ffc389cb473e63eu, 0xf21f9de58d297d1cu,
    0xc0dc2f46a6cce040u, 0xb992abfe2b45f844u, 0x7ffe7b9ba320872eu, 0x525a0e7fdae6c123u, 0xf464aeb267349c8cu,
    0x45cd5928705b0979u, 0x3a3e35e3ca9913a5u, 0xa91dc74e4ade3b35u, 0xfb0bed02ef6cd00du, 0x88d93cb44ab1e1f4u,
    0x540f11d643c5e663u, 0x2370dd1f8c21d1bcu, 0x81157b6c16a7b60du, 0x4d54b9e57a8ff9bfu, 0x759f12781f2a753eu,
    0xcea1a3bebf186b91u, 0x2cf508d3ada26206u, 0xb6101c2da3c33057u, 0xb3f47496ae3a36a1u, 0x626b57547b108392u,
    0xc1d2363299e41531u, 0x667cc1923f1ad944u, 0x65704ffec8138825u, 0x24f280d1c28949a6u, 0xc2ca1cedfaf8876bu,
    0xc2164bfc9f042196u, 0xa16e9c9368b1d623u, 0x49fb169c8b5114fdu, 0x9f3143f8df074c46u, 0xc6fdaf2412cc86b3u,
    0x7eaf49d10a52098fu, 0x1cf313559d292f9au, 0xc44a30dda2f41f12u, 0x36fae98943a71ed0u, 0x318fb34c73f0bce6u,
    0xa27abf3670a7e980u, 0xb4bcc0db243c6d75u, 0x23f8d852fdb71513u, 0x8f035f4da67d8a08u, 0xd89cd0e5b7e8f148u,
    0xf6f4e6bcf7a644eeu, 0xaec59ad80f1837f2u, 0xc3b2f6154b6694e0u, 0x9d199062b7bbb3a8u,
};

TEST(SipHash, GivesThePublishedTestVectors) {
  std::string input;
  for (std::size_t n = 0; n < 64; ++n) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    EXPECT_EQ((sipHash<2, 4>(kVectorKey, input)), kSipHash24[n]);
    EXPECT_EQ((sipHash<1, 3>(kVectorKey, input)), kSipHash13[n]);
    input += static_cast<char>(n);
  }
}

TEST(KeyedHash, DependsOnTheKey) {
  const KeyedHash one(SipKey{1, 2});
  const KeyedHash other(SipKey{1, 3});
  for (const std::string& name : {std::string(), std::string("a/b"), std::string(40, 'x')}) {
    SCOPED_TRACE(name);
    EXPECT_NE(one(name), other(name));
    EXPECT_EQ(one(name), KeyedHash(SipKey{1, 2})(name));
  }
}

TEST(KeyedHash, UsesOneKeyForTheWholeProcess) {
  const SipKey& key = processHashKey();
  EXPECT_EQ(&key, &processHashKey());
  EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
  EXPECT_EQ(KeyedHash()("a/b"), KeyedHash(key)("a/b"));
}

// Names that a fixed, public hash sends to one value spread out under the
// process's key.
TEST(KeyedHash, SpreadsNamesBuiltToCollideUnderStdHash) {
  const std::vector<std::string> names = namesCollidingUnderStdHash(2000);
  const KeyedHash hash;
  std::unordered_set<std::size_t> values;
  for (const std::string& name : names) values.insert(hash(name));
  EXPECT_EQ(values.size(), names.size());
}

}  // namespace
}  // namespace feedsum
