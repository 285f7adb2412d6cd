// Answers to the provider's own requests that waited for someone: the user's decision on
// an approval, the user's answers to questions, and the outcome of a dynamic tool call.
// Each answer is the JSON-RPC response to the provider's request.
#pragma once

#include <expected>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "codex/session.h"

namespace kestrane::codex {

// Only a pending approval (command or file change) can be decided; a question with the
// same id is left alone. Error: "Approval is no longer pending", or a write failure.
std::expected<void, std::string> answer_codex_approval(CodexSession& session, const nlohmann::json& id, bool accept);

// Errors: "Questions are no longer pending", "Invalid questions",
// "Answer every question before sending", or a write failure.
std::expected<void, std::string> answer_codex_user_input(CodexSession& session, const nlohmann::json& id,
                                                          nlohmann::json answers);
std::expected<void, std::string> check_codex_question_answers(const nlohmann::json& params,
                                                               const nlohmann::json& answers);

// A tool's outcome: a JSON value on success, a text on failure.
struct ToolFailure {
    std::string text;
};
using ToolOutcome = std::variant<nlohmann::json, ToolFailure>;

// Records the answer for replays first, then writes it.
std::expected<void, std::string> answer_codex_tool_call(CodexSession& session, const CodexToolCall& call,
                                                         const ToolOutcome& outcome);

}  // namespace kestrane::codex
