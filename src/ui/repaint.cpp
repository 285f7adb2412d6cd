#include "ui/repaint.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::ui {
namespace {
bool requested = false;         // UI thread only
std::optional<int> within_ms;   // UI thread only
}  // namespace

void request_animation_frame() { requested = true; }

void request_repaint_within(int ms) {
  ms = std::max(ms, 0);
  within_ms = within_ms ? std::min(*within_ms, ms) : ms;
}

bool take_animation_frame_request() {
  const bool was = requested || within_ms.has_value();
  requested = false;
  within_ms.reset();
  return was;
}

std::optional<int> take_repaint_request() {
  std::optional<int> ms = within_ms;
  if (requested) ms = ms ? std::min(*ms, kAnimationRepaintMs) : kAnimationRepaintMs;
  requested = false;
  within_ms.reset();
  return ms;
}

namespace {

// How long the toolkit shows a window edge under the pointer before it takes it for a
// resize (its cursor and highlight): its WINDOWS_RESIZE_FROM_EDGES_FEEDBACK_TIMER.
constexpr float kResizeEdgeDelay = 0.04f;

// Whether `id` is a tab whose label its bar shortens and that says it whole in a tooltip
// (the toolkit shortens a label when the tab is narrower than its label and padding, which
// its content width holds with a pixel more).
bool shortened_tab(ImGuiContext& g, ImGuiID id) {
  for (int n = 0; n < g.TabBars.GetMapSize(); ++n) {
    ImGuiTabBar* bar = g.TabBars.TryGetMapData(n);
    if (!bar || (bar->Flags & ImGuiTabBarFlags_NoTooltip)) continue;
    for (const ImGuiTabItem& tab : bar->Tabs)
      if (tab.ID == id) return !(tab.Flags & ImGuiTabItemFlags_NoTooltip) && tab.Width < tab.ContentWidth - 0.5f;
  }
  return false;
}

// Whether `id` is an edge of a window the toolkit lets the pointer resize.
bool resize_edge(ImGuiContext& g, ImGuiID id) {
  if (!g.IO.ConfigWindowsResizeFromEdges || !(g.IO.BackendFlags & ImGuiBackendFlags_HasMouseCursors)) return false;
  for (ImGuiWindow* window : g.Windows) {
    if (!window->Active || (window->Flags & (ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize)))
      continue;
    for (int dir = ImGuiDir_Left; dir <= ImGuiDir_Down; ++dir)
      if (ImGui::GetWindowResizeBorderID(window, static_cast<ImGuiDir>(dir)) == id) return true;
  }
  return false;
}

// Whether a tooltip came up in this frame: the toolkit lays it out hidden, to measure it,
// and shows it in the next.
bool tooltip_measured(const ImGuiContext& g) {
  for (const ImGuiWindow* window : g.Windows)
    if ((window->Flags & ImGuiWindowFlags_Tooltip) && window->Active && window->Hidden &&
        window->HiddenFramesCannotSkipItems > 0)
      return true;
  return false;
}

}  // namespace

std::optional<std::chrono::milliseconds> hover_due() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (!context) return std::nullopt;
  ImGuiContext& g = *context;
  if (tooltip_measured(g)) return std::chrono::milliseconds(0);
  const ImGuiID id = g.HoveredId;
  // A held item shows what it shows while held.
  if (id == 0 || g.ActiveId == id) return std::nullopt;
  // The time counted so far, as the next frame adds its length to it and then compares.
  float delay = 0.0f, counted = 0.0f;
  if (shortened_tab(g, id)) {
    delay = g.TooltipSlowDelay;
    counted = g.HoveredIdNotActiveTimer;
  } else if (resize_edge(g, id)) {
    delay = kResizeEdgeDelay;
    counted = g.HoveredIdTimer;
  } else {
    return std::nullopt;
  }
  if (counted > delay) return std::nullopt;
  // The toolkit waits for more than the delay; a millisecond more keeps the next frame's
  // length, measured in another clock's float seconds, past it.
  const auto left = std::chrono::milliseconds(static_cast<long long>(std::ceil((delay - counted) * 1000.0f)));
  return left + std::chrono::milliseconds(1);
}

}  // namespace kestrane::ui
