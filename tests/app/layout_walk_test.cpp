// The main window's pages walked at the sizes a laptop and a large screen give, with the
// agent inspector open and closed: on each, the controls the window traces lie within the
// visible area of the panel that draws them and none covers another (or the inspector's
// close tab). The scene is the first start's workspace (three rooms), a bash terminal and
// an OpenCode agent with a session, whose inspector is the one opened. At both sizes the
// inspector is also walked at its fullest (a tool permission pending, the provider
// settings header, the find bar and the diagnostics open, the microphone offered):
// nothing of it is cut.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/layout_scene.h"
#include "app/opencode_agent.h"
#include "dictation/fakes.h"
#include "platform/clock.h"
#include "support/layout_check.h"
#include "support/temp_dir.h"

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
  Harness h{{"kestrane"}, nullptr, [](AppContext& c) { c.env = layout_trace_env; }};
  acp::AcpSession* session = nullptr;

  WalkScene(int width, int height) {
    h.width = width;
    h.height = height;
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

// Application settings: the header's page chips stay in the header.
void check_application_settings(const LayoutRects& rects) {
  const std::vector<std::string> chips = {"header-page", "header-campus"};
  EXPECT_TRUE(inside_panel(rects, "header-visible", chips));
  const auto header = with(chips, controls_named(rects, {"tab-", "workspace-panels"}, exactly(5)));
  EXPECT_TRUE(none_overlap(rects, header));
  EXPECT_TRUE(none_overlaps_any(rects, header, kInspectorPanel));
}

// Diagnostics: the header's tabs, its page chips and the workspace's name plate, which
// keeps the whole name while the chips can go below the tabs.
void check_diagnostics(const LayoutRects& rects) {
  const std::vector<std::string> chips = {"header-page", "header-campus"};
  const auto tabs = controls_named(rects, {"tab-", "workspace-panels"}, exactly(5));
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
    }
}

// ---- The places last seen cut -----------------------------------------------------------

// The three window sizes, with no inspector, the agent's and the terminal's (the wider).
enum class Beside { Nothing, Agent, Terminal };
struct CutCase {
  int width, height;
  Beside beside;
};
const CutCase kCutCases[] = {
    {960, 600, Beside::Nothing},   {960, 600, Beside::Agent},   {960, 600, Beside::Terminal},
    {1280, 720, Beside::Nothing},  {1280, 720, Beside::Agent},  {1280, 720, Beside::Terminal},
    {1600, 1000, Beside::Nothing}, {1600, 1000, Beside::Agent}, {1600, 1000, Beside::Terminal},
};

std::string cut_case_name(const CutCase& c) {
  const char* beside[] = {"", " beside the agent's inspector", " beside the terminal's inspector"};
  return std::to_string(c.width) + "×" + std::to_string(c.height) + beside[static_cast<int>(c.beside)];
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

// The inspector at its fullest: nothing of it is cut. The footer (the permission's
// buttons, the model picker, the message box with its microphone beside it, "CTX") lies
// whole in the visible panel, which does not scroll; the strip whole above the details;
// the head row whole in the card's part; and no row of the card's or the details' part
// is cut by its edge.
void check_full_inspector(const LayoutRects& rects) {
  // Allow once, Always allow, Reject.
  const auto options = controls_named(rects, {"acp-permission-"}, exactly(3));
  (void)controls_named(rects, {"live-tool-"}, exactly(1));
  const std::vector<std::string> footer =
      with(options, {"acp-model", "inspector-composer", "inspector-mic", "acp-context"});
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", footer)) << "the panel scrolls";
  EXPECT_TRUE(none_overlap(rects, footer)) << "the microphone covers the message box, or a button another";
  const std::vector<std::string> strip = {"inspector-status", "console-layout", "console-wrap", "console-find",
                                          "console-copy",     "console-live",   "inspector-diag"};
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-visible",
                           with(strip, {"inspector-sections", "inspector-details", "inspector-console"})));
  EXPECT_TRUE(none_overlap(rects, {"inspector-sections", "inspector-details", "inspector-console", "acp-permission-0"}));
  EXPECT_TRUE(none_overlaps_any(rects, strip, {"inspector-sections", "inspector-details", "inspector-console"}));
  EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"identity-name", "identity-retire"}));
  EXPECT_TRUE(whole_or_hidden(rects, "inspector-sections", kCardRows));
  EXPECT_TRUE(whole_or_hidden(rects, "inspector-details", kDetailRows));
}

// The first of `rows` that lies whole in `pane`, or none.
std::string first_shown(const LayoutRects& rects, const std::string& pane, const std::vector<std::string>& rows) {
  for (const std::string& row : rows)
    if (rects.contains(row) && kestrane::testing::rect_inside(rects.at(row), rects.at(pane))) return row;
  return "none";
}

TEST(LayoutWalk, TheInspectorAtItsFullestShowsItsRowsWhole) {
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1600, 1000}}) {
    SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
    FullInspectorScene scene(width, height);
    scene.open_everything();
    LayoutRects rects = scene.settled();
    ASSERT_TRUE(rects.contains("session-id")) << "the provider settings header did not open";
    ASSERT_TRUE(rects.contains("diagnostics-title")) << "the diagnostics did not open";
    ASSERT_TRUE(as_structured(scene.h->app->conversations[0].get())->conversation().console.find_open);
    check_full_inspector(rects);
    if (width == 1600) {
      // All of the card and the details above the header show.
      EXPECT_TRUE(inside_panel(rects, "inspector-sections", kCardRows));
      EXPECT_TRUE(inside_panel(rects, "inspector-details", {"diagnostics-title", "diagnostics-copy",
                                                            "inspector-provider-settings"}));
      continue;
    }
    // Short of room, the details show their first row; each step of the wheel brings the
    // next to their top, whole, on the way to the header's.
    const auto pane = rects.at("inspector-details");
    const float x = pane[0] + pane[2] / 2, y = pane[1] + pane[3] / 2;
    std::vector<std::string> seen = {first_shown(rects, "inspector-details", kDetailRows)};
    for (int step = 0; step < 8 && seen.back() != "inspector-provider-settings"; ++step) {
      scene.h->frame({ui::MouseMoveEvent{x, y}, ui::WheelEvent{0, -1}});
      rects = scene.settled();
      check_full_inspector(rects);
      seen.push_back(first_shown(rects, "inspector-details", kDetailRows));
    }
    const std::vector<std::string> rows = {"diagnostics-title", "diagnostics-tail", "diagnostics-copy",
                                           "inspector-provider-settings"};
    EXPECT_EQ(seen, rows);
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

// An OpenCode session that offers a model and an effort: the two pickers stand side by
// side in the inspector's footer, their captions level and their boxes level, at every
// size of the window.
TEST(LayoutWalk, TheModelAndEffortPickersStandLevel) {
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1600, 1000}, std::pair{960, 600}}) {
    SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height));
    WalkScene scene(width, height);
    scene.session->config_options.push_back(
        acp::ConfigOption{"effort", "Effort", "thought_level", "low", {{"low", "Low", ""}, {"high", "High", ""}}});
    scene.h.app->selected_agent = 0;
    const LayoutRects rects = scene.settled();
    const std::vector<std::string> pickers = {"acp-model-caption", "acp-model", "acp-effort-caption", "acp-effort"};
    EXPECT_TRUE(inside_panel(rects, "chat-inspector-visible", pickers));
    EXPECT_TRUE(level_side_by_side(rects, "acp-model-caption", "acp-effort-caption"));
    EXPECT_TRUE(level_side_by_side(rects, "acp-model", "acp-effort"));
  }
}

// ---- The inspector at its fullest under the wheel ------------------------------------------

// The footer of the fullest inspector: the permission's buttons, the pickers, the message
// box with its microphone and "CTX".
std::vector<std::string> full_footer(const LayoutRects& rects) {
  return with(controls_named(rects, {"acp-permission-"}, exactly(3)),
              {"acp-model", "inspector-composer", "inspector-mic", "acp-context"});
}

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
    EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", full_footer(rects))) << "before the wheel";
    const auto pane = rects.at("inspector-details");
    const float x = pane[0] + pane[2] / 2, y = pane[1] + pane[3] / 2;
    App& app = *scene.h->app;
    bool header = false;
    for (int step = 0; step < 16 && !header; ++step) {
      SCOPED_TRACE("step " + std::to_string(step + 1) + " of the wheel");
      std::vector<kestrane::testing::LayoutRect> heights;  // the parts' in each frame after the step
      for (int frame = 0; frame < 6; ++frame) {
        app.control_rects.clear();
        if (frame == 0)
          scene.h->frame({ui::MouseMoveEvent{x, y}, ui::WheelEvent{0, -1}});
        else
          scene.h->frame();
        rects = app.control_rects;
        EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", full_footer(rects))) << "frame " << frame;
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

}  // namespace
}  // namespace kestrane::app::testing
