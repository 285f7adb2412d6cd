#include "ui/context_serial.h"

#include <atomic>
#include <cstdint>

#include "imgui_internal.h"

namespace kestrane::ui {
namespace {

// The hook's owner, which marks it as ours among the context's hooks.
ImGuiID serial_owner() {
  static const ImGuiID owner = ImHashStr("kestrane/context-serial");
  return owner;
}

// The hook only carries the number; it runs once, as the context shuts down, and does
// nothing.
void keep_serial(ImGuiContext*, ImGuiContextHook*) {}

}  // namespace

std::uint64_t context_serial(ImGuiContext& context) {
  const ImGuiID owner = serial_owner();
  for (const ImGuiContextHook& hook : context.Hooks)
    if (hook.Owner == owner && hook.Type == ImGuiContextHookType_Shutdown)
      return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hook.UserData));
  static std::atomic<std::uint64_t> next{1};
  const std::uint64_t serial = next.fetch_add(1);
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Owner = owner;
  hook.Callback = keep_serial;
  hook.UserData = reinterpret_cast<void*>(static_cast<std::uintptr_t>(serial));
  ImGui::AddContextHook(&context, &hook);
  return serial;
}

}  // namespace kestrane::ui
