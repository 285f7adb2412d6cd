// The error side of a std::expected whose error is the text a user is shown.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrane::text {

inline std::unexpected<std::string> refusal(std::string_view words) { return std::unexpected(std::string(words)); }

}  // namespace kestrane::text
