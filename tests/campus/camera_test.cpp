// The camera's fit, its zoom limits and the point that stays put under a zoom.
#include "campus/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrane::campus {
namespace {

const ImRect kCanvas(ImVec2(100, 50), ImVec2(1120, 470));  // 1020 × 420

TEST(CampusCamera, TheFitLeavesTenPixelsOnTheTighterAxis) {
  EXPECT_FLOAT_EQ(fit_scale(ImVec2(1020, 420), ImVec2(1000, 400)), 1.0f);
  EXPECT_FLOAT_EQ(fit_scale(ImVec2(2020, 420), ImVec2(1000, 400)), 1.0f);
  EXPECT_FLOAT_EQ(fit_scale(ImVec2(520, 1000), ImVec2(1000, 400)), 0.5f);
  // Never below 0.05, and a NaN term yields the other.
  EXPECT_FLOAT_EQ(fit_scale(ImVec2(21, 21), ImVec2(100000, 100000)), 0.05f);
  EXPECT_FLOAT_EQ(fit_scale(ImVec2(20, 220), ImVec2(0, 100)), 2.0f);
}

TEST(CampusCamera, TheOriginCentresTheFittedWorld) {
  const CampusCamera camera{{0, 0}, {1000, 400}, 1};
  const ImVec2 o = camera_origin(kCanvas, camera, 1.0f);
  EXPECT_FLOAT_EQ(o.x, 110);
  EXPECT_FLOAT_EQ(o.y, 60);
}

TEST(CampusCamera, ZoomLimitsFollowTheScreen) {
  EXPECT_FLOAT_EQ(largest_zoom(1.0f, 1.0f, false), 3.0f);
  EXPECT_FLOAT_EQ(largest_zoom(1.0f, 4.5f, false), 4.5f);
  EXPECT_FLOAT_EQ(largest_zoom(0.5f, 1.0f, true), 6.0f);
  EXPECT_FLOAT_EQ(largest_zoom(2.0f, 1.0f, true), 3.0f);
  EXPECT_FLOAT_EQ(largest_zoom(0.01f, 1.0f, true), 60.0f);

  CampusCamera camera{{0, 0}, {1000, 400}, 1};
  zoom_campus_camera(camera, kCanvas, kCanvas.GetCenter(), ImVec2(0, 0), 0.001f, 3.0f);
  EXPECT_FLOAT_EQ(camera.zoom, 0.5f);
  zoom_campus_camera(camera, kCanvas, kCanvas.GetCenter(), ImVec2(0, 0), 1000.0f, 3.0f);
  EXPECT_FLOAT_EQ(camera.zoom, 3.0f);
  // A largest zoom below 0.5 counts as 0.5.
  zoom_campus_camera(camera, kCanvas, kCanvas.GetCenter(), ImVec2(0, 0), 2.0f, 0.1f);
  EXPECT_FLOAT_EQ(camera.zoom, 0.5f);
}

TEST(CampusCamera, TheFixedPointStaysUnderTheZoom) {
  CampusCamera camera{{30, -20}, {1000, 400}, 1.2f};
  const float fit = 1.0f;
  const ImVec2 q(300, 200);
  auto world_at = [&](ImVec2 screen) {
    const float s = fit * camera.zoom;
    return (screen - camera_origin(kCanvas, camera, s)) / s;
  };
  const ImVec2 before = world_at(q);
  zoom_campus_camera(camera, kCanvas, q, ImVec2(0, 0), 1.5f, 3.0f);
  EXPECT_FLOAT_EQ(camera.zoom, 1.8f);
  const ImVec2 after = world_at(q);
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);
  // With a pan delta the point under q moves with it.
  const ImVec2 under = world_at(q - ImVec2(10, 5));
  zoom_campus_camera(camera, kCanvas, q, ImVec2(10, 5), 1.0f, 3.0f);
  const ImVec2 moved = world_at(q);
  EXPECT_NEAR(moved.x, under.x, 1e-3);
  EXPECT_NEAR(moved.y, under.y, 1e-3);
}

TEST(CampusCamera, BadInputLeavesTheCameraAlone) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CampusCamera start{{5, 6}, {1000, 400}, 1.5f};
  struct Case {
    ImVec2 q, d;
    float factor;
  };
  for (const Case c : {Case{{nan, 0}, {0, 0}, 2}, Case{{0, 0}, {inf, 0}, 2},
                       Case{{0, 0}, {0, 0}, 0}, Case{{0, 0}, {0, 0}, -2}, Case{{0, 0}, {0, 0}, nan},
                       Case{{0, 0}, {0, 0}, inf}, Case{{0, 0}, {0, 0}, 1e-40f}}) {
    CampusCamera camera = start;
    zoom_campus_camera(camera, kCanvas, c.q, c.d, c.factor, 3.0f);
    EXPECT_EQ(camera, start) << c.factor;
  }
  CampusCamera zero{{0, 0}, {1000, 400}, 0.0f};
  zoom_campus_camera(zero, kCanvas, ImVec2(0, 0), ImVec2(0, 0), 2.0f, 3.0f);
  EXPECT_EQ(zero.zoom, 0.0f);
  // A factor of exactly 1 changes nothing.
  CampusCamera same = start;
  zoom_campus_camera(same, kCanvas, ImVec2(400, 300), ImVec2(0, 0), wheel_zoom_factor(0), 3.0f);
  EXPECT_EQ(same, start);
}

// The world of the first start's three rooms (Build and Review paired, Research alone)
// fitted into canvases a window gives the campus: the workspace manager's card at the
// top-left covers no name plate in the fitted view, and the view gives up no more of the
// canvas's top than that takes; where no plate lies under the card, or the canvas is too
// small to help it, the whole canvas is the view.
TEST(CampusCamera, TheFittedViewKeepsTheNamePlatesClearOfTheCard) {
  const ImVec2 extent(1003, 1626);
  const ImVec2 card(236, 88);
  const std::vector<ImRect> plates = {ImRect(ImVec2(140, 228), ImVec2(350, 262)),
                                      ImRect(ImVec2(650, 228), ImVec2(860, 262)),
                                      ImRect(ImVec2(395, 936), ImVec2(605, 970))};
  auto covered = [&](const ImRect& canvas, const ImRect& view) {
    const float s = fit_scale(view.GetSize(), extent);
    const ImVec2 origin = camera_origin(view, CampusCamera{{0, 0}, extent, 1.0f}, s);
    const ImRect card_rect(canvas.Min, canvas.Min + card);
    for (const ImRect& p : plates)
      if (ImRect(origin + p.Min * s, origin + p.Max * s).Overlaps(card_rect)) return true;
    return false;
  };
  struct Case {
    const char* name;
    ImRect canvas;
    bool moved;
  };
  const Case cases[] = {
      {"beside the inspector at 1280 × 720", ImRect(ImVec2(256, 127), ImVec2(811, 605)), true},
      {"beside the inspector at 1600 × 1000", ImRect(ImVec2(256, 127), ImVec2(1131, 885)), false},
      {"without it at 1280 × 720", ImRect(ImVec2(256, 127), ImVec2(1256, 605)), false},
      {"smaller than the card", ImRect(ImVec2(0, 0), ImVec2(120, 120)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImRect view = fitted_view(c.canvas, extent, card, plates);
    EXPECT_EQ(view.Max.x, c.canvas.Max.x);
    EXPECT_EQ(view.Max.y, c.canvas.Max.y);
    EXPECT_EQ(view.Min.x, c.canvas.Min.x);
    if (!c.moved) {
      EXPECT_EQ(view.Min.y, c.canvas.Min.y);
      continue;
    }
    EXPECT_TRUE(covered(c.canvas, c.canvas));
    EXPECT_FALSE(covered(c.canvas, view));
    EXPECT_LE(view.Min.y - c.canvas.Min.y, card.y);
    // A pixel less and a plate is under the card again.
    EXPECT_TRUE(covered(c.canvas, ImRect(ImVec2(view.Min.x, view.Min.y - 1), view.Max)));
  }
}

}  // namespace
}  // namespace kestrane::campus
