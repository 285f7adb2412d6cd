// Member lookup in frames an agent sent: a missing member, or a value that is not an
// object, reads as null instead of throwing, so a malformed frame is refused rather than
// ending the program.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrane::providers {

inline const nlohmann::json& json_member(const nlohmann::json& object, std::string_view name) {
    static const nlohmann::json null_value = nullptr;
    if (!object.is_object()) return null_value;
    auto it = object.find(name);
    return it == object.end() ? null_value : *it;
}

}  // namespace kestrane::providers
