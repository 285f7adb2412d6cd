// The receiving half of an ACP session. dispatch_acp_message takes at most 128 reads of
// the agent's output without waiting and routes each through one method table: answers
// settle their pending request by its kind, session updates, permission requests and
// Kiro's extensions go to their handlers, every other request of the agent is refused
// with a JSON-RPC error, and unreadable frames, the end of the stream and a start-up that
// never completes become errors. After the reads it runs the 20-second start-up check.
//
// Whichever path sees the agent end (end of the stream, a wrong protocol version, the
// start-up time-out) stops its process; a turn still running then finishes as Failed.
#pragma once

#include <string>

#include "acp/session.h"

namespace kestrane::acp {

// Never waits. Called once per frame by the conversation (or every 20 ms by a check).
void dispatch_acp_message(AcpSession& session);

// One parsed frame of the agent, as the dispatcher classifies it (exposed for tests and
// benchmarks that feed frames without a transport).
void dispatch_acp_frame(AcpSession& session, const json& frame);

// Whether a prompt is still in flight: the session is busy or a session/prompt has not
// been answered yet (a turn-end update frees `busy` before the answer arrives).
bool acp_prompt_in_flight(const AcpSession& session);

inline constexpr std::string_view kUnsupportedClientMethod = "This client method is not supported by Kestrane";

}  // namespace kestrane::acp
