#include "ui/chrome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui_fixture.h"
#include "ui/fonts.h"
#include "ui/theme.h"

namespace kestrane::ui {
namespace {

using testing::ImGuiFixture;

TEST(TabShape, SlantedLeftEdge) {
  const float x = 100, y = 0, w = 80;
  struct Case {
    ImVec2 p;
    bool inside;
  };
  const Case cases[] = {
      {{101, 1}, false},    // in the rectangle, left of the slanted edge near the top
      {{101, 39.5f}, true}, // near the bottom the edge is at x
      {{108, 1}, true},     // right of the edge at the top
      {{104, 20}, true},    // edge at x + 3.5 half way down
      {{103, 20}, false},
      {{179.9f, 39}, true},
      {{180, 20}, false},   // the allocated rectangle ends at x + w
      {{150, -1}, false},
      {{150, 40}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tab_shape_contains(x, y, w, c.p), c.inside) << c.p.x << "," << c.p.y;
}

TEST(TabLayout, WidthsAndLefts) {
  EXPECT_FLOAT_EQ(tab_width(40), 91);
  EXPECT_FLOAT_EQ(name_plate_width(60), 82);
  const auto lefts = tab_lefts(10, 60, {40, 30, 50, 20});
  EXPECT_FLOAT_EQ(lefts[0], 92);
  EXPECT_FLOAT_EQ(lefts[1], 183);
  EXPECT_FLOAT_EQ(lefts[2], 264);
  EXPECT_FLOAT_EQ(lefts[3], 365);
}

TEST(TabLayout, WhichTabAPointHits) {
  const std::array<float, 4> labels{40, 30, 50, 20};
  // Lefts: 92, 183, 264, 365 (see above), widths 91, 81, 101, 71.
  EXPECT_EQ(tab_hit(10, 0, 60, labels, {100, 20}), 0u);
  EXPECT_EQ(tab_hit(10, 0, 60, labels, {200, 39}), 1u);
  // Near the top, the slanted edge of "tasks" lies at 190: 185 still belongs to no tab,
  // since the rectangle of "campus" ends at 183.
  EXPECT_FALSE(tab_hit(10, 0, 60, labels, {185, 1}).has_value());
  EXPECT_EQ(tab_hit(10, 0, 60, labels, {435, 20}), 3u);
  EXPECT_FALSE(tab_hit(10, 0, 60, labels, {436, 20}).has_value());
  EXPECT_FALSE(tab_hit(10, 0, 60, labels, {50, 20}).has_value());  // the name plate
}

TEST(TabTable, LabelsViewsAndOrder) {
  EXPECT_STREQ(kWorkspaceTabs[0].label, "campus");
  EXPECT_STREQ(kWorkspaceTabs[1].label, "tasks");
  EXPECT_STREQ(kWorkspaceTabs[2].label, "managers");
  EXPECT_STREQ(kWorkspaceTabs[3].label, "plans");
  EXPECT_EQ(int(kWorkspaceTabs[0].view), 0);
  EXPECT_EQ(int(kWorkspaceTabs[1].view), 3);
  EXPECT_EQ(int(kWorkspaceTabs[2].view), 5);
  EXPECT_EQ(int(kWorkspaceTabs[3].view), 4);
}

// Geometry of the strip as drawn at the host window's origin.
struct Strip {
  std::array<float, 4> lefts;
  std::array<float, 4> widths;
};
Strip strip_geometry(const char* name) {
  Strip s{};
  const float name_w = text_size(FontFamily::Proportional, kNamePlateTextSize, name).x;
  std::array<float, 4> labels{};
  for (int i = 0; i < 4; ++i) {
    labels[i] = text_size(FontFamily::Proportional, kTabLabelSize, kWorkspaceTabs[i].label).x;
    s.widths[i] = tab_width(labels[i]);
  }
  s.lefts = tab_lefts(0, name_w, labels);
  return s;
}

// Wide enough for any strip: every text shows whole.
constexpr float kRoomForAll = 1.0e6f;

// The strip of `name` fitted to `width` and drawn, as the workspace header draws it.
std::optional<WorkspaceView> fitted_tabs(WorkspaceTabStrip& strip, std::string_view name, float width,
                                         bool show_selected, WorkspaceView current,
                                         std::array<ImRect, 4>* rects = nullptr) {
  fit_workspace_tabs(strip, name, width);
  if (rects) *rects = {};
  return show_workspace_tabs(strip, show_selected, current, rects);
}

struct TabsHarness {
  ImGuiFixture f{ImVec2(900, 300)};
  WorkspaceTabStrip tabs;
  std::optional<WorkspaceView> last;
  bool show_selected = true;
  WorkspaceView current = WorkspaceView::Campus;
  std::function<void()> body = [this] {
    if (auto v = fitted_tabs(tabs, "Alpha", kRoomForAll, show_selected, current)) last = v;
  };
  Strip strip() {
    Strip s;
    f.frame([&] { s = strip_geometry("Alpha"); });
    return s;
  }
};

TEST(WorkspaceTabs, ClickInsideShapeActivatesItsView) {
  TabsHarness h;
  const Strip s = h.strip();
  testing::click(h.f, s.lefts[1] + s.widths[1] / 2, 20, h.body);
  ASSERT_TRUE(h.last.has_value());
  EXPECT_EQ(*h.last, WorkspaceView::Tasks);
}

TEST(WorkspaceTabs, ClickLeftOfSlantNearTopActivatesNothing) {
  TabsHarness h;
  const Strip s = h.strip();
  // Left of managers' slanted edge at the top: inside managers' rectangle only. The
  // tasks tab's rectangle ends where managers' begins, so nothing is hit.
  testing::click(h.f, s.lefts[2] + 1.0f, 1.0f, h.body);
  EXPECT_FALSE(h.last.has_value());
}

using testing::has_vertex_colour;

TEST(WorkspaceTabs, SelectionFlagOffDrawsNoSelectedTabButClicksStillWork) {
  TabsHarness h;
  h.current = WorkspaceView::Tasks;
  h.f.frame(h.body);
  EXPECT_TRUE(has_vertex_colour(h.f.last_draw_list(), to_imgui(Color::hex(0x2C3031))));
  h.show_selected = false;
  h.f.frame(h.body);
  EXPECT_FALSE(has_vertex_colour(h.f.last_draw_list(), to_imgui(Color::hex(0x2C3031))));
  EXPECT_FALSE(has_vertex_colour(h.f.last_draw_list(), to_imgui(palette::kCyan)));
  const Strip s = h.strip();
  testing::click(h.f, s.lefts[3] + s.widths[3] / 2, 30, h.body);
  ASSERT_TRUE(h.last.has_value());
  EXPECT_EQ(*h.last, WorkspaceView::Plans);
}

TEST(WorkspaceTabs, KeyboardFocusShowsOutlineAndSpaceOrEnterActivates) {
  for (int key : {int(ImGuiKey_Space), int(ImGuiKey_Enter)}) {
    TabsHarness h;
    h.f.mouse(-100, -100);
    ImGuiID managers = 0;
    h.f.frame([&] {
      ImGui::PushID("workspace-tabs");
      managers = ImGui::GetID("managers");
      ImGui::PopID();
      h.body();
    });
    h.f.frame([&] {
      ImGui::FocusWindow(ImGui::GetCurrentWindow());
      ImGui::SetFocusID(managers, ImGui::GetCurrentWindow());
      GImGui->NavDisableHighlight = false;
      h.body();
    });
    h.f.frame(h.body);
    EXPECT_TRUE(has_vertex_colour(h.f.last_draw_list(), to_imgui(palette::kCyan)));
    EXPECT_FALSE(h.last.has_value());
    h.f.key(key, true);
    h.f.frame(h.body);
    h.f.key(key, false);
    h.f.frame(h.body);
    ASSERT_TRUE(h.last.has_value()) << key;
    EXPECT_EQ(*h.last, WorkspaceView::Managers);
  }
}

TEST(ResizeZones, TableOfRectangles) {
  const auto z = resize_zones(ImRect(0, 0, 1000, 800));
  using D = ResizeDirection;
  const D order[] = {D::NorthWest, D::NorthEast, D::SouthWest, D::SouthEast,
                     D::North,     D::South,     D::West,      D::East};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(z[i].direction, order[i]);
  EXPECT_EQ(z[1].rect.Min.x, 986);
  EXPECT_EQ(z[3].rect.Min.y, 786);
  // Edge zones leave 14 px at each end to the corners.
  EXPECT_EQ(z[4].rect.Min.x, 14);
  EXPECT_EQ(z[4].rect.Max.x, 986);
  EXPECT_EQ(z[4].rect.Max.y, 6);
  EXPECT_EQ(z[7].rect.Min.x, 994);
  EXPECT_EQ(z[7].rect.Min.y, 14);
  EXPECT_EQ(z[7].rect.Max.y, 786);
  EXPECT_EQ(z[0].cursor, ImGuiMouseCursor_ResizeNWSE);
  EXPECT_EQ(z[1].cursor, ImGuiMouseCursor_ResizeNESW);
  EXPECT_EQ(z[5].cursor, ImGuiMouseCursor_ResizeNS);
  EXPECT_EQ(z[6].cursor, ImGuiMouseCursor_ResizeEW);
}

TEST(ResizeZones, DragInCornerStartsDiagonalResize) {
  ImGuiFixture f(ImVec2(1000, 800));
  std::optional<ResizeDirection> started;
  ImGuiMouseCursor cursor = ImGuiMouseCursor_Arrow;
  auto body = [&] {
    if (auto d = window_resize_zones()) started = d;
    cursor = ImGui::GetMouseCursor();
  };
  f.mouse(995, 795);
  f.frame(body);
  f.frame(body);
  EXPECT_EQ(cursor, ImGuiMouseCursor_ResizeNWSE);
  f.mouse(995, 795, true);
  f.frame(body);
  EXPECT_FALSE(started.has_value());
  f.mouse(1010, 810, true);
  f.frame(body);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, ResizeDirection::SouthEast);
}

// The "⋯" button drawn after the tabs, as the workspace header draws it, and its menu.
struct PanelsMenuHarness {
  ImGuiFixture f{ImVec2(1200, 300)};
  WorkspaceTabStrip tabs;
  OverflowButtonResult last;
  std::vector<WorkspacePanel> chosen;
  std::function<void()> body = [this] {
    fitted_tabs(tabs, "Alpha", kRoomForAll, true, WorkspaceView::Campus);
    ImGui::SameLine();
    last = show_overflow_button(0.0f);
    if (last.chosen) chosen.push_back(*last.chosen);
  };
  bool menu_open() const { return last.entry_rects.has_value(); }
  void open_menu() {
    f.frame(body);
    const ImVec2 c = last.button.GetCenter();
    testing::click(f, c.x, c.y, body);
    f.frame(body);
  }
  void click_entry(std::size_t i) {
    ASSERT_TRUE(menu_open());
    const ImVec2 c = (*last.entry_rects)[i].GetCenter();
    testing::click(f, c.x, c.y, body);
    f.frame(body);
  }
};

TEST(PanelsMenu, FollowsTheTabsAndListsTheFourPanelsInOrder) {
  PanelsMenuHarness h;
  h.f.frame(h.body);
  Strip s;
  h.f.frame([&] { s = strip_geometry("Alpha"); h.body(); });
  EXPECT_GE(h.last.button.Min.x, s.lefts[3] + s.widths[3]);
  EXPECT_FLOAT_EQ(h.last.button.GetCenter().y, kTabHeight * 0.5f);
  EXPECT_FALSE(h.menu_open());
  h.open_menu();
  ASSERT_TRUE(h.menu_open());
  const char* labels[] = {"Conversations", "Terminals", "Application connections", "Workspace settings"};
  for (std::size_t i = 0; i < kOverflowEntries.size(); ++i) {
    EXPECT_STREQ(kOverflowEntries[i].label, labels[i]);
    if (i) {
      EXPECT_GT((*h.last.entry_rects)[i].Min.y, (*h.last.entry_rects)[i - 1].Min.y);
    }
  }
  // The menu opens below the button.
  EXPECT_GE((*h.last.entry_rects)[0].Min.y, h.last.button.Max.y);
}

TEST(PanelsMenu, EachEntryChoosesItsPanelOnceAndClosesTheMenu) {
  const WorkspacePanel panels[] = {WorkspacePanel::Conversations, WorkspacePanel::Terminals,
                                   WorkspacePanel::ApplicationConnections,
                                   WorkspacePanel::WorkspaceSettings};
  for (std::size_t i = 0; i < kOverflowEntries.size(); ++i) {
    PanelsMenuHarness h;
    h.open_menu();
    h.click_entry(i);
    EXPECT_EQ(h.chosen, std::vector<WorkspacePanel>{panels[i]}) << kOverflowEntries[i].label;
    EXPECT_FALSE(h.menu_open()) << kOverflowEntries[i].label;
    // The same entry again chooses the same panel again.
    h.open_menu();
    h.click_entry(i);
    EXPECT_EQ(h.chosen, (std::vector<WorkspacePanel>{panels[i], panels[i]}));
  }
}

TEST(PanelsMenu, ClosingWithoutChoosingChoosesNothing) {
  PanelsMenuHarness h;
  h.open_menu();
  ASSERT_TRUE(h.menu_open());
  testing::click(h.f, 1100, 250, h.body);
  h.f.frame(h.body);
  EXPECT_FALSE(h.menu_open());
  EXPECT_TRUE(h.chosen.empty());
}

// ---- The strip fitted to a width --------------------------------------------------------

// Name, campus, tasks, managers, plans: their widths whole and cut to three characters.
constexpr std::array<float, 5> kWhole = {90, 40, 30, 55, 35};
constexpr std::array<float, 5> kShortest = {35, 30, 25, 30, 28};
// The plate and the four tabs beside their texts: 22 + 4 × 51.
constexpr float kFrame = 226;

TEST(TabStripFit, ShortensTheWidestTextsFirstThenLeavesTabsOutFromTheRight) {
  struct Case {
    const char* what;
    float width;
    std::size_t tabs;
    std::array<float, 5> most;  // 0: shows whole
  };
  const Case cases[] = {
      {"all whole", kFrame + 250, 4, {0, 0, 0, 0, 0}},
      // 16 short: the name alone gives way, to where the next widest (55) would.
      {"the name first", kFrame + 234, 4, {74, 0, 0, 0, 0}},
      // 60 short: the name and "managers" both at one width.
      {"the widest two", kFrame + 190, 4, {42.5f, 0, 0, 42.5f, 0}},
      {"every text at its shortest", kFrame + 148, 4, {35, 30, 25, 30, 28}},
      // Less than that: "plans" is left out and the other three tabs fit again.
      {"plans left out", kFrame + 147, 3, {73, 0, 0, 0, 0}},
      {"only the campus", 22 + 51 + 35 + 30, 1, {35, 30, 0, 0, 0}},
      {"no tab", 22 + 40, 0, {40, 0, 0, 0, 0}},
      {"the name below its shortest", 22 + 20, 0, {20, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TabStripFit fit = fit_tab_strip(c.width, kWhole, kShortest);
    EXPECT_EQ(fit.tabs, c.tabs);
    float taken = 22 + 51 * static_cast<float>(fit.tabs);
    for (std::size_t i = 0; i <= fit.tabs; ++i) {
      taken += std::min(fit.text_widths[i], kWhole[i]);
      if (c.most[i] == 0)
        EXPECT_GE(fit.text_widths[i], kWhole[i]) << "text " << i << " is cut";
      else
        EXPECT_NEAR(fit.text_widths[i], c.most[i], 0.05f) << "text " << i;
    }
    EXPECT_LE(taken, c.width + 0.01f);
  }
}

// A strip a little short of room keeps its four tabs and shortens the widest label with
// "…" (a short name stays whole); one much shorter draws only the tabs it keeps, within the width, and the "⋯" menu
// lists the others first: one of them, chosen, is the view the menu returns.
TEST(PanelsMenu, ListsTheTabsTheStripLeavesOutAndChoosesTheirViews) {
  ImGuiFixture f{ImVec2(1200, 300)};
  WorkspaceTabStrip strip;
  std::array<ImRect, 4> rects;
  OverflowButtonResult last;
  std::vector<WorkspaceView> chosen;
  float width = 0.0f;
  const auto body = [&] {
    fitted_tabs(strip, "MARROWFEN", width, true, WorkspaceView::Campus, &rects);
    ImGui::SameLine();
    last = show_overflow_button(0.0f, strip.tabs, true, WorkspaceView::Campus);
    if (last.view) chosen.push_back(*last.view);
  };
  f.frame([&] { width = workspace_tabs_width("MARROWFEN") - 12.0f; });
  f.frame(body);
  EXPECT_EQ(strip.tabs, 4u);
  // A name as short as this one stays whole: "managers", the widest label, gives way (cut to
  // as many bytes as it has whole); the others stay whole.
  EXPECT_EQ(strip.name, "MARROWFEN");
  EXPECT_TRUE(strip.labels[2].starts_with("man") && strip.labels[2].ends_with("\xE2\x80\xA6")) << strip.labels[2];
  for (std::size_t i : {0, 1, 3}) EXPECT_EQ(strip.labels[i], kWorkspaceTabs[i].label);
  EXPECT_LE(rects[3].Max.x, width + 0.5f);

  width = 200.0f;
  f.frame(body);
  ASSERT_GE(strip.tabs, 1u);
  ASSERT_LT(strip.tabs, 3u) << "the test wants plans and managers left out";
  EXPECT_LE(rects[strip.tabs - 1].Max.x, width + 0.5f);
  for (std::size_t i = strip.tabs; i < 4; ++i) EXPECT_EQ(rects[i].GetWidth(), 0.0f) << "a tab left out was drawn";
  testing::click(f, last.button.GetCenter().x, last.button.GetCenter().y, body);
  f.frame(body);
  ASSERT_TRUE(last.entry_rects.has_value());
  EXPECT_EQ(last.tab_entry_rects[0].GetWidth(), 0.0f) << "a tab of the strip is listed";
  EXPECT_GT(last.tab_entry_rects[3].Min.y, last.tab_entry_rects[2].Min.y);
  EXPECT_GT((*last.entry_rects)[0].Min.y, last.tab_entry_rects[3].Min.y);
  testing::click(f, last.tab_entry_rects[3].GetCenter().x, last.tab_entry_rects[3].GetCenter().y, body);
  f.frame(body);
  EXPECT_EQ(chosen, std::vector<WorkspaceView>{WorkspaceView::Plans});
  EXPECT_FALSE(last.entry_rects.has_value()) << "the menu stays open";
}

// What the strip draws at a width, read back from the glyphs drawn in each place, and what
// each text says on hover: a text drawn whole says nothing more; one shortened to its room
// ends with "…" inside it and says itself whole; a tab left out is drawn nowhere.
TEST(WorkspaceTabs, EachTabDrawsItsTextAndAShortenedOneEndsWithAnEllipsisAndSaysItselfWholeOnHover) {
  ImGuiFixture f{ImVec2(1200, 300), /*load_fonts=*/true};
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  // No space in the long name: a space draws no glyph, so none would be read back.
  constexpr std::string_view kLongName = "Marrowfen-harbour-crossing-east-annex";
  enum class Shown { Whole, Shortened, LeftOut };
  struct Case {
    const char* what;
    std::string_view name;
    float width;                 // 0: the whole strip's width less `short_of_room`
    float short_of_room;
    std::array<Shown, 5> texts;  // the name, then the tabs in kWorkspaceTabs order
  };
  using enum Shown;
  const Case cases[] = {
      // A point to spare: the fit sums the same widths in another order, and at its whole
      // width to the last bit the strip may give way.
      {"room for all", "MARROWFEN", 0.0f, -1.0f, {Whole, Whole, Whole, Whole, Whole}},
      // A short name stays whole; the widest labels give way.
      {"a little short", "MARROWFEN", 0.0f, 12.0f, {Whole, Shortened, Whole, Shortened, Whole}},
      // The widest text gives way first: here the name.
      {"a long name", kLongName, 0.0f, 40.0f, {Shortened, Whole, Whole, Whole, Whole}},
      {"room for three tabs", "MARROWFEN", 355.0f, 0.0f, {Whole, Shortened, Whole, Shortened, LeftOut}},
      {"room for the name alone", kLongName, 170.0f, 0.0f, {Shortened, LeftOut, LeftOut, LeftOut, LeftOut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkspaceTabStrip strip;
    std::array<ImRect, 4> rects;
    float width = c.width;
    f.frame([&] {
      if (width == 0.0f) width = workspace_tabs_width(c.name) - c.short_of_room;
    });
    // No tab selected: a selected label is drawn twice, half a point apart, for weight.
    const auto body = [&] { fitted_tabs(strip, c.name, width, false, WorkspaceView::Campus, &rects); };
    f.mouse(-100, -100);
    f.frame(body);
    f.frame(body);
    const float plate_right = rects[0].GetWidth() > 0.0f ? rects[0].Min.x : width;
    const std::array<ImRect, 5> places = {ImRect(0, 0, plate_right, kTabHeight), rects[0], rects[1], rects[2],
                                          rects[3]};
    std::array<std::string, 5> drawn;
    for (std::size_t i = 0; i < places.size(); ++i) drawn[i] = testing::drawn_text(places[i]);
    const std::string everything = testing::drawn_text(ImRect(0, 0, 1200, 300));
    for (std::size_t i = 0; i < places.size(); ++i) {
      const std::string_view whole = i == 0 ? c.name : std::string_view(kWorkspaceTabs[i - 1].label);
      SCOPED_TRACE(std::string(whole));
      if (c.texts[i] == LeftOut) {
        EXPECT_EQ(places[i].GetWidth(), 0.0f) << "a tab left out was drawn";
        EXPECT_EQ(everything.find(whole), std::string::npos) << "a tab left out is drawn: " << everything;
        continue;
      }
      if (c.texts[i] == Whole) {
        EXPECT_EQ(drawn[i], whole);
      } else {
        EXPECT_NE(drawn[i], whole);
        EXPECT_TRUE(drawn[i].ends_with(kEllipsis)) << drawn[i];
        EXPECT_TRUE(whole.starts_with(drawn[i].substr(0, drawn[i].size() - kEllipsis.size()))) << drawn[i];
        EXPECT_GE(drawn[i].size(), kEllipsis.size() + 3) << "shorter than its first three characters";
      }
      EXPECT_LE(places[i].Max.x, width + 0.5f) << "drawn past the strip's width";
      // Pointed at, in the middle of its place.
      const ImVec2 at = places[i].GetCenter();
      f.mouse(at.x, at.y);
      f.frame(body);
      f.frame(body);
      if (c.texts[i] == Whole)
        EXPECT_EQ(testing::shown_tooltip_text(), std::nullopt) << "a whole text says more on hover";
      else
        EXPECT_EQ(testing::shown_tooltip_text(), std::optional<std::string>(whole)) << "not said whole on hover";
      f.mouse(-100, -100);
      f.frame(body);
    }
  }
}

TEST(WindowControl, CloseHoverFillDiffersFromOthers) {
  ImGuiFixture f(ImVec2(400, 100));
  WindowControl kind = WindowControl::Close;
  Response r;
  auto body = [&] { r = paint_window_control(kind); };
  f.mouse(17, 20);
  f.frame(body);
  f.frame(body);
  EXPECT_TRUE(r.hovered);
  EXPECT_EQ(r.rect.GetWidth(), 34);
  EXPECT_EQ(r.rect.GetHeight(), 40);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(Color::hex(0x9A485B))));
  kind = WindowControl::Minimise;
  f.frame(body);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(Color::hex(0x1E1E21))));
  EXPECT_FALSE(has_vertex_colour(f.last_draw_list(), to_imgui(Color::hex(0x9A485B))));
  bool clicked = false;
  testing::click(f, 17, 20, [&] { clicked |= paint_window_control(kind).clicked; });
  EXPECT_TRUE(clicked);
}

TEST(Divider, HairlineRectAndNextItemDirectlyBelow) {
  ImGuiFixture f(ImVec2(300, 100));
  ImRect r;
  float next_y = 0;
  f.frame([&] {
    ImGui::Dummy(ImVec2(10, 40));
    r = top_bar_divider();
    next_y = ImGui::GetCursorScreenPos().y;
  });
  EXPECT_FLOAT_EQ(r.Min.y, 40);
  EXPECT_FLOAT_EQ(r.GetHeight(), 1);
  EXPECT_FLOAT_EQ(r.GetWidth(), 300);
  EXPECT_FLOAT_EQ(next_y, 41);
  EXPECT_TRUE(has_vertex_colour(f.last_draw_list(), to_imgui(palette::kVioletHairline)));
}

}  // namespace
}  // namespace kestrane::ui

namespace kestrane::ui {
namespace {

TEST(WorkspaceTabs, TabKeyMovesFocusOntoTheTabs) {
  testing::ImGuiFixture f(ImVec2(900, 300));
  WorkspaceTabStrip tabs;
  std::optional<WorkspaceView> last;
  auto body = [&] {
    if (auto v = fitted_tabs(tabs, "Alpha", kRoomForAll, true, WorkspaceView::Campus)) last = v;
  };
  f.mouse(-100, -100);
  f.frame([&] {
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
    body();
  });
  f.frame(body);
  // Tab twice: campus, then tasks.
  for (int i = 0; i < 2; ++i) {
    f.key(ImGuiKey_Tab, true);
    f.frame(body);
    f.key(ImGuiKey_Tab, false);
    f.frame(body);
  }
  f.frame(body);
  bool outline = false;
  for (const ImDrawVert& vtx : f.last_draw_list()->VtxBuffer)
    if (vtx.col == to_imgui(palette::kCyan) && vtx.pos.y < 0) outline = true;  // drawn at y − 3
  EXPECT_TRUE(outline);
  f.key(ImGuiKey_Enter, true);
  f.frame(body);
  f.key(ImGuiKey_Enter, false);
  f.frame(body);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, WorkspaceView::Tasks);
}

}  // namespace
}  // namespace kestrane::ui

namespace kestrane::ui {
namespace {

TEST(WorkspaceTabs, ShiftTabMovesFocusBack) {
  testing::ImGuiFixture f(ImVec2(900, 300));
  WorkspaceTabStrip tabs;
  std::optional<WorkspaceView> last;
  auto body = [&] {
    if (auto v = fitted_tabs(tabs, "Alpha", kRoomForAll, true, WorkspaceView::Campus)) last = v;
  };
  auto press = [&](int key) {
    f.key(key, true);
    f.frame(body);
    f.key(key, false);
    f.frame(body);
  };
  f.mouse(-100, -100);
  f.frame([&] {
    ImGui::FocusWindow(ImGui::GetCurrentWindow());
    body();
  });
  for (int i = 0; i < 4; ++i) press(ImGuiKey_Tab);  // show, tasks, managers, plans
  f.io().KeyShift = true;
  press(ImGuiKey_Tab);  // back to managers
  f.io().KeyShift = false;
  press(ImGuiKey_Space);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, WorkspaceView::Managers);
}

}  // namespace
}  // namespace kestrane::ui
