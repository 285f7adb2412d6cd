// What the layout walks share: the environment that turns on the window's trace of its
// controls' rectangles (layout_trace_env, in app_fixture.h), the window sizes they walk (the
// smallest first), the toolkit's short compact time, an update offered in the top bar, the
// rectangles of one frame once the layout has settled, whether a control lies whole in a
// part, a step of the wheel over a part and a person's drag of the inspector's edge.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_fixture.h"
#include "imgui.h"
#include "support/layout_check.h"
#include "ui/window_host.h"

namespace kestrane::app::testing {

// A size of the main window the walks lay the pages out at.
struct WalkSize {
  int width, height;
};
// The smallest the window opens at, a laptop's screen and a large screen, smallest first.
inline constexpr WalkSize kSmallestWindow{960, 600};
inline constexpr std::array<WalkSize, 3> kWalkSizes = {{kSmallestWindow, {1280, 720}, {1600, 1000}}};

// The least width the window lays a page out at: a page area narrower than it scrolls
// sideways across a page this wide.
inline constexpr float kPageLeastWidth = 300.0f;

// "960×600", for a case's name.
inline std::string walk_size_text(WalkSize size) {
  return std::to_string(size.width) + "\xC3\x97" + std::to_string(size.height);
}

// While a scene holds one, the toolkit frees the buffers of a window not drawn for a tenth
// of a second, six of the walks' frames (its ID stack and draw list, until its next Begin;
// a minute in use): what a case leaves, a later case opens again past that time, so a read
// of such a window's state before its Begin fails in the walk. The scene's end puts the
// time back for the other tests of the program, which share the toolkit's context.
class ShortCompactTime {
 public:
  ShortCompactTime() : kept_(ImGui::GetIO().ConfigMemoryCompactTimer) {
    ImGui::GetIO().ConfigMemoryCompactTimer = 0.1f;
  }
  ~ShortCompactTime() { ImGui::GetIO().ConfigMemoryCompactTimer = kept_; }
  ShortCompactTime(const ShortCompactTime&) = delete;
  ShortCompactTime& operator=(const ShortCompactTime&) = delete;

 private:
  ImGuiScope imgui_;  // the program's context made current first
  float kept_;
};

// The top bar offers a release, as once an update check found one: "Update 0.2.0
// available" takes the bar's room left of the window controls, where the workspace header
// ends.
inline void offer_update(App& app) { app.update_state.available = updates::Release{"0.2.0", "", {}}; }

// The rectangles one frame traced, once the layout settled: sizes measured in one frame
// place things in the next, so a few frames pass first. `step` runs one frame.
inline kestrane::testing::LayoutRects settled_rects(App& app, const std::function<void()>& step) {
  for (int i = 0; i < 6; ++i) step();
  app.control_rects.clear();
  step();
  return app.control_rects;
}

// Whether `control` lies whole in `part`.
inline bool shown_in(const kestrane::testing::LayoutRects& rects, const std::string& control, const std::string& part) {
  return rects.contains(control) && rects.contains(part) &&
         kestrane::testing::rect_inside(rects.at(control), rects.at(part));
}

// A step of the wheel over the middle of `part`, as `rects` place it.
inline void turn_wheel_over(Harness& h, const kestrane::testing::LayoutRects& rects, const std::string& part) {
  const auto pane = rects.at(part);
  h.frame({ui::MouseMoveEvent{pane[0] + pane[2] / 2, pane[1] + pane[3] / 2}, ui::WheelEvent{0, -1}});
}

// A person drags the open inspector's left edge `by` pixels (leftwards for a negative
// `by`), in steps, as the window's pointer shapes let them.
inline void drag_inspector_edge(Harness& h, const std::string& panel, float by) {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  io.ConfigWindowsResizeFromEdges = true;
  ASSERT_TRUE(h.app->control_rects.contains(panel));
  const auto r = h.app->control_rects.at(panel);
  const float x = r[0] + 1.0f, y = r[1] + r[3] * 0.6f;  // below the close tab
  h.frame({ui::MouseMoveEvent{x, y}});
  h.frame({ui::MouseButtonEvent{0, true, x, y}});
  for (int step = 1; step <= 5; ++step) h.frame({ui::MouseMoveEvent{x + by * step / 5, y}});
  h.frame({ui::MouseButtonEvent{0, false, x + by, y}});
  h.frame();
}

}  // namespace kestrane::app::testing
