// The frame's touches as the window host hands them to the views.
#include "ui/touch.h"

#include <gtest/gtest.h>

#include "imgui_fixture.h"
#include "ui/window_host.h"

namespace kestrane::ui {
namespace {

TEST(FrameTouches, FingersArriveInPointsWithTheirPhases) {
  testing::ImGuiFixture f;
  FrameInput frame;
  frame.width = 1000;
  frame.height = 500;
  frame.framebuffer_width = 1000;
  frame.framebuffer_height = 500;
  // Finger 9 of device 3 goes down, moves and lifts within one frame.
  feed_imgui({TouchEvent{0.5f, 0.5f, true, 9, 3, false}, TouchEvent{0.1f, 0.2f, true, 9, 3, true},
              TouchEvent{0.1f, 0.2f, false, 9, 3, false}},
             frame);
  const auto touches = frame_touches();
  ASSERT_EQ(touches.size(), 3u);
  EXPECT_EQ(touches[0].phase, TouchPhase::Start);
  EXPECT_EQ(touches[1].phase, TouchPhase::Move);
  EXPECT_EQ(touches[2].phase, TouchPhase::End);
  EXPECT_EQ(touches[0].device, 3u);
  EXPECT_EQ(touches[0].touch, 9u);
  EXPECT_FLOAT_EQ(touches[0].position.x, 500);
  EXPECT_FLOAT_EQ(touches[0].position.y, 250);
  EXPECT_FLOAT_EQ(touches[1].position.x, 100);
  EXPECT_FALSE(any_touch_down());

  feed_imgui({TouchEvent{0.5f, 0.5f, true, 1, 3, false}}, frame);
  EXPECT_TRUE(any_touch_down());
  // A frame without touch events keeps the finger down and lists nothing.
  feed_imgui({}, frame);
  EXPECT_TRUE(frame_touches().empty());
  EXPECT_TRUE(any_touch_down());
  feed_imgui({TouchEvent{0.5f, 0.5f, false, 1, 3, false}}, frame);
  EXPECT_FALSE(any_touch_down());
}

}  // namespace
}  // namespace kestrane::ui
