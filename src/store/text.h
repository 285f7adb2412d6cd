// Text rules for names and free text in the settings document: blankness and
// trimming by Unicode White_Space, and the ASCII-only case folding used to
// keep room names unique. Lengths elsewhere are counted in UTF-8 bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrane::store {

// Whether c has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes the well-formed UTF-8 sequence starting at byte i; returns its length and
// sets out, or returns 0 when the bytes there are not one (or i is at the end).
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

// The text with Unicode White_Space removed from both ends. Bytes that are not
// valid UTF-8 count as ordinary (non-white) characters.
std::string_view trim_white_space(std::string_view text);

// Empty once leading and trailing white space is removed.
bool is_blank(std::string_view text);

// Equal when ASCII letters are compared without regard to case; every other
// byte must match exactly (so "é" and "É" differ).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kestrane::store
