// What the layout walks share: the environment that turns on the window's trace of its
// controls' rectangles, and the rectangles of one frame once the layout has settled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "support/layout_check.h"

namespace kestrane::app::testing {

// The environment of a walked window: only the agent trace, which records every control's
// rectangle in `App::control_rects`.
inline std::optional<std::string> layout_trace_env(std::string_view name) {
  if (name == "KESTRANE_AGENT_TRACE") return std::string("1");
  return std::nullopt;
}

// The rectangles one frame traced, once the layout settled: sizes measured in one frame
// place things in the next, so a few frames pass first. `step` runs one frame.
inline kestrane::testing::LayoutRects settled_rects(App& app, const std::function<void()>& step) {
  for (int i = 0; i < 6; ++i) step();
  app.control_rects.clear();
  step();
  return app.control_rects;
}

}  // namespace kestrane::app::testing
