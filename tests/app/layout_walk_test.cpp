// The main window's pages walked at its smallest size and at the sizes a laptop and a large
// screen give, with the agent inspector open and closed: on each, the controls the window
// traces lie within the visible area of the panel that draws them and none covers another
// (or the inspector's close tab). At every size, with the update offered in the top bar
// too, each workspace tab and the "⋯" menu are reached by a click, and a sideways wheel
// scrolls only a page wider than its area, with its scroll bar shown. The scene is the
// first start's workspace (three rooms), a bash terminal and an OpenCode agent with a
// session, whose inspector is the one opened. At every size the inspector is also walked
// at its fullest (a tool permission pending, the provider settings header, the find bar
// and the diagnostics open, the microphone offered): nothing of it is cut, and what a part
// of it cannot show in the smallest window it scrolls to with its bar shown. Every dialog,
// opened at widths between the smallest window's and a large screen's with an inspector
// opened and clicked into after it, lies whole in the window, its action row in view, in
// front of every panel wherever the pointer meets it; a dialog opened from another (the
// folder chooser, the deletion of a workspace) stands in front of that one too, and takes
// a click; it closes with that one, and when that one turns to another workspace, while
// its own way out leaves what was typed in that one in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include "app/accounts_host.h"
#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/layout_scene.h"
#include "app/folder_browser.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/opencode_agent.h"
#include "app/terminal_sessions.h"
#include "app/updates_host.h"
#include "app/workspace_actions.h"
#include "app/workspace_dialogs.h"
#include "app/workspace_windows.h"
#include "campus/campus.h"
#include "dictation/fakes.h"
#include "inspector/account_switch_dialog.h"
#include "inspector/accounts_page.h"
#include "manager/records/commands.h"
#include "manager/runtime/runtime.h"
#include "manager/view/task_views.h"
#include "imgui_internal.h"
#include "platform/clock.h"
#include "support/eventually.h"
#include "support/layout_check.h"
#include "support/temp_dir.h"
#include "ui/chrome.h"
#include "ui/imgui_fixture.h"  // tests/ui
#include "ui/text.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::across_panel;
using kestrane::testing::controls_named;
using kestrane::testing::exactly;
using kestrane::testing::inside_panel;
using kestrane::testing::LayoutRects;
using kestrane::testing::none_overlap;
using kestrane::testing::none_overlaps_any;
using kestrane::testing::stands_above;

struct WalkScene {
  ShortCompactTime compact;
  Harness h{{"kestrane"}, nullptr, [](AppContext& c) { c.env = layout_trace_env; }};
  acp::AcpSession* session = nullptr;

  WalkScene(int width, int height) {
    h.width = width;
    h.height = height;
    // The test program shares one toolkit context, where the campus keeps its camera: a
    // scene begins fitted, as a started program does, whatever an earlier one zoomed to.
    campus::request_campus_view(0);
    App& app = *h.app;
    app.terminals.push_back(std::make_unique<FakeTerminal>("bash", 0, true, 0));
    session = &add_opencode_agent(app, "ses-walk");
    // The footer's model picker, as OpenCode's session reports it.
    session->config_options = {acp::ConfigOption{"model", "Model", "model", "fake/fake-model",
                                                {{"fake/fake-model", "Fake/Fake Model", ""}}}};
  }

  LayoutRects settled() { return settled_rects(*h.app, [&] { h.frame(); }); }
};

// ---- What each page must show whole --------------------------------------------------

std::vector<std::string> with(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

// What lies beside the page and must not be covered by it.
const std::vector<std::string> kInspectorPanel = {"chat-inspector", "chat-inspector-close"};

// The campus: the room chips above the canvas (each room's desk count and its terminal
// launcher) stay in the page and wrap rather than run under the inspector; on the canvas
// the workspace manager's card covers no room's name plate, a room's manager label runs
// through neither its plate nor its slot's edge, the empty slot's text stays in the slot,
// and each desk's activity line stays inside the desk (clear of the outline a selected
// desk gets), below its status panel.
void check_campus(const LayoutRects& rects) {
  const auto chips = controls_named(rects, {"room-desks-", "launch-terminal-"}, exactly(6));
  EXPECT_TRUE(inside_panel(rects, "central-visible", chips));
  EXPECT_TRUE(none_overlap(rects, chips));
  EXPECT_TRUE(none_overlaps_any(rects, chips, kInspectorPanel));

  const auto plates = controls_named(rects, {"campus-room-plate-"}, exactly(3));
  EXPECT_TRUE(none_overlaps_any(rects, {"campus-director"}, plates));
  const auto labels = controls_named(rects, {"campus-manager-label-"}, exactly(3));
  EXPECT_TRUE(none_overlaps_any(rects, labels, with(plates, controls_named(rects, {"campus-manager-slot-edge-"}, exactly(3)))));
  for (const std::string& assign : controls_named(rects, {"campus-manager-assign-"}, exactly(3))) {
    const std::string room = assign.substr(std::string("campus-manager-assign-").size());
    EXPECT_TRUE(inside_panel(rects, "campus-manager-slot-" + room, {assign}));
    EXPECT_TRUE(none_overlaps_any(rects, {assign}, labels));
  }
  const auto activities = controls_named(rects, {"campus-desk-activity-"}, exactly(2));  // the terminal's and the agent's
  for (const std::string& activity : activities) {
    const std::string key = activity.substr(std::string("campus-desk-activity-").size());
    EXPECT_TRUE(inside_panel(rects, "campus-desk-" + key, {activity}));
    EXPECT_TRUE(none_overlap(rects, {activity, "campus-desk-status-" + key}));
  }
}

// The strip's tabs the header draws and its "⋯": all four tabs where the window is larger
// than its smallest; there, beside the inspector, the strip may leave tabs out for "⋯" to
// list (EveryTabAndThePanelsMenuAreReachedByAClickAtEverySize reaches them).
std::vector<std::string> strip_controls(const LayoutRects& rects) {
  std::vector<std::string> strip = controls_named(rects, {"tab-"}, kestrane::testing::at_least(1));
  strip.push_back("workspace-panels");
  return strip;
}

// Application settings: the header's page chips stay in the header.
void check_application_settings(const LayoutRects& rects) {
  const std::vector<std::string> chips = {"header-page", "header-campus"};
  EXPECT_TRUE(inside_panel(rects, "header-visible", chips));
  const auto header = with(chips, strip_controls(rects));
  EXPECT_TRUE(none_overlap(rects, header));
  EXPECT_TRUE(none_overlaps_any(rects, header, kInspectorPanel));
}

// Diagnostics: the header's tabs, its page chips and the workspace's name plate, which
// keeps the whole name while the chips can go below the tabs.
void check_diagnostics(const LayoutRects& rects) {
  const std::vector<std::string> chips = {"header-page", "header-campus"};
  const auto tabs = strip_controls(rects);
  const auto header = with(chips, tabs);
  EXPECT_TRUE(inside_panel(rects, "header-visible", header));
  EXPECT_TRUE(none_overlap(rects, header));
  EXPECT_TRUE(none_overlaps_any(rects, header, kInspectorPanel));
}
void check_diagnostics_texts(const App& app) {
  const auto plate = app.traced_name_plate.find("header-workspace");
  ASSERT_NE(plate, app.traced_name_plate.end()) << "no name plate was drawn";
  EXPECT_EQ(plate->second, app.settings.workspaces[app.selected_workspace].name);
}

struct WalkPage {
  const char* name;
  std::function<void(App&)> open;
  std::function<void(const LayoutRects&)> check;
  std::function<void(const App&)> check_texts = {};  // what the page drew, as the trace says
};

const std::vector<WalkPage>& walk_pages() {
  static const std::vector<WalkPage> pages = {
      {"campus", [](App& app) { app.workspace_view = 0; }, check_campus},
      {"application-settings", [](App& app) { app.show_application_settings = true; }, check_application_settings},
      {"diagnostics", [](App& app) { app.workspace_view = 2; }, check_diagnostics, check_diagnostics_texts},
  };
  return pages;
}

// The inspector: the status strip (the status, the console's toolbar and the diagnostics
// chip) and the provider settings header stay in view above the transcript, clear of it:
// within the panel and within the part of it that draws them.
void check_inspector(const LayoutRects& rects) {
  const std::vector<std::string> strip = {"inspector-status", "console-layout", "console-wrap", "console-find",
                                          "console-copy",     "console-live",   "inspector-diag"};
  const std::vector<std::string> shown = with(strip, {"inspector-provider-settings", "inspector-console"});
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-visible", shown));
  EXPECT_TRUE(inside_panel(rects, "inspector-strip-visible", strip));
  EXPECT_TRUE(inside_panel(rects, "inspector-provider-settings-visible", {"inspector-provider-settings"}));
  EXPECT_TRUE(none_overlap(rects, with(shown, {"inspector-sections"})));
  EXPECT_TRUE(stands_above(rects, "inspector-provider-settings", "inspector-console", 4.0f));
}

struct WalkCase {
  int width, height;
  bool inspector;
  bool permission = false;  // a tool permission waits in the inspector's footer
};

std::string case_name(const WalkPage& page, const WalkCase& c) {
  return std::string(page.name) + " at " + std::to_string(c.width) + "×" + std::to_string(c.height) +
         (c.inspector ? " beside the inspector" : "") + (c.permission ? " with a permission pending" : "");
}

TEST(LayoutWalk, EveryPageShowsItsControlsWholeBesideTheInspectorAndWithout) {
  const WalkCase cases[] = {
      {960, 600, false},  {960, 600, true},  {960, 600, true, true},
      {1280, 720, false}, {1280, 720, true}, {1280, 720, true, true},
      {1600, 1000, false}, {1600, 1000, true}, {1600, 1000, true, true},
  };
  for (const WalkPage& page : walk_pages())
    for (const WalkCase& c : cases) {
      SCOPED_TRACE(case_name(page, c));
      WalkScene scene(c.width, c.height);
      if (c.permission)
        scene.session->pending_permissions.push_back(
            acp::PendingPermission{nlohmann::json("p1"),
                                   "touch made.txt",
                                   {{"once", "Allow once", "allow_once"},
                                    {"always", "Always allow", "allow_always"},
                                    {"no", "Reject", "reject_once"}}});
      if (c.inspector) scene.h.app->selected_agent = 0;
      page.open(*scene.h.app);
      const LayoutRects rects = scene.settled();
      page.check(rects);
      if (page.check_texts) page.check_texts(*scene.h.app);
      if (c.inspector) check_inspector(rects);
      if (c.width > kSmallestWindow.width) controls_named(rects, {"tab-", "workspace-panels"}, exactly(5));
    }
}

// ---- The tab strip at every size ----------------------------------------------------------

struct StripCase {
  WalkSize size;
  bool inspector;
  bool update;  // "Update 0.2.0 available" in the top bar, where the header ends
};

std::string strip_case_name(const StripCase& c) {
  return walk_size_text(c.size) + (c.inspector ? " beside the inspector" : "") +
         (c.update ? " with the update offered" : "");
}

// Every size walked, beside the inspector and without, with the update offered and without.
std::vector<StripCase> strip_cases() {
  std::vector<StripCase> cases;
  for (const WalkSize size : kWalkSizes)
    for (const bool inspector : {false, true})
      for (const bool update : {false, true}) cases.push_back({size, inspector, update});
  return cases;
}

// A case's scene on the diagnostics page, where no tab is current.
void open_strip_case(App& app, const StripCase& c) {
  if (c.inspector) app.selected_agent = 0;
  if (c.update) offer_update(app);
  app.workspace_view = 2;
}

// The strip as drawn this frame: its tabs and "⋯" lie within the header as it is drawn
// (a control traced there is one a click reaches), clear of each other and of the
// inspector.
void check_strip_drawn(const LayoutRects& rects) {
  std::vector<std::string> strip = controls_named(rects, {"tab-"}, kestrane::testing::at_least(1));
  strip.push_back("workspace-panels");
  EXPECT_TRUE(inside_panel(rects, "header-visible", strip));
  EXPECT_TRUE(none_overlap(rects, strip));
  EXPECT_TRUE(none_overlaps_any(rects, strip, kInspectorPanel));
}

// From the diagnostics page, where no tab is current, each tab in turn opens its page with
// one click: on the tab where the strip draws it, else on its entry in the "⋯" menu, which
// one click opens. "⋯" itself opens its menu of panels.
TEST(LayoutWalk, EveryTabAndThePanelsMenuAreReachedByAClickAtEverySize) {
  for (const StripCase& c : strip_cases()) {
    SCOPED_TRACE(strip_case_name(c));
    WalkScene scene(c.size.width, c.size.height);
    App& app = *scene.h.app;
    open_strip_case(app, c);
    LayoutRects rects = scene.settled();
    ASSERT_EQ(rects.contains("update-entry"), c.update);
    check_strip_drawn(rects);
    for (const ui::WorkspaceTab& tab : ui::kWorkspaceTabs) {
      SCOPED_TRACE(tab.label);
      const std::string name = std::string("tab-") + tab.label;
      if (rects.contains(name)) {
        click_control(scene.h, app, name);
      } else {
        click_control(scene.h, app, "workspace-panels");
        rects = scene.settled();
        const std::string entry = "workspace-panels-tab-" + std::string(tab.label);
        ASSERT_TRUE(rects.contains(entry)) << "the tab is neither in the strip nor in the menu";
        EXPECT_TRUE(inside_panel(rects, "floating-area", {entry}));
        click_control(scene.h, app, entry);
      }
      EXPECT_EQ(app.workspace_view, static_cast<int>(tab.view));
      rects = scene.settled();
      check_strip_drawn(rects);
    }
    click_control(scene.h, app, "workspace-panels");
    rects = scene.settled();
    const auto entries = controls_named(rects, {"workspace-panels-"}, kestrane::testing::at_least(4));
    EXPECT_TRUE(inside_panel(rects, "floating-area", entries)) << "the menu runs out of the window";
    tap_escape(scene.h);  // the menu closes: it would stay open into the next scene
  }
}

// ---- The strip's texts at every size -------------------------------------------------------

ImRect traced_rect(const LayoutRects& rects, const std::string& name) {
  const std::array<float, 4>& r = rects.at(name);
  return ImRect(r[0], r[1], r[0] + r[2], r[1] + r[3]);
}

// At every size, beside the inspector or not, with the update offered or not, and with a
// workspace name too long to show whole beside the tabs: the name plate (left of the first
// tab) and each tab the header traces show their text there, read back from the glyphs
// drawn, whole or shortened with "…", and a shortened one says itself whole on hover. The
// plate's text is the one the trace reports. From the diagnostics page, where no tab is
// current (a current tab's label is drawn twice, for weight).
TEST(LayoutWalk, EachTextOfTheTabStripIsWholeOrShortenedAndSaidWholeOnHoverAtEverySize) {
  // No space in it: a space draws no glyph to read back.
  constexpr std::string_view kLongName = "Marrowfen-harbour-crossing-east-annex";
  std::size_t names_shortened = 0, labels_shortened = 0;
  // A short name, which stays whole while the labels give way, and a long one.
  for (const std::string_view name : {std::string_view("MARROWFEN"), kLongName})
    for (const StripCase& c : strip_cases()) {
      SCOPED_TRACE(std::string(name) + " at " + strip_case_name(c));
      WalkScene scene(c.size.width, c.size.height);
      App& app = *scene.h.app;
      app.settings.workspaces[app.selected_workspace].name = name;
      open_strip_case(app, c);
      const LayoutRects rects = scene.settled();
      ASSERT_TRUE(rects.contains("tab-campus")) << "no tab is drawn";
      const ImRect header = traced_rect(rects, "header-visible");
      struct Text {
        std::string_view whole;
        ImRect place;
      };
      std::vector<Text> texts = {
          {name, ImRect(header.Min, ImVec2(traced_rect(rects, "tab-campus").Min.x, header.Min.y + ui::kTabHeight))}};
      for (const ui::WorkspaceTab& tab : ui::kWorkspaceTabs)
        if (const std::string control = std::string("tab-") + tab.label; rects.contains(control))
          texts.push_back({tab.label, traced_rect(rects, control)});
      const auto plate = app.traced_name_plate.find("header-workspace");
      ASSERT_NE(plate, app.traced_name_plate.end()) << "no name plate was traced";
      EXPECT_EQ(ui::testing::drawn_text(texts[0].place), plate->second) << "the trace says another name than the plate";
      for (const Text& text : texts) {
        SCOPED_TRACE(std::string(text.whole));
        bool shortened = false;
        EXPECT_TRUE(whole_or_said_whole_on_hover(scene.h, text.place, text.whole, shortened));
        if (shortened) ++(text.whole == name ? names_shortened : labels_shortened);
      }
    }
  // The sizes walked shorten both: the test reads what a shortened text does.
  EXPECT_GT(names_shortened, 0u);
  EXPECT_GT(labels_shortened, 0u);
}

// ---- The pickers' values -----------------------------------------------------------------

// At every size, beside the inspector and without, Application settings' "Account for new
// agents" picker shows its value whole, or shortened with "…" and said whole on hover
// (beside the inspector in the smallest window it is shortened), read back from the glyphs
// drawn in its frame.
TEST(LayoutWalk, APickersValueIsWholeOrShortenedAndSaidWholeOnHoverAtEverySize) {
  std::size_t shortened_somewhere = 0;
  for (const WalkSize size : kWalkSizes)
    for (const bool inspector : {false, true}) {
      SCOPED_TRACE(walk_size_text(size) + (inspector ? " beside the inspector" : ""));
      WalkScene scene(size.width, size.height);
      App& app = *scene.h.app;
      if (inspector) app.selected_agent = 0;
      app.show_application_settings = true;
      ASSERT_TRUE(scene.settled().contains("launch-account")) << "the picker was not drawn";
      const LayoutRects rects = scrolled_into_view(scene.h, [&] { scene.h.frame(); }, "launch-account");
      const std::string value = inspector::launch_account_text(app.settings.accounts, app.launcher_account);
      // The picker's frame, left of its label ("Account for new agents", beside it after the
      // toolkit's inner spacing): the arrow's square between them leaves room for a pixel
      // or two of difference in the measure.
      ImRect frame = traced_rect(rects, "launch-account");
      frame.Max.x -= ImGui::CalcTextSize("Account for new agents").x + ImGui::GetStyle().ItemInnerSpacing.x;
      bool shortened = false;
      EXPECT_TRUE(whole_or_said_whole_on_hover(scene.h, frame, value, shortened));
      if (shortened) ++shortened_somewhere;
    }
  EXPECT_GT(shortened_somewhere, 0u) << "no size walked shortens the value: the test reads nothing shortened";
}

// ---- A sideways wheel -------------------------------------------------------------------

// A shell whose name makes its row of "Processes & conversations" wider than the page at
// every size: that page is wider than its area, the campus is not.
constexpr const char* kLongShell =
    "a shell whose name runs on past the page, beside the inspector and without it, at every size the window "
    "takes, from the smallest to a large screen, and on further still, past the right edge of the largest page "
    "there is, and then a little further";

// The campus controls a sideways wheel must leave where they are: the rooms' row and the
// workspace manager's card, and with `plates` the rooms' name plates on the canvas (which
// the upright wheel zooms, Shift or not).
std::vector<std::string> campus_edges(const LayoutRects& rects, bool plates) {
  if (!plates) return controls_named(rects, {"room-desks-", "launch-terminal-", "campus-director"}, exactly(7));
  return controls_named(rects, {"room-desks-", "launch-terminal-", "campus-director", "campus-room-plate-"},
                        exactly(10));
}

// Each control's left edge in `now` is where it was in `before`.
::testing::AssertionResult kept_left_edges(const LayoutRects& before, const LayoutRects& now,
                                           const std::vector<std::string>& controls) {
  std::string out;
  for (const std::string& name : controls) {
    const auto was = before.find(name), is = now.find(name);
    if (was == before.end() || is == now.end())
      out += "\n  " + name + " was not traced";
    else if (std::abs(was->second[0] - is->second[0]) > kestrane::testing::kLayoutSlack)
      out += "\n  " + name + " moved from " + kestrane::testing::layout_rect_text(was->second) + " to " +
             kestrane::testing::layout_rect_text(is->second);
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// Notches of a sideways wheel at (x, y), one a frame: towards the right end of the content
// for a negative `notches`, back for a positive one.
void turn_sideways(Harness& h, float x, float y, int notches) {
  for (int i = 0; i < std::abs(notches); ++i)
    h.frame({ui::MouseMoveEvent{x, y}, ui::WheelEvent{notches < 0 ? -1.0f : 1.0f, 0.0f}});
}

// Shift and the wheel, which Dear ImGui turns sideways.
void turn_with_shift(Harness& h, float x, float y, int notches) {
  ui::KeyEvent shift;
  shift.scancode = SDL_SCANCODE_LSHIFT;
  shift.keycode = SDLK_LSHIFT;
  shift.down = shift.shift = true;
  h.frame({ui::MouseMoveEvent{x, y}, shift});
  for (int i = 0; i < std::abs(notches); ++i) h.frame({ui::WheelEvent{0.0f, notches < 0 ? -1.0f : 1.0f}});
  shift.down = shift.shift = false;
  h.frame({shift});
}

// Over the campus, whose content fits its area, a sideways wheel either way moves nothing
// and no scroll bar shows. Over the rows of "Processes & conversations", wider than their
// area, it scrolls their page with its sideways bar shown; the campus is where it was, and
// the rows keep their scroll while it is shown.
TEST(LayoutWalk, ASidewaysWheelScrollsOnlyAPageWiderThanItsAreaAndWithItsBarShown) {
  for (const WalkSize size : kWalkSizes)
    for (const bool inspector : {false, true}) {
      SCOPED_TRACE(walk_size_text(size) + (inspector ? " beside the inspector" : ""));
      WalkScene scene(size.width, size.height);
      App& app = *scene.h.app;
      auto shell = std::make_unique<FakeTerminal>(kLongShell, 0, true, 1);
      shell->id_ = 2;
      app.terminals.push_back(std::move(shell));
      if (inspector) app.selected_agent = 0;
      LayoutRects campus = scene.settled();
      const auto edges = campus_edges(campus, true), row_and_card = campus_edges(campus, false);
      ASSERT_TRUE(campus.contains("central-visible"));
      const auto area = campus.at("central-visible");
      const float x = area[0] + area[2] / 2, y = area[1] + area[3] * 0.6f;
      for (const int notches : {-12, 12}) {
        turn_sideways(scene.h, x, y, notches);
        LayoutRects now = scene.settled();
        EXPECT_TRUE(kept_left_edges(campus, now, edges)) << notches << " notches of the sideways wheel";
        EXPECT_FALSE(now.contains("page-scrollbar"));
        turn_with_shift(scene.h, x, y, notches);
        campus = scene.settled();
        EXPECT_TRUE(kept_left_edges(now, campus, row_and_card)) << notches << " notches of the wheel with Shift";
        EXPECT_FALSE(campus.contains("page-scrollbar"));
      }

      app.workspace_view = 2;
      LayoutRects rows = scene.settled();
      const std::string row = "process-row-1";  // the long shell's
      ASSERT_TRUE(rows.contains(row));
      // The rows from their start (the toolkit's memory of their scroll outlives a scene).
      const float row_y = rows.at(row)[1] + rows.at(row)[3] / 2;
      turn_sideways(scene.h, x, row_y, 60);
      rows = scene.settled();
      const auto shown = rows.at(row);
      ASSERT_GT(shown[2], area[2]) << "the row fits its page; the test needs a longer one";
      turn_sideways(scene.h, x, row_y, -6);
      rows = scene.settled();
      ASSERT_TRUE(rows.contains(row));
      EXPECT_LT(rows.at(row)[0], shown[0] - 40) << "the rows did not scroll";
      ASSERT_TRUE(rows.contains("page-scrollbar")) << "the rows scroll with no scroll bar";
      EXPECT_TRUE(inside_panel(rows, "central-visible", {"page-scrollbar"}));
      app.workspace_view = 0;
      EXPECT_TRUE(kept_left_edges(campus, scene.settled(), edges)) << "the campus moved with the rows";
      app.workspace_view = 2;
      EXPECT_TRUE(kept_left_edges(rows, scene.settled(), {row})) << "the rows did not keep their scroll";
    }
}

// ---- The places last seen cut -----------------------------------------------------------

// The three window sizes, with no inspector, the agent's and the terminal's (the wider).
enum class Beside { Nothing, Agent, Terminal };
struct CutCase {
  int width, height;
  Beside beside;
};
// Each walked size with each of the three.
const std::vector<CutCase> kCutCases = [] {
  std::vector<CutCase> cases;
  for (const WalkSize& size : kWalkSizes)
    for (Beside beside : {Beside::Nothing, Beside::Agent, Beside::Terminal})
      cases.push_back({size.width, size.height, beside});
  return cases;
}();

std::string cut_case_name(const CutCase& c) {
  const char* beside[] = {"", " beside the agent's inspector", " beside the terminal's inspector"};
  return walk_size_text({c.width, c.height}) + beside[static_cast<int>(c.beside)];
}

// Opens the case's inspector; returns what of it the page must not cover.
std::vector<std::string> open_inspector(App& app, const CutCase& c) {
  switch (c.beside) {
    case Beside::Nothing: break;
    case Beside::Agent: app.selected_agent = 0; return kInspectorPanel;
    case Beside::Terminal: app.selected_terminal = 0; return {"terminal-inspector", "terminal-inspector-close"};
  }
  return {};
}

// The campus fits its rooms clear of the workspace manager's card: no room's frame, as
// drawn, lies under it.
TEST(LayoutWalk, TheCampusFitsItsRoomsClearOfTheCard) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(cut_case_name(c));
    WalkScene scene(c.width, c.height);
    open_inspector(*scene.h.app, c);
    const LayoutRects rects = scene.settled();
    const auto frames = controls_named(rects, {"campus-room-frame-"}, exactly(3));
    EXPECT_TRUE(none_overlaps_any(rects, {"campus-director"}, frames));
  }
}

// Each room's name plate shows the room's name in capitals, whole or shortened with "…"
// and said whole on hover, at every size beside either inspector and without (the
// smallest window beside an inspector shortens them), read back from the glyphs drawn.
TEST(LayoutWalk, EachRoomsPlateShowsItsNameWholeOrSaysItWholeOnHover) {
  std::size_t shortened_somewhere = 0;
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(cut_case_name(c));
    WalkScene scene(c.width, c.height);
    App& app = *scene.h.app;
    open_inspector(app, c);
    const LayoutRects rects = scene.settled();
    const std::vector<std::string>& rooms = app.settings.workspaces[app.selected_workspace].groups;
    ASSERT_EQ(controls_named(rects, {"campus-room-name-"}, exactly(rooms.size())).size(), rooms.size());
    for (std::size_t i = 0; i < rooms.size(); ++i) {
      SCOPED_TRACE(rooms[i]);
      // The name's line box, with the few pixels a glyph's picture may reach past its advance.
      ImRect name = traced_rect(rects, "campus-room-name-" + std::to_string(i));
      name.Expand(ImVec2(3.0f, 2.0f));
      bool shortened = false;
      EXPECT_TRUE(whole_or_said_whole_on_hover(scene.h, name, ui::to_upper(rooms[i]), shortened, rooms[i]));
      if (shortened) ++shortened_somewhere;
    }
  }
  EXPECT_GT(shortened_somewhere, 0u) << "no size walked shortens a plate: the test reads nothing shortened";
}

// The Add room row keeps its field and buttons whole in the page, clear of the inspector's
// close tab; a room made with it is placed inside the canvas, as are the others, clear of
// the card.
TEST(LayoutWalk, TheAddRoomRowStaysWholeAndTheRoomItMakesIsSeen) {
  const std::vector<std::string> row = {"add-room-name", "add-room-create", "add-room-cancel"};
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(cut_case_name(c));
    WalkScene scene(c.width, c.height);
    App& app = *scene.h.app;
    const std::vector<std::string> inspector = open_inspector(app, c);
    app.add_room_dialog_open = true;
    LayoutRects rects = scene.settled();
    EXPECT_TRUE(inside_panel(rects, "central-visible", row));
    EXPECT_TRUE(none_overlap(rects, row));
    EXPECT_TRUE(none_overlaps_any(rects, row, inspector));

    // The walk's agent was given its id outside the identity counter, which a new room's
    // id must pass.
    app.settings.next_identity = std::max<std::uint64_t>(app.settings.next_identity, 1002);
    app.forms.room_name_input = "Deploy";
    click_control(scene.h, app, "add-room-create");
    rects = scene.settled();
    ASSERT_EQ(app.settings.workspaces[0].groups.size(), 4u) << app.forms.room_error;
    const auto frames = controls_named(rects, {"campus-room-frame-"}, exactly(4));
    EXPECT_TRUE(inside_panel(rects, "campus-canvas", frames));
    EXPECT_TRUE(none_overlaps_any(rects, {"campus-director"}, frames));
  }
}

// A shell at a terminal desk, its inspector open: the toolbar above its screen ("Older
// output", "Newer output", "Live output" and the capture toggle) keeps each button's frame
// whole across the width the screen is drawn at, in the inspector, at every size (in the
// smallest window the inspector is at its least width), and no button covers another.
TEST(LayoutWalk, TheTerminalsToolbarKeepsItsButtonsWholeInTheInspector) {
  const std::vector<std::string> toolbar = {"terminal-older", "terminal-newer", "terminal-live", "terminal-capture"};
  for (const WalkSize size : kWalkSizes) {
    SCOPED_TRACE(walk_size_text(size));
    ShortCompactTime compact;
    Harness h({"kestrane"}, nullptr, [](AppContext& c) {
      c.env = layout_trace_env;
      c.launch_terminal_session = local_terminal_launcher({});
    });
    h.width = size.width;
    h.height = size.height;
    campus::request_campus_view(0);
    App& app = *h.app;
    ASSERT_EQ(add_terminal_desk(app, 0, 0, "Shell", "/bin/sh", {}, false), std::nullopt);
    ASSERT_TRUE(kestrane::testing::step_until([&] { h.frame(); }, [&] {
      return !app.terminals.empty() && app.control_rects.contains("terminal-view");
    })) << app.status;
    ASSERT_EQ(app.selected_terminal, std::optional<std::size_t>(0));
    const LayoutRects rects = settled_rects(app, [&] { h.frame(); });
    EXPECT_TRUE(across_panel(rects, "terminal-view", toolbar));
    EXPECT_TRUE(inside_panel(rects, "terminal-inspector", toolbar));
    EXPECT_TRUE(none_overlap(rects, toolbar));
    // The shell ends before the scene does.
    ASSERT_TRUE(terminal::stop_terminal_session(*terminal_session(app, 0)).has_value());
    EXPECT_TRUE(kestrane::testing::step_until([&] { h.frame(); }, [&] { return app.terminals[0]->exited(); }));
  }
}

// A saved launch setting's row in the side panel keeps its "×" whole, inside the row and
// across the panel's list.
TEST(LayoutWalk, TheSidePanelKeepsALaunchRowsForgetButtonWhole) {
  for (const CutCase& c : kCutCases) {
    SCOPED_TRACE(cut_case_name(c));
    WalkScene scene(c.width, c.height);
    App& app = *scene.h.app;
    open_inspector(app, c);
    app.settings.profiles.push_back(store::LaunchProfile{"bash", 0, 0, "bash", {}});
    const LayoutRects rects = scene.settled();
    // The list scrolls: the row may lie below its fold.
    EXPECT_TRUE(across_panel(rects, "side-panel-list-visible", {"launch-profile-0", "launch-profile-forget-0"}));
    EXPECT_TRUE(inside_panel(rects, "launch-profile-0", {"launch-profile-forget-0"}));
  }
}

// A status longer than the bar (a key's save refused for its folder names the folder and
// what is wrong with it) keeps to the bar at every size, shortened, as a short one does.
TEST(LayoutWalk, TheStatusLineKeepsToTheStatusBar) {
  const std::string refused =
      "The key files could not save the key. The credential folder /home/someone/.local/share/kestrane/credentials "
      "has permissions other than owner-only (mode 0700); protected storage refuses folders that are not private to "
      "this user.";
  for (const auto& [width, height] : {std::pair{960, 600}, std::pair{1280, 720}, std::pair{1600, 1000}}) {
    SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
    WalkScene scene(width, height);
    for (const std::string& status : {refused, std::string("Locate Codex first")}) {
      scene.h.app->status = status;
      const LayoutRects rects = scene.settled();
      ASSERT_TRUE(rects.contains("status-line"));
      EXPECT_TRUE(inside_panel(rects, "status-bar", {"status-line"}));
      EXPECT_LE(rects.at("status-line")[0] + rects.at("status-line")[2], static_cast<float>(width) - 16.0f);
    }
  }
}

// ---- The inspector at its fullest --------------------------------------------------------

// The OpenCode agent of the walk at work on a prompt: a tool call runs and asks for its
// permission, and dictation is offered (without engines), so the composer draws its
// microphone.
struct FullInspectorScene {
  ShortCompactTime compact;
  kestrane::testing::TempDir temp{"kestrane-layout-inspector"};
  std::unique_ptr<Harness> h;
  acp::AcpSession* session = nullptr;

  FullInspectorScene(int width, int height) {
    const std::filesystem::path speech = temp / "dictation";
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, nullptr, [speech](AppContext& c) {
      c.env = layout_trace_env;
      c.dictation = [speech] {
        dictation::DictationConfig config;
        config.clock = std::make_shared<platform::TestClock>();
        config.folder = [speech] { return std::expected<std::filesystem::path, std::string>(speech); };
        config.audio = std::make_shared<dictation::fakes::FakeAudioHost>();
        return config;
      };
    });
    h->width = width;
    h->height = height;
    App& app = *h->app;
    app.terminals.push_back(std::make_unique<FakeTerminal>("bash", 0, true, 0));
    session = &add_opencode_agent(app, "ses-full");
    // The model and the mode, as OpenCode's session reports them.
    session->config_options = {
        acp::ConfigOption{"model", "Model", "model", "fake/fake-model", {{"fake/fake-model", "Fake/Fake Model", ""}}},
        acp::ConfigOption{"mode", "Mode", "mode", "build", {{"build", "build", ""}, {"plan", "plan", ""}}}};
    session->busy = true;
    session->tool_calls.push_back(acp::ToolCallEntry{"call-1", "touch made.txt"});
    session->pending_permissions.push_back(acp::PendingPermission{nlohmann::json("p1"),
                                                                  "touch made.txt",
                                                                  {{"once", "Allow once", "allow_once"},
                                                                   {"always", "Always allow", "allow_always"},
                                                                   {"no", "Reject", "reject_once"}}});
    app.selected_agent = 0;
  }

  // As a person opens them: the provider settings header, the find bar, the diagnostics.
  void open_everything() {
    for (const char* control : {"inspector-provider-settings", "console-find", "inspector-diag"}) {
      settled();
      click_control(*h, *h->app, control);
    }
  }

  LayoutRects settled() { return settled_rects(*h->app, [&] { h->frame(); }); }
};

// Each of `controls` was traced, and lies within `pane` or wholly outside it (scrolled
// away): the pane's edge runs through none of them.
::testing::AssertionResult whole_or_hidden(const LayoutRects& rects, const std::string& pane,
                                           const std::vector<std::string>& controls) {
  const auto area = rects.find(pane);
  if (area == rects.end()) return ::testing::AssertionFailure() << "no pane " << pane << " was traced";
  std::string out;
  for (const std::string& name : controls) {
    const auto found = rects.find(name);
    if (found == rects.end())
      out += "\n  " + name + " was not traced";
    else if (kestrane::testing::rects_overlap(found->second, area->second) &&
             !kestrane::testing::rect_inside(found->second, area->second))
      out += "\n  " + name + " " + kestrane::testing::layout_rect_text(found->second) + " is cut by " + pane + " " +
             kestrane::testing::layout_rect_text(area->second);
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// The card's part: the head row (the name field and Retire) whole, the status row whole or
// scrolled away.
const std::vector<std::string> kCardRows = {"identity-name", "identity-retire", "inspector-account"};
// The details' part: the diagnostics, the provider settings header and what it opened.
const std::vector<std::string> kDetailRows = {"diagnostics-title", "diagnostics-tail", "diagnostics-copy",
                                              "inspector-provider-settings", "session-id", "live-tool-0"};
// The footer's part above the message box: the permission's buttons (Allow once, Always
// allow, Reject) and the model picker.
const std::vector<std::string> kFooterPartRows = {"acp-permission-0", "acp-permission-1", "acp-permission-2",
                                                  "acp-model"};
// The footer's rows that stay whole in the panel: the message box with its microphone, and
// "CTX".
const std::vector<std::string> kFooterRows = {"inspector-composer", "inspector-mic", "acp-context"};

// The footer of the fullest inspector in view: its rows whole in the panel, which does not
// scroll, below its part; the part's rows whole in it or scrolled away, and where the part
// shows all of them (no scroll bar) in the panel too; the microphone clear of the message
// box, and a button of the permission clear of another.
::testing::AssertionResult footer_in_view(const LayoutRects& rects) {
  (void)controls_named(rects, {"acp-permission-"}, exactly(3));
  std::vector<std::string> shown = kFooterRows;
  for (const std::string& row : kFooterPartRows)
    if (rects.contains(row) && rects.contains("inspector-footer") &&
        kestrane::testing::rect_inside(rects.at(row), rects.at("inspector-footer")))
      shown.push_back(row);
  if (!rects.contains("inspector-footer-scrollbar") && shown.size() < kFooterRows.size() + kFooterPartRows.size())
    return ::testing::AssertionFailure() << "the footer's part is cut with no scroll bar shown";
  auto result = inside_panel(rects, "chat-inspector-content", with(shown, {"inspector-footer"}));
  if (result) result = whole_or_hidden(rects, "inspector-footer", kFooterPartRows);
  if (result) result = none_overlap(rects, shown);
  if (result) result = stands_above(rects, "inspector-footer", "inspector-composer", 0.0f);
  return result;
}

// The inspector at its fullest: nothing of it is cut. The footer (footer_in_view), with
// the permission's buttons whole in its part; the strip whole
// above the details; the name field and Retire whole in the card's part; and no row of the
// card's or the details' part is cut by its edge, but a head row taller than the card's
// part (in the smallest window), which scrolls through it with its scroll bar shown.
void check_full_inspector(const LayoutRects& rects) {
  (void)controls_named(rects, {"live-tool-"}, exactly(1));
  EXPECT_TRUE(footer_in_view(rects));
  EXPECT_TRUE(inside_panel(rects, "inspector-footer", controls_named(rects, {"acp-permission-"}, exactly(3))))
      << "the pending permission gave way";
  const std::vector<std::string> strip = {"inspector-status", "console-layout", "console-wrap", "console-find",
                                          "console-copy",     "console-live",   "inspector-diag"};
  const std::vector<std::string> parts = {"inspector-sections", "inspector-details", "inspector-console",
                                          "inspector-footer"};
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-visible", with(strip, parts)));
  EXPECT_TRUE(none_overlap(rects, parts));
  EXPECT_TRUE(none_overlaps_any(rects, strip, parts));
  EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"identity-name", "identity-retire"}));
  const auto card = rects.at("inspector-sections");
  const float head_foot = rects.at("inspector-account")[1] + rects.at("inspector-account")[3];
  if (head_foot - rects.at("inspector-sections-content")[1] > card[3] + kestrane::testing::kLayoutSlack) {
    EXPECT_TRUE(rects.contains("inspector-sections-scrollbar")) << "the card's head is cut with no scroll bar shown";
  } else {
    EXPECT_TRUE(whole_or_hidden(rects, "inspector-sections", kCardRows));
  }
  EXPECT_TRUE(whole_or_hidden(rects, "inspector-details", kDetailRows));
}

// The first of `rows` that lies whole in `pane`, or none.
std::string first_shown(const LayoutRects& rects, const std::string& pane, const std::vector<std::string>& rows) {
  for (const std::string& row : rows)
    if (rects.contains(row) && kestrane::testing::rect_inside(rects.at(row), rects.at(pane))) return row;
  return "none";
}

// A step of the wheel over the middle of `part`, and the rectangles once it settled.
LayoutRects wheel_over(FullInspectorScene& scene, const LayoutRects& rects, const std::string& part) {
  turn_wheel_over(*scene.h, rects, part);
  return scene.settled();
}

// At every size the fullest inspector shows its rows whole (check_full_inspector). At a
// laptop's size the details show their first row, and each step of the wheel brings the
// next to their top, whole, on the way to the header's. In the smallest window, where every
// part is short of room, each part scrolls to what it cut with the wheel, its scroll bar
// shown, and the message box stays whole: the card shows the name field and Retire and
// scrolls to the foot of its head, the footer's part shows the pending permission and
// scrolls to the model picker, and the details, each of whose rows is taller than they are,
// scroll through them to the provider settings header.
TEST(LayoutWalk, TheInspectorAtItsFullestShowsItsRowsWhole) {
  for (const WalkSize size : kWalkSizes) {
    SCOPED_TRACE(walk_size_text(size));
    FullInspectorScene scene(size.width, size.height);
    scene.open_everything();
    LayoutRects rects = scene.settled();
    ASSERT_TRUE(rects.contains("session-id")) << "the provider settings header did not open";
    ASSERT_TRUE(rects.contains("diagnostics-title")) << "the diagnostics did not open";
    ASSERT_TRUE(as_structured(scene.h->app->conversations[0].get())->conversation().console.find_open);
    check_full_inspector(rects);
    if (size.width == 1600) {
      // All of the card, the details above the header and the footer show.
      EXPECT_TRUE(inside_panel(rects, "inspector-sections", kCardRows));
      EXPECT_TRUE(inside_panel(rects, "inspector-details", {"diagnostics-title", "diagnostics-copy",
                                                            "inspector-provider-settings"}));
      EXPECT_TRUE(inside_panel(rects, "inspector-footer", kFooterPartRows));
      continue;
    }
    if (size.width == 1280) {
      std::vector<std::string> seen = {first_shown(rects, "inspector-details", kDetailRows)};
      for (int step = 0; step < 8 && seen.back() != "inspector-provider-settings"; ++step) {
        rects = wheel_over(scene, rects, "inspector-details");
        check_full_inspector(rects);
        seen.push_back(first_shown(rects, "inspector-details", kDetailRows));
      }
      const std::vector<std::string> rows = {"diagnostics-title", "diagnostics-tail", "diagnostics-copy",
                                             "inspector-provider-settings"};
      EXPECT_EQ(seen, rows);
      continue;
    }
    struct Reach {
      const char* part;
      const char* control;  // out of view at first, brought whole into the part by the wheel
    };
    for (const Reach reach : {Reach{"inspector-sections", "inspector-account"}, Reach{"inspector-footer", "acp-model"},
                              Reach{"inspector-details", "inspector-provider-settings"}}) {
      SCOPED_TRACE(std::string("the wheel over ") + reach.part);
      ASSERT_FALSE(shown_in(rects, reach.control, reach.part)) << reach.control << " is in view at first";
      EXPECT_TRUE(rects.contains(std::string(reach.part) + "-scrollbar")) << "the part shows no scroll bar";
      for (int step = 0; step < 16 && !shown_in(rects, reach.control, reach.part); ++step) {
        rects = wheel_over(scene, rects, reach.part);
        EXPECT_TRUE(footer_in_view(rects)) << "step " << step + 1;
        EXPECT_TRUE(rects.contains(std::string(reach.part) + "-scrollbar")) << "step " << step + 1;
      }
      EXPECT_TRUE(shown_in(rects, reach.control, reach.part)) << "the wheel did not bring " << reach.control;
    }
  }
}

// How far `part` of the inspector stands scrolled: its top less its content's.
float part_scroll(const LayoutRects& rects, const std::string& part) {
  return rects.at(part)[1] - rects.at(part + "-content")[1];
}

// The fullest inspector in the smallest window, its details, card and footer's part each
// scrolled a step by the wheel, then the window grown to a large screen's size: there each
// part has room for all its rows and shows them all, from the first, as an inspector
// opened at that size does; a pending permission scrolled away above the pickers is in
// view again.
TEST(LayoutWalk, APartScrolledInTheSmallestWindowShowsAllItsRowsOnceTheWindowGrows) {
  FullInspectorScene scene(kSmallestWindow.width, kSmallestWindow.height);
  scene.open_everything();
  LayoutRects rects = scene.settled();
  for (const char* part : {"inspector-details", "inspector-sections", "inspector-footer"}) {
    rects = wheel_over(scene, rects, part);
    ASSERT_GT(part_scroll(rects, part), 0) << "the wheel did not scroll " << part;
  }
  scene.h->width = 1600;
  scene.h->height = 1000;
  rects = scene.settled();
  check_full_inspector(rects);
  EXPECT_TRUE(inside_panel(rects, "inspector-sections", kCardRows));
  EXPECT_TRUE(inside_panel(rects, "inspector-details", {"diagnostics-title", "diagnostics-copy",
                                                        "inspector-provider-settings"}));
  EXPECT_TRUE(inside_panel(rects, "inspector-footer", kFooterPartRows));
}


// The toolkit's window of the part `id` drawn in the last frame (a child window, named
// "<its parent>/<id>_<hash>"), or none.
ImGuiWindow* drawn_child_window(std::string_view id) {
  const std::string part = "/" + std::string(id) + "_";
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
    if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) return window;
  return nullptr;
}

// The fullest inspector, its details scrolled a step by the wheel, closed for well past the
// time the toolkit keeps an unseen window's buffers (ShortCompactTime), which it then
// frees, and opened again: it shows its rows whole as before, the details where they stood.
TEST(LayoutWalk, TheFullestInspectorOpenedAgainPastTheCompactTimeIsAsItWas) {
  for (const WalkSize size : kWalkSizes) {
    SCOPED_TRACE(walk_size_text(size));
    FullInspectorScene scene(size.width, size.height);
    scene.open_everything();
    LayoutRects rects = scene.settled();
    ASSERT_TRUE(rects.contains("inspector-details-scrollbar")) << "the details do not scroll";
    rects = wheel_over(scene, rects, "inspector-details");
    const float scrolled = part_scroll(rects, "inspector-details");
    ASSERT_GT(scrolled, 0) << "the wheel did not scroll the details";
    ImGuiWindow* const details = drawn_child_window("inspector-details");
    ASSERT_NE(details, nullptr) << "the details are drawn in no window of their own";
    App& app = *scene.h->app;
    app.selected_agent.reset();
    // Three quarters of a second closed, past seven times the compact time.
    scene.h->delta_seconds = 0.25f;
    for (int frame = 0; frame < 3; ++frame) scene.h->frame();
    scene.h->delta_seconds = 1.0f / 60.0f;
    ASSERT_TRUE(details->MemoryCompacted) << "the toolkit did not compact the closed details";
    app.selected_agent = 0;
    rects = scene.settled();
    ASSERT_TRUE(rects.contains("inspector-details")) << "the inspector did not open again";
    check_full_inspector(rects);
    EXPECT_FLOAT_EQ(part_scroll(rects, "inspector-details"), scrolled) << "the details opened scrolled elsewhere";
  }
}

// ---- The model and effort pickers --------------------------------------------------------

// `a` and `b` stand at the same height, as tall as each other, `b` to the right of `a`.
::testing::AssertionResult level_side_by_side(const LayoutRects& rects, const std::string& a, const std::string& b) {
  const auto first = rects.find(a), second = rects.find(b);
  if (first == rects.end() || second == rects.end())
    return ::testing::AssertionFailure() << (first == rects.end() ? a : b) << " was not traced";
  const kestrane::testing::LayoutRect &l = first->second, &r = second->second;
  std::string out;
  if (std::abs(l[1] - r[1]) > kestrane::testing::kLayoutSlack || std::abs(l[3] - r[3]) > kestrane::testing::kLayoutSlack)
    out += "\n  " + b + " " + kestrane::testing::layout_rect_text(r) + " is not level with " + a + " " +
           kestrane::testing::layout_rect_text(l);
  if (r[0] + kestrane::testing::kLayoutSlack < l[0] + l[2])
    out += "\n  " + b + " " + kestrane::testing::layout_rect_text(r) + " does not stand right of " + a + " " +
           kestrane::testing::layout_rect_text(l);
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// `a` stands above `b`, clear of it, on the same left edge.
::testing::AssertionResult one_below_the_other(const LayoutRects& rects, const std::string& a, const std::string& b) {
  const auto first = rects.find(a), second = rects.find(b);
  if (first == rects.end() || second == rects.end())
    return ::testing::AssertionFailure() << (first == rects.end() ? a : b) << " was not traced";
  const kestrane::testing::LayoutRect &t = first->second, &u = second->second;
  constexpr float slack = kestrane::testing::kLayoutSlack;
  if (u[1] + slack < t[1] + t[3] || std::abs(t[0] - u[0]) > slack)
    return ::testing::AssertionFailure() << "\n  " << b << " " << kestrane::testing::layout_rect_text(u)
                                         << " does not stand below " << a << " " << kestrane::testing::layout_rect_text(t)
                                         << " on its left edge";
  return ::testing::AssertionSuccess();
}

const std::vector<std::string> kPickers = {"acp-model-caption", "acp-model", "acp-effort-caption", "acp-effort"};

// The pickers in the footer's part, side by side and level (captions and boxes) where the
// footer has the room for two, else the model's above the effort's; in the smallest window
// the effort's may lie below the part's fold, which then shows its scroll bar.
void check_pickers(const LayoutRects& rects, bool side_by_side) {
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-visible", {"inspector-footer"}));
  EXPECT_TRUE(inside_panel(rects, "inspector-footer", {"acp-model-caption", "acp-model"}));
  if (side_by_side) {
    EXPECT_TRUE(inside_panel(rects, "inspector-footer", {"acp-effort-caption", "acp-effort"}));
    EXPECT_TRUE(level_side_by_side(rects, "acp-model-caption", "acp-effort-caption"));
    EXPECT_TRUE(level_side_by_side(rects, "acp-model", "acp-effort"));
    return;
  }
  EXPECT_TRUE(whole_or_hidden(rects, "inspector-footer", kPickers));
  if (!shown_in(rects, "acp-effort", "inspector-footer")) {
    EXPECT_TRUE(rects.contains("inspector-footer-scrollbar")) << "the effort picker is cut with no scroll bar shown";
  }
  EXPECT_TRUE(one_below_the_other(rects, "acp-model-caption", "acp-model"));
  EXPECT_TRUE(one_below_the_other(rects, "acp-model", "acp-effort-caption"));
  EXPECT_TRUE(one_below_the_other(rects, "acp-effort-caption", "acp-effort"));
  EXPECT_NEAR(rects.at("acp-model")[2], rects.at("acp-effort")[2], kestrane::testing::kLayoutSlack)
      << "the pickers one below the other are not as wide as each other";
}

// The walk's OpenCode session offering an effort beside its model too.
void offer_effort(acp::AcpSession& session) {
  session.config_options.push_back(
      acp::ConfigOption{"effort", "Effort", "thought_level", "low", {{"low", "Low", ""}, {"high", "High", ""}}});
}

// The fullest inspector drawn at the smallest size, as a walk draws it before its next
// scene, into whose first frame its panel was drawn last.
void open_fullest_at_the_smallest_size() {
  FullInspectorScene scene(kSmallestWindow.width, kSmallestWindow.height);
  scene.open_everything();
  (void)scene.settled();
}

// An OpenCode session that offers a model and an effort: the two pickers stand side by
// side in the inspector's footer, their captions level and their boxes level, in the panel
// as it opens at a laptop's and a large screen's size; at the smallest size the panel opens
// at its least width, too narrow for two, and they stand one below the other, the wheel in
// the footer's part bringing the effort's into view. First the fullest inspector is drawn
// at the smallest size: what it leaves in the toolkit's context (its panel drawn up to the
// last frame, at the least width) changes none of that.
TEST(LayoutWalk, TheModelAndEffortPickersStandLevel) {
  open_fullest_at_the_smallest_size();
  struct Case {
    WalkSize size;
    bool side_by_side;
  };
  for (const Case c : {Case{{1280, 720}, true}, Case{{1600, 1000}, true}, Case{kSmallestWindow, false}}) {
    SCOPED_TRACE(walk_size_text(c.size));
    WalkScene scene(c.size.width, c.size.height);
    offer_effort(*scene.session);
    scene.h.app->selected_agent = 0;
    LayoutRects rects = scene.settled();
    check_pickers(rects, c.side_by_side);
    for (int step = 0; step < 4 && !shown_in(rects, "acp-effort", "inspector-footer"); ++step) {
      turn_wheel_over(scene.h, rects, "inspector-footer");
      rects = scene.settled();
    }
    EXPECT_TRUE(shown_in(rects, "acp-effort", "inspector-footer")) << "the wheel did not bring the effort picker";
  }
}

float panel_width(const LayoutRects& rects) { return rects.at("chat-inspector")[2]; }

// The inspector's width follows the window's size while its edge was not dragged: opened
// at the smallest size, at its least width, it is as wide at a laptop's size, once the
// window grew, as an inspector opened there (with the pickers level again), and back at the
// smallest size as narrow as before. Once the user dragged its edge it keeps that width
// through the window's changes, until it opens again.
TEST(LayoutWalk, TheInspectorsWidthFollowsTheWindowUntilItsEdgeIsDragged) {
  WalkScene scene(kSmallestWindow.width, kSmallestWindow.height);
  Harness& h = scene.h;
  App& app = *h.app;
  offer_effort(*scene.session);
  auto resize = [&](WalkSize size) {
    h.width = size.width;
    h.height = size.height;
    return scene.settled();
  };
  // Closed for a frame and opened again: the width it opens at.
  auto reopened = [&] {
    app.selected_agent.reset();
    h.frame();
    app.selected_agent = 0;
    return scene.settled();
  };
  const WalkSize laptop{1280, 720};
  const float smallest = panel_width(reopened());
  resize(laptop);
  const float laptop_opening = panel_width(reopened());
  ASSERT_GT(laptop_opening, smallest) << "the inspector opens as narrow at " << walk_size_text(laptop);
  {
    SCOPED_TRACE("opened at " + walk_size_text(kSmallestWindow) + ", then grown to " + walk_size_text(laptop));
    resize(kSmallestWindow);
    EXPECT_FLOAT_EQ(panel_width(reopened()), smallest);
    const LayoutRects grown = resize(laptop);
    EXPECT_FLOAT_EQ(panel_width(grown), laptop_opening) << "the inspector kept the width the smaller window gave it";
    check_pickers(grown, true);
    EXPECT_FLOAT_EQ(panel_width(resize(kSmallestWindow)), smallest) << "shrunk again";
  }
  {
    SCOPED_TRACE("dragged wider at " + walk_size_text(kSmallestWindow));
    drag_inspector_edge(h, "chat-inspector", -40.0f);
    if (::testing::Test::HasFatalFailure()) return;
    const float dragged = panel_width(scene.settled());
    ASSERT_GT(dragged, smallest + 30.0f) << "the drag did not widen the inspector";
    EXPECT_FLOAT_EQ(panel_width(resize(laptop)), dragged) << "grown, the inspector let go of its dragged width";
    EXPECT_FLOAT_EQ(panel_width(resize(kSmallestWindow)), dragged) << "shrunk again";
    EXPECT_FLOAT_EQ(panel_width(reopened()), smallest) << "opened again, the inspector kept its dragged width";
  }
}

// ---- The inspector at its fullest under the wheel ------------------------------------------

// The inspector at its fullest, the provider having written three lines on its error
// stream: the diagnostics' row with them is taller than what the details have beside the
// console's least lines at 1280×720 and 960×600. Step by step the wheel in the details
// brings the provider settings header to their top; in every frame the footer with "CTX"
// lies whole in the panel, and once a step settled no part changes its height.
TEST(LayoutWalk, TheFullestInspectorKeepsItsFooterWholeUnderTheWheel) {
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1600, 1000}, std::pair{960, 600}}) {
    SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
    FullInspectorScene scene(width, height);
    static_cast<acp::testing::FakeTransport*>(scene.session->process.get())->tail =
        "warning: the model list is stale\nwarning: retrying the catalogue\nwarning: using the cached list\n";
    scene.open_everything();
    LayoutRects rects = scene.settled();
    ASSERT_TRUE(rects.contains("diagnostics-tail")) << "the diagnostics did not open";
    EXPECT_TRUE(footer_in_view(rects)) << "before the wheel";
    const LayoutRects before = rects;  // where the details stand, under the pointer
    App& app = *scene.h->app;
    bool header = false;
    for (int step = 0; step < 16 && !header; ++step) {
      SCOPED_TRACE("step " + std::to_string(step + 1) + " of the wheel");
      std::vector<kestrane::testing::LayoutRect> heights;  // the parts' in each frame after the step
      for (int frame = 0; frame < 6; ++frame) {
        app.control_rects.clear();
        if (frame == 0)
          turn_wheel_over(*scene.h, before, "inspector-details");
        else
          scene.h->frame();
        rects = app.control_rects;
        EXPECT_TRUE(footer_in_view(rects)) << "frame " << frame;
        heights.push_back({rects["inspector-sections"][3], rects["inspector-details"][3], rects["inspector-console"][3],
                           rects["acp-context"][1]});
      }
      for (std::size_t frame = 3; frame < heights.size(); ++frame)
        EXPECT_EQ(heights[frame], heights[2]) << "frame " << frame << ": the card's, the details' and the console's "
                                              << "heights and CTX's top moved with nothing changed";
      header = kestrane::testing::rect_inside(rects.at("inspector-provider-settings"), rects.at("inspector-details"));
    }
    EXPECT_TRUE(header) << "the wheel did not bring the provider settings header into the details";
  }
}

// ---- Every page beside either inspector --------------------------------------------------

// The pages of the workspace, each as a person opens it, and Application settings.
struct AreaPage {
  const char* name;
  std::function<void(App&)> open;
};
const AreaPage kAreaPages[] = {
    {"campus", [](App& app) { app.workspace_view = 0; }},
    {"to-do board",
     [](App& app) {
       // A task waits in each column.
       app.settings.tasks = {
           {1, 0, "Review the campus layout at the smallest size", "Walk every page.", store::TaskState::Todo, {}, {}},
           {2, 0, "Queued check", "Sent.", store::TaskState::Queued, std::string("OpenCode 1"), {}},
           {3, 0, "Finished check", "Done.", store::TaskState::Done, {}, {}},
       };
       app.workspace_view = 1;
     }},
    {"processes", [](App& app) { app.workspace_view = 2; }},
    {"tasks", [](App& app) { app.workspace_view = 3; }},
    {"plans", [](App& app) { app.workspace_view = 4; }},
    {"managers", [](App& app) { app.workspace_view = 5; }},
    {"application-settings", [](App& app) { app.show_application_settings = true; }},
};

// The controls a page traced: those of its frame that a frame showing no page (a view
// the header has no tab for) does not trace, but for the header's and the page area's
// own rectangles and what lies in the inspector (the campus traces the inspector's card
// with its own).
std::vector<std::string> page_controls(const LayoutRects& page, const LayoutRects& none,
                                       const std::vector<std::string>& inspector) {
  std::vector<std::string> names;
  for (const auto& [name, rect] : page) {
    if (none.contains(name) || name.starts_with("header-") || name.starts_with("page-") ||
        name.ends_with("-visible") || name.ends_with("-scrollbar"))
      continue;
    if (!inspector.empty() && page.contains(inspector[0]) && kestrane::testing::rect_inside(rect, page.at(inspector[0])))
      continue;
    names.push_back(name);
  }
  return names;
}

// Each of `controls` lies across the width of the page area as it shows ("page-visible"),
// or the area shows its sideways scroll bar and the control lies across the width its
// content reaches ("page-content"): a scroll of the bar brings it whole into view. A
// content wider than the area shows the bar.
::testing::AssertionResult in_page_or_scrolled_to(const LayoutRects& rects, const std::vector<std::string>& controls) {
  using kestrane::testing::layout_rect_text;
  using kestrane::testing::rect_across;
  if (!rects.contains("page-visible") || !rects.contains("page-content"))
    return ::testing::AssertionFailure() << "the page area was not traced";
  const auto& area = rects.at("page-visible");
  const auto& content = rects.at("page-content");
  const bool bar = rects.contains("page-scrollbar");
  std::string out;
  if (!bar && content[0] + content[2] > area[0] + area[2] + kestrane::testing::kLayoutSlack)
    out += "\n  page-content " + layout_rect_text(content) + " is wider than page-visible " + layout_rect_text(area) +
           " with no scroll bar";
  for (const std::string& name : controls) {
    const auto& r = rects.at(name);
    if (rect_across(r, area) || (bar && rect_across(r, content))) continue;
    out += "\n  " + name + " " + layout_rect_text(r) + " leaves page-visible " + layout_rect_text(area) +
           (bar ? " and page-content " + layout_rect_text(content) : std::string(" with no scroll bar shown"));
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// The tasks page's rationale field says its hint whole where the page has room for it; in
// the narrowest page (960×600 beside the inspector) it is shortened with "…", not cut at
// the field's edge.
TEST(LayoutWalk, TheTasksRationaleHintIsWholeOrShortenedToItsField) {
  const std::string whole = "Review / cancellation rationale (required to cancel or reopen)";
  struct Case {
    int width, height;
    bool inspector, shortened;
  };
  for (const Case c : {Case{1600, 1000, true, false}, Case{1280, 720, false, false}, Case{960, 600, true, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + "×" + std::to_string(c.height) + (c.inspector ? " beside the inspector" : ""));
    WalkScene scene(c.width, c.height);
    App& app = *scene.h.app;
    if (c.inspector) app.selected_agent = 0;
    app.workspace_view = 3;
    const LayoutRects rects = scene.settled();
    ASSERT_TRUE(rects.contains("tasks-rationale")) << "the tasks page was not drawn";
    const std::string hint = app.manager->traced_texts["tasks-rationale-hint"];
    if (!c.shortened) {
      EXPECT_EQ(hint, whole);
      continue;
    }
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_TRUE(hint.ends_with(ellipsis)) << "the field shows \"" << hint << "\" of a hint it cuts";
    EXPECT_TRUE(whole.starts_with(hint.substr(0, hint.size() - ellipsis.size()))) << hint;
  }
}

// Every page at every size, with no inspector, the agent's and the terminal's, and at the
// smallest size beside each inspector dragged wider, leaving the page a narrow strip:
// each control it traced lies in its page area or the page scrolls to it with its bar
// shown.
TEST(LayoutWalk, EveryPageKeepsItsControlsInItsAreaOrScrollsToThemBesideEitherInspector) {
  std::vector<std::pair<CutCase, bool>> cases;  // a case, and whether its inspector is dragged wider
  for (const CutCase& c : kCutCases) cases.emplace_back(c, false);
  cases.emplace_back(CutCase{kSmallestWindow.width, kSmallestWindow.height, Beside::Agent}, true);
  cases.emplace_back(CutCase{kSmallestWindow.width, kSmallestWindow.height, Beside::Terminal}, true);
  for (const AreaPage& page : kAreaPages)
    for (const auto& [c, widened] : cases) {
      SCOPED_TRACE(std::string(page.name) + " at " + cut_case_name(c) + (widened ? " dragged wider" : ""));
      WalkScene scene(c.width, c.height);
      App& app = *scene.h.app;
      const std::vector<std::string> inspector = open_inspector(app, c);
      app.workspace_view = 99;
      LayoutRects none = scene.settled();
      if (widened) {
        drag_inspector_edge(scene.h, inspector[0], -250.0f);
        if (::testing::Test::HasFatalFailure()) return;
        none = scene.settled();
        ASSERT_GT(none.at(inspector[0])[2], 560.0f) << "the drag did not widen the inspector";
      }
      page.open(app);
      const LayoutRects rects = scene.settled();
      const auto controls = page_controls(rects, none, inspector);
      EXPECT_FALSE(controls.empty()) << "the page traced no control";
      EXPECT_TRUE(in_page_or_scrolled_to(rects, controls));
    }
}

// ---- Every dialog in front of the panels, at widths between ---------------------------

// Widths from the smallest window's to a large screen's, where a dialog centred in the
// window meets the inspector along the right of the central area (at about 1,000 and
// 1,260 px it was seen cut at the inspector's edge), each at a height a screen of that
// width gives.
constexpr WalkSize kDialogSizes[] = {{960, 600},  {1000, 600}, {1100, 680}, {1180, 700},
                                     {1260, 720}, {1280, 720}, {1440, 900}, {1600, 1000}};

struct WalkDialog {
  const char* name;  // as the window traces it
  std::function<std::string(WalkScene&)> open;  // opens it; returns its window's title
  std::vector<std::string> row;                 // the controls of its action row the trace names
  std::vector<std::string> body = {};           // controls of its body that must show in front
};

// A managed task of the workspace, made as the "New task" form makes it, once the
// manager has taken in the workspace.
manager::TaskId managed_task(WalkScene& scene) {
  App& app = *scene.h.app;
  const auto settled = [&] { return manager::is_settled(app.manager->runtime) && !app.manager->runtime.dirty; };
  EXPECT_TRUE(scene.h.frames_until(settled));
  LocalTaskActions actions(app);
  manager::CreateTaskCommand c;
  c.title = "Check the dialogs";
  c.description = "Open each.";
  c.acceptance_criteria = "Nothing is cut.";
  c.group_id = app.settings.workspaces[0].group_ids[0];
  EXPECT_EQ(actions.apply_manager_command(c), std::nullopt);
  EXPECT_TRUE(scene.h.frames_until([&] { return settled() && !app.manager->runtime.snapshot.tasks.empty(); }));
  return app.manager->runtime.snapshot.tasks.empty() ? 0 : app.manager->runtime.snapshot.tasks.front().id;
}

// Every dialog of the main window, as its way in opens it.
const std::vector<WalkDialog>& walk_dialogs() {
  static const std::vector<WalkDialog> all = {
      {"exit-dialog",
       [](WalkScene& s) {
         s.h.app->exit_dialog_open = true;
         return std::string("Stop agents and exit?");
       },
       {"exit.stop-and-exit"}},
      {"create-workspace-dialog",
       [](WalkScene& s) {
         s.h.app->create_workspace_dialog_open = true;
         return std::string("Create workspace");
       },
       {"create-workspace-create", "create-workspace-cancel"},
       {"create-workspace-browse"}},
      {"launch-dialog",
       [](WalkScene& s) {
         s.h.app->terminal_launch_dialog_open = true;
         return std::string("Launch local agent process");
       },
       {"launch-button", "launch-cancel"},
       {"launch-install-clis"}},
      {"workspace-settings",
       [](WalkScene& s) {
         s.h.app->workspace_settings_open = true;
         return std::string("Workspace settings");
       },
       {}},
      {"workspace-deletion",
       [](WalkScene& s) {
         s.h.app->pending_workspace_action = 0;
         return std::string("Delete workspace?");
       },
       {}},
      {"room-deletion",
       [](WalkScene& s) {
         s.h.app->forms.room_deletion_request = RoomDeletionRequest{0, 2};
         return std::string("Delete room?");
       },
       {"room-delete-cancel"}},
      {"folder-chooser",
       [](WalkScene& s) {
         App& app = *s.h.app;
         const std::string folder = folder_chooser_start("/");
         app.forms.folder_chooser = folder;
         // The dialog takes the height of the listing, which is read off the UI thread.
         EXPECT_TRUE(s.h.frames_until([&] { return app.forms.folder_reader.listing_for(folder) != nullptr; }));
         return std::string("Choose project folder");
       },
       {}},
      {"switch-dialog",
       [](WalkScene& s) {
         s.h.app->account_switch_dialog_agent = 0;
         return std::string(inspector::switch_dialog_text::kWindowTitle);
       },
       {"switch-and-resume"}},
      {"update-dialog",
       [](WalkScene& s) {
         offer_update(*s.h.app);
         s.h.app->update_state.dialog_open = true;
         return std::string(kUpdateWindowTitle);
       },
       {"update-download", "update-later"}},
      {"cancel-dialog",
       [](WalkScene& s) {
         App& app = *s.h.app;
         app.workspace_view = 3;
         const manager::TaskId task = managed_task(s);
         const manager::WorkspaceId workspace = app.settings.workspaces[0].id;
         app.manager->views.tasks_of(workspace).cancel_target = manager::CancelTarget{task, 0};
         return "Cancel task" + manager::view::cancel_task_window_id(workspace);
       },
       {"cancel-keep", "cancel-confirm"}},
  };
  return all;
}

// Where the window `name` stands in the toolkit's display order (the later, the more in
// front); -1 when there is none.
int display_place(const std::string& name) {
  const ImVector<ImGuiWindow*>& windows = ImGui::GetCurrentContext()->Windows;
  ImGuiWindow* window = ImGui::FindWindowByName(name.c_str());
  return window ? windows.index_from_ptr(windows.find(window)) : -1;
}

// The window a person's pointer at (x, y) reaches, as the toolkit finds it once the pointer
// moved there: the one in front at that point (a part's own window counts as its dialog's).
std::string window_under_pointer(Harness& h, float x, float y) {
  h.frame({ui::MouseMoveEvent{x, y}});
  const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
  return hovered ? hovered->RootWindow->Name : "nothing";
}

// The pointer reaches the dialog titled `title` everywhere on it: over a grid across its
// window, over the middle of each part of it that a panel of `panels` (an inspector and its
// close tab) lies under, and over each of `controls` that shows in it.
::testing::AssertionResult in_front_of_the_panels(WalkScene& scene, const LayoutRects& rects, const std::string& name,
                                                  const std::string& title, const std::vector<std::string>& panels,
                                                  const std::vector<std::string>& controls) {
  using kestrane::testing::layout_rect_text;
  const auto window = traced_rect(rects, name), visible = traced_rect(rects, name + "-visible");
  std::vector<std::pair<std::string, ImVec2>> points;
  for (const float fx : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
    for (const float fy : {0.0f, 0.5f, 1.0f}) {
      ImRect inset = window;
      inset.Expand(-3.0f);
      points.emplace_back("its window at " + std::to_string(static_cast<int>(fx * 100)) + "%, " +
                              std::to_string(static_cast<int>(fy * 100)) + "%",
                          ImVec2(inset.Min.x + inset.GetWidth() * fx, inset.Min.y + inset.GetHeight() * fy));
    }
  for (const std::string& panel : panels) {
    ImRect over = traced_rect(rects, panel);
    over.ClipWithFull(window);
    if (over.GetWidth() > 1.0f && over.GetHeight() > 1.0f) points.emplace_back("over " + panel, over.GetCenter());
  }
  for (const std::string& control : controls) {
    if (!rects.contains(control)) return ::testing::AssertionFailure() << control << " was not traced";
    const ImRect r = traced_rect(rects, control);
    if (visible.Contains(r.GetCenter())) points.emplace_back(control, r.GetCenter());
  }
  std::string out;
  for (const auto& [where, at] : points) {
    const std::string reached = window_under_pointer(scene.h, at.x, at.y);
    if (reached != title)
      out += "\n  at " + where + " (" + std::to_string(static_cast<int>(at.x)) + ", " +
             std::to_string(static_cast<int>(at.y)) + ") the pointer reaches \"" + reached + "\"";
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " " << layout_rect_text(rects.at(name)) << " lies behind:" << out;
}

// A person's click into the inspector `panels` names first, in its margin (its top right,
// clear of the window's edge, of the inspector's controls and of each of `dialogs`):
// pressed in one frame and released in the next; `pressed` runs between the two.
void click_into_inspector(WalkScene& scene, const LayoutRects& rects, const std::vector<std::string>& panels,
                          const std::vector<std::string>& dialogs, const std::function<void()>& pressed) {
  const ImRect inspector = traced_rect(rects, panels[0]);
  const float x = inspector.Max.x - 10.0f, y = inspector.Min.y + 6.0f;
  for (const std::string& dialog : dialogs) ASSERT_FALSE(traced_rect(rects, dialog).Contains(ImVec2(x, y))) << dialog;
  scene.h.frame({ui::MouseMoveEvent{x, y}});
  ASSERT_EQ(window_under_pointer(scene.h, x, y), "##" + panels[0]) << "the click would miss the inspector";
  scene.h.frame({ui::MouseButtonEvent{0, true, x, y}});
  pressed();
  scene.h.frame({ui::MouseButtonEvent{0, false, x, y}});
}

// Each dialog, opened at widths from the smallest window's to a large screen's, with an
// inspector opened after it (the agent's, or the terminal's, the wider, in turn) and a
// click into that inspector: the dialog lies whole in the band between the top bar and the
// status bar, its action row in view below its body, and in front of every panel, the
// inspector and its close tab included, wherever the pointer meets it.
TEST(LayoutWalk, EveryDialogStandsWholeInFrontOfThePanelsAtEveryWidth) {
  for (const WalkDialog& dialog : walk_dialogs())
    for (std::size_t i = 0; i < std::size(kDialogSizes); ++i) {
      const WalkSize size = kDialogSizes[i];
      const CutCase c{size.width, size.height, i % 2 == 0 ? Beside::Agent : Beside::Terminal};
      SCOPED_TRACE(std::string(dialog.name) + " at " + cut_case_name(c));
      WalkScene scene(size.width, size.height);
      App& app = *scene.h.app;
      const std::string title = dialog.open(scene);
      if (::testing::Test::HasFatalFailure()) return;
      scene.settled();
      const std::vector<std::string> panels = open_inspector(app, c);
      LayoutRects rects = scene.settled();
      ASSERT_TRUE(rects.contains(panels[0])) << "the inspector was not drawn";
      ASSERT_TRUE(rects.contains(dialog.name)) << "the dialog was not drawn";
      click_into_inspector(scene, rects, panels, {dialog.name}, [&] {
        // The frame of the press painted the dialog in front of the inspector where they
        // meet, not only the frames after it: the toolkit paints its windows in their
        // display order.
        if (traced_rect(rects, dialog.name).Overlaps(traced_rect(rects, panels[0]))) {
          EXPECT_LT(display_place("##" + panels[0]), display_place(title)) << "the click brought the inspector in front";
        }
      });
      if (::testing::Test::HasFatalFailure()) return;
      rects = scene.settled();
      EXPECT_TRUE(kestrane::testing::dialog_keeps_row_in_view(rects, dialog.name, "floating-area", dialog.row));
      std::vector<std::string> controls = dialog.row;
      controls.insert(controls.end(), dialog.body.begin(), dialog.body.end());
      EXPECT_TRUE(in_front_of_the_panels(scene, rects, dialog.name, title, panels, controls));
    }
}

// ---- A dialog opened from another, in front of it at every width ------------------------

// A dialog opened from a control of another, which stays open under it.
struct NestedDialogs {
  const char* name;
  // Opens the outer dialog; `folder` holds the subfolders ".git" and "src".
  std::function<void(WalkScene&, const std::string& folder)> open;
  std::string outer, outer_title;  // as the window traces it, and its window's title
  std::string opener;              // the outer's control whose click opens the inner
  std::string inner, inner_title;
  std::function<bool(App&)> inner_ready;        // the inner shows what it is opened for
  std::vector<std::string> row;                 // the inner's action row the trace names
  std::vector<std::string> controls;            // the inner's controls that must show in front
  std::string click;                            // the inner's control a person clicks last
  std::function<bool(const App&, const std::string& folder)> took_click;  // whether the inner did
};

// The chooser lists the folder it was opened at.
bool chooser_listed(App& app) {
  return app.forms.folder_chooser && app.forms.folder_reader.listing_for(*app.forms.folder_chooser) != nullptr;
}
// A click on the chooser's row "▸ src" opens that folder in the chooser.
bool chooser_opened_src(const App& app, const std::string& folder) {
  return app.forms.folder_chooser == folder + "/src";
}
const std::vector<std::string> kChooserControls = {"folder-chooser/Parent folder", "folder-chooser/Use this folder",
                                                   "folder-chooser/▸ .git", "folder-chooser/▸ src"};

// Every dialog the main window opens from another: "Browse folders…" in "Create workspace"
// and in "Workspace settings", and "Delete this workspace…" in the latter (for a second
// workspace, which nothing runs in).
const std::vector<NestedDialogs>& nested_dialogs() {
  static const std::vector<NestedDialogs> all = {
      {"Create workspace, then Browse folders…",
       [](WalkScene& s, const std::string& folder) {
         s.h.app->create_workspace_dialog_open = true;
         s.h.app->new_workspace_folder = folder;
       },
       "create-workspace-dialog", "Create workspace", "create-workspace-browse", "folder-chooser",
       "Choose project folder", chooser_listed, {}, kChooserControls, "folder-chooser/▸ src", chooser_opened_src},
      {"Workspace settings, then Browse folders…",
       [](WalkScene& s, const std::string& folder) {
         s.h.app->settings.workspaces[0].directory = folder;
         s.h.app->workspace_settings_open = true;
       },
       "workspace-settings", "Workspace settings", "workspace-settings-browse", "folder-chooser",
       "Choose project folder", chooser_listed, {}, kChooserControls, "folder-chooser/▸ src", chooser_opened_src},
      {"Workspace settings, then Delete this workspace…",
       [](WalkScene& s, const std::string& folder) {
         App& app = *s.h.app;
         const auto created = create_workspace(app.settings, app_storage(app), "Second", folder);
         ASSERT_TRUE(created) << created.error();
         app.selected_workspace = *created;
         app.selected_room = 0;
         app.workspace_settings_open = true;
       },
       "workspace-settings", "Workspace settings", "workspace-settings-delete", "workspace-deletion",
       "Delete workspace?", [](App& app) { return app.pending_workspace_action.has_value(); },
       {"workspace-delete-cancel", "workspace-delete-confirm"},
       {"workspace-delete-cancel", "workspace-delete-confirm"}, "workspace-delete-cancel",
       [](const App& app, const std::string&) { return !app.pending_workspace_action && app.workspace_settings_open; }},
  };
  return all;
}

// Each dialog opened from another by a click, at widths from the smallest window's to a
// large screen's, with an inspector opened after it (the agent's, or the terminal's, in
// turn) and a click into that inspector: the inner dialog stands in front of the one it
// was opened from, and of every panel, wherever the pointer meets it, over the outer
// dialog too; and a click on a control of it reaches it.
TEST(LayoutWalk, ADialogOpenedFromAnotherStandsInFrontOfItAtEveryWidth) {
  kestrane::testing::TempDir temp{"kestrane-layout-nested"};
  std::filesystem::create_directories(temp.path() / ".git");
  std::filesystem::create_directories(temp.path() / "src");
  const std::string folder = temp.path().string();
  for (const NestedDialogs& pair : nested_dialogs())
    for (std::size_t i = 0; i < std::size(kDialogSizes); ++i) {
      const WalkSize size = kDialogSizes[i];
      const CutCase c{size.width, size.height, i % 2 == 0 ? Beside::Agent : Beside::Terminal};
      SCOPED_TRACE(std::string(pair.name) + " at " + cut_case_name(c));
      WalkScene scene(size.width, size.height);
      App& app = *scene.h.app;
      pair.open(scene, folder);
      if (::testing::Test::HasFatalFailure()) return;
      scene.settled();
      click_control(scene.h, app, pair.opener);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(scene.h.frames_until([&] { return pair.inner_ready(app); })) << pair.inner_title << " did not open";
      scene.settled();
      const std::vector<std::string> panels = open_inspector(app, c);
      LayoutRects rects = scene.settled();
      ASSERT_TRUE(rects.contains(panels[0])) << "the inspector was not drawn";
      ASSERT_TRUE(rects.contains(pair.outer)) << "the outer dialog was not drawn";
      ASSERT_TRUE(rects.contains(pair.inner)) << "the inner dialog was not drawn";
      click_into_inspector(scene, rects, panels, {pair.outer, pair.inner}, [] {});
      if (::testing::Test::HasFatalFailure()) return;
      rects = scene.settled();
      EXPECT_LT(display_place(pair.outer_title), display_place(pair.inner_title))
          << "\"" << pair.outer_title << "\" stands in front of the dialog opened from it";
      EXPECT_TRUE(kestrane::testing::dialog_keeps_row_in_view(rects, pair.inner, "floating-area", pair.row));
      EXPECT_TRUE(in_front_of_the_panels(scene, rects, pair.inner, pair.inner_title, with(panels, {pair.outer}),
                                         pair.controls));
      click_control(scene.h, app, pair.click);
      if (::testing::Test::HasFatalFailure()) return;
      EXPECT_TRUE(pair.took_click(app, folder)) << "a click on " << pair.click << " did not reach " << pair.inner_title;
    }
}

// ---- A dialog opened from another closes with it ---------------------------------------

// A person's click at `at`: the pointer moves there, presses in one frame and releases in
// the next, then one more frame for what the click asked.
void click_at(Harness& h, ImVec2 at) {
  h.frame({ui::MouseMoveEvent{at.x, at.y}});
  h.frame({ui::MouseButtonEvent{0, true, at.x, at.y}});
  h.frame({ui::MouseButtonEvent{0, false, at.x, at.y}});
  h.frame();
}

// A person's click on `control` where none of `covering` (the dialogs that may stand in
// front of it) lies over it: on the first of a row of points across its middle that they
// leave bare, which the pointer must reach in `window`.
void click_where_bare(WalkScene& scene, const LayoutRects& rects, const std::string& control,
                      const std::vector<std::string>& covering, const std::string& window) {
  ASSERT_TRUE(rects.contains(control)) << control << " was not traced";
  const ImRect r = traced_rect(rects, control);
  for (int i = 1; i < 10; ++i) {
    const ImVec2 at(r.Min.x + r.GetWidth() * static_cast<float>(i) / 10.0f, r.GetCenter().y);
    if (std::any_of(covering.begin(), covering.end(), [&](const std::string& dialog) {
          return rects.contains(dialog) && traced_rect(rects, dialog).Contains(at);
        }))
      continue;
    ASSERT_EQ(window_under_pointer(scene.h, at.x, at.y), window) << "at the bare part of " << control;
    click_at(scene.h, at);
    return;
  }
  FAIL() << control << " lies under " << covering.size() << " dialog(s) across its whole width";
}

// A person's click on the close box of the dialog titled `title`, traced as `name`, which
// must lie clear of the dialog `clear_of` in front of it: at the title bar's right end, as
// the toolkit places it.
void click_close_box(WalkScene& scene, const LayoutRects& rects, const std::string& name, const std::string& title,
                     const std::string& clear_of) {
  const ImRect window = traced_rect(rects, name);
  const float font = ImGui::GetFontSize();
  const ImVec2 box(window.Max.x - font * 0.5f, window.Min.y + ImGui::GetStyle().FramePadding.y + font * 0.5f);
  ASSERT_FALSE(rects.contains(clear_of) && traced_rect(rects, clear_of).Contains(box)) << clear_of << " covers it";
  ASSERT_EQ(window_under_pointer(scene.h, box.x, box.y), title);
  const ImGuiWindow* dialog = ImGui::FindWindowByName(title.c_str());
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(ImGui::GetCurrentContext()->HoveredId, ImHashStr("#CLOSE", 0, dialog->ID)) << "the pointer misses it";
  click_at(scene.h, box);
}

// A person drags the dialog titled `title`, traced as `name`, by its title bar as far to
// the right as the window lets it go.
void drag_aside(WalkScene& scene, const LayoutRects& rects, const std::string& name, const std::string& title) {
  const ImRect window = traced_rect(rects, name);
  const float x = window.Min.x + 40.0f, y = window.Min.y + 8.0f;
  ASSERT_EQ(window_under_pointer(scene.h, x, y), title);
  scene.h.frame({ui::MouseButtonEvent{0, true, x, y}});
  for (int step = 1; step <= 6; ++step) scene.h.frame({ui::MouseMoveEvent{x + 150.0f * step, y}});
  scene.h.frame({ui::MouseButtonEvent{0, false, x + 900.0f, y}});
}

// A person types `text` into the field traced as `field`: a click into it, then the keys.
void type_into(WalkScene& scene, const std::string& field, const std::string& text) {
  click_control(scene.h, *scene.h.app, field);
  scene.h.frame({ui::TextEvent{text}});
  scene.h.frame();
}

// The pairs of a dialog and the one opened from it, as their ways in open them: "Create
// workspace" (the side panel's "+") and "Browse folders…"; "Workspace settings" ("⋯",
// then its entry) of the empty workspace "Quillmoor" and "Browse folders…", or "Delete
// this workspace…". The workspace's folder holds ".git" and "src"; "Quillmoor" is
// selected, beside the scene's first workspace, where a terminal runs.
enum class Pair { CreateChooser, SettingsChooser, SettingsDeletion };
// What the person does with both open.
enum class Act {
  OuterConfirm,     // the outer's "Create" (with the chooser dragged aside) or "Save"
  OuterCancel,      // the outer's "Cancel", where the inner leaves it bare
  OuterCloseBox,    // the outer's close box, clear of the inner
  OtherWorkspace,   // the scene's first workspace in the side panel
  InnerDone,        // the inner's own way out: the chooser's "▸ src" then "Use this folder", "Cancel"
};

struct OpenedFromCase {
  const char* name;
  Pair pair;
  Act act;
  bool inner_closes, outer_closes;
  bool settings_too = false;  // "Workspace settings" open too, behind "Create workspace"
};

// The outer dialog's name as traced, its title, the field a person types into, and the
// control that opens the inner; the inner's name and title.
struct PairNames {
  std::string outer, outer_title, field, opener, inner, inner_title;
};
PairNames pair_names(Pair pair) {
  switch (pair) {
    case Pair::CreateChooser:
      return {"create-workspace-dialog", "Create workspace", "create-workspace-name", "create-workspace-browse",
              "folder-chooser", "Choose project folder"};
    case Pair::SettingsChooser:
      return {"workspace-settings", "Workspace settings", "workspace-settings-name", "workspace-settings-browse",
              "folder-chooser", "Choose project folder"};
    case Pair::SettingsDeletion:
      return {"workspace-settings", "Workspace settings", "workspace-settings-name", "workspace-settings-delete",
              "workspace-deletion", "Delete workspace?"};
  }
  return {};
}

// Whether the inner dialog is open in App, and ready: the chooser with its listing.
bool inner_open(App& app, Pair pair) {
  return pair == Pair::SettingsDeletion ? app.pending_workspace_action.has_value() : chooser_listed(app);
}

// Opens "⋯" and picks "Workspace settings", as a person does.
void open_workspace_settings(WalkScene& scene) {
  App& app = *scene.h.app;
  click_control(scene.h, app, "workspace-panels");
  scene.settled();
  click_control(scene.h, app, "workspace-panels-workspace-settings");
}

// A dialog opened from another closes with it (its "Create", "Save", "Cancel" or close box,
// clicked where the inner leaves them bare) and when the other turns to another workspace
// (a click on one in the side panel), at every size, and is not drawn from then on; while
// the inner closing by its own way out leaves what was typed in the outer in place, and
// the chooser fills the form it was opened from, though another is open behind. After
// "Save" closed both, "Workspace settings" opened again takes the pointer over its fields:
// the chooser does not stand in front of them.
TEST(LayoutWalk, ADialogOpenedFromAnotherClosesWithItOrWhenItTurnsToAnotherWorkspace) {
  kestrane::testing::TempDir temp{"kestrane-layout-opened-from"};
  std::filesystem::create_directories(temp.path() / ".git");
  std::filesystem::create_directories(temp.path() / "src");
  const std::string folder = temp.path().string();
  const OpenedFromCase cases[] = {
      {"Create workspace's Create, the chooser dragged aside", Pair::CreateChooser, Act::OuterConfirm, true, true},
      {"the chooser's way out, over Create workspace", Pair::CreateChooser, Act::InnerDone, true, false},
      {"the chooser's way out, over Create workspace before Workspace settings", Pair::CreateChooser, Act::InnerDone,
       true, false, true},
      {"Workspace settings' Save", Pair::SettingsChooser, Act::OuterConfirm, true, true},
      {"Workspace settings' close box", Pair::SettingsChooser, Act::OuterCloseBox, true, true},
      {"another workspace under the chooser", Pair::SettingsChooser, Act::OtherWorkspace, true, false},
      {"the chooser's way out, over Workspace settings", Pair::SettingsChooser, Act::InnerDone, true, false},
      {"another workspace under the deletion", Pair::SettingsDeletion, Act::OtherWorkspace, true, false},
      {"Workspace settings' Cancel under the deletion", Pair::SettingsDeletion, Act::OuterCancel, true, true},
      {"the deletion's Cancel", Pair::SettingsDeletion, Act::InnerDone, true, false},
  };
  for (const OpenedFromCase& c : cases)
    for (const WalkSize size : kWalkSizes) {
      SCOPED_TRACE(std::string(c.name) + " at " + walk_size_text(size));
      const PairNames names = pair_names(c.pair);
      WalkScene scene(size.width, size.height);
      App& app = *scene.h.app;
      // The scene's agent has an id of its own beyond the counter, which a new workspace's
      // ids must not meet once that agent is saved.
      app.settings.next_identity = std::max<std::uint64_t>(app.settings.next_identity, 2000);
      const auto created = create_workspace(app.settings, app_storage(app), "Quillmoor", folder);
      ASSERT_TRUE(created) << created.error();
      app.selected_workspace = *created;
      const store::WorkspaceId quillmoor = app.settings.workspaces[*created].id;
      scene.settled();
      if (c.pair != Pair::CreateChooser || c.settings_too) open_workspace_settings(scene);
      if (::testing::Test::HasFatalFailure()) return;
      if (c.pair == Pair::CreateChooser)
        click_where_bare(scene, scene.settled(), "create-workspace", {"workspace-settings"}, "##side-panel");
      if (::testing::Test::HasFatalFailure()) return;
      scene.settled();
      const std::string typed = c.pair == Pair::CreateChooser ? "Fresh" : "Quillmoor-renamed";
      type_into(scene, names.field, c.pair == Pair::CreateChooser ? "Fresh" : "-renamed");
      if (::testing::Test::HasFatalFailure()) return;
      const auto outer_text = [&] {
        return c.pair == Pair::CreateChooser ? app.new_workspace_name : app.forms.workspace_name_input;
      };
      ASSERT_EQ(outer_text(), typed);
      scene.settled();
      click_control(scene.h, app, names.opener);
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(scene.h.frames_until([&] { return inner_open(app, c.pair); }))
          << names.inner_title << " did not open";
      LayoutRects rects = scene.settled();
      ASSERT_TRUE(rects.contains(names.outer) && rects.contains(names.inner));

      const std::vector<std::string> inner = {names.inner};
      switch (c.act) {
        case Act::OuterConfirm:
          if (c.pair == Pair::CreateChooser) {
            drag_aside(scene, rects, names.inner, names.inner_title);
            if (::testing::Test::HasFatalFailure()) return;
            rects = scene.settled();
          }
          click_where_bare(scene, rects,
                           c.pair == Pair::CreateChooser ? "create-workspace-create" : "workspace-settings-save", inner,
                           names.outer_title);
          break;
        case Act::OuterCancel:
          click_where_bare(scene, rects, "workspace-settings-cancel", inner, names.outer_title);
          break;
        case Act::OuterCloseBox: click_close_box(scene, rects, names.outer, names.outer_title, names.inner); break;
        case Act::OtherWorkspace:
          click_where_bare(scene, rects, "workspace-row-0", {names.outer, names.inner}, "##side-panel");
          break;
        case Act::InnerDone:
          if (c.pair == Pair::SettingsDeletion) {
            click_control(scene.h, app, "workspace-delete-cancel");
          } else {
            click_control(scene.h, app, "folder-chooser/▸ src");
            ASSERT_TRUE(scene.h.frames_until([&] { return chooser_listed(app); }));
            scene.settled();
            click_control(scene.h, app, "folder-chooser/Use this folder");
          }
          break;
      }
      if (::testing::Test::HasFatalFailure()) return;
      const bool inner_state = c.pair == Pair::SettingsDeletion ? app.pending_workspace_action.has_value()
                                                                : app.forms.folder_chooser.has_value();
      EXPECT_EQ(!inner_state, c.inner_closes) << names.inner_title << (c.inner_closes ? " stayed open" : " closed");
      const bool outer_state =
          c.pair == Pair::CreateChooser ? app.create_workspace_dialog_open : app.workspace_settings_open;
      EXPECT_EQ(!outer_state, c.outer_closes) << names.outer_title << (c.outer_closes ? " stayed open" : " closed");
      rects = scene.settled();
      EXPECT_EQ(rects.contains(names.inner), !c.inner_closes) << names.inner_title << " is drawn";
      EXPECT_EQ(rects.contains(names.outer), !c.outer_closes) << names.outer_title << " is drawn";

      if (c.act == Act::OuterConfirm && c.pair == Pair::CreateChooser) {
        // What the form held went into the workspace.
        ASSERT_EQ(app.settings.workspaces.size(), 3u);
        EXPECT_EQ(app.settings.workspaces[2].name, "Fresh");
        EXPECT_EQ(app.settings.workspaces[2].directory, folder);
      }
      if (c.act == Act::OuterConfirm && c.pair == Pair::SettingsChooser) {
        EXPECT_EQ(app.settings.workspaces[1].name, typed);
        // Opened again: the chooser stands in front of none of its fields.
        open_workspace_settings(scene);
        if (::testing::Test::HasFatalFailure()) return;
        rects = scene.settled();
        EXPECT_FALSE(rects.contains("folder-chooser")) << "the chooser came back with the settings";
        for (const char* field : {"workspace-settings-name", "workspace-settings-folder"}) {
          ASSERT_TRUE(rects.contains(field)) << field;
          const ImVec2 at = traced_rect(rects, field).GetCenter();
          EXPECT_EQ(window_under_pointer(scene.h, at.x, at.y), "Workspace settings") << "over " << field;
        }
      }
      if (c.act == Act::OtherWorkspace) {
        // The settings show the other workspace now, as a click in the side panel turns them.
        EXPECT_EQ(app.selected_workspace, 0u);
        EXPECT_NE(app.settings.workspaces[app.selected_workspace].id, quillmoor);
        EXPECT_EQ(app.forms.workspace_folder_input, app.settings.workspaces[0].directory);
        EXPECT_EQ(app.settings.workspaces[1].name, "Quillmoor") << "nothing was applied to the workspace left";
        if (c.pair == Pair::SettingsDeletion) {
          const std::string shown =
              ui::testing::drawn_text(ImRect(0, 0, static_cast<float>(size.width), static_cast<float>(size.height)));
          EXPECT_EQ(shown.find(ui::testing::without_spaces(workspace_deletion_heading("Quillmoor"))), std::string::npos)
              << "the window still asks to delete Quillmoor";
        }
      }
      if (c.act == Act::InnerDone) {
        // The outer's form keeps what was typed in it, and what the chooser chose.
        EXPECT_EQ(outer_text(), typed);
        if (c.pair != Pair::SettingsDeletion) {
          EXPECT_EQ(c.pair == Pair::CreateChooser ? app.new_workspace_folder : app.forms.workspace_folder_input,
                    folder + "/src");
        }
        // The chooser fills the form it was opened from, not the other one open behind it.
        if (c.settings_too) {
          EXPECT_EQ(app.forms.workspace_folder_input, folder);
        }
      }
    }
}

// ---- A way into the provider library shows it ---------------------------------------

// The window the pointer at (x, y) reaches, itself rather than its root: a page's own area
// is named after the page ("…/##application-settings_…").
std::string area_under_pointer(Harness& h, float x, float y) {
  h.frame({ui::MouseMoveEvent{x, y}});
  const ImGuiWindow* hovered = ImGui::GetCurrentContext()->HoveredWindow;
  return hovered ? hovered->Name : "nothing";
}

// Whether "Providers and installations" shows, uncovered, near the top of the settings
// page: its heading whole within the page's area, at most two lines below the area's top
// (or the page scrolled to its end), the pointer over it reaching the page itself.
::testing::AssertionResult providers_in_view(WalkScene& scene, const LayoutRects& rects) {
  for (const char* part : {"providers-heading", "page-visible", "rescan-providers"})
    if (!rects.contains(part)) return ::testing::AssertionFailure() << part << " was not traced";
  const ImRect heading = traced_rect(rects, "providers-heading"), area = traced_rect(rects, "page-visible");
  const ImRect content = traced_rect(rects, "page-content");
  if (!kestrane::testing::rect_inside(rects.at("providers-heading"), rects.at("page-visible")) ||
      !kestrane::testing::rect_inside(rects.at("rescan-providers"), rects.at("page-visible")))
    return ::testing::AssertionFailure() << "the heading lies at " << heading.Min.y << "–" << heading.Max.y
                                         << " of a page area " << area.Min.y << "–" << area.Max.y;
  const bool at_end = content.Max.y <= area.Max.y + 1.0f;
  if (heading.Min.y > area.Min.y + 2 * ImGui::GetTextLineHeightWithSpacing() && !at_end)
    return ::testing::AssertionFailure() << "the heading stands " << heading.Min.y - area.Min.y
                                         << " px below the page area's top";
  for (const ImVec2 at : {heading.GetCenter(), traced_rect(rects, "rescan-providers").GetCenter()}) {
    const std::string reached = area_under_pointer(scene.h, at.x, at.y);
    if (reached.find("##application-settings") == std::string::npos)
      return ::testing::AssertionFailure() << "the pointer over the section reaches " << reached;
  }
  return ::testing::AssertionSuccess();
}

// A way into the provider library that names the CLIs opens the settings page with
// "Providers and installations" at its top, uncovered, at every size: "Install / find
// CLIs" in "Launch local agent process" (which closes, and opens again by its way in with
// what was typed in it), and a saved Kiro agent's card while Kiro CLI is not located. The
// section stays there while the Codex card above it grows with its check's answer, and the
// page is the person's to scroll once they turn the wheel.
TEST(LayoutWalk, AWayIntoTheProviderLibraryOpensItWithItsCLIsInView) {
  enum class Way { InstallOrFindClis, SavedAgentNotLocated };
  for (const Way way : {Way::InstallOrFindClis, Way::SavedAgentNotLocated})
    for (const WalkSize size : kWalkSizes) {
      SCOPED_TRACE(std::string(way == Way::InstallOrFindClis ? "Install / find CLIs" : "a saved agent's card") +
                   " at " + walk_size_text(size));
      // The Codex card's check waits until the test answers it.
      std::vector<inspector::AccountCheckJob> checks_held;
      WalkScene scene(size.width, size.height);
      App& app = *scene.h.app;
      ASSERT_TRUE(scene.h.settle_discovery());
      for (auto& [cli, command] : app.provider_installations)
        if (cli == providers::ProviderCli::Codex) command = providers::Command{"/usr/bin/codex", {}};
      app.context.account_check_runner = [&checks_held](inspector::AccountCheckJob job) {
        checks_held.push_back(std::move(job));
        return true;
      };
      store::ConversationProfile saved;
      saved.agent_id = 3000;
      saved.name = "Scout";
      saved.provider = store::ProviderKind::Kiro;
      saved.workspace_id = app.settings.workspaces[0].id;
      saved.group_id = app.settings.workspaces[0].group_ids[0];
      saved.runtime.startup_disabled = true;  // not restored at the start
      app.settings.conversations.push_back(saved);
      scene.settled();
      std::string name, executable;
      if (way == Way::InstallOrFindClis) {
        click_control(scene.h, app, "launch-terminal-0");
        ASSERT_TRUE(app.terminal_launch_dialog_open);
        scene.settled();
        name = app.launch_name + " typed";
        type_into(scene, "launch-name", " typed");
        type_into(scene, "launch-executable", "my-cli");
        executable = app.launch_executable;
        ASSERT_EQ(app.launch_name, name);
        ASSERT_TRUE(executable.ends_with("my-cli"));
        scene.settled();
        click_control(scene.h, app, "launch-install-clis");
      } else {
        // Its card lies below the side panel's fold in the smaller windows: the wheel brings it up.
        LayoutRects panel = scene.settled();
        for (int notch = 0; notch < 40 && traced_rect(panel, "saved-agent-3000").Max.y >
                                             traced_rect(panel, "side-panel-list-visible").Max.y;
             ++notch) {
          turn_wheel_over(scene.h, panel, "side-panel-list-visible");
          panel = scene.settled();
        }
        click_control(scene.h, app, "saved-agent-3000");
        EXPECT_TRUE(app.status.starts_with("Locate Kiro CLI")) << app.status;
      }
      if (::testing::Test::HasFatalFailure()) return;
      ASSERT_TRUE(app.show_application_settings);
      EXPECT_FALSE(app.terminal_launch_dialog_open) << "the launch dialog stands over the page";
      LayoutRects rects = scene.settled();
      EXPECT_FALSE(rects.contains("launch-dialog")) << "the launch dialog is drawn over the page";
      EXPECT_TRUE(providers_in_view(scene, rects));
      // The Codex check answers with lines of text where "Checking existing login…" stood:
      // the section stays where it was brought.
      const inspector::AccountCheckState& checks = app.accounts->checks;
      ASSERT_EQ(checks_held.size(), 1u) << "the Codex card's check did not start";
      std::string answer = "Codex reported";
      for (int i = 0; i < 40; ++i) answer += " a long answer";
      checks_held.front().sender->send(std::unexpected(answer));
      ASSERT_TRUE(scene.h.frames_until([&] { return !checks.in_flight && checks.queue.empty(); }));
      rects = scene.settled();
      EXPECT_TRUE(providers_in_view(scene, rects)) << "once the checks answered";
      // A wheel turn up a notch scrolls the page, which stays where the person put it.
      const float before = traced_rect(rects, "providers-heading").Min.y;
      turn_wheel_over(scene.h, rects, "page-visible", 0.0f, 1.0f);
      rects = scene.settled();
      EXPECT_GT(traced_rect(rects, "providers-heading").Min.y, before + 1.0f) << "the wheel did not scroll the page";

      if (way == Way::InstallOrFindClis) {
        // Back on the campus, the launch dialog opened again keeps what was typed.
        click_control(scene.h, app, "header-campus");
        scene.settled();
        click_control(scene.h, app, "launch-terminal-0");
        rects = scene.settled();
        ASSERT_TRUE(rects.contains("launch-dialog"));
        EXPECT_EQ(app.launch_name, name);
        EXPECT_EQ(app.launch_executable, executable);
      }
    }
}

}  // namespace
}  // namespace kestrane::app::testing
