/*
 * Text made up only of white space counts as blank, like empty text.
 */
#include "store/text.h"

#include "text/white_space.h"

namespace kestrane::store {

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace kestrane::store
