/*
 * The replaced operator new counts a call, even one that then fails, while its thread's flag is
 * set; a scope's constructor sets the flag and its destructor clears it.
 */
#include "support/counted_new.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_count = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) ++g_count;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The pair of the one above; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kestrane::testing {

// Hold one scope per thread at a time: a second zeroes the shared count, and its end stops
// counting for both.
CountedAllocations::CountedAllocations() {
  g_count = 0;
  g_counting = true;
}
CountedAllocations::~CountedAllocations() { g_counting = false; }
std::size_t CountedAllocations::so_far() const { return g_count; }

}  // namespace kestrane::testing
