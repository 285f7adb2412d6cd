// The pages, windows and dialogs that lay out to the width left them, walked at the sizes
// a laptop and a large screen give, with the agent inspector open and closed, and at the
// window's smallest size without it: Application settings (its rows of buttons and its
// provider cards), the plans page with a long new title and a selected plan, the local
// to-do board, the Create workspace dialog, the launch dialog and the Voice dictation
// window. On each, the traced controls lie within the visible area of the panel that draws
// them, texts drawn shortened lie within their controls, and none covers another. The
// workspace folder is real, for the plans page's scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/agent_launch.h"
#include "app/conversations.h"
#include "app/layout_scene.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/opencode_agent.h"
#include "app/plans_host.h"
#include "connections/host.h"
#include "console/composer.h"
#include "manager/records/records.h"
#include "manager/runtime/runtime.h"
#include "manager/view/view_actions.h"
#include "dictation/fakes.h"
#include "platform/clock.h"
#include "support/layout_check.h"
#include "support/temp_dir.h"
#include "ui/imgui_fixture.h"  // tests/ui

namespace kestrane::app::testing {
namespace {

namespace fs = std::filesystem;
namespace cx = connections;
using kestrane::testing::across_panel;
using kestrane::testing::at_least;
using kestrane::testing::controls_named;
using kestrane::testing::dialog_keeps_row_in_view;
using kestrane::testing::exactly;
using kestrane::testing::inside_or_scrolled_to;
using kestrane::testing::inside_panel;
using kestrane::testing::LayoutRects;
using kestrane::testing::none_overlap;

constexpr const char* kPlanName = "release-checklist-for-the-campus-layout-review";
// Wider than the plans list at every size: its row shortens it.
constexpr const char* kPlanTitle = "Release checklist for the campus layout review at the laptop's size and beyond";
// Wider than a task card at every size: the card shortens it.
constexpr const char* kLongTaskTitle =
    "Rewrite the deployment pipeline so that every staging environment is rebuilt from a clean image each night";

// A workspace of the first start's three rooms in a real folder holding two plans, three
// local to-do tasks (one per column), an OpenCode agent with a session whose inspector
// is the one opened, and dictation offered (without engines: only its window is drawn).
struct PagesScene {
  ShortCompactTime compact;
  kestrane::testing::TempDir temp{"kestrane-layout-pages"};
  fs::path workspace = temp / "project";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;
  int tick = 0;  // frames advance the clock by 2 s each, so the plans folder is listed again

  // With `connections`, the application connection host runs (over no sidecar: none is
  // paired here), for the Application connections page.
  PagesScene(int width, int height, bool connections = false) {
    fs::create_directories(workspace / "plans");
    std::ofstream(workspace / "plans" / (std::string(kPlanName) + ".md")) << "# " << kPlanTitle << "\n\n1. Walk every page.\n";
    std::ofstream(workspace / "plans" / "road-map.md") << "# Road map\n";
    fs::create_directories(temp / "config");
    file->where = temp / "config" / "workspaces.json";
    store::Settings settings = store::default_settings(workspace.string());
    settings.tasks = {
        {1, 0, "Review the campus layout at the laptop size", "Walk every page.", store::TaskState::Todo, {}, {}},
        {2, 0, "Queued check", "Sent.", store::TaskState::Queued, std::string("OpenCode 1"), {}},
        {3, 0, "Finished check", "Done.", store::TaskState::Done, {}, {}},
    };
    file->load_result = SettingsFile::Loaded{settings, false};
    const fs::path speech = temp / "dictation";
    const fs::path store = temp / "config" / "application-connections-v1.json";
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file, [speech, store, connections](AppContext& c) {
      c.env = layout_trace_env;
      if (connections)
        c.connections = [store](std::vector<store::WorkspaceId> workspaces) {
          cx::HostOptions o;
          o.workspaces = std::move(workspaces);
          o.store_path = store;
          o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
          return o;
        };
      // Terminals can be launched (the launch dialog's "Launch" is offered); none starts here.
      c.launch_terminal_session = [](const TerminalLaunchRequest&) -> TerminalStartResult {
        return std::unexpected(std::string("No terminal starts in a layout walk"));
      };
      c.dictation = [speech] {
        dictation::DictationConfig config;
        config.clock = std::make_shared<platform::TestClock>();
        config.folder = [speech] { return std::expected<fs::path, std::string>(speech); };
        config.audio = std::make_shared<dictation::fakes::FakeAudioHost>();
        return config;
      };
    });
    h->width = width;
    h->height = height;
    add_opencode_agent(*h->app, "ses-pages");
  }
  App& app() { return *h->app; }
  void step() { h->frame_at(std::chrono::seconds(2 * ++tick)); }
  bool steps_until(const std::function<bool()>& done) { return kestrane::testing::step_until([&] { step(); }, done); }
  bool traced(const std::string& name) { return app().control_rects.contains(name); }

  LayoutRects settled() { return settled_rects(app(), [&] { step(); }); }
};

// ---- The pages ------------------------------------------------------------------------

// Application settings: the new-account row's buttons, the pickers, every account and
// provider card with its fields, buttons and the vendor installer's note keep to the
// page's width (no card without its right border, no button or sentence cut).
void open_settings(PagesScene& s) {
  s.app().show_application_settings = true;
  ASSERT_TRUE(s.h->settle_discovery());
  ASSERT_TRUE(s.steps_until([&] { return s.traced("provider-card-agent"); }));
}
void check_settings(const LayoutRects& rects) {
  const auto row =
      controls_named(rects, {"new-account-name", "add-codex-", "add-kiro-", "add-opencode-", "add-cursor-"}, exactly(6));
  controls_named(rects, {"provider-card-"}, exactly(5));  // one card per provider CLI
  const auto cards = controls_named(rects, {"provider-card-", "account-card-"}, exactly(5));
  const auto inner =
      controls_named(rects, {"install-", "provider-key-", "provider-sign-in-", "use-for-new-agents-"}, exactly(10));
  controls_named(rects, {"install-note-"}, at_least(2));  // the Kiro CLI's and Cursor's notes
  std::vector<std::string> all = row;
  for (const auto* more : {&cards, &inner}) all.insert(all.end(), more->begin(), more->end());
  all.insert(all.end(), {"launch-account", "refresh-accounts", "rescan-providers"});
  EXPECT_TRUE(across_panel(rects, "settings-visible", all));
  EXPECT_TRUE(none_overlap(rects, row));
}

// The plans page with a long new title and the plan selected: the create row, the list's
// labels as drawn, the editor's path, lifecycle controls and buttons stay in their panes
// (the editor, shorter than them, scrolls to them with its bar), and the waiver field's
// hint within the field.
void open_plans(PagesScene& s) {
  s.app().workspace_view = 4;
  const std::string row = std::string("plans/row/") + kPlanName;
  ASSERT_TRUE(s.steps_until([&] { return s.traced(row); }));
  click_control(*s.h, s.app(), row);
  ASSERT_TRUE(s.steps_until([&] { return s.traced("plans/Complete plan"); })) << "the plan's lifecycle controls";
  s.app().plans->page.state.new_plan_title = "Release checklist for the campus layout review at the laptop size";
}
void check_plans(const LayoutRects& rects) {
  const std::vector<std::string> create = {"plans/new-plan-title", "plans/Create plan", "plans/Copy folder path",
                                           "plans/Refresh"};
  EXPECT_TRUE(inside_panel(rects, "central-visible", create));
  EXPECT_TRUE(none_overlap(rects, create));
  EXPECT_TRUE(inside_panel(rects, "plans/list-visible",
                           {std::string("plans/row-text/") + kPlanName, "plans/row-text/road-map"}));
  const std::vector<std::string> editor = {"plans/path",   "plans/lifecycle-text", "plans/Complete plan",
                                           "plans/waiver", "plans/Edit",           "plans/Copy plan text",
                                           "plans/Delete"};
  EXPECT_TRUE(inside_or_scrolled_to(rects, "plans/editor-visible", "plans/editor-scrollbar", editor));
  EXPECT_TRUE(none_overlap(rects, editor));
  EXPECT_TRUE(inside_panel(rects, "plans/waiver", {"plans/waiver-hint"}));
}

// The local to-do board: each card's buttons stay in its column (a column shorter than
// its cards scrolls to them with its bar).
void open_todo(PagesScene& s) { s.app().workspace_view = 1; }
void check_todo(const LayoutRects& rects) {
  EXPECT_TRUE(inside_or_scrolled_to(rects, "todo-column-0-visible", "todo-column-0-scrollbar",
                                    {"todo-1-send", "todo-1-done"}));
  EXPECT_TRUE(inside_or_scrolled_to(rects, "todo-column-1-visible", "todo-column-1-scrollbar", {"todo-2-done"}));
  EXPECT_TRUE(inside_or_scrolled_to(rects, "todo-column-2-visible", "todo-column-2-scrollbar", {"todo-3-remove"}));
  EXPECT_TRUE(none_overlap(rects, {"todo-1-send", "todo-1-done"}));
}

// "Create workspace": "Browse folders…" beside the folder field, inside the dialog.
void open_create_workspace(PagesScene& s) {
  s.app().create_workspace_dialog_open = true;
  s.app().new_workspace_folder = s.workspace.string();
}
void check_create_workspace(const LayoutRects& rects) {
  EXPECT_TRUE(inside_panel(rects, "create-workspace-dialog-visible", {"create-workspace-browse"}));
}

// "Launch local agent process" keeps "Launch" and "Cancel" in view below its body, within
// the band between the top bar and the status bar: with "CLI arguments / model settings"
// open, and with the refusal of a project folder that is gone shown above the row.
void open_launch_with_arguments(PagesScene& s) {
  s.app().terminal_launch_dialog_open = true;
  ASSERT_TRUE(s.steps_until([&] { return s.traced("launch-arguments"); }));
  // The dialog stands where it is shown before a person clicks in it. The header stays
  // open from an earlier opening (the toolkit's memory outlives a scene).
  if (!s.settled().contains("launch-arguments-editor")) click_control(*s.h, s.app(), "launch-arguments");
  ASSERT_TRUE(s.steps_until([&] { return s.traced("launch-arguments-editor"); })) << "the arguments editor";
}
void open_launch_with_folder_refusal(PagesScene& s) {
  s.app().settings.workspaces[s.app().selected_workspace].directory = (s.temp / "moved-away").string();
  s.app().launch_executable = "bash";
  s.app().terminal_launch_dialog_open = true;
  ASSERT_TRUE(s.steps_until([&] { return s.traced("launch-button"); }));
  s.settled();
  click_control(*s.h, s.app(), "launch-button");
  ASSERT_EQ(s.app().forms.launch_error, launch_text::kChooseFolder);
}
void check_launch(const LayoutRects& rects) {
  EXPECT_TRUE(dialog_keeps_row_in_view(rects, "launch-dialog", "floating-area", {"launch-button", "launch-cancel"}));
}
void check_launch_with_refusal(const LayoutRects& rects) {
  EXPECT_TRUE(
      dialog_keeps_row_in_view(rects, "launch-dialog", "floating-area", {"launch-error", "launch-button", "launch-cancel"}));
  EXPECT_TRUE(none_overlap(rects, {"launch-error", "launch-button", "launch-cancel"}));
}

// The Voice dictation window within the band between the top bar and the status bar.
void open_voice(PagesScene& s) { s.app().dictation_ui->settings_open = true; }
void check_voice(const LayoutRects& rects) { EXPECT_TRUE(inside_panel(rects, "floating-area", {"voice-window"})); }

struct PagesPage {
  const char* name;
  std::function<void(PagesScene&)> open;
  std::function<void(const LayoutRects&)> check;
};

const std::vector<PagesPage>& pages() {
  static const std::vector<PagesPage> all = {
      {"application-settings", open_settings, check_settings},
      {"plans", open_plans, check_plans},
      {"to-do board", open_todo, check_todo},
      {"create workspace", open_create_workspace, check_create_workspace},
      {"launch dialog with its arguments", open_launch_with_arguments, check_launch},
      {"launch dialog with a folder refusal", open_launch_with_folder_refusal, check_launch_with_refusal},
      {"voice window", open_voice, check_voice},
  };
  return all;
}

TEST(LayoutPages, EachLaysOutToTheWidthLeftItBesideTheInspectorAndWithout) {
  enum class Beside { Nothing, Agent, Terminal };
  struct Size {
    int width, height;
    Beside beside;
  };
  // At the smallest size beside either inspector, the agent's and the terminal's (the
  // wider), too.
  const Size sizes[] = {{960, 600, Beside::Nothing},   {960, 600, Beside::Agent},  {960, 600, Beside::Terminal},
                        {1280, 720, Beside::Nothing},  {1280, 720, Beside::Agent}, {1600, 1000, Beside::Nothing},
                        {1600, 1000, Beside::Agent}};
  const char* beside[] = {"", " beside the agent's inspector", " beside the terminal's inspector"};
  const char* drawn[] = {"", "chat-inspector", "terminal-inspector"};
  for (const PagesPage& page : pages())
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::string(page.name) + " at " + std::to_string(size.width) + "×" + std::to_string(size.height) +
                   beside[static_cast<int>(size.beside)]);
      PagesScene scene(size.width, size.height);
      if (size.beside == Beside::Agent) scene.app().selected_agent = 0;
      if (size.beside == Beside::Terminal) {
        scene.app().terminals.push_back(std::make_unique<FakeTerminal>("bash", 0, true, 0));
        scene.app().selected_terminal = 0;
      }
      page.open(scene);
      if (::testing::Test::HasFatalFailure()) return;
      const LayoutRects rects = scene.settled();
      page.check(rects);
      if (size.beside != Beside::Nothing) {
        EXPECT_TRUE(rects.contains(drawn[static_cast<int>(size.beside)])) << "the inspector was drawn";
      }
    }
}

// In the smallest main window the launch dialog with its arguments open is taller than
// the band above the status bar: it fills the band, and its body scrolls above the row.
TEST(LayoutPages, TheLaunchDialogScrollsItsBodyAboveItsRowInTheSmallestWindow) {
  PagesScene scene(960, 600);
  open_launch_with_arguments(scene);
  if (::testing::Test::HasFatalFailure()) return;
  const LayoutRects rects = scene.settled();
  check_launch(rects);
  EXPECT_TRUE(rects.contains("launch-dialog-scrollbar")) << "the body scrolls";
}

// ---- The places last seen cut -----------------------------------------------------------

// Each of `controls` lies across the width of `dialog`'s body and, while the body scrolls,
// left of its scrollbar.
::testing::AssertionResult clear_of_scrollbar(const LayoutRects& rects, const std::string& dialog,
                                              const std::vector<std::string>& controls) {
  ::testing::AssertionResult across = across_panel(rects, dialog + "-body", controls);
  if (!across) return across;
  const auto bar = rects.find(dialog + "-scrollbar");
  if (bar == rects.end()) return ::testing::AssertionSuccess();
  std::string out;
  for (const std::string& name : controls) {
    const auto& r = rects.at(name);
    if (r[0] + r[2] > bar->second[0] + kestrane::testing::kLayoutSlack)
      out += "\n  " + name + " " + kestrane::testing::layout_rect_text(r) + " runs under " + dialog + "-scrollbar " +
             kestrane::testing::layout_rect_text(bar->second);
  }
  if (out.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << out;
}

// The launch dialog's provider buttons and "Install / find CLIs" stay whole in its body,
// clear of the scrollbar it shows in the smallest window.
TEST(LayoutPages, TheLaunchDialogKeepsItsProviderButtonsClearOfItsScrollbar) {
  struct Size {
    int width, height;
    bool inspector;
  };
  const Size sizes[] = {{960, 600, false}, {960, 600, true}, {1280, 720, false}, {1600, 1000, false}};
  for (const Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "×" + std::to_string(size.height) +
                 (size.inspector ? " beside the inspector" : ""));
    PagesScene scene(size.width, size.height);
    if (size.inspector) scene.app().selected_agent = 0;
    open_launch_with_arguments(scene);
    if (::testing::Test::HasFatalFailure()) return;
    const LayoutRects rects = scene.settled();
    const auto buttons = controls_named(rects, {"launch-cli-", "launch-install-clis"}, exactly(6));
    EXPECT_TRUE(clear_of_scrollbar(rects, "launch-dialog", buttons));
    EXPECT_TRUE(none_overlap(rects, buttons));
  }
}

// The Voice dictation window, opened in the smallest main window, closed, and reopened
// once the main window has its size now, is sized for it: it lies in the band between the
// top bar and the status bar, and scrolls only when it fills that band's height.
TEST(LayoutPages, AReopenedVoiceWindowIsSizedForTheWindowItIsInNow) {
  for (const auto& [width, height] : {std::pair{960, 600}, std::pair{1280, 720}, std::pair{1600, 1000}}) {
    SCOPED_TRACE("from 960×600 to " + std::to_string(width) + "×" + std::to_string(height));
    PagesScene scene(960, 600);
    open_voice(scene);
    LayoutRects rects = scene.settled();
    ASSERT_TRUE(rects.contains("voice-window")) << "the window opened";
    scene.app().dictation_ui->settings_open = false;
    scene.h->width = width;
    scene.h->height = height;
    scene.settled();
    open_voice(scene);
    rects = scene.settled();
    ASSERT_TRUE(rects.contains("voice-window-content")) << "the window opened again";
    EXPECT_TRUE(inside_panel(rects, "floating-area", {"voice-window"}));
    const auto& window = rects.at("voice-window");
    const auto& body = rects.at("voice-window-body");
    const auto& content = rects.at("voice-window-content");
    const auto& band = rects.at("floating-area");
    if (content[3] > body[3] + kestrane::testing::kLayoutSlack) {
      EXPECT_GE(window[3] + 1.0f, band[3])
          << "the window " << kestrane::testing::layout_rect_text(window) << " scrolls its content "
          << kestrane::testing::layout_rect_text(content) << " in " << kestrane::testing::layout_rect_text(body)
          << " while it could grow within " << kestrane::testing::layout_rect_text(band);
    }
  }
}

// Managed tasks on the Tasks page, made as the "New task" form makes them, each once the
// last was saved: one whose title no card has room for, a short one, and `more` short ones.
void add_managed_tasks(PagesScene& s, int more = 0) {
  App& app = s.app();
  LocalTaskActions actions(app);
  std::vector<std::string> titles = {kLongTaskTitle, "Check the release notes"};
  for (int i = 0; i < more; ++i) titles.push_back("Check page " + std::to_string(i + 1));
  for (const std::string& title : titles) {
    // A change waits for the last one's save.
    ASSERT_TRUE(s.steps_until([&] { return manager::is_settled(app.manager->runtime) && !app.manager->runtime.dirty; }));
    manager::CreateTaskCommand c;
    c.title = title;
    c.description = "Walk every page.";
    c.acceptance_criteria = "Nothing is cut.";
    c.group_id = app.settings.workspaces[0].group_ids[0];
    ASSERT_EQ(actions.apply_manager_command(c), std::nullopt) << title;
  }
}

// The text the one tooltip shown shows once the pointer rested at the centre of `control`
// for a few frames, as its glyphs read back (white space draws none); none without a
// tooltip. A control below the page's fold is first brought into view with the wheel, as a
// person would.
std::optional<std::string> tooltip_over(PagesScene& s, const std::string& control) {
  const LayoutRects rects = scrolled_into_view(*s.h, [&] { s.step(); }, control);
  const auto& rect = rects.at(control);
  const float x = rect[0] + rect[2] / 2, y = rect[1] + rect[3] / 2;
  s.h->frame({ui::MouseMoveEvent{x, y}});
  for (int i = 0; i < 3; ++i) s.h->frame();
  return ui::testing::shown_tooltip_text();
}

// Every text that a task card or the plans list shortens with "…" says itself whole on
// hover, as the window's other shortened texts do: a task's long title on its card and a
// plan's long title in the list, at every size, beside the inspector and without it.
TEST(LayoutPages, EveryShortenedCardTitleAndPlanTitleIsWholeOnHover) {
  for (const WalkSize size : kWalkSizes)
    for (const bool inspector : {false, true}) {
      SCOPED_TRACE(walk_size_text(size) + (inspector ? " beside the inspector" : ""));
      PagesScene scene(size.width, size.height);
      App& app = scene.app();
      if (inspector) app.selected_agent = 0;
      app.workspace_view = 3;
      scene.settled();  // the manager has taken in the workspace and its rooms
      add_managed_tasks(scene);
      if (::testing::Test::HasFatalFailure()) return;
      LayoutRects rects = scene.settled();
      const auto cut_titles = controls_named(rects, {"task-title-cut-"}, kestrane::testing::at_least(1));
      for (const std::string& name : cut_titles) {
        const std::string id = name.substr(std::string("task-title-cut-").size());
        const manager::ManagedTask* task = nullptr;
        for (const manager::ManagedTask& t : app.manager->runtime.snapshot.tasks)
          if (std::to_string(t.id) == id) task = &t;
        ASSERT_NE(task, nullptr) << name;
        EXPECT_EQ(tooltip_over(scene, name), ui::testing::without_spaces(task->title)) << "hovering " << name;
      }

      app.workspace_view = 4;
      ASSERT_TRUE(scene.steps_until([&] { return scene.traced(std::string("plans/row-text/") + kPlanName); }));
      rects = scene.settled();
      const auto cut_rows = controls_named(rects, {"plans/row-cut/"}, kestrane::testing::at_least(1));
      for (const std::string& name : cut_rows) {
        ASSERT_EQ(name, std::string("plans/row-cut/") + kPlanName) << "only the long title is cut";
        EXPECT_EQ(tooltip_over(scene, name), ui::testing::without_spaces(kPlanTitle)) << "hovering " << name;
      }
    }
}

// Where a page is laid out across no more than the width it shows, or its least width where
// it shows less: nothing in it is forced wider.
::testing::AssertionResult laid_out_to_its_width(const LayoutRects& rects) {
  const auto area = rects.find("page-visible"), content = rects.find("page-content");
  if (area == rects.end() || content == rects.end()) return ::testing::AssertionFailure() << "no page area was traced";
  const float width = std::max(area->second[2], kPageLeastWidth);
  if (content->second[2] <= width + kestrane::testing::kLayoutSlack) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "page-content " << kestrane::testing::layout_rect_text(content->second)
                                       << " is wider than the " << width << " px the page is laid out to";
}

// The sizes the lines of a page are walked at: each size beside the agent's inspector, and
// the smallest beside it dragged wide, where the page lays out at its least width and
// scrolls sideways.
struct LineCase {
  WalkSize size;
  bool widened;
};
const LineCase kLineCases[] = {{kWalkSizes[0], false}, {kWalkSizes[1], false}, {kWalkSizes[2], false},
                               {kSmallestWindow, true}};
std::string line_case_name(const LineCase& c) {
  return walk_size_text(c.size) + " beside the inspector" + (c.widened ? " dragged wide" : "");
}

// A scene of the case with its page `view` open.
std::unique_ptr<PagesScene> line_scene(const LineCase& c, int view) {
  auto scene = std::make_unique<PagesScene>(c.size.width, c.size.height);
  scene->app().selected_agent = 0;
  scene->app().workspace_view = view;
  const LayoutRects rects = scene->settled();
  // The page left 150 px wide.
  if (c.widened) drag_inspector_edge(*scene->h, "chat-inspector", 150.0f - rects.at("page-visible")[2]);
  return scene;
}

// A line wraps or is shortened with "…" inside its box: the plans list of a folder without
// plans says so within the list, and a task's detail keeps its lines, "No implementation
// spec is linked to this task." and the inline bytes among them, within its card, which
// spans what it holds, and within the width the page lays out at, also after a sideways
// wheel.
TEST(LayoutPages, TheLinesOfThePlansListAndATasksDetailKeepToTheirBoxes) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(line_case_name(c));
    {
      std::unique_ptr<PagesScene> scene = line_scene(c, 4);
      if (::testing::Test::HasFatalFailure()) return;
      // The list first shows the plans (before its first listing it is empty too), then,
      // with the folder gone, says it holds none: read from what one frame draws.
      const std::string row = std::string("plans/row/") + kPlanName;
      const auto drawn_in_a_frame = [&](auto shows) {
        return scene->steps_until([&] {
          const bool now = shows();
          scene->app().control_rects.clear();
          return now;
        });
      };
      ASSERT_TRUE(drawn_in_a_frame([&] { return scene->traced(row); })) << "the list did not show its plans";
      fs::remove_all(scene->workspace / "plans");
      ASSERT_TRUE(drawn_in_a_frame([&] { return scene->traced("plans/no-plans") && !scene->traced(row); }))
          << "the list still shows plans";
      const LayoutRects rects = scene->settled();
      EXPECT_TRUE(inside_panel(rects, "plans/list-pane", {"plans/no-plans"}));
    }
    std::unique_ptr<PagesScene> scene = line_scene(c, 3);
    if (::testing::Test::HasFatalFailure()) return;
    App& app = scene->app();
    add_managed_tasks(*scene);
    if (::testing::Test::HasFatalFailure()) return;
    for (const manager::ManagedTask& task : app.manager->runtime.snapshot.tasks)
      if (task.title == kLongTaskTitle)
        app.manager->views.tasks_of(app.settings.workspaces[0].id).selected_task = task.id;
    ASSERT_TRUE(scene->steps_until([&] { return scene->traced("task-detail-card"); })) << "the detail did not open";
    LayoutRects rects = scene->settled();
    if (c.widened) {
      ASSERT_TRUE(rects.contains("page-scrollbar")) << "the page is not narrower than its least width";
      for (int i = 0; i < 12; ++i) turn_wheel_over(*scene->h, rects, "page-visible", -1.0f, 0.0f);
      rects = scene->settled();
    }
    const std::vector<std::string> lines = {"task-back", "task-detail-spec", "task-detail-bytes", "task-rationale",
                                            "task-assign", "task-cancel"};
    EXPECT_TRUE(inside_panel(rects, "task-detail-card", lines));
    EXPECT_TRUE(laid_out_to_its_width(rects));
  }
}

// The page of `scene`, taller than its area, shows the upright bar that scrolls it, in view
// at the page's edge (beside an inspector dragged wide too, where the page scrolls sideways
// with its bar shown), and scrolled to its foot with the wheel it shows its `last` control
// whole above the sideways bar: it is the page that scrolled, not an area inside it whose
// upright bar would lie out of view across the page's least width.
void expect_scrolls_to_its_foot(PagesScene& scene, const LineCase& c, const std::string& last) {
  LayoutRects rects = scene.settled();
  if (c.widened) {
    ASSERT_TRUE(rects.contains("page-scrollbar")) << "the page is not narrower than its least width";
  }
  const auto area = rects.at("page-visible");
  ASSERT_TRUE(rects.contains(last));
  ASSERT_GT(rects.at(last)[1] + rects.at(last)[3], area[1] + area[3]) << "the page fits; the test needs a taller one";
  ASSERT_TRUE(rects.contains("page-upright-scrollbar")) << "the page lies below its fold with no upright bar";
  EXPECT_TRUE(inside_panel(rects, "central-visible", {"page-upright-scrollbar"}));
  const float top = rects.at("page-content")[1];
  for (int i = 0; i < 40; ++i) turn_wheel_over(*scene.h, rects, "page-visible");
  rects = scene.settled();
  const auto shown = rects.at("page-visible");
  const auto foot = rects.at(last);
  EXPECT_TRUE(foot[1] + kestrane::testing::kLayoutSlack >= shown[1] &&
              foot[1] + foot[3] <= shown[1] + shown[3] + kestrane::testing::kLayoutSlack)
      << "scrolled to its foot, " << last << " " << kestrane::testing::layout_rect_text(foot)
      << " is not within the height of page-visible " << kestrane::testing::layout_rect_text(shown);
  // It is the page that scrolled there, with the bar that shows it.
  EXPECT_LT(rects.at("page-content")[1], top - 1.0f) << "the page did not scroll; something inside it did";
}

// Application connections at every size, beside the inspector and without, and beside it
// dragged wide where the page scrolls sideways with its bar shown: the page shows its last
// line, "No application lifecycle or uncertainty outcomes yet.", whole within it (its
// descenders too) where it fits and, where it is taller than its area, scrolled to its foot
// with the wheel.
constexpr const char* kNoOutcomesYet = "No application lifecycle or uncertainty outcomes yet.";
TEST(LayoutPages, TheApplicationConnectionsPageShowsItsLastLineWholeAtItsFoot) {
  struct Case {
    LineCase line;
    bool inspector;
  };
  std::vector<Case> cases;
  for (const LineCase& c : kLineCases) cases.push_back({c, true});
  for (const WalkSize size : kWalkSizes) cases.push_back({{size, false}, false});
  for (const auto& [c, inspector] : cases) {
    SCOPED_TRACE(inspector ? line_case_name(c) : walk_size_text(c.size));
    auto scene = std::make_unique<PagesScene>(c.size.width, c.size.height, true);
    App& app = scene->app();
    if (inspector) app.selected_agent = 0;
    app.show_application_connections = true;
    ASSERT_TRUE(scene->steps_until([&] { return scene->traced("connections.no-outcomes"); })) << "the page was not drawn";
    LayoutRects rects = scene->settled();
    if (c.widened) {
      drag_inspector_edge(*scene->h, "chat-inspector", 150.0f - rects.at("page-visible")[2]);
      if (::testing::Test::HasFatalFailure()) return;
    }
    rects = scene->settled();
    ASSERT_TRUE(rects.contains("page-visible")) << "the page area was not traced";
    const auto area = rects.at("page-visible"), last = rects.at("connections.no-outcomes");
    if (last[1] + last[3] > area[1] + area[3] + kestrane::testing::kLayoutSlack) {
      expect_scrolls_to_its_foot(*scene, c, "connections.no-outcomes");
      if (::testing::Test::HasFatalFailure()) return;
      rects = scene->settled();
    }
    // Within the area's height (a page narrower than the line scrolls sideways to the rest
    // of it), and where the area is as wide as the line, every glyph of it drawn whole
    // there: it is the last line the page shows.
    const auto shown = rects.at("page-visible");
    const auto line_box = rects.at("connections.no-outcomes");
    EXPECT_TRUE(line_box[1] + kestrane::testing::kLayoutSlack >= shown[1] &&
                line_box[1] + line_box[3] <= shown[1] + shown[3] + kestrane::testing::kLayoutSlack)
        << "the last line " << kestrane::testing::layout_rect_text(line_box) << " leaves page-visible "
        << kestrane::testing::layout_rect_text(shown);
    if (line_box[2] > shown[2]) continue;
    const std::string drawn = ui::testing::drawn_text(ImRect(shown[0], shown[1], shown[0] + shown[2], shown[1] + shown[3]));
    EXPECT_TRUE(drawn.ends_with(ui::testing::without_spaces(kNoOutcomesYet)))
        << "the page's foot shows of it: " << drawn.substr(drawn.size() > 120 ? drawn.size() - 120 : 0);
  }
}

// The Tasks page at every size beside the inspector, and beside it dragged wide where the
// page scrolls sideways with its bar shown: a board taller than the page shows the upright
// bar that scrolls it, in view at the page's edge, and the page scrolled to its foot with
// the wheel shows its last line, "Archive completed tasks and deliveries", whole above the
// sideways bar.
TEST(LayoutPages, TheTasksPageMakesRoomForItsLastLineAboveItsSidewaysBar) {
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(line_case_name(c));
    std::unique_ptr<PagesScene> scene = line_scene(c, 3);
    if (::testing::Test::HasFatalFailure()) return;
    add_managed_tasks(*scene, 8);
    if (::testing::Test::HasFatalFailure()) return;
    expect_scrolls_to_its_foot(*scene, c, "tasks-archive");
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A task opened from the board scrolled down, beside the inspector in the smallest window
// and at a laptop's size: its detail shows from its top, the way back ("← board") and the
// card's head in view at the top of the page, not at the board's scroll; "← board" brings
// the board back where it stood, the card opened from where it was.
TEST(LayoutPages, ATasksDetailOpensAtItsTopAndTheBoardComesBackWhereItStood) {
  using kestrane::testing::layout_rect_text;
  for (const WalkSize size : {kSmallestWindow, kWalkSizes[1]}) {
    SCOPED_TRACE(walk_size_text(size) + " beside the inspector");
    PagesScene scene(size.width, size.height);
    App& app = scene.app();
    app.selected_agent = 0;
    app.workspace_view = 3;
    scene.settled();  // the manager has taken in the workspace and its rooms
    add_managed_tasks(scene, 8);
    if (::testing::Test::HasFatalFailure()) return;
    // The cards take clicks once the last one is saved (a save in flight holds changes).
    ASSERT_TRUE(scene.steps_until([&] { return manager::is_settled(app.manager->runtime) && !app.manager->runtime.dirty; }));
    LayoutRects rects = scene.settled();
    const LayoutRects board = rects;  // where the page area stands
    const auto area = board.at("page-visible");
    // From the board's top left (the page keeps the scroll an earlier scene left it at),
    // the wheel scrolls it down some way.
    const auto wheel = [&](int turns, float dx, float dy) {
      for (int i = 0; i < turns; ++i) turn_wheel_over(*scene.h, board, "page-visible", dx, dy);
      return scene.settled();
    };
    wheel(20, 1.0f, 0.0f);
    const float top = wheel(40, 0.0f, 1.0f).at("page-content")[1];
    rects = wheel(6, 0.0f, -1.0f);
    ASSERT_LT(rects.at("page-content")[1], top - 150.0f) << "the wheel did not scroll the board down";
    // The lowest card that shows its height whole, as a person picks one low on the page
    // (a page narrower than its cards, beside an inspector dragged wide, shows part of
    // their width), clicked in the middle of what shows of it.
    std::string card;
    for (const std::string& name : controls_named(rects, {"task-card-"}, kestrane::testing::at_least(1))) {
      const auto& r = rects.at(name);
      const bool whole_height = r[1] >= area[1] - kestrane::testing::kLayoutSlack &&
                                r[1] + r[3] <= area[1] + area[3] + kestrane::testing::kLayoutSlack;
      if (whole_height && (card.empty() || r[1] > rects.at(card)[1])) card = name;
    }
    ASSERT_FALSE(card.empty()) << "no card shows its height whole";
    const auto where = rects.at(card);
    {
      const float x = (std::max(where[0], area[0]) + std::min(where[0] + where[2], area[0] + area[2])) / 2;
      const float y = where[1] + where[3] / 2;
      scene.h->frame({ui::MouseMoveEvent{x, y}});
      scene.h->frame({ui::MouseButtonEvent{0, true, x, y}});
      scene.h->frame({ui::MouseButtonEvent{0, false, x, y}});
    }
    rects = scene.settled();
    ASSERT_TRUE(rects.contains("task-detail-card")) << "the detail did not open";
    EXPECT_TRUE(inside_panel(rects, "page-visible", {"task-back"}));
    EXPECT_GE(rects.at("task-detail-card")[1] + kestrane::testing::kLayoutSlack, area[1])
        << "the detail " << layout_rect_text(rects.at("task-detail-card")) << " opens above page-visible "
        << layout_rect_text(area);
    click_control(*scene.h, app, "task-back");
    rects = scene.settled();
    ASSERT_TRUE(rects.contains(card)) << "the board did not come back";
    EXPECT_EQ(layout_rect_text(rects.at(card)), layout_rect_text(where)) << "the board came back elsewhere";
  }
}

// Forty terminals of the workspace: "Processes & conversations" lists them before the
// OpenCode agent's conversation, more rows than its page shows at any size.
void add_process_rows(PagesScene& s) {
  for (int i = 0; i < 40; ++i)
    s.app().terminals.push_back(std::make_unique<FakeTerminal>("Shell " + std::to_string(i + 1), 0, true));
}

// A manager for the workspace and one for each of its rooms, each an agent of the room
// it manages (the first room's for the workspace), assigned as the Managers page assigns
// them, each once the last was saved; then the first one's configuration opened with a
// click on its "Configure", which makes the page taller than its area at every size.
void add_managers(PagesScene& s) {
  App& app = s.app();
  manager::ManagerRuntime& rt = app.manager->runtime;
  const store::Workspace& w = app.settings.workspaces[0];
  LocalPanelActions actions(app, 0);
  for (std::size_t room = 0; room <= w.group_ids.size(); ++room) {
    ASSERT_TRUE(s.steps_until([&] { return manager::is_settled(rt) && !rt.dirty; }));
    const manager::AgentId id = 500 + room;
    const manager::GroupId group = w.group_ids[room == 0 ? 0 : room - 1];
    manager::AgentRecord agent;
    agent.id = id;
    agent.workspace_id = w.id;
    agent.group_id = group;
    agent.display_name = "Manager agent " + std::to_string(room + 1);
    agent.generation = 1;
    agent.active = true;
    agent.session_id = "session-" + std::to_string(id);
    rt.snapshot.agents.push_back(agent);
    manager::note_live_change(rt);
    const manager::ManagerScope scope =
        room == 0 ? manager::ManagerScope(manager::WorkspaceScope{w.id}) : manager::GroupScope{w.id, group};
    ASSERT_EQ(actions.apply_workspace_manager_action(manager::view_action::Role{scope, 0, id, std::nullopt}),
              std::nullopt)
        << agent.display_name;
  }
  ASSERT_EQ(rt.snapshot.managers.size(), w.group_ids.size() + 1);
  // The page is drawn disabled while the last assignment is saved.
  ASSERT_TRUE(s.steps_until(
      [&] { return manager::is_settled(rt) && !rt.dirty && s.traced("manager-configure-0"); }));
  const LayoutRects rects = s.settled();
  ASSERT_FALSE(app.disabled_controls.contains("manager-configure-0")) << "Configure is drawn disabled";
  // Its centre, where the click lands, shows.
  const auto button = rects.at("manager-configure-0"), area = rects.at("page-visible");
  const float x = button[0] + button[2] / 2, y = button[1] + button[3] / 2;
  ASSERT_TRUE(x > area[0] && x < area[0] + area[2] && y > area[1] && y < area[1] + area[3]) << "Configure is out of view";
  click_control(*s.h, app, "manager-configure-0");
  ASSERT_TRUE(s.steps_until([&] { return s.traced("manager-save-policy"); })) << "the configuration did not open";
}

// "Processes & conversations" with more rows than it shows, and the Managers page with a
// manager for the workspace and each room and a configuration open, at every size beside the inspector and beside
// it dragged wide: each scrolls as one page in the window's page area, with its upright
// bar in view, down to its last row ("Launch queue and outcomes" on the Managers page).
TEST(LayoutPages, TheDiagnosticsAndManagersPagesScrollAsOnePageWithTheirUprightBarInView) {
  struct Page {
    const char* name;
    int view;
    std::function<void(PagesScene&)> fill;
    std::function<std::string(const App&)> last;
  };
  const Page pages[] = {
      {"Processes & conversations", 2, add_process_rows,
       [](const App& app) { return "process-row-" + std::to_string(app.terminals.size() + app.conversations.size() - 1); }},
      {"Managers", 5, add_managers, [](const App&) { return std::string("managers-launches"); }},
  };
  for (const Page& page : pages)
    for (const LineCase& c : kLineCases) {
      SCOPED_TRACE(std::string(page.name) + " at " + line_case_name(c));
      std::unique_ptr<PagesScene> scene = line_scene(c, page.view);
      if (::testing::Test::HasFatalFailure()) return;
      scene->settled();  // the manager has taken in the workspace and its rooms
      page.fill(*scene);
      if (::testing::Test::HasFatalFailure()) return;
      expect_scrolls_to_its_foot(*scene, c, page.last(scene->app()));
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// A Codex agent at the second desk of the first room, its session ready on a thread (no
// process: nothing is sent in a layout walk).
console::AgentConversation& add_codex_agent(App& app) {
  static const platform::SystemClock clock;
  console::AgentConversation c;
  c.console = console::new_conversation_console();
  c.display_name = "Codex 2";
  c.group = {0, 0};
  c.auto_start = false;
  c.agent_id = 1002;
  auto& s = c.codex.emplace();
  s.clock = &clock;
  s.ready = s.ever_ready = true;
  s.label = "Local \xC2\xB7 linux";
  s.thread_id = "thr-pages";
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  return as_structured(app.conversations.back().get())->conversation();
}

// The inspector at a laptop's size and larger, of the OpenCode agent and of a Codex agent
// (whose footer is the taller and whose details leave the card less), at its width and
// dragged to its least.
struct InspectorCase {
  WalkSize size;
  bool codex, narrowed;
};
std::vector<InspectorCase> inspector_cases(std::initializer_list<WalkSize> sizes) {
  std::vector<InspectorCase> cases;
  for (const WalkSize size : sizes)
    for (const bool codex : {false, true})
      for (const bool narrowed : {false, true}) cases.push_back({size, codex, narrowed});
  return cases;
}
const std::vector<InspectorCase> kInspectorCases = inspector_cases({{1280, 720}, {1600, 1000}});
// The same at the smallest size too.
const std::vector<InspectorCase> kEveryInspectorCase = inspector_cases({kSmallestWindow, {1280, 720}, {1600, 1000}});
std::string inspector_case_name(const InspectorCase& c) {
  return walk_size_text(c.size) + (c.codex ? " a Codex agent" : " the OpenCode agent") +
         (c.narrowed ? " in the inspector at its least width" : "");
}

// A scene of the case with its agent's inspector open, the agent stopped where asked.
std::unique_ptr<PagesScene> inspector_scene(const InspectorCase& c, bool stopped) {
  auto scene = std::make_unique<PagesScene>(c.size.width, c.size.height);
  App& app = scene->app();
  console::AgentConversation& agent =
      c.codex ? add_codex_agent(app) : as_structured(app.conversations[0].get())->conversation();
  agent.stopped = stopped;
  app.selected_agent = c.codex ? 1 : 0;
  scene->settled();
  if (c.narrowed) drag_inspector_edge(*scene->h, "chat-inspector", 200.0f);
  return scene;
}

// A stopped agent's inspector, in the smallest window as at a laptop's size and larger,
// keeps the card's name and buttons whole in view, also right after a person retired it
// (the part had scrolled to the confirmation): "Remove stopped agent from campus", the name
// field and Retire lie in the card's part, which scrolls only what does not fit below them.
TEST(LayoutPages, AStoppedAgentsInspectorKeepsItsNameAndButtonsInView) {
  for (const InspectorCase& c : kEveryInspectorCase)
    for (const bool retired_here : {false, true}) {
      SCOPED_TRACE(inspector_case_name(c) + (retired_here ? ", retired with Retire and \"Retire agent\"" : ""));
      std::unique_ptr<PagesScene> scene = inspector_scene(c, !retired_here);
      if (::testing::Test::HasFatalFailure()) return;
      if (retired_here) {
        // As a person retires it: Retire, then "Retire agent" in the confirmation the card's
        // part scrolled to.
        scene->settled();
        click_control(*scene->h, scene->app(), "identity-retire");
        scene->settled();
        click_control(*scene->h, scene->app(), "retire-agent");
        ASSERT_TRUE(as_structured(scene->app().conversations[c.codex ? 1 : 0].get())->conversation().stopped)
            << "the agent was not retired";
      }
      const LayoutRects rects = scene->settled();
      if (c.narrowed) {
        ASSERT_LT(rects.at("chat-inspector")[2], 345.0f) << "the drag did not narrow the inspector";
      }
      EXPECT_TRUE(
          inside_panel(rects, "inspector-sections", {"inspector-remove-stopped", "identity-name", "identity-retire"}));
      EXPECT_TRUE(inside_panel(rects, "chat-inspector-visible", {"inspector-sections"}));
    }
}

// "Retire" opens its confirmation in view: "Retire agent" and "Keep running" lie in the
// card's part, which scrolls to them where it cannot show them below the head, and where
// all of it fits shows them with the name field and Retire.
TEST(LayoutPages, RetireOpensItsConfirmationInView) {
  for (const InspectorCase& c : kInspectorCases) {
    SCOPED_TRACE(inspector_case_name(c));
    std::unique_ptr<PagesScene> scene = inspector_scene(c, false);
    if (::testing::Test::HasFatalFailure()) return;
    scene->settled();
    click_control(*scene->h, scene->app(), "identity-retire");
    ASSERT_TRUE(as_structured(scene->app().conversations[c.codex ? 1 : 0].get())->conversation().retire_confirm_open);
    const LayoutRects rects = scene->settled();
    EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"inspector-retire-confirm"}));
    // Where all of the card fits, it does not scroll away from its head.
    if (c.size.width == 1600 && !c.codex) {
      EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"identity-name", "identity-retire"}));
    }
  }
}

// ---- A Codex agent in the smallest window ------------------------------------------------

// A scene at the smallest size with the Codex agent's inspector open.
std::unique_ptr<PagesScene> smallest_codex_scene(const std::function<void(console::AgentConversation&)>& set_up) {
  auto scene = std::make_unique<PagesScene>(kSmallestWindow.width, kSmallestWindow.height);
  set_up(add_codex_agent(scene->app()));
  scene->app().selected_agent = 1;
  return scene;
}

// The Codex footer's rows that stay whole: the message box and the pickers, in the panel,
// which does not scroll.
const std::vector<std::string> kCodexFooterRows = {"inspector-composer", "codex-footer-model", "codex-footer-effort"};

// A stopped Codex agent in the smallest window: its card's head (with the rate-limit rows)
// under "Remove stopped agent from campus" is taller than the card's part beside the
// console's least lines, so the part shows them from the top, the button, the name field
// and Retire whole, with its scroll bar. Dragged down the bar as a person drags it, until
// the head's status row (its account picker) shows whole, and let go, the part stays where
// it was left, the name field and Retire still whole; a step of the wheel from there brings
// the rest of the head into view. The footer stays whole throughout.
TEST(LayoutPages, AStoppedCodexAgentsCardReachesTheRestOfItsHeadWithItsScrollBarInTheSmallestWindow) {
  std::unique_ptr<PagesScene> scene = smallest_codex_scene([](console::AgentConversation& c) { c.stopped = true; });
  App& app = scene->app();
  LayoutRects rects = scene->settled();
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", kCodexFooterRows));
  EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"inspector-remove-stopped", "identity-name", "identity-retire"}));
  ASSERT_FALSE(shown_in(rects, "inspector-account", "inspector-sections")) << "the card's head fits its part";
  ASSERT_TRUE(rects.contains("inspector-sections-scrollbar")) << "the card's part shows no scroll bar";
  const auto bar = rects.at("inspector-sections-scrollbar");
  // The grab stands at the top of the bar: pressed there and dragged down a pixel at a
  // time, until the account picker shows whole.
  const float x = bar[0] + bar[2] / 2, top = bar[1] + 3;
  scene->h->frame({ui::MouseMoveEvent{x, top}});
  scene->h->frame({ui::MouseButtonEvent{0, true, x, top}});
  float down = 0;
  for (; down < bar[3] && !shown_in(app.control_rects, "inspector-account", "inspector-sections"); ++down) {
    app.control_rects.clear();
    scene->h->frame({ui::MouseMoveEvent{x, top + down + 1}});
    EXPECT_TRUE(inside_panel(app.control_rects, "chat-inspector-content", kCodexFooterRows)) << down + 1 << " px down";
  }
  ASSERT_TRUE(shown_in(app.control_rects, "inspector-account", "inspector-sections")) << "the drag did not reach it";
  scene->h->frame({ui::MouseButtonEvent{0, false, x, top + down}});
  rects = scene->settled();
  EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"identity-name", "identity-retire"}))
      << "let go " << down << " px down the bar";
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", kCodexFooterRows));
  turn_wheel_over(*scene->h, rects, "inspector-sections");
  rects = scene->settled();
  EXPECT_TRUE(inside_panel(rects, "inspector-sections", {"inspector-account"})) << "the wheel did not bring the rest";
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", kCodexFooterRows));
}

// A Codex agent asking for an approval in the smallest window: the request stands in the
// footer's part above the message box, which stays whole in the panel with the pickers;
// the part shows the request's head with its scroll bar, and the wheel brings "Approve
// once" and "Decline" whole into it.
TEST(LayoutPages, ACodexApprovalInTheSmallestWindowLeavesTheMessageBoxInView) {
  std::unique_ptr<PagesScene> scene = smallest_codex_scene([](console::AgentConversation& c) {
    c.codex->interactive_requests.push_back(codex::InteractiveRequest{
        "item/commandExecution/requestApproval", nlohmann::json(7),
        nlohmann::json{{"reason", "Run the tests"}, {"command", "ctest --test-dir build"}, {"cwd", "/work"}}});
  });
  LayoutRects rects = scene->settled();
  const std::vector<std::string> answers = {"codex-approve", "codex-decline"};
  std::vector<std::string> footer = kCodexFooterRows;
  footer.push_back("inspector-footer");
  EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", footer));
  EXPECT_TRUE(kestrane::testing::none_overlap(rects, {"inspector-footer", "inspector-composer"}));
  ASSERT_TRUE(rects.contains("inspector-footer-scrollbar")) << "the request shows whole";
  ASSERT_FALSE(shown_in(rects, "codex-approve", "inspector-footer")) << "the request's buttons show at first";
  for (int step = 0; step < 16 && !shown_in(rects, "codex-approve", "inspector-footer"); ++step) {
    turn_wheel_over(*scene->h, rects, "inspector-footer");
    rects = scene->settled();
    EXPECT_TRUE(inside_panel(rects, "chat-inspector-content", kCodexFooterRows)) << "step " << step + 1;
  }
  EXPECT_TRUE(inside_panel(rects, "inspector-footer", answers)) << "the wheel did not bring the request's buttons";
}

// A stopped Codex agent's footer says why its message box does not send, at the smallest
// size and a laptop's: the sentence is read whole in the inspector as it shows, wrapped
// below the box rather than cut at the panel's edge.
TEST(LayoutPages, AStoppedAgentsFooterSaysWhySendingIsOffWhole) {
  const std::string sentence = ui::testing::without_spaces(console::kNotReadyHint);
  for (const WalkSize size : {kSmallestWindow, WalkSize{1280, 720}}) {
    SCOPED_TRACE(walk_size_text(size));
    auto scene = std::make_unique<PagesScene>(size.width, size.height);
    add_codex_agent(scene->app()).stopped = true;
    scene->app().selected_agent = 1;
    const LayoutRects rects = scene->settled();
    ASSERT_TRUE(rects.contains("chat-inspector-visible"));
    const std::array<float, 4>& r = rects.at("chat-inspector-visible");
    const std::string drawn = ui::testing::drawn_text(ImRect(r[0], r[1], r[0] + r[2], r[1] + r[3]));
    EXPECT_NE(drawn.find(sentence), std::string::npos) << "the inspector shows of it: " << drawn;
  }
}

}  // namespace
}  // namespace kestrane::app::testing
