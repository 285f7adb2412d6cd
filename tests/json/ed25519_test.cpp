// Ed25519 against RFC 8032's test vectors (section 7.1): each seed gives its public key and
// its signature, which verifies, and no changed message, signature or key does.
#include <gtest/gtest.h>

#include <algorithm>

#include "json/ed25519.h"
#include "text/hex.h"

namespace kestrane::json {
namespace {

template <std::size_t N>
std::array<unsigned char, N> bytes(std::string_view hex) {
  const auto decoded = *text::decode_hex(hex);
  std::array<unsigned char, N> out{};
  EXPECT_EQ(decoded.size(), N);
  std::copy_n(decoded.begin(), std::min(N, decoded.size()), out.begin());
  return out;
}

struct Vector {
  const char* name;
  std::string_view seed, public_key, message, signature;
};

const Vector kVectors[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, TheStandardsVectors) {
  for (const Vector& v : kVectors) {
    const auto seed = bytes<32>(v.seed);
    const auto key = bytes<32>(v.public_key);
    const auto expected = bytes<64>(v.signature);
    const auto decoded = *text::decode_hex(v.message);
    const std::string message(decoded.begin(), decoded.end());
    EXPECT_EQ(ed25519_public_key(seed), key) << v.name;
    EXPECT_EQ(ed25519_sign(seed, message), expected) << v.name;
    EXPECT_TRUE(ed25519_verify(key, message, expected)) << v.name;

    EXPECT_FALSE(ed25519_verify(key, message + "x", expected)) << v.name;
    auto flipped = expected;
    flipped[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(key, message, flipped)) << v.name;
    auto other_key = key;
    other_key[0] ^= 1;
    EXPECT_FALSE(ed25519_verify(other_key, message, expected)) << v.name;
    EXPECT_FALSE(ed25519_verify(key, message, std::span(expected).first(63))) << v.name;
  }
}

TEST(Ed25519, ASignatureWithAnOutOfRangeScalarIsRefused) {
  // S + L for TEST 1's signature: the same point arithmetic, but not the canonical encoding
  // the standard requires.
  const auto key = bytes<32>(kVectors[0].public_key);
  auto signature = bytes<64>(kVectors[0].signature);
  const auto order = bytes<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = signature[32 + i] + order[i] + carry;
    signature[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  EXPECT_FALSE(ed25519_verify(key, "", signature));
}

}  // namespace
}  // namespace kestrane::json
