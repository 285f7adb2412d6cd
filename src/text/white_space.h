// White space: the ASCII set and Unicode White_Space, the two trims and splitting into
// words. Callers choose the set their rule names; bytes that are not UTF-8 are never
// white space.
#pragma once

#include <string_view>
#include <vector>

namespace kestrane::text {

// Space, tab, line feed, form feed and carriage return.
constexpr bool is_ascii_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Whether the text is empty or holds only C's white space (the ASCII set and vertical tab).
bool is_blank(std::string_view text) noexcept;

// The text with ASCII white space removed from both ends.
std::string_view trim_ascii(std::string_view text) noexcept;

// The text with Unicode White_Space removed from both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// The words of text between runs of Unicode White_Space (no empty words).
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kestrane::text
