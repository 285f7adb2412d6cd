/*
 * Checks the side bar's row texts and row widgets, running the widgets in simulated frames and
 * clicking at points worked out from their layout. Each click test passes testing::click a body
 * that draws one row and gathers what it reports in variables outside the body. Where a test
 * clicks twice, those variables are reset in between, so each expectation speaks of one click
 * alone.
 */
#include "ui/sidebar_rows.h"

#include <gtest/gtest.h>

#include "imgui_fixture.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

TEST(RecentSession, SubtitleTakesEightCharacters) {
  EXPECT_EQ(recent_session_subtitle("Codex", "ab12c"), "Codex · ab12c");
  EXPECT_EQ(recent_session_subtitle("Kiro CLI", "0123456789abcdef0123456789abcdef01234567"),
            "Kiro CLI · 01234567");
  // Multi-byte characters are kept whole: eight é, not eight bytes.
  EXPECT_EQ(recent_session_subtitle("Cursor", "éééééééééé"), "Cursor · éééééééé");
  EXPECT_EQ(recent_session_hover("0123456789"),
            "Provider session 0123456789. Opens temporarily unless you explicitly keep its agent.");
}

// Gives the first active popup window, or null when none is open, so a caller has to check before
// reading its position. Dear ImGui owns the window.
ImGuiWindow* open_popup() {
  for (ImGuiWindow* w : GImGui->Windows)
    if ((w->Flags & ImGuiWindowFlags_Popup) && w->Active) return w;
  return nullptr;
}

TEST(LaunchRow, ForgetAndClickAreSeparate) {
  ImGuiFixture f(ImVec2(300, 200));
  LaunchRowResult seen;
  auto body = [&] {
    LaunchRowResult r = launch_settings_row("Codex default");
    // Each run of the body returns a new result; OR keeps a click that one frame reported when a
    // later frame reports none.
    seen.clicked |= r.clicked;
    seen.forget |= r.forget;
  };
  // The "×" sits at the right edge of the row's content (300 − 4 inner margin).
  testing::click(f, 290, 19, body);
  EXPECT_TRUE(seen.forget);
  EXPECT_FALSE(seen.clicked);
  seen = {};
  testing::click(f, 20, 19, body);
  EXPECT_TRUE(seen.clicked);
  EXPECT_FALSE(seen.forget);
}

TEST(WorkspaceRow, ClickAndMenuChoice) {
  ImGuiFixture f(ImVec2(300, 300));
  WorkspaceRowResult seen;
  auto body = [&] {
    WorkspaceRowResult r = workspace_row("Alpha", false);
    seen.clicked |= r.clicked;
    // Stored only when present, so a later frame without a choice does not erase it.
    if (r.choice) seen.choice = r.choice;
  };
  testing::click(f, 20, 19, body);
  EXPECT_TRUE(seen.clicked);
  EXPECT_FALSE(seen.choice.has_value());
  seen = {};
  // The overflow button ends at the row's right edge: 296 − 24 … 296.
  testing::click(f, 284, 19, body);
  EXPECT_FALSE(seen.clicked);
  ImGuiWindow* popup = open_popup();
  ASSERT_NE(popup, nullptr);
  const float line = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 first = popup->Pos + ImGui::GetStyle().WindowPadding + ImVec2(4, 3);
  // Entries are one line apart, so two lines below the first is the third, whose zero-based index
  // is 2.
  testing::click(f, first.x, first.y + 2 * line, body);
  ASSERT_TRUE(seen.choice.has_value());
  EXPECT_EQ(*seen.choice, 2);
}

TEST(WorkspaceRow, TitleStopsBeforeTheOverflowControl) {
  ImGuiFixture f(ImVec2(300, 300), /*load_fonts=*/true);
  float wrap = 0;
  std::vector<TitleJobRow> rows;
  f.frame([&] {
    // Inside the row the content region is 300 − 4 − 4 wide.
    wrap = title_job_wrap_width(292, kWorkspaceRowReserve);
    rows = layout_title_job("A workspace with a name far too long for the side bar", std::nullopt,
                            wrap);
    workspace_row("A workspace with a name far too long for the side bar", true);
  });
  // 292 less a reserve of 34, which keeps the title clear of the overflow button.
  EXPECT_FLOAT_EQ(wrap, 258);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].text.ends_with("…"));
}

TEST(RecentSessionRow, ClickReported) {
  ImGuiFixture f(ImVec2(300, 200));
  bool clicked = false;
  testing::click(f, 30, 20, [&] { clicked |= recent_session_row("Fix build", "abcdef0123456789", "Codex"); });
  EXPECT_TRUE(clicked);
}

TEST(TitleRow, ReturnsTitleBlockResponse) {
  ImGuiFixture f(ImVec2(300, 200));
  bool clicked = false;
  Response r;
  testing::click(f, 30, 15, [&] {
    // r ends as the last frame's response, which is enough for the rectangle; the click has to be
    // gathered over the frames.
    r = sidebar_title_row("Application settings", std::nullopt, true, kRowAccentSettings);
    clicked |= r.clicked;
  });
  EXPECT_TRUE(clicked);
  EXPECT_FLOAT_EQ(r.rect.Min.x, 4);
  EXPECT_FLOAT_EQ(r.rect.Min.y, 9);
}

}  // namespace
}  // namespace kestrane::ui
