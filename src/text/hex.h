// Reading hexadecimal text: two digits per byte, high digit first, either case.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kestrane::text {

// The bytes that `digits` spells, or none when its length is odd or any character is not
// one of 0-9, a-f and A-F (a sign, a space or a byte outside ASCII included). The empty
// text gives no bytes.
std::optional<std::vector<unsigned char>> decode_hex(std::string_view digits);

}  // namespace kestrane::text
