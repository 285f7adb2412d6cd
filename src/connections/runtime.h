// The application runtime of one workspace: its registered connections, their sidecars,
// the sessions agents open on them, and every operation that speaks to a sidecar:
// connect, disconnect and forget, session opening and catalogues, the four application
// tools and the owner's access operations.
//
// Threads: the window thread and the connection host's workers call one runtime at the
// same time. Each operation runs on the calling thread and may block for its sidecar
// requests (each at most the request timeout). Locks, in the order they are taken: an
// admission stripe (one opening per connection and agent at a time), the registration
// lock, the sidecar lock, the table lock; the failure queue lock alone. No lock is held
// across a sidecar round trip: a request takes a shared reference to its sidecar and
// lets every lock go; what it then applies is checked again (the registration
// incarnation, the connection epoch, the session's identity, the caller's generation), so
// a reply for a replaced registration, a disconnected connection or a retired session
// changes nothing.
//
// The connection epoch: every disconnect and failure of a connection bumps it together
// with stopping its sidecar, under both locks; a connect notes it when it marks the
// connection connecting and marks it connected only if it is unchanged. So a connection
// is never connected without the sidecar that its connect started.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connections/protocol.h"
#include "connections/sidecar.h"
#include "connections/table.h"
#include "platform/dirs.h"

namespace kestrane::connections {

inline constexpr std::chrono::seconds kMaxRequestTimeout{30};
inline constexpr std::size_t kFailureQueueLimit = 16384;
inline constexpr std::uint64_t kFailurePollLimit = 64;
inline constexpr std::size_t kAdmissionStripes = 64;

// What sessions on a connection ask the application for, and who the client is.
struct ClientIdentity {
  std::vector<std::string> requested_capabilities;
  std::string client_name;
  std::string client_version;
};

// What one connection was registered with.
struct ApplicationRegistration {
  SidecarLaunch launch;
  std::string rerari_key;
  std::vector<std::string> requested_capabilities;
  std::string client_name;
  std::string client_version;
  std::uint64_t incarnation = 0;
};

// The right of one admitted agent generation to application work; the host clears `live`
// when the generation retires, and every holder of a copy sees it.
struct GenerationAuthority {
  std::shared_ptr<std::atomic<bool>> live;
  WorkspaceId workspace_id = 0;
  AgentId agent_id = 0;
  std::uint64_t generation = 0;
};
AppResult<GenerationAuthority> new_generation_authority(WorkspaceId workspace, AgentId agent,
                                                        std::uint64_t generation);

// Who runtime work acts for, as the host vouches for it. The owner's own work has no
// authority (agent 1, "Kestrane owner").
struct TrustedApplicationCaller {
  std::string display_name;
  WorkspaceId workspace_id = 0;
  AgentId agent_id = 0;
  std::optional<GenerationAuthority> authority;
};
// "Agent generation {n} is no longer admitted for application work" in the given class
// once the caller's authority was revoked.
std::optional<ApplicationError> check_generation_admitted(const TrustedApplicationCaller& caller, OutcomeClass cls);
SessionIdentity session_identity(const TrustedApplicationCaller& caller);

// What a connect sends besides the registration: a pairing with its one-time token, or a
// discovery path to reconnect with.
struct ConnectSpec {
  ConnectMode mode = ConnectMode::reconnect;
  std::optional<std::string> discovery_path;
  std::optional<std::string> credential_path;
  std::optional<SidecarPairing> pairing;
};

struct ForgetOutcome {
  std::optional<std::string> detail;
  OutcomeClass cls = OutcomeClass::uncertain;
  OutcomeClass disconnect_outcome = OutcomeClass::uncertain;
};

// A denial recorded in the table, and what closing the agent's session at the sidecar gave.
struct DenyOutcome {
  AppResult<std::optional<SidecarResponse>> close;
};

struct OpenResult {
  SessionHandle handle;
  bool created = false;
};

struct FailureEvent {
  std::string connection_id;
  LifecycleFailure failure;
};
struct FailureBatch {
  std::vector<FailureEvent> failures;
  std::size_t remaining = 0;
  bool dropped = false;
};

inline constexpr std::string_view kOwnerCloseReason = "Desktop owner closed the session";
inline constexpr std::string_view kSupersededCloseReason = "Desktop owner closed the superseded agent generation";
inline constexpr std::string_view kDenyReason = "Desktop owner denied application access";
inline constexpr std::string_view kRemoveReason = "Agent was removed from the workspace";

class ApplicationRuntime {
 public:
  static AppResult<std::shared_ptr<ApplicationRuntime>> create(
      WorkspaceId workspace, std::chrono::nanoseconds request_timeout,
      platform::EnvLookup app_env = platform::process_env_lookup());
  ApplicationRuntime(const ApplicationRuntime&) = delete;
  ApplicationRuntime& operator=(const ApplicationRuntime&) = delete;
  ~ApplicationRuntime();

  WorkspaceId workspace_id() const { return workspace_; }

  // --- registrations and failures ---
  AppResult<void> register_application_connection(const ConnectionAccess& access, const SidecarLaunch& launch,
                                                  const ClientIdentity& client);
  AppResult<ApplicationRegistration> registration_snapshot(std::string_view connection_id) const;
  AppResult<void> queue_connection_failures(std::string_view connection_id, const std::vector<LifecycleFailure>& failures);
  AppResult<FailureBatch> poll_connection_failures(std::uint64_t limit);

  // --- connect, disconnect, forget ---
  // The sidecar's reply; a refusing reply is returned after the connection was failed.
  AppResult<SidecarResponse> connect_application_connection(std::string_view connection_id,
                                                            std::string_view tool_call_id, ConnectSpec spec);
  // The reply to "disconnect" or the error of sending it, after the teardown, which runs
  // in every case; or the teardown's own error.
  AppResult<SidecarResponse> disconnect_application_connection(std::string_view connection_id,
                                                               std::string_view tool_call_id,
                                                               std::uint64_t expected_incarnation);
  AppResult<ForgetOutcome> forget_application_connection(std::string_view connection_id,
                                                         std::string_view tool_call_id);
  AppResult<void> apply_stopped_sidecars(const std::vector<std::pair<std::string, std::string>>& stopped);
  AppResult<void> reap_stopped_sidecars();

  // --- sessions ---
  AppResult<OpenResult> open_application_session(const TrustedApplicationCaller& caller,
                                                 std::string_view connection_id, std::string_view tool_call_id);
  AppResult<void> list_session_actions(const TrustedApplicationCaller& caller, const SessionHandle& handle,
                                       std::string_view tool_call_id, std::string_view command_name);
  AppResult<std::optional<SidecarResponse>> close_application_session(std::string_view connection_id, AgentId agent,
                                                                      std::string_view tool_call_id,
                                                                      std::string_view reason);
  AppResult<std::optional<SessionHandle>> close_session_in_table(std::string_view connection_id, AgentId agent);
  AppResult<std::optional<SidecarResponse>> send_close_session(const std::optional<SessionHandle>& handle, AgentId agent,
                                                               std::string_view tool_call_id, std::string_view reason);

  // --- tools ---
  AppResult<DispatchOutput> run_application_tool_call(const TrustedApplicationCaller& caller, std::string_view tool,
                                                      std::string_view tool_call_id, json::Value arguments);
  AppResult<std::vector<AdvertisedAction>> list_actions_for_caller(const TrustedApplicationCaller& caller,
                                                                   std::string_view tool_call_id,
                                                                   const ActionsArguments& arguments);
  AppResult<ObservationBatch> observe_for_caller(const TrustedApplicationCaller& caller, std::string_view tool_call_id,
                                                 const ObserveArguments& arguments);
  AppResult<InvocationOutcome> invoke_for_caller(const TrustedApplicationCaller& caller, std::string_view tool_call_id,
                                                 const InvokeArguments& arguments);

  // --- owner access ---
  // A refusal changed nothing; a DenyOutcome means the denial is recorded, whatever the close gave.
  AppResult<DenyOutcome> deny_application_agent(std::string_view connection_id, AgentId agent,
                                                std::string_view request_id, std::string_view reason);
  AppResult<DenyOutcome> remove_application_agent(std::string_view connection_id, AgentId agent,
                                                  std::string_view request_id);
  AppResult<bool> regrant_application_agent(std::string_view connection_id, AgentId agent);
  AppResult<std::optional<SidecarResponse>> close_session_for_owner(const SessionHandle& handle, AgentId agent,
                                                                    std::string_view request_id,
                                                                    std::string_view reason);
  AppResult<SidecarResponse> disconnect_connection_by_id(std::string_view connection_id, std::string_view request_id);

  // --- shared steps ---
  AppResult<SidecarResponse> send_application_request(std::string_view connection_id, std::uint64_t incarnation,
                                                      const SidecarRequest& request);
  void discard_admitted_session(WorkspaceId workspace, AgentId agent, const SessionHandle& handle);

  // --- inspection (tests, the host's views) ---
  // Runs `read` on the table under the table lock.
  void read_table(const std::function<void(const ConnectionTable&)>& read) const;
  // Whether the connection is connected while no sidecar is registered for it.
  bool connected_without_sidecar(std::string_view connection_id) const;
  std::shared_ptr<SidecarProcess> sidecar(std::string_view connection_id) const;
  // Called at fixed points of an operation ("connect:snapshot", "connect:replied",
  // "open:replied", "invoke:admitted", "invoke:replied") with no lock held, so that a
  // test can make another thread's work happen exactly there. Set before any call.
  void set_stage_hook(std::function<void(std::string_view)> hook) { stage_hook_ = std::move(hook); }

 private:
  void stage(std::string_view name) const {
    if (stage_hook_) stage_hook_(name);
  }
  ApplicationRuntime(WorkspaceId workspace, std::chrono::nanoseconds timeout, platform::EnvLookup env);

  // Fails the connection (phase, last error, sessions, sidecar) when its registration
  // still has the incarnation and the connection the epoch.
  AppResult<void> fail_application_connection(std::string_view connection_id, std::uint64_t incarnation,
                                              std::uint64_t epoch, std::string_view reason);
  AppResult<std::vector<LifecycleFailure>> teardown(std::string_view connection_id,
                                                    std::optional<std::uint64_t> incarnation);
  std::mutex& stripe(std::string_view connection_id, AgentId agent);
  void abandon_setup(const TrustedApplicationCaller& caller, const SessionHandle& handle, std::string_view tool_call_id);
  void abandon_retired(const TrustedApplicationCaller& caller, const SessionHandle& handle,
                       std::string_view tool_call_id);
  AppResult<void> try_reap_stopped_sidecars();

  const WorkspaceId workspace_;
  const std::chrono::nanoseconds timeout_;
  std::array<std::mutex, kAdmissionStripes> stripes_;

  mutable std::shared_mutex registration_mutex_;
  std::map<std::string, ApplicationRegistration, std::less<>> registrations_;

  mutable std::shared_mutex sidecar_mutex_;
  SidecarRegistry sidecars_;

  mutable std::mutex table_mutex_;
  ConnectionTable table_;

  std::mutex queue_mutex_;
  std::deque<FailureEvent> failures_;
  std::atomic<bool> dropped_{false};
  std::function<void(std::string_view)> stage_hook_;
};

}  // namespace kestrane::connections
