// The look's tables and the rules that make parts of the campus appear or not with zoom.
#include "campus/paint.h"

#include <gtest/gtest.h>

#include "campus/campus.h"
#include "support/imgui_text_capture.h"
#include "ui/imgui_fixture.h"

namespace kestrane::campus {
namespace {

TEST(CampusLook, StatusColoursAndLabels) {
  struct Case {
    std::uint8_t code;
    ui::Color colour;
    std::string_view label;
  };
  const ui::Color green = ui::Color::rgb(0, 245, 160), cyan = ui::Color::rgb(0, 237, 255),
                  amber = ui::Color::rgb(255, 178, 10), rose = ui::Color::rgb(255, 106, 138),
                  muted = ui::Color::rgb(160, 160, 170);
  for (const Case& c :
       {Case{0, green, "Ready"}, Case{1, cyan, "Connecting"}, Case{2, cyan, "Working"},
        Case{3, green, "Turn finished"}, Case{4, amber, "Needs approval"},
        Case{5, rose, "Needs attention"}, Case{6, amber, "Account limit"}, Case{7, muted, "Paused"},
        Case{8, muted, "Offline"}, Case{9, muted, "Terminal running"}}) {
    EXPECT_EQ(status_colour(c.code), c.colour) << int(c.code);
    EXPECT_EQ(status_label(c.code), c.label) << int(c.code);
  }
  EXPECT_EQ(status_colour(200), muted);
  DeskCard card;
  card.status_code = 4;
  EXPECT_EQ(desk_status_text(card), "Needs approval");
  card.status_text = "";
  EXPECT_EQ(desk_status_text(card), "Needs approval");
  card.status_text = "Saved";
  EXPECT_EQ(desk_status_text(card), "Saved");
  EXPECT_EQ(workspace_manager_tint(""), ui::Color::hex(0x62A0FF));
  EXPECT_EQ(room_accent(4), ui::Color::rgb(182, 83, 255));
}

TEST(CampusLook, TheGridSpacingStaysBetween18And190Pixels) {
  EXPECT_FLOAT_EQ(backdrop_grid_spacing(0.01f), 18.0f);
  EXPECT_FLOAT_EQ(backdrop_grid_spacing(1.0f), 72.0f);
  EXPECT_FLOAT_EQ(backdrop_grid_spacing(10.0f), 190.0f);
}

TEST(CampusLook, ATinyManagerSlotIsNeitherDrawnNorClickable) {
  ui::testing::ImGuiFixture f(ImVec2(120, 120));
  const std::vector<std::string> names{"Build", "Review", "Research"};
  auto shown = [&] {
    std::string text;
    f.frame([&] {
      text = kestrane::testing::capture_text([&] {
        CampusInput in;
        in.room_names = names;
        show_campus(in);
      });
    });
    return text;
  };
  shown();
  CampusCamera camera = *campus_camera(0);
  // The fit scale is 100 / 1626 here: the slot is 208 × 0.0615 ≈ 12.8 pixels wide.
  EXPECT_NE(shown().find("Assign room manager"), std::string::npos);
  camera.zoom = 0.5f;  // ≈ 6.4 pixels
  set_campus_camera(0, camera);
  const std::string small = shown();
  EXPECT_EQ(small.find("Assign room manager"), std::string::npos) << small;
  // The workspace manager card keeps its size whatever the zoom.
  EXPECT_NE(small.find("Workspace Command"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::campus
