// Unicode character classes and case of single characters, from the C library's UTF-8
// character tables (every character the tables know, not only ASCII).
#pragma once

namespace kestrane::text {

// A letter or a digit of any script.
bool is_alphanumeric(char32_t c) noexcept;
// The upper-case form of a character with a single-character one; others unchanged.
char32_t to_upper(char32_t c) noexcept;
char32_t to_lower(char32_t c) noexcept;

}  // namespace kestrane::text
