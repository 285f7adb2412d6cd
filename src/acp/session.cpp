#include "acp/session.h"

#include "text/utf8.h"

#include <algorithm>

namespace kestrane::acp {

namespace {

constexpr std::string_view kMasked = "[REDACTED]";

std::size_t message_bytes(const AcpSession& session) {
    std::size_t total = 0;
    for (const auto& m : session.recent_messages) total += m.text.size();
    return total;
}

json cancelled_answer(const json& id) {
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", {{"outcome", {{"outcome", "cancelled"}}}}}};
}

}  // namespace

std::string_view flavour_name(AcpFlavour flavour) {
    switch (flavour) {
        case AcpFlavour::Kiro: return "Kiro";
        case AcpFlavour::Cursor: return "Cursor";
        case AcpFlavour::OpenCode: return "OpenCode";
    }
    return "OpenCode";
}

AcpSession::~AcpSession() {
    if (process) process->terminate();
}

AcpSessionState AcpSession::state() const {
    if (exited) return AcpSessionState::Stopped;
    if (!initialized) return AcpSessionState::Starting;
    if (!session_id) return busy ? AcpSessionState::Opening : AcpSessionState::Ready;
    if (busy) return active_turn ? AcpSessionState::Working : AcpSessionState::Opening;
    return AcpSessionState::Idle;
}

bool is_protected_event(const AcpEventPayload& payload) {
    return std::holds_alternative<TurnStartedEvent>(payload) ||
           std::holds_alternative<PermissionRequestedEvent>(payload) ||
           std::holds_alternative<PermissionAnsweredEvent>(payload) ||
           std::holds_alternative<TurnFinishedEvent>(payload) || std::holds_alternative<ClosedEvent>(payload);
}

bool ends_turn_or_session(const AcpEventPayload& payload) {
    return std::holds_alternative<TurnFinishedEvent>(payload) || std::holds_alternative<ClosedEvent>(payload);
}

std::string mask_secrets(const std::vector<std::string>& secrets, std::string text) {
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        std::size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), kMasked);
            pos += kMasked.size();
        }
    }
    return text;
}

std::expected<void, std::string> write_acp_message(AcpSession& session, const json& frame) {
    if (session.exited || !session.process) return std::unexpected(std::string("Provider process has exited"));
    // The transport measures (1 MiB), announces the large reply of a session/load and
    // queues without waiting; its refusals are this channel's own texts.
    return session.process->write(frame);
}

std::expected<void, std::string> send_acp_request(AcpSession& session, std::string_view method, json params,
                                                  AcpRequestKind kind) {
    if (session.pending_requests.size() >= kMaxPendingRequests)
        return std::unexpected(std::string("Too many pending provider requests; wait or reconnect"));
    const std::uint64_t id = session.next_request_id;
    json request = {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    if (auto written = write_acp_message(session, request); !written) return written;
    session.next_request_id = id + 1;
    session.pending_requests[id] = std::move(kind);
    return {};
}

void push_acp_event(AcpSession& session, AcpEventPayload payload, std::optional<std::uint64_t> turn) {
    auto& queue = session.event_queue;
    if (queue.size() >= kMaxEvents) {
        auto victim = std::find_if(queue.begin(), queue.end(),
                                   [](const AcpEvent& e) { return !is_protected_event(e.payload); });
        // A turn's end must never be lost, or the console would wait for it for good: it
        // takes the place of the oldest protected event that ends nothing.
        if (victim == queue.end() && ends_turn_or_session(payload))
            victim = std::find_if(queue.begin(), queue.end(),
                                  [](const AcpEvent& e) { return !ends_turn_or_session(e.payload); });
        if (victim == queue.end()) return;
        queue.erase(victim);
    }
    queue.push_back(AcpEvent{turn, session.session_id, std::move(payload)});
}

void push_turn_event(AcpSession& session, AcpEventPayload payload) {
    std::optional<std::uint64_t> turn;
    if (session.active_turn) turn = session.active_turn->turn_ref;
    push_acp_event(session, std::move(payload), turn);
}

std::vector<AcpEvent> drain_acp_events(AcpSession& session) {
    std::vector<AcpEvent> out(std::make_move_iterator(session.event_queue.begin()),
                              std::make_move_iterator(session.event_queue.end()));
    session.event_queue.clear();
    return out;
}

std::vector<std::uint64_t> pending_prompt_ids(const AcpSession& session) {
    std::vector<std::uint64_t> out;
    for (const auto& [id, kind] : session.pending_requests)
        if (std::holds_alternative<PromptRequest>(kind)) out.push_back(id);
    return out;
}

void report_turn_start(AcpSession& session) {
    if (!session.active_turn || session.turn_start_reported) return;
    session.turn_start_reported = true;
    push_turn_event(session, TurnStartedEvent{session.active_turn->from_manager, session.active_turn->request_key});
}

void abandon_lost_turn(AcpSession& session, bool cancel_turn) {
    while (!session.pending_permissions.empty()) {
        PendingPermission open = std::move(session.pending_permissions.front());
        session.pending_permissions.pop_front();
        (void)write_acp_message(session, cancelled_answer(open.request_id));
    }
    for (std::uint64_t id : pending_prompt_ids(session)) {
        PromptRequest prompt = std::get<PromptRequest>(session.pending_requests[id]);
        session.pending_requests.erase(id);
        // The console must see the turn begin before it ends, or it would pair the next
        // turn with this prompt.
        if (session.active_turn && session.active_turn->turn_ref == prompt.turn_ref) report_turn_start(session);
        push_acp_event(session,
                       TurnFinishedEvent{prompt.from_manager, AcpTurnOutcome::Unknown, std::nullopt, prompt.request_key},
                       prompt.turn_ref);
        if (cancel_turn) session.pending_requests[id] = AbandonedPromptRequest{prompt};
    }
    if (cancel_turn) {
        if (session.session_id)
            (void)write_acp_message(session, json{{"jsonrpc", "2.0"},
                                                  {"method", "session/cancel"},
                                                  {"params", {{"sessionId", *session.session_id}}}});
        session.lost_turn_notice = std::string(kLostTurnNotice);
    }
    session.active_turn.reset();
    session.turn_start_reported = false;
    session.reply_overflowed = false;
    session.reply_text.clear();
    session.busy = false;
    session.tool_calls.clear();
}

void resume_after_late_answer(AcpSession& session) {
    if (session.lost_turn_notice.empty()) return;
    session.lost_turn_notice.clear();
    push_acp_event(session, ErrorEvent{std::string(kLateAnswerNotice)}, std::nullopt);
}

void record_acp_message(AcpSession& session, std::string author, const std::string& text,
                        std::optional<std::string> message_id) {
    if (text.empty()) return;
    bool appended = false;
    if (message_id) {
        for (auto it = session.recent_messages.rbegin(); it != session.recent_messages.rend(); ++it) {
            if (it->message_id == message_id) {
                it->text += text;
                appended = true;
                break;
            }
        }
    }
    if (!appended) session.recent_messages.push_back(RecentMessage{std::move(author), text, std::move(message_id)});
    std::size_t total = message_bytes(session);
    while (session.recent_messages.size() > kMaxRecentMessages || total > kMaxRecentMessageBytes) {
        total -= session.recent_messages.front().text.size();
        session.recent_messages.pop_front();
        session.messages_trimmed = true;
    }
}

void record_acp_activity(AcpSession& session, std::string_view text) {
    session.activity_lines.push_back(std::string(text::first_characters(text, kMaxLineChars)));
    while (session.activity_lines.size() > kMaxActivityLines) session.activity_lines.pop_front();
}

std::string_view default_tool_title() { return "Tool"; }

}  // namespace kestrane::acp
