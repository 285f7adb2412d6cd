/*
 * Turns an agent's open deliveries and the provider's busy report into a status and stores it
 * under the rules of its phase. derive_agent_status builds a whole observation and passes it to
 * apply_status_to_agent, which finds the record and lets apply_status_observation compare, stamp
 * and validate a candidate. Only then are the record's active and busy flags set from the stored
 * phase. Observations applied directly take the same path from the second step on, so they meet
 * the same checks. Refusals come back as text, with the stored status unchanged.
 */
#include "manager/formats/status.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kestrane::manager {
namespace {

// Absent work passes. Sizes are bytes, not characters, and the bounds are inclusive: a label of
// 256 bytes is accepted, one of 257 is not.
bool work_within_bounds(const std::optional<AgentWorkRef>& work) {
  if (!work) return true;
  if (work->label.size() > kMaxWorkLabelBytes) return false;
  if (work->progress.last_reported_step &&
      work->progress.last_reported_step->size() > kMaxWorkLabelBytes) {
    return false;
  }
  return work->progress.detail.size() <= kMaxWorkDetailBytes;
}

std::string_view kind_label(DeliveryKind kind) { return display_form(kind); }

}  // namespace

bool is_live_agent(const AgentRecord& agent) {
  if (agent.status.status_revision == 0) return agent.active;
  return is_live_phase(agent.status.phase);
}

Outcome<void> validate_agent_status(const AgentStatus& s) {
  if (s.reason && s.reason->size() > kMaxStatusReasonBytes) {
    return std::unexpected(std::string("Agent status reason exceeds bounded text limit"));
  }
  if (!work_within_bounds(s.current_work) || !work_within_bounds(s.interrupted_work) ||
      !work_within_bounds(s.next_work)) {
    return std::unexpected(std::string("Agent work status exceeds bounded text limits"));
  }
  const bool current = s.current_work.has_value();
  switch (s.phase) {
    // A starting agent may hold any mix of work, queue and pause; only the text bounds above
    // apply.
    case AgentPhase::Starting: return {};
    case AgentPhase::Ready:
      if (current || s.queued_count != 0 || s.dispatch_paused) {
        return std::unexpected(std::string("Ready agent status cannot carry work, queue, or pause"));
      }
      return {};
    // The pause flag is not looked at here. A derived status never pairs it with Queued, because
    // derivation chooses Paused first.
    case AgentPhase::Queued:
      if (current || s.queued_count == 0) {
        return std::unexpected(
            std::string("Queued agent status requires queued work and no current work"));
      }
      return {};
    case AgentPhase::Busy:
      if (!current) return std::unexpected(std::string("Busy agent status requires current_work"));
      return {};
    // A queue is allowed, since deliveries may go on waiting while dispatch is held.
    case AgentPhase::Paused:
      if (current || !s.dispatch_paused) {
        return std::unexpected(
            std::string("Paused agent status requires a dispatch hold and no current work"));
      }
      return {};
    // Interrupted work, next work and the pause flag are not checked, so an ended agent can still
    // show what it was doing when it stopped.
    case AgentPhase::Stopped:
    case AgentPhase::SessionLost:
      if (current || s.queued_count != 0) {
        return std::unexpected(
            std::string("Stopped/lost agent status cannot carry active or queued work"));
      }
      return {};
  }
  return {};
}

Outcome<bool> apply_status_observation(AgentStatus& status, const StatusObservation& o) {
  if (o.reason && o.reason->size() > kMaxStatusReasonBytes) {
    return std::unexpected(std::string("Agent status reason exceeds bounded text limit"));
  }
  if (o.phase == status.phase && o.quality == status.quality &&
      o.current_work == status.current_work && o.interrupted_work == status.interrupted_work &&
      o.queued_count == status.queued_count && o.next_work == status.next_work &&
      o.dispatch_paused == status.dispatch_paused && o.reason == status.reason) {
    return false;
  }
  // Starting from the stored status carries over what an observation has no field for, such as the
  // native-tools flag.
  AgentStatus candidate = status;
  candidate.phase = o.phase;
  candidate.quality = o.quality;
  candidate.current_work = o.current_work;
  candidate.interrupted_work = o.interrupted_work;
  candidate.queued_count = o.queued_count;
  candidate.next_work = o.next_work;
  candidate.dispatch_paused = o.dispatch_paused;
  candidate.reason = o.reason;
  if (o.observed_at_ms) {
    // Last seen never moves back, but the change time takes the observation's time as it is: with
    // 500 stored and 400 observed, last seen stays 500 and the change time becomes 400.
    candidate.last_seen_at_ms = std::max(candidate.last_seen_at_ms.value_or(0), *o.observed_at_ms);
    candidate.changed_at_ms = *o.observed_at_ms;
  }
  // The revision must not wrap to 0, because is_live_agent takes 0 as never observed and would go
  // by the active flag instead of the phase.
  if (candidate.status_revision != std::numeric_limits<std::uint64_t>::max()) {
    ++candidate.status_revision;
  }
  if (auto valid = validate_agent_status(candidate); !valid) return std::unexpected(valid.error());
  status = std::move(candidate);
  return true;
}

Outcome<bool> apply_status_to_agent(std::vector<AgentRecord>& agents, AgentId agent,
                                    const StatusObservation& observation) {
  auto it = std::find_if(agents.begin(), agents.end(),
                         [&](const AgentRecord& a) { return a.id == agent; });
  if (it == agents.end()) return std::unexpected(std::string("Agent status target is not registered"));
  auto changed = apply_status_observation(it->status, observation);
  // This tests for an error, not for the value false. An observation that changed nothing goes on
  // to the lines below, which bring the two flags back in line with the phase.
  if (!changed) return changed;
  it->active = is_live_phase(it->status.phase);
  it->busy = it->status.phase == AgentPhase::Busy;
  return changed;
}

AgentWorkRef delivery_work_ref(const Delivery& d) {
  AgentWorkRef w;
  switch (d.kind) {
    case DeliveryKind::UserInstruction: w.kind = AgentWorkKind::UserTurn; break;
    case DeliveryKind::Assignment: w.kind = AgentWorkKind::TaskAttempt; break;
    case DeliveryKind::Message: w.kind = AgentWorkKind::Message; break;
    case DeliveryKind::Control: w.kind = AgentWorkKind::ManagerControlTurn; break;
    // Shares its kind with unattributed provider work; the delivery id set below is what tells the
    // two apart in derive_agent_status.
    case DeliveryKind::Review: w.kind = AgentWorkKind::ProviderOperation; break;
  }
  w.task_id = d.task_id;
  if (d.task_attempt != 0) w.attempt = d.task_attempt;
  w.delivery_id = d.id;
  w.provider_turn_id = d.provider_turn_id;
  // Task 7 on attempt 2 gives "task 7, attempt 2". Without a task, delivery 12 gives the kind's
  // display word followed by "delivery 12".
  if (d.task_id) {
    w.label = "task " + std::to_string(*d.task_id) + ", attempt " + std::to_string(d.task_attempt);
  } else {
    w.label = std::string(kind_label(d.kind)) + " delivery " + std::to_string(d.id);
  }
  w.progress = default_work_progress();
  return w;
}

Outcome<bool> derive_agent_status(ManagerSnapshot& snapshot, AgentId agent, ProviderBusy busy,
                                  DispatchHold hold, std::optional<std::uint64_t> observed_at_ms,
                                  std::optional<std::string> reason) {
  auto it = std::find_if(snapshot.agents.begin(), snapshot.agents.end(),
                         [&](const AgentRecord& a) { return a.id == agent; });
  if (it == snapshot.agents.end()) {
    return std::unexpected(std::string("Agent status target is not registered"));
  }
  const AgentStatus& status = it->status;
  // A Stopped agent at revision 4 stays ended on Unknown even when deliveries wait for it. With No
  // it continues, and becomes Ready if nothing is open and no hold applies.
  if (!is_live_phase(status.phase) && (status.status_revision != 0 || !it->active) &&
      busy == ProviderBusy::Unknown) {
    return false;
  }

  // Keeps the placeholder made by an earlier call, with its original start time. A new one on each
  // call would carry a new start time, so the comparison would see a change and raise the revision
  // every time.
  std::optional<AgentWorkRef> carried;
  if (status.current_work && status.current_work->kind == AgentWorkKind::ProviderOperation &&
      !status.current_work->delivery_id && status.current_work->label == kUnattributedWorkLabel) {
    carried = status.current_work;
  }

  // The pointers refer to elements of snapshot.deliveries, so that vector must not change before
  // the last use below.
  std::vector<const Delivery*> open;
  for (const auto& d : snapshot.deliveries) {
    if (d.target_agent_id != agent) continue;
    if (d.state == DeliveryState::Finished || d.state == DeliveryState::Failed ||
        d.state == DeliveryState::Cancelled || d.state == DeliveryState::Uncertain) {
      continue;
    }
    open.push_back(&d);
  }
  // Id order makes the result independent of how deliveries are stored; the accepted one with the
  // lowest id becomes the current work.
  std::stable_sort(open.begin(), open.end(),
                   [](const Delivery* a, const Delivery* b) { return a->id < b->id; });
  const Delivery* accepted = nullptr;
  for (const Delivery* d : open) {
    if (d->state == DeliveryState::Accepted) {
      accepted = d;
      break;
    }
  }
  // Unknown keeps the earlier belief: an agent already Busy stays so until a definite No, even
  // with no accepted delivery left.
  const bool provider_busy =
      busy == ProviderBusy::Yes || (busy == ProviderBusy::Unknown && status.phase == AgentPhase::Busy);

  // Interrupted work is left empty, so applying this observation clears any that was stored.
  StatusObservation o;
  if (accepted) {
    o.current_work = delivery_work_ref(*accepted);
  } else if (provider_busy) {
    if (carried) {
      o.current_work = std::move(carried);
    } else {
      AgentWorkRef synthetic;
      synthetic.kind = AgentWorkKind::ProviderOperation;
      synthetic.label = std::string(kUnattributedWorkLabel);
      synthetic.started_at_ms = observed_at_ms;
      synthetic.progress = default_work_progress();
      o.current_work = std::move(synthetic);
    }
  }
  // Counts every open delivery but the chosen one, including further accepted ones. With 4
  // pending, 6 accepted and 9 pending, the current work is 6, the next is 4 and the count is 2.
  std::uint64_t waiting = 0;
  for (const Delivery* d : open) {
    if (d == accepted) continue;
    if (waiting == 0) o.next_work = delivery_work_ref(*d);
    ++waiting;
  }
  o.queued_count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(waiting, std::numeric_limits<std::uint32_t>::max()));
  o.dispatch_paused = hold == DispatchHold::Keep ? status.dispatch_paused : hold == DispatchHold::Yes;
  // The order matches the rules in validate_agent_status: current work is allowed in neither
  // Paused nor Queued, and Ready allows neither a hold nor a queue. A held agent with current work
  // is therefore Busy, with the pause flag still set.
  if (o.current_work) {
    o.phase = AgentPhase::Busy;
  } else if (o.dispatch_paused) {
    o.phase = AgentPhase::Paused;
  } else if (o.queued_count != 0) {
    o.phase = AgentPhase::Queued;
  } else {
    o.phase = AgentPhase::Ready;
  }
  o.quality = StatusQuality::Canonical;
  o.reason = std::move(reason);
  o.observed_at_ms = observed_at_ms;
  return apply_status_to_agent(snapshot.agents, agent, o);
}

std::uint64_t wall_clock_ms(const platform::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  // Without this early return, a time before the epoch would give negative milliseconds and come
  // out below as the largest value.
  if (since.count() < 0) return 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

}  // namespace kestrane::manager
