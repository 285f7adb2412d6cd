// Ed25519 through libcrypto against the test vectors of RFC 8032 (section 7.1): our key
// pair from the seed, its public key, the signature and its verification; and the PKCS#8
// documents other algorithms or stray bytes make.
#include "json/ed25519.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrane::json {
namespace {

std::string unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <std::size_t N>
std::string hex(const std::array<unsigned char, N>& bytes) {
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

struct Vector {
  const char* secret;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
     "5141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
     "b00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
     "c027beceea1ec40a"},
};

TEST(Ed25519, TheVectorsOfTheRfcGiveOurKeysAndSignatures) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.secret);
    const std::string seed = unhex(v.secret);
    std::array<unsigned char, 32> seed_bytes{};
    std::copy(seed.begin(), seed.end(), seed_bytes.begin());
    std::string pkcs8;
    auto pub = ed25519_from_seed(seed_bytes, pkcs8);
    ASSERT_TRUE(pub);
    EXPECT_EQ(hex(*pub), v.public_key);
    // Version 1 of PKCS#8 (no public key inside): 48 bytes beginning with version 0.
    EXPECT_EQ(pkcs8.size(), 48u);
    EXPECT_EQ(pkcs8.substr(0, 5), std::string("\x30\x2e\x02\x01\x00", 5));
    ASSERT_EQ(ed25519_public_key(pkcs8), pub);
    auto signature = ed25519_sign(pkcs8, unhex(v.message));
    ASSERT_TRUE(signature);
    EXPECT_EQ(hex(*signature), v.signature);
    EXPECT_TRUE(ed25519_verify(*pub, unhex(v.message), *signature));
    auto tampered = *signature;
    tampered[10] ^= 1;
    EXPECT_FALSE(ed25519_verify(*pub, unhex(v.message), tampered));
    EXPECT_FALSE(ed25519_verify(*pub, unhex(v.message) + "x", *signature));
  }
}

TEST(Ed25519, DocumentsThatAreNoEd25519KeyPairAreRefused) {
  std::array<unsigned char, 32> seed{};
  std::string pkcs8;
  ASSERT_TRUE(ed25519_from_seed(seed, pkcs8));
  EXPECT_FALSE(ed25519_public_key(pkcs8 + std::string(1, '\0')));  // a stray byte after the document
  EXPECT_FALSE(ed25519_public_key(pkcs8.substr(0, 47)));
  EXPECT_FALSE(ed25519_public_key(""));
  EXPECT_FALSE(ed25519_sign("not der", "m"));
  // An X25519 document is PKCS#8 too, of another algorithm.
  const std::string x25519 = unhex("302e020100300506032b656e04220420") + std::string(32, '\x11');
  EXPECT_FALSE(ed25519_public_key(x25519));
  EXPECT_FALSE(ed25519_sign(x25519, "m"));
}

}  // namespace
}  // namespace kestrane::json
