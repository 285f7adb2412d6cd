// Ed25519 keys and signatures through OpenSSL's libcrypto: a key pair made from a 32-byte
// seed as a PKCS#8 document (version 1, the form OpenSSL writes), the public key of such a
// document, signing and verifying. Device identities, signed requests and signed update
// manifests share these; nothing here keeps state.
//
// A PKCS#8 document holds the private key: callers keep it in wiped memory and wipe the
// strings they pass in or get back.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::json {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// The key pair of `seed` (the private key of RFC 8032): its PKCS#8 document is written to
// `pkcs8` (replacing what it held) and its public key returned. None when libcrypto fails.
std::optional<Ed25519PublicKey> ed25519_from_seed(std::span<const unsigned char, 32> seed, std::string& pkcs8);

// The public key of a PKCS#8 document of an Ed25519 key pair; none for any other document
// (another algorithm, trailing bytes, not DER).
std::optional<Ed25519PublicKey> ed25519_public_key(std::string_view pkcs8);

// The signature of `message` under the key pair of a PKCS#8 document; none when the
// document is not an Ed25519 key pair.
std::optional<Ed25519Signature> ed25519_sign(std::string_view pkcs8, std::string_view message);

// Whether `signature` is a valid signature of `message` under `public_key`.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message, const Ed25519Signature& signature);

}  // namespace kestrane::json
