// The plans subsystem's own text rule: quoting a value for an error text.
#pragma once

#include <string>
#include <string_view>

namespace kestrane::plans {

// The text in double quotes with quotes, backslashes and control characters escaped by
// backslashes (\n, \r, \t, \0, \u{1b}); bytes that are not UTF-8 show as U+FFFD.
std::string quote_text(std::string_view text);

}  // namespace kestrane::plans
