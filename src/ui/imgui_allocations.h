// Dear ImGui counts each of its allocations in the current context
// (IO.MetricsActiveAllocations), and the current context is one global of Debian's prebuilt
// library, not one per thread: a worker's allocations through it would count, unguarded,
// in the context the window's thread draws with. A thread other than the window's that
// builds with Dear ImGui (the font atlas's worker) holds this guard: its allocations and
// frees go to the installed allocator functions without touching any context. The link
// wraps ImGui::MemAlloc and ImGui::MemFree for this (src/ui/CMakeLists.txt).
#pragma once

namespace kestrane::ui {

class UncountedImGuiAllocations {
 public:
  UncountedImGuiAllocations();
  ~UncountedImGuiAllocations();
  UncountedImGuiAllocations(const UncountedImGuiAllocations&) = delete;
  UncountedImGuiAllocations& operator=(const UncountedImGuiAllocations&) = delete;

 private:
  bool was_ = false;
};

}  // namespace kestrane::ui
