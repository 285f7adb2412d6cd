#include "ui/interact.h"

#include <cfloat>
#include <cstdint>

#include "ui/context_serial.h"

namespace kestrane::ui {
namespace {

// Dear ImGui 1.86 moves focus with Tab only out of an active item (a text field); on the
// hand-drawn widgets, which never stay active, Tab would stay put. The widgets pass the
// focus on themselves: Tab to the next widget of the window, Shift+Tab to the previous.
struct TabHandoff {
  std::uint64_t context = 0;  // context_serial: a new context at a freed one's address is another
  int frame = -1;
  ImGuiWindow* window = nullptr;
  ImGuiID previous = 0;      // the last widget seen this frame in `window`
  bool pass_forward = false; // the next widget in `window` takes the focus
};
TabHandoff tab_handoff;  // UI thread only

void handle_tab(ImGuiContext& g, ImGuiID id) {
  ImGuiWindow* window = g.CurrentWindow;
  TabHandoff& t = tab_handoff;
  const std::uint64_t context = context_serial(g);
  if (t.context != context || t.frame != g.FrameCount || t.window != window) {
    const bool keep_forward = t.pass_forward && t.context == context && t.frame == g.FrameCount;
    t = TabHandoff{context, g.FrameCount, window, 0, keep_forward && t.window == window};
  }
  const bool tab = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab)) && !g.IO.KeyCtrl &&
                   !g.IO.KeyAlt && g.ActiveId == 0;
  auto focus = [&](ImGuiID target) {
    ImGui::SetFocusID(target, window);
    ImGui::NavMoveRequestCancel();
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
  };
  if (t.pass_forward) {
    t.pass_forward = false;
    focus(id);
  } else if (tab && g.NavId == id && g.NavWindow == window) {
    // While no focus is shown, the first Tab shows it where it already is.
    if (g.NavDisableHighlight) {
    } else if (!g.IO.KeyShift) {
      t.pass_forward = true;
    } else if (t.previous != 0) {
      focus(t.previous);
    }
    g.NavDisableHighlight = false;
  } else if (tab && g.NavWindow == window) {
    g.NavDisableHighlight = false;
  }
  t.previous = id;
}

}  // namespace

Response allocate(ImVec2 size, ImGuiID id, Sense sense) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImRect rect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  return interact(rect, id, sense);
}

Response interact(const ImRect& rect, ImGuiID id, Sense sense) {
  ImGuiContext& g = *GImGui;
  Response r;
  r.rect = rect;
  if (sense == Sense::Hover) {
    ImGui::ItemAdd(rect, 0);
    r.hovered = ImGui::IsItemHovered();
    return r;
  }
  r.id = id;
  // Every item with an id is a keyboard-navigation target, and so a Tab stop.
  if (!ImGui::ItemAdd(rect, id)) return r;
  handle_tab(g, id);
  const ImGuiButtonFlags flags = ImGuiButtonFlags_PressedOnClickRelease;
  bool hovered = false, held = false;
  const bool activated_by_nav = g.NavActivateId == id;
  bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held, flags);
  r.focused = g.NavId == id && !g.NavDisableHighlight && ImGui::IsWindowFocused();
  // 1.86 maps Enter to the navigation "input" action, which plain buttons ignore; the
  // hand-drawn widgets accept it like Space.
  if (!pressed && g.NavId == id && ImGui::IsWindowFocused() &&
      (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false))) {
    pressed = true;
    r.keyboard_activated = true;
  }
  if (pressed && activated_by_nav) r.keyboard_activated = true;
  r.hovered = hovered;
  r.held = held;
  r.clicked = pressed;
  r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  if (sense == Sense::Drag) {
    // A drag starts on the first frame the held pointer passes the drag threshold; the
    // window's state storage remembers that it has started.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImHashStr("drag-started", 0, id);
    const bool dragging = g.ActiveId == id && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    r.drag_started = dragging && !storage->GetBool(key, false);
    storage->SetBool(key, dragging);
    // Releasing after a drag is not a click.
    if (r.clicked && !r.keyboard_activated &&
        ImGui::IsMouseDragPastThreshold(ImGuiMouseButton_Left))
      r.clicked = false;
  }
  return r;
}

bool pointer_over(const ImRect& rect) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  ImRect clipped = rect;
  clipped.ClipWith(window->ClipRect);
  if (!clipped.Contains(g.IO.MousePos)) return false;
  return ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}

void hover_text(const Response& response, const char* text) {
  if (response.hovered) ImGui::SetTooltip("%s", text);
}

void keep_sideways_wheel_to_scroll_bars() {
  ImGuiContext& g = *GImGui;
  // As Dear ImGui reads the wheel: Shift turns the wheel sideways (not on macOS, whose
  // system does it itself).
  const bool swapped = g.IO.KeyShift && !g.IO.ConfigMacOSXBehaviors;
  if ((swapped ? g.IO.MouseWheel : g.IO.MouseWheelH) == 0.0f) return;
  // The wheel's scroll is a target each window takes at its Begin in this frame.
  for (ImGuiWindow* window : g.Windows)
    if (!window->ScrollbarX) window->ScrollTarget.x = FLT_MAX;
}

ScopedContentMaxX::ScopedContentMaxX(float max_x) : window_(ImGui::GetCurrentWindow()) {
  content_max_x_ = window_->ContentRegionRect.Max.x;
  work_max_x_ = window_->WorkRect.Max.x;
  window_->ContentRegionRect.Max.x = max_x;
  window_->WorkRect.Max.x = max_x;
}

ScopedContentMaxX::~ScopedContentMaxX() {
  window_->ContentRegionRect.Max.x = content_max_x_;
  window_->WorkRect.Max.x = work_max_x_;
}

}  // namespace kestrane::ui
