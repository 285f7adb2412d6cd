// The connection table of one workspace's application runtime: the registered
// connections with their phase, last error and per-agent generation floors, the sessions
// agents hold on them (capabilities, action catalogue, observation buffer, pending
// invocations), and every rule that admits, changes or retires them.
//
// A plain value: every operation is synchronous, does no I/O, never waits, and either
// succeeds or refuses with a full sentence, changing nothing (the one exception is the
// generation counter a refused admission may already have advanced). The runtime keeps
// the table behind its table lock and speaks to the sidecar between operations; the
// incarnation of a registration and the generation and stream ID of a session are what
// let a later operation see that the state moved on meanwhile.
//
// Maps keyed by text order their keys by bytes (a proper prefix first); agent IDs are
// ordered as numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "connections/protocol.h"

namespace kestrane::connections {

using AgentId = std::uint64_t;
using WorkspaceId = std::uint64_t;

inline constexpr std::size_t kConnectionLimit = 32;
inline constexpr std::size_t kSessionLimit = 64;
inline constexpr std::size_t kCapabilityLimit = 64;
inline constexpr std::size_t kActionLimit = 256;
inline constexpr std::size_t kPendingInvocationLimit = 8;
inline constexpr std::size_t kObservationLimit = 128;
inline constexpr std::uint64_t kReadLimit = 64;
inline constexpr std::size_t kArgumentBytesLimit = 32768;
inline constexpr std::size_t kObservationBytesLimit = 32768;
inline constexpr std::size_t kDisplayNameLimit = 120;
inline constexpr std::size_t kDescriptionLimit = 4096;

inline constexpr std::string_view kCloseReconcileConnect =
    "Sidecar closed before the application outcome was reconciled; do not replay with a new request ID";
inline constexpr std::string_view kCloseReconcileDisconnect =
    "Application connection closed before the outcome was reconciled; do not replay with a new request ID";
inline constexpr std::string_view kGapReason = "Observation revision gap";
inline constexpr std::string_view kOverflowReason = "Corvane observation buffer exceeded its bound";

// What decides who may use a connection, and where it belongs.
struct ConnectionAccess {
  std::string connection_id;
  std::string display_name;
  std::string rerari_key;
  std::set<AgentId> allowed_agents;
  std::set<AgentId> denied_agents;
  bool allow_all_workspace_agents = true;
  WorkspaceId workspace_id = 0;
};

// Denial wins over both other rules.
bool is_eligible(const ConnectionAccess& access, AgentId agent);

struct PendingInvocation {
  std::string request_id;
  std::string session_id;
  std::string action_name;
  std::uint64_t generation = 0;
  std::uint64_t definition_revision = 0;
  bool operator==(const PendingInvocation&) const = default;
};

struct ApplicationSession {
  std::string stream_id;
  std::deque<ApplicationObservation> observations;
  AgentId agent_id = 0;
  std::uint64_t generation = 0;
  std::set<std::string> requested_capabilities;
  std::set<std::string> granted_capabilities;
  std::uint64_t action_revision = 0;
  std::map<std::string, AdvertisedAction> actions;
  std::uint64_t observation_revision = 0;
  std::map<std::string, PendingInvocation> pending_invocations;
  bool active = false;
  bool resync_pending = false;
};

using SessionMap = std::map<std::string, ApplicationSession, std::less<>>;

struct ApplicationConnection {
  ConnectionAccess access;
  std::optional<std::string> last_error;
  std::uint64_t incarnation = 0;
  std::map<AgentId, std::uint64_t> session_generations;  // the floor: last generation handed out or burnt
  SessionMap sessions;
  ConnectionPhase phase = ConnectionPhase::disconnected;
  // Moves on with every connect, disconnect and failure, so that a connect can tell
  // whether its connection was taken down while its request was in flight.
  std::uint64_t epoch = 0;
};

// How a tool call or an owner operation names a session.
struct SessionHandle {
  std::string connection_id;
  std::string session_id;
  std::string stream_id;
  std::uint64_t generation = 0;
  std::uint64_t incarnation = 0;
  bool operator==(const SessionHandle&) const = default;
};

// An invocation whose outcome became unknown when its connection closed or its sidecar
// stopped: always uncertain, never with a result.
struct LifecycleFailure {
  std::string request_id;
  std::string message;
  OutcomeClass cls = OutcomeClass::uncertain;
  bool operator==(const LifecycleFailure&) const = default;
};

template <class T>
using TableResult = std::expected<T, std::string>;

using ConnectionMap = std::map<std::string, ApplicationConnection, std::less<>>;

class ConnectionTable {
 public:
  const ConnectionMap& connections() const { return connections_; }
  std::uint64_t registration_counter() const { return counter_; }
  // For tests of the exhaustion rules.
  void set_registration_counter(std::uint64_t value) { counter_ = value; }
  ApplicationConnection* mutable_connection(std::string_view id);

  // --- registry ---
  TableResult<std::uint64_t> add_connection(const ConnectionAccess& access);
  TableResult<const ApplicationConnection*> find_owner_connection(WorkspaceId workspace, std::string_view id) const;
  TableResult<const ApplicationConnection*> find_caller_connection(WorkspaceId workspace, std::string_view id) const;
  TableResult<std::uint64_t> connection_incarnation(WorkspaceId workspace, std::string_view id) const;
  TableResult<void> mark_connecting(WorkspaceId workspace, std::string_view id);
  TableResult<void> mark_connected(WorkspaceId workspace, std::string_view id);
  // Phase failed, the reason (cut to 1024 bytes) as last error, every session retired;
  // one failure per invocation that was pending, in session then request ID order.
  TableResult<std::vector<LifecycleFailure>> fail_connection(WorkspaceId workspace, std::string_view id,
                                                             std::string_view reason);
  TableResult<std::vector<LifecycleFailure>> disconnect_connection(WorkspaceId workspace, std::string_view id);
  TableResult<void> forget_connection(WorkspaceId workspace, std::string_view id);
  std::vector<ConnectionSummary> list_workspace_connections(WorkspaceId workspace, AgentId agent) const;

  // --- access lists (owner) ---
  // Adds the agent to the denied agents and retires its session, returning its handle.
  TableResult<std::optional<SessionHandle>> deny_agent(WorkspaceId workspace, std::string_view id, AgentId agent);
  // Whether the agent had been denied; unless all agents are allowed it is then allowed.
  TableResult<bool> regrant_agent(WorkspaceId workspace, std::string_view id, AgentId agent);

  // --- sessions ---
  TableResult<SessionHandle> admit_session(WorkspaceId workspace, AgentId agent, std::string_view id,
                                           const std::vector<std::string>& requested);
  TableResult<const ApplicationSession*> find_session(WorkspaceId workspace, AgentId agent,
                                                      const SessionHandle& handle) const;
  TableResult<void> activate_session(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                     const std::vector<std::string>& granted);
  TableResult<void> discard_session(WorkspaceId workspace, AgentId agent, const SessionHandle& handle);
  // The owner's removal of an agent's session on a connection, if it holds one.
  TableResult<std::optional<SessionHandle>> close_agent_session(WorkspaceId workspace, std::string_view id,
                                                                AgentId agent);
  TableResult<void> store_catalogue(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                    std::uint64_t revision, const std::vector<AdvertisedAction>& actions);
  TableResult<std::vector<AdvertisedAction>> read_session_catalogue(WorkspaceId workspace, AgentId agent,
                                                                    const SessionHandle& handle) const;

  // --- invocations and observations ---
  TableResult<PendingInvocation> admit_invocation(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                                  std::string_view request_id, std::string_view action_name,
                                                  std::uint64_t definition_revision, const json::Value& arguments);
  TableResult<InvocationOutcome> settle_invocation(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                                   InvocationOutcome outcome);
  // Removes a pending invocation without an outcome (a request that was never sent).
  TableResult<void> withdraw_invocation(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                        std::string_view request_id);
  TableResult<void> append_observation(std::string_view connection_id, std::string_view session_id,
                                       std::uint64_t generation, ApplicationObservation observation);
  TableResult<ObservationBatch> read_observation_batch(WorkspaceId workspace, AgentId agent,
                                                       const SessionHandle& handle, std::uint64_t after_revision,
                                                       std::uint64_t limit) const;

 private:
  TableResult<ApplicationConnection*> owner(WorkspaceId workspace, std::string_view id);
  TableResult<ApplicationSession*> resolve(WorkspaceId workspace, AgentId agent, const SessionHandle& handle);
  TableResult<const ApplicationSession*> resolve(WorkspaceId workspace, AgentId agent,
                                                 const SessionHandle& handle) const;
  static std::vector<LifecycleFailure> drain(ApplicationConnection& connection, std::string_view message);
  static void retire(ApplicationConnection& connection, SessionMap::iterator session);

  std::uint64_t counter_ = 0;
  ConnectionMap connections_;
};

// Checks a capability list: at most 64 entries, each an identifier, none twice.
std::optional<std::string> validate_capability_list(const std::vector<std::string>& list);

}  // namespace kestrane::connections
