// The workspace actions as the window application carries them out: selection, request
// slots and the status line around the headless actions, with real frames drawn.
#include "app/workspace_windows.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"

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
  EXPECT_EQ(app.status, "Could not create workspace: disk full");
  EXPECT_EQ(app.settings, before);
  EXPECT_TRUE(app.create_workspace_dialog_open);
  EXPECT_EQ(app.new_workspace_name, "Alpha");  // the form keeps its text

  h.file->save_error.reset();
  confirm_create_workspace(app);
  ASSERT_EQ(app.settings.workspaces.size(), 2u);
  EXPECT_EQ(app.selected_workspace, 1u);
  EXPECT_FALSE(app.create_workspace_dialog_open);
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

TEST(WorkspaceWindows, ARunningTerminalKeepsItsWorkspaceAndItsRooms) {
  Harness h;
  App& app = *h.app;
  app.new_workspace_name = "Alpha";
  app.new_workspace_folder = "/a";
  confirm_create_workspace(app);
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 1, true));
  EXPECT_EQ(delete_workspace_from_app(app, 1),
            "Stop every process in this workspace before deleting it.");
  // Which room it sits in is not known yet, so every room of its workspace holds it.
  app.selected_workspace = 1;
  delete_room_from_app(app, 1, 2);
  EXPECT_EQ(app.status, "Move or stop every occupied or reserved agent before deleting this room.");
  EXPECT_EQ(app.settings.workspaces[1].groups.size(), 3u);
  // Another workspace's rooms are free.
  delete_room_from_app(app, 0, 2);
  EXPECT_EQ(app.settings.workspaces[0].groups.size(), 2u);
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

}  // namespace
}  // namespace kestrane::app::testing
