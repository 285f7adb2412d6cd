/*
 * The replaced operator new forms go through two allocate overloads, which first raise a
 * process-wide and a per-thread counter and then take memory from the C heap. ImGui's allocation
 * hook shares the unaligned overload. Since the blocks come from malloc or aligned_alloc, the
 * delete forms need only free. A CountedAllocations notes its thread's counter when built and
 * later reports the difference, so nested scopes reset nothing.
 */
#include "support/allocation_count.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "imgui.h"

namespace {

std::atomic<std::uint64_t> g_allocations{0};
// Constant-initialised, so it can be counted in before a thread's own start-up has run.
thread_local std::uint64_t t_allocations = 0;

void count() {
  // Relaxed order is enough: the atomic add loses no count, and no other memory is published
  // through it.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  ++t_allocations;
}

void* allocate(std::size_t size) {
  count();
  // malloc(0) may return null, which the throwing operator new would take for a failure, so an
  // empty request asks for one byte.
  return std::malloc(size == 0 ? 1 : size);
}

void* allocate(std::size_t size, std::align_val_t align) {
  count();
  // With an alignment of 64, 100 bytes become (100 + 63) / 64 * 64 = 128, and 0 bytes become 64.
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a whole number of alignments.
  return std::aligned_alloc(a, size == 0 ? a : (size + a - 1) / a * a);
}

void* imgui_alloc(std::size_t size, void*) { return allocate(size); }
void imgui_free(void* p, void*) { std::free(p); }
// Installed before any context exists.
[[maybe_unused]] const bool g_imgui_counted = [] {
  ImGui::SetAllocatorFunctions(imgui_alloc, imgui_free, nullptr);
  return true;
}();

// Keeps a pointer the compiler would otherwise be free to allocate nothing for.
void keep(void* p) { asm volatile("" : : "g"(p) : "memory"); }

}  // namespace

void* operator new(std::size_t size) {
  // The count comes before malloc, so a request that ends in bad_alloc has been counted too.
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = allocate(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = allocate(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate(size, align);
}
// The replacements pair with the ones above; GCC cannot see that through inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// free takes aligned_alloc's blocks as well, so the alignment is not needed here.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace kestrane::testing {

std::uint64_t allocations_so_far() { return g_allocations.load(std::memory_order_relaxed); }

// The start is the constructing thread's counter, and so_far subtracts it from the calling
// thread's, so both must run on the same thread.
CountedAllocations::CountedAllocations() : start_(t_allocations) {}
std::size_t CountedAllocations::so_far() const { return static_cast<std::size_t>(t_allocations - start_); }

std::size_t counted_known_allocations() {
  const CountedAllocations counted;
  {
    auto one = std::make_unique<int>();
    keep(one.get());
    void* two = ImGui::MemAlloc(16);
    keep(two);
    // Frees are not counted, so the result stays 1 + 1 = 2 after both blocks are released.
    ImGui::MemFree(two);
  }
  return counted.so_far();
}

}  // namespace kestrane::testing
