// The receiving half of a Codex session. dispatch_codex_message drains at most 128 reads
// of the child's output without waiting, masks the session's secrets in everything it
// took, and routes each frame through one method table per message class: responses
// settle pending requests, server requests are answered or queued for the user and the
// tool dispatcher, notifications update the session state and become events. After the
// reads it notices a child that ended and a start-up that took longer than 20 seconds.
//
// Whichever path first sees the provider end (stream ended or failed, child exited,
// start-up time-out, a reply that forces a stop) queues exactly one ProviderStopped
// event, preceded by a failed TurnEnded for a turn in flight.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/session.h"

namespace kestrane::codex {

// Never waits. Called once per frame by the session's owner (or every 20-30 ms by checks).
void dispatch_codex_message(CodexSession& session);

// Ends the child and clears the working queues. Leaves pending requests, the thread and
// turn ids, last_error and the event queue as they are. Queues no event.
void stop_codex_session(CodexSession& session);

// Per message class, after redaction (exposed for tests and the account check).
void settle_codex_response(CodexSession& session, const nlohmann::json& frame);
void accept_codex_server_request(CodexSession& session, const std::string& method, const nlohmann::json& id,
                                 const nlohmann::json& frame);
void route_codex_notification(CodexSession& session, const std::string& method, const nlohmann::json& frame);
// Applies a notification to the session state; false when it was ignored because it
// does not belong to the session's thread or current turn.
bool apply_codex_notification(CodexSession& session, const std::string& method, const nlohmann::json& params);

nlohmann::json unavailable_account_value();
std::vector<std::string> collect_user_message_texts(const nlohmann::json& content);

inline constexpr std::string_view kUncertainTurnEnded =
    "The provider reported that the uncertain turn has ended; this conversation is available again";

}  // namespace kestrane::codex
