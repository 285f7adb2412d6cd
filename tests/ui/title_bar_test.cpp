/*
 * Checks the title bar's labels, drag area, window controls and workspace menu, and the campus
 * appearance settings with their provider colours. The widget tests draw in simulated frames and
 * click at points computed from control widths, gaps or a rectangle read from an earlier frame.
 * Results are replaced each frame, so anything reported for a single frame is copied out or
 * counted by the body. A window request is different: the strip writes it only on activation, so
 * it lasts by itself.
 */
#include "ui/title_bar.h"

#include <gtest/gtest.h>

#include "imgui_fixture.h"
#include "ui/campus_appearance.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

TEST(TitleBar, LabelsAndCapacity) {
  EXPECT_EQ(capacity_label(active_count(31, 1)), "32/32 active");
  EXPECT_EQ(capacity_label(0), "0/32 active");
  EXPECT_EQ(rooms_label(3), "3 rooms");
  EXPECT_EQ(workspace_active_label(2), "2 active");
  const char* labels[] = {"Add room",          "Workspace manager", "Plans", "Diagnostics",
                          "Fit campus",        "Reset arrangement", "Workspace settings"};
  // The order matters as well as the words, since the menu test below finds "Plans" by its
  // position.
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(kWorkspaceMenuItems[i].label, labels[i]);
  // The numeric values are fixed here, and Close is 4, not the next number after Minimise.
  EXPECT_EQ(int(WindowAction::Maximise), 0);
  EXPECT_EQ(int(WindowAction::Restore), 1);
  EXPECT_EQ(int(WindowAction::Minimise), 2);
  EXPECT_EQ(int(WindowAction::Close), 4);
}

TEST(TitleBar, DragAreaBetweenStrips) {
  auto area = title_bar_drag_area(300, 900, 0);
  ASSERT_TRUE(area.has_value());
  EXPECT_FLOAT_EQ(area->Min.x, 301);
  EXPECT_FLOAT_EQ(area->Max.x, 899);
  EXPECT_FLOAT_EQ(area->GetHeight(), 40);
  // The area keeps 1 clear of each strip, so a gap of 14 leaves 12 and is accepted, while a gap of
  // 13 leaves 11 and gives no area.
  EXPECT_TRUE(title_bar_drag_area(300, 314, 0).has_value());
  EXPECT_FALSE(title_bar_drag_area(300, 313, 0).has_value());
}

// Holds one window strip with its input and outputs. The body captures this, so it works on the
// harness it was made in and has to be run through that same object.
struct WindowStripHarness {
  ImGuiFixture f{ImVec2(1000, 200)};
  WindowStripInput input;
  std::optional<WindowAction> request;
  WindowStripResult result;
  std::function<void()> body = [this] { result = show_window_controls(input, request, 0); };
};

TEST(WindowStrip, MaximisedShowsRestoreNormalShowsMaximise) {
  for (bool maximised : {true, false}) {
    // A new harness for each case, so a request left by the first cannot satisfy the second.
    WindowStripHarness h;
    h.input.maximised = maximised;
    // Second control from the right: 1000 − 34 − 9 − 34 … 1000 − 34 − 9.
    testing::click(h.f, 1000 - 34 - 9 - 17, 20, h.body);
    ASSERT_TRUE(h.request.has_value());
    EXPECT_EQ(*h.request, maximised ? WindowAction::Restore : WindowAction::Maximise);
  }
}

TEST(WindowStrip, CloseMinimiseAndNothingActivated) {
  WindowStripHarness h;
  h.request = WindowAction::Minimise;  // left unchanged by a frame without activation
  // Well below the 40-high bar, so no control is hovered.
  h.f.mouse(500, 150);
  h.f.frame(h.body);
  h.f.frame(h.body);
  EXPECT_EQ(*h.request, WindowAction::Minimise);
  testing::click(h.f, 1000 - 17, 20, h.body);
  EXPECT_EQ(*h.request, WindowAction::Close);
  // The middle of the third control from the right, 880 to 914. Close has already replaced the
  // initial Minimise, so finding Minimise again proves this click.
  testing::click(h.f, 1000 - 3 * 34 - 2 * 9 + 17, 20, h.body);
  EXPECT_EQ(*h.request, WindowAction::Minimise);
  EXPECT_LT(h.result.left_edge, 1000 - 3 * 34 - 3 * 9);
  EXPECT_FALSE(h.result.update_clicked);
}

TEST(WindowStrip, UpdateEntryReportsItsClickAlsoWhileDownloading) {
  for (const char* label : {"Update 0.2.0 available", "Downloading update\xE2\x80\xA6"}) {
    WindowStripHarness h;
    h.input.update_label = label;
    // The left edge depends on the label's width, so one frame is drawn to learn it before the
    // click point is computed.
    h.f.frame(h.body);
    // The entry starts 9 right of the separator at the strip's left edge.
    EXPECT_NEAR(h.result.update_rect.Min.x, h.result.left_edge + 1 + 9, 0.5f) << label;
    const float x = h.result.left_edge + 1 + 9 + 5;
    bool clicked = false;
    testing::click(h.f, x, 20, [&] { h.body(); clicked |= h.result.update_clicked; });
    EXPECT_TRUE(clicked) << label;
    EXPECT_FALSE(h.request.has_value());
  }
}

TEST(WorkspaceStrip, MenuChoiceClosesMenu) {
  ImGuiFixture f(ImVec2(1000, 400));
  WorkspaceStripResult result;
  std::optional<WorkspaceMenuChoice> chosen;
  auto body = [&] {
    result = show_workspace_actions_menu({3, 2});
    // Kept apart from result, which the next frame overwrites.
    if (result.choice) chosen = result.choice;
  };
  testing::click(f, 8, 20, body);
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
  ASSERT_NE(popup, nullptr);
  EXPECT_GT(result.right_edge, 50);
  const float line = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 first = popup->Pos + ImGui::GetStyle().WindowPadding + ImVec2(4, 3);
  testing::click(f, first.x, first.y + 2 * line, body);  // "Plans"
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, WorkspaceMenuChoice::Plans);
  // The menu's window stops being active only in a frame that no longer draws it, so one more is
  // run. The pointer is cleared first because the loop assigns it only on a match.
  f.frame(body);
  popup = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) popup = w;
  EXPECT_EQ(popup, nullptr);
}

TEST(CampusAppearance, DefaultsAndOverrides) {
  ProviderColorMap map;
  EXPECT_EQ(provider_color(map, "Codex"), (Rgb{85, 235, 193}));
  EXPECT_EQ(provider_color(map, "Claude Code"), (Rgb{248, 161, 113}));
  EXPECT_EQ(provider_color(map, "Kiro CLI"), (Rgb{182, 123, 255}));
  EXPECT_EQ(provider_color(map, "Cursor"), (Rgb{95, 176, 255}));
  EXPECT_EQ(provider_color(map, "OpenCode"), (Rgb{218, 224, 235}));
  EXPECT_EQ(provider_color(map, "codex"), (Rgb{160, 160, 170}));  // exact names only
  // Picking the colour already in effect reports no change and stores no override, so the map
  // stays empty.
  EXPECT_FALSE(apply_picked_color(map, "Kiro CLI", {182, 123, 255}));
  EXPECT_TRUE(map.empty());
  EXPECT_TRUE(apply_picked_color(map, "Kiro CLI", {1, 2, 3}));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, "Kiro CLI");
  EXPECT_EQ(provider_color(map, "Kiro CLI"), (Rgb{1, 2, 3}));
}

TEST(CampusAppearance, CheckboxTwiceSavesTwiceAndRestoreSavesOnce) {
  ImGuiFixture f(ImVec2(600, 400));
  bool reduced = false;
  ProviderColorMap map;
  int saves = 0;
  // Counts the frames that ask for a save. Two clicks on the checkbox turn it on and off again,
  // which makes two saves and leaves reduced false.
  auto body = [&] { saves += show_campus_appearance(reduced, map) ? 1 : 0; };
  testing::click(f, 8, 8, body);
  testing::click(f, 8, 8, body);
  EXPECT_EQ(saves, 2);
  EXPECT_FALSE(reduced);
  // "Restore provider colors" with an empty map still saves once. It is the last item.
  ImVec2 restore;
  f.frame([&] {
    body();
    // Reads the last item drawn, so it has to come straight after body().
    restore = ImGui::GetItemRectMin() + ImVec2(5, 5);
  });
  saves = 0;
  testing::click(f, restore.x, restore.y, body);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(map.empty());
}

}  // namespace
}  // namespace kestrane::ui
