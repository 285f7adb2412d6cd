/*
 * Turns one notification from an agent into console events and into changes of the AcpSession. The
 * entry point first looks for an unanswered load request, runs the event pass unless there is one,
 * and then runs the state pass; both find the update object and its kind through the same helpers
 * and share the session. Reading is lenient: a missing or wrongly typed member becomes none, a
 * default or kNull, and an update of unknown kind, or a tool update without an id, ends the pass
 * early.
 */
#include "acp/updates.h"

#include <algorithm>
#include <map>

#include "acp/settings.h"
#include "providers/json_member.h"
#include "text/case.h"
#include "text/utf8.h"

namespace kestrane::acp {

namespace {

using providers::json_member;

// The first present of the names (present: the member exists, whatever its value).
const json& first_present(const json& object, std::initializer_list<std::string_view> names) {
    // A non-object yields kNull, so callers can keep the reference and test its type without a
    // separate presence check.
    if (!object.is_object()) return kNull;
    // Presence decides, not type: {"toolCallId": null, "id": "a"} returns the null, so
    // tool_call_id finds no id and "id" is not tried.
    for (auto name : names)
        if (auto it = object.find(name); it != object.end()) return *it;
    return kNull;
}

std::optional<std::string> string_of(const json& v) {
    if (!v.is_string()) return std::nullopt;
    return v.get<std::string>();
}

std::optional<std::uint64_t> non_negative(const json& v) {
    // Tested first because a value above the int64 range is held as unsigned; the next test takes
    // signed values from 0 up. -1, 3.0 and "3" all give none.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

const json& update_object(const json& params) {
    // The update may be nested under "update" or be the params themselves. The result refers into
    // params and must not outlive them.
    if (params.is_object() && params.contains("update")) return params["update"];
    return params;
}

std::optional<UpdateKind> kind_of(const json& update) {
    const json& kind = first_present(update, {"sessionUpdate", "type", "kind"});
    if (!kind.is_string()) return std::nullopt;
    return classify_update_kind(kind.get_ref<const std::string&>());
}

std::optional<std::string> tool_call_id(const json& update) {
    return string_of(first_present(update, {"toolCallId", "tool_call_id", "id"}));
}

// The text of a message chunk: "/content/text", else "content", else "text" (the first
// that is present).
const json& chunk_text(const json& update) {
    const json& content = json_member(update, "content");
    // An object without "text", or an array, is itself returned by the fallback below, so
    // string_of gives none and a top-level "text" is not consulted.
    if (content.is_object() && content.contains("text")) return content["text"];
    return first_present(update, {"content", "text"});
}

std::optional<std::string> message_id(const json& update) {
    return string_of(first_present(update, {"messageId", "message_id"}));
}

AcpItemStatus status_of(const json& value) {
    // A missing, non-text or unlisted status counts as Pending. The spellings match exactly, so
    // "Completed" is Pending too, unlike update kinds, which are folded first.
    if (!value.is_string()) return AcpItemStatus::Pending;
    const auto& s = value.get_ref<const std::string&>();
    if (s == "running" || s == "in_progress") return AcpItemStatus::Running;
    if (s == "completed") return AcpItemStatus::Completed;
    if (s == "failed") return AcpItemStatus::Failed;
    if (s == "cancelled") return AcpItemStatus::Cancelled;
    return AcpItemStatus::Pending;
}

bool load_pending(const AcpSession& session) {
    return std::any_of(session.pending_requests.begin(), session.pending_requests.end(),
                       [](const auto& entry) { return std::holds_alternative<LoadSessionRequest>(entry.second); });
}

void live_pass(AcpSession& session, const json& params) {
    const json& update = update_object(params);
    // Comes before the kind is known, so an update of an unknown kind reports the turn's start as
    // well.
    report_turn_start(session);
    auto kind = kind_of(update);
    if (!kind) return;
    switch (*kind) {
        case UpdateKind::ToolCall: {
            auto id = tool_call_id(update);
            if (!id) return;
            push_turn_event(session, ToolStartedEvent{*id, std::string(text::first_characters(string_of(json_member(update, "title")).value_or("Using a tool"), kMaxLineChars)),
                                                      string_of(json_member(update, "kind")).value_or("tool")});
            return;
        }
        case UpdateKind::ToolCallUpdate: {
            auto id = tool_call_id(update);
            if (!id) return;
            std::optional<std::string> title;
            // Stays none when no title was sent, so the event can tell "unchanged" from a new
            // title; the "Using a tool" default belongs to the start event alone.
            if (auto t = string_of(json_member(update, "title"))) title = std::string(text::first_characters(*t, kMaxLineChars));
            push_turn_event(session, ToolUpdatedEvent{status_of(json_member(update, "status")), std::move(title),
                                                      string_of(json_member(update, "output")), *id});
            return;
        }
        case UpdateKind::Usage:
            push_turn_event(session, UsageUpdatedEvent{non_negative(json_member(update, "used")), non_negative(json_member(update, "size"))});
            return;
        case UpdateKind::AgentText: {
            auto text = string_of(chunk_text(update));
            if (!text || text->empty()) return;
            // Only the collected reply depends on a running turn and on the limit; the event
            // further down is pushed either way.
            if (session.active_turn && !session.reply_overflowed) {
                const std::size_t total = session.reply_text.size() + text->size();  // cannot wrap: both are in memory
                if (total > kMaxReplyBytes) {
                    // Going over the limit drops the whole reply instead of keeping a cut one, and
                    // the flag stops later chunks from starting a new text in the middle. If the
                    // limit were 10, 8 held bytes plus 2 would be kept, and 8 plus 3 would empty
                    // the text.
                    session.reply_overflowed = true;
                    session.reply_text.clear();
                    session.last_error = "Provider reply exceeded the retained reply limit";
                } else {
                    session.reply_text += *text;
                }
            }
            // Moves the text out, so it has to stay after the append above.
            push_turn_event(session, AgentTextEvent{message_id(update).value_or("assistant"), std::move(*text)});
            return;
        }
        // User echoes, plans, configuration, mode changes and turn ends push no event here;
        // state_pass handles them.
        default: return;
    }
}

void state_pass(AcpSession& session, const json& params) {
    // An update naming another session is ignored, as is one naming any session while this one has
    // no id yet. Params without a "sessionId" are accepted.
    if (auto id = string_of(json_member(params, "sessionId")); id && (!session.session_id || *session.session_id != *id))
        return;
    const json& update = update_object(params);
    auto kind = kind_of(update);
    if (!kind) return;
    switch (*kind) {
        case UpdateKind::AgentText:
        case UpdateKind::UserText: {
            std::string text = string_of(chunk_text(update)).value_or("");
            std::string author = *kind == UpdateKind::UserText ? std::string("You") : std::string(flavour_name(session.flavour));
            record_acp_message(session, std::move(author), text, message_id(update));
            return;
        }
        case UpdateKind::ToolCall: {
            auto id = tool_call_id(update);
            if (!id) return;
            // A repeated id replaces its entry and moves to the end. Erasing before the size check
            // matters: in a full list a repeat frees its own place, and the oldest call is evicted
            // only for a new id.
            std::erase_if(session.tool_calls, [&](const ToolCallEntry& e) { return e.id == *id; });
            if (session.tool_calls.size() >= kMaxToolCalls) session.tool_calls.erase(session.tool_calls.begin());
            std::string title = std::string(text::first_characters(string_of(json_member(update, "title")).value_or("Using a tool"), kMaxLineChars));
            // Needs the title before the next line moves it into the list.
            record_acp_activity(session, "Started \xC2\xB7 " + title);
            session.tool_calls.push_back(ToolCallEntry{*id, std::move(title)});
            return;
        }
        case UpdateKind::ToolCallUpdate: {
            auto id = tool_call_id(update);
            if (!id) return;
            auto status = string_of(json_member(update, "status"));
            auto listed = std::find_if(session.tool_calls.begin(), session.tool_calls.end(),
                                       [&](const ToolCallEntry& e) { return e.id == *id; });
            if (status && (*status == "failed" || *status == "completed" || *status == "cancelled")) {
                // The title is copied before the erase, which invalidates `listed`. A call that
                // was never listed, or was already evicted, gets the default title.
                std::string name = listed != session.tool_calls.end() ? listed->title : std::string(default_tool_title());
                std::erase_if(session.tool_calls, [&](const ToolCallEntry& e) { return e.id == *id; });
                record_acp_activity(session, *status + " \xC2\xB7 " + name);
            } else if (auto title = string_of(json_member(update, "title")); title && listed != session.tool_calls.end()) {
                listed->title = std::string(text::first_characters(*title, kMaxLineChars));
            }
            return;
        }
        case UpdateKind::Plan: {
            std::size_t count = 0;
            const json& entries = first_present(update, {"entries", "plan"});
            // Anything but an array is reported as 0 items.
            if (entries.is_array()) count = entries.size();
            record_acp_activity(session, "Plan updated \xC2\xB7 " + std::to_string(count) + " items");
            return;
        }
        case UpdateKind::Usage:
            // Both figures are replaced each time, so an update that leaves one out resets it to
            // none.
            session.used_tokens = non_negative(json_member(update, "used"));
            session.context_size = non_negative(json_member(update, "size"));
            return;
        case UpdateKind::CurrentMode: {
            auto mode = string_of(first_present(update, {"modeId", "mode_id"}));
            if (!mode) return;
            session.current_mode = *mode;
            // A pending change is settled only by the mode it asked for. If "plan" is pending and
            // the agent reports "code", the current mode becomes "code" and the request stays
            // pending.
            if (auto it = session.pending_settings.find("mode"); it != session.pending_settings.end() && it->second == *mode)
                session.pending_settings.erase(it);
            record_acp_activity(session, "Mode \xC2\xB7 " + *mode);
            return;
        }
        case UpdateKind::Configuration:
            // Replaces the whole list; it is not merged with the earlier options.
            session.config_options = read_config_options(json_member(update, "configOptions"));
            record_acp_activity(session, "Session configuration updated");
            return;
        case UpdateKind::TurnEnd:
            // Open tool calls and unanswered permissions belong to the turn, so they go with it
            // even when no final status arrived for them.
            session.busy = false;
            session.tool_calls.clear();
            session.pending_permissions.clear();
            return;
    }
}

}  // namespace

std::optional<UpdateKind> classify_update_kind(std::string_view kind) {
    std::string normal(kind);
    // "Tool-Call" becomes "tool_call" and "toolCall" becomes "toolcall", which is why the table
    // lists both forms.
    for (char& c : normal) c = c == '-' ? '_' : text::ascii_lower(c);
    static const std::map<std::string, UpdateKind, std::less<>> table = {
        {"agent_message_chunk", UpdateKind::AgentText},   {"agentmessagechunk", UpdateKind::AgentText},
        {"user_message_chunk", UpdateKind::UserText},     {"usermessagechunk", UpdateKind::UserText},
        {"tool_call", UpdateKind::ToolCall},              {"toolcall", UpdateKind::ToolCall},
        {"tool_call_update", UpdateKind::ToolCallUpdate}, {"toolcallupdate", UpdateKind::ToolCallUpdate},
        {"plan", UpdateKind::Plan},                       {"plan_update", UpdateKind::Plan},
        {"planupdate", UpdateKind::Plan},                 {"usage_update", UpdateKind::Usage},
        {"usageupdate", UpdateKind::Usage},               {"config_option_update", UpdateKind::Configuration},
        {"configoptionupdate", UpdateKind::Configuration}, {"current_mode_update", UpdateKind::CurrentMode},
        {"currentmodeupdate", UpdateKind::CurrentMode},   {"turn_end", UpdateKind::TurnEnd},
        {"turnend", UpdateKind::TurnEnd},
    };
    auto it = table.find(normal);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

void handle_session_update(AcpSession& session, const json& params) {
    // Decided before the state pass runs, which follows in either case.
    if (!load_pending(session)) live_pass(session, params);
    state_pass(session, params);
}

}  // namespace kestrane::acp
