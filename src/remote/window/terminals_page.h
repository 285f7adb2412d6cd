// The Terminals page of a remote workspace: the host's saved launch profiles and a form
// that starts a terminal on the host, the list of the host's terminals, and the selected
// one with its name and room, activity, line input, size and screen. Every change is a
// terminal action the host answers with a receipt; the line input sends at once and
// keeps its line until the host confirms the write.
//
// Terminal input (typed lines, captured keys, wheel reports) is never written to the
// drawn-text trace, the status line or an outcome line.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "dictation/target.h"
#include "json/content.h"
#include "remote/window/window.h"
#include "store/settings_json.h"
#include "ui/window_host.h"

namespace kestrane::remote {

namespace terminals_text {
inline constexpr std::string_view kSavedAgents = "Saved agents";
inline constexpr std::string_view kLaunchTerminal = "Launch terminal";
inline constexpr std::string_view kLaunchOnHost = "Launch on host";
inline constexpr std::string_view kChooseRoom = "Choose a room";
using store::kArgumentsRefused;
inline constexpr std::string_view kNameAndRoom = "Terminal name and room";
inline constexpr std::string_view kMetadataChanged =
    "Host terminal metadata changed; this draft retains its original target.";
inline constexpr std::string_view kReloadMetadata = "Reload terminal metadata";
inline constexpr std::string_view kSaveMetadata = "Save terminal name and room";
inline constexpr std::string_view kInterrupt = "Interrupt (Ctrl+C)";
inline constexpr std::string_view kSendLine = "Send line";
inline constexpr std::string_view kLineHint = "Type a line for this process…";
inline constexpr std::string_view kWaitingForReceipt =
    "Waiting for host receipt; the line remains here until the host confirms the write.";
inline constexpr std::string_view kRestart = "Restart terminal";
inline constexpr std::string_view kRemove = "Remove stopped terminal";
inline constexpr std::string_view kHostSize = "Host terminal size";
inline constexpr std::string_view kResize = "Resize host terminal";
inline constexpr std::string_view kStop = "Stop terminal";
inline constexpr std::string_view kSaveActivity = "Save activity";
inline constexpr std::string_view kReloadActivity = "Reload activity";
}  // namespace terminals_text

// The longest line the input takes, in bytes.
inline constexpr std::size_t kMaxLineBytes = 8192;

// "{workspace}:{terminal}".
std::string terminal_screen_key(std::string_view workspace_key, std::uint64_t terminal);
// The dictation target of a host terminal's line input: the view's workspace, the
// terminal, and the host's incarnation, so a terminal id the restarted host gives again
// is another input.
dictation::Target remote_line_target(const ViewerSnapshot& view, std::uint64_t terminal);

// The view of the terminal the Terminals page shows (made on first use): none while the
// page is not drawn or no terminal is selected. The keyboard step queues its keys there.
terminal::RemoteTerminalView* shown_remote_terminal(WorkspaceUiState& state, std::string_view workspace_key);

// The keyboard step for the shown terminal (before any widget sees the frame's events):
// while it is captured, the frame's keys, text and pastes become one input queued on its
// view, which the page sends as one terminal action; Shift+Page Up and Page Down move
// the offset asked of the host by a screen; a copy request hands the selection to
// `copy`. A refusal to queue is the status line (its text names no byte of the input).
void take_remote_terminal_keys(WorkspaceUiState& state, std::string_view workspace_key,
                               std::vector<ui::InputEvent>& events, const std::function<std::string()>& clipboard,
                               const std::function<void(const std::string&)>& copy);

// The page, drawn in the current window. `workspace` is the host's workspace document
// (none: only what the views already hold); sending needs `administration` (connected
// and the host's switch on). Actions go to `pending`, except a typed line, which is
// submitted at once through `io.submit`.
void show_remote_terminals_page(const RemoteWindowIo& io, WorkspaceUiState& state, const json::Value* workspace,
                                bool connected, bool administration, std::vector<actions::Action>& pending);

}  // namespace kestrane::remote
