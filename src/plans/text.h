// Text helpers of the plans subsystem: lossy UTF-8 decoding, cutting at character
// boundaries, quoting a value for an error text, and Unicode white-space trimming.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::plans {

// The bytes as UTF-8 with every invalid sequence (a character cut at the end included)
// replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Strict UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view bytes);

// The longest prefix of at most max_bytes that ends on a character boundary of valid
// UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text in double quotes with quotes, backslashes and control characters escaped by
// backslashes (\n, \r, \t, \0, \u{1b}); bytes that are not UTF-8 show as U+FFFD.
std::string quote_text(std::string_view text);

// Unicode White_Space removed from both ends.
std::string_view trim(std::string_view text);
bool blank(std::string_view text);

}  // namespace kestrane::plans
