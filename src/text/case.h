// ASCII-only case rules: every byte that is not an ASCII letter is compared and kept as is
// (so "é" and "É" differ).
#pragma once

#include <string>
#include <string_view>

namespace kestrane::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

std::string to_ascii_lower(std::string_view text);
std::string to_ascii_upper(std::string_view text);

}  // namespace kestrane::text
