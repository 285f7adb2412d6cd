// CodexSession: everything the application knows about one Codex app-server child: its
// transport, the request channel with its table of unanswered requests, the Codex thread
// and turn, the bounded event queue the conversation drains once per frame, and the
// notification state and display transcript. This header also holds the request channel
// (numbering, bounds, serialisation) and the event queue.
//
// Thread safety: a session belongs to one thread at a time (its start-up thread, then the
// UI thread or a checking thread). Nothing here locks; the transport's channels are the
// only things shared with worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex/transport.h"
#include "platform/clock.h"
#include "providers/provider_profile.h"
#include "text/shared_text.h"
#include "text/short_text.h"

namespace kestrane::codex {

inline constexpr std::size_t kMaxPendingRequests = 32;
inline constexpr std::size_t kMaxEvents = 2048;
inline constexpr std::size_t kRequestLimit = 1'048'576;
inline constexpr std::size_t kMaxInteractiveRequests = 32;
inline constexpr std::size_t kMaxToolCalls = 16;
inline constexpr std::size_t kMaxToolReplays = 512;
inline constexpr std::size_t kMaxItemsInProgress = 64;
inline constexpr std::size_t kMaxCompletedItemIds = 512;
inline constexpr std::size_t kMaxTranscriptEntries = 500;
inline constexpr std::size_t kMaxTranscriptBytes = 524'288;
inline constexpr std::size_t kPromptLimit = 65'536;
inline constexpr std::chrono::seconds kInitializationTimeout{20};

// What a turn/start was for; its origin comes back with the turn's TurnEnded event.
struct TurnRequest {
    std::optional<std::uint64_t> origin_id;
    std::uint64_t turn_number = 0;
    std::uint8_t origin_kind = 0;
    bool operator==(const TurnRequest&) const = default;
};

enum class CodexEventKind : std::uint8_t {
    SessionInitialized = 0,
    TurnStarted = 1,
    AgentMessageDelta = 2,
    AgentMessageCompleted = 3,
    ItemStarted = 4,
    ItemCompleted = 6,
    CommandOutputDelta = 7,
    ProviderRequest = 8,
    ApprovalDecided = 9,
    TurnEnded = 11,
    Notice = 12,
    ProviderStopped = 13,
};

enum class TurnOutcome : std::uint8_t {
    Completed = 0,
    Interrupted = 1,
    Failed = 2,
    LimitReached = 3,
    Unknown = 4,
};

enum class ItemStatus : std::uint8_t { Completed = 2, Failed = 3, Cancelled = 4 };

// The command part of an item event; every member absent unless the item is a command.
struct CodexCommandDetails {
    std::optional<std::int64_t> exit_code;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> command;  // at most 4096 characters
    std::optional<std::string> cwd;      // at most 4096 characters
    bool operator==(const CodexCommandDetails&) const = default;
};

struct SessionInitializedEvent {
    // Tri-state capability flags; the first is what the provider said about experimentalApi.
    std::vector<std::optional<bool>> capabilities;
    bool operator==(const SessionInitializedEvent&) const = default;
};
struct TurnStartedEvent {
    std::optional<std::string> turn_id;
    std::optional<std::uint64_t> origin_id;
    std::uint8_t origin_kind = 0;
    bool operator==(const TurnStartedEvent&) const = default;
};
struct AgentMessageDeltaEvent {
    std::string item_id;
    std::string delta;
    bool operator==(const AgentMessageDeltaEvent&) const = default;
};
struct AgentMessageCompletedEvent {
    std::string item_id;
    std::string text;
    bool operator==(const AgentMessageCompletedEvent&) const = default;
};
struct ItemStartedEvent {
    std::string item_id;
    std::string item_type;
    std::string summary;
    bool operator==(const ItemStartedEvent&) const = default;
};
struct ItemCompletedEvent {
    std::string item_id;
    ItemStatus status = ItemStatus::Completed;
    std::string summary;
    std::optional<std::string> output;
    bool operator==(const ItemCompletedEvent&) const = default;
};
struct CommandOutputDeltaEvent {
    std::string item_id;
    std::string delta;
    bool operator==(const CommandOutputDeltaEvent&) const = default;
};
struct ProviderRequestEvent {
    std::string request_id;  // the JSON-RPC id as compact JSON text
    std::string title;
    bool operator==(const ProviderRequestEvent&) const = default;
};
struct ApprovalDecidedEvent {
    std::string request_id;  // the JSON-RPC id as compact JSON text
    bool accept = false;
    bool operator==(const ApprovalDecidedEvent&) const = default;
};
struct TurnEndedEvent {
    TurnOutcome outcome = TurnOutcome::Unknown;
    std::optional<std::string> final_reply;
    std::optional<std::string> turn_id;
    std::optional<std::uint64_t> origin_id;
    std::uint8_t origin_kind = 0;
    bool operator==(const TurnEndedEvent&) const = default;
};
struct NoticeEvent {
    std::string text;
    bool operator==(const NoticeEvent&) const = default;
};
struct ProviderStoppedEvent {
    std::string text;
    bool operator==(const ProviderStoppedEvent&) const = default;
};

using CodexEventPayload =
    std::variant<SessionInitializedEvent, TurnStartedEvent, AgentMessageDeltaEvent,
                 AgentMessageCompletedEvent, ItemStartedEvent, ItemCompletedEvent,
                 CommandOutputDeltaEvent, ProviderRequestEvent, ApprovalDecidedEvent,
                 TurnEndedEvent, NoticeEvent, ProviderStoppedEvent>;

CodexEventKind event_kind(const CodexEventPayload& payload);
// Turn, request, decision and stop events are never shed to make room in the queue.
bool is_retained_kind(CodexEventKind kind);

struct CodexEvent {
    bool turn_bound = false;
    std::uint64_t turn_number = 0;
    bool time_given = false;
    std::uint64_t time_ms = 0;
    CodexCommandDetails command_details;
    std::optional<std::string> thread_id;  // the session's thread when queued
    std::optional<std::string> turn_id;    // the notification's turn, item events only
    CodexEventPayload payload;

    CodexEventKind kind() const { return event_kind(payload); }
    bool operator==(const CodexEvent&) const = default;
};

struct CodexTranscriptEntry {
    text::ShortText label;  // "You", "Peer", "Codex" or "Activity"
    // Shared with the console row that shows the same text, so the transcript costs no
    // second copy of it.
    text::SharedText text;
    text::OptionalShortText item_id;
    bool cut = false;  // the text was cut to the byte limit and ends in the cut marker
    bool operator==(const CodexTranscriptEntry&) const = default;
};

struct CodexItemInProgress {
    std::string item_id;
    std::string activity;
    bool operator==(const CodexItemInProgress&) const = default;
};

// An approval or a question the provider is waiting for.
struct InteractiveRequest {
    std::string method;
    nlohmann::json id;
    nlohmann::json params;
    bool operator==(const InteractiveRequest&) const = default;
};

// A dynamic tool call waiting for the agents' tool dispatcher.
struct CodexToolCall {
    std::string call_id;
    std::string tool;
    nlohmann::json arguments;
    nlohmann::json id;
    bool operator==(const CodexToolCall&) const = default;
};

struct ToolReplay {
    std::string tool;
    nlohmann::json arguments;
    nlohmann::json result;
};

struct CodexEffortOption {
    std::string reasoning_effort;  // never empty
    std::string description;
    bool operator==(const CodexEffortOption&) const = default;
};

struct CodexModelEntry {
    std::string model;
    bool is_default = false;
    std::optional<std::string> default_reasoning_effort;
    std::vector<CodexEffortOption> supported_reasoning_efforts;
    bool operator==(const CodexModelEntry&) const = default;
};

// Where a session stands. Derived from the flags below; the flags stay the source of
// truth because each Part of the protocol moves one of them.
enum class CodexSessionState : std::uint8_t {
    // Created; initialize sent and not yet answered to readiness. -> Ready, Stopped
    // (20 s time-out, an error reply to initialize or login, the provider ended).
    Starting,
    // Initialized (and signed in): threads and turns may be requested. -> Waiting, Stopped.
    Ready,
    // Was ready once and lost readiness (an account or environment check failed): new
    // work is refused, a running turn goes on, no time-out applies. -> Ready, Stopped.
    Waiting,
    // The child was ended or ended by itself; a stopped session stays stopped.
    Stopped,
};

struct CodexSession {
    CodexSession() = default;
    CodexSession(const CodexSession&) = delete;
    CodexSession& operator=(const CodexSession&) = delete;
    CodexSession(CodexSession&&) = default;
    CodexSession& operator=(CodexSession&&) = default;
    // Dropping a session ends its child.
    ~CodexSession();

    CodexSessionState state() const;

    // Process and request channel.
    std::unique_ptr<CodexTransport> process;
    bool exited = false;
    const platform::Clock* clock = nullptr;  // never null once created
    std::uint64_t next_request_id = 1;
    std::map<std::uint64_t, std::string> pending_requests;
    std::map<std::uint64_t, TurnRequest> turn_requests;
    std::optional<TurnRequest> current_turn_request;
    std::uint64_t next_turn_number = 1;
    std::deque<CodexEvent> events;
    std::chrono::steady_clock::time_point start_instant{};
    std::string last_error;
    std::vector<std::string> redaction_list;

    // Codex thread and turn.
    std::optional<std::string> thread_id;
    std::optional<std::string> turn_id;
    std::optional<std::string> expected_resume_thread_id;
    std::optional<std::string> rollout_path;
    std::optional<std::string> uncertain_turn_id;
    std::string lost_turn_notice;

    // Flags.
    bool ready = false;
    bool ever_ready = false;  // ready and environment_ready were both set at least once
    bool request_in_flight = false;
    bool turn_acknowledged = false;
    bool environment_ready = true;
    bool login_settled = false;
    bool account_read = false;
    bool rate_limits_read = false;
    bool usage_limit_reached = false;
    bool history_incomplete = false;
    bool resumed_with_history = false;
    bool stop_reported = false;  // a ProviderStopped event has been queued

    // Location and identity.
    std::string codex_cwd;
    std::string label;
    std::optional<std::string> codex_home;
    EnvPairs wsl_account_variables;
    // The key of the provider environment's OPENAI_API_KEY, sent once in the login request
    // that the initialize reply leads to; the child's environment never holds it.
    std::optional<std::string> login_api_key;
    // The profile whose session store a resume imports into (none: this process's).
    std::shared_ptr<const providers::ProviderProfile> store_profile;

    // Conversation state.
    std::optional<std::uint64_t> last_turn_total_tokens;
    std::optional<std::uint64_t> model_context_window;
    std::vector<CodexItemInProgress> items_in_progress;
    std::deque<text::ShortText> completed_item_ids;
    std::deque<CodexTranscriptEntry> transcript;
    // The bytes of the transcript entries' texts, kept by the transcript operations below
    // (the only writers of the transcript), so the byte limit costs no pass per delta.
    std::size_t transcript_text_bytes = 0;
    // The newest "You" or "Codex" entry: its label and item id, and (marked cut) its whole
    // text up to 1 MiB once the display entry was cut or evicted, so that trimming never
    // loses a turn's final reply.
    std::optional<CodexTranscriptEntry> latest_exchange;
    std::deque<InteractiveRequest> interactive_requests;
    std::deque<CodexToolCall> tool_calls;
    std::map<std::string, ToolReplay> tool_replay_cache;
    std::vector<nlohmann::json> dynamic_tools;
    // The agent tool catalogue merged into dynamic_tools at thread start; none when empty.
    std::function<std::vector<nlohmann::json>()> agent_tools;
    std::vector<std::pair<std::string, std::string>> model_names;
    std::vector<CodexModelEntry> model_entries;
    std::vector<std::string> model_list_cursors;
    std::string model;
    std::optional<std::string> reported_effort;
    std::string selected_effort;
    // The workspace-edit choice: what the thread was opened with, and what the user chose
    // since. A turn started while they differ carries the chosen sandbox, which the thread
    // keeps from then on.
    bool thread_edits_allowed = false;
    bool edits_allowed = false;
    nlohmann::json account;
    nlohmann::json rate_limits;
    // What account/read said of the configured model provider: it needs an OpenAI login
    // or key (false for a provider with a key of its own).
    bool requires_openai_auth = true;
};

// Hands one complete JSON message to the writer without waiting.
// Errors: "Provider process has exited", "Request exceeds 1 MiB",
// "Provider command not queued: sending on a full channel" (or "... closed channel").
std::expected<void, std::string> write_provider_request(CodexSession& session,
                                                         const nlohmann::json& message);

// Numbers, records and queues one request {"id","method","params"}. A request that is
// not queued does not use up its id. Error: "Too many pending provider requests; wait or
// reconnect", or the text of write_provider_request.
std::expected<void, std::string> send_codex_request(CodexSession& session,
                                                     const std::string& method,
                                                     nlohmann::json params);

// Appends an event built from payload and the session's current thread and turn request,
// shedding the oldest sheddable event when 2048 are queued.
void queue_codex_event(CodexSession& session, CodexEvent event);
// The same with turn_bound and turn_number taken from current_turn_request.
void queue_plain_codex_event(CodexSession& session, CodexEventPayload payload);

std::vector<CodexEvent> drain_codex_events(CodexSession& session);

// Ends the child through its job and marks the session exited.
void terminate_provider_process(CodexSession& session);

// The retained error output, decoded (invalid UTF-8 replaced) and masked.
std::string codex_stderr_tail(const CodexSession& session);

// Replaces every occurrence of each non-empty entry with "[redacted]", in list order.
std::string redact_text(std::string text, const std::vector<std::string>& secrets);
// The same inside every JSON string of value (member names are left alone).
void redact_json(nlohmann::json& value, const std::vector<std::string>& secrets);

// Transcript (display) operations.
void push_codex_transcript_entry(CodexSession& session, std::string label, std::string text,
                                 std::optional<std::string> item_id);
// Replaces or appends to the text of entry index and trims.
void set_transcript_text(CodexSession& session, std::size_t index, std::string text);
void append_transcript_text(CodexSession& session, std::size_t index, const std::string& more);
std::optional<std::string> final_codex_reply(const CodexSession& session);

// The marker that ends an entry cut to fit the transcript's byte limit.
inline constexpr std::string_view kTranscriptCutMarker =
    "\n[The rest of this entry was cut to keep memory bounded.]";

}  // namespace kestrane::codex
