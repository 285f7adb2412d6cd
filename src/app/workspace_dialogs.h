// The bodies of the workspace windows: "Workspace settings" (name, project folder and the
// way to deletion), "Choose project folder" (a folder browser), "Delete workspace?", and
// the "+" button beside the Workspaces heading that opens the create dialog. Each draws
// with Dear ImGui and returns what the user asked for; the caller acts on it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/settings.h"

namespace kestrane::app {

enum class WorkspaceSettingsChoice { None, Save, Cancel, Browse, Delete };

// The note under "Delete this workspace…", empty when deletion is offered.
std::string workspace_deletion_note(std::size_t workspace_count, bool busy);

// Heading, "Workspace name", "Project folder", "Browse folders…", "Save" / "Cancel", and
// "Delete this workspace…" (enabled only for a workspace that is not busy when another
// workspace exists).
WorkspaceSettingsChoice show_workspace_settings(std::string_view heading,
                                                std::string& name_input,
                                                std::string& folder_input, bool busy,
                                                std::size_t workspace_count);

enum class WorkspaceDeletionChoice { None, Cancel, Delete };

// "Delete “{name}” from Vantorell Crewstead?"
std::string workspace_deletion_heading(std::string_view name);
WorkspaceDeletionChoice show_workspace_deletion(std::string_view name);

// At most 1000 names of the child folders of `folder`, in the order the system lists
// them; unreadable entries are skipped, names that are not UTF-8 get U+FFFD.
inline constexpr std::size_t kMaxChildFolders = 1000;
std::vector<std::string> child_folder_names(const std::filesystem::path& folder);

struct FolderChoice {
  enum class Kind { None, Open, Choose } kind = Kind::None;
  std::string path;
};

// The folder browser: the path, "Up", "Choose this folder", and the child folders (a
// click opens one). The listing is read again each frame it is shown.
FolderChoice show_folder_chooser(const std::string& path);

// The "+" button (hover "Create workspace"): true when clicked; the caller opens the
// dialog with the current workspace's folder.
bool show_create_workspace_button();

}  // namespace kestrane::app
