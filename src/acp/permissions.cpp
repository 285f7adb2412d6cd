/*
 * Turns permission requests, Kiro metadata and the answers to the effort commands into session
 * state. A permission request that passes the checks waits in pending_permissions for a choice,
 * while a refused one is answered at once so that the agent is not left waiting. An effort change
 * is a chain of two requests: settle_effort_result sends the second itself when the first answer
 * lists the wanted level. The "effort" entry of pending_settings stays in place through both and
 * keeps another change out until the chain is settled.
 */
#include "acp/permissions.h"
#include "providers/json_member.h"
#include "text/utf8.h"

#include <algorithm>
#include <cmath>

namespace kestrane::acp {

namespace {

using providers::json_member;

// member_name is "result" or "error", which in JSON-RPC decides whether the answer is a success or
// a failure. A failed write is ignored here.
void reply(AcpSession& session, const json& id, json body, const char* member_name) {
    (void)write_acp_message(session, json{{"id", id}, {"jsonrpc", "2.0"}, {member_name, std::move(body)}});
}

void reply_cancelled(AcpSession& session, const json& id) {
    reply(session, id, {{"outcome", {{"outcome", "cancelled"}}}}, "result");
}

std::string join(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    return out;
}

bool names_current_session(const AcpSession& session, const std::string& id) {
    return session.session_id && *session.session_id == id;
}

}  // namespace

void handle_permission_request(AcpSession& session, const json& id, const json& params) {
    // While a lost turn is being reported the request is cancelled without an event, before
    // anything else is looked at.
    if (!session.lost_turn_notice.empty()) {
        reply_cancelled(session, id);
        return;
    }
    std::string title = "Provider tool permission";
    if (const json& tool = json_member(params, "toolCall"); tool.is_object())
        if (const json& t = json_member(tool, "title"); t.is_string()) title = t.get<std::string>();
    // The event and the queue entry share this shortened title, and acp_permission_binding hashes
    // it too.
    title = std::string(text::first_characters(title, kMaxLineChars));
    // Pushed before the checks below, so the requests they refuse are reported as well. The id is
    // dumped as JSON text, which keeps the number 7 apart from the string "7", and invalid UTF-8
    // is replaced instead of throwing.
    push_turn_event(session, PermissionRequestedEvent{id.dump(-1, ' ', false, json::error_handler_t::replace), title});

    // A sessionId that is a string must equal the current one, and before a session exists no
    // string matches.
    if (const json& sid = json_member(params, "sessionId");
        sid.is_string() && (!session.session_id || *session.session_id != sid.get_ref<const std::string&>())) {
        reply(session, id, {{"code", -32602}, {"message", "Permission does not match the active session"}}, "error");
        return;
    }
    if (session.pending_permissions.size() >= kMaxPermissions) {
        reply_cancelled(session, id);
        session.last_error = "Provider permission queue is full";
        return;
    }
    std::vector<PermissionOption> options;
    if (const json& list = json_member(params, "options"); list.is_array()) {
        for (const auto& element : list) {
            const json& option_id = json_member(element, "optionId");
            const json& name = json_member(element, "name");
            // An option without a textual id and name is skipped, and the others still count. A
            // missing kind becomes "other", which answer_acp_permission does not report as
            // allowed.
            if (!option_id.is_string() || !name.is_string()) continue;
            const json& kind = json_member(element, "kind");
            options.push_back(PermissionOption{option_id.get<std::string>(), name.get<std::string>(),
                                               kind.is_string() ? kind.get<std::string>() : std::string("other")});
        }
    }
    // An entry without options could not be answered, since answer_acp_permission accepts only a
    // listed option id.
    if (options.empty()) {
        reply_cancelled(session, id);
        session.last_error = "Provider requested permission without valid options";
        return;
    }
    session.pending_permissions.push_back(PendingPermission{id, std::move(title), std::move(options)});
}

void handle_kiro_metadata(AcpSession& session, const json& params) {
    const json& sid = json_member(params, "sessionId");
    if (!sid.is_string() || !names_current_session(session, sid.get_ref<const std::string&>())) return;
    if (const json& percent = json_member(params, "contextUsagePercentage"); percent.is_number()) {
        const double value = percent.get<double>();
        // A value outside 0 to 100, such as 100.5, leaves the earlier reading in place. An
        // accepted percentage replaces the token counts, so only one measure of context use
        // stands.
        if (std::isfinite(value) && value >= 0.0 && value <= 100.0) {
            session.context_percent = value;
            session.used_tokens.reset();
            session.context_size.reset();
        }
    }
    const json& metering = json_member(params, "meteringUsage");
    if (!metering.is_array()) return;
    // Tells a total of zero from no usable entry at all, in which case the old credits stay.
    // Entries of 0.25 credit, 900 of another unit and 0.5 credit give 0.75.
    bool taken = false;
    double sum = 0.0;
    for (const auto& entry : metering) {
        const json& unit = json_member(entry, "unit");
        const json& value = json_member(entry, "value");
        if (!unit.is_string() || unit != "credit" || !value.is_number()) continue;
        const double v = value.get<double>();
        if (!std::isfinite(v) || v < 0.0) continue;
        sum += v;
        taken = true;
    }
    if (!taken) return;
    // Finite values can still add up to infinity, and then no figure is kept.
    if (std::isfinite(sum)) session.metered_credits = sum;
    else session.metered_credits.reset();
}

void settle_effort_result(AcpSession& session, const AcpRequestKind& kind, const json& result) {
    if (const auto* options = std::get_if<EffortOptionsRequest>(&kind)) {
        // An answer for another session changes nothing here, not even the pending entry.
        if (!names_current_session(session, options->session_id)) return;
        std::vector<std::string> values;
        if (const json& list = json_member(result, "options"); list.is_array())
            for (const auto& element : list)
                if (const json& v = json_member(element, "value"); v.is_string()) values.push_back(v.get<std::string>());
        // No wanted level means the user only asked for the list, so the chain ends here.
        if (!options->effort) {
            session.pending_settings.erase("effort");
            session.provider_notice = "Available effort levels: " + join(values) + ". Use /effort <level>.";
            return;
        }
        const std::string& level = *options->effort;
        // The level must match a listed value exactly. With "low" and "high" on offer, "max" ends
        // the chain with an error naming both.
        if (std::find(values.begin(), values.end(), level) != values.end()) {
            json params = {{"command", {{"args", {{"value", level}}}, {"command", "effort"}}},
                           {"sessionId", options->session_id}};
            if (auto sent = send_acp_request(session, "_kiro.dev/commands/execute", std::move(params),
                                             EffortExecuteRequest{options->session_id, level});
                !sent) {
                // On success the entry stays for the execute answer, but after a failed write no
                // answer will come to remove it.
                session.pending_settings.erase("effort");
                session.setting_error = sent.error();
            }
            return;
        }
        session.pending_settings.erase("effort");
        session.setting_error = "Effort " + level + " is unavailable for the active model. Available: " + join(values);
        session.provider_notice = session.setting_error;
        return;
    }
    if (const auto* execute = std::get_if<EffortExecuteRequest>(&kind)) {
        if (!names_current_session(session, execute->session_id)) return;
        session.pending_settings.erase("effort");
        // Only the boolean true confirms the change; 1 or "true" is treated as a refusal.
        if (const json& success = json_member(result, "success"); success.is_boolean() && success.get<bool>()) {
            session.setting_error.clear();
            session.reported_effort = execute->level;
            session.provider_notice = "Effort set to " + execute->level + ".";
            return;
        }
        const json& message = json_member(result, "message");
        session.setting_error = message.is_string() ? message.get<std::string>() : "Provider did not confirm effort change";
        session.provider_notice = session.setting_error;
    }
}

void settle_effort_error(AcpSession& session, const AcpRequestKind& kind, const std::string& message) {
    const std::string* sid = nullptr;
    if (const auto* options = std::get_if<EffortOptionsRequest>(&kind)) sid = &options->session_id;
    else if (const auto* execute = std::get_if<EffortExecuteRequest>(&kind)) sid = &execute->session_id;
    // sid stays null for every other kind of request, so those errors pass through without effect.
    if (!sid || !names_current_session(session, *sid)) return;
    session.pending_settings.erase("effort");
    session.setting_error = message;
    session.provider_notice = "Effort command failed: " + message;
}

}  // namespace kestrane::acp
