// Ed25519 signatures as RFC 8032 defines them (pure Ed25519: no pre-hash, no context),
// through OpenSSL: verifying a signature with a 32-byte public key, and signing with a
// 32-byte private key seed, for update manifests and device keys.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace kestrane::json {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Seed = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// Whether `signature` is a valid signature of `message` under `public_key`. A signature
// that is not 64 bytes long, or a key that is not a point of the curve, never verifies.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    std::span<const unsigned char> signature);

// The public key of a private key seed; none only when OpenSSL fails.
std::optional<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed);

// The signature of `message` by the private key seed (the same every time).
std::optional<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::string_view message);

}  // namespace kestrane::json
