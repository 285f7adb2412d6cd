// The Details tab of a remote workspace view: the hosted workspace's name and project
// folder edited in a draft that remembers the host revision it was made from, saved as one
// WorkspaceSettings action carrying that revision, so that a save based on stale settings is
// refused by the host rather than overwriting a newer change.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "json/content.h"
#include "remote/window/tabs_state.h"

namespace kestrane::remote {

namespace details_text {
inline constexpr std::string_view kSettingsChanged = "Host settings changed; this draft retains its original revision.";
inline constexpr std::string_view kReload = "Reload host settings and discard draft";
inline constexpr std::string_view kName = "Workspace name";
inline constexpr std::string_view kFolder = "Host project folder";
inline constexpr std::string_view kSave = "Save workspace settings";
}  // namespace details_text

// The host's current values as a draft.
SettingsDraft settings_draft_of(const json::Value& workspace_document);

// Brings the draft in step with a new document. A draft whose host values did not move
// (another change of the workspace moved its revision: a room, the draft's own save) or that
// equals the host's values now takes the document's revision; otherwise it keeps its base.
// True when it still differs from the document's revision (the changed-settings line).
bool settle_settings_draft(SettingsDraft& draft, const SettingsDraft& host);

// Draws the tab; a save appends WorkspaceSettings to `pending`. Nothing without a document.
// `lines` (may be null) gets the texts drawn, for the agent trace; `controls` (may be null)
// where the buttons were drawn.
void show_remote_details_tab(std::optional<SettingsDraft>& draft, const json::Value* workspace_document,
                             bool administration, std::vector<actions::Action>& pending,
                             std::vector<std::string>* lines, std::map<std::string, std::array<float, 4>>* controls);

}  // namespace kestrane::remote
