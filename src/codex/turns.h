// Codex turns: starting one with a prompt, steering a peer's message into a running
// turn, interrupting, the recovery after a lost frame that may have carried turn state,
// and the binding that ties a pending provider request to its thread and turn.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/session.h"

namespace kestrane::codex {

inline constexpr std::string_view kLostTurnNotice =
    "A frame was lost while a turn was running. Kestrane asked the provider to stop that turn and "
    "is waiting for it to confirm; no new turn can be sent until then, or press Stop.";

// Returns the local turn number.
std::expected<std::uint64_t, std::string> start_codex_turn(CodexSession& session, const std::string& prompt,
                                                            std::uint8_t origin_kind,
                                                            std::optional<std::uint64_t> origin_id);
std::expected<void, std::string> send_codex_prompt(CodexSession& session, const std::string& prompt);
std::expected<void, std::string> deliver_codex_message(CodexSession& recipient, const std::string& sender,
                                                        const std::string& message);
std::expected<void, std::string> interrupt_codex_turn(CodexSession& session);

// turn_may_run is false when the lost frame was a notification that ends a turn.
void handle_lost_codex_frame(CodexSession& session, bool turn_may_run);

std::vector<std::uint64_t> pending_turn_request_ids(const std::map<std::uint64_t, std::string>& pending);

// 64 lowercase hex digits of SHA-256 over [thread id, turn number, request id, [method, params]].
std::string codex_request_binding(const CodexSession& session, const nlohmann::json& request_id);

}  // namespace kestrane::codex
