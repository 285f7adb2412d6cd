#include "ui/imgui_allocations.h"

#include <cstddef>

#include "imgui.h"

namespace kestrane::ui {
namespace {

thread_local bool t_imgui_uncounted = false;

}  // namespace

UncountedImGuiAllocations::UncountedImGuiAllocations() : was_(t_imgui_uncounted) { t_imgui_uncounted = true; }
UncountedImGuiAllocations::~UncountedImGuiAllocations() { t_imgui_uncounted = was_; }

// The link's --wrap sends every call of ImGui::MemAlloc and ImGui::MemFree here; the
// "real" names are the library's own functions. Dear ImGui 1.86's versions count in the
// current context, then call the installed functions, which is all these skip.
void* real_imgui_alloc(std::size_t size) __asm__("__real__ZN5ImGui8MemAllocEm");
void real_imgui_free(void* block) __asm__("__real__ZN5ImGui7MemFreeEPv");
void* wrapped_imgui_alloc(std::size_t size) __asm__("__wrap__ZN5ImGui8MemAllocEm");
void wrapped_imgui_free(void* block) __asm__("__wrap__ZN5ImGui7MemFreeEPv");

void* wrapped_imgui_alloc(std::size_t size) {
  if (!t_imgui_uncounted) return real_imgui_alloc(size);
  ImGuiMemAllocFunc alloc = nullptr;
  ImGuiMemFreeFunc release = nullptr;
  void* user = nullptr;
  ImGui::GetAllocatorFunctions(&alloc, &release, &user);
  return alloc(size, user);
}

void wrapped_imgui_free(void* block) {
  if (!t_imgui_uncounted) return real_imgui_free(block);
  ImGuiMemAllocFunc alloc = nullptr;
  ImGuiMemFreeFunc release = nullptr;
  void* user = nullptr;
  ImGui::GetAllocatorFunctions(&alloc, &release, &user);
  release(block, user);
}

}  // namespace kestrane::ui
