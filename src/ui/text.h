// The look's own text rules: Unicode upper-casing and letter-spaced capitals.
#pragma once

#include <string>
#include <string_view>

namespace kestrane::ui {

// The text upper-cased by the Unicode rules, including mappings that lengthen the text
// (ß becomes SS). Invalid UTF-8 bytes are kept as U+FFFD.
std::string to_upper(std::string_view text);
// The same for a label drawn every frame, remembered by its text: a label upper-cased
// before is not built again. The reference holds until the next call. UI thread only.
const std::string& upper_label(std::string_view text);

// Upper-cased, with one space between every two characters: "Team" → "T E A M".
std::string letter_spaced_caps(std::string_view text);

}  // namespace kestrane::ui
