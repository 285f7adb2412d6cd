// Which workspace the collaboration editors (the route editor and the link details
// window) are open for. Their states live with the toolkit context, one of each per
// context, under the workspace key they were opened for ("local:" and the workspace id
// for a local workspace); other views ask whether an editor belongs to their workspace.
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::ui {

// The local key of a workspace: "local:{id}".
std::string local_workspace_key(std::uint64_t workspace_id);

// Opens (a key) or closes (none) the route editor, respectively the link details.
void set_route_editor_workspace(std::optional<std::string> key);
void set_link_details_workspace(std::optional<std::string> key);

bool route_editor_open_for(std::string_view key);
bool link_details_open_for(std::string_view key);

}  // namespace kestrane::ui
