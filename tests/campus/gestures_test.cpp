// Two-finger gestures on the campus: when one starts, what a pinch hands the camera, when
// it ends, and that it cancels a room drag without an action.
#include "campus/gestures.h"

#include <gtest/gtest.h>

#include "campus/campus.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

using ui::TouchInput;
using ui::TouchPhase;

// Every touch position in the direct tests is judged against this 800 × 600 area, so x = 900 lies
// outside it.
const ImRect kGestureCanvas(ImVec2(0, 0), ImVec2(800, 600));

TouchInput touch(std::uint64_t device, std::uint64_t id, TouchPhase phase, float x, float y) {
  return {device, id, phase, ImVec2(x, y)};
}

// One state runs through all the calls, each standing for a frame, so every step depends on the
// touches the earlier ones left behind.
TEST(TouchGestures, TwoFingersOfOneDevicePinchAndPan) {
  TouchGestureState state;
  std::vector<TouchInput> down = {touch(1, 1, TouchPhase::Start, 300, 300),
                                  touch(1, 2, TouchPhase::Start, 400, 300)};
  GestureStep step = track_touch_gesture(state, down, true, kGestureCanvas, true);
  EXPECT_TRUE(step.engaged);
  EXPECT_FALSE(step.pinch);  // nothing to compare with yet
  EXPECT_EQ(state.anchor_device, std::optional<std::uint64_t>(1));

  // Spread 50 → 100, centroid (350, 300) → (360, 310).
  std::vector<TouchInput> apart = {touch(1, 1, TouchPhase::Move, 260, 310),
                                   touch(1, 2, TouchPhase::Move, 460, 310)};
  // The fingers at x 260 and 460 are each 100 from their centroid at 360, twice the earlier 50,
  // hence the factor 2. The anchor is the new centroid, not the old one at 350.
  step = track_touch_gesture(state, apart, true, kGestureCanvas, true);
  ASSERT_TRUE(step.pinch);
  EXPECT_FLOAT_EQ(step.pinch->factor, 2.0f);
  EXPECT_FLOAT_EQ(step.pinch->anchor.x, 360);
  EXPECT_FLOAT_EQ(step.pinch->pan_delta.x, 10);
  EXPECT_FLOAT_EQ(step.pinch->pan_delta.y, 10);

  // One finger up: still engaged, no pinch; the last one up: engaged this frame only.
  step = track_touch_gesture(state, std::vector{touch(1, 2, TouchPhase::End, 0, 0)}, true, kGestureCanvas,
                             true);
  EXPECT_TRUE(step.engaged);
  EXPECT_FALSE(step.pinch);
  step = track_touch_gesture(state, std::vector{touch(1, 1, TouchPhase::End, 0, 0)}, false, kGestureCanvas,
                             true);
  EXPECT_TRUE(step.engaged);
  // A call without events is needed to see the gesture end, because the frame of the last lift
  // still counts as engaged.
  step = track_touch_gesture(state, {}, false, kGestureCanvas, true);
  EXPECT_FALSE(step.engaged);
  EXPECT_TRUE(state.touches.empty());
}

TEST(TouchGestures, NoGestureWithoutTwoTouchesOfOneDeviceInsideTheCanvas) {
  struct Case {
    const char* what;
    std::vector<TouchInput> events;
    bool enabled;
  };
  // Each case breaks one condition: too few fingers, one finger on each device, a start past the
  // right edge, a Move for id 7 that never started, or the enabled flag off.
  const std::vector<Case> cases = {
      {"one finger", {touch(1, 1, TouchPhase::Start, 100, 100)}, true},
      {"two devices",
       {touch(1, 1, TouchPhase::Start, 100, 100), touch(2, 1, TouchPhase::Start, 200, 100)},
       true},
      {"a start outside",
       {touch(1, 1, TouchPhase::Start, 100, 100), touch(1, 2, TouchPhase::Start, 900, 100)},
       true},
      {"an unknown touch moving",
       {touch(1, 1, TouchPhase::Start, 100, 100), touch(1, 7, TouchPhase::Move, 200, 100)},
       true},
      {"a disabled canvas",
       {touch(1, 1, TouchPhase::Start, 100, 100), touch(1, 2, TouchPhase::Start, 200, 100)},
       false},
  };
  for (const Case& c : cases) {
    // A fresh state per case keeps touches of one case from counting as fingers in the next.
    TouchGestureState state;
    const GestureStep step = track_touch_gesture(state, c.events, true, kGestureCanvas, c.enabled);
    EXPECT_FALSE(step.engaged) << c.what;
    EXPECT_FALSE(state.anchor_device) << c.what;
  }
}

class GestureOnCanvas : public ::testing::Test {
 protected:
  GestureOnCanvas() : f(ImVec2(1200, 900)) {}
  // Runs one whole ImGui frame and returns the action the campus reports, if any. The touches are
  // recorded before show_campus so that they belong to the same frame.
  std::optional<CampusAction> frame(std::vector<TouchInput> touches = {}) {
    std::optional<CampusAction> result;
    f.frame([&] {
      ui::record_frame_touches(touches);
      CampusInput in;
      in.room_names = names;
      in.desk_cards = cards;
      result = show_campus(in);
    });
    return result;
  }
  ui::testing::ImGuiFixture f;
  std::vector<std::string> names{"Build", "Review"};
  // One empty desk list for each name, so both rooms exist without desks.
  std::vector<std::vector<DeskCard>> cards{{}, {}};
};

TEST_F(GestureOnCanvas, APinchZoomsTheCameraAndCancelsARoomDrag) {
  // Draws once first, since the frame facts dereferenced next come from a drawn frame.
  frame();
  const CampusFrameFacts ff = *last_campus_frame(0);
  // Converts a world point 60 right of and 20 below the first room's corner to screen pixels:
  // scale first, then add the canvas origin.
  const ImVec2 grab = ff.origin + (ff.rooms[0].Min + ImVec2(60, 20)) * ff.scale;
  // A room drag under way.
  f.mouse(grab.x, grab.y, true);
  // The press gets a frame of its own before the mouse moves, so the drag starts at the grab
  // point.
  frame();
  for (int k = 1; k <= 3; ++k) {
    f.mouse(grab.x + 10 * k, grab.y + 10 * k, true);
    EXPECT_FALSE(frame());
  }
  // Two fingers land on the canvas: the drag ends, and releasing yields nothing.
  EXPECT_FALSE(
      frame({touch(1, 1, TouchPhase::Start, 500, 400), touch(1, 2, TouchPhase::Start, 600, 400)}));
  // Read after the landing frame, which has no earlier spread to compare with. The fingers then go
  // from 100 to 200 apart around the same centroid (550, 400), so the zoom must double.
  const float zoom = campus_camera(0)->zoom;
  EXPECT_FALSE(
      frame({touch(1, 1, TouchPhase::Move, 450, 400), touch(1, 2, TouchPhase::Move, 650, 400)}));
  EXPECT_NEAR(campus_camera(0)->zoom, 2 * zoom, 1e-4);
  // Releases where the drag had got to, with both fingers still down; a drag that had survived
  // would report its move here.
  f.mouse(grab.x + 30, grab.y + 30, false);
  EXPECT_FALSE(frame());
  EXPECT_FALSE(
      frame({touch(1, 1, TouchPhase::End, 450, 400), touch(1, 2, TouchPhase::End, 650, 400)}));
  // Two frames without touches show that no delayed action follows once the gesture is over.
  EXPECT_FALSE(frame());
  EXPECT_FALSE(frame());
}

}  // namespace
}  // namespace kestrane::campus
