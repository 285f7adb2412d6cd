// The workspace actions as the window application carries them out: selection, request
// slots and the status line around the headless actions, with real frames drawn.
#include "app/workspace_windows.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/room_release.h"

namespace kestrane::app::testing {
namespace {

TEST(WorkspaceWindows, CreatingSelectsTheNewWorkspaceAndAFailedSaveKeepsTheOldDocument) {
  Harness h;
  App& app = *h.app;
  const store::Settings before = app.settings;
  app.create_workspace_dialog_open = true;
  app.new_workspace_name = "Alpha";
  app.new_workspace_folder = "/work/alpha";
  h.file->save_error = "disk full";
  confirm_create_workspace(app);
  // The refusal shows in the dialog, not in the status line.
  EXPECT_EQ(app.forms.create_workspace_error, "Could not create workspace: disk full");
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.settings, before);
  EXPECT_TRUE(app.create_workspace_dialog_open);
  EXPECT_EQ(app.new_workspace_name, "Alpha");  // the form keeps its text

  h.file->save_error.reset();
  confirm_create_workspace(app);
  ASSERT_EQ(app.settings.workspaces.size(), 2u);
  EXPECT_EQ(app.selected_workspace, 1u);
  EXPECT_FALSE(app.create_workspace_dialog_open);
  EXPECT_EQ(app.forms.create_workspace_error, "");
  EXPECT_TRUE(app.new_workspace_name.empty());
  ASSERT_FALSE(h.file->saved.empty());
  EXPECT_EQ(h.file->saved.back(), app.settings);
  h.frame();
}

TEST(WorkspaceWindows, DeletingTheSelectedLastWorkspaceSelectsTheNewLast) {
  Harness h;
  App& app = *h.app;
  app.new_workspace_name = "Alpha";
  app.new_workspace_folder = "/a";
  confirm_create_workspace(app);
  app.selected_room = 2;
  app.pending_workspace_action = 1;
  app.forms.folder_chooser = "/";
  app.terminal_launch_dialog_open = true;
  EXPECT_FALSE(delete_workspace_from_app(app, 1));
  EXPECT_EQ(app.settings.workspaces.size(), 1u);
  EXPECT_EQ(app.selected_workspace, 0u);
  EXPECT_EQ(app.selected_room, 0u);
  EXPECT_FALSE(app.pending_workspace_action);
  EXPECT_FALSE(app.forms.folder_chooser);
  EXPECT_FALSE(app.terminal_launch_dialog_open);
  EXPECT_EQ(h.file->saved.back(), app.settings);
}

TEST(WorkspaceWindows, AgentsHoldTheirOwnRoomAndFollowARoomDeletion) {
  Harness h;
  App& app = *h.app;
  app.new_workspace_name = "Alpha";
  app.new_workspace_folder = "/a";
  confirm_create_workspace(app);
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 1, true, 2));
  app.conversations.push_back(idle_conversation("Scout", 91, 1, 2));
  app.conversations.push_back(idle_conversation("Lead", 92, 1, 0));
  EXPECT_EQ(delete_workspace_from_app(app, 1),
            "Stop every process in this workspace before deleting it.");
  delete_room_from_app(app, 1, 2);
  EXPECT_EQ(app.status, "Move or stop every occupied or reserved agent before deleting this room.");
  EXPECT_EQ(app.settings.workspaces[1].groups.size(), 3u);

  // Room 1 is free: deleting it moves the agents of room 2 down to room 1.
  app.status.clear();
  delete_room_from_app(app, 1, 1);
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.settings.workspaces[1].groups,
            (std::vector<std::string>{"Build", "Research"}));
  EXPECT_EQ(app.terminals[0]->room(), 1u);
  EXPECT_EQ(app.conversations[0]->room(), 1u);
  EXPECT_EQ(as_structured(app.conversations[0].get())->conversation().group,
            (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(app.conversations[1]->room(), 0u);
  EXPECT_EQ(h.file->saved.back(), app.settings);
}

TEST(WorkspaceWindows, DeletingAWorkspaceRenumbersTheAgentsOfLaterWorkspaces) {
  Harness h;
  App& app = *h.app;
  for (const char* name : {"Alpha", "Beta"}) {
    app.new_workspace_name = name;
    app.new_workspace_folder = "/w";
    confirm_create_workspace(app);
  }
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 2, true, 2));
  app.conversations.push_back(idle_conversation("Scout", 91, 2, 1));
  app.selected_workspace = 2;
  app.selected_agent = 0;
  ASSERT_FALSE(delete_workspace_from_app(app, 1));
  ASSERT_EQ(app.settings.workspaces.size(), 2u);
  EXPECT_EQ(app.settings.workspaces[1].name, "Beta");
  EXPECT_EQ(app.terminals[0]->workspace(), 1u);
  EXPECT_EQ(app.terminals[0]->room(), 2u);
  EXPECT_EQ(app.conversations[0]->workspace(), 1u);
  EXPECT_EQ(as_structured(app.conversations[0].get())->conversation().group,
            (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(app.selected_workspace, 1u);
  EXPECT_EQ(app.selected_agent, 0u);
}

// A terminal still starting joins `terminals` at its launch's place once its worker reports,
// so the launch is renumbered like the agents already there.
TEST(WorkspaceWindows, TerminalStartUpsFollowARoomOrWorkspaceDeletion) {
  Harness h;
  App& app = *h.app;
  for (const char* name : {"Alpha", "Beta"}) {
    app.new_workspace_name = name;
    app.new_workspace_folder = "/w";
    confirm_create_workspace(app);
  }
  TerminalLaunch launch;
  launch.name = "Builder";
  launch.workspace = 2;
  launch.room = 2;
  app.terminal_launches.push_back(launch);

  delete_room_from_app(app, 2, 1);
  ASSERT_EQ(app.status, "");
  ASSERT_EQ(app.settings.workspaces[2].groups.size(), 2u);
  EXPECT_EQ(app.terminal_launches[0].room, 1u);  // still the "Research" room

  ASSERT_FALSE(delete_workspace_from_app(app, 1));
  ASSERT_EQ(app.settings.workspaces.size(), 2u);
  EXPECT_EQ(app.terminal_launches[0].workspace, 1u);  // still "Beta"
  EXPECT_EQ(app.terminal_launches[0].room, 1u);
}

// A terminal chosen for another room on its desk: the move waits for the next pass of the
// frame, re-checks the room, saves the profile and only then moves the live terminal.
TEST(WorkspaceWindows, ATerminalMovesWithItsSavedProfileOrNotAtAll) {
  Harness h;
  App& app = *h.app;
  store::LaunchProfile profile;
  profile.name = "Agent 1";
  profile.executable = "/bin/sh";
  app.settings.profiles.push_back(profile);
  app.terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true, 0));
  for (int i = 0; i < 4; ++i)  // room 1 ("Review") is full
    app.terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i), 0, true, 1));
  auto move = [&](std::size_t terminal, std::string name, std::size_t room) {
    app.status.clear();
    app.forms.pending_terminal_move = PendingTerminalMove{terminal, std::move(name), 0, room};
    h.frame();
    EXPECT_FALSE(app.forms.pending_terminal_move);
  };

  move(0, "Agent 1", 1);
  EXPECT_EQ(app.status, "Add a desk before moving an agent into this room");
  EXPECT_EQ(app.terminals[0]->room(), 0u);
  EXPECT_EQ(app.settings.profiles[0].group, 0u);

  move(0, "Renamed since", 2);  // a stale request is dropped
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.terminals[0]->room(), 0u);

  h.file->save_error = "disk full";
  const store::Settings before = app.settings;
  move(0, "Agent 1", 2);
  EXPECT_EQ(app.status, "Could not save workspace: disk full");
  EXPECT_EQ(app.terminals[0]->room(), 0u);
  EXPECT_EQ(app.settings, before);
  // The line's cause was the write: once a later save succeeds it goes, and the move
  // stays undone, in memory and on disk.
  h.file->save_error.reset();
  app.save_settings_reporting();
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.terminals[0]->room(), 0u);
  ASSERT_FALSE(h.file->saved.empty());
  EXPECT_EQ(h.file->saved.back(), before);

  h.file->save_error.reset();
  move(0, "Agent 1", 2);
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.terminals[0]->room(), 2u);
  ASSERT_FALSE(h.file->saved.empty());
  EXPECT_EQ(h.file->saved.back().profiles[0].group, 2u);

  // A terminal without a saved profile moves in memory only.
  const std::size_t saves = h.file->saved.size();
  move(1, "t0", 0);
  EXPECT_EQ(app.terminals[1]->room(), 0u);
  EXPECT_EQ(h.file->saved.size(), saves);
  // Room 1 has a free desk again.
  move(0, "Agent 1", 1);
  EXPECT_EQ(app.terminals[0]->room(), 1u);
}

TEST(WorkspaceWindows, TheTaskBoardSendsThroughTheConversationAndKeepsRefusedTasks) {
  Harness h;
  App& app = *h.app;
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  auto id = add_task(app.settings, app_storage(app), 0, "Fix", "the bug");
  ASSERT_TRUE(id);
  app.forms.task_target = 0;
  // The conversation's provider has not started yet.
  auto starting = send_task_from_app(app, *id);
  ASSERT_FALSE(starting);
  EXPECT_EQ(starting.error(), "Agent is starting");
  EXPECT_EQ(app.settings.tasks[0].state, store::TaskState::Todo);
  EXPECT_FALSE(as_structured(app.conversations[0].get())->conversation().activity);
  app.forms.task_target = 3;
  EXPECT_EQ(send_task_from_app(app, *id).error(),
            "Select an active conversation in this workspace");
}

TEST(WorkspaceWindows, TheDialogsDrawAndStaleRequestsAreDropped) {
  Harness h;
  App& app = *h.app;
  app.workspace_settings_open = true;
  app.forms.room_deletion_request = RoomDeletionRequest{0, 9};  // no such room
  app.pending_workspace_action = 5;                              // no such workspace
  h.frame();
  EXPECT_FALSE(app.forms.room_deletion_request);
  EXPECT_FALSE(app.pending_workspace_action);
  ASSERT_TRUE(app.forms.workspace_settings_snapshot);
  EXPECT_EQ(app.forms.workspace_name_input, app.settings.workspaces[0].name);
  app.add_room_dialog_open = true;
  app.forms.room_deletion_request = RoomDeletionRequest{0, 1};
  app.workspace_view = 1;  // the task board page
  h.frame();
  h.frame();
  EXPECT_TRUE(app.forms.room_deletion_request);
}

// A room that holds manager work (a room manager whose agent is stopped, a worker
// template, an open task) is not deleted: the manager's text goes to the status line, the
// Managers page opens, and nothing is saved. Its workspace is not deleted either.
TEST(WorkspaceWindows, ARoomHoldingManagerWorkIsNotDeleted) {
  Harness h;
  App& app = *h.app;
  app.new_workspace_name = "Alpha";
  app.new_workspace_folder = "/a";
  confirm_create_workspace(app);
  const store::Workspace& w = app.settings.workspaces[1];
  manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  s.managers.push_back({77, manager::GroupScope{w.id, w.group_ids[1]}});
  manager::WorkerTemplate t;
  t.id = 5;
  t.workspace_id = w.id;
  t.group_id = w.group_ids[1];
  s.templates.push_back(t);
  manager::ManagedTask task;
  task.id = 6;
  task.workspace_id = w.id;
  task.group_id = w.group_ids[1];
  s.tasks.push_back(task);
  const store::Settings before = app.settings;
  const std::size_t saves = h.file->saved.size();

  delete_room_from_app(app, 1, 1);
  EXPECT_EQ(app.status, room_release_text::kManagerRole);
  EXPECT_EQ(app.workspace_view, 3);
  EXPECT_EQ(app.settings, before);
  EXPECT_EQ(h.file->saved.size(), saves);
  // The role's room manager takes no desk elsewhere: the room is still counted empty.
  app.forms.room_deletion_request = RoomDeletionRequest{1, 1};
  h.frame();
  EXPECT_TRUE(app.forms.room_deletion_request) << "the dialog stays open with its refusal";

  // Released step by step, the next refusal shows, and then the room goes.
  s.managers.clear();
  app.status.clear();
  delete_room_from_app(app, 1, 1);
  EXPECT_EQ(app.status, room_release_text::kTemplates);
  s.templates.clear();
  delete_room_from_app(app, 1, 1);
  EXPECT_EQ(app.status, room_release_text::kTasks);
  EXPECT_EQ(delete_workspace_from_app(app, 1), std::string(action_text::kManagerWork));
  s.tasks.front().state = manager::ManagedTaskState::Done;
  app.status.clear();
  delete_room_from_app(app, 1, 1);
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(app.settings.workspaces[1].groups.size(), 2u);
}

}  // namespace
}  // namespace kestrane::app::testing
