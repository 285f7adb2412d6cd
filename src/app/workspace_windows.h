// Where the window application meets the workspace, room and task board actions: the
// windows the frame shows for them ("Workspace settings", "Delete workspace?", "Delete
// room?", "Choose project folder"), the Add room row above the campus, the task board
// page, a terminal's move to another room, and the adapters that describe App's state to
// the headless actions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/task_board.h"
#include "app/workspace_actions.h"
#include "app/workspace_forms.h"

namespace kestrane::ui {
class DialogFrame;
}

namespace kestrane::app {

class App;

// Traces where a dialog drawn in `dialog` is, under `name`: the window, "-visible" (what
// of it shows), "-body" (what of its body shows above the action row), "-content" (the
// body's whole content from the body's top) and "-scrollbar" (while the body scrolls).
// Call once its action row has begun.
void note_dialog(App& app, std::string_view name, const ui::DialogFrame& dialog);

// How App saves: through its settings file, when saving is enabled, outside self-checks.
Storage app_storage(const App& app);

// What App has at its desks: each terminal, conversation and terminal start-up in its room.
LivePlaces app_live_places(const App& app);
// The same written over `live` (its lists keep their storage).
void app_live_places_into(const App& app, LivePlaces& live);

// The manager's facts, from the live manager state: its roles, templates and unsettled work.
ManagerFacts app_manager_facts(const App& app);

// The create dialog's "Create".
void confirm_create_workspace(App& app);

// The workspace menu's "Reset arrangement" (the campus refits afterwards either way).
void reset_workspace_arrangement(App& app);

// Deletes a workspace and carries the selection, the live lists and the request slots
// over to the remaining workspaces. Returns the failure text.
std::optional<std::string> delete_workspace_from_app(App& app, std::size_t workspace);

// Deletes a room and moves the terminals, conversations and terminal start-ups of later
// rooms down one (those of the deleted room, workspace managers only, go to room 0); the
// outcome goes to the status line.
void delete_room_from_app(App& app, std::size_t workspace, std::size_t room);

// A terminal's desk asked for another room: checks again that the room has a free desk,
// points the terminal's saved launch profile (when it has one) at the room and saves,
// and only then moves the live terminal, so that a refusal or a failed save moves
// nothing. A request whose terminal is gone or renamed is dropped. Returns the failure.
std::optional<std::string> move_terminal_from_app(App& app, const PendingTerminalMove& move);

// The task board's "Send to agent" for the task with that id: its text goes to the
// conversation at the board's target as a new turn, its title onto that conversation's
// status line, and the task becomes Queued (saved). Returns the failure text.
std::expected<void, std::string> send_task_from_app(App& app, std::uint64_t task_id);

// Steps of the frame's dialogs, in order: the pending terminal move, the workspace
// settings window, the workspace deletion, the room deletion and the folder chooser.
void show_workspace_windows(App& app);

// The Add room row, shown above the campus while it is open.
void show_add_room_area(App& app);

// The local task board page of the selected workspace.
void show_task_board_area(App& app);

// The "+" beside the Workspaces heading.
void show_create_workspace_control(App& app);

}  // namespace kestrane::app
