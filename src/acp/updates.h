// Session updates: the notifications through which an ACP agent reports its work
// (streamed reply text, the user's message echoed back, tool calls and their progress,
// plans, usage, mode and configuration changes, the end of a turn). One update is handled
// in two passes: the live pass pushes events for the console and collects the running
// turn's reply text; the state pass keeps the session's own picture (recent messages,
// open tool calls, activity lines, usage, mode, options). While a session/load is
// pending the agent replays the stored conversation: only the state pass runs then.
#pragma once

#include <optional>
#include <string>

#include "acp/session.h"

namespace kestrane::acp {

// The handlers an update kind maps to.
enum class UpdateKind : std::uint8_t {
    AgentText,
    UserText,
    ToolCall,
    ToolCallUpdate,
    Plan,
    Usage,
    Configuration,
    CurrentMode,
    TurnEnd,
};

// "-" becomes "_", ASCII letters are lowered, then the spelling is looked up (both the
// underscore and the run-together form of each kind); anything else is none.
std::optional<UpdateKind> classify_update_kind(std::string_view kind);

// A "session/update" (or "session/notification") notification's params.
void handle_session_update(AcpSession& session, const json& params);

}  // namespace kestrane::acp
