// Hexadecimal text of byte strings. Written: two lowercase digits per byte, high nibble
// first, no separators (digests, random ids and fingerprints are written so). Read: two
// digits per byte, high digit first, either case.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::text {

std::string lower_hex(std::span<const unsigned char> bytes);
std::string lower_hex(std::string_view bytes);

// The bytes that `digits` spells, or none when its length is odd or any character is not
// one of 0-9, a-f and A-F (a sign, a space or a byte outside ASCII included). The empty
// text gives no bytes.
std::optional<std::vector<unsigned char>> decode_hex(std::string_view digits);

}  // namespace kestrane::text
