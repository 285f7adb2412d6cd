// The History page of a remote workspace view, drawn in its side panel: the host's
// agents, and for the selected one its conversation (the transcript, "Load older
// messages", the console column with the composer). A prompt leaves as one `Message`
// action; "/effort <level>" for a Codex agent as one `ProviderSetting`. The window bounds
// the messages awaiting their receipts and gives a refused one back to an empty composer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "dictation/target.h"
#include "remote/window/page.h"
#include "ui/window_host.h"

namespace kestrane::remote {

namespace history_text {
inline constexpr std::string_view kLoadOlder = "Load older messages";
inline constexpr std::string_view kWaitingForReceipts =
    "Waiting for outstanding message receipts; your draft is retained";
inline constexpr std::string_view kNoAgents = "The host has no agents in this workspace yet.";
}  // namespace history_text

void show_history_page(PageFrame& frame);

// The dictation target of an agent's composer in this view: the view's workspace, the
// agent, and the binding of the host's incarnation and the agent's generation.
dictation::Target remote_prompt_target(const ViewerSnapshot& view, std::uint64_t agent, std::uint64_t generation);

// The side panel's reads when its refresh is due: the workspace and manager documents,
// then, for the History page and a selected agent, its conversation, provider state and
// approvals, and its diagnostics while they are shown.
std::vector<sync::ClientControl> due_side_panel_requests(WorkspaceUiState& state, bool connected,
                                                         std::chrono::steady_clock::time_point now);

// The frame's submission of a message: the status text when it must wait (too many
// outstanding), none when it may go.
std::optional<std::string_view> held_message(const HistoryState& history);
// A message the host took under `id`: the composer lets go of its text and remembers it,
// and the message is outstanding until its receipt settles.
void record_sent_message(HistoryState& history, std::string_view workspace_key, const actions::Message& message,
                         const std::string& id);
// Settles the outstanding messages the host has answered past Executing; a refused,
// failed or locally refused one goes back to its composer when that is empty.
void release_outstanding_messages(const ViewerSnapshot& view, HistoryState& history);

// The frame's keys for the selected agent's composer and transcript (Enter, history, copy),
// taken before any widget sees them.
void take_remote_console_keys(WorkspaceUiState& state, std::string_view workspace_key,
                              std::vector<ui::InputEvent>& events);

}  // namespace kestrane::remote
