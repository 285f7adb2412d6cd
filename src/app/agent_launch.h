// Putting agents to work: the launches, starts and restarts of the main window and the
// shared rules every one of them obeys, plus the frame steps that follow them up (the
// restore of saved agents after a restart, the start-ups of terminal agents, the removal
// of conversations and the recording of a new session after an account switch).
//
// Limits, counted afresh on every call: at most 32 active processes (running terminals,
// terminal start-ups that have not reported, conversations whose provider has not
// ended) and at most 64 retained terminal agents (terminals, running or exited, and
// terminal start-ups; conversations do not count).
//
// Every operation runs on the UI thread against App, reports a refusal as one sentence
// and changes nothing when it refuses, except what the rules below name: an agent
// identity handed out before a later refusal stays handed out (it is already saved), and
// desks added by add_room_slots stay added. Settings changes are saved before anything
// starts, and a failed save puts the previous settings back, so memory never differs
// from the file.
//
// Structured agents: Codex starts through console::start_codex_conversation, the ACP
// agents (Kiro CLI, Cursor, OpenCode) through console::start_acp_conversation.
// Terminal agents start through AppContext::launch_terminal_session; while none is
// given they are refused.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "console/conversation.h"
#include "providers/accounts.h"
#include "providers/command.h"
#include "providers/discovery_worker.h"
#include "providers/environment.h"
#include "providers/providers.h"
#include "store/settings.h"

namespace kestrane::app {

inline constexpr std::size_t kMaxActiveProcesses = 32;
inline constexpr std::size_t kMaxRetainedAgents = 64;

namespace launch_text {
inline constexpr std::string_view kAccountMissing =
    "Saved provider account is missing. Select an account explicitly; no fallback was used.";
inline constexpr std::string_view kAccountMismatch = "Provider account does not match this agent.";
inline constexpr std::string_view kApiKeyUnsupported =
    "API-key authentication is not supported for this provider";
inline constexpr std::string_view kSlotOverflow = "Room slot limit exceeded";
inline constexpr std::string_view kStorageNeeded = "Resolve workspace storage before adding agent slots";
inline constexpr std::string_view kWaitForInstall = "Wait for installation to finish.";
inline constexpr std::string_view kActiveLimit = "Stop an agent before starting another (32 active maximum).";
inline constexpr std::string_view kTerminalWaitForInstall =
    "Wait for the provider installation to finish before launching.";
inline constexpr std::string_view kRetainedLimit =
    "Remove exited agents before adding more (64 retained maximum).";
inline constexpr std::string_view kTerminalActiveLimit =
    "32 local processes are already running. Stop one before launching another.";
inline constexpr std::string_view kEnterName = "Enter an agent name";
inline constexpr std::string_view kNameTaken =
    "That agent already has a desk. Select it to restart, or choose another name.";
inline constexpr std::string_view kChooseProvider = "Choose or install a provider first";
inline constexpr std::string_view kChooseFolder = "Choose an existing project folder";
inline constexpr std::string_view kTerminalGone = "Terminal no longer exists";
inline constexpr std::string_view kStopFirst = "Stop the terminal before restarting";
inline constexpr std::string_view kRestartLimit =
    "Stop a running process before restarting another (32 maximum).";
inline constexpr std::string_view kResumeWait = "Wait for the provider installation to finish before resuming.";
inline constexpr std::string_view kCapacity = "Agent capacity reached; stop an agent first.";
inline constexpr std::string_view kHistoryStorage = "Workspace storage is unavailable; session launch was not attempted.";
inline constexpr std::string_view kHistoryWorkspaceGone =
    "This session's project workspace is unavailable. Its provider conversation was not deleted.";
inline constexpr std::string_view kWorkspaceGone = "Workspace does not exist";
inline constexpr std::string_view kSignInWait = "Wait for the provider installation to finish before signing in.";
inline constexpr std::string_view kSignInCapacity = "Stop or remove an agent before opening a sign-in terminal.";
// When the application was given no terminal launcher (a test's or a tool's context).
inline constexpr std::string_view kNoTerminals =
    "Terminal agents are not available here; start a structured agent with ＋ agent.";
inline constexpr std::string_view kStartupDisconnected = "Process startup worker disconnected";
// A Codex terminal given the card's key whose arguments switch the shell snapshots on.
inline constexpr std::string_view kKeyIntoSnapshots =
    "These arguments turn on Codex's shell snapshots, which would copy the card's OpenAI key into its home. "
    "Remove that option or clear the key.";
}  // namespace launch_text

// A terminal agent in `terminals` that this application launched: the launch's facts
// (which a restart reuses) and its session, which a restart replaces in place.
class TerminalEntry final : public TerminalProcess {
 public:
  TerminalEntry(TerminalLaunch launch, std::unique_ptr<TerminalSession> session);
  std::uint64_t id() const override { return id_; }
  const std::string& name() const override { return name_; }
  void set_name(std::string name) override { name_ = std::move(name); }
  std::size_t workspace() const override { return workspace_; }
  std::size_t room() const override { return room_; }
  void set_place(std::size_t workspace, std::size_t room) override {
    workspace_ = workspace;
    room_ = room;
  }
  std::optional<providers::ProviderCli> provider() const override { return provider_; }
  std::string& activity_note() override { return activity_note_; }
  bool poll_exited() override { return session_->poll_exited(); }
  bool exited() const override { return session_->exited(); }
  std::optional<std::string> exit_text() const override { return session_->exit_text(); }

  const std::string& executable() const { return executable_; }
  // As given at launch: what a restart starts again and the saved settings hold.
  const std::vector<std::string>& arguments() const { return arguments_; }
  // What the running (or last) process was started with: arguments() and the options its
  // launch added for a key in its environment (add_terminal_desk). The desk's command as
  // shown is this one.
  const std::vector<std::string>& started_arguments() const { return started_arguments_; }
  // How many of arguments() are the recognised provider command's own.
  std::size_t command_arguments() const { return command_arguments_; }
  // The environment every start of this terminal gets (a sign-in terminal's); none: each
  // start takes the card's key of its moment.
  const std::optional<providers::EnvPairs>& kept_environment() const { return kept_environment_; }
  // The secret values among the pairs its current start was given (the card's key, an
  // account's): a screen may show them in part (Codex's sign-in shows as much of a key as
  // its field is wide), so the traced screen masks every run of them that shows, besides
  // what the session's redactor masks. A restart's replace those of the start before.
  const std::vector<std::string>& given_secrets() const { return given_secrets_; }
  // The saved account a sign-in terminal runs for.
  const std::optional<store::AccountId>& account() const { return account_; }
  TerminalSession& session() { return *session_; }
  void replace_session(std::unique_ptr<TerminalSession> session, std::vector<std::string> started_arguments,
                       const providers::EnvPairs& environment) {
    session_ = std::move(session);
    started_arguments_ = std::move(started_arguments);
    keep_given_secrets(environment);
  }
  // The terminal layer's session (none for a stand-in without a terminal).
  terminal::TerminalSession* terminal() { return session_->terminal(); }
  // The desk's line field ("Type a line for this process…").
  std::string& input_line() { return input_line_; }

  // What the diagnostic trace last wrote of this terminal.
  struct TraceState {
    std::string status;
    std::string screen;
  };
  TraceState trace;
  // The terminal's output count when the frame last looked (see poll_terminals).
  std::uint64_t output_seen = 0;

 private:
  void keep_given_secrets(const providers::EnvPairs& environment);

  std::string name_;
  std::string executable_;
  std::vector<std::string> arguments_;
  std::vector<std::string> started_arguments_;
  std::size_t command_arguments_;
  std::size_t workspace_;
  std::size_t room_;
  std::optional<providers::ProviderCli> provider_;
  std::optional<providers::EnvPairs> kept_environment_;
  std::optional<store::AccountId> account_;
  std::vector<std::string> given_secrets_;  // kept in memory only
  std::string activity_note_;
  std::string input_line_;
  std::uint64_t id_;  // unique in this process, kept across restarts
  std::unique_ptr<TerminalSession> session_;
};

// codex -> Codex, kiro -> Kiro CLI, cursor -> Cursor, opencode -> OpenCode.
using providers::provider_cli;
// The profile the provider layer works in (the context's, else this process's).
providers::ProviderProfile app_provider_profile(const App& app);

std::size_t active_processes(const App& app);
std::size_t retained_agents(const App& app);

// The session key typed for the CLI's provider as its variable: OPENAI_API_KEY (Codex),
// ANTHROPIC_API_KEY (Claude Code), CURSOR_API_KEY (Cursor); nothing for an empty key and
// for the other CLIs.
providers::EnvPairs session_key_environment(const App& app, std::optional<providers::ProviderCli> cli);

// The environment of a launch on the chosen account (none: the session key only). The
// account's home is prepared (which may extend `command`), then an API-key account's key
// is added: the session-only key typed on its card when there is one, else the key saved
// in the credential store (which is not kept in memory).
std::expected<providers::EnvPairs, std::string> resolve_launch_account(
    App& app, std::optional<store::AccountId> account, providers::ProviderCli cli,
    providers::Command& command);

// Terminals, terminal start-ups and conversations at that room's desks; a conversation
// whose agent holds a workspace-scoped manager role sits in the manager seat instead.
std::size_t room_occupancy(const App& app, std::size_t workspace, std::size_t room);

// Makes the room keep at least occupancy + extra desks, saving the raised count (in
// memory only during a self-check run).
std::optional<std::string> add_room_slots(App& app, std::size_t workspace, std::size_t room,
                                          std::size_t extra);

// The conversation of a new structured agent in the room, started the way every launch
// path starts it (an ACP agent with a loopback tool bridge of its own); the caller gives
// it its identity and appends it to the conversations. It runs in the workspace's project
// folder unless `folder` names another.
console::AgentConversation begin_agent_conversation(const App& app, store::ProviderKind kind, std::string name,
                                                    std::size_t workspace, std::size_t room,
                                                    providers::Command command, providers::EnvPairs environment,
                                                    const std::optional<std::string>& folder = std::nullopt);

// Starts a structured agent in the room with the first located installation of its CLI;
// its identity is saved before the provider starts. Returns the new agent's id.
std::expected<store::AgentId, std::string> start_agent_process(App& app, store::ProviderKind kind,
                                                                std::size_t workspace, std::size_t room,
                                                                std::optional<store::AccountId> account);
// The same with a given command instead of the located one (the conversation
// self-check's fake app-server).
std::expected<store::AgentId, std::string> start_agent_process_with(
    App& app, store::ProviderKind kind, std::size_t workspace, std::size_t room,
    std::optional<store::AccountId> account, const providers::Command& command);

// The launcher: starts the agent in the selected room on the launcher's account and
// selects it; a refusal goes to the status line (and a missing CLI opens the provider
// library).
void start_agent_from_launcher(App& app, store::ProviderKind kind);

// Queues a terminal agent: its start-up runs on a worker thread and reports through the
// entry's channel, which poll_terminal_startups drains. A recognised provider command
// gets the installation card's key in its environment (session_key_environment). Codex
// would keep that key in files of its home, so a Codex terminal given one starts with
// `-c features.shell_snapshot=false --no-daemon` after the located command's own
// arguments, less what the arguments given already say (Codex refuses a second
// `--no-daemon`); arguments that switch the snapshots on are refused while a key is
// given. The saved settings keep the arguments as given, and a restart decides again
// with the key of that moment.
std::optional<std::string> add_terminal_desk(App& app, std::size_t workspace, std::size_t room,
                                             std::string_view name, std::string executable,
                                             std::vector<std::string> arguments, bool save);

// Restarts an exited terminal in place (its session only), deciding as its first start
// did: a desk of the launch dialog with the card's key of now and the options that key
// calls for (see add_terminal_desk), a sign-in terminal with the environment it first
// had (its account's home); the options go after the same command arguments. Blocks for
// the process start.
std::optional<std::string> restart_terminal(App& app, std::size_t index);

// Brings a saved agent back: a conversation that resumes its saved Codex thread or loads
// its saved ACP session, with its name, model, effort and choices. An agent that is
// running already is left as it is; a stopped conversation of the agent is replaced at
// its position (as its next generation). The room, the installation, the capacity and
// the account are checked before a desk is added. `kept` is false for a temporary agent,
// which is never written to the saved agents.
std::expected<store::AgentId, std::string> resume_conversation(App& app, const store::ConversationProfile& profile,
                                                               bool kept);
// Opens a session of the history as a temporary agent in the first room of its
// workspace, named by the session's label (a new identity, saved first); an agent already
// on that session is returned as it is.
std::expected<store::AgentId, std::string> start_recent_session(App& app, const store::ProviderSessionRecord& session);
// resume_conversation for a kept agent; selects it, or reports the refusal.
void launch_saved_agent(App& app, const store::ConversationProfile& profile);

// Opens the CLI's own subscription sign-in in a temporary terminal desk of the selected
// room. Failures go to the status line, success to the provider panel's status.
void open_sign_in_terminal(App& app, providers::ProviderCli cli, const providers::Command& command,
                           bool device_code);
// The same for a saved account: the account is resolved first (its refusal is the
// status), and its environment (isolated home, VANTORELL_ISOLATED_ACCOUNT=1) is the
// terminal's, so the CLI keeps the new credentials in that home.
void open_sign_in_terminal(App& app, providers::ProviderCli cli, const providers::Command& command,
                           std::optional<store::AccountId> account, bool device_code);

// ---- Frame steps -------------------------------------------------------------------

// Step 9: once provider discovery has finished (and saving is enabled, outside a
// self-check run), builds the restore queue from the saved agents marked for restore
// whose loading at start-up is not switched off,
// then launches one per frame while no conversation is still starting. The selection is
// kept. True when it launched one (the frame repaints at once).
bool restore_saved_agents(App& app);

// Step 22: conversations marked for removal leave the list; the indexes into it follow.
void remove_marked_conversations(App& app);
// Step 22: the first conversation that switched accounts and has its new session gets
// that session written into its saved agent (at most one per frame).
void record_switched_sessions(App& app);

// Step 24: finished terminal start-ups join `terminals` (and the newest is selected);
// failures go to the status line.
void poll_terminal_startups(App& app);

}  // namespace kestrane::app
