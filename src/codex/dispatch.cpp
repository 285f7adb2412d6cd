/*
 * Carries each frame the provider sends into changes of the CodexSession, queued events and
 * replies. dispatch_codex_message polls the process and passes frames to classify_frame, which
 * redacts them and sorts them into server requests, notifications and responses to earlier
 * requests. Responses are matched by id through pending_requests and settled by a handler table.
 * Notifications go through the uncertain-turn filter, then the thread and turn rules, and only
 * accepted ones produce events. Frames that cannot be read take handle_unreadable, which repairs
 * the bookkeeping from what is still known. Handlers send follow-up requests themselves, so a
 * reply must leave pending_requests before its handler runs.
 */
#include "codex/dispatch.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>

#include "codex/items.h"
#include "codex/models.h"
#include "codex/turns.h"
#include "providers/json_member.h"
#include "text/case.h"

namespace kestrane::codex {

// The dispatcher's own routing of a notification frame it owns (strings are moved out).
static void route_notification(CodexSession& session, const std::string& method, nlohmann::json& frame);

namespace {

using json = nlohmann::json;

// One call of dispatch_codex_message handles at most this many frames, so a provider that keeps
// writing cannot hold the caller; the rest wait for the next call.
constexpr std::size_t kMaxReadsPerCall = 128;
// Limits the follow-up pages only. The first model/list request carries no cursor, so 20 stored
// cursors allow 21 pages in all.
constexpr std::size_t kMaxModelCursors = 20;

// Has static lifetime because at_pointer returns a reference to it when there is nothing to point
// at.
const json kNull = nullptr;

using providers::json_member;

// The result refers into value, so value must outlive it. A missing path and an explicit null look
// the same here; use has_pointer where the difference matters. The pointer text is parsed outside
// the try and must be well formed, as the literals passed in this code are.
const json& at_pointer(const json& value, const char* pointer) {
    json::json_pointer ptr(pointer);
    if (!value.is_object() && !value.is_array()) return kNull;
    try {
        // at() on a const value throws for a missing path, so presence is tested first; the catch
        // covers paths that do not fit the value, such as a name used as an array index.
        if (!value.contains(ptr)) return kNull;
        return value.at(ptr);
    } catch (const json::exception&) {
        return kNull;
    }
}

// A member that is present with the value null counts as present.
bool has_pointer(const json& value, const char* pointer) {
    try {
        return (value.is_object() || value.is_array()) && value.contains(json::json_pointer(pointer));
    } catch (const json::exception&) {
        return false;
    }
}

// Returns a copy, so the text stays valid after strings are moved out of the frame or the frame is
// gone.
std::optional<std::string> string_at(const json& value, const char* pointer) {
    const auto& v = at_pointer(value, pointer);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::string> string_member(const json& object, std::string_view name) {
    const auto& v = json_member(object, name);
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

// The JSON parser stores non-negative integers as unsigned, but a value built in code from a
// signed integer is stored as signed, hence the second test. 7 is accepted either way; -1, 7.0 and
// "7" give nothing.
std::optional<std::uint64_t> unsigned_value(const json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// substr cuts at the end of the text, so a text shorter than the prefix compares unequal and does
// not throw.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Only the plain string form counts; a code given as an object, a number or nothing is not a usage
// limit.
bool is_usage_limit(const json& code) {
    return code.is_string() && text::equals_ignore_ascii_case(code.get_ref<const std::string&>(), "UsageLimitExceeded");
}

// The JSON form keeps the type visible: the number 7 becomes 7, while the text 7 keeps its quotes,
// so the two ids stay apart. Invalid UTF-8 is replaced because dump would otherwise throw.
std::string compact_id(const json& id) {
    return id.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result of the write is dropped, so a reply that cannot be written changes nothing in the
// session here.
void write_reply_error(CodexSession& session, const json& id, int code, std::string_view message) {
    (void)write_provider_request(session, json{{"error", {{"code", code}, {"message", message}}}, {"id", id}});
}

// The provider has gone (or must go): record why, report it once, end the child.
void end_provider(CodexSession& session, const std::string& text) {
    // Set on each call, even when the stop has been reported already, so the latest reason stands
    // while the events below are queued only once.
    session.last_error = text;
    if (!session.stop_reported) {
        session.stop_reported = true;
        if (session.current_turn_request) {
            // Copied before the reset because the event still needs the turn number and origin.
            // The failed turn is queued ahead of the stop, so a consumer sees the turn end before
            // the provider does.
            TurnRequest request = *session.current_turn_request;
            session.current_turn_request.reset();
            session.turn_acknowledged = false;
            CodexEvent event;
            event.turn_bound = true;
            event.turn_number = request.turn_number;
            event.payload = TurnEndedEvent{TurnOutcome::Failed, std::nullopt, session.turn_id, request.origin_id,
                                           request.origin_kind};
            queue_codex_event(session, std::move(event));
        }
        queue_plain_codex_event(session, ProviderStoppedEvent{text});
    }
    // Comes last and runs on repeated calls too; the event above has already read what it needs
    // from the session.
    stop_codex_session(session);
}

// ---------------------------------------------------------------------------------------
// Responses.

void send_ignoring_failure(CodexSession& session, const std::string& method, json params) {
    (void)send_codex_request(session, method, std::move(params));
}

// Neither reply decides whether the session is ready, so a failed send is ignored. The answers
// arrive later in on_account_read and on_rate_limits_read, or in settle_error.
void read_account_and_limits(CodexSession& session) {
    send_ignoring_failure(session, "account/read", {{"refreshToken", true}});
    send_ignoring_failure(session, "account/rateLimits/read", json::object());
}

// Shared end of a start, a resume and a resume checked by metadata. It overwrites thread_id, so a
// resume must compare the ids before calling it.
void accept_thread(CodexSession& session, const json& result) {
    if (auto path = string_at(result, "/thread/path")) session.rollout_path = *path;
    else session.rollout_path.reset();
    // The token figures belong to the thread that was open before; they stay empty until a
    // thread/tokenUsage/updated note brings new ones.
    session.last_turn_total_tokens.reset();
    session.model_context_window.reset();
    session.thread_id = string_at(result, "/thread/id");
    session.request_in_flight = false;
    auto settings = read_codex_thread_settings(result);
    if (settings.model) session.model = *settings.model;
    session.reported_effort = settings.effort;
    // The effort the provider reports fills the selection only when there is none, so an earlier
    // choice is kept while reported_effort shows the provider's value.
    if (settings.effort && session.selected_effort.empty()) session.selected_effort = *settings.effort;
    if (!session.thread_id) session.last_error = "Missing thread ID in provider response";
}

// Rebuilds the transcript from the turns in a resume reply, in their order. Entries without an
// items array and items of other types are skipped, and a reply without turns still counts as
// resumed.
void replay_history(CodexSession& session, const json& result) {
    session.resumed_with_history = true;
    session.last_error.clear();
    const auto& turns = at_pointer(result, "/thread/turns");
    if (!turns.is_array()) return;
    for (const auto& turn : turns) {
        const auto& items = json_member(turn, "items");
        if (!items.is_array()) continue;
        for (const auto& item : items) {
            auto type = string_member(item, "type");
            if (!type) continue;
            if (*type == "userMessage") {
                std::string joined;
                auto texts = collect_user_message_texts(json_member(item, "content"));
                // Joins the parts with line feeds between them only: "a" and "b" become two lines,
                // with nothing before the first or after the last.
                for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
                if (!joined.empty()) push_codex_transcript_entry(session, "You", joined, std::nullopt);
            } else if (*type == "agentMessage") {
                // Keeps the item id with the entry, because on_delta_note and
                // on_item_completed_note look up a message's entry by that id.
                if (auto text = string_member(item, "text"))
                    push_codex_transcript_entry(session, "Codex", *text, string_member(item, "id"));
            }
        }
    }
}

// True when both ids are present and equal, or when both are absent. If only one side has an id,
// the reply is refused.
bool resume_reply_matches(const CodexSession& session, const json& result) {
    auto id = string_at(result, "/thread/id");
    if (id && session.expected_resume_thread_id) return *id == *session.expected_resume_thread_id;
    return !id && !session.expected_resume_thread_id;
}

// What a result handler gets. session and result are references, and result points into the frame
// being settled, so a handler must not keep them. record is a copy, since its entry in
// turn_requests is erased before the handler runs.
struct Settling {
    CodexSession& session;
    const json& result;
    std::optional<TurnRequest> record;
};

void on_initialize(Settling s) {
    auto& session = s.session;
    // The handshake must be completed before further requests go out. If this write fails, ready
    // is not set here and the time-out in end_of_poll_checks still applies.
    auto notified = write_provider_request(session, json{{"method", "initialized"}, {"params", json::object()}});
    if (!notified) {
        session.last_error = notified.error();
        return;
    }
    // Holds for a session without an API key; the branch below takes it back until on_login
    // confirms the login.
    session.ready = true;
    session.login_settled = true;
    if (session.login_api_key) {
        // The key is taken out of the session before it is sent, so login_api_key is empty
        // afterwards and cannot be sent a second time.
        std::string key = std::move(*session.login_api_key);
        session.login_api_key.reset();
        session.ready = false;
        session.login_settled = false;
        auto sent = send_codex_request(session, "account/login/start", {{"apiKey", key}, {"type", "apiKey"}});
        // After a failed send ready stays false, so the session cannot pass as started.
        if (!sent) session.last_error = sent.error();
    } else {
        read_account_and_limits(session);
    }
    // A missing or non-boolean flag is reported as unknown and not as false.
    const auto& experimental = at_pointer(s.result, "/capabilities/experimentalApi");
    CodexEvent event;
    event.payload = SessionInitializedEvent{{experimental.is_boolean() ? std::optional<bool>(experimental.get<bool>())
                                                                       : std::nullopt,
                                             true, std::nullopt, true, true, std::nullopt}};
    queue_codex_event(session, std::move(event));
    // Requests the first page on both paths, even while a login is still open. on_model_list asks
    // for the pages that follow.
    auto listed = send_codex_request(session, "model/list", {{"limit", 100}});
    if (!listed) session.last_error = listed.error();
}

// Completes the API key path that on_initialize left open. Ready also depends on
// environment_ready, and the account is read only now because the earlier path skipped it.
void on_login(Settling s) {
    s.session.login_settled = true;
    s.session.ready = s.session.environment_ready;
    read_account_and_limits(s.session);
}

void on_account_read(Settling s) {
    s.session.account_read = true;
    // The const index operator requires that the key exists, so contains must come first. An
    // account that is present but null is kept as null; only a missing one becomes the unavailable
    // marker.
    s.session.account = s.result.is_object() && s.result.contains("account") ? s.result["account"]
                                                                             : unavailable_account_value();
    const auto& requires_auth = json_member(s.result, "requiresOpenaiAuth");
    // Sign-in counts as required unless the provider explicitly says false.
    s.session.requires_openai_auth = !requires_auth.is_boolean() || requires_auth.get<bool>();
}

void on_rate_limits_read(Settling s) {
    s.session.rate_limits_read = true;
    s.session.rate_limits = json_member(s.result, "rateLimits");
}

// Called once for each page. Names and entries are appended, so the catalogue is complete only
// after a page without a string cursor.
void on_model_list(Settling s) {
    auto& session = s.session;
    auto names = collect_model_display_names(json_member(s.result, "data"));
    session.model_names.insert(session.model_names.end(), names.begin(), names.end());
    auto entries = collect_codex_model_entries(s.result);
    session.model_entries.insert(session.model_entries.end(), entries.begin(), entries.end());
    const auto& cursor = json_member(s.result, "nextCursor");
    if (!cursor.is_string()) return;
    const auto& text = cursor.get_ref<const std::string&>();
    // A cursor that has been followed before would make the paging run in a circle.
    bool seen = std::find(session.model_list_cursors.begin(), session.model_list_cursors.end(), text) !=
                session.model_list_cursors.end();
    if (!text.empty() && !seen && session.model_list_cursors.size() < kMaxModelCursors) {
        session.model_list_cursors.push_back(text);
        auto sent = send_codex_request(session, "model/list", {{"cursor", text}, {"limit", 100}});
        if (!sent) session.last_error = sent.error();
        return;
    }
    // Reached for an empty or repeated cursor, or for a further cursor when 20 are stored. The
    // pages collected so far are dropped too, so a partial catalogue does not pass for a whole
    // one.
    session.model_names.clear();
    session.model_entries.clear();
    session.last_error = "Invalid or excessive model catalogue pagination";
}

// Settles the reply to turn/start. The turn/started notification may come before or after it, and
// turn_acknowledged ensures that whichever can announce the turn first is the only one to queue
// TurnStartedEvent.
void on_turn_start(Settling s) {
    auto& session = s.session;
    session.turn_id = string_at(s.result, "/turn/id");
    if (s.record) {
        session.current_turn_request = s.record;
        if (session.turn_id && !session.turn_acknowledged) {
            session.turn_acknowledged = true;
            CodexEvent event;
            event.turn_bound = true;
            event.turn_number = s.record->turn_number;
            event.payload = TurnStartedEvent{session.turn_id, s.record->origin_id, s.record->origin_kind};
            queue_codex_event(session, std::move(event));
        }
    }
    // Without an id the turn cannot be followed by the strict turn rule, so request_in_flight is
    // released and the reason recorded.
    if (!session.turn_id) {
        session.request_in_flight = false;
        session.last_error = "Missing turn ID in provider response";
    }
}

void on_thread_start(Settling s) { accept_thread(s.session, s.result); }

void on_thread_resume(Settling s) {
    // Checked before accept_thread, which would otherwise replace the session's thread with the
    // foreign one.
    if (!resume_reply_matches(s.session, s.result)) {
        end_provider(s.session,
                     "Codex returned a different thread during resume; stopped to protect the original conversation.");
        return;
    }
    accept_thread(s.session, s.result);
    replay_history(s.session, s.result);
}

// Settles the thread/read that bounded_resume_check sends. That read asks for no turns, so there
// is nothing to replay and the history is marked incomplete instead.
void on_resume_metadata(Settling s) {
    if (!resume_reply_matches(s.session, s.result)) {
        end_provider(s.session,
                     "Codex returned a different thread while verifying an oversized resume reply; stopped to "
                     "protect the original conversation.");
        return;
    }
    accept_thread(s.session, s.result);
    s.session.history_incomplete = true;
    s.session.last_error.clear();
}

using ResultHandler = void (*)(Settling);

// One table: the methods whose results change the session. Others are only settled.
const std::map<std::string_view, ResultHandler>& result_handlers() {
    // Keys are the names stored in pending_requests, which need not be the method that was sent:
    // thread/resume/metadata-read stands for a thread/read whose entry was renamed. The string
    // views point at literals and so stay valid.
    static const std::map<std::string_view, ResultHandler> table = {
        {"initialize", on_initialize},
        {"account/login/start", on_login},
        {"account/read", on_account_read},
        {"account/rateLimits/read", on_rate_limits_read},
        {"model/list", on_model_list},
        {"turn/start", on_turn_start},
        {"thread/start", on_thread_start},
        {"thread/resume", on_thread_resume},
        {"thread/resume/metadata-read", on_resume_metadata},
    };
    return table;
}

void settle_error(CodexSession& session, const std::string& method, const json& error,
                  const std::optional<TurnRequest>& record) {
    const auto& message_value = json_member(error, "message");
    std::string message = message_value.is_string() ? message_value.get<std::string>() : "Provider request failed";
    // Failed account and limit reads return early and leave last_error alone. They still count as
    // read, so the flags do not stay false after a refusal.
    if (method == "account/read") {
        session.account_read = true;
        session.account = unavailable_account_value();
        return;
    }
    if (method == "account/rateLimits/read") {
        session.rate_limits = nullptr;
        session.rate_limits_read = true;
        return;
    }
    session.last_error = message;
    // A refused initialize or login cannot become ready: stop at once and keep the
    // provider's own words, rather than waiting for the start-up time-out.
    if (method == "initialize" || method == "account/login/start") {
        end_provider(session, message);
        return;
    }
    // Only requests that had an entry in turn_requests bring a record. The turn ends as failed,
    // with neither a final reply nor a turn id, because the provider refused it.
    if (record) {
        session.usage_limit_reached = is_usage_limit(at_pointer(error, "/data/codexErrorInfo"));
        CodexEvent event;
        event.turn_bound = true;
        event.turn_number = record->turn_number;
        event.payload = TurnEndedEvent{TurnOutcome::Failed, std::nullopt, std::nullopt, record->origin_id,
                                       record->origin_kind};
        queue_codex_event(session, std::move(event));
        session.current_turn_request.reset();
        session.turn_acknowledged = false;
    }
    // Only these requests release request_in_flight. An error for another one, such as model/list,
    // must not make a running turn look finished.
    if (method == "turn/start" || method == "thread/start" || method == "thread/resume" ||
        method == "thread/resume/metadata-read")
        session.request_in_flight = false;
}

// ---------------------------------------------------------------------------------------
// Server requests.

std::string request_title(const std::string& method) {
    if (method == "item/commandExecution/requestApproval") return "Run a command";
    if (method == "item/fileChange/requestApproval") return "Change files";
    // Reached for item/tool/requestUserInput, the one method besides the two approvals that
    // accept_interactive is called with.
    return "Answer provider questions";
}

bool is_approval_method(const std::string& method) {
    return method == "item/commandExecution/requestApproval" || method == "item/fileChange/requestApproval";
}

// Answers with the JSON-RPC code for an unknown method, so the provider is not left waiting.
// accept_interactive uses it as well when its list is full.
void refuse_unsupported(CodexSession& session, const std::string& method, const json& id) {
    write_reply_error(session, id, -32601, "This request type is not supported by Kestrane");
    session.last_error = "Unsupported provider request: " + method + ". Use terminal mode for this workflow.";
}

// Checks run in a fixed order: grant and budget, then replay, then queue. A refused call gets an
// error reply, a known one gets its stored result, and only a new one is queued for execution.
void accept_tool_call(CodexSession& session, const json& id, const json& params) {
    std::string call_id = string_member(params, "callId").value_or("");
    std::string tool = string_member(params, "tool").value_or("");
    json arguments = json_member(params, "arguments");
    bool granted = std::any_of(session.dynamic_tools.begin(), session.dynamic_tools.end(), [&](const json& def) {
        const auto& name = json_member(def, "name");
        return name.is_string() && name.get_ref<const std::string&>() == tool;
    });
    // A missing callId has become an empty text and is refused here. The budget is measured by the
    // replay cache, so once that is full, calls with known ids are refused too.
    if (call_id.empty() || !granted || session.tool_replay_cache.size() >= kMaxToolReplays) {
        write_reply_error(session, id, -32602, "Tool not granted or session tool budget exceeded");
        return;
    }
    // A repeated call with the same id, tool and arguments is answered from the cache, so the tool
    // does not run twice. The same id with another tool or other arguments is a conflict and gets
    // an error.
    if (auto cached = session.tool_replay_cache.find(call_id); cached != session.tool_replay_cache.end()) {
        if (cached->second.tool == tool && cached->second.arguments == arguments)
            (void)write_provider_request(session, json{{"id", id}, {"result", cached->second.result}});
        else
            write_reply_error(session, id, -32602, "Conflicting tool replay");
        return;
    }
    // Catches a repeat that arrives while the first call is still waiting and so has no cached
    // result yet.
    bool queued = std::any_of(session.tool_calls.begin(), session.tool_calls.end(),
                              [&](const CodexToolCall& call) { return call.call_id == call_id; });
    if (queued || session.tool_calls.size() >= kMaxToolCalls) {
        write_reply_error(session, id, -32602, "Tool already pending or queue full");
        return;
    }
    // The JSON-RPC id is stored beside the call id because the later reply must carry it.
    session.tool_calls.push_back(CodexToolCall{call_id, tool, std::move(arguments), id});
}

void accept_interactive(CodexSession& session, const std::string& method, const json& id, const json& params) {
    if (session.interactive_requests.size() >= kMaxInteractiveRequests) {
        refuse_unsupported(session, method, id);
        return;
    }
    queue_plain_codex_event(session, ProviderRequestEvent{compact_id(id), request_title(method)});
    // The original id is kept as JSON, since on_request_resolved_note compares it with its type.
    // The end of the turn or a stop of the session also removes the request.
    session.interactive_requests.push_back(InteractiveRequest{method, id, params});
}

// ---------------------------------------------------------------------------------------
// Notifications.

// optional-equal: both absent, or both present and equal.
bool optional_equal(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// Both sides must name a turn. Two absent ids do not match here, unlike in optional_equal.
bool strict_turn(const CodexSession& session, const json& params) {
    auto turn = string_member(params, "turnId");
    return session.turn_id && turn && *turn == *session.turn_id;
}

void on_error_note(CodexSession& session, const json& params) {
    // Overwrites the flag, so an error of another kind clears an earlier usage limit.
    session.usage_limit_reached = is_usage_limit(at_pointer(params, "/error/codexErrorInfo"));
    session.last_error = string_at(params, "/error/message").value_or("Provider reported an error");
}

void on_turn_started_note(CodexSession& session, const json& params) {
    session.usage_limit_reached = false;
    auto id = string_at(params, "/turn/id");
    // The reply to turn/start may have stored this id already. The item lists are cleared only
    // when the id changes, so items noted for the same turn survive a late notification.
    if (!optional_equal(id, session.turn_id)) {
        session.items_in_progress.clear();
        session.completed_item_ids.clear();
    }
    session.turn_id = id;
    session.request_in_flight = true;
}

void on_turn_completed_note(CodexSession& session, const json& params) {
    session.request_in_flight = false;
    if (is_usage_limit(at_pointer(params, "/turn/error/codexErrorInfo"))) {
        session.usage_limit_reached = true;
    } else {
        const auto& status = at_pointer(params, "/turn/status");
        // The completion may leave out a reason that an error note gave earlier. With the flag set
        // and status "failed" the flag stays; with "completed" it is cleared.
        session.usage_limit_reached = session.usage_limit_reached && status.is_string() && status == "failed";
    }
    session.items_in_progress.clear();
    // Once the id is gone, notes under the strict rule that still arrive for this turn are
    // refused.
    session.turn_id.reset();
    session.interactive_requests.clear();
    if (auto message = string_at(params, "/turn/error/message")) session.last_error = *message;
}

void on_item_started_note(CodexSession& session, const json& params) {
    const auto& item = json_member(params, "item");
    auto id = string_member(item, "id");
    if (!id) return;
    // A start that arrives after its own completion is ignored; otherwise the item would be shown
    // as running with nothing left to end it.
    if (std::find(session.completed_item_ids.begin(), session.completed_item_ids.end(), *id) !=
        session.completed_item_ids.end())
        return;
    // An item started twice is kept once, at the end of the list with its new description.
    // Removing it first also avoids dropping another item for it when the list is full.
    std::erase_if(session.items_in_progress, [&](const CodexItemInProgress& i) { return i.item_id == *id; });
    if (session.items_in_progress.size() >= kMaxItemsInProgress) session.items_in_progress.erase(session.items_in_progress.begin());
    session.items_in_progress.push_back(CodexItemInProgress{*id, describe_codex_item(item)});
}

void on_item_completed_note(CodexSession& session, const json& params) {
    const auto& item = json_member(params, "item");
    auto id = string_member(item, "id");
    if (id) {
        std::erase_if(session.items_in_progress, [&](const CodexItemInProgress& i) { return i.item_id == *id; });
        // Recorded even if no start was seen, so that a start arriving late is recognized. The
        // list is bounded and forgets its oldest id first.
        session.completed_item_ids.push_back(*id);
        if (session.completed_item_ids.size() > kMaxCompletedItemIds) session.completed_item_ids.pop_front();
    }
    auto type = string_member(item, "type");
    if (!type) return;
    if (*type == "agentMessage") {
        auto text = string_member(item, "text");
        if (!id || !text) return;
        // The finished text replaces what the deltas built up under the same id, so the transcript
        // ends with the provider's final wording. Without such an entry, a new one is added below.
        for (std::size_t i = 0; i < session.transcript.size(); ++i) {
            if (session.transcript[i].item_id == *id) {
                set_transcript_text(session, i, *text);
                return;
            }
        }
        push_codex_transcript_entry(session, "Codex", *text, *id);
        return;
    }
    // Items other than agent messages become one activity line, where a missing status reads as
    // completed. Type "x" with status "failed" gives the two words with a middle dot between them.
    std::string status = string_member(item, "status").value_or("completed");
    push_codex_transcript_entry(session, "Activity", *type + " \u00b7 " + status, std::nullopt);
}

void on_delta_note(CodexSession& session, const json& params) {
    const auto& item_id = json_member(params, "itemId");
    const auto& delta = json_member(params, "delta");
    if (!item_id.is_string() || !delta.is_string()) return;
    const auto& id = item_id.get_ref<const std::string&>();
    // Searches from the newest entry back, where a message that is still streaming is normally
    // found. The decrement inside the condition keeps the unsigned index from passing zero, and an
    // empty transcript skips the loop.
    for (std::size_t i = session.transcript.size(); i-- > 0;) {
        if (session.transcript[i].item_id == id) {
            append_transcript_text(session, i, delta.get_ref<const std::string&>());
            return;
        }
    }
    // The first piece creates the entry under the item id, and later pieces are appended to it.
    push_codex_transcript_entry(session, "Codex", delta.get<std::string>(), id);
}

// A figure missing from the note clears the stored one, so old and new numbers are not mixed.
void on_token_usage_note(CodexSession& session, const json& params) {
    session.last_turn_total_tokens = unsigned_value(at_pointer(params, "/tokenUsage/last/totalTokens"));
    session.model_context_window = unsigned_value(at_pointer(params, "/tokenUsage/modelContextWindow"));
}

// Drops what was known about the previous account. route_notification asks for both values again
// right after this handler.
void on_account_updated_note(CodexSession& session, const json&) {
    session.account = nullptr;
    session.rate_limits = nullptr;
    session.account_read = false;
    session.rate_limits_read = false;
}

void on_rate_limits_note(CodexSession& session, const json& params) { session.rate_limits = json_member(params, "rateLimits"); }

// The ids are compared as JSON values, so the number 7 does not resolve a request whose id is the
// text "7".
void on_request_resolved_note(CodexSession& session, const json& params) {
    const auto& id = json_member(params, "requestId");
    std::erase_if(session.interactive_requests, [&](const InteractiveRequest& r) { return r.id == id; });
}

// How a notification must relate to the current turn. Strict needs turnId and the session's id,
// both present and equal. The two optional rules also accept both being absent, and differ in
// whether the id is read from turnId or from /turn/id.
enum class TurnRule { None, Strict, OptionalEqualTurnId, OptionalEqualTurnPointer };

struct NotificationEntry {
    TurnRule rule;
    void (*apply)(CodexSession&, const json&);
};

// One table for the notifications that change session state, each with its turn rule.
const std::map<std::string_view, NotificationEntry>& notification_handlers() {
    // turn/started has no turn rule because it brings the id that the session is to adopt. The
    // account and limit notes are not tied to a turn.
    static const std::map<std::string_view, NotificationEntry> table = {
        {"error", {TurnRule::Strict, on_error_note}},
        {"turn/started", {TurnRule::None, on_turn_started_note}},
        {"turn/completed", {TurnRule::OptionalEqualTurnPointer, on_turn_completed_note}},
        {"item/started", {TurnRule::Strict, on_item_started_note}},
        {"item/completed", {TurnRule::Strict, on_item_completed_note}},
        {"item/agentMessage/delta", {TurnRule::OptionalEqualTurnId, on_delta_note}},
        {"thread/tokenUsage/updated", {TurnRule::None, on_token_usage_note}},
        {"account/updated", {TurnRule::None, on_account_updated_note}},
        {"account/rateLimits/updated", {TurnRule::None, on_rate_limits_note}},
        {"serverRequest/resolved", {TurnRule::None, on_request_resolved_note}},
    };
    return table;
}

void item_event_fields(CodexEvent& event, const json& params) {
    event.turn_id = string_member(params, "turnId");
    const json* time = nullptr;
    // startedAtMs wins when both are present. If it is not an unsigned number, completedAtMs is
    // not tried and the event carries no time.
    if (params.is_object() && params.contains("startedAtMs")) time = &params["startedAtMs"];
    else if (params.is_object() && params.contains("completedAtMs")) time = &params["completedAtMs"];
    if (time) {
        if (auto ms = unsigned_value(*time)) {
            event.time_given = true;
            event.time_ms = *ms;
        }
    }
}

// Must be called before current_turn_request is reset, or the event loses its link to the turn.
// Without a request the event is unbound and has turn number 0.
CodexEvent turn_tagged(const CodexSession& session) {
    CodexEvent event;
    event.turn_bound = session.current_turn_request.has_value();
    event.turn_number = session.current_turn_request ? session.current_turn_request->turn_number : 0;
    return event;
}

// Reads the status inside turn first and the one beside it only when the first is absent. A status
// outside the listed words is decided by whether /turn/error is present: Failed if it is,
// otherwise Unknown.
TurnOutcome turn_outcome(const json& params) {
    const json& status = has_pointer(params, "/turn/status") ? at_pointer(params, "/turn/status") : json_member(params, "status");
    if (status.is_string()) {
        const auto& s = status.get_ref<const std::string&>();
        if (s == "completed") return TurnOutcome::Completed;
        if (s == "cancelled" || s == "interrupted") return TurnOutcome::Interrupted;
        if (s == "failed") return TurnOutcome::Failed;
        if (s == "max_tokens" || s == "limit_reached") return TurnOutcome::LimitReached;
    }
    return has_pointer(params, "/turn/error") ? TurnOutcome::Failed : TurnOutcome::Unknown;
}

// Takes the strings it passes on out of params (the frame is the dispatcher's own).
void queue_notification_events(CodexSession& session, const std::string& method, json& params) {
    // Runs after apply_codex_notification, so it sees the session as already changed. For
    // turn/completed the session's turn_id is empty by now, which is why that event takes the id
    // from params.
    if (method == "error") {
        auto event = turn_tagged(session);
        event.payload = NoticeEvent{string_at(params, "/error/message").value_or("Provider reported an error")};
        queue_codex_event(session, std::move(event));
    } else if (method == "turn/started") {
        // Silent when on_turn_start has announced the turn already.
        if (session.current_turn_request && !session.turn_acknowledged) {
            session.turn_acknowledged = true;
            auto event = turn_tagged(session);
            event.payload = TurnStartedEvent{string_at(params, "/turn/id"), session.current_turn_request->origin_id,
                                             session.current_turn_request->origin_kind};
            queue_codex_event(session, std::move(event));
        }
    } else if (method == "item/started") {
        const auto& item = json_member(params, "item");
        auto id = string_member(item, "id");
        if (!id) return;
        auto event = turn_tagged(session);
        item_event_fields(event, params);
        event.command_details = read_codex_command_details(item);
        event.payload = ItemStartedEvent{*id, string_member(item, "type").value_or("item"), describe_codex_item(item)};
        queue_codex_event(session, std::move(event));
    } else if (method == "item/completed") {
        const auto& item = json_member(params, "item");
        auto id = string_member(item, "id");
        if (!id) return;
        auto event = turn_tagged(session);
        item_event_fields(event, params);
        if (string_member(item, "type") == std::optional<std::string>("agentMessage")) {
            auto text = string_member(item, "text");
            if (!text) return;
            event.payload = AgentMessageCompletedEvent{*id, *text};
        } else {
            auto status_text = string_member(item, "status");
            // A status other than "failed" or "cancelled", or none at all, counts as completed.
            ItemStatus status = status_text == std::optional<std::string>("failed")      ? ItemStatus::Failed
                                : status_text == std::optional<std::string>("cancelled") ? ItemStatus::Cancelled
                                                                                         : ItemStatus::Completed;
            std::optional<std::string> output;
            // output takes priority by being present. If it is there but not a string, the event
            // has no output and aggregatedOutput is not consulted.
            if (item.contains("output")) output = string_member(item, "output");
            else output = string_member(item, "aggregatedOutput");
            event.command_details = read_codex_command_details(item);
            event.payload = ItemCompletedEvent{*id, status, describe_codex_item(item), output};
        }
        queue_codex_event(session, std::move(event));
    } else if (method == "item/agentMessage/delta" || method == "item/commandExecution/outputDelta") {
        auto item_id = string_member(params, "itemId");
        if (!item_id || !json_member(params, "delta").is_string()) return;
        auto event = turn_tagged(session);
        item_event_fields(event, params);
        // Moves the text out instead of copying it, which leaves params without its delta. The
        // transcript has taken its share in on_delta_note before this point.
        std::string delta = std::move(params["delta"].get_ref<std::string&>());
        if (method == "item/agentMessage/delta") event.payload = AgentMessageDeltaEvent{*item_id, std::move(delta)};
        else event.payload = CommandOutputDeltaEvent{*item_id, std::move(delta)};
        queue_codex_event(session, std::move(event));
    } else if (method == "turn/completed") {
        // A turn whose end was already reported, for instance by settle_error or end_provider, has
        // no request left, so it is not ended twice.
        if (!session.current_turn_request) return;
        TurnRequest request = *session.current_turn_request;
        auto event = turn_tagged(session);
        event.payload = TurnEndedEvent{turn_outcome(params), final_codex_reply(session), string_at(params, "/turn/id"),
                                       request.origin_id, request.origin_kind};
        queue_codex_event(session, std::move(event));
        session.current_turn_request.reset();
        session.turn_acknowledged = false;
    }
}

// While the resume is unanswered, notifications still update the session but their events are
// withheld. Only the name thread/resume counts, not the metadata read that may follow it.
bool resume_pending(const CodexSession& session) {
    return std::any_of(session.pending_requests.begin(), session.pending_requests.end(),
                       [](const auto& entry) { return entry.second == "thread/resume"; });
}

// While a turn is uncertain after a lost frame, its notifications are held back; true
// when the notification was consumed here.
bool filter_uncertain_turn(CodexSession& session, const std::string& method, const json& frame) {
    // A non-empty notice is the mark of an uncertain turn; without it the filter does nothing.
    if (session.lost_turn_notice.empty()) return false;
    auto n = string_at(frame, "/params/turn/id");
    // While the uncertain turn has no known id, a notification matches whatever id it carries.
    // Once the id is known, only a frame with the same /params/turn/id is held back.
    bool matches = !session.uncertain_turn_id || (n && *n == *session.uncertain_turn_id);
    if (!matches) return false;
    if (method == "turn/failed" || method == "turn/aborted" || method == "turn/completed") {
        // The turn is over, so the hold ends. The frame is consumed without reaching the normal
        // handlers, and the notice event goes out in place of a turn end.
        session.lost_turn_notice.clear();
        session.uncertain_turn_id.reset();
        CodexEvent event;
        event.payload = NoticeEvent{std::string(kUncertainTurnEnded)};
        queue_codex_event(session, std::move(event));
        return true;
    }
    if (method == "turn/started") {
        // The first turn that shows up during the uncertainty is taken to be the lost one: it is
        // interrupted and its id is adopted. A start without an id leaves the id unknown, so the
        // hold stays wide.
        if (!session.uncertain_turn_id) {
            if (n && session.thread_id)
                send_ignoring_failure(session, "turn/interrupt", {{"threadId", *session.thread_id}, {"turnId", *n}});
            session.uncertain_turn_id = n;
        }
        return true;
    }
    // Other turn and item notes are swallowed; account, limit and similar notes go on to the
    // normal route.
    return starts_with(method, "turn/") || starts_with(method, "item/");
}

// ---------------------------------------------------------------------------------------
// The poll.

void classify_frame(CodexSession& session, json frame);

void bounded_resume_check(CodexSession& session, std::uint64_t id, const std::string& diagnostic) {
    // Takes the resume off the list, so resume_pending no longer withholds events for it.
    session.pending_requests.erase(id);
    // Without an expected id there is nothing to compare a reply with, so no read is sent.
    if (!session.expected_resume_thread_id) {
        session.request_in_flight = false;
        return;
    }
    // Taken before the send because that call uses this number for its request; afterwards
    // next_request_id no longer identifies it.
    std::uint64_t read_id = session.next_request_id;
    auto sent = send_codex_request(session, "thread/read",
                                   {{"includeTurns", false}, {"threadId", *session.expected_resume_thread_id}});
    if (sent) {
        // Renames the entry from thread/read, so that the reply is settled by on_resume_metadata.
        // The reply is only taken from the process by a later poll, so the new name is in place in
        // time.
        session.pending_requests[read_id] = "thread/resume/metadata-read";
    } else {
        session.last_error = diagnostic + " Codex reported resume success, but its bounded metadata could not be verified: " +
                             sent.error();
        session.request_in_flight = false;
    }
}

void handle_unreadable(CodexSession& session, const providers::UnreadableFrame& frame) {
    // Redacted before use, because the text goes to an event, to last_error and, in some cases,
    // back to the provider.
    std::string diagnostic = redact_text(providers::describe_unreadable_frame(frame, frame.not_json), session.redaction_list);
    queue_plain_codex_event(session, NoticeEvent{diagnostic});
    session.last_error = diagnostic;
    auto identity = providers::unreadable_frame_identity(frame);
    if (auto* note = std::get_if<providers::FrameNotification>(&identity)) {
        // A note whose method is unknown might have concerned the turn, so it is treated as a lost
        // turn frame.
        if (!note->method) {
            handle_lost_codex_frame(session, true);
        } else if (starts_with(*note->method, "turn/")) {
            const auto& m = *note->method;
            // The flag is false when the lost note was itself the end of a turn and true for other
            // turn notes. Lost notes with a readable method outside turn/ need no more than the
            // notice above.
            handle_lost_codex_frame(session, !(m == "turn/failed" || m == "turn/aborted" || m == "turn/completed"));
        }
    } else if (std::holds_alternative<providers::FrameUnknown>(identity)) {
        handle_lost_codex_frame(session, true);
    } else if (auto* reply = std::get_if<providers::FrameReply>(&identity)) {
        auto pending = session.pending_requests.find(reply->id);
        if (pending == session.pending_requests.end()) return;
        // The reply is recognizable as a success although its content could not be read, so the
        // resume is not failed; a small read without turns checks the thread id instead.
        if (!frame.not_json && frame.has_result && !frame.has_error && pending->second == "thread/resume") {
            bounded_resume_check(session, reply->id, diagnostic);
        } else if (pending->second == "turn/start" || pending->second == "turn/steer" ||
                   pending->second == "turn/interrupt") {
            // Whether the provider acted on the request is unknown, so it is settled neither as
            // success nor as failure. Both records go, and the lost-frame handling decides what
            // follows.
            session.pending_requests.erase(pending);
            session.turn_requests.erase(reply->id);
            handle_lost_codex_frame(session, true);
        } else {
            // Builds an error response with the JSON-RPC parse error code and sends it down the
            // normal path, so settle_error cleans up as for a real refusal. An unreadable reply to
            // initialize therefore ends the provider.
            classify_frame(session, json{{"error", {{"code", -32700}, {"message", diagnostic}}},
                                         {"id", reply->id},
                                         {"jsonrpc", "2.0"}});
        }
    } else if (auto* request = std::get_if<providers::FrameRequest>(&identity)) {
        json id;
        // The id goes back with its original type, number or text, so the provider can match the
        // reply. If the id itself was lost, no reply can be addressed and the frame counts as
        // lost.
        if (auto* number = std::get_if<std::uint64_t>(&request->id)) id = *number;
        else if (auto* text = std::get_if<std::string>(&request->id)) id = *text;
        else {
            handle_lost_codex_frame(session, true);
            return;
        }
        (void)write_provider_request(
            session, json{{"error", {{"code", -32700}, {"message", diagnostic}}}, {"id", id}, {"jsonrpc", "2.0"}});
    }
}

void classify_frame(CodexSession& session, json frame) {
    // Comes first, so that the handlers, events and transcript below work with redacted text only.
    redact_json(frame, session.redaction_list);
    if (!frame.is_object()) return;
    const auto& method = json_member(frame, "method");
    // A method decides before the id does: with an id the frame is a request to be answered,
    // without one it is a notification. An id that is present but null still makes it a request.
    if (method.is_string()) {
        std::string name = method.get<std::string>();
        if (frame.contains("id")) accept_codex_server_request(session, name, frame["id"], frame);
        else route_notification(session, name, frame);
        return;
    }
    // The session's own request ids are unsigned numbers, so a response with another kind of id
    // belongs to no request and is dropped.
    if (unsigned_value(json_member(frame, "id"))) settle_codex_response(session, frame);
}

void end_of_poll_checks(CodexSession& session) {
    if (!session.exited && session.process) {
        // Only a definite yes counts; if the state of the child cannot be determined, the session
        // goes on.
        if (auto ended = session.process->child_ended(); ended && *ended) {
            session.exited = true;
            session.ready = false;
            session.request_in_flight = false;
            end_provider(session, "Provider process exited; start a new conversation to reconnect.");
        }
    }
    // Stays set once reached. A session that was ready and later stops being so is therefore not
    // ended by the initialization time-out below.
    if (session.ready && session.environment_ready) session.ever_ready = true;
    if (!session.ever_ready && (!session.ready || !session.environment_ready) && !session.exited &&
        session.clock->now() - session.start_instant > kInitializationTimeout) {
        end_provider(session, "Provider initialization timed out");
    }
}

}  // namespace

// An object and not null, so that a failed read differs from the null that on_account_updated_note
// stores until the next read.
json unavailable_account_value() { return json{{"unavailable", true}}; }

std::vector<std::string> collect_user_message_texts(const json& content) {
    std::vector<std::string> out;
    if (!content.is_array()) return out;
    // Parts without a string text are left out, so the result can be shorter than the content.
    for (const auto& part : content)
        if (auto text = string_member(part, "text")) out.push_back(*text);
    return out;
}

// Drops whatever waits on the running provider. The transcript, thread id and last_error are not
// reset here, so the conversation and the reason for the stop can still be shown.
void stop_codex_session(CodexSession& session) {
    terminate_provider_process(session);
    session.tool_calls.clear();
    session.ready = false;
    session.request_in_flight = false;
    session.interactive_requests.clear();
    // An empty notice also switches off filter_uncertain_turn, so an old hold cannot swallow the
    // notes of a later turn.
    session.lost_turn_notice.clear();
    session.uncertain_turn_id.reset();
}

void settle_codex_response(CodexSession& session, const json& frame) {
    auto id = unsigned_value(json_member(frame, "id"));
    if (!id) return;
    auto pending = session.pending_requests.find(*id);
    if (pending == session.pending_requests.end()) return;
    // The name is moved out and the entry erased before a handler runs, since handlers add
    // requests to the same map. A second reply with the same id finds no entry and is ignored.
    std::string method = std::move(pending->second);
    session.pending_requests.erase(pending);
    std::optional<TurnRequest> record;
    if (auto it = session.turn_requests.find(*id); it != session.turn_requests.end()) {
        record = it->second;
        session.turn_requests.erase(it);
    }
    // The presence of an error member decides, even when there is also a result.
    if (frame.contains("error")) {
        settle_error(session, method, frame["error"], record);
        return;
    }
    const auto& handlers = result_handlers();
    auto handler = handlers.find(method);
    if (handler != handlers.end()) handler->second(Settling{session, json_member(frame, "result"), record});
}

void accept_codex_server_request(CodexSession& session, const std::string& method, const json& id, const json& frame) {
    const auto& params = json_member(frame, "params");
    auto thread = string_member(params, "threadId");
    auto turn = string_member(params, "turnId");
    // Checked before the method is looked at. Both ids must be known to the session and equal to
    // those in the request, so a request that names no turn is refused as well.
    if (!session.thread_id || !session.turn_id || thread != session.thread_id || turn != session.turn_id) {
        write_reply_error(session, id, -32602, "Request does not match active thread and turn");
        return;
    }
    if (method == "item/tool/call") accept_tool_call(session, id, params);
    else if (is_approval_method(method) || method == "item/tool/requestUserInput")
        accept_interactive(session, method, id, params);
    else refuse_unsupported(session, method, id);
}

// Returns false when the note belongs to another thread or turn, and the caller must then queue
// nothing for it. true means accepted, even if the session has no handler for the method.
bool apply_codex_notification(CodexSession& session, const std::string& method, const json& params) {
    const auto& thread = json_member(params, "threadId");
    // Item and turn notes must name the current thread. Other methods may leave the thread out,
    // but if they name one, the next check requires the same match.
    if (method.size() >= 5 && (starts_with(method, "item/") || starts_with(method, "turn/"))) {
        if (!session.thread_id || !thread.is_string() || thread.get_ref<const std::string&>() != *session.thread_id)
            return false;
    }
    if (thread.is_string() && (!session.thread_id || thread.get_ref<const std::string&>() != *session.thread_id))
        return false;
    const auto& handlers = notification_handlers();
    auto entry = handlers.find(method);
    // Methods without a handler are still accepted because some of them produce events, such as
    // item/commandExecution/outputDelta.
    if (entry == handlers.end()) return true;
    switch (entry->second.rule) {
        case TurnRule::None:
            break;
        case TurnRule::Strict:
            if (!strict_turn(session, params)) return false;
            break;
        case TurnRule::OptionalEqualTurnId:
            if (!optional_equal(string_member(params, "turnId"), session.turn_id)) return false;
            break;
        case TurnRule::OptionalEqualTurnPointer:
            if (!optional_equal(string_at(params, "/turn/id"), session.turn_id)) return false;
            break;
    }
    entry->second.apply(session, params);
    return true;
}

static void route_notification(CodexSession& session, const std::string& method, json& frame) {
    // Must come before the session state is touched, or a held-back turn would change turn_id and
    // the item lists.
    if (filter_uncertain_turn(session, method, frame)) return;
    // Gives params something to refer to when the frame has none; the handlers then see null and
    // find no members in it.
    json no_params;
    json& params = frame.is_object() && frame.contains("params") ? frame["params"] : no_params;
    // Events and follow-ups only for what the session state accepted: a foreign or stale
    // notification must not end or reshape the current turn.
    if (!apply_codex_notification(session, method, params)) return;
    if (!resume_pending(session)) queue_notification_events(session, method, params);
    // Queued calls belong to the turn that has just ended, so they are not carried over into the
    // next one.
    if (method == "turn/completed" && !session.request_in_flight) session.tool_calls.clear();
    if (method == "account/updated") read_account_and_limits(session);
}

void route_codex_notification(CodexSession& session, const std::string& method, const json& frame) {
    // The routing moves strings out of the frame it works on, so the caller's const frame is
    // copied first.
    json copy = frame;
    route_notification(session, method, copy);
}

void dispatch_codex_message(CodexSession& session) {
    // The process is tested again before each read, since the frame just handled may have ended
    // the provider.
    for (std::size_t taken = 0; taken < kMaxReadsPerCall && session.process; ++taken) {
        FramePoll item = session.process->poll();
        if (std::holds_alternative<FramesEmpty>(item)) break;
        if (std::holds_alternative<FramesDisconnected>(item)) {
            if (!session.exited) end_provider(session, "Provider protocol stream ended");
            break;
        }
        auto& read = std::get<providers::FrameRead>(item);
        if (auto* failed = std::get_if<providers::FrameFailed>(&read)) {
            if (!session.exited) end_provider(session, redact_text(failed->text, session.redaction_list));
            break;
        }
        if (auto* unreadable = std::get_if<providers::UnreadableFrame>(&read)) handle_unreadable(session, *unreadable);
        else classify_frame(session, std::move(std::get<json>(read)));
        if (session.exited) break;
        // Noted after each frame and not only at the end of the call, so a session that becomes
        // ready and loses it again within one batch still counts as started.
        if (session.ready && session.environment_ready) session.ever_ready = true;
    }
    // Runs after the reads, so frames the provider wrote shortly before it exited are handled, up
    // to the limit for one call, before the exit ends the session.
    end_of_poll_checks(session);
}

}  // namespace kestrane::codex
