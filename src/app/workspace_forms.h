// The form texts and request slots of the workspace, room and task board windows. The
// window application keeps one of these for the whole run: the texts survive while their
// window is closed, and each request slot opens its window while it is set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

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
  // The task board's form and the conversation "Send to agent" uses.
  std::string task_title_input;
  std::string task_instructions_input;
  std::optional<std::size_t> task_target;
};

}  // namespace kestrane::app
