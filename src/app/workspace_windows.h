// Where the window application meets the workspace, room and task board actions: the
// windows the frame shows for them ("Workspace settings", "Delete workspace?", "Delete
// room?", "Choose project folder"), the Add room row above the campus, the task board
// page, and the adapters that describe App's state to the headless actions.
#pragma once

#include <cstddef>
#include <string>

#include "app/task_board.h"
#include "app/workspace_actions.h"

namespace kestrane::app {

class App;

// How App saves: through its settings file, when saving is enabled, outside self-checks.
Storage app_storage(const App& app);

// What App has at its desks. Terminals and conversations do not say yet which room they
// sit in; until they do, each one counts in every room of its workspace, so that no room
// holding one can be deleted or shrunk below it. A terminal start-up counts in its room.
LivePlaces app_live_places(const App& app);

// The manager's facts; empty until the manager runtime joins the application.
ManagerFacts app_manager_facts(const App& app);

// The create dialog's "Create".
void confirm_create_workspace(App& app);

// The workspace menu's "Reset arrangement" (the campus refits afterwards either way).
void reset_workspace_arrangement(App& app);

// Deletes a workspace and carries the selection, the live lists and the request slots
// over to the remaining workspaces. Returns the failure text.
std::optional<std::string> delete_workspace_from_app(App& app, std::size_t workspace);

// Deletes a room; the outcome goes to the status line.
void delete_room_from_app(App& app, std::size_t workspace, std::size_t room);

// Steps of the frame's dialogs, in order: the workspace settings window, the workspace
// deletion, the room deletion and the folder chooser.
void show_workspace_windows(App& app);

// The Add room row, shown above the campus while it is open.
void show_add_room_area(App& app);

// The local task board page of the selected workspace.
void show_task_board_area(App& app);

// The "+" beside the Workspaces heading.
void show_create_workspace_control(App& app);

}  // namespace kestrane::app
