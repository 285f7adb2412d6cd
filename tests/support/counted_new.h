// Counting what a test's own thread asks of the heap: a program that links
// counted_new.cpp replaces the global operator new, and a `CountedAllocations` held on a
// thread counts that thread's calls until it ends. Other threads are never counted.
#pragma once

#include <cstddef>

namespace kestrane::testing {

class CountedAllocations {
 public:
  CountedAllocations();
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;
  // The operator new calls of this thread since the scope began.
  std::size_t so_far() const;
};

}  // namespace kestrane::testing
