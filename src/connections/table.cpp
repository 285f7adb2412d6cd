/*
 * Keeps application connections in memory, with the callers' sessions on them and, per session,
 * the action catalogue, pending requests and buffered observations. A connection is registered,
 * marked connecting and then connected; only then can a caller be admitted, and its session must
 * be activated with granted capabilities before it takes a catalogue or invocations. Admission
 * hands out a SessionHandle, and the caller-side session methods pass it through resolve, which
 * refuses a handle that no longer matches the table. Failing or disconnecting a connection empties
 * it of sessions and reports their pending requests as uncertain. Refusals come back as text in
 * the result rather than as exceptions.
 */
#include "connections/table.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace kestrane::connections {

namespace {

// Ceiling for incarnations and session generations. Both stop here instead of wrapping, because a
// reused number would let an old handle match again.
constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_next(std::uint64_t v) { return v == kLargest ? kLargest : v + 1; }

// Wraps a refusal text so that it converts to the error side of whichever TableResult the method
// returns.
std::unexpected<std::string> no(std::string text) { return std::unexpected(std::move(text)); }

// Builds the observation that stands in for lost history. It takes the cause's revision and tick,
// so it occupies the cause's place in the sequence; the cause's other content is not carried over.
ApplicationObservation marker(const ApplicationObservation& cause, std::string_view reason) {
  ApplicationObservation m;
  m.kind = "resync_required";
  m.revision = cause.revision;
  m.server_tick = cause.server_tick;
  m.reason = std::string(reason);
  return m;
}

// Collects the values that resolve later compares. The incarnation comes from the connection and
// the rest of the session identity from the session, so a change in either makes the handle stale.
SessionHandle handle_of(const ApplicationConnection& c, const std::string& session_id, const ApplicationSession& s) {
  return SessionHandle{c.access.connection_id, session_id, s.stream_id, s.generation, c.incarnation};
}

}  // namespace

// Denial wins: an agent on both lists is refused, and so is a denied agent when all workspace
// agents are allowed. An agent on neither list depends on the workspace-wide flag alone.
bool is_eligible(const ConnectionAccess& access, AgentId agent) {
  if (access.denied_agents.contains(agent)) return false;
  return access.allow_all_workspace_agents || access.allowed_agents.contains(agent);
}

// Returns nothing when the list is acceptable, else the first refusal. An empty list passes, and a
// list of exactly kCapabilityLimit entries is still accepted.
std::optional<std::string> validate_capability_list(const std::vector<std::string>& list) {
  if (list.size() > kCapabilityLimit) return fmt::format("Capability limit is {}", kCapabilityLimit);
  // Views are enough here, since they point into the caller's list, which outlives this set.
  std::set<std::string_view> seen;
  for (const std::string& cap : list) {
    if (auto refusal = check_identifier("capability", cap)) return refusal;
    if (!seen.insert(cap).second) return std::string("Duplicate requested capability");
  }
  return std::nullopt;
}

// The result is null for an unknown ID, and no workspace is checked, so the caller must have
// established both beforehand.
ApplicationConnection* ConnectionTable::mutable_connection(std::string_view id) {
  auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : &it->second;
}

// --- registry -----------------------------------------------------------------

TableResult<std::uint64_t> ConnectionTable::add_connection(const ConnectionAccess& access) {
  if (auto r = check_identifier("connection ID", access.connection_id)) return no(std::move(*r));
  if (auto r = check_identifier("Rerari key", access.rerari_key)) return no(std::move(*r));
  if (auto r = check_bounded_text("display name", access.display_name, kDisplayNameLimit)) return no(std::move(*r));
  if (access.workspace_id == 0) return no("Workspace ID must be nonzero");
  // IDs are unique across the whole table, not per workspace, because lookups go by ID alone and
  // compare the workspace afterwards.
  if (connections_.contains(access.connection_id)) return no("Connection ID already exists");
  if (connections_.size() >= kConnectionLimit) return no(fmt::format("Connection limit is {}", kConnectionLimit));
  // The counter moves only after every check has passed, so a refused registration uses up no
  // incarnation. Adding an ID again after it was forgotten gives it a new number, which is how
  // handles from the earlier registration are told apart.
  if (counter_ == kLargest) return no("Application registration incarnation exhausted");
  ++counter_;
  ApplicationConnection c;
  c.access = access;
  c.incarnation = counter_;
  connections_.emplace(access.connection_id, std::move(c));
  return counter_;
}

// The returned pointer refers to the table's own entry, so it must not be kept beyond
// forget_connection for that ID.
TableResult<const ApplicationConnection*> ConnectionTable::find_owner_connection(WorkspaceId workspace,
                                                                                 std::string_view id) const {
  auto it = connections_.find(id);
  if (it == connections_.end()) return no("Application connection not found");
  if (it->second.access.workspace_id != workspace) return no("Application connection is outside the owner workspace");
  return &it->second;
}

// Same lookup as find_owner_connection; only the wording differs when the workspace does not
// match, so that the refusal names the caller's side.
TableResult<const ApplicationConnection*> ConnectionTable::find_caller_connection(WorkspaceId workspace,
                                                                                  std::string_view id) const {
  auto it = connections_.find(id);
  if (it == connections_.end()) return no("Application connection not found");
  if (it->second.access.workspace_id != workspace)
    return no("Application connection is outside the caller workspace");
  return &it->second;
}

// Mutable form of find_owner_connection for the methods that change a connection. Dropping const
// is valid because this method itself is non-const, so the entry belongs to a table that may be
// modified.
TableResult<ApplicationConnection*> ConnectionTable::owner(WorkspaceId workspace, std::string_view id) {
  auto found = find_owner_connection(workspace, id);
  if (!found) return no(std::move(found.error()));
  return const_cast<ApplicationConnection*>(*found);
}

TableResult<std::uint64_t> ConnectionTable::connection_incarnation(WorkspaceId workspace, std::string_view id) const {
  auto found = find_owner_connection(workspace, id);
  if (!found) return no(std::move(found.error()));
  return (*found)->incarnation;
}

TableResult<void> ConnectionTable::mark_connecting(WorkspaceId workspace, std::string_view id) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  (*c)->phase = ConnectionPhase::connecting;
  (*c)->last_error.reset();
  // The epoch moves when an attempt starts, fails or is disconnected, but not in mark_connected. A
  // value read after mark_connecting therefore still holds once that attempt succeeds, and differs
  // after the connection ends.
  ++(*c)->epoch;
  return {};
}

TableResult<void> ConnectionTable::mark_connected(WorkspaceId workspace, std::string_view id) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  (*c)->phase = ConnectionPhase::connected;
  (*c)->last_error.reset();
  return {};
}

// Removes a session and raises the agent's generation floor, which stays on the connection. The
// floor is written first because the erase destroys the session it is read from. The iterator is
// invalid afterwards.
void ConnectionTable::retire(ApplicationConnection& connection, SessionMap::iterator session) {
  connection.session_generations[session->second.agent_id] = saturating_next(session->second.generation);
  connection.sessions.erase(session);
}

// Ends every session of the connection and returns one failure per pending request. The outcome is
// uncertain because a request may have been carried out before the connection ended. With no
// sessions the result is empty.
std::vector<LifecycleFailure> ConnectionTable::drain(ApplicationConnection& connection, std::string_view message) {
  std::vector<LifecycleFailure> out;
  // Starts again from the first session each time, since retire invalidates the iterator it is
  // given.
  while (!connection.sessions.empty()) {
    auto it = connection.sessions.begin();
    for (const auto& [request_id, pending] : it->second.pending_invocations)
      out.push_back(LifecycleFailure{request_id, std::string(message), OutcomeClass::uncertain});
    retire(connection, it);
  }
  return out;
}

// Records the failure and closes the sessions in one step, so no session outlives the connected
// phase. The reason is cut to kOutsideTextLimit before it is kept, and the returned failures are
// the caller's to pass on.
TableResult<std::vector<LifecycleFailure>> ConnectionTable::fail_connection(WorkspaceId workspace, std::string_view id,
                                                                            std::string_view reason) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  (*c)->phase = ConnectionPhase::failed;
  (*c)->last_error = cut_text(reason, kOutsideTextLimit);
  ++(*c)->epoch;
  return drain(**c, kCloseReconcileConnect);
}

// Differs from fail_connection in that no error remains and the drained requests carry the
// disconnect text. It is also the step that makes a failed connection eligible for
// forget_connection.
TableResult<std::vector<LifecycleFailure>> ConnectionTable::disconnect_connection(WorkspaceId workspace,
                                                                                  std::string_view id) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  (*c)->phase = ConnectionPhase::disconnected;
  (*c)->last_error.reset();
  ++(*c)->epoch;
  return drain(**c, kCloseReconcileDisconnect);
}

TableResult<void> ConnectionTable::forget_connection(WorkspaceId workspace, std::string_view id) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  // A failed connection is refused too, even though it was drained: it has to go through
  // disconnect_connection first. Erasing the entry also drops its generation floors, after which
  // only the incarnation separates old handles from new ones.
  if ((*c)->phase != ConnectionPhase::disconnected || !(*c)->sessions.empty())
    return no("Disconnect the application connection before forgetting it");
  connections_.erase(connections_.find(id));
  return {};
}

// Eligibility is worked out for the given agent at the time of the call, so ineligible connections
// are listed as well, with the flag false.
std::vector<ConnectionSummary> ConnectionTable::list_workspace_connections(WorkspaceId workspace,
                                                                           AgentId agent) const {
  std::vector<ConnectionSummary> out;
  for (const auto& [id, c] : connections_) {
    if (c.access.workspace_id != workspace) continue;
    out.push_back(ConnectionSummary{id, c.access.display_name, c.last_error, c.sessions.size(),
                                    is_eligible(c.access, agent), c.phase});
  }
  return out;
}

// --- access lists -------------------------------------------------------------

TableResult<std::optional<SessionHandle>> ConnectionTable::deny_agent(WorkspaceId workspace, std::string_view id,
                                                                      AgentId agent) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  (*c)->access.denied_agents.insert(agent);
  // The session has to be closed here because resolve does not consult the access lists: a handle
  // already issued would otherwise keep working. The result holds the closed session's handle, or
  // an empty optional if the agent had none.
  return close_agent_session(workspace, id, agent);
}

// Returns whether a denial was actually lifted. It opens no session; the agent has to be admitted
// again.
TableResult<bool> ConnectionTable::regrant_agent(WorkspaceId workspace, std::string_view id, AgentId agent) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  const bool was_denied = (*c)->access.denied_agents.erase(agent) > 0;
  // When all workspace agents are allowed, lifting the denial is enough. Otherwise the agent also
  // needs an entry in the allowed list, or is_eligible would still refuse it.
  if (!(*c)->access.allow_all_workspace_agents) (*c)->access.allowed_agents.insert(agent);
  return was_denied;
}

// --- sessions -----------------------------------------------------------------

TableResult<const ApplicationSession*> ConnectionTable::resolve(WorkspaceId workspace, AgentId agent,
                                                                const SessionHandle& handle) const {
  auto it = connections_.find(handle.connection_id);
  if (it == connections_.end()) return no("Application connection not found");
  const ApplicationConnection& c = it->second;
  if (c.access.workspace_id != workspace) return no("Application connection is outside the caller workspace");
  // Checked before the session is looked up, because names repeat across registrations. If a
  // connection is forgotten and added again, agent 7's first session is once more "a7-g1" with the
  // same stream ID, and only the incarnation shows that the old handle is stale.
  if (c.incarnation != handle.incarnation) return no("Stale application registration incarnation");
  auto s = c.sessions.find(handle.session_id);
  if (s == c.sessions.end()) return no("Application session not found or revoked");
  if (s->second.agent_id != agent) return no("Application session belongs to another caller");
  if (s->second.generation != handle.generation || s->second.stream_id != handle.stream_id)
    return no("Stale application session generation");
  return &s->second;
}

TableResult<ApplicationSession*> ConnectionTable::resolve(WorkspaceId workspace, AgentId agent,
                                                          const SessionHandle& handle) {
  // The cast to const selects the other overload, which does the checks; without it this method
  // would call itself without end.
  auto found = std::as_const(*this).resolve(workspace, agent, handle);
  if (!found) return no(std::move(found.error()));
  return const_cast<ApplicationSession*>(*found);
}

// Gives the agent its one session on this connection. Repeating the request with the same
// capabilities returns the existing handle, so a retry is harmless; a different set is refused
// until the old session is closed. A new session still has to go through activate_session before
// it can be used.
TableResult<SessionHandle> ConnectionTable::admit_session(WorkspaceId workspace, AgentId agent, std::string_view id,
                                                          const std::vector<std::string>& requested) {
  if (auto r = validate_capability_list(requested)) return no(std::move(*r));
  auto found = find_caller_connection(workspace, id);
  if (!found) return no(std::move(found.error()));
  ApplicationConnection& c = *const_cast<ApplicationConnection*>(*found);
  if (c.phase != ConnectionPhase::connected) return no("Application connection is not connected");
  if (!is_eligible(c.access, agent)) return no("Caller is not eligible for this application connection");
  // Compared as a set, so the order in which the capabilities were listed does not matter.
  const std::set<std::string> wanted(requested.begin(), requested.end());
  for (const auto& [session_id, s] : c.sessions) {
    if (s.agent_id != agent) continue;
    if (s.requested_capabilities == wanted) return handle_of(c, session_id, s);
    return no("Existing session was admitted with different requested capabilities");
  }
  if (c.sessions.size() >= kSessionLimit) return no(fmt::format("Session limit is {}", kSessionLimit));
  // Generations rise per agent and connection but can skip numbers. The first session gets 1;
  // retiring it stores 2 as the floor; the next admission takes 2 + 1 = 3. A floor at the largest
  // value refuses admission instead of wrapping.
  std::uint64_t generation = 1;
  if (auto floor = c.session_generations.find(agent); floor != c.session_generations.end()) {
    if (floor->second == kLargest) return no("Session generation exhausted");
    generation = floor->second + 1;
  }
  c.session_generations[agent] = generation;
  std::string session_id = fmt::format("a{}-g{}", agent, generation);
  // Agent 7 at generation 3 in workspace 2, on connection "x", gets session "a7-g3" and stream
  // "corvane:w2:cx:a7:g3". The stream ID contains the connection ID, so its length varies and it
  // is checked as an identifier of its own.
  std::string stream_id = fmt::format("corvane:w{}:c{}:a{}:g{}", workspace, c.access.connection_id, agent, generation);
  if (auto r = check_identifier("session ID", session_id)) return no(std::move(*r));
  if (auto r = check_identifier("stream ID", stream_id)) return no(std::move(*r));
  ApplicationSession s;
  s.stream_id = stream_id;
  s.agent_id = agent;
  s.generation = generation;
  s.requested_capabilities = wanted;
  auto [it, inserted] = c.sessions.emplace(session_id, std::move(s));
  return handle_of(c, it->first, it->second);
}

TableResult<const ApplicationSession*> ConnectionTable::find_session(WorkspaceId workspace, AgentId agent,
                                                                     const SessionHandle& handle) const {
  return resolve(workspace, agent, handle);
}

// Records what the host granted, which may be fewer capabilities than requested but never others.
// All checks come before the first change, so a refusal leaves the session as it was. Activating
// again replaces the earlier grant.
TableResult<void> ConnectionTable::activate_session(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                                    const std::vector<std::string>& granted) {
  if (auto r = validate_capability_list(granted)) return no(std::move(*r));
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  for (const std::string& cap : granted)
    if (!(*s)->requested_capabilities.contains(cap)) return no("Host granted a capability the caller did not request");
  (*s)->granted_capabilities = std::set<std::string>(granted.begin(), granted.end());
  (*s)->active = true;
  return {};
}

// Removes the session whether or not it was activated, so it can undo an admission whose
// activation did not succeed.
TableResult<void> ConnectionTable::discard_session(WorkspaceId workspace, AgentId agent, const SessionHandle& handle) {
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  // Cannot be null, since resolve has just found the connection under the same ID.
  ApplicationConnection& c = *mutable_connection(handle.connection_id);
  retire(c, c.sessions.find(handle.session_id));
  return {};
}

TableResult<std::optional<SessionHandle>> ConnectionTable::close_agent_session(WorkspaceId workspace,
                                                                               std::string_view id, AgentId agent) {
  auto c = owner(workspace, id);
  if (!c) return no(std::move(c.error()));
  for (auto it = (*c)->sessions.begin(); it != (*c)->sessions.end(); ++it) {
    if (it->second.agent_id != agent) continue;
    // The handle is copied out before retire, which destroys the session it describes. Returning
    // straight afterwards also keeps the loop from advancing an invalid iterator; an agent has at
    // most one session here.
    SessionHandle handle = handle_of(**c, it->first, it->second);
    retire(**c, it);
    return std::optional<SessionHandle>(std::move(handle));
  }
  return std::optional<SessionHandle>();
}

// Replaces the session's advertised actions as a whole. A higher revision brings new content, an
// equal one is accepted only as an exact repeat, and a lower one is refused. At revision 4, for
// example, 3 is stale, 4 must match what is stored, and 5 may differ.
TableResult<void> ConnectionTable::store_catalogue(WorkspaceId workspace, AgentId agent, const SessionHandle& handle,
                                                   std::uint64_t revision,
                                                   const std::vector<AdvertisedAction>& actions) {
  if (revision == 0 && !actions.empty()) return no("A zero action catalogue revision must be empty");
  if (revision != 0 && actions.size() > kActionLimit) return no(fmt::format("Action limit is {}", kActionLimit));
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  ApplicationSession& session = **s;
  if (!session.active) return no("Application session is not active");
  if (revision < session.action_revision) return no("Stale action catalogue revision");
  // Built to one side and moved in at the end, so an invalid action anywhere in the list leaves
  // the previous catalogue in place.
  std::map<std::string, AdvertisedAction> catalogue;
  for (const AdvertisedAction& a : actions) {
    if (auto r = check_identifier("action name", a.action_name)) return no(std::move(*r));
    if (auto r = check_identifier("required capability", a.required_capability)) return no(std::move(*r));
    if (auto r = check_bounded_text("action description", a.description, kDescriptionLimit)) return no(std::move(*r));
    if (a.definition_revision == 0) return no("Action definition revision must be positive");
    if (a.semantics != "realtime" && a.semantics != "durable") return no("Action semantics must be realtime or durable");
    // Names with these prefixes are kept for the host's own tools, so an application cannot
    // advertise an action that would be mistaken for one.
    if (a.action_name.starts_with("kestrane_") || a.action_name.starts_with("application_"))
      return no("Application action collides with a reserved Kestrane tool namespace");
    // Checked against the granted set, not the requested one, so an action that the session could
    // not be permitted to use never enters the catalogue.
    if (!session.granted_capabilities.contains(a.required_capability))
      return no(fmt::format("Action {} requires an ungranted capability", a.action_name));
    if (!catalogue.emplace(a.action_name, a).second) return no("Duplicate advertised action name");
  }
  if (revision == session.action_revision && catalogue != session.actions)
    return no("Action catalogue content changed without a revision change");
  session.actions = std::move(catalogue);
  session.action_revision = revision;
  return {};
}

TableResult<std::vector<AdvertisedAction>> ConnectionTable::read_session_catalogue(WorkspaceId workspace,
                                                                                   AgentId agent,
                                                                                   const SessionHandle& handle) const {
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  if (!(*s)->active) return no("Application session is not active");
  std::vector<AdvertisedAction> out;
  out.reserve((*s)->actions.size());
  for (const auto& [name, action] : (*s)->actions) out.push_back(action);
  return out;
}

// --- invocations and observations ---------------------------------------------

TableResult<PendingInvocation> ConnectionTable::admit_invocation(WorkspaceId workspace, AgentId agent,
                                                                 const SessionHandle& handle,
                                                                 std::string_view request_id,
                                                                 std::string_view action_name,
                                                                 std::uint64_t definition_revision,
                                                                 const json::Value& arguments) {
  // The request ID and argument size are checked before the handle is resolved. The size is that
  // of the compact JSON text, and the arguments themselves are not stored in the pending record.
  if (auto r = check_identifier("request ID", request_id)) return no(std::move(*r));
  if (compact_value(arguments).size() > kArgumentBytesLimit)
    return no(fmt::format("Action arguments exceed the {} byte bound", kArgumentBytesLimit));
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  ApplicationSession& session = **s;
  if (!session.active) return no("Application session is not active");
  // Request IDs need to be unique only among this session's pending requests; one may be used
  // again after it was settled or withdrawn.
  if (session.pending_invocations.contains(std::string(request_id))) return no("Request ID is already pending");
  if (session.pending_invocations.size() >= kPendingInvocationLimit)
    return no(fmt::format("Pending action limit is {}", kPendingInvocationLimit));
  auto action = session.actions.find(std::string(action_name));
  if (action == session.actions.end()) return no("Action is not advertised for this session");
  // The caller must name the definition it was shown. If it asks for revision 2 after the
  // catalogue moved to 3, the request is refused rather than run against a changed definition.
  if (action->second.definition_revision != definition_revision)
    return no(fmt::format("Stale action definition revision: requested {}, current {}", definition_revision,
                          action->second.definition_revision));
  PendingInvocation pending{std::string(request_id), handle.session_id, std::string(action_name), handle.generation,
                            definition_revision};
  session.pending_invocations.emplace(pending.request_id, pending);
  return pending;
}

// Erasing the pending entry is what makes an outcome count once: a second outcome for the same
// request is refused, as is one arriving after the session was closed. The accepted outcome is
// returned unchanged.
TableResult<InvocationOutcome> ConnectionTable::settle_invocation(WorkspaceId workspace, AgentId agent,
                                                                  const SessionHandle& handle,
                                                                  InvocationOutcome outcome) {
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  if ((*s)->pending_invocations.erase(outcome.request_id) == 0)
    return no("Invocation is not pending for this caller session");
  return outcome;
}

// Takes back an admitted request without an outcome, which frees its place under the pending
// limit.
TableResult<void> ConnectionTable::withdraw_invocation(WorkspaceId workspace, AgentId agent,
                                                       const SessionHandle& handle, std::string_view request_id) {
  auto s = resolve(workspace, agent, handle);
  if (!s) return no(std::move(s.error()));
  if ((*s)->pending_invocations.erase(std::string(request_id)) == 0)
    return no("Invocation is not pending for this caller session");
  return {};
}

// Adds one observation to the session's buffer and keeps the revision from going backwards. A
// snapshot starts the history afresh, while any other kind must build on the current revision.
// Lost history is stored as a marker and reported as success.
TableResult<void> ConnectionTable::append_observation(std::string_view connection_id, std::string_view session_id,
                                                      std::uint64_t generation, ApplicationObservation observation) {
  auto c = connections_.find(connection_id);
  if (c == connections_.end()) return no("Application connection not found");
  auto it = c->second.sessions.find(session_id);
  if (it == c->second.sessions.end()) return no("Application session not found");
  ApplicationSession& s = it->second;
  if (s.generation != generation) return no("Stale application session generation");
  if (compact_observation(observation).size() > kObservationBytesLimit)
    return no(fmt::format("Observation exceeds the {} byte bound", kObservationBytesLimit));
  if (observation.kind == "resync_required") {
    // A resync notice is accepted even with an old revision, but must not lower the session's. At
    // revision 10, a notice carrying 7 is stored as 10.
    observation.revision = std::max(observation.revision, s.observation_revision);
    s.observations.clear();
    s.resync_pending = true;
    s.observation_revision = observation.revision;
    s.observations.push_back(std::move(observation));
    return {};
  }
  if (observation.revision <= s.observation_revision) return no("Observation revision is stale or duplicated");
  // A snapshot needs no base, so earlier entries are superseded and the resync state ends. It is
  // the one kind that clears resync_pending.
  if (observation.kind == "snapshot") {
    s.observations.clear();
    s.resync_pending = false;
  } else if (!observation.base_revision || *observation.base_revision != s.observation_revision) {
    // A gap is not a refusal: the reader learns of the lost history from the marker.
    s.observations.clear();
    s.resync_pending = true;
    s.observation_revision = observation.revision;
    s.observations.push_back(marker(observation, kGapReason));
    return {};
  }
  // Moved forward before the buffer is examined, so the revision advances even when the
  // observation is replaced by an overflow marker. The next one is then expected to build on it.
  s.observation_revision = observation.revision;
  if (s.observations.size() < kObservationLimit) {
    s.observations.push_back(std::move(observation));
  } else {
    // A full buffer is replaced whole, never trimmed from the front.
    s.observations.clear();
    s.resync_pending = true;
    s.observations.push_back(marker(observation, kOverflowReason));
  }
  return {};
}

// Reads without consuming: nothing is removed, so the same after_revision can be read again. The
// caller goes on by passing the last revision it received.
TableResult<ObservationBatch> ConnectionTable::read_observation_batch(WorkspaceId workspace, AgentId agent,
                                                                      const SessionHandle& handle,
                                                                      std::uint64_t after_revision,
                                                                      std::uint64_t limit) const {
  auto found = resolve(workspace, agent, handle);
  if (!found) return no(std::move(found.error()));
  const ApplicationSession& s = **found;
  // A limit of 0 is read as 1, and anything above kReadLimit is brought down to it.
  limit = std::clamp<std::uint64_t>(limit, 1, kReadLimit);
  ObservationBatch batch;
  batch.current_revision = s.observation_revision;
  if (s.resync_pending) {
    // While a resync is pending, a reader behind the current revision is told that its history is
    // incomplete. Example: at revision 10 an observation 15 based on 12 leaves a marker at 15, and
    // a reader at 10 gets the flag. The saturating step keeps the largest after_revision from
    // wrapping to 0 and looking far behind.
    batch.resync_required =
        after_revision < s.observation_revision ||
        (!s.observations.empty() && saturating_next(after_revision) < s.observations.front().revision);
  }
  // Buffered revisions ascend, so stopping at the limit returns the oldest unread entries. With
  // 11, 12 and 13 held, a read after 10 with limit 2 gives 11 and 12, and current_revision 13
  // shows that more remain.
  for (const ApplicationObservation& o : s.observations) {
    if (batch.observations.size() >= limit) break;
    if (o.revision > after_revision) batch.observations.push_back(o);
  }
  return batch;
}

}  // namespace kestrane::connections
