// The Codex client's own text rule: control characters removed and a character-count cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrane::codex {

// Removes control characters (U+0000-U+001F, U+007F-U+009F) and keeps at most max_chars
// characters (code points). Input is expected to be valid UTF-8.
std::string clean_and_cut(std::string_view text, std::size_t max_chars);

}  // namespace kestrane::codex
