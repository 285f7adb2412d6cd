// The record declaration of the candidate profile's identity file
// ("profile.json"): three required keys in this order, unknown keys refused,
// the array form allowed. The profile layer reads and writes it through
// read_identity_json and write_identity_json (store/profile.h).
#pragma once

#include <string_view>
#include <tuple>

#include "json/record.h"
#include "store/settings.h"

namespace kestrane::json {

template <>
struct Record<store::Identity> {
  using T = store::Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr Unknown unknown = Unknown::refuse;
  static constexpr auto fields =
      Fields{field<&T::version>("version"), field<&T::id>("id"), field<&T::root>("root")};
};

}  // namespace kestrane::json
