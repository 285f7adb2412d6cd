/*
 * Turns PKCS#8 documents and raw key bytes into libcrypto key objects that live only for the call.
 * Signing and public-key extraction both load their key through read_pkcs8, so they accept the
 * same documents; verification builds its key from the 32 raw bytes. A refused document and a
 * libcrypto failure look alike to the caller: nullopt or false.
 */
#include "json/ed25519.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <memory>

namespace kestrane::json {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The DER prefix of the PKCS#8 document OpenSSL writes for an Ed25519 key (version 1, no
// attributes, no public key), which the 32-byte seed follows.
constexpr unsigned char kSeedDocumentPrefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                                 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// The key of a whole PKCS#8 document, when it is an Ed25519 key pair.
Pkey read_pkcs8(std::string_view der) {
  // An empty view may carry a null pointer, so it is turned away before any decoding.
  if (der.empty()) return nullptr;
  // The form this program writes is taken from its seed: libcrypto's general decoder costs
  // about a millisecond a call, and signed requests are made every second.
  if (der.size() == sizeof kSeedDocumentPrefix + 32 &&
      std::equal(std::begin(kSeedDocumentPrefix), std::end(kSeedDocumentPrefix),
                 reinterpret_cast<const unsigned char*>(der.data()))) {
    // The prefix is 16 bytes, so only a 48-byte document gets here and the seed is bytes 16 to 47.
    const auto* seed = reinterpret_cast<const unsigned char*>(der.data()) + sizeof kSeedDocumentPrefix;
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32));
  }
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return nullptr;
  // Decoding moves p past what it consumed, so p short of the end means trailing bytes. The null
  // key then still passes through the free of info below.
  const bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  Pkey key(whole ? EVP_PKCS82PKEY(info) : nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
  // The general decoder also yields other key types, such as RSA.
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

std::optional<Ed25519PublicKey> public_of(EVP_PKEY* key) {
  Ed25519PublicKey out{};
  std::size_t n = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &n) != 1 || n != out.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Ed25519PublicKey> ed25519_from_seed(std::span<const unsigned char, 32> seed, std::string& pkcs8) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::nullopt;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
  if (!info) return std::nullopt;
  // A null der makes libcrypto allocate the buffer, which this function must then free.
  unsigned char* der = nullptr;
  const int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0 || !der) return std::nullopt;
  // Wiped before assign, which may release the old buffer or leave old bytes past the new end.
  // Failures above this point leave pkcs8 untouched.
  if (!pkcs8.empty()) OPENSSL_cleanse(pkcs8.data(), pkcs8.size());
  pkcs8.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  // The buffer holds the private key, so it is cleared as it is freed.
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  return public_of(key.get());
}

std::optional<Ed25519PublicKey> ed25519_public_key(std::string_view pkcs8) {
  Pkey key = read_pkcs8(pkcs8);
  if (!key) return std::nullopt;
  return public_of(key.get());
}

std::optional<Ed25519Signature> ed25519_sign(std::string_view pkcs8, std::string_view message) {
  Pkey key = read_pkcs8(pkcs8);
  if (!key) return std::nullopt;
  MdCtx ctx(EVP_MD_CTX_new());
  // Ed25519 hashes internally: the digest argument stays null and the message must go through the
  // one-shot call, not in pieces.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return std::nullopt;
  Ed25519Signature out{};
  std::size_t n = out.size();
  if (EVP_DigestSign(ctx.get(), out.data(), &n, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      n != out.size())
    return std::nullopt;
  return out;
}

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message, const Ed25519Signature& signature) {
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // Only 1 means a match; a mismatch gives 0 and other errors may be negative, so the result
  // cannot be used as a bool.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace kestrane::json
