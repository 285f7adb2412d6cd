// The allocation counter the tests and benchmarks share: each form of operator new and
// Dear ImGui's allocator count one allocation, for the process and for the thread alone.
#include "support/allocation_count.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "imgui.h"

namespace kestrane::testing {
namespace {

// A block the test thread holds and gives back, so nothing can skip its allocation.
struct Form {
  const char* name;
  std::function<void*()> allocate;
  std::function<void(void*)> release;
  std::size_t alignment = 1;
};

constexpr std::align_val_t kWide{64};

TEST(AllocationCount, EveryFormOfNewAndDearImGuisAllocatorCountsOnce) {
  const Form forms[] = {
      {"new", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p); }},
      {"new[]", [] { return ::operator new[](24); }, [](void* p) { ::operator delete[](p); }},
      {"new nothrow", [] { return ::operator new(24, std::nothrow); }, [](void* p) { ::operator delete(p, std::nothrow); }},
      {"new[] nothrow", [] { return ::operator new[](24, std::nothrow); },
       [](void* p) { ::operator delete[](p, std::nothrow); }},
      {"aligned new", [] { return ::operator new(24, kWide); }, [](void* p) { ::operator delete(p, kWide); }, 64},
      {"aligned new[]", [] { return ::operator new[](24, kWide); }, [](void* p) { ::operator delete[](p, kWide); }, 64},
      {"aligned new nothrow", [] { return ::operator new(24, kWide, std::nothrow); },
       [](void* p) { ::operator delete(p, kWide, std::nothrow); }, 64},
      {"aligned new[] nothrow", [] { return ::operator new[](24, kWide, std::nothrow); },
       [](void* p) { ::operator delete[](p, kWide, std::nothrow); }, 64},
      {"a new-expression", [] { return static_cast<void*>(new int(7)); }, [](void* p) { delete static_cast<int*>(p); }},
      {"an over-aligned new-expression",
       [] {
         struct alignas(64) Wide {
           char bytes[64];
         };
         return static_cast<void*>(new Wide);
       },
       [](void* p) { ::operator delete(p, kWide); }, 64},
      {"ImGui::MemAlloc", [] { return ImGui::MemAlloc(24); }, [](void* p) { ImGui::MemFree(p); }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const std::uint64_t process = allocations_so_far();
    const CountedAllocations counted;
    void* block = form.allocate();
    const std::size_t counted_now = counted.so_far();
    const std::uint64_t process_now = allocations_so_far();
    const bool aligned = block != nullptr && reinterpret_cast<std::uintptr_t>(block) % form.alignment == 0;
    if (block != nullptr) form.release(block);
    const std::size_t after_release = counted.so_far();
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(aligned);
    EXPECT_EQ(counted_now, 1u);
    EXPECT_GE(process_now - process, 1u);
    EXPECT_EQ(after_release, 1u) << "a release counts nothing";
  }
}

// Another thread's allocations count for the process, never in this thread's scope; scopes
// nest, each counting from its own start; the known allocations are counted exactly.
TEST(AllocationCount, AScopeCountsItsOwnThreadFromItsStart) {
  const CountedAllocations outer;
  const std::uint64_t process = allocations_so_far();
  std::thread other([] {
    for (int i = 0; i < 10; ++i) delete new int(i);
  });
  other.join();
  EXPECT_GE(allocations_so_far() - process, 10u);
  const std::size_t before_inner = outer.so_far();
  {
    const CountedAllocations inner;
    auto one = std::make_unique<long>(1);
    EXPECT_EQ(inner.so_far(), 1u);
  }
  EXPECT_EQ(outer.so_far(), before_inner + 1);
  EXPECT_EQ(counted_known_allocations(), kKnownAllocations);
  EXPECT_EQ(outer.so_far(), before_inner + 1 + kKnownAllocations);
}

}  // namespace
}  // namespace kestrane::testing
