// Small text helpers for the look: Unicode upper-casing, letter-spaced capitals and
// prefixes counted in characters (Unicode scalar values) rather than bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::ui {

// Appends the UTF-8 form of code point c (U+FFFD for a surrogate or a value above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// The text upper-cased by the Unicode rules, including mappings that lengthen the text
// (ß becomes SS). Invalid UTF-8 bytes are kept as U+FFFD.
std::string to_upper(std::string_view text);

// Upper-cased, with one space between every two characters: "Team" → "T E A M".
std::string letter_spaced_caps(std::string_view text);

// The first `count` characters of `text` (the whole text when it is shorter).
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace kestrane::ui
