// AgentConversation: one running agent's conversation with its provider. It holds the
// provider session (a Codex app-server session or an ACP session), the console the views
// draw, the model and effort choices, the prompt waiting to be sent, the last error and
// the saved-session identity used to resume.
//
// Life: start_codex_conversation returns at once and starts the app-server on a detached
// worker thread whose one result arrives over a channel; start_acp_conversation launches
// the ACP agent on the calling thread (which only starts the process). poll_conversation,
// called once per frame on the UI thread, collects the start-up result, lets the session
// handle what arrived, turns the session's events into console rows, starts or resumes
// the provider session once the provider is ready, applies model and effort choices, and
// sends the pending prompt. States follow from the session and `stopped`:
// starting -> connecting -> setup | opening -> ready <-> working; any -> stopped (final:
// a stopped conversation is replaced, never restarted).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "acp/launch.h"
#include "acp/session.h"
#include "codex/session.h"
#include "codex/start.h"
#include "console/console.h"
#include "console/events.h"
#include "platform/channel.h"
#include "store/settings.h"

namespace kestrane::console {

// Origin kinds of Codex turns that are not typed prompts: a turn the manager runtime
// started for a manager agent's decision (its text is not shown), and a turn whose
// queued prompts were sent under a request key (the origin id).
inline constexpr std::uint8_t kOriginManagerTurn = 1;
inline constexpr std::uint8_t kOriginPromptBatch = 2;
// A turn the manager runtime started for one of its deliveries (the origin id is the
// delivery): an assignment, a peer message, a review request or a user's instruction.
inline constexpr std::uint8_t kOriginDelivery = 3;

// What the manager runtime hears of a conversation's provider turns: a turn that started
// or finished for a delivery, or the provider's end.
struct TurnSignal {
    enum class Kind : std::uint8_t { Started, Finished, Ended };
    Kind kind = Kind::Finished;
    std::optional<std::uint64_t> delivery;  // the delivery the turn was started for
    std::optional<std::string> turn_id;
    TurnOutcome outcome = TurnOutcome::Unknown;
    std::optional<std::string> final_text;
    std::string reason;  // Ended: the provider's text
    bool operator==(const TurnSignal&) const = default;
};

// A row of the console as it was shown live, for a prompt of the provider's saved history.
struct RestoredRow {
    std::string name;
    std::string text;
    Author author = Author::User;
    bool operator==(const RestoredRow&) const = default;
};
// What a prompt of the saved history was shown as while live (a prompt the program sent
// for the manager, not the user's own), or nothing for a prompt shown as the user's row.
using RestoredPromptRows = std::function<std::optional<std::vector<RestoredRow>>(std::string_view prompt)>;

using CodexStartupResult = std::expected<codex::CodexSession, std::string>;
using CodexStartupChannel = platform::Channel<CodexStartupResult>;

// The rollout search and import of a Codex resume, on a worker (codex/resume_import.h):
// the path "thread/resume" names, none, or the refusal.
using RolloutImportResult = std::expected<std::optional<std::string>, std::string>;
struct RolloutImportJob {
    std::string thread_id;
    std::shared_ptr<platform::Channel<RolloutImportResult>> result;
    // Set when the conversation gives the job up; a job not yet begun then does nothing.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

struct AgentConversation {
    AgentConversation() = default;
    AgentConversation(const AgentConversation&) = delete;
    AgentConversation& operator=(const AgentConversation&) = delete;
    AgentConversation(AgentConversation&&) = default;
    AgentConversation& operator=(AgentConversation&&) = default;

    std::optional<std::uint64_t> account_id;
    ConversationConsole console;
    std::optional<codex::CodexSession> codex;
    std::shared_ptr<CodexStartupChannel> codex_startup;
    // The resume's file work under way; the session set-up waits for it.
    std::optional<RolloutImportJob> rollout_import;
    std::optional<acp::AcpSession> acp;
    // Keeps the agent's loopback tool bridge alive for the conversation (none without one).
    std::shared_ptr<void> tool_bridge;
    std::string display_name;
    std::string environment;
    std::string error;
    std::string applied_model;
    std::string model;
    std::string reasoning_effort;
    bool effort_acknowledged = false;
    // The handoff of an account switch until the new session is recorded in the saved
    // agent, then the last one recorded.
    std::optional<std::string> pending_handoff;
    std::string recorded_switch_handoff;
    bool awaiting_new_session = false;
    std::optional<std::string> pending_prompt;
    // The console row of pending_prompt, marked sent or not sent by the poll.
    std::optional<std::string> pending_prompt_row;
    std::optional<std::string> activity;
    std::optional<std::string> saved_session_id;
    std::optional<std::string> rollout_path;  // the account switch's saved transcript path
    std::uint64_t agent_id = 0;
    std::pair<std::size_t, std::size_t> group{0, 0};  // (workspace index, room index)
    bool restore_idle = false;
    // restore_idle was set by an account switch's resume or load: the user's next prompt
    // also lets the agent go on.
    bool paused_after_switch = false;
    bool allow_edits = false;
    bool coordination = false;
    bool auto_start = true;
    bool stopped = false;
    bool remove_requested = false;
    bool retired = false;
    // Started from a saved agent (or as a new one, which becomes saved); a temporary agent
    // opened from the session history is never written to the saved agents.
    bool kept = true;
    // The provider's saved history (a resumed thread, a loaded session) is on the console.
    bool history_restored = false;
    // Set by the window: the rows a restored prompt becomes (none: the user's row).
    RestoredPromptRows restored_prompt_rows;
    std::uint64_t generation = 1;
    std::string provider = "Codex";  // the provider's label: "Codex", "Kiro", "Cursor", "OpenCode"
    store::ProviderKind provider_kind = store::ProviderKind::Codex;
    // The last setting error of the ACP session that paused the agent; a setting error
    // pauses it once, so that enabling queued work again lets the agent go on.
    std::string paused_for_setting_error;
    // The events applied to the console in the last poll, for the manager runtime.
    std::vector<ProviderEvent> frame_events;
    // The turn starts and ends of the last poll, and the provider's end, for the manager
    // runtime's turn events.
    std::vector<TurnSignal> turn_signals;
    // The agent holds a manager role or a managed task: what its user types goes to the
    // manager runtime (as a user instruction) instead of straight to the provider, so the
    // poll leaves pending_prompt for the manager dispatch.
    bool managed = false;
    // Values the provider reported that were too long to save; each noticed once.
    std::vector<std::string> refused_values;
    // The inspector's per-agent view state: the diagnostics panel, the retire
    // confirmation, and the answers typed into a provider's questions (keyed by request
    // and question, kept until the answers are accepted).
    bool diagnostics_open = false;
    bool retire_confirm_open = false;
    std::map<std::string, std::string> question_answers;
    // The account-switch state saved with the agent; its handoff text is shown while the
    // agent's queued work is paused.
    store::AccountSwitch switch_settings;
};

// Builds the conversation and starts the app-server on a detached worker thread. The
// runtime label is "Local · Linux" for a local folder, "WSL · {distribution} · Linux
// Codex and login" for a WSL share (there are none on Linux).
AgentConversation start_codex_conversation(std::string display_name, std::pair<std::size_t, std::size_t> group,
                                           codex::LaunchCommand command, std::string project_folder,
                                           codex::EnvPairs environment, codex::CodexSessionOptions options = {});

std::string runtime_label(std::string_view project_folder);

// The console's notice for an agent started with a program path that JSON cannot carry.
inline constexpr std::string_view kProgramPathNotUtf8 =
    "The program's path is not valid UTF-8; this agent reaches Kestrane's tools only through --kestrane-tool";

// The loopback tool bridge of an ACP agent: given the agent's environment pairs, it
// starts the bridge, appends VANTORELL_KESTRANE_ENDPOINT, _TOKEN and _EXE to them and
// returns the handle that keeps it alive, or the reason it could not start.
using ToolBridgeStarter = std::function<std::expected<std::shared_ptr<void>, std::string>(codex::EnvPairs&)>;

struct AcpConversationOptions {
    acp::AcpLaunchOptions launch;
    // Empty: this build has no tool bridge; the agent runs without the program's tools
    // (session/new and session/load then offer no MCP server).
    ToolBridgeStarter start_tool_bridge;
};

// "Kiro", "Cursor", "OpenCode" (and "Codex").
std::string provider_label(store::ProviderKind kind);

// Builds the conversation of a Kiro, Cursor or OpenCode agent: starts the tool bridge,
// then launches the agent (initialize is queued; its answer arrives through the poll).
// A failed start still gives a conversation, stopped, with the reason in `error`.
AgentConversation start_acp_conversation(std::string display_name, std::pair<std::size_t, std::size_t> group,
                                         store::ProviderKind provider, codex::LaunchCommand command,
                                         std::string project_folder, codex::EnvPairs environment,
                                         AcpConversationOptions options = {});

// The event an ACP session event becomes on the console.
ProviderEvent provider_event_from_acp(const acp::AcpEvent& event);

void poll_conversation(AgentConversation& conversation);

// Gives up the conversation's background work: its Codex start-up's result and its
// rollout import are dropped unread (a late result is never delivered).
void cancel_background_work(AgentConversation& conversation);

// A text the composer handed over: "/effort <level>" changes the effort (its outcome is
// a console row; for an ACP agent it is Kiro's effort command), anything else becomes a
// queued prompt row and the pending prompt. A prompt arriving while another waits is
// refused with the draft kept.
void accept_composer_text(AgentConversation& conversation, const std::string& text);

// A prompt that was not sent: an empty draft gets the text back, and the console marks
// the queued row of that text (or a new row) "not sent · draft retained".
void retain_unsent_prompt(ConversationConsole& console, const std::string& prompt);

// Whether the composer may hand a prompt over now, and whether it would wait.
bool conversation_ready_for_prompt(const AgentConversation& conversation);
bool conversation_turn_running(const AgentConversation& conversation);

// Session set-up: create an ACP session or load its saved one again (AcpCreate,
// AcpRetry); the Codex variants resume the saved thread, create one, or switch
// coordination on or off for the thread that exists (every Codex thread is offered the
// tools; the flag decides whether its calls are served).
struct AcpCreate {};
struct AcpRetry {};
struct RetryResume {};
struct CreateSession {
    std::string model;
    bool allow_edits = false;
    bool coordination = false;
};
struct EnableCoordination {};
struct DisableCoordination {};
using SessionSetupAction =
    std::variant<AcpCreate, AcpRetry, RetryResume, CreateSession, EnableCoordination, DisableCoordination>;

struct SetupRejected {
    std::string text;
    bool operator==(const SetupRejected&) const = default;
};
struct SetupFailed {
    std::string text;
    bool operator==(const SetupFailed&) const = default;
};
struct SetupDone {
    bool operator==(const SetupDone&) const = default;
};
using SessionSetupOutcome = std::variant<SetupRejected, SetupFailed, SetupDone>;

SessionSetupOutcome run_session_setup(AgentConversation& conversation, const SessionSetupAction& action);

// Status texts and queries.
enum class ActivityState : std::uint8_t {
    Ready = 0,
    Connecting = 1,
    Working = 2,
    TurnFinished = 3,
    NeedsApproval = 4,
    NeedsAttention = 5,
    AccountLimit = 6,
    Paused = 7,
    Offline = 8,
};
std::string_view activity_word(ActivityState state);

std::string conversation_status_text(const AgentConversation& conversation);
// The same text without a copy: a literal or a string the conversation holds.
std::string_view conversation_status_view(const AgentConversation& conversation);
// What that status says of an error its provider session reported, where the inspector is
// closed (the inspector, once open, says the error itself).
inline constexpr std::string_view kProviderErrorHint = "Provider error \xE2\x80\x94 open inspector";
ActivityState conversation_activity_state(const AgentConversation& conversation);

// What a card and the status line say of an agent whose provider needs an account and has
// none: its turns can only retry, so it reads as needing attention rather than working.
inline constexpr std::string_view kAccountNotSignedIn = "Account not signed in";
// True when a running Codex conversation has read its account, needs an OpenAI account
// (its model provider has no key of its own) and the provider reported none.
bool conversation_needs_sign_in(const AgentConversation& conversation);
std::string current_model_name(const AgentConversation& conversation);
std::string_view current_model_view(const AgentConversation& conversation);  // held by the conversation
std::string effort_display_label(const AgentConversation& conversation);
std::optional<std::string> conversation_error_text(const AgentConversation& conversation);
std::optional<std::string> active_session_id(const AgentConversation& conversation);
void set_agent_status_line(AgentConversation& conversation, std::string_view text);
// Sends the text as a new turn of the conversation's provider session now and shows it on
// the console as a sent prompt. "Agent is starting" while no session exists yet; else the
// session's own refusal (a turn still running, no thread yet, an empty prompt...).
std::expected<void, std::string> send_agent_prompt(AgentConversation& conversation, const std::string& prompt);
std::optional<std::string> last_agent_reply(const AgentConversation& conversation);
std::string recent_transcript_excerpt(const AgentConversation& conversation);
std::expected<void, std::string> set_conversation_model(AgentConversation& conversation, const std::string& model);
std::expected<std::string, std::string> set_conversation_effort(AgentConversation& conversation,
                                                                 const std::string& effort);

// The first non-empty line of text, trimmed and cut to 120 characters; none without one.
std::optional<std::string> first_line_preview(std::string_view text);
// The same line without a copy, empty without one.
std::string_view first_line_view(std::string_view text);

// The fake app-server script of the conversation self-check in this build's source tree.
std::string conversation_smoke_fixture();

// The provider event a Codex session event becomes on the console.
std::optional<ProviderEvent> provider_event_from_codex(const codex::CodexEvent& event);

// Limits of agent-supplied values that go into saved records (the settings document's
// own limits: a saved agent's thread id, a session record's model and effort).
inline constexpr std::size_t kMaxSavedSessionIdBytes = 200;
inline constexpr std::size_t kMaxSavedModelBytes = 512;
inline constexpr std::size_t kMaxSavedEffortBytes = 128;
// A session id that may be part of a file name: 1..200 ASCII letters, digits and "-".
bool is_safe_session_id(std::string_view id);

}  // namespace kestrane::console
