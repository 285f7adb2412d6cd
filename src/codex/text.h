// Small text helpers shared by the Codex client: UTF-8 boundaries and lossy decoding,
// control-character cleaning and character-count cuts, ASCII case-insensitive matching.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::codex {

// The largest length <= limit at which text does not split a UTF-8 sequence.
std::size_t utf8_floor(std::string_view text, std::size_t limit);

// text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view text);

// Removes control characters (U+0000-U+001F, U+007F-U+009F) and keeps at most max_chars
// characters (code points). Input is expected to be valid UTF-8.
std::string clean_and_cut(std::string_view text, std::size_t max_chars);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Leading and trailing white space (space, tab, CR, LF, FF, VT) removed.
std::string_view trim_ascii(std::string_view text);

}  // namespace kestrane::codex
