// Small text helpers of the provider layer: UTF-8 checks and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace kestrane::providers {

// Whether bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each invalid sequence with U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kestrane::providers
