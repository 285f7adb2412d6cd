// Standard base64 (RFC 4648 §4, "+" and "/", "=" padding), for peers that carry bytes in
// JSON strings. The URL-safe form without padding is base64url (json/digest.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::json {

std::string base64(std::span<const unsigned char> bytes);
// The bytes of canonical standard base64 (padding required, leftover bits zero); none for
// any other text, so each byte string has exactly one accepted text.
std::optional<std::vector<unsigned char>> decode_canonical_base64(std::string_view text);

}  // namespace kestrane::json
