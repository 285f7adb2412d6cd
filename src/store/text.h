// The settings document's blankness rule for names and free text: empty once Unicode
// White_Space is trimmed from both ends. Lengths elsewhere are counted in UTF-8 bytes.
#pragma once

#include <string_view>

namespace kestrane::store {

// Empty once leading and trailing white space is removed.
bool is_blank(std::string_view text);

}  // namespace kestrane::store
