/*
 * Sends the replies to requests the provider is waiting on. Approvals and questions are looked up
 * in session.interactive_requests, written out through write_provider_request, and removed from
 * the list only once the write has succeeded, so a failed write leaves them pending for another
 * try. Tool calls do not use that list; their result goes into session.tool_replay_cache instead.
 */
#include "codex/answers.h"

#include <algorithm>

#include "text/white_space.h"

namespace kestrane::codex {

namespace {

using json = nlohmann::json;

bool is_approval(const std::string& method) {
    return method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval";
}

void remove_with_id(CodexSession& session, const json& id) {
    std::erase_if(session.interactive_requests, [&](const InteractiveRequest& r) { return r.id == id; });
}

}  // namespace

std::expected<void, std::string> answer_codex_approval(CodexSession& session, const json& id, bool accept) {
    // The method is matched as well as the id, since a question may be pending under the same id.
    auto found = std::find_if(session.interactive_requests.begin(), session.interactive_requests.end(),
                              [&](const InteractiveRequest& r) { return r.id == id && is_approval(r.method); });
    if (found == session.interactive_requests.end()) return std::unexpected("Approval is no longer pending");
    auto written = write_provider_request(
        session, json{{"id", id}, {"result", {{"decision", accept ? "accept" : "decline"}}}});
    if (!written) return written;
    // Queued only after the write, so no decision is announced that was not sent. The id is stored
    // as JSON text, which keeps the number 7 and the string "7" apart; the replace handler swaps
    // invalid UTF-8 for a substitute character instead of throwing.
    queue_plain_codex_event(session, ApprovalDecidedEvent{id.dump(-1, ' ', false, json::error_handler_t::replace), accept});
    std::erase_if(session.interactive_requests,
                  [&](const InteractiveRequest& r) { return r.id == id && is_approval(r.method); });
    return {};
}

// Expects one non-blank string per question id, as in {"q1": {"answers": ["yes"]}}. An empty
// question list passes, and answers to unknown ids are ignored.
std::expected<void, std::string> check_codex_question_answers(const json& params, const json& answers) {
    if (!params.is_object() || !params.contains("questions") || !params["questions"].is_array())
        return std::unexpected("Invalid questions");
    for (const auto& question : params["questions"]) {
        const json* id = question.is_object() && question.contains("id") ? &question["id"] : nullptr;
        bool ok = id && id->is_string() && answers.is_object() && answers.contains(id->get<std::string>());
        if (ok) {
            const auto& entry = answers[id->get<std::string>()];
            // The order of the tests matters: reading a missing key from a const JSON object is
            // undefined, so `contains` must come before each lookup.
            ok = entry.is_object() && entry.contains("answers") && entry["answers"].is_array() &&
                 entry["answers"].size() == 1 && entry["answers"][0].is_string() &&
                 !text::trim_ascii(entry["answers"][0].get_ref<const std::string&>()).empty();
        }
        if (!ok) return std::unexpected("Answer every question before sending");
    }
    return {};
}

std::expected<void, std::string> answer_codex_user_input(CodexSession& session, const json& id, json answers) {
    auto found = std::find_if(session.interactive_requests.begin(), session.interactive_requests.end(),
                              [&](const InteractiveRequest& r) {
                                  return r.id == id && r.method == "item/tool/requestUserInput";
                              });
    if (found == session.interactive_requests.end()) return std::unexpected("Questions are no longer pending");
    // Checked before the write because the answers are moved into the message; a refused set
    // leaves the questions pending.
    if (auto checked = check_codex_question_answers(found->params, answers); !checked) return checked;
    auto written = write_provider_request(session, json{{"id", id}, {"result", {{"answers", std::move(answers)}}}});
    if (!written) return written;
    remove_with_id(session, id);
    return {};
}

std::expected<void, std::string> answer_codex_tool_call(CodexSession& session, const CodexToolCall& call,
                                                         const ToolOutcome& outcome) {
    bool success = std::holds_alternative<json>(outcome);
    std::string text = success ? std::get<json>(outcome).dump(-1, ' ', false, json::error_handler_t::replace)
                               : std::get<ToolFailure>(outcome).text;
    // The outcome travels as text, so a JSON value is serialised first: the string hi arrives with
    // its quotes. A failure's text is sent as it is.
    json result = {{"contentItems", json::array({{{"text", text}, {"type", "inputText"}}})}, {"success", success}};
    // Stored under call_id, while the response below uses the request's id. The entry replaces an
    // earlier one for the same call and remains even if the write fails.
    session.tool_replay_cache[call.call_id] = ToolReplay{call.tool, call.arguments, result};
    return write_provider_request(session, json{{"id", call.id}, {"result", result}});
}

}  // namespace kestrane::codex
