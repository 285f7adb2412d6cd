// The side panel's team while a workspace hosted elsewhere is viewed: one card per campus
// entry of the host's workspace document (a click follows the campus's rule: a kept agent
// is restored, with administration, else the agent or terminal is shown), then the
// history-or-changes switch: the host's git changes, or its recent provider sessions, each
// resumed on the host by one click.
#pragma once

#include <string_view>

#include "git/remote.h"
#include "remote/window/window.h"
#include "remote/window/workspace_state.h"

namespace kestrane::remote {

namespace team_text {
inline constexpr std::string_view kConversation = "Conversation";
}  // namespace team_text

// Draws nothing until the host's workspace document has arrived. `git` reaches the host's
// git documents for the changes half.
void show_remote_team(const RemoteWindowIo& io, WorkspaceUiState& state, const git::RemoteGitViewer& git);

}  // namespace kestrane::remote
