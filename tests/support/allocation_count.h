// Counting heap allocations, for the tests and benchmarks that check what a step asks of
// the heap. A program that links kestrane_allocation_count (tests/support/CMakeLists.txt)
// has every form of the global operator new replaced (plain, array, nothrow, aligned and
// their mixes) and Dear ImGui's allocator installed before any context exists; each call
// of any of them is one allocation, counted for the process and for the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kestrane::testing {

// The allocations of the whole process so far, every thread's: a step's are read off as a
// difference (a benchmark's frame, with its workers).
std::uint64_t allocations_so_far();

// The allocations of the thread that holds it, from its start; other threads' are never
// counted. Scopes may nest.
class CountedAllocations {
 public:
  CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;
  std::size_t so_far() const;

 private:
  std::uint64_t start_;
};

// What a CountedAllocations counts for one std::make_unique<int>() and one ImGui::MemAlloc
// made inside it: kKnownAllocations while the counter counts. A check that something
// allocates nothing first shows by it that its counter would have seen an allocation.
inline constexpr std::size_t kKnownAllocations = 2;
std::size_t counted_known_allocations();

}  // namespace kestrane::testing
