/*
 * Keeps the latest touch events per Dear ImGui context, replaced at each recording, and the
 * touches still down, carried from one recording to the next.
 */
#include "ui/touch.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "imgui_internal.h"

namespace kestrane::ui {
namespace {

struct TouchFrame {
  std::vector<TouchInput> events;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> down;  // (device, touch)
};

std::unordered_map<ImGuiContext*, TouchFrame>& all_frames() {
  static std::unordered_map<ImGuiContext*, TouchFrame> frames;
  return frames;
}

TouchFrame& frame_for_current_context() {
  ImGuiContext* ctx = ImGui::GetCurrentContext();
  auto& all = all_frames();
  if (auto it = all.find(ctx); it != all.end()) return it->second;
  // Added once, with the context's entry: shutdown drops the entry, so a later context at the same
  // address starts with no touches.
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = [](ImGuiContext* c, ImGuiContextHook*) { all_frames().erase(c); };
  ImGui::AddContextHook(ctx, &hook);
  return all[ctx];
}

}  // namespace

void record_frame_touches(std::vector<TouchInput> touches) {
  TouchFrame& f = frame_for_current_context();
  for (const TouchInput& t : touches) {
    const std::pair key(t.device, t.touch);
    // Removed before adding: Start, Move, Move leaves one entry for the touch, and End or Cancel
    // leaves none.
    std::erase(f.down, key);
    if (t.phase == TouchPhase::Start || t.phase == TouchPhase::Move) f.down.push_back(key);
  }
  f.events = std::move(touches);
}

// The span views the stored list, so it is valid only until the next recording or the context's
// shutdown.
std::span<const TouchInput> frame_touches() {
  if (!ImGui::GetCurrentContext()) return {};
  return frame_for_current_context().events;
}

bool any_touch_down() {
  if (!ImGui::GetCurrentContext()) return false;
  return !frame_for_current_context().down.empty();
}

}  // namespace kestrane::ui
