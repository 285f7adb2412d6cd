// The add-agent wheel: its options, where the pointer lands on it, and what its keys and
// clicks hand back on the canvas.
#include "campus/wheel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "campus/campus.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

TEST(DeskWheel, OffersTheProvidersThenTheAnnouncedOnes) {
  const std::vector<WheelProvider> none = {
      {0, false}, {1, false}, {2, false}, {3, false}, {4, false}};
  const auto options = wheel_options(none);
  ASSERT_EQ(options.size(), 13u);
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(options[k].state, WheelState::NotInstalled);
    EXPECT_EQ(options[k].detail, "not installed");
    EXPECT_EQ(options[k].provider_kind, k);
  }
  for (std::size_t k = 5; k < 13; ++k) {
    EXPECT_EQ(options[k].state, WheelState::NotSupported);
    EXPECT_EQ(options[k].provider_kind, 5);
  }
  EXPECT_EQ(options[4].initials, "OC");
  EXPECT_EQ(options[1].initials, "Cl");
  EXPECT_EQ(options[1].logo_key, "Claude");
  EXPECT_EQ(options[12].detail, "ACP via third-party adapter · not implemented yet");
  EXPECT_FLOAT_EQ(wheel_outer_radius(13), 185.0f);
  EXPECT_FLOAT_EQ(wheel_outer_radius(8), 150.0f);
  EXPECT_EQ(wheel_options({}).size(), 8u);

  const std::vector<WheelProvider> some = {{2, true}, {0, true}};
  const auto installed = wheel_options(some);
  EXPECT_EQ(installed[0], (WheelOption{"Kiro CLI", "Kiro", "Ki", "ACP", WheelState::Installed, 2}));
  EXPECT_EQ(installed[1].detail, "app-server");
}

TEST(DeskWheel, ThePointerFindsTheCentreAnOptionOrNothing) {
  const ImVec2 c(500, 400);
  struct Case {
    ImVec2 p;
    WheelSpot::Kind kind;
    std::size_t option;
  };
  for (const Case& k : {Case{{500, 332}, WheelSpot::Option, 0},        // exactly 68 above
                        Case{{500, 332.1f}, WheelSpot::Centre, 0},     // 67.9
                        Case{{500, 400 - 185}, WheelSpot::Option, 0},  // the outer edge
                        Case{{500, 400 - 186}, WheelSpot::Outside, 0},
                        Case{{600, 400}, WheelSpot::Option, 3},   // a quarter turn of 13
                        Case{{499, 300}, WheelSpot::Option, 12},  // just left of straight up
                        Case{{500, 500}, WheelSpot::Option, 6}}) {
    const WheelSpot spot = wheel_spot(c, k.p, 13);
    EXPECT_EQ(spot.kind, k.kind) << k.p.x << "," << k.p.y;
    if (k.kind == WheelSpot::Option) {
      EXPECT_EQ(spot.option, k.option) << k.p.x << "," << k.p.y;
    }
  }
  EXPECT_EQ(wheel_step(0, 13, -1), 12u);
  EXPECT_EQ(wheel_step(12, 13, 1), 0u);
  EXPECT_EQ(wheel_step(4, 13, 0), 4u);
}

class WheelOnCanvas : public ::testing::Test {
 protected:
  WheelOnCanvas() : f(ImVec2(1200, 900)) {}
  std::optional<CampusAction> frame() {
    std::optional<CampusAction> result;
    f.frame([&] {
      CampusInput in;
      in.room_names = names;
      in.desk_cards = cards;
      in.wheel_providers = providers;
      result = show_campus(in);
    });
    if (result) actions.push_back(*result);
    return result;
  }
  std::vector<CampusAction> click(ImVec2 at) {
    actions.clear();
    f.mouse(at.x, at.y, false);
    frame();
    f.mouse(at.x, at.y, true);
    frame();
    f.mouse(at.x, at.y, false);
    frame();
    return actions;
  }
  std::vector<CampusAction> press(ImGuiKey key) {
    actions.clear();
    f.key(key, true);
    frame();
    f.key(key, false);
    frame();
    return actions;
  }
  // Opens the wheel of room 1 with its "Add agent" button; returns the wheel's centre.
  ImVec2 open() {
    frame();
    const CampusFrameFacts ff = *last_campus_frame(0);
    const ImRect room = ff.rooms[1];
    const ImVec2 button = ff.origin + ImVec2(room.GetCenter().x, room.Max.y - 36) * ff.scale;
    EXPECT_TRUE(click(button).empty());
    EXPECT_EQ(campus_wheel_room(0), std::optional<std::size_t>(1));
    return ff.origin + room.GetCenter() * ff.scale;
  }
  ImVec2 option_point(ImVec2 centre, std::size_t k, std::size_t n) {
    const float a = (static_cast<float>(k) + 0.5f) * 2.0f * std::numbers::pi_v<float> / n;
    const float r = (kWheelInnerRadius + wheel_outer_radius(n)) * 0.5f;
    return centre + ImVec2(std::sin(a), -std::cos(a)) * r;
  }

  ui::testing::ImGuiFixture f;
  std::vector<std::string> names{"Build", "Review"};
  std::vector<std::vector<DeskCard>> cards{{}, {}};
  std::vector<WheelProvider> providers{{0, true}, {1, false}};
  std::vector<CampusAction> actions;
};

TEST_F(WheelOnCanvas, TheCentreOpensTheLauncher) {
  const ImVec2 centre = open();
  const auto got = click(centre + ImVec2(0, 67.5f));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenLauncher{1}));
  EXPECT_FALSE(campus_wheel_room(0));
}

TEST_F(WheelOnCanvas, OptionsLaunchOpenTheLauncherOrDoNothing) {
  const std::size_t n = 10;  // two providers and the eight announced ones
  ImVec2 centre = open();
  auto got = click(option_point(centre, 0, n));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::LaunchProvider{1, 0}));
  EXPECT_FALSE(campus_wheel_room(0));

  centre = open();
  got = click(option_point(centre, 1, n));  // Claude Code, not installed
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenLauncher{1}));

  centre = open();
  EXPECT_TRUE(click(option_point(centre, 5, n)).empty());  // announced: the wheel stays
  EXPECT_TRUE(campus_wheel_room(0));
  // A click off the wheel closes it without an action.
  EXPECT_TRUE(click(ImVec2(5, 890)).empty());
  EXPECT_FALSE(campus_wheel_room(0));
}

TEST_F(WheelOnCanvas, KeysMoveTheSelectionChooseAndClose) {
  open();
  f.mouse(-FLT_MAX, -FLT_MAX);  // no pointer: the keyboard selection is highlighted
  auto got = press(ImGuiKey_Enter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::LaunchProvider{1, 0}));

  open();
  f.mouse(-FLT_MAX, -FLT_MAX);
  press(ImGuiKey_LeftArrow);  // wraps to the last option, an announced one
  EXPECT_TRUE(press(ImGuiKey_Enter).empty());
  EXPECT_TRUE(campus_wheel_room(0));
  press(ImGuiKey_RightArrow);  // back to Codex
  press(ImGuiKey_RightArrow);  // Claude Code, not installed
  got = press(ImGuiKey_Enter);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], CampusAction(action::OpenLauncher{1}));

  open();
  EXPECT_TRUE(press(ImGuiKey_Escape).empty());
  EXPECT_FALSE(campus_wheel_room(0));
}

}  // namespace
}  // namespace kestrane::campus
