// A host computer and a viewer computer of one account (tests/gui/two_computers.h), the
// viewer at the window's default size (1380 × 850) with the side panel of the host's
// workspace open on a host agent (the scripted ACP agent as the host's OpenCode): every tab
// of the view keeps clear of the panel and of its close tab and answers its clicks, one
// click per control as a person gives it; and the agent's console keeps eight lines beside
// its open provider state, whose pickers stay in reach. What the window draws is read from
// its diagnostic trace.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "gui/two_computers.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;
using Rect = std::array<float, 4>;  // x, y, width, height

bool meets(const Rect& a, const Rect& b) {
  return a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];
}

// The control, where the trace reported it once its layout settled, lies left of the side
// panel and clear of the panel's close tab.
::testing::AssertionResult clear_of_panel(const WindowSession& w, const std::string& control) {
  if (!control_centre(w.program, control)) return ::testing::AssertionFailure() << control << " was not drawn";
  const auto rect = control_rect(w.program, control);
  const auto panel = control_rect(w.program, "remote-side-panel");
  const auto tab = control_rect(w.program, "remote-inspector-close");
  if (!rect || !panel || !tab) return ::testing::AssertionFailure() << "the side panel was not drawn";
  if ((*rect)[0] + (*rect)[2] > (*panel)[0])
    return ::testing::AssertionFailure() << control << " reaches x " << (*rect)[0] + (*rect)[2]
                                         << ", under the side panel from x " << (*panel)[0];
  if (meets(*rect, *tab)) return ::testing::AssertionFailure() << control << " lies under the panel's close tab";
  return ::testing::AssertionSuccess();
}

// How many trace lines there are so far: what a step waits for must come after them.
std::size_t lines_now(const WindowSession& w) { return trace_lines(w.program).size(); }

// The name of the first control starting `prefix` reported after line `since`.
std::optional<std::string> control_after(const WindowSession& w, const std::string& prefix, std::size_t since) {
  const auto give_up = std::chrono::steady_clock::now() + WindowSession::kBound;
  while (std::chrono::steady_clock::now() < give_up) {
    const auto lines = trace_lines(w.program);
    for (std::size_t i = since; i < lines.size(); ++i)
      if (lines[i].starts_with("control " + prefix)) return lines[i].substr(8, lines[i].find(' ', 8) - 8);
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The host's agent in its first room, and the viewer's side panel open on it in History.
struct Viewed {
  Connected two;
  fs::path agent_log;
  std::optional<Started>& host = two.host;
  std::optional<Started>& viewer = two.viewer;

  void open() {
    ASSERT_NO_FATAL_FAILURE(two.open(
        "remote-inspector", {.prepare = [&](TwoComputers& c) { install_fake_opencode(c, "pickers", agent_log); }}));
    ASSERT_NO_FATAL_FAILURE(start_agent_in_first_room(*host, "opencode"));
    viewer->input->raise();
    ASSERT_EQ(viewer->geometry->width, 1380);
    ASSERT_EQ(viewer->geometry->height, 850);
    ASSERT_TRUE(viewer->click("remote-tab-history")) << viewer->log();
    ASSERT_TRUE(viewer->click("remote-agent-0", 60s)) << viewer->log();
    ASSERT_TRUE(wait_for_control(viewer->program, "remote-console", 60s)) << viewer->log();
  }
};

TEST(RemoteInspector, EveryTabKeepsClearOfTheSidePanelAndAnswersItsClicks) {
  Viewed scene;
  ASSERT_NO_FATAL_FAILURE(scene.open());
  WindowSession& v = *scene.viewer;

  // The header and the tab strip.
  for (const char* control : {"workspace-panels", "remote-tab-campus", "remote-tab-details", "remote-tab-terminals"})
    EXPECT_TRUE(clear_of_panel(v, control));

  // Campus: the canvas keeps to the width the panel leaves; the last room is renamed on
  // the host through its editor.
  EXPECT_TRUE(clear_of_panel(v, "remote-campus-canvas"));
  EXPECT_TRUE(clear_of_panel(v, "remote-room-edit-2"));
  ASSERT_TRUE(v.click("remote-room-edit-2")) << v.log();
  ASSERT_TRUE(v.click("remote-room-editor-name")) << v.log();
  ASSERT_TRUE(replace_field_text(v, "remote-room-editor-name", "Lab")) << v.log();
  ASSERT_TRUE(v.click("remote-room-editor-save")) << v.log();
  EXPECT_TRUE(shows(v.program, "remote-window", {"Room: Lab"}, 60s, {"Room: Research"}))
      << text_of(v.program, "remote-window");

  // Tasks: the filters, the last of them too, lie beside the panel; the reviewer's list
  // opens with the host's agent.
  ASSERT_TRUE(v.click("remote-tab-tasks")) << v.log();
  for (const char* control : {"tasks-search", "tasks-owner", "tasks-reviewer", "tasks-clear", "tasks-new-task"})
    EXPECT_TRUE(clear_of_panel(v, control));
  std::size_t since = lines_now(v);
  ASSERT_TRUE(v.click("tasks-reviewer")) << v.log();
  EXPECT_TRUE(control_after(v, "agent-choice-", since)) << "the reviewer's list did not open\n" << v.log();
  v.input->key("Escape");

  // Managers: the agent becomes the workspace's manager on the host.
  ASSERT_TRUE(v.click("remote-tab-managers")) << v.log();
  for (const char* control : {"managers-scope", "managers-agent", "managers-assign"})
    EXPECT_TRUE(clear_of_panel(v, control));
  since = lines_now(v);
  ASSERT_TRUE(v.click("managers-agent")) << v.log();
  const auto choice = control_after(v, "agent-choice-", since);
  ASSERT_TRUE(choice) << v.log();
  ASSERT_TRUE(v.click(*choice)) << v.log();
  ASSERT_TRUE(v.click("managers-assign")) << v.log();
  EXPECT_TRUE(shows(v.program, "remote-window", {"manager-row-0=Whole workspace manager"}, 60s))
      << text_of(v.program, "remote-window");

  // Plans: a new plan, edited in the draft that runs the width of the page, saved on the host.
  ASSERT_TRUE(v.click("remote-tab-plans")) << v.log();
  for (const char* control : {"plans/new-plan-title", "plans/Copy folder path", "plans/Refresh"})
    EXPECT_TRUE(clear_of_panel(v, control));
  ASSERT_TRUE(click_and_type(v, "plans/new-plan-title", "Release notes")) << v.log();
  ASSERT_TRUE(v.click("plans/Create plan")) << v.log();
  ASSERT_TRUE(wait_for_control(v.program, "plans/row/release-notes", 60s)) << v.log();
  ASSERT_TRUE(v.click("plans/Edit", 60s)) << v.log();
  for (const char* control : {"plans/draft", "plans/Save", "plans/Cancel"}) EXPECT_TRUE(clear_of_panel(v, control));
  ASSERT_TRUE(v.click("plans/draft")) << v.log();
  const std::optional<std::string> draft = wait_for_field(v, "plans/draft");
  ASSERT_TRUE(draft) << v.log();
  v.input->key("ctrl+End");
  ASSERT_TRUE(type_into_field(v, "plans/draft", "Tag the build.", *draft + "Tag the build.")) << v.log();
  ASSERT_TRUE(v.click("plans/Save")) << v.log();
  const fs::path plan = scene.two.computers->host.base / "projects" / "1" / "plans" / "release-notes.md";
  EXPECT_TRUE(eventually([&] { return read_file(plan).find("Tag the build.") != std::string::npos; }, 100ms))
      << plan << "\n" << read_file(plan);

  // Connections: the form for a new connection, its widest fields too.
  ASSERT_TRUE(v.click("remote-tab-connections")) << v.log();
  for (const char* control : {"connections.add.connection-id", "connections.add.display-name",
                              "connections.add.rerari-key", "connections.add.allow-all",
                              "connections.add.capabilities", "connections.add.references", "connections.add.submit"})
    EXPECT_TRUE(clear_of_panel(v, control));

  // Details: the workspace's settings.
  ASSERT_TRUE(v.click("remote-tab-details")) << v.log();
  for (const char* control : {"details/Choose project folder", "details/save", "details/Workspace details",
                              "details/Delete workspace"})
    EXPECT_TRUE(clear_of_panel(v, control));
  EXPECT_TRUE(v.screenshot("remote-inspector-gui-tabs.png"));

  expect_no_secrets(scene.host->log());
  expect_no_secrets(v.log());
}

// The number after "console-lines=" in the newest text of the view (-1: none).
int console_lines(const WindowSession& w) {
  const std::string text = text_of(w.program, "remote-window");
  const std::string key = "console-lines=";
  const auto at = text.rfind(key);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

// The agent's provider state, opened with one click, is taller than the room above the
// console: what lies above scrolls in an area of its own, the console keeps eight lines
// inside the panel, and the state's "Mode" picker is brought into sight with the wheel and
// opens with one click.
TEST(RemoteInspector, AHostAgentsConsoleKeepsEightLinesBelowItsOpenProviderState) {
  Viewed scene;
  ASSERT_NO_FATAL_FAILURE(scene.open());
  WindowSession& v = *scene.viewer;

  ASSERT_TRUE(v.click("remote-provider-state")) << v.log();
  ASSERT_TRUE(shows(v.program, "remote-window", {"section:account_id", "console-lines="}, 30s))
      << text_of(v.program, "remote-window");
  // Read once the layout has settled on the opened state.
  ASSERT_TRUE(control_centre(v.program, "remote-console")) << v.log();
  EXPECT_GE(console_lines(v), 8) << text_of(v.program, "remote-window");
  const auto console = control_rect(v.program, "remote-console");
  const auto panel = control_rect(v.program, "remote-side-panel");
  ASSERT_TRUE(console && panel) << v.log();
  EXPECT_LE((*console)[1] + (*console)[3], (*panel)[1] + (*panel)[3]) << "the console lies below the panel";

  const auto sections = wait_for_control(v.program, "remote-agent-sections", WindowSession::kBound);
  ASSERT_TRUE(sections) << "nothing above the console scrolls on its own\n" << v.log();
  const auto mode = wait_for_control(v.program, "remote-setting-mode", 30s);
  ASSERT_TRUE(mode) << v.log();
  ASSERT_GT((*mode)[1] + (*mode)[3], (*sections)[1] + (*sections)[3]) << "the picker is in sight without scrolling";
  const float foot = static_cast<float>(v.geometry->height) - ((*sections)[1] + (*sections)[3]);
  ASSERT_TRUE(scroll_into_sight(v, "remote-setting-mode", {(*sections)[1], foot, (*mode)[0] + (*mode)[2] / 2}))
      << v.log();
  const std::size_t since = lines_now(v);
  ASSERT_TRUE(v.click("remote-setting-mode")) << v.log();
  EXPECT_TRUE(control_after(v, "remote-setting-mode-1 ", since)) << "the mode's list did not open\n" << v.log();
  v.input->key("Escape");
  EXPECT_TRUE(v.screenshot("remote-inspector-gui-console.png"));

  expect_no_secrets(scene.host->log());
  expect_no_secrets(v.log());
}

}  // namespace
}  // namespace kestrane::testing
