// The Details tab of a remote workspace view: the hosted workspace's name and project
// folder edited in a draft that remembers the host revision it was made from, saved as one
// WorkspaceSettings action carrying that revision, so that a save based on stale settings is
// refused by the host rather than overwriting a newer change. The project folder can be
// picked from the host's own folders; the workspace record is shown read-only and the
// workspace can be deleted on the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/content.h"
#include "remote/window/page.h"
#include "remote/window/tabs_state.h"
#include "ui/folder_browser.h"

namespace kestrane::remote {

namespace details_text {
inline constexpr std::string_view kSettingsChanged = "Host settings changed; this draft retains its original revision.";
inline constexpr std::string_view kReload = "Reload host settings and discard draft";
inline constexpr std::string_view kName = "Workspace name";
inline constexpr std::string_view kFolder = "Host project folder";
inline constexpr std::string_view kChooseFolder = "Choose project folder";
inline constexpr std::string_view kLoadingFolders = "Loading host folders…";
inline constexpr std::string_view kCancelFolders = "Cancel folder selection";
inline constexpr std::string_view kSave = "Save workspace settings";
inline constexpr std::string_view kDetails = "Workspace details";
inline constexpr std::string_view kRemoval = "Delete workspace";
inline constexpr std::string_view kRemovalNote =
    "Remove this workspace from the host. Its files remain on disk. Active processes, manager roles and "
    "unresolved work must be resolved first.";
inline constexpr std::string_view kConfirmRemoval = "Confirm delete workspace on host";
}  // namespace details_text

// The host's current values as a draft.
SettingsDraft settings_draft_of(const json::Value& workspace_document);

// Brings the draft in step with a new document. A draft whose host values did not move
// (another change of the workspace moved its revision: a room, the draft's own save) or that
// equals the host's values now takes the document's revision; otherwise it keeps its base.
// True when it still differs from the document's revision (the changed-settings line).
bool settle_settings_draft(SettingsDraft& draft, const SettingsDraft& host);

// A host's `folders` document as one listing: `path` a text, `parent` and `error` a text or
// null, `folders` an array of at most 1000 texts, `valid` a boolean; anything else is none.
std::optional<ui::FolderListing> read_folder_listing(const json::Value& document);

// Draws the tab from the snapshot's workspace document (nothing without one): the draft's
// fields, the host folder picker while it is open, the save, the read-only record and the
// deletion; a save or a deletion appends its action to the page's pending list.
void show_remote_details_tab(const PageFrame& page, const json::Value* workspace_document);

}  // namespace kestrane::remote
