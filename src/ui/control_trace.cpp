#include "ui/control_trace.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace kestrane::ui {
namespace {

// UI thread only; null while the trace is off.
thread_local DisabledControls* g_controls = nullptr;

// The reason lines drawn in the frame under way, the newest last: a few regions at most
// draw one, so the oldest give way when more come.
struct Reason {
  const ImGuiWindow* window = nullptr;
  std::string text;
};
constexpr std::size_t kReasons = 8;
thread_local std::array<Reason, kReasons> g_reasons;
thread_local std::size_t g_reasons_noted = 0;  // in frame g_reasons_frame
thread_local int g_reasons_frame = -1;

std::size_t reasons_this_frame() {
  if (g_reasons_frame != GImGui->FrameCount) return 0;
  return g_reasons_noted < kReasons ? g_reasons_noted : kReasons;
}

// The newest reason drawn in this frame in the current window or one holding it.
std::string_view reason_here() {
  const ImGuiWindow* here = GImGui->CurrentWindow;
  for (std::size_t i = 0, n = reasons_this_frame(); i < n; ++i) {
    const Reason& reason = g_reasons[(g_reasons_noted - 1 - i) % kReasons];
    for (const ImGuiWindow* w = here; w; w = w->ParentWindow)
      if (w == reason.window) return reason.text;
  }
  return {};
}

}  // namespace

void note_control_rect(ControlRects& rects, std::string_view name, const ImRect& rect) {
  // Its memory is kept from one call to the next.
  thread_local std::string key;
  key.assign(name);
  const std::array<float, 4> at = {rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight()};
  if (const auto it = rects.find(key); it != rects.end())
    it->second = at;
  else
    rects.emplace(key, at);
  note_control_state(name, rect);
}

void note_control_rect(ControlRects& rects, std::string_view name, const std::optional<ImRect>& rect) {
  if (rect) {
    note_control_rect(rects, name, *rect);
    return;
  }
  thread_local std::string key;
  key.assign(name);
  rects.erase(key);
}

DisabledControlsScope::DisabledControlsScope(DisabledControls* controls) : previous_(g_controls) {
  g_controls = controls;
}
DisabledControlsScope::~DisabledControlsScope() { g_controls = previous_; }

bool drawn_disabled(const ImRect& rect) {
  const ImGuiContext* g = GImGui;
  if (!g) return false;
  if (g->CurrentItemFlags & ImGuiItemFlags_Disabled) return true;
  const ImGuiLastItemData& last = g->LastItemData;
  return (last.InFlags & ImGuiItemFlags_Disabled) && last.Rect.Min.x == rect.Min.x && last.Rect.Min.y == rect.Min.y &&
         last.Rect.Max.x == rect.Max.x && last.Rect.Max.y == rect.Max.y;
}

void note_control_state(std::string_view name, const ImRect& rect) {
  if (!g_controls || !GImGui) return;
  const auto it = g_controls->find(name);
  if (!drawn_disabled(rect)) {
    if (it != g_controls->end()) g_controls->erase(it);
    return;
  }
  const std::string_view reason = reason_here();
  if (it == g_controls->end()) g_controls->emplace(std::string(name), std::string(reason));
  else if (it->second != reason) it->second.assign(reason);
}

void move_control_state(std::string_view from, std::string_view to) {
  if (!g_controls) return;
  const auto source = g_controls->find(from);
  const auto target = g_controls->find(to);
  if (source == g_controls->end()) {
    if (target != g_controls->end()) g_controls->erase(target);
    return;
  }
  if (target == g_controls->end()) g_controls->emplace(std::string(to), std::move(source->second));
  else target->second = std::move(source->second);
  g_controls->erase(source);
}

void note_disabled_reason(std::string_view text) {
  if (!g_controls || !GImGui) return;
  if (g_reasons_frame != GImGui->FrameCount) {
    g_reasons_frame = GImGui->FrameCount;
    g_reasons_noted = 0;
  }
  Reason& slot = g_reasons[g_reasons_noted++ % kReasons];
  slot.window = GImGui->CurrentWindow;
  slot.text.assign(text);
}

}  // namespace kestrane::ui
