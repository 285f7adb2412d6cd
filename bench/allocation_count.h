// Counting a program's heap allocations: every operator new and every Dear ImGui
// allocation of the process is counted (allocation_count.cpp replaces the global
// operators and installs the toolkit's allocator before any context exists), so a step's
// allocations can be read off as a difference.
#pragma once

#include <cstdint>

namespace kestrane::bench {

std::uint64_t allocations_so_far();

}  // namespace kestrane::bench
