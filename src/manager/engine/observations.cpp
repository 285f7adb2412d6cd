/*
 * Applies an observation of one agent to the manager snapshot in place, and drops agent records
 * that nothing refers to. Recording checks the observation first and then picks how to roll back:
 * a full copy of the snapshot when work is to be reclaimed, a small undo record otherwise. The
 * changes are made by one helper that can fail halfway and restores nothing itself, so its caller
 * has to put the snapshot back on an error.
 */
#include "manager/engine/observations.h"

#include <algorithm>

#include "manager/engine/operations.h"
#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"
#include "store/text.h"

namespace kestrane::manager {
namespace {


// Gives a position rather than a pointer: adding a record can move the others in memory, while
// positions hold as long as no record is removed.
std::optional<std::size_t> agent_index(const ManagerSnapshot& s, AgentId id) {
  for (std::size_t i = 0; i < s.agents.size(); ++i)
    if (s.agents[i].id == id) return i;
  return std::nullopt;
}

std::size_t live_agents(const ManagerSnapshot& s) {
  return static_cast<std::size_t>(std::count_if(s.agents.begin(), s.agents.end(), is_live_agent));
}

// Steps 2 to 8 of recording, on the snapshot in place.
Outcome<bool> observe(ManagerSnapshot& s, const StructuredAgentObservation& o) {
  // The namespace is made before the agent record, even for an agent not yet registered. If a
  // later step fails, the caller's rollback takes it away again.
  if (o.session_id && !has_session_receipt_namespace(s, o.agent_id, *o.session_id)) {
    if (auto ns = ensure_session_receipt_namespace(s, o.agent_id, *o.session_id); !ns) return std::unexpected(ns.error());
  }
  std::optional<std::size_t> at = agent_index(s, o.agent_id);
  if (!at) {
    // The limit holds back only new agents that still run. At the limit, a first observation of a
    // stopped process is still registered, and known agents are updated as usual.
    if (!o.process_stopped && live_agents(s) >= kMaxLiveAgents) {
      return refuse("Structured active-agent limit reached (64)");
    }
    AgentRecord record;
    record.id = o.agent_id;
    record.workspace_id = o.workspace_id;
    record.group_id = o.group_id;
    record.display_name = o.display_name;
    record.provider = o.provider;
    record.generation = o.generation;
    record.session_id = o.session_id;
    record.status = default_agent_status();
    s.agents.push_back(std::move(record));
    at = s.agents.size() - 1;
  }
  const std::uint64_t now_ms = o.observed_at_ms;
  // Work is tied to the generation it was given to, so it has to be reclaimed while the record
  // still holds the old number. With 3 in the record and 4 observed, the work of 3 is reclaimed,
  // then the record moves to 4. A record added just above already has the observed generation and
  // skips this.
  if (s.agents[*at].generation != o.generation) {
    auto reclaimed = reclaim_agent_assignments(s, o.agent_id, s.agents[*at].generation,
                                               "Agent process generation changed before work completed", now_ms);
    if (!reclaimed) return std::unexpected(reclaimed.error());
  }
  // The reference is taken only now, after the push_back that could have moved the records.
  AgentRecord& record = s.agents[*at];
  record.workspace_id = o.workspace_id;
  record.group_id = o.group_id;
  record.display_name = o.display_name;
  record.provider = o.provider;
  record.generation = o.generation;
  record.session_id = o.session_id;
  // Keep leaves the earlier value standing; a report other than Keep and Yes sets it to false.
  if (o.native_tools != NativeToolsReport::Keep) record.status.native_tools = o.native_tools == NativeToolsReport::Yes;

  if (o.process_stopped) {
    auto reclaimed =
        reclaim_agent_assignments(s, o.agent_id, o.generation, "Provider process was observed stopped", now_ms);
    if (!reclaimed) return std::unexpected(reclaimed.error());
    StatusObservation stopped;
    stopped.phase = AgentPhase::Stopped;
    stopped.quality = StatusQuality::Canonical;
    stopped.interrupted_work = std::move(*reclaimed);
    stopped.reason = "Provider process is stopped; this observation does not distinguish explicit user stop from process exit.";
    stopped.observed_at_ms = now_ms;
    // A stopped process gets its status straight from here, so the busy and pause reports are not
    // read for it.
    return apply_status_to_agent(s.agents, o.agent_id, stopped);
  }
  return derive_agent_status(s, o.agent_id, o.provider_busy, o.dispatch_paused, now_ms, std::nullopt);
}

// What an observation that reclaims no work can change: its agent record (or a new one),
// the receipt namespaces (a new one, or room made for it), and the identifier counter.
// Cheap to keep and to put back, unlike the whole snapshot.
struct ObservationUndo {
  // Has to be built before observe runs, since it saves the state to go back to.
  explicit ObservationUndo(const ManagerSnapshot& s, AgentId agent)
      : agents(s.agents.size()), next_id(s.next_id), namespaces(s.receipt_namespaces.size()) {
    if (const auto at = agent_index(s, agent)) record = std::make_pair(*at, s.agents[*at]);
    // Room for a namespace may be made by dropping namespaces with their receipts.
    if (s.receipt_namespaces.size() >= kMaxNamespaces) {
      receipts = ReceiptState{s.receipt_namespaces, s.receipts, s.receipt_tombstones};
    }
  }
  // Lets the caller skip validation when nothing moved. Sizes and the counter are compared first,
  // the saved copies after them.
  bool changed(const ManagerSnapshot& s) const {
    if (s.agents.size() != agents || s.receipt_namespaces.size() != namespaces || s.next_id != next_id) return true;
    if (receipts && (receipts->namespaces != s.receipt_namespaces || receipts->receipts != s.receipts ||
                     receipts->tombstones != s.receipt_tombstones)) {
      return true;
    }
    return record && s.agents[record->first] != record->second;
  }
  // Cuts off an appended agent before putting the old record back at its position. The saved
  // values are moved out, so this works once per undo.
  void restore(ManagerSnapshot& s) {
    s.agents.resize(agents);
    if (record) s.agents[record->first] = std::move(record->second);
    s.next_id = next_id;
    if (receipts) {
      s.receipt_namespaces = std::move(receipts->namespaces);
      s.receipts = std::move(receipts->receipts);
      s.receipt_tombstones = std::move(receipts->tombstones);
    } else {
      s.receipt_namespaces.resize(namespaces);
    }
  }

  struct ReceiptState {
    std::vector<ReceiptNamespace> namespaces;
    std::deque<ToolReceipt> receipts;
    std::deque<ReceiptTombstone> tombstones;
  };
  std::size_t agents;
  std::uint64_t next_id;
  std::size_t namespaces;
  // Empty when the agent was not registered before; shortening the list is then enough to undo it.
  std::optional<std::pair<std::size_t, AgentRecord>> record;
  std::optional<ReceiptState> receipts;
};

}  // namespace

// A field added to StructuredAgentObservation has to be compared here too, or a change in it would
// pass for the same observation.
bool same_apart_from_time(const AgentObservation& a, const AgentObservation& b) {
  const StructuredAgentObservation& x = a.observation;
  const StructuredAgentObservation& y = b.observation;
  return a.held == b.held && x.agent_id == y.agent_id && x.workspace_id == y.workspace_id &&
         x.group_id == y.group_id && x.generation == y.generation && x.process_stopped == y.process_stopped &&
         x.provider_busy == y.provider_busy && x.dispatch_paused == y.dispatch_paused &&
         x.native_tools == y.native_tools && x.provider == y.provider && x.display_name == y.display_name &&
         x.session_id == y.session_id;
}

Outcome<bool> record_structured_agent_observation(ManagerSnapshot& s, const StructuredAgentObservation& o) {
  // The name limit counts bytes, not characters: 100 bytes pass, 101 are refused.
  if (o.agent_id == 0 || o.workspace_id == 0 || o.group_id == 0 || store::is_blank(o.display_name) ||
      o.display_name.size() > kMaxDisplayNameBytes) {
    return refuse("Invalid structured agent observation");
  }
  // A stale observation changes nothing at all, not even a namespace for its session.
  const std::optional<std::size_t> at = agent_index(s, o.agent_id);
  if (at && o.generation < s.agents[*at].generation) return false;

  // Worked out before observe, which overwrites the generation compared here.
  const bool reclaims = o.process_stopped || (at && s.agents[*at].generation != o.generation);
  if (reclaims) {
    ManagerSnapshot before = s;
    auto result = observe(s, o);
    // Tests for success, not for the bool inside, so an outcome of "unchanged" is validated as
    // well.
    if (result) {
      if (auto valid = validate_manager_snapshot(s); !valid) result = std::unexpected(valid.error());
    }
    if (!result) s = std::move(before);
    return result;
  }
  ObservationUndo undo(s, o.agent_id);
  auto result = observe(s, o);
  // The bool in the result covers the status alone; a new name or room can come with false, so the
  // undo record decides whether to validate.
  if (result && undo.changed(s)) {
    if (auto valid = validate_manager_snapshot(s); !valid) result = std::unexpected(valid.error());
  }
  if (!result) undo.restore(s);
  return result;
}

Outcome<bool> retain_referenced_agents(ManagerSnapshot& s, const std::set<AgentId>& held) {
  std::set<AgentId> keep = held;
  for (const auto& m : s.managers) keep.insert(m.agent_id);
  for (const auto& t : s.tasks) {
    if (is_finished_task(t)) continue;
    if (t.assignee_id) keep.insert(*t.assignee_id);
    if (t.reviewer_id) keep.insert(*t.reviewer_id);
  }
  for (const auto& d : s.deliveries) {
    if (is_live_delivery(d) || d.state == DeliveryState::Uncertain) keep.insert(d.target_agent_id);
  }
  // Looks before copying, so a pass that drops nothing costs neither a copy nor a validation.
  const bool any = std::any_of(s.agents.begin(), s.agents.end(), [&](const AgentRecord& a) { return !keep.contains(a.id); });
  if (!any) return false;
  // Only the agent list is changed below, so a copy of it is all the rollback needs.
  std::vector<AgentRecord> before = s.agents;
  std::erase_if(s.agents, [&](const AgentRecord& a) { return !keep.contains(a.id); });
  if (auto valid = validate_manager_snapshot(s); !valid) {
    s.agents = std::move(before);
    return std::unexpected(valid.error());
  }
  return true;
}

}  // namespace kestrane::manager
