// Allocation and interaction for the hand-drawn widgets: a rectangle is laid out in the
// current window and answers what the pointer and the keyboard did to it this frame.
#pragma once

#include "imgui.h"
#include "imgui_internal.h"

namespace kestrane::ui {

enum class Sense {
  Hover,       // hover only: no id, never takes focus or clicks
  Click,       // clicks and keyboard activation (focusable by keyboard navigation)
  Drag,        // drags (and clicks)
};

struct Response {
  ImRect rect;
  ImGuiID id = 0;
  bool hovered = false;        // pointer over the rectangle (and the window is hoverable)
  bool held = false;           // primary button held on it
  bool clicked = false;        // primary click released on it, or keyboard activation
  bool keyboard_activated = false;  // the click came from Space or Enter
  bool double_clicked = false;
  bool focused = false;        // has keyboard-navigation focus and the highlight is shown
  bool drag_started = false;   // a drag began on it this frame
};

// Lays out `size` at the cursor and senses it.
Response allocate(ImVec2 size, ImGuiID id, Sense sense);
// Senses an explicit rectangle that was already laid out (ItemSize done by the caller).
Response interact(const ImRect& rect, ImGuiID id, Sense sense);

// True when the pointer is inside `rect` clipped to the current window's clip rectangle
// and no other window covers the current one at that point.
bool pointer_over(const ImRect& rect);

// Hover text: shown while `response` is hovered.
void hover_text(const Response& response, const char* text);

// Dear ImGui scrolls the window under the pointer sideways at a sideways wheel (or Shift
// and the wheel) whenever its content is wider than it, whether a scroll bar shows or not.
// Called once a frame has begun, before any window of it, this keeps still every window
// that showed no sideways scroll bar: a page scrolls sideways only with its bar shown.
void keep_sideways_wheel_to_scroll_bars();

// Temporarily narrows the current window's content region so that widgets asking for the
// available width see only up to `max_x` (screen coordinates).
class ScopedContentMaxX {
 public:
  explicit ScopedContentMaxX(float max_x);
  ~ScopedContentMaxX();
  ScopedContentMaxX(const ScopedContentMaxX&) = delete;
  ScopedContentMaxX& operator=(const ScopedContentMaxX&) = delete;

 private:
  ImGuiWindow* window_;
  float content_max_x_, work_max_x_;
};

}  // namespace kestrane::ui
