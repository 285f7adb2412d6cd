// What the layout walks share: the environment that turns on the window's trace of its
// controls' rectangles (layout_trace_env, in app_fixture.h), and the rectangles of one
// frame once the layout has settled.
#pragma once

#include <functional>

#include "app/app.h"
#include "app/app_fixture.h"
#include "support/layout_check.h"

namespace kestrane::app::testing {

// The rectangles one frame traced, once the layout settled: sizes measured in one frame
// place things in the next, so a few frames pass first. `step` runs one frame.
inline kestrane::testing::LayoutRects settled_rects(App& app, const std::function<void()>& step) {
  for (int i = 0; i < 6; ++i) step();
  app.control_rects.clear();
  step();
  return app.control_rects;
}

}  // namespace kestrane::app::testing
