// The program's general hexadecimal text of a byte string: two lowercase digits per byte,
// high nibble first, no separators. Digests, random ids and fingerprints are written so.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::text {

std::string lower_hex(std::span<const unsigned char> bytes);
std::string lower_hex(std::string_view bytes);

}  // namespace kestrane::text
