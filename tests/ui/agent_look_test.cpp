// The robot busts' figure and tint, timed repaint requests, animated booleans and the
// collaboration editors' workspace keys.
#include <gtest/gtest.h>

#include "imgui_fixture.h"
#include "ui/animation.h"
#include "ui/editor_state.h"
#include "ui/repaint.h"
#include "ui/robot.h"

namespace kestrane::ui {
namespace {

// With no bytes to mix in, FNV-1a returns its start value, which leaves 5 modulo 72. The empty
// name therefore gets figure (5 / 12) % 6 = 0 and the tint at index 5 % 12 = 5.
TEST(Robot, FigureAndTintFollowTheName) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  const RobotLook empty = robot_look(0, "");
  EXPECT_EQ(empty.figure, 0);
  EXPECT_EQ(empty.tint, Color::hex(0x62A0FF));
  // The variant fixes the figure, never the tint.
  for (std::string_view name : {"Codex 5", "Reviewer", ""}) {
    EXPECT_EQ(robot_look(1, name).figure, 1) << name;
    EXPECT_EQ(robot_look(2, name).figure, 0) << name;
    EXPECT_EQ(robot_look(7, name).figure, 0) << name;
    EXPECT_EQ(robot_look(1, name).tint, robot_look(0, name).tint) << name;
    // One hash feeds both choices: its remainder by 12 picks the tint and its quotient by 12 the
    // figure, so names that share a tint can still differ in figure.
    const std::uint64_t h = fnv1a64(name);
    EXPECT_EQ(robot_look(0, name).figure, static_cast<int>((h / 12) % 6));
    EXPECT_EQ(robot_look(0, name).tint, kAgentTints[h % 12]);
  }
  for (int figure = 0; figure < kRobotFigures; ++figure)
    EXPECT_EQ(robot_light_points(figure).size(), figure == 1 || figure == 4 ? 1u : 2u) << figure;
}

TEST(Robot, NothingIsPaintedOutsideTheClip) {
  testing::ImGuiFixture f(ImVec2(200, 200));
  int inside = 0, outside = 0;
  f.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int before = dl->VtxBuffer.Size;
    // This rectangle lies wholly beyond the 200 by 200 display. Both counts run from the same
    // start, so the second is the robot's own only while the first is 0.
    paint_agent_robot(dl, ImRect(ImVec2(500, 500), ImVec2(540, 540)), 0, "x");
    outside = dl->VtxBuffer.Size - before;
    paint_agent_robot(dl, ImRect(ImVec2(10, 10), ImVec2(50, 50)), 0, "x");
    inside = dl->VtxBuffer.Size - before;
  });
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
}

TEST(Repaint, TheEarliestRequestWins) {
  // Pending requests are not tied to one test, so whatever is left over is taken first; taking a
  // request also clears it.
  take_repaint_request();
  EXPECT_EQ(take_repaint_request(), std::nullopt);
  request_repaint_within(33);
  request_repaint_within(50);
  EXPECT_EQ(take_repaint_request(), 33);
  request_repaint_within(33);
  request_animation_frame();
  EXPECT_EQ(take_repaint_request(), kAnimationRepaintMs);
  EXPECT_EQ(take_repaint_request(), std::nullopt);
  request_repaint_within(33);
  EXPECT_TRUE(take_animation_frame_request());  // the older question still sees it
  // The older question has emptied the timed request as well.
  EXPECT_EQ(take_repaint_request(), std::nullopt);
}

TEST(Animation, BooleansMoveLinearlyAndJumpWhenOff) {
  // The step is elapsed time over duration: 0.08 / 0.16 moves half way up, and 0.04 / 0.16 takes a
  // quarter off 1. A duration of 0 goes straight to the target.
  EXPECT_FLOAT_EQ(animated_bool_value(0.0f, true, 0.08f, 0.16f), 0.5f);
  EXPECT_FLOAT_EQ(animated_bool_value(0.0f, true, 1.0f, 0.16f), 1.0f);
  EXPECT_FLOAT_EQ(animated_bool_value(1.0f, false, 0.04f, 0.16f), 0.75f);
  EXPECT_FLOAT_EQ(animated_bool_value(0.3f, true, 0.0f, 0.0f), 1.0f);
  testing::ImGuiFixture f(ImVec2(100, 100));
  float t = -1;
  f.frame([&] { t = animate_bool(ImGui::GetID("a"), true, 0.16f); });
  EXPECT_FLOAT_EQ(t, 1.0f);  // first sight: the target at once
  f.frame([&] { t = animate_bool(ImGui::GetID("a"), false, 0.16f); }, 0.08f);
  EXPECT_NEAR(t, 0.5f, 1e-4);
  set_animations_enabled(false);
  f.frame([&] { t = animate_bool(ImGui::GetID("b"), true, 0.16f); });
  EXPECT_FLOAT_EQ(t, 1.0f);
  // The switch is global, so it is turned back on for the tests that run after this one.
  set_animations_enabled(true);
}

TEST(EditorState, LocalWorkspaceKey) { EXPECT_EQ(local_workspace_key(12), "local:12"); }

}  // namespace
}  // namespace kestrane::ui
