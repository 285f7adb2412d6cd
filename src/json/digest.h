// Digests of records: the revision digest (SHA-256 of a record's compact JSON text,
// 64 lowercase hex digits) and the 64-bit FNV-1a hash written as 16 hex digits,
// used for plan revisions and canonical payload digests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "json/record.h"

namespace kestrane::json {

// 64 lowercase hexadecimal digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);
// The 32 bytes of the SHA-256 of `bytes`.
std::array<unsigned char, 32> sha256_bytes(std::string_view bytes);

// Base64 with the URL and file name alphabet ("-" and "_"), without padding (RFC 4648 §5).
std::string base64url(std::span<const unsigned char> bytes);

std::uint64_t fnv1a64(std::string_view bytes) noexcept;
// 16 lowercase hexadecimal digits, high nibble first ("cbf29ce484222325" for "").
std::string fnv1a64_hex(std::string_view bytes);
// The same digits in place, for comparisons that should not allocate.
std::array<char, 16> fnv1a64_hex_digits(std::string_view bytes) noexcept;
inline std::string_view digits_view(const std::array<char, 16>& digits) noexcept {
  return std::string_view(digits.data(), digits.size());
}

// SipHash-1-3 (one compression round per 8-byte block, three finalisation rounds) with
// both 64-bit keys zero: stable across calls and runs, unlike a randomly keyed hash.
std::uint64_t siphash13(std::string_view bytes) noexcept;
// 16 lowercase hexadecimal digits of siphash13.
std::string siphash13_hex(std::string_view bytes);

// The revision digest of a record: SHA-256 of its compact JSON text. Records that
// carry revisions cannot hold not-writable variants, so this has no error result;
// should writing fail anyway, the digest is that of the text written so far plus
// the error text, which never equals the digest of a writable record.
template <class T>
std::string revision_digest(const T& record) {
  std::string text;
  text.reserve(128);
  Error error;
  if (!write_json_to(text, record, Style::compact, error)) {
    text.push_back('\0');
    text.append(error.message);
  }
  return sha256_hex(text);
}

}  // namespace kestrane::json
