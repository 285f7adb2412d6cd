// A host computer and a viewer computer of one account (tests/gui/two_computers.h): while
// the viewer's central area shows the host's workspace, the header strip above it names
// that workspace and counts the host's rooms, not the viewer's own; and the Tasks tab's
// form refuses a task without acceptance criteria on the viewer, naming the empty field,
// with nothing sent to the host; and the workspace actions menu, chosen over the view,
// acts on the viewer's own workspace in view; and a host whose manager can no longer save
// refuses a viewer's room rename at once, which the viewer shows. One click each, never
// repeated. In the smallest window a tab the strip shortens says its name whole while the
// pointer rests on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "gui/gui_harness.h"
#include "gui/trace.h"
#include "gui/two_computers.h"
#include "support/eventually.h"
#include "support/save_failure.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

TEST(RemoteView, TheHeaderStripNamesTheHostsWorkspaceAndItsRoomsWhileItsViewIsShown) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-header"));
  Started& host = *two.host;
  Started& viewer = *two.viewer;

  // The view is open: the name plate names the host's workspace and computer.
  viewer.input->raise();
  EXPECT_TRUE(shows(viewer.program, "header-workspace", {"alpha-repo \xC2\xB7 Host box"}, 30s, {"gamma-site"}))
      << text_of(viewer.program, "header-workspace");
  // A room made on the host from the view is counted: the host's four, not the viewer's two.
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"| Create room | Room: Build"}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(click_and_type(viewer, "remote-room-name", "Deploy")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-create-room")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"Completed: Host room created"}, 30s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(viewer.program, "header-counts", {"4 rooms"}, 30s)) << text_of(viewer.program, "header-counts");

  // One of the header's own tabs leaves the view: the strip is the viewer's workspace again.
  ASSERT_TRUE(viewer.click("tab-campus")) << viewer.log();
  EXPECT_TRUE(shows(viewer.program, "header-workspace", {"gamma-site"}, 30s, {"alpha-repo"}))
      << text_of(viewer.program, "header-workspace");
  EXPECT_TRUE(shows(viewer.program, "header-counts", {"2 rooms"}, 30s)) << text_of(viewer.program, "header-counts");

  expect_no_secrets(host.log());
  expect_no_secrets(viewer.log());
}

// The workspace actions menu acts on this computer's workspace: chosen over a host's view
// it leaves the view first, as a tab does, and the window shows what the choice opened.
TEST(RemoteView, AWorkspaceActionChosenOverAHostsViewActsOnTheViewersOwnWorkspaceInView) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-actions"));
  Started& viewer = *two.viewer;
  viewer.input->raise();
  ASSERT_TRUE(shows(viewer.program, "header-workspace", {"alpha-repo \xC2\xB7 Host box"}, 30s))
      << text_of(viewer.program, "header-workspace");
  EXPECT_FALSE(trace_text(viewer.program, "plans-manager-ready")) << "the viewer's plans page was drawn";

  ASSERT_TRUE(viewer.click("workspace-actions")) << viewer.log();
  ASSERT_TRUE(viewer.click("workspace-menu-plans")) << viewer.log();
  // The viewer's own Plans page, under its own workspace's name and counts: its two rooms,
  // not the host's three.
  EXPECT_TRUE(shows(viewer.program, "plans-manager-ready", {""}, 30s)) << viewer.log();
  EXPECT_TRUE(shows(viewer.program, "header-workspace", {"gamma-site"}, 30s, {"alpha-repo"}))
      << text_of(viewer.program, "header-workspace");
  EXPECT_TRUE(shows(viewer.program, "header-counts", {"2 rooms"}, 30s)) << text_of(viewer.program, "header-counts");
}

// In the smallest window, with the host's History open beside the view, the strip shortens
// its tabs ("Ca…"). The pointer brought to rest on the Campus tab, and nothing sent after,
// the tab says its name whole in its tooltip once the toolkit's delay has passed: the
// window draws that frame though no input came.
TEST(RemoteView, AShortenedTabSaysItsNameWholeWhileThePointerRestsOnIt) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-tab-tooltip"));
  Started& viewer = *two.viewer;
  viewer.input->raise();
  ASSERT_TRUE(capture({"xdotool", "windowsize", viewer.geometry->id, "960", "600"})) << "the window was not resized";
  ASSERT_TRUE(viewer.click("remote-tab-history")) << viewer.log();
  // History's content, from the host's answer, before the pointer comes: an answer drawn
  // after the pointer came to rest would bring the tooltip's frame by itself. Its reads
  // answered, the window runs no frame until something happens.
  ASSERT_TRUE(shows(viewer.program, "remote-window",
                    {"section:Conversation history", "The host has no agents in this workspace yet."}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(eventually([&, last = frames_run(viewer.program), since = std::chrono::steady_clock::now()]() mutable {
    const long long now = frames_run(viewer.program);
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - since >= 1500ms;
  }, 100ms, 30s)) << "the viewer's window kept running frames after History's answer\n" << viewer.log();
  // The strip laid out anew in the smaller window, beside History.
  ASSERT_TRUE(eventually([&] {
    const auto details = control_rect(viewer.program, "remote-tab-details");
    return details && (*details)[0] + (*details)[2] <= 960.0f;
  }, 50ms, 30s)) << viewer.log();
  const auto tab = control_centre(viewer.program, "remote-tab-campus");
  ASSERT_TRUE(tab) << viewer.log();
  EXPECT_EQ(text_of(viewer.program, "remote-window").find("tab tooltip:Campus"), std::string::npos)
      << "the tooltip shows before the pointer came";
  viewer.input->move(tab->first, tab->second);
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"tab tooltip:Campus"}, 20s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(viewer.screenshot("remote-tab-tooltip.png"));
}

// The viewer opens the host's Tasks tab and its "New task" form, and types a title and
// instructions, as a person does.
void open_task_form_with_title_and_instructions(Started& viewer) {
  viewer.input->raise();
  ASSERT_TRUE(viewer.click("remote-tab-tasks")) << viewer.log();
  ASSERT_TRUE(viewer.click("tasks-new-task", 60s)) << viewer.log();
  ASSERT_TRUE(click_and_type(viewer, "task-form-title", "Ship the release")) << viewer.log();
  ASSERT_TRUE(click_and_type(viewer, "task-form-instructions", "Tag and publish it.")) << viewer.log();
}

TEST(RemoteView, TheTaskFormRefusesATaskWithoutAcceptanceCriteriaNamingTheFieldAndSendsNothing) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-task-form"));
  Started& host = *two.host;
  Started& viewer = *two.viewer;

  ASSERT_NO_FATAL_FAILURE(open_task_form_with_title_and_instructions(viewer));
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"task-form-required=Required: acceptance criteria"}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("task-form-create")) << viewer.log();
  const std::string refusal = "Manager command contains an empty or oversized field: the acceptance criteria are empty";
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"task-form-error=" + refusal}, 30s))
      << text_of(viewer.program, "remote-window");

  // With its criteria the task is sent, once, and the host creates it: had the first click
  // sent anything, the host's refusal would have come back as a receipt line before this.
  ASSERT_TRUE(click_and_type(viewer, "task-form-acceptance", "The release is published.")) << viewer.log();
  ASSERT_TRUE(viewer.click("task-form-create")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"Completed: "}, 60s)) << text_of(viewer.program, "remote-window");
  for (const std::string& line : trace_lines(viewer.program))
    if (line.rfind("text remote-window ", 0) == 0) {
      EXPECT_EQ(line.find("Refused: "), std::string::npos) << line;
      EXPECT_EQ(line.find("Failed: "), std::string::npos) << line;
    }

  expect_no_secrets(host.log());
  expect_no_secrets(viewer.log());
}

// The "Cancel task" window over the host's board closes with one press of Escape while its
// reason field holds the keys, as "Keep task" closes it: the task's detail stays.
TEST(RemoteView, EscapeClosesTheCancelTaskWindowOverTheHostsBoard) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-cancel-escape"));
  Started& viewer = *two.viewer;

  ASSERT_NO_FATAL_FAILURE(open_task_form_with_title_and_instructions(viewer));
  ASSERT_TRUE(click_and_type(viewer, "task-form-acceptance", "The release is published.")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"task-form-required="}, 30s, {"task-form-required=Required"}))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("task-form-create")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"Completed: "}, 60s)) << text_of(viewer.program, "remote-window");
  // The form folds away, and the card comes into view.
  ASSERT_TRUE(viewer.click("tasks-new-task")) << viewer.log();
  const auto card = wait_for_trace(viewer.program, [](const std::string& l) { return l.starts_with("control task-card-"); }, 60s);
  ASSERT_TRUE(card) << viewer.log();
  ASSERT_TRUE(viewer.click(card->substr(8, card->find(' ', 8) - 8))) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"task-detail=Ship the release | todo"}, 30s))
      << text_of(viewer.program, "remote-window");
  // The detail's buttons lie low in the view: scrolled up into reach first, as a person does.
  for (int i = 0; i < 8; ++i) {
    const auto at = control_rect(viewer.program, "task-cancel");
    if (at && (*at)[1] + (*at)[3] < viewer.geometry->height - 160) break;
    viewer.input->scroll_down(viewer.geometry->width / 2 + 100, viewer.geometry->height / 2, 3);
  }
  ASSERT_TRUE(viewer.click("task-cancel")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"cancel-dependents="}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(click_and_type(viewer, "cancel-reason", "not yet")) << viewer.log();
  viewer.input->key("Escape");
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Ship the release | todo"}, 30s, {"cancel-dependents="}))
      << text_of(viewer.program, "remote-window");
}

// The host's manager can no longer save (its state file's place taken by a folder, as a
// full disk would stop it): the first change it tries to save fails and blocks its storage
// for the rest of the run. A room rename from the view, which the host's command ledger
// would have to record, is refused at once with the manager's refusal, the viewer shows it
// as it shows any refusal, and the room keeps its name on both sides: still so once the
// host's next change of its workspace, which a rename done would have gone out before or
// with, has reached the viewer.
TEST(RemoteView, AHostWhoseManagerIsBlockedRefusesAViewersRoomRenameAtOnce) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-blocked"));
  Started& host = *two.host;
  Started& viewer = *two.viewer;
  const fs::path settings = two.computers->host.root / "config" / "workspaces.json";
  const fs::path state_file = two.computers->host.root / "config" / "manager-state.json";
  ASSERT_TRUE(fs::is_regular_file(state_file));
  kestrane::testing::fail_next_save(state_file);

  viewer.input->raise();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"| Create room | Room: Build | Room: Review | Room: Research"},
                    30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("remote-room-edit-2")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-room-editor-name")) << viewer.log();
  ASSERT_TRUE(replace_field_text(viewer, "remote-room-editor-name", "Lab")) << viewer.log();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(viewer.click("remote-room-editor-save")) << viewer.log();
  // The command's authority runs for a minute: a refusal within half of it is the
  // manager's, not an answer to a command left waiting until its authority ran out.
  const std::string refusal = "Wait for saving, or resolve the manager storage error";
  EXPECT_TRUE(shows(viewer.program, "remote-window", {refusal}, 30s)) << text_of(viewer.program, "remote-window");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  // And the refusal settled the command: the view holds no receipt of it still Accepted
  // or Executing, which the host would answer again, at the latest with the expiry of
  // its authority a minute after it was sent.
  const std::string settled = text_of(viewer.program, "remote-window");
  EXPECT_EQ(settled.find("Accepted: "), std::string::npos) << settled;
  EXPECT_EQ(settled.find("Executing: "), std::string::npos) << settled;
  std::printf("blocked_host_refusal_shown_s=%.1f\n", seconds);
  ::testing::Test::RecordProperty("blocked_host_refusal_shown_s", std::to_string(seconds));

  // The host renames its first room on its own campus, which needs no manager: its
  // workspace's next revision.
  host.input->raise();
  ASSERT_TRUE(host.click("header-campus")) << host.log();
  ASSERT_TRUE(host.page_is("campus")) << host.log();
  ASSERT_TRUE(newest_text_is(host.program, "campus-rooms", R"("[\"Build\",\"Review\",\"Research\"]")", 20s))
      << host.log();
  ASSERT_TRUE(host.click("room-edit-0")) << host.log();
  ASSERT_TRUE(host.click("room-editor-name")) << host.log();
  ASSERT_TRUE(replace_field_text(host, "room-editor-name", "Forge")) << host.log();
  ASSERT_TRUE(host.click("room-editor-save")) << host.log();
  EXPECT_TRUE(newest_text_is(host.program, "campus-rooms", R"("[\"Forge\",\"Review\",\"Research\"]")", 30s))
      << text_of(host.program, "campus-rooms");
  EXPECT_TRUE(eventually([&] { return read_file(settings).find("\"Forge\"") != std::string::npos; }, 100ms))
      << read_file(settings);
  const std::string saved = read_file(settings);
  EXPECT_NE(saved.find("\"Research\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find("\"Lab\""), std::string::npos) << saved;
  // That revision reached the viewer's window with the third room as it was, and the
  // host's records the view lists hold it so too.
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Room: Forge", "Room: Review", "Room: Research"}, 30s,
                    {"Room: Lab"}))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(viewer.program, "remote-view", {"Room: Research"}, 5s, {"Room: Lab"}))
      << text_of(viewer.program, "remote-view");
  // Nor did anything the viewer traced until then speak of an expired authority.
  for (const std::string& line : trace_lines(viewer.program))
    EXPECT_EQ(line.find("Remote authority expired"), std::string::npos) << line;

  expect_no_secrets(host.log());
  expect_no_secrets(viewer.log());
}

}  // namespace
}  // namespace kestrane::testing
