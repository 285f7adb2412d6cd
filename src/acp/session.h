// AcpSession: everything the application knows about one agent that speaks the Agent
// Client Protocol (Kiro CLI, Cursor's agent, OpenCode): its transport, the request channel
// with its registry of unanswered requests, the session it drives, the running turn, the
// bounded queues the rest of the program reads (provider events, recent messages,
// activity lines, open permission requests) and the settings the agent advertises.
//
// This header also holds the request channel: numbering, bounds and queueing of every
// frame the program sends, the event queue, and the recovery after a frame was lost while
// a turn ran. The other modules of this folder read and change the session's fields:
// launch.h (process side), requests.h (what the program asks), dispatch.h (what the
// agent sends), updates.h, permissions.h and settings.h.
//
// Thread safety: a session belongs to the UI thread (or to a check's polling thread).
// Nothing here locks; the transport's channels are the only things shared with the
// worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "providers/transport.h"

namespace kestrane::acp {

using json = nlohmann::json;
// What a lookup that finds nothing refers to.
inline const json kNull = nullptr;

inline constexpr std::size_t kMaxPendingRequests = 32;
inline constexpr std::size_t kMaxEvents = 2048;
inline constexpr std::size_t kRequestLimit = 1'048'576;
inline constexpr std::size_t kMaxRecentMessages = 500;
inline constexpr std::size_t kMaxRecentMessageBytes = 524'288;
inline constexpr std::size_t kMaxActivityLines = 100;
inline constexpr std::size_t kMaxLineChars = 160;
inline constexpr std::size_t kMaxToolCalls = 64;
inline constexpr std::size_t kMaxPermissions = 32;
inline constexpr std::size_t kMaxConfigOptions = 16;
inline constexpr std::size_t kMaxReplyBytes = 524'288;
inline constexpr std::size_t kPromptLimit = 65'536;
inline constexpr std::chrono::seconds kInitializationTimeout{20};

inline constexpr std::string_view kLostTurnNotice =
    "A frame was lost while a turn was running. Kestrane cancelled that turn and is waiting for the provider to "
    "confirm; no new prompt can be sent until then, or press Stop.";
inline constexpr std::string_view kLateAnswerNotice =
    "The provider answered the turn Kestrane had given up on; this conversation is available again";

// The agent family; only Kiro gets the session file, the effort command and the Kiro
// extensions, only Cursor is asked to authenticate.
enum class AcpFlavour : std::uint8_t { Kiro = 0, Cursor = 1, OpenCode = 2 };
// "Kiro", "Cursor" or "OpenCode": the author of the agent's messages.
std::string_view flavour_name(AcpFlavour flavour);

// The program's own MCP server as offered to the agent.
struct ToolBridgeEndpoint {
    std::string executable;
    std::string endpoint;
    std::string token;
    bool operator==(const ToolBridgeEndpoint&) const = default;
};

// ---- What each pending request is -----------------------------------------------------

struct EffortOptionsRequest {
    std::string session_id;
    std::optional<std::string> effort;
    bool operator==(const EffortOptionsRequest&) const = default;
};
struct EffortExecuteRequest {
    std::string session_id;
    std::string level;
    bool operator==(const EffortExecuteRequest&) const = default;
};
struct InitializeRequest {
    bool operator==(const InitializeRequest&) const = default;
};
struct AuthenticateRequest {
    bool operator==(const AuthenticateRequest&) const = default;
};
struct NewSessionRequest {
    bool operator==(const NewSessionRequest&) const = default;
};
struct LoadSessionRequest {
    bool operator==(const LoadSessionRequest&) const = default;
};
// A session/prompt: the caller's request key (a delivery), the turn and its origin.
struct PromptRequest {
    std::optional<std::uint64_t> request_key;
    std::uint64_t turn_ref = 0;
    bool from_manager = false;
    bool operator==(const PromptRequest&) const = default;
};
// A prompt given up after a lost frame, still waiting for the agent's late answer.
struct AbandonedPromptRequest {
    PromptRequest prompt;
    bool operator==(const AbandonedPromptRequest&) const = default;
};
struct SetModeRequest {
    std::string session_id;
    std::string mode_id;
    bool operator==(const SetModeRequest&) const = default;
};
struct SetModelRequest {
    std::string session_id;
    std::string model_id;
    bool operator==(const SetModelRequest&) const = default;
};
struct SetConfigOptionRequest {
    std::string session_id;
    std::string option_id;
    std::string value;
    bool operator==(const SetConfigOptionRequest&) const = default;
};

using AcpRequestKind =
    std::variant<EffortOptionsRequest, EffortExecuteRequest, InitializeRequest, AuthenticateRequest,
                 NewSessionRequest, LoadSessionRequest, PromptRequest, AbandonedPromptRequest, SetModeRequest,
                 SetModelRequest, SetConfigOptionRequest>;

// ---- Events for the console -----------------------------------------------------------

enum class AcpItemStatus : std::uint8_t { Pending = 0, Running = 1, Completed = 2, Failed = 3, Cancelled = 4 };
enum class AcpTurnOutcome : std::uint8_t { Completed = 0, Cancelled = 1, Failed = 2, LimitReached = 3, Unknown = 4 };

struct ReadyEvent {
    bool tool_bridge = false;
    std::uint8_t constants[3] = {1, 2, 1};
    bool load_session_supported = false;
    std::uint8_t last = 2;
    bool operator==(const ReadyEvent&) const = default;
};
struct TurnStartedEvent {
    bool from_manager = false;
    std::optional<std::uint64_t> prompt_ref;  // the prompt's request key
    bool operator==(const TurnStartedEvent&) const = default;
};
struct AgentTextEvent {
    std::string message_id;
    std::string text;
    bool operator==(const AgentTextEvent&) const = default;
};
struct ToolStartedEvent {
    std::string tool_call_id;
    std::string title;
    std::string kind;
    bool operator==(const ToolStartedEvent&) const = default;
};
struct ToolUpdatedEvent {
    AcpItemStatus status = AcpItemStatus::Pending;
    std::optional<std::string> title;
    std::optional<std::string> output;
    std::string tool_call_id;
    bool operator==(const ToolUpdatedEvent&) const = default;
};
struct PermissionRequestedEvent {
    std::string request_id;  // the JSON-RPC id as compact JSON text
    std::string title;
    bool operator==(const PermissionRequestedEvent&) const = default;
};
struct PermissionAnsweredEvent {
    std::string request_id;
    bool allowed = false;
    bool operator==(const PermissionAnsweredEvent&) const = default;
};
struct UsageUpdatedEvent {
    std::optional<std::uint64_t> used;
    std::optional<std::uint64_t> size;
    bool operator==(const UsageUpdatedEvent&) const = default;
};
struct TurnFinishedEvent {
    bool from_manager = false;
    AcpTurnOutcome outcome = AcpTurnOutcome::Unknown;
    std::optional<std::string> reply;
    std::optional<std::uint64_t> request_key;
    bool operator==(const TurnFinishedEvent&) const = default;
};
struct ErrorEvent {
    std::string text;
    bool operator==(const ErrorEvent&) const = default;
};
struct ClosedEvent {
    std::string text;
    bool operator==(const ClosedEvent&) const = default;
};

using AcpEventPayload =
    std::variant<ReadyEvent, TurnStartedEvent, AgentTextEvent, ToolStartedEvent, ToolUpdatedEvent,
                 PermissionRequestedEvent, PermissionAnsweredEvent, UsageUpdatedEvent, TurnFinishedEvent, ErrorEvent,
                 ClosedEvent>;

// Turn starts and ends, permission requests and answers and the end of the stream are
// never shed to make room in the queue.
bool is_protected_event(const AcpEventPayload& payload);
// TurnFinished and Closed, the protected kinds that a full queue still takes.
bool ends_turn_or_session(const AcpEventPayload& payload);

struct AcpEvent {
    std::optional<std::uint64_t> turn;
    std::optional<std::string> session_id;
    AcpEventPayload payload;
    // Milliseconds on the session's clock: a turn's start is the instant its prompt was
    // sent, its end the instant the end arrived (so a turn lasts from send to end, however
    // late the agent's first update comes). None without a clock.
    std::optional<std::uint64_t> at_ms;
    bool operator==(const AcpEvent&) const = default;
};

// ---- Session records ------------------------------------------------------------------

struct RecentMessage {
    std::string author;
    std::string text;
    std::optional<std::string> message_id;
    bool operator==(const RecentMessage&) const = default;
};

struct PermissionOption {
    std::string option_id;
    std::string name;
    std::string kind;  // "other" when the agent gave none
    bool operator==(const PermissionOption&) const = default;
};

struct PendingPermission {
    json request_id;  // as the agent sent it: a number or a string
    std::string title;
    std::vector<PermissionOption> options;  // never empty
    bool operator==(const PendingPermission&) const = default;
};

struct ToolCallEntry {
    std::string id;
    std::string title;
    bool operator==(const ToolCallEntry&) const = default;
};

struct ActiveTurn {
    std::optional<std::uint64_t> request_key;
    std::uint64_t turn_ref = 0;
    bool from_manager = false;
    std::optional<std::chrono::steady_clock::time_point> sent_at;  // on the session's clock
    bool operator==(const ActiveTurn&) const = default;
};

struct ConfigChoice {
    std::string value;
    std::string name;
    std::string description;
    bool operator==(const ConfigChoice&) const = default;
};

struct ConfigOption {
    std::string id;
    std::string name;
    std::string category;  // "other" when the agent gave none
    std::string current;
    std::vector<ConfigChoice> choices;
    bool operator==(const ConfigOption&) const = default;
};

using NamedId = std::pair<std::string, std::string>;  // (id, name)

// Where a session stands. Derived from the fields below, which each handler moves.
enum class AcpSessionState : std::uint8_t {
    // Launched; initialize (and for Cursor authenticate) not yet answered.
    // -> Ready; -> Stopped (wrong protocol version, 20 s without an answer, stream end).
    Starting,
    // Initialized, no session yet. -> Opening (session/new or session/load sent), Stopped.
    Ready,
    // A session/new or session/load is in flight. -> Idle (answered with a session),
    // Ready (refused), Stopped.
    Opening,
    // A session exists and nothing is in flight. -> Working (a prompt), Stopped.
    Idle,
    // A prompt is in flight. -> Idle (its answer, a turn end, a lost frame), Stopped.
    Working,
    // The process was stopped or ended; a stopped session stays stopped.
    Stopped,
};

struct AcpSession {
    AcpSession() = default;
    AcpSession(const AcpSession&) = delete;
    AcpSession& operator=(const AcpSession&) = delete;
    AcpSession(AcpSession&&) = default;
    AcpSession& operator=(AcpSession&&) = default;
    // Dropping a session ends its agent first.
    ~AcpSession();

    AcpSessionState state() const;

    // Process side (launch.h).
    std::unique_ptr<providers::ProviderTransport> process;
    bool exited = false;
    std::vector<std::string> secret_values;  // masked in error texts and the error output
    const platform::Clock* clock = nullptr;  // never null once launched
    std::chrono::steady_clock::time_point started_at{};
    std::string project_folder;
    std::optional<std::string> kiro_home;
    // The default Kiro home and the folder of this profile's account homes
    // ("kiro-<id>"), from which a saved session file may also be loaded.
    std::optional<std::string> default_kiro_home;
    std::optional<std::string> kiro_accounts_folder;
    std::optional<ToolBridgeEndpoint> tool_bridge;
    AcpFlavour flavour = AcpFlavour::OpenCode;

    // Usage figures.
    std::optional<std::uint64_t> used_tokens;
    std::optional<double> metered_credits;
    std::optional<double> context_percent;
    std::optional<std::uint64_t> context_size;

    std::string last_error;
    std::string lost_turn_notice;
    std::deque<RecentMessage> recent_messages;
    bool messages_trimmed = false;
    std::deque<PendingPermission> pending_permissions;
    std::vector<ToolCallEntry> tool_calls;
    std::deque<std::string> activity_lines;

    // Settings (settings.h).
    std::vector<NamedId> modes;
    std::string current_mode;
    std::vector<NamedId> models;
    std::string current_model;
    std::vector<ConfigOption> config_options;
    std::string setting_error;
    std::optional<std::string> provider_notice;
    std::optional<std::string> reported_effort;
    std::map<std::string, std::optional<std::string>> pending_settings;  // key -> requested value

    std::optional<std::string> session_id;
    bool initialized = false;
    bool busy = false;
    bool session_loaded = false;
    bool load_session_supported = false;
    bool fresh_session = false;
    std::optional<ActiveTurn> active_turn;
    bool turn_start_reported = false;
    std::string reply_text;
    bool reply_overflowed = false;

    // Request channel.
    std::uint64_t next_request_id = 1;
    std::map<std::uint64_t, AcpRequestKind> pending_requests;
    std::uint64_t next_turn_ref = 1;
    std::deque<AcpEvent> event_queue;
};

// Replaces every occurrence of each secret value, in list order, with "[REDACTED]".
std::string mask_secrets(const std::vector<std::string>& secrets, std::string text);

// Queues one complete frame for the writer without waiting. Errors: "Provider process
// has exited", "Request exceeds 1 MiB", "Provider command not queued: {reason}".
std::expected<void, std::string> write_acp_message(AcpSession& session, const json& frame);

// Numbers, registers and queues one request. A request that is not queued uses no id.
// Error: "Too many pending provider requests; wait or reconnect", or write_acp_message's.
std::expected<void, std::string> send_acp_request(AcpSession& session, std::string_view method, json params,
                                                  AcpRequestKind kind);

// Queues an event with the header {turn, session id}, shedding the oldest unprotected
// event when 2048 are queued (a new event is dropped when every queued one is protected).
void push_acp_event(AcpSession& session, AcpEventPayload payload, std::optional<std::uint64_t> turn);
// The same with the active turn's reference as the turn.
void push_turn_event(AcpSession& session, AcpEventPayload payload);
std::vector<AcpEvent> drain_acp_events(AcpSession& session);

std::vector<std::uint64_t> pending_prompt_ids(const AcpSession& session);

// Pushes the active turn's TurnStarted event unless it was pushed already.
void report_turn_start(AcpSession& session);

// A frame was lost while a turn may have run: open permissions are cancelled, every
// pending prompt finishes as Unknown; with cancel_turn the prompts stay registered as
// abandoned, session/cancel is sent and new work waits for the agent's late answer.
void abandon_lost_turn(AcpSession& session, bool cancel_turn);
// The agent answered an abandoned prompt: the conversation is free again.
void resume_after_late_answer(AcpSession& session);

void record_acp_message(AcpSession& session, std::string author, const std::string& text,
                        std::optional<std::string> message_id);
void record_acp_activity(AcpSession& session, std::string_view text);
std::string_view default_tool_title();

}  // namespace kestrane::acp
