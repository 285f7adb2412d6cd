// The agent traffic that needs more than routing: `session/request_permission` (checked,
// queued among the open permission requests and reported to the console; answered later
// by answer_acp_permission or cancel_acp_turn), Kiro's `_kiro.dev/metadata` (context use
// and metered credits), and the answers to Kiro's effort commands
// (`_kiro.dev/commands/options` and `_kiro.dev/commands/execute`).
#pragma once

#include <string>

#include "acp/session.h"

namespace kestrane::acp {

// A permission request of the agent with its id (a number or a string) and params.
void handle_permission_request(AcpSession& session, const json& id, const json& params);

// Kiro's metadata notification; ignored unless it names the current session.
void handle_kiro_metadata(AcpSession& session, const json& params);

// The answers to the effort commands: a result, or the (masked) error message.
void settle_effort_result(AcpSession& session, const AcpRequestKind& kind, const json& result);
void settle_effort_error(AcpSession& session, const AcpRequestKind& kind, const std::string& message);

}  // namespace kestrane::acp
