// The form texts and request slots of the workspace, room and task board windows. The
// window application keeps one of these for the whole run: the texts survive while their
// window is closed, and each request slot opens its window while it is set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/folder_browser.h"

namespace kestrane::app {

// The workspace the settings window was filled from.
struct WorkspaceSettingsSnapshot {
  std::string name;
  std::size_t index = 0;
  std::string directory;
};

struct RoomDeletionRequest {
  std::size_t workspace = 0;
  std::size_t room = 0;
};

// A terminal's desk asked to move it to another room of its workspace.
struct PendingTerminalMove {
  std::size_t terminal = 0;  // position in the terminals when asked
  std::string name;          // the terminal's name then: a stale position is dropped
  std::size_t workspace = 0;
  std::size_t room = 0;
};

struct WorkspaceForms {
  // The Add room row above the campus.
  std::string room_name_input;
  // "Delete room?" is open while this is set.
  std::optional<RoomDeletionRequest> room_deletion_request;
  // "Workspace settings".
  std::optional<WorkspaceSettingsSnapshot> workspace_settings_snapshot;
  std::string workspace_name_input;
  std::string workspace_folder_input;
  // "Choose project folder" is open while this holds the folder shown.
  std::optional<std::string> folder_chooser;
  // Whether it was opened from "Create workspace", whose folder it then fills even while
  // "Workspace settings" is open too (which it fills otherwise).
  bool folder_chooser_for_new_workspace = false;
  FolderListingReader folder_reader;  // lists the chooser's folder off the UI thread
  // Carried out by the next pass of the workspace windows.
  std::optional<PendingTerminalMove> pending_terminal_move;
  // A refused form's reason, shown inside that form (not in the status line) and cleared
  // when the form closes.
  std::string create_workspace_error;
  std::string settings_error;
  std::string room_error;
  std::string launch_error;
  // The task board's form and the conversation "Send to agent" uses.
  std::string task_title_input;
  std::string task_instructions_input;
  std::optional<std::size_t> task_target;
};

}  // namespace kestrane::app
