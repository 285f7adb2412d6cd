/*
 * Turns a snapshot saved by an earlier run into one that no longer claims work in progress.
 * Whatever may have happened unseen becomes uncertain, and what had not started is cancelled.
 * Agents come first, because their migrated phase decides who is marked as having lost the
 * session; then their assignments are reclaimed, and deliveries are settled after that. Steps that
 * can fail halfway work against a copy of the snapshot, which is put back on failure, so recovery
 * always returns a snapshot.
 */
#include "manager/engine/recovery.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "manager/engine/deliveries.h"
#include "manager/engine/receipts.h"
#include "manager/formats/status.h"

namespace kestrane::manager {

// Runs once per snapshot, guarded by the flag: a limit of exactly 4 becomes 32, while 6 stays 6. A
// limit set to 4 afterwards is left alone. True means the pass ran, even if no manager changed.
bool apply_capacity_defaults(ManagerSnapshot& s) {
  if (s.capacity_defaults_applied) return false;
  for (auto& m : s.managers) {
    if (m.policy.max_active_workers != 4) continue;
    m.policy.max_active_workers = 32;
    // The revision stops at its maximum, as wrapping to 0 would make it look older.
    if (m.role_revision != std::numeric_limits<std::uint64_t>::max()) ++m.role_revision;
  }
  s.capacity_defaults_applied = true;
  return true;
}

namespace {

struct Reattach {
  AgentId id = 0;
  std::uint64_t generation = 0;
  StatusQuality quality = StatusQuality::Legacy;
};

void settle_ledger(ManagerSnapshot& s) {
  for (Receipt& receipt : s.remote_commands) {
    if (receipt.outcome != CommandState::Executing) continue;
    receipt.outcome = CommandState::Uncertain;
    receipt.detail = std::string(kLedgerRestartDetail);
  }
}

StatusObservation legacy_observation(const AgentRecord& agent) {
  StatusObservation o;
  o.quality = StatusQuality::Legacy;
  // Busy wins over active, so a record marked busy but inactive is still taken as busy.
  if (agent.busy) {
    o.phase = AgentPhase::Busy;
    AgentWorkRef work;
    work.kind = AgentWorkKind::UnknownLegacyTurn;
    work.label = "Legacy snapshot recorded busy without durable work identity";
    work.progress = default_work_progress();
    o.current_work = std::move(work);
  } else {
    o.phase = agent.active ? AgentPhase::Ready : AgentPhase::Stopped;
  }
  o.reason = "Migrated from snapshot v1 active/busy aliases; stop intent and last-seen time were not recorded.";
  return o;
}

// Lets the caller skip copying the whole snapshot for agents that have no unfinished task.
bool has_reclaimable_work(const ManagerSnapshot& s, AgentId agent) {
  return std::any_of(s.tasks.begin(), s.tasks.end(), [&](const ManagedTask& t) {
    if (t.assignee_id != agent) return false;
    return t.state == ManagedTaskState::Queued || t.state == ManagedTaskState::Running ||
           t.state == ManagedTaskState::ChangesRequested || t.state == ManagedTaskState::Blocked ||
           t.state == ManagedTaskState::Cancelling;
  });
}

}  // namespace

ManagerSnapshot recover_after_restart(ManagerSnapshot s, std::uint64_t now_ms) {
  settle_ledger(s);
  apply_capacity_defaults(s);
  // Saved before it is overwritten, since the agent loop needs to know whether the snapshot came
  // from version 1.
  const std::uint32_t old_version = s.version;
  s.version = kSnapshotVersion;
  for (LaunchIntent& launch : s.launches) {
    if (launch.state != DeliveryState::Dispatching) continue;
    launch.state = DeliveryState::Uncertain;
    launch.error = "Launch may have occurred before restart; inspect before launching again";
  }

  std::vector<Reattach> reattach;
  for (AgentRecord& agent : s.agents) {
    // Must run before active and busy are rewritten below, because legacy_observation reads the
    // old values.
    if (agent.status.status_revision == 0) {
      // A refused migration leaves the status as it was.
      (void)apply_status_observation(agent.status, legacy_observation(agent));
    }
    const bool live = is_live_phase(agent.status.phase);
    // Holds copies, not pointers: the later loop may replace the whole snapshot, and its agents
    // with it. From version 1 every agent is listed, stopped ones included.
    if (old_version == 1 || live) reattach.push_back({agent.id, agent.generation, agent.status.quality});
    agent.active = live;
    agent.busy = agent.status.phase == AgentPhase::Busy;
  }

  for (ManagerRecord& role : s.managers) {
    if (role.state == ManagerRunState::Paused && role.wake_on_report) {
      role.state = ManagerRunState::Running;
      role.wake_on_report = false;
    }
    role.active_decision_id.reset();
  }

  for (const Reattach& agent : reattach) {
    std::optional<AgentWorkRef> interrupted;
    if (has_reclaimable_work(s, agent.id)) {
      // A failed reclaim may have changed some tasks already, so the whole snapshot is restored.
      // The agent is still marked as having lost its session, just without interrupted work.
      ManagerSnapshot before = s;
      auto reclaimed = reclaim_agent_assignments(s, agent.id, agent.generation,
                                                 "Kestrane restarted without an attached provider session", now_ms,
                                                 ReclaimCause::Restart);
      if (reclaimed) {
        interrupted = std::move(*reclaimed);
      } else {
        s = std::move(before);
      }
    }
    StatusObservation o;
    o.phase = AgentPhase::SessionLost;
    o.quality = agent.quality;
    o.interrupted_work = std::move(interrupted);
    o.reason =
        "Provider session is not attached after restart; prior stop intent and last-seen time may be unavailable. "
        "Messaging and assignment remain unavailable until a current provider observation reattaches the agent.";
    (void)apply_status_to_agent(s.agents, agent.id, o);
  }

  std::vector<DeliveryId> noted;
  for (Delivery& d : s.deliveries) {
    switch (d.state) {
      case DeliveryState::Queued:
        // Never reached the provider, so it is plainly cancelled and, unlike the uncertain ones,
        // raises no failure notice.
        d.state = DeliveryState::Cancelled;
        d.last_error = "Kestrane restarted before Delivery reached Accepted; no provider turn was observed to start";
        break;
      case DeliveryState::Accepted:
        d.state = DeliveryState::Uncertain;
        d.last_error =
            "Kestrane restarted after Delivery reached Accepted, proving a provider turn started but not comprehension";
        noted.push_back(d.id);
        break;
      case DeliveryState::Dispatching:
      case DeliveryState::Sent:
      case DeliveryState::Cancelling:
        d.state = DeliveryState::Uncertain;
        d.last_error = std::string(kRestartedWhileSending);
        noted.push_back(d.id);
        break;
      default: break;
    }
  }
  // A refused notice (a full event queue) changes nothing and is skipped.
  for (DeliveryId id : noted) (void)notify_delivery_failure(s, id, now_ms);
  {
    ManagerSnapshot before = s;
    if (!finish_settled_cancellations(s, now_ms)) s = std::move(before);
  }
  // Comes last so that deliveries cancelled or made uncertain above count towards the payload
  // budget too.
  evict_delivery_payloads(s);
  return s;
}

}  // namespace kestrane::manager
