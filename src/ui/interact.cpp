#include "ui/interact.h"

namespace kestrane::ui {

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
  if (!ImGui::ItemAdd(rect, id)) return r;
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
