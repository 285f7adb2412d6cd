// Counters, sizes and deadlines that stop at the largest value rather than wrap.
#pragma once

#include <cstdint>
#include <limits>

namespace kestrane::platform {

inline constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  return b > largest - a ? largest : a + b;
}

}  // namespace kestrane::platform
