// The application connection host: the desktop owner of one application runtime per
// workspace, the stored connections and their registration authority, the admission of
// agents' application work and of the owner's access decisions, the background jobs that
// carry them out, the bounded list of recent outcomes, the metadata persistence queue and
// the location of the packaged sidecar.
//
// Threads: all host state belongs to the UI thread. Every blocking step (a sidecar
// request, a file write) runs as a background job on a worker thread of its own, at most
// 32 at a time; a worker owns its payload, shares only the runtime (internally locked),
// a generation's live flag and the message channel, and reports exactly once. The frame
// drains at most 16 reports.
//
// Per frame, in this order: sync_workspace_runtimes, poll_application_sessions,
// start_owner_polls, route_pending_application_calls(16); the caller delivers each
// returned (job id, result) to whoever waits for it.
//
// Work that cannot start never holds on to anything: a worker thread that fails to start
// gives back its job ID, its persistence reservation and its place in the owner order,
// and the failure is an outcome (or the refusal of the call that asked for it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "connections/registration.h"
#include "connections/runtime.h"
#include "connections/store.h"
#include "platform/channel.h"
#include "platform/clock.h"

namespace kestrane::connections {

inline constexpr std::size_t kJobLimit = 32;
inline constexpr std::size_t kRoutedPerFrame = 16;
inline constexpr std::size_t kOutcomeLimit = 128;
inline constexpr std::size_t kPersistenceLimit = 96;
inline constexpr std::size_t kWorkspaceConnectionLimit = 32;
inline constexpr std::chrono::milliseconds kPollInterval{500};
inline constexpr std::chrono::seconds kHostRequestTimeout{30};
inline constexpr AgentId kOwnerAgent = 1;
inline constexpr std::string_view kOwnerName = "Kestrane owner";

// One agent conversation as the window runs it: admitted while it has not ended.
struct AgentPresence {
  WorkspaceId workspace_id = 0;
  AgentId agent_id = 0;
  std::uint64_t generation = 0;
  bool admitted = false;
  bool operator==(const AgentPresence&) const = default;
};

struct ApplicationOutcome {
  std::string message;
  std::optional<std::string> connection_id;
  WorkspaceId workspace_id = 0;
  OutcomeClass cls = OutcomeClass::completed;
  bool operator==(const ApplicationOutcome&) const = default;
};
StatusEvent status_event_of(const ApplicationOutcome& outcome);
// The word the panels show for a class: "refused", "accepted", "completed", "failed",
// "cancelled", "uncertain".
std::string_view outcome_word(OutcomeClass cls);

// An owner decision on one connection. A pairing token lives in wiped memory and goes
// only to the sidecar.
struct PairAction {
  std::string connection_id;
  std::string endpoint;
  platform::SecretBytes token;
  std::optional<std::string> expiry_label;
};
struct ReconnectAction {
  std::string connection_id;
};
struct DisconnectAction {
  std::string connection_id;
};
struct ForgetAction {
  std::string connection_id;
};
struct CloseSessionAction {
  std::string connection_id;
  AgentId agent_id = 0;
};
struct DenyAction {
  std::string connection_id;
  AgentId agent_id = 0;
};
struct RemoveAction {
  std::string connection_id;
  AgentId agent_id = 0;
};
struct RegrantAction {
  std::string connection_id;
  AgentId agent_id = 0;
};
using OwnerAccessAction = std::variant<PairAction, ReconnectAction, DisconnectAction, ForgetAction, CloseSessionAction,
                                       DenyAction, RemoveAction, RegrantAction>;
inline constexpr std::array<std::string_view, 8> kOwnerOperationNames{
    "pair", "reconnect", "disconnect", "forget", "close session", "deny", "remove", "regrant"};
std::string_view operation_name(const OwnerAccessAction& action);
const std::string& action_connection(const OwnerAccessAction& action);
std::optional<AgentId> action_agent(const OwnerAccessAction& action);
bool is_persisting(const OwnerAccessAction& action);

// What a finished job gives: a JSON value, or an error with its class.
struct JobError {
  std::string message;
  OutcomeClass cls = OutcomeClass::failed_no_effect;
  // A denial that reached the runtime but whose session close failed: the stored record
  // still takes the denial.
  bool access_changed = false;
  bool operator==(const JobError&) const = default;
};
using JobResult = std::expected<json::Value, JobError>;

struct FinishedCall {
  std::uint64_t job_id = 0;
  JobResult result;
};

// The summary of a finished background job, as its worker sends it back.
struct OwnerActionJob {
  bool agent_scoped = false;
  AgentId agent_id = 0;
  bool persisting = false;
  std::uint64_t owner_version = 0;
  std::string connection_id;
  std::string operation;
  WorkspaceId workspace_id = 0;
  std::uint64_t incarnation = 0;
};
struct ToolCallJob {};
struct PollJob {
  WorkspaceId workspace_id = 0;
  std::optional<std::vector<ConnectionSummary>> connections;
  std::vector<FailureEvent> failures;
};
struct PersistenceJob {
  std::optional<std::string> connection_id;
  WorkspaceId workspace_id = 0;
  std::string operation;
  std::optional<FinishedCall> pending;  // handed on when the write has finished
};
using BackgroundJob = std::variant<OwnerActionJob, ToolCallJob, PollJob, PersistenceJob>;

struct WorkerMessage {
  JobResult result;
  BackgroundJob job;
  std::uint64_t job_id = 0;
};

// The registration authority of one active connection.
struct RegistrationEntry {
  std::shared_ptr<OwnerTurnGate> authority;
  std::uint64_t incarnation = 0;
  std::uint64_t next_owner_version = 1;
  std::map<AgentId, std::uint64_t> agent_versions;
};

struct HostOptions {
  std::vector<WorkspaceId> workspaces;               // of the settings, in their order
  std::optional<std::filesystem::path> store_path;   // none: no profile folders, no store
  SidecarLocation location;
  std::shared_ptr<const platform::Clock> clock;
  std::chrono::nanoseconds request_timeout = kHostRequestTimeout;
  platform::EnvLookup env = platform::process_env_lookup();
  // Starts a detached worker; a failure's text comes back. Tests make it fail.
  std::function<std::optional<std::string>(std::function<void()>)> start_worker;
};

// The store path in the profile's configuration folder; none without one.
std::optional<std::filesystem::path> store_path_in(const std::optional<std::filesystem::path>& config_dir);
// "desktop-{letters and digits of the operation, at most 12}-{n}".
std::string host_request_id(std::string_view operation, std::uint64_t n);

class ApplicationHost {
 public:
  using Key = std::pair<WorkspaceId, std::string>;

  explicit ApplicationHost(HostOptions options);
  ApplicationHost(const ApplicationHost&) = delete;
  ApplicationHost& operator=(const ApplicationHost&) = delete;

  // --- per frame ---
  void sync_workspace_runtimes(const std::vector<WorkspaceId>& workspaces);
  void poll_application_sessions(const std::vector<AgentPresence>& agents);
  void start_owner_polls();
  std::vector<FinishedCall> route_pending_application_calls(std::size_t limit);

  // --- on demand ---
  std::expected<std::uint64_t, std::string> start_application_tool_call(WorkspaceId workspace, AgentId agent,
                                                                        std::string_view display_name,
                                                                        std::string tool, std::string tool_call_id,
                                                                        json::Value arguments);
  std::expected<std::uint64_t, std::string> apply_owner_access_action(WorkspaceId workspace, OwnerAccessAction action);
  std::optional<std::string> add_application_connection(const ConnectionConfig& config);
  // The metadata revision (64 hex digits), or nothing without a record and registration.
  std::optional<std::string> project_connection_metadata(WorkspaceId workspace, std::string_view connection_id) const;
  // One view per stored connection of the workspace, in connection ID order; the
  // eligibility is the default caller's.
  std::vector<ConnectionView> project_connection_views(WorkspaceId workspace, AgentId default_caller) const;
  void shut_down_application_connections();

  // --- state ---
  bool shutting_down() const { return shutting_down_; }
  // Jobs running or deferred, or a metadata write queued: the exit waits for these.
  bool busy() const {
    return !pending_jobs_.empty() || !deferred_.empty() || !persistence_queue_.empty() || !ready_.empty();
  }
  // Finished calls beyond one frame's share, routed by the next call.
  bool calls_waiting() const { return !ready_.empty(); }
  // Work beside the periodic owner polls (what the exit dialog and the panel's indicator mean).
  std::size_t pending_work() const;
  bool persisting() const { return persistence_in_flight_ || !persistence_queue_.empty(); }
  // When the next owner poll is due, while any workspace has a connection.
  std::optional<std::chrono::steady_clock::time_point> next_poll_due() const;
  const std::deque<ApplicationOutcome>& outcomes() const { return outcomes_; }
  std::vector<ApplicationOutcome> workspace_outcomes(WorkspaceId workspace) const;
  const std::optional<std::string>& metadata_problem() const { return metadata_problem_; }
  const std::optional<std::string>& sidecar_problem() const { return sidecar_problem_; }
  // The stored record of a connection, or none.
  const ConnectionConfig* connection(WorkspaceId workspace, std::string_view connection_id) const;
  std::size_t connection_count() const { return connections_.size(); }
  const std::map<Key, RegistrationEntry>& registrations() const { return registrations_; }
  const std::map<Key, ConnectionSummary>& connection_summaries() const { return summaries_; }
  std::shared_ptr<ApplicationRuntime> runtime(WorkspaceId workspace) const;
  std::size_t pending_jobs() const { return pending_jobs_.size(); }
  std::size_t deferred_jobs() const { return deferred_.size(); }
  std::size_t queued_writes() const { return persistence_queue_.size(); }
  std::size_t polls_in_flight() const { return polls_in_flight_.size(); }
  std::size_t reserved_persistence() const { return reserved_persistence_; }
  const std::map<AgentId, AgentPresence>& agent_presence() const { return agent_presence_; }
  const std::map<AgentId, GenerationAuthority>& generation_authorities() const { return authorities_; }
  const SidecarLocation& location() const { return location_; }
  // The channel the workers report on; its wake-up may be set before any job starts.
  const std::shared_ptr<platform::Channel<WorkerMessage>>& messages() const { return messages_; }
  std::uint64_t take_job_id() { return next_job_id_.fetch_add(1); }

 private:
  // Whether `agents` are the presence already held, with every admitted agent's
  // authority in place (poll_application_sessions would change nothing).
  bool sessions_settled(const std::vector<AgentPresence>& agents);
  struct LifecycleKey {
    WorkspaceId workspace_id = 0;
    std::string connection_id;
    std::string operation;
    std::optional<AgentId> agent_id;
    std::optional<std::string> session;
    auto operator<=>(const LifecycleKey&) const = default;
  };
  struct LifecycleJob {
    OwnerActionJob job;
    std::string request_id;
    std::optional<ConnectionConfig> config;
    std::optional<OwnerAccessAction> action;
    std::optional<SessionHandle> session;
    std::shared_ptr<ApplicationRuntime> runtime;
  };
  struct QueuedWrite {
    PersistenceJob job;
    // Records are shared, never changed in place: a snapshot of the table costs a pointer
    // per connection on the UI thread.
    std::vector<std::shared_ptr<const ConnectionConfig>> snapshot;
    std::shared_ptr<const std::vector<PreservedEntry>> preserved;
    std::string failure_prefix;
  };

  std::chrono::steady_clock::time_point now() const { return clock_->now(); }
  void record(ApplicationOutcome outcome);
  void record_result(WorkspaceId workspace, std::string_view connection_id, std::string_view operation,
                     const JobResult& result);
  std::optional<std::string> activate(const ConnectionConfig& config);
  bool persistence_full() const;
  std::optional<FinishedCall> enqueue_persistence(WorkspaceId workspace, std::optional<std::string> connection_id,
                                                  std::string operation, std::optional<FinishedCall> pending);
  void start_deferred_jobs();
  // Starts a worker for the job; false (the ID given back) when no thread could start.
  std::optional<std::string> start_job(std::uint64_t job_id, std::function<void()> body);
  void run_lifecycle_cleanup(WorkspaceId workspace, OwnerAccessAction action);
  void submit_lifecycle_job(LifecycleKey key, LifecycleJob job);
  std::optional<std::string> start_lifecycle(LifecycleJob job);
  void complete_persistence(const WorkerMessage& message, std::vector<FinishedCall>& out);
  void complete_owner_action(WorkerMessage message, std::vector<FinishedCall>& out);

  std::shared_ptr<platform::Channel<WorkerMessage>> messages_;
  std::optional<std::filesystem::path> store_path_;
  SidecarLocation location_;
  std::shared_ptr<const platform::Clock> clock_;
  std::chrono::nanoseconds request_timeout_;
  platform::EnvLookup env_;
  std::function<std::optional<std::string>(std::function<void()>)> start_worker_;

  std::deque<QueuedWrite> persistence_queue_;
  std::deque<ApplicationOutcome> outcomes_;
  std::optional<std::string> sidecar_problem_;
  std::optional<std::string> metadata_problem_;
  // Why the store file was left as it was at start; while set nothing is written to it.
  std::optional<std::string> store_unreadable_;
  std::shared_ptr<const std::vector<PreservedEntry>> preserved_ = std::make_shared<const std::vector<PreservedEntry>>();
  std::chrono::steady_clock::time_point next_poll_at_;
  std::map<Key, std::shared_ptr<const ConnectionConfig>> connections_;
  std::map<Key, RegistrationEntry> registrations_;
  std::uint64_t next_incarnation_ = 1;
  std::map<WorkspaceId, std::shared_ptr<ApplicationRuntime>> runtimes_;
  std::map<Key, ConnectionSummary> summaries_;
  std::set<std::uint64_t> pending_jobs_;
  std::map<LifecycleKey, LifecycleJob> deferred_;
  std::uint64_t reserved_persistence_ = 0;
  std::map<WorkspaceId, std::uint64_t> polls_in_flight_;
  std::atomic<std::uint64_t> next_job_id_{1};
  std::map<AgentId, AgentPresence> agent_presence_;
  std::map<AgentId, GenerationAuthority> authorities_;
  // Scratch space of the per-frame checks, kept so that a frame reuses it.
  std::vector<AgentPresence> sorted_presence_;
  std::vector<WorkspaceId> sorted_workspaces_;
  // The last lists the checks found settled, while the maps they were checked against
  // stay as they were: the same list again is settled without sorting it or walking the
  // maps (the idle frame's case).
  std::vector<AgentPresence> settled_presence_;
  bool presence_settled_ = false;
  std::vector<WorkspaceId> settled_workspaces_;
  bool workspaces_settled_ = false;
  bool persistence_in_flight_ = false;
  bool shutting_down_ = false;
  // Results that are ready without a worker (a job whose thread could not start).
  std::vector<FinishedCall> ready_;
};

}  // namespace kestrane::connections
