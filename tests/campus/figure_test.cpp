// The blinking of the status lights and where a figure is drawn.
#include "campus/figure.h"

#include <gtest/gtest.h>

#include "ui/imgui_fixture.h"
#include "ui/repaint.h"
#include "ui/robot.h"

namespace kestrane::campus {
namespace {

// The limiting side sets the scale. At 400 by 84 the height fits exactly, so the width becomes 64
// and the figure spans x 168 to 232; at 64 by 500 the width limits it and the height stops at 84.
TEST(AgentFigure, KeepsItsProportionsInAWideFlatRect) {
  const ImRect r = figure_rect(ImRect(ImVec2(0, 0), ImVec2(400, 84)));
  EXPECT_FLOAT_EQ(r.GetHeight(), 84);
  EXPECT_FLOAT_EQ(r.GetWidth(), 64);
  EXPECT_FLOAT_EQ(r.GetCenter().x, 200);
  const ImRect tall = figure_rect(ImRect(ImVec2(0, 0), ImVec2(64, 500)));
  EXPECT_FLOAT_EQ(tall.GetHeight(), 84);
}

TEST(AgentFigure, LightsAlternateAndNeverGoDark) {
  // Two seconds cover more than two periods, and 0.037 does not divide 0.9 evenly, so the second
  // cycle samples other points than the first.
  for (double t = 0; t < 2.0; t += 0.037) {
    const float a = status_light_intensity(12345, 0, t, false);
    const float b = status_light_intensity(12345, 1, t, false);
    EXPECT_GE(a, 0.18f - 1e-5f);
    EXPECT_LE(a, 1.0f + 1e-5f);
    // 1.18 is the floor plus the peak, 0.18 + 1.0, so the sum stays constant only while the two
    // lights run in opposite phase.
    EXPECT_NEAR(a + b, 1.18f, 1e-4);  // one light brightens while the other dims
  }
  // Period 0.9 s; each agent has its own phase.
  EXPECT_NEAR(status_light_intensity(7, 0, 0.1, false), status_light_intensity(7, 0, 1.0, false),
              1e-4);
  // With the last argument true both lights are equally bright: they sum to 1.5 here, not the 1.18
  // of the alternating pair.
  EXPECT_FLOAT_EQ(status_light_intensity(7, 0, 0.3, true), 0.75f);
  EXPECT_FLOAT_EQ(status_light_intensity(7, 1, 0.3, true), 0.75f);
}

TEST(AgentFigure, OnlyAWorkingFigureWithMotionAsksForRepaints) {
  ui::testing::ImGuiFixture f;
  struct Case {
    std::uint8_t status;
    bool reduced;
    bool repaint;
  };
  for (const Case c : {Case{2, false, true}, Case{2, true, false}, Case{0, false, false}}) {
    // Drops a request left by an earlier case or test, which would otherwise be counted for this
    // one.
    ui::take_repaint_request();
    f.frame([&] {
      paint_agent_figure(ImGui::GetWindowDrawList(), ImRect(ImVec2(10, 10), ImVec2(126, 90)), 0,
                         "Ada", c.status, c.reduced, 0.0);
    });
    const auto repaint = ui::take_repaint_request();
    EXPECT_EQ(repaint.has_value(), c.repaint) << int(c.status);
    if (repaint) {
      EXPECT_LE(*repaint, 50);
    }
  }
}

TEST(AgentFigure, NothingIsDrawnOutsideTheClip) {
  ui::testing::ImGuiFixture f;
  int drawn = -1, before = -1;
  f.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Counts are compared with this start, not with zero, because the window may already have put
    // vertices in the list.
    before = dl->VtxBuffer.Size;
    paint_agent_figure(dl, ImRect(ImVec2(5000, 5000), ImVec2(5100, 5100)), 0, "Ada", 2, false, 0.0);
    paint_role_art(dl, ImRect(ImVec2(5000, 5000), ImVec2(5020, 5020)), 3, ui::palette::kWhite);
    drawn = dl->VtxBuffer.Size;
  });
  EXPECT_EQ(drawn, before);
  // An unknown role cell draws nothing, a known one something.
  f.frame([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    before = dl->VtxBuffer.Size;
    // Cell 8 has to stay outside the loop below: a kRoleCount above 8 would make the two
    // expectations contradict each other.
    paint_role_art(dl, ImRect(ImVec2(10, 10), ImVec2(30, 30)), 8, ui::palette::kWhite);
    EXPECT_EQ(dl->VtxBuffer.Size, before);
    for (int cell = 0; cell < kRoleCount; ++cell) {
      const int start = dl->VtxBuffer.Size;
      paint_role_art(dl, ImRect(ImVec2(10, 10), ImVec2(30, 30)), cell, ui::palette::kWhite);
      EXPECT_GT(dl->VtxBuffer.Size, start) << cell;
    }
  });
}

TEST(AgentFigure, AnEmptyNameShowsFigureZeroInPaletteEntryFive) {
  const ui::RobotLook look = ui::robot_look(0, "");
  // Division and remainder run in unsigned 64 bits; only the result, 0 to 5, is narrowed to int.
  EXPECT_EQ(look.figure, static_cast<int>((0xcbf29ce484222325ull / 12) % 6));
  EXPECT_EQ(look.tint, ui::Color::hex(0x62A0FF));
}

}  // namespace
}  // namespace kestrane::campus
