// Text rules for names and free text in the settings document: blankness and
// trimming by Unicode White_Space, and the ASCII-only case folding used to
// keep room names unique. Lengths elsewhere are counted in UTF-8 bytes.
#pragma once

#include <string_view>

namespace kestrane::store {

// The text with Unicode White_Space removed from both ends. Bytes that are not
// valid UTF-8 count as ordinary (non-white) characters.
std::string_view trim_white_space(std::string_view text);

// Empty once leading and trailing white space is removed.
bool is_blank(std::string_view text);

// Equal when ASCII letters are compared without regard to case; every other
// byte must match exactly (so "é" and "É" differ).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace kestrane::store
