// What the layout walks share: the environment that turns on the window's trace of its
// controls' rectangles (layout_trace_env, in app_fixture.h), the window sizes they walk (the
// smallest first), the toolkit's short compact time, an update offered in the top bar, the
// rectangles of one frame once the layout has settled, whether a control lies whole in a
// part, a step of the wheel over a part, a control brought into view with the wheel, whether
// a text is whole or says itself whole on hover, and a person's drag of the inspector's edge.
#pragma once

#include <array>
#include <cfloat>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_fixture.h"
#include "imgui.h"
#include "support/layout_check.h"
#include "ui/imgui_fixture.h"  // tests/ui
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

// A step of the wheel over the middle of `part`, as `rects` place it: down a notch, or
// `dx` and `dy` notches (a negative `dx` towards the right end of the content).
inline void turn_wheel_over(Harness& h, const kestrane::testing::LayoutRects& rects, const std::string& part,
                            float dx = 0.0f, float dy = -1.0f) {
  const auto pane = rects.at(part);
  h.frame({ui::MouseMoveEvent{pane[0] + pane[2] / 2, pane[1] + pane[3] / 2}, ui::WheelEvent{dx, dy}});
}

// The rectangles once `control`, found below the page's fold, was brought into view with the
// wheel over the page area, a notch a step (at most 40), as a person does. `step` runs one
// frame.
inline kestrane::testing::LayoutRects scrolled_into_view(Harness& h, const std::function<void()>& step,
                                                         const std::string& control) {
  kestrane::testing::LayoutRects rects = settled_rects(*h.app, step);
  if (!rects.contains("page-visible") || !rects.contains(control)) return rects;
  const auto area = rects.at("page-visible");
  for (int notch = 0; notch < 40 && rects.at(control)[1] + rects.at(control)[3] > area[1] + area[3]; ++notch) {
    turn_wheel_over(h, rects, "page-visible");
    rects = settled_rects(*h.app, step);
  }
  return rects;
}

// A text the window draws in `place`, read back from its glyphs (so without its spaces):
// either `drawn_whole` whole, and the pointer resting on `place` shows no tooltip; or
// shortened with "…" to a head of it, and the pointer resting there shows `said_whole` (or
// `drawn_whole` when empty) in a tooltip: a text shortened says itself whole on hover.
// `shortened` tells which it was. The pointer rests in one frame and the tooltip is read in
// the next (the toolkit lays a tooltip out hidden in the frame it comes up).
inline ::testing::AssertionResult whole_or_said_whole_on_hover(Harness& h, const ImRect& place, std::string_view drawn_whole,
                                                               bool& shortened, std::string_view said_whole = {}) {
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  const std::string whole = ui::testing::without_spaces(drawn_whole);
  const std::string said = ui::testing::without_spaces(said_whole.empty() ? drawn_whole : said_whole);
  const std::string drawn = ui::testing::drawn_text(place);
  const ImVec2 at = place.GetCenter();
  h.frame({ui::MouseMoveEvent{at.x, at.y}});
  h.frame();
  const std::optional<std::string> hover = ui::testing::shown_tooltip_text();
  h.frame({ui::MouseMoveEvent{-FLT_MAX, -FLT_MAX}});  // the pointer leaves, for what is read next
  shortened = drawn != whole;
  if (!shortened) {
    if (!hover) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the whole text " << drawn << " says more on hover: " << *hover;
  }
  if (!drawn.ends_with(kEllipsis) || !whole.starts_with(drawn.substr(0, drawn.size() - kEllipsis.size())))
    return ::testing::AssertionFailure() << "neither whole nor shortened with \"…\": " << drawn << " of " << whole;
  if (hover != said)
    return ::testing::AssertionFailure() << "shortened to " << drawn << ", said on hover as "
                                         << hover.value_or("nothing") << ", not " << said;
  return ::testing::AssertionSuccess();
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
