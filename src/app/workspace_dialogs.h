// The bodies of the workspace windows: "Workspace settings" (name, project folder and the
// way to deletion), "Delete workspace?", and the "+" button beside the Workspaces heading
// that opens the create dialog. Each draws with Dear ImGui and returns what the user asked
// for; the caller acts on it. The folder browser is folder_browser.h.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace kestrane::ui {
class DialogFrame;
}

namespace kestrane::app {

enum class WorkspaceSettingsChoice { None, Save, Cancel, Browse, Delete };

// The note under "Delete this workspace…", empty when deletion is offered.
std::string workspace_deletion_note(std::size_t workspace_count, bool busy);

// Heading, "Workspace name", "Project folder", "Browse folders…", then in `dialog`'s
// action row "Save" / "Cancel" and "Delete this workspace…" (enabled only for a workspace
// that is not busy when another workspace exists). `noted` is told each button's name for
// the trace as it is drawn ("workspace-settings-browse", "-save", "-cancel", "-delete").
WorkspaceSettingsChoice show_workspace_settings(ui::DialogFrame& dialog, std::string_view heading,
                                                std::string& name_input, std::string& folder_input, bool busy,
                                                std::size_t workspace_count,
                                                const std::function<void(std::string_view)>& noted = {});

enum class WorkspaceDeletionChoice { None, Cancel, Delete };

// "Delete “{name}” from Vantorell Crewstead?"
std::string workspace_deletion_heading(std::string_view name);
// The heading and what deletion removes, then "Cancel" / "Delete workspace" in `dialog`'s
// action row ("workspace-delete-cancel" and "workspace-delete-confirm" for `noted`).
WorkspaceDeletionChoice show_workspace_deletion(ui::DialogFrame& dialog, std::string_view name,
                                                const std::function<void(std::string_view)>& noted = {});

// The "+" button (hover "Create workspace"): true when clicked; the caller opens the
// dialog with the current workspace's folder.
bool show_create_workspace_button();

}  // namespace kestrane::app
