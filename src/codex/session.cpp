/*
 * Keeps the state of one Codex child consistent while requests go out and events and transcript
 * text come in. A request goes from send_codex_request, which numbers it, to
 * write_provider_request, which refuses once the session has exited. Events wait in a bounded
 * deque until drain_codex_events empties it. The transcript functions update the shared byte count
 * and the latest_exchange marker before trim_transcript runs, and final_codex_reply reads the
 * marker or the entry it points to. Trimming may evict entries, so a transcript index can shift
 * with any of these calls.
 */
#include "codex/session.h"

#include <algorithm>
#include <limits>

#include "text/utf8.h"

namespace kestrane::codex {

namespace {

// In bytes, twice kMaxTranscriptBytes, so a reply too long for the display can still be whole in
// the marker.
constexpr std::size_t kExchangeCopyLimit = 1'048'576;

bool is_exchange_label(const std::string& label) { return label == "You" || label == "Codex"; }

// Compares label and item id instead of an index, because evictions move entries.
bool matches_exchange(const CodexSession& session, const CodexTranscriptEntry& entry) {
    const auto& marker = session.latest_exchange;
    return marker && marker->label == entry.label && marker->item_id == entry.item_id;
}

// The display entry no longer holds the whole reply: the marker keeps it (bounded).
void hold_full_text(CodexSession& session, std::string text) {
    // The optional is dereferenced unchecked: callers must have seen matches_exchange return true.
    auto& marker = *session.latest_exchange;
    if (text.size() > kExchangeCopyLimit) text.resize(text::utf8_floor(text, kExchangeCopyLimit));
    marker.text = std::move(text);
    marker.cut = true;  // on the marker: its text is the whole reply
}

// Bounds the transcript to 500 entries and 524,288 bytes of text. The entry at keep (the
// one just written) is never evicted: when it alone is over the limit, its text is cut
// at a UTF-8 boundary and ends in the cut marker. An evicted or cut reply that is the
// newest exchange hands its whole text to the marker first.
void trim_transcript(CodexSession& session, std::size_t keep) {
    auto& t = session.transcript;
    std::size_t& total = session.transcript_text_bytes;
    auto evict = [&](std::size_t victim) {
        auto& entry = t[victim];
        // Must come before the text is moved into the marker, while its size is still the one that
        // was counted.
        total -= entry.text.size();
        // A marker that is already cut holds more than the display entry does, so it must not be
        // overwritten from here.
        if (matches_exchange(session, entry) && !session.latest_exchange->cut) hold_full_text(session, std::move(entry.text));
        t.erase(t.begin() + static_cast<std::ptrdiff_t>(victim));
        // Erasing an earlier entry shifts the kept one down. A push that makes 501 entries has
        // keep at 500; evicting entry 0 leaves 500 entries and keep at 499.
        if (victim < keep) --keep;
        session.history_incomplete = true;
    };
    // Index 1 exists whenever this is called, as both loops require more than one entry.
    auto oldest_other = [&]() -> std::size_t { return keep == 0 ? 1 : 0; };
    while (t.size() > kMaxTranscriptEntries && t.size() > 1) evict(oldest_other());
    while (total > kMaxTranscriptBytes && t.size() > 1) evict(oldest_other());
    // Still over the limit here means that the kept entry is the sole one left, since the loop
    // above evicts all others first.
    if (total > kMaxTranscriptBytes && !t.empty()) {
        auto& entry = t[keep];
        if (matches_exchange(session, entry) && !session.latest_exchange->cut) hold_full_text(session, entry.text);
        // The cut marker takes 57 bytes, which leaves 524,231 for the text, so both together stay
        // within 524,288.
        std::size_t room = kMaxTranscriptBytes - kTranscriptCutMarker.size();
        total -= entry.text.size();
        entry.text.resize(text::utf8_floor(entry.text, room));
        entry.text += kTranscriptCutMarker;
        total += entry.text.size();
        entry.cut = true;
        session.history_incomplete = true;
    }
}

}  // namespace

CodexSession::~CodexSession() {
    // A moved-from session has a null process and so ends nothing.
    if (process) process->terminate();
}

CodexSessionState CodexSession::state() const {
    // Tested first because ready may still be set when the child has ended.
    if (exited) return CodexSessionState::Stopped;
    if (ready && environment_ready) return CodexSessionState::Ready;
    return ever_ready ? CodexSessionState::Waiting : CodexSessionState::Starting;
}

CodexEventKind event_kind(const CodexEventPayload& payload) {
    // Indexed by the variant's position, which is not the enum's value: ItemCompletedEvent is
    // alternative 5 but its kind is 6. The order must follow CodexEventPayload; the assertion
    // checks the length, not the order.
    static constexpr CodexEventKind kinds[] = {
        CodexEventKind::SessionInitialized, CodexEventKind::TurnStarted,
        CodexEventKind::AgentMessageDelta,  CodexEventKind::AgentMessageCompleted,
        CodexEventKind::ItemStarted,        CodexEventKind::ItemCompleted,
        CodexEventKind::CommandOutputDelta, CodexEventKind::ProviderRequest,
        CodexEventKind::ApprovalDecided,    CodexEventKind::TurnEnded,
        CodexEventKind::Notice,             CodexEventKind::ProviderStopped,
    };
    static_assert(std::size(kinds) == std::variant_size_v<CodexEventPayload>);
    return kinds[payload.index()];
}

bool is_retained_kind(CodexEventKind kind) {
    switch (kind) {
        case CodexEventKind::TurnStarted:
        case CodexEventKind::ProviderRequest:
        case CodexEventKind::ApprovalDecided:
        case CodexEventKind::TurnEnded:
        case CodexEventKind::ProviderStopped:
            return true;
        // A kind added to the enum can be shed unless it is listed above.
        default:
            return false;
    }
}

std::expected<void, std::string> write_provider_request(CodexSession& session,
                                                         const nlohmann::json& message) {
    if (session.exited || !session.process) return std::unexpected("Provider process has exited");
    return session.process->write(message);
}

std::expected<void, std::string> send_codex_request(CodexSession& session,
                                                     const std::string& method,
                                                     nlohmann::json params) {
    if (session.pending_requests.size() >= kMaxPendingRequests)
        return std::unexpected("Too many pending provider requests; wait or reconnect");
    std::uint64_t id = session.next_request_id;
    nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    auto written = write_provider_request(session, message);
    if (!written) return written;
    // Advanced after a successful write, and held at the maximum instead of wrapping to 0.
    session.next_request_id =
        id == std::numeric_limits<std::uint64_t>::max() ? id : id + 1;
    session.pending_requests[id] = method;
    return {};
}

void queue_codex_event(CodexSession& session, CodexEvent event) {
    // Overwrites whatever thread id the caller had set.
    event.thread_id = session.thread_id;
    if (session.events.size() >= kMaxEvents) {
        // Searching from the front finds the oldest one. With a TurnStarted first and a delta
        // second, the delta goes and the order of the rest is kept.
        auto sheddable = std::find_if(session.events.begin(), session.events.end(),
                                      [](const CodexEvent& e) { return !is_retained_kind(e.kind()); });
        if (sheddable == session.events.end()) return;
        session.events.erase(sheddable);
    }
    session.events.push_back(std::move(event));
}

void queue_plain_codex_event(CodexSession& session, CodexEventPayload payload) {
    CodexEvent event;
    event.turn_bound = session.current_turn_request.has_value();
    event.turn_number = session.current_turn_request ? session.current_turn_request->turn_number : 0;
    event.payload = std::move(payload);
    queue_codex_event(session, std::move(event));
}

std::vector<CodexEvent> drain_codex_events(CodexSession& session) {
    std::vector<CodexEvent> out(std::make_move_iterator(session.events.begin()),
                                std::make_move_iterator(session.events.end()));
    // The moved-from events are still in the deque and must be removed.
    session.events.clear();
    return out;
}

void terminate_provider_process(CodexSession& session) {
    if (session.process) session.process->terminate();
    // The transport object stays, so codex_stderr_tail can still read its output afterwards.
    session.exited = true;
}

std::string codex_stderr_tail(const CodexSession& session) {
    if (!session.process) return {};
    return redact_text(session.process->stderr_tail(), session.redaction_list);
}

std::string redact_text(std::string text, const std::vector<std::string>& secrets) {
    static constexpr std::string_view kMask = "[redacted]";
    for (const auto& secret : secrets) {
        // An empty string is found at every position, so the loop below would not end.
        if (secret.empty()) continue;
        std::size_t at = 0;
        while ((at = text.find(secret, at)) != std::string::npos) {
            text.replace(at, secret.size(), kMask);
            // Continues behind the mask: a secret such as "red" occurs inside "[redacted]" and
            // would otherwise be found there again without end.
            at += kMask.size();
        }
    }
    return text;
}

void redact_json(nlohmann::json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        auto& s = value.get_ref<std::string&>();
        for (const auto& secret : secrets) {
            if (!secret.empty() && s.find(secret) != std::string::npos) {
                // One call applies the whole list, hence the break after the first match. The
                // reference makes the change in place.
                s = redact_text(std::move(s), secrets);
                break;
            }
        }
    } else if (value.is_array() || value.is_object()) {
        for (auto& child : value) redact_json(child, secrets);
    }
}

void push_codex_transcript_entry(CodexSession& session, std::string label, std::string text,
                                 std::optional<std::string> item_id) {
    // Label and item id are copied here before they are moved into the entry below. The new marker
    // starts empty and uncut, which drops any text held for the previous exchange.
    if (is_exchange_label(label)) session.latest_exchange = CodexTranscriptEntry{label, {}, item_id};
    session.transcript_text_bytes += text.size();
    session.transcript.push_back(CodexTranscriptEntry{std::move(label), std::move(text), std::move(item_id)});
    trim_transcript(session, session.transcript.size() - 1);
}

void set_transcript_text(CodexSession& session, std::size_t index, std::string text) {
    auto& entry = session.transcript[index];
    if (is_exchange_label(entry.label)) session.latest_exchange = CodexTranscriptEntry{entry.label, {}, entry.item_id};
    // Needs the old text's size, so it precedes the assignment. The index must be in range; it is
    // not checked.
    session.transcript_text_bytes = session.transcript_text_bytes - entry.text.size() + text.size();
    entry.text = std::move(text);
    entry.cut = false;
    trim_transcript(session, index);
}

void append_transcript_text(CodexSession& session, std::size_t index, const std::string& more) {
    auto& entry = session.transcript[index];
    if (is_exchange_label(entry.label)) {
        // A marker that already belongs to this entry is kept, since it may hold the full text of
        // a cut reply.
        if (!matches_exchange(session, entry))
            session.latest_exchange = CodexTranscriptEntry{entry.label, {}, entry.item_id};
        auto& marker = *session.latest_exchange;
        // Until the entry is cut, the display holds the whole text and the marker needs no copy.
        if (marker.cut && marker.text.size() < kExchangeCopyLimit) {
            marker.text += more;
            if (marker.text.size() > kExchangeCopyLimit) marker.text.resize(text::utf8_floor(marker.text, kExchangeCopyLimit));
        }
    }
    // A cut entry already shows as much as the display may hold.
    if (entry.cut) return;
    entry.text += more;
    session.transcript_text_bytes += more.size();
    // If a lone 524,000-byte reply grows by 400, the total of 524,400 exceeds the limit: the
    // marker takes all of it and the entry is cut.
    trim_transcript(session, index);
}

std::optional<std::string> final_codex_reply(const CodexSession& session) {
    const auto& marker = session.latest_exchange;
    if (marker) {
        // A newest exchange labelled "You" means that no reply has followed it yet.
        if (marker->label != "Codex") return std::nullopt;
        if (marker->cut) return marker->text;
        for (auto it = session.transcript.rbegin(); it != session.transcript.rend(); ++it)
            if (it->label == "Codex" && it->item_id == marker->item_id) return it->text;
        return std::nullopt;
    }
    // Without a marker the transcript decides: entries with other labels are stepped over, and a
    // "You" met before a "Codex" means no reply.
    for (auto it = session.transcript.rbegin(); it != session.transcript.rend(); ++it) {
        if (it->label == "Codex") return it->text;
        if (it->label == "You") return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kestrane::codex
