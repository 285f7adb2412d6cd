/*
 * Drains the frames an ACP agent process has sent and applies them to the shared AcpSession.
 * dispatch_acp_message polls the process and hands each readable frame to dispatch_acp_frame,
 * which looks up a frame with a method in a table and takes the rest as answers to entries in
 * pending_requests. The request kind stored there picks the visitor overload that updates the
 * session. Unreadable frames are matched to the request, notification or answer they came from as
 * far as that can be told, and the end of the stream fails the open turn before the session
 * closes.
 */
#include "acp/dispatch.h"

#include <algorithm>

#include "acp/launch.h"
#include "acp/permissions.h"
#include "acp/settings.h"
#include "acp/updates.h"
#include "providers/json_member.h"

namespace kestrane::acp {

namespace {

// Bounds one call, so an agent that writes without pause cannot hold the caller in the loop; a
// later call carries on polling.
constexpr std::size_t kMaxReadsPerCall = 128;


using providers::json_member;

// The JSON library keeps signed and unsigned integers apart, so both forms are tested. The integer
// 7 passes, while -1, 1.0 and the string "7" give nullopt.
std::optional<std::uint64_t> non_negative_integer(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

void reply_error(AcpSession& session, const json& id, int code, std::string_view message) {
    (void)write_acp_message(session,
                            json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}});
}

// ---- The method table: requests and notifications of the agent ------------------------

enum class MessageClass : std::uint8_t { Request, Notification, Either };

struct MethodEntry {
    std::string_view method;
    MessageClass message_class;
    // An entry with this set exists only for the Kiro flavour; elsewhere the method counts as
    // unknown, so a request is refused and a notification ignored.
    bool kiro_only;
    void (*handle)(AcpSession&, const json& id, const json& params);
};

void on_permission(AcpSession& s, const json& id, const json& params) { handle_permission_request(s, id, params); }
void on_update(AcpSession& s, const json&, const json& params) { handle_session_update(s, params); }
void on_metadata(AcpSession& s, const json&, const json& params) { handle_kiro_metadata(s, params); }

// The class says whether a frame must carry an id. Request needs one, Notification must have none,
// and Either runs its handler both ways. A session/update sent with an id is therefore refused,
// not applied.
constexpr MethodEntry kMethods[] = {
    {"_kiro.dev/metadata", MessageClass::Either, true, on_metadata},
    {"session/request_permission", MessageClass::Request, false, on_permission},
    {"session/update", MessageClass::Notification, false, on_update},
    {"session/notification", MessageClass::Notification, false, on_update},
};

const MethodEntry* find_method(const AcpSession& session, std::string_view method) {
    for (const auto& entry : kMethods)
        if (entry.method == method && (!entry.kiro_only || session.flavour == AcpFlavour::Kiro)) return &entry;
    return nullptr;
}

// An agent waits for an answer to each id it sends, so an unsupported request gets the JSON-RPC
// "method not found" code -32601. The text in last_error tells the user which method it was.
void refuse_request(AcpSession& session, const std::string& method, const json& id) {
    reply_error(session, id, -32601, kUnsupportedClientMethod);
    session.last_error = "Unsupported provider request: " + method + ". Use terminal mode for this workflow.";
}

// ---- Answers, by the kind of the request they answer ----------------------------------

AcpTurnOutcome outcome_of(const json& result) {
    // Both spellings are accepted, camel case first. A value that is not a string counts as
    // absent, so {"stopReason": null, "stop_reason": "end_turn"} still gives Completed. A missing
    // or unlisted reason gives Unknown rather than Failed.
    const json* reason = &json_member(result, "stopReason");
    if (!reason->is_string()) reason = &json_member(result, "stop_reason");
    if (!reason->is_string()) return AcpTurnOutcome::Unknown;
    const auto& r = reason->get_ref<const std::string&>();
    if (r == "end_turn" || r == "completed") return AcpTurnOutcome::Completed;
    if (r == "cancelled") return AcpTurnOutcome::Cancelled;
    if (r == "error" || r == "failed" || r == "refusal") return AcpTurnOutcome::Failed;
    if (r == "max_tokens" || r == "limit_reached" || r == "max_turn_requests") return AcpTurnOutcome::LimitReached;
    return AcpTurnOutcome::Unknown;
}

// Reached from the initialize answer, or for a Cursor login only from the authenticate answer.
// Once initialized is set, startup_check no longer applies the time limit.
void become_initialized(AcpSession& session) {
    session.initialized = true;
    push_acp_event(session, ReadyEvent{session.tool_bridge.has_value(), {1, 2, 1}, session.load_session_supported, 2},
                   std::nullopt);
}

bool offers_cursor_login(const json& result) {
    const json& methods = json_member(result, "authMethods");
    if (!methods.is_array()) return false;
    return std::any_of(methods.begin(), methods.end(), [](const json& m) {
        // methodId is consulted only when id is absent. An entry with id null and methodId
        // "cursor_login" does not match, because the present id wins.
        const json* id = &json_member(m, "id");
        if (m.is_object() && !m.contains("id")) id = &json_member(m, "methodId");
        return id->is_string() && *id == "cursor_login";
    });
}

// Ends the prompt's turn: the console sees it start (if no update did) and finish.
void finish_prompt(AcpSession& session, const PromptRequest& prompt, AcpTurnOutcome outcome,
                   std::optional<std::string> reply) {
    // The start is reported only if this prompt still owns the active turn, and before active_turn
    // is reset below, so that the console sees start and finish in that order. The clearing below
    // happens in either case.
    const bool active = session.active_turn && session.active_turn->turn_ref == prompt.turn_ref;
    if (active) report_turn_start(session);
    push_acp_event(session, TurnFinishedEvent{prompt.from_manager, outcome, std::move(reply), prompt.request_key},
                   prompt.turn_ref);
    session.active_turn.reset();
    session.reply_text.clear();
    session.reply_overflowed = false;
    session.busy = false;
    session.tool_calls.clear();
    session.pending_permissions.clear();
}

// Holds references to locals of settle_response, so it must not outlive the std::visit call. kind
// is the same variant being visited, kept whole because the settle helpers take it in that form.
struct ResultVisitor {
    AcpSession& session;
    const json& result;
    const AcpRequestKind& kind;

    void operator()(const InitializeRequest&) const {
        const json& version = json_member(result, "protocolVersion");
        // Only the integer 1 is accepted: 2, 1.0, "1" or a missing version stops the session, and
        // initialized stays false.
        if (!non_negative_integer(version) || *non_negative_integer(version) != 1) {
            session.last_error = "Provider did not negotiate ACP protocol version 1";
            stop_acp_session(session);
            return;
        }
        // The pointer lookup with at() throws when a level is missing, hence the contains() test
        // first. Anything but a boolean true leaves loading unsupported.
        const json& load = result.is_object() && result.contains(json::json_pointer("/agentCapabilities/loadSession"))
                               ? result.at(json::json_pointer("/agentCapabilities/loadSession"))
                               : kNull;
        session.load_session_supported = load.is_boolean() && load.get<bool>();
        if (session.flavour == AcpFlavour::Cursor && offers_cursor_login(result)) {
            // The ready event has to wait for the login, so this branch returns without calling
            // become_initialized. If the request cannot be sent, the session stays uninitialized
            // and startup_check ends it at the time limit.
            if (auto sent = send_acp_request(session, "authenticate", {{"methodId", "cursor_login"}}, AuthenticateRequest{});
                !sent)
                session.last_error = sent.error();
            return;
        }
        become_initialized(session);
    }
    void operator()(const AuthenticateRequest&) const { become_initialized(session); }
    void operator()(const NewSessionRequest&) const {
        // These figures describe the previous conversation and would be wrong for the new one.
        session.used_tokens.reset();
        session.metered_credits.reset();
        session.context_percent.reset();
        session.context_size.reset();
        const json& id = json_member(result, "sessionId");
        if (id.is_string()) {
            session.session_id = id.get<std::string>();
        } else {
            // The old id is dropped so that later requests do not go to a session the caller meant
            // to replace; fresh_session then becomes false below.
            session.session_id.reset();
            session.last_error = "Missing session ID in provider response";
        }
        session.busy = false;
        session.fresh_session = session.session_id.has_value();
        apply_acp_session_settings(session, result);
    }
    void operator()(const LoadSessionRequest&) const {
        session.session_loaded = true;
        // An ACP agent replays the old conversation as updates before it answers the load, so what
        // has gathered here by now is history, not current work.
        session.tool_calls.clear();
        session.activity_lines.clear();
        session.busy = false;
        session.last_error.clear();
        apply_acp_session_settings(session, result);
    }
    void operator()(const PromptRequest& prompt) const {
        std::optional<std::string> reply;
        // An overflowed reply is replaced by a notice and never passed on cut short. A turn that
        // produced no text reports no reply at all, which differs from an empty one. The
        // moved-from reply_text is cleared in finish_prompt.
        if (session.reply_overflowed)
            reply = "Provider reply exceeded the retained reply limit; full reply unavailable.";
        else if (!session.reply_text.empty())
            reply = std::move(session.reply_text);
        finish_prompt(session, prompt, outcome_of(result), std::move(reply));
        session.turn_start_reported = false;
    }
    // The content of a late answer is not used; a result and an error both only tell that the
    // agent has finished with the abandoned prompt.
    void operator()(const AbandonedPromptRequest&) const { resume_after_late_answer(session); }
    void operator()(const SetModeRequest&) const { settle_setting_result(session, kind, result); }
    void operator()(const SetModelRequest&) const { settle_setting_result(session, kind, result); }
    void operator()(const SetConfigOptionRequest&) const { settle_setting_result(session, kind, result); }
    void operator()(const EffortOptionsRequest&) const { settle_effort_result(session, kind, result); }
    void operator()(const EffortExecuteRequest&) const { settle_effort_result(session, kind, result); }
};

// settle_response has already put the masked message in last_error, so an overload sets it only
// where the user needs a fuller text.
struct ErrorVisitor {
    AcpSession& session;
    const std::string& message;
    const AcpRequestKind& kind;

    void operator()(const InitializeRequest&) const {}  // the start-up check ends it
    void operator()(const AuthenticateRequest&) const {}
    void operator()(const NewSessionRequest&) const { session.busy = false; }
    void operator()(const LoadSessionRequest&) const {
        session.busy = false;
        // The agent did not open this session, so its id must not remain as if it were live.
        session.session_id.reset();
        session.last_error =
            "Original session could not be loaded: " + message + ". No new session or handoff was created.";
    }
    void operator()(const PromptRequest& prompt) const {
        finish_prompt(session, prompt, AcpTurnOutcome::Failed, std::nullopt);
    }
    void operator()(const AbandonedPromptRequest&) const { resume_after_late_answer(session); }
    void operator()(const SetModeRequest&) const { settle_setting_error(session, kind, message); }
    void operator()(const SetModelRequest&) const { settle_setting_error(session, kind, message); }
    void operator()(const SetConfigOptionRequest&) const { settle_setting_error(session, kind, message); }
    void operator()(const EffortOptionsRequest&) const { settle_effort_error(session, kind, message); }
    void operator()(const EffortExecuteRequest&) const { settle_effort_error(session, kind, message); }
};

void settle_response(AcpSession& session, const json& frame) {
    auto id = non_negative_integer(json_member(frame, "id"));
    // An answer without a usable id, such as null, cannot be matched to a request and is ignored.
    if (!id) return;
    auto pending = session.pending_requests.find(*id);
    if (pending == session.pending_requests.end()) return;
    // The kind is taken out and its entry erased before the visit, because a handler may send a
    // new request or stop the session and so change the map. It also means a second answer with
    // the same id finds nothing.
    const AcpRequestKind kind = std::move(pending->second);
    session.pending_requests.erase(pending);
    if (frame.contains("error")) {
        const json& text = json_member(frame["error"], "message");
        // Masked before it is stored, since the text goes to last_error and through the visitor to
        // the settle helpers.
        std::string message =
            mask_secrets(session.secret_values, text.is_string() ? text.get<std::string>() : "Provider request failed");
        session.last_error = message;
        std::visit(ErrorVisitor{session, message, kind}, kind);
        return;
    }
    std::visit(ResultVisitor{session, json_member(frame, "result"), kind}, kind);
}

// ---- The end of the stream, unreadable frames -------------------------------------------

void end_stream(AcpSession& session, const std::string& text) {
    // A turn cut off by the end of the agent is over: reported, so that nothing waits for it.
    if (session.active_turn) {
        // A copy, so the finish event below does not depend on what report_turn_start does to the
        // session.
        const ActiveTurn turn = *session.active_turn;
        report_turn_start(session);
        push_acp_event(session, TurnFinishedEvent{turn.from_manager, AcpTurnOutcome::Failed, std::nullopt, turn.request_key},
                       turn.turn_ref);
        session.active_turn.reset();
        session.turn_start_reported = false;
        session.reply_text.clear();
        session.reply_overflowed = false;
        session.tool_calls.clear();
        session.pending_permissions.clear();
    }
    // Follows the turn's finish event, so a listener never sees the session close with a turn
    // still open.
    push_acp_event(session, ClosedEvent{text}, std::nullopt);
    session.last_error = text;
    stop_provider_process(session);
    cancel_pending_settings(session);
    session.lost_turn_notice.clear();
    // No answer can arrive any more, so the outstanding requests are forgotten without running
    // their handlers.
    session.pending_requests.clear();
}

// Keeps the id's type, because the agent matches an answer by the exact id: 5 must not come back
// as "5".
json id_value(const providers::FrameId& id) {
    if (const auto* n = std::get_if<std::uint64_t>(&id)) return *n;
    if (const auto* s = std::get_if<std::string>(&id)) return *s;
    return nullptr;
}

bool readable_id(const providers::FrameId& id) {
    return std::holds_alternative<std::uint64_t>(id) || std::holds_alternative<std::string>(id);
}

void handle_unreadable(AcpSession& session, const providers::UnreadableFrame& frame) {
    const std::string text = mask_secrets(session.secret_values, providers::describe_unreadable_frame(frame, frame.not_json));
    push_turn_event(session, ErrorEvent{text});
    session.last_error = text;
    const auto identity = providers::unreadable_frame_identity(frame);
    if (const auto* request = std::get_if<providers::FrameRequest>(&identity)) {
        // Without a usable id no answer can reach the agent, which may wait for one for good, so
        // the turn is given up.
        if (!readable_id(request->id)) {
            abandon_lost_turn(session, true);
            return;
        }
        const json id = id_value(request->id);
        // A permission request gets a regular result with the outcome "cancelled", which the agent
        // can act on as no consent. Other requests get the JSON-RPC parse error -32700.
        if (request->method && *request->method == "session/request_permission")
            (void)write_acp_message(
                session, json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}});
        else
            reply_error(session, id, -32700, text);
    } else if (const auto* note = std::get_if<providers::FrameNotification>(&identity)) {
        // With the method known, only this one notification is lost and the turn goes on. Without
        // it, there is no telling what the turn has missed.
        if (!note->method) abandon_lost_turn(session, true);
    } else if (const auto* reply = std::get_if<providers::FrameReply>(&identity)) {
        auto pending = session.pending_requests.find(reply->id);
        if (pending == session.pending_requests.end()) return;
        // The prompt did end, but how it ended was in the unreadable text, so the turn is
        // abandoned instead of being reported as failed through the error path.
        if (std::holds_alternative<PromptRequest>(pending->second)) {
            abandon_lost_turn(session, false);
            return;
        }
        // The request fails through the error path with the diagnostic as its message.
        dispatch_acp_frame(session,
                           json{{"error", {{"code", -32700}, {"message", text}}}, {"id", reply->id}, {"jsonrpc", "2.0"}});
    } else {
        abandon_lost_turn(session, true);
    }
}

void startup_check(AcpSession& session) {
    // A session without a clock never times out. The limit itself still passes; only a longer wait
    // ends the start-up.
    if (session.initialized || session.exited || !session.clock) return;
    if (session.clock->now() - session.started_at <= kInitializationTimeout) return;
    session.last_error = "Provider initialization timed out";
    stop_provider_process(session);
    cancel_pending_settings(session);
    session.lost_turn_notice.clear();
    session.pending_requests.clear();
}

}  // namespace

bool acp_prompt_in_flight(const AcpSession& session) {
    // A prompt still awaiting its answer counts even when busy is already false.
    return session.busy || !pending_prompt_ids(session).empty();
}

void dispatch_acp_frame(AcpSession& session, const json& frame) {
    if (!frame.is_object()) return;
    const json& method = json_member(frame, "method");
    // Presence decides, not value: a frame with "id": null and a method is handled as a request.
    const bool has_id = frame.contains("id");
    // A string method always wins, so such a frame never settles a pending request, even if its id
    // matches one. A notification that is unknown, or a permission request without an id, is
    // dropped silently.
    if (method.is_string()) {
        const std::string& name = method.get_ref<const std::string&>();
        const MethodEntry* entry = find_method(session, name);
        const json& params = json_member(frame, "params");
        if (entry && entry->message_class == MessageClass::Either) {
            entry->handle(session, has_id ? frame["id"] : kNull, params);
        } else if (has_id) {
            if (entry && entry->message_class == MessageClass::Request) entry->handle(session, frame["id"], params);
            else refuse_request(session, name, frame["id"]);
        } else if (entry && entry->message_class == MessageClass::Notification) {
            entry->handle(session, kNull, params);
        }
        return;
    }
    settle_response(session, frame);
}

void dispatch_acp_message(AcpSession& session) {
    // process and exited are tested again for each frame, because handling one can stop the agent,
    // as a wrong protocol version does.
    for (std::size_t taken = 0; taken < kMaxReadsPerCall && session.process && !session.exited; ++taken) {
        providers::FramePoll item = session.process->poll();
        if (std::holds_alternative<providers::FramesEmpty>(item)) break;
        if (std::holds_alternative<providers::FramesDisconnected>(item)) {
            end_stream(session, "Provider protocol stream ended");
            break;
        }
        auto& read = std::get<providers::FrameRead>(item);
        if (auto* failed = std::get_if<providers::FrameFailed>(&read)) {
            end_stream(session, mask_secrets(session.secret_values, failed->text));
            break;
        }
        if (auto* unreadable = std::get_if<providers::UnreadableFrame>(&read)) handle_unreadable(session, *unreadable);
        else dispatch_acp_frame(session, std::get<json>(read));
    }
    // Runs after the reads, so an initialize answer that was already waiting is applied before the
    // time limit is judged.
    startup_check(session);
}

}  // namespace kestrane::acp
