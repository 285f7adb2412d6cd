/*
 * Moves deliveries through their states in a ManagerSnapshot and carries each change over to the
 * tasks, manager triggers and agent status that depend on it. A delivery is enqueued, picked by
 * select_next_dispatch, marked sent by update_delivery_state, and then driven by session events
 * until its turn ends or its session is lost. When a turn may have run but its end is unknown the
 * delivery becomes Uncertain, which leaves the choice to an explicit retry. The functions edit the
 * snapshot in place, so an error can leave earlier steps applied. Within an operation, deliveries
 * and tasks are settled first, managers are told next and cancellations are completed after that.
 */
#include "manager/engine/deliveries.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_set>

#include "manager/engine/events.h"
#include "manager/engine/operations.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/queries.h"
#include "manager/formats/status.h"

namespace kestrane::manager {
namespace {


// Both sentences are fallbacks that default_error writes when a finished turn left its delivery
// without an error text of its own.
constexpr std::string_view kFailedTurn =
    "Provider reported a failed turn and the turn event carries no reason; read that conversation's private "
    "provider diagnostics for the cause.";
constexpr std::string_view kUnknownOutcome =
    "Provider reported an outcome this client could not classify and the turn event carries no reason; the "
    "effect may exist. Read that conversation's private provider diagnostics.";

// Queued is left out because nothing has been handed over yet, and Uncertain because no further
// event is expected to settle it. The test blocks a second dispatch to the same agent and rejects
// turn events for deliveries outside these states.
bool in_flight(DeliveryState state) {
  return state == DeliveryState::Dispatching || state == DeliveryState::Sent || state == DeliveryState::Accepted ||
         state == DeliveryState::Cancelling;
}

std::string task_changed_text(TaskId id, ManagedTaskState state) {
  return "Task " + std::to_string(id) + " changed to " + std::string(display_form(state));
}

// Reaching a limit counts as a failure. Unknown maps to Uncertain instead of Failed because the
// turn may have had effects. The return after the switch gives the same cautious answer for a
// value outside the enumerators.
DeliveryState state_of_outcome(TurnOutcome outcome) {
  switch (outcome) {
    case TurnOutcome::Completed: return DeliveryState::Finished;
    case TurnOutcome::Cancelled: return DeliveryState::Cancelled;
    case TurnOutcome::Failed:
    case TurnOutcome::LimitReached: return DeliveryState::Failed;
    case TurnOutcome::Unknown: return DeliveryState::Uncertain;
  }
  return DeliveryState::Uncertain;
}

// Mirrors state_of_outcome except for a completed turn, which leads to AwaitingReview and not to
// Done: the end of a turn says nothing about whether the work is accepted.
ManagedTaskState task_state_of_outcome(TurnOutcome outcome) {
  switch (outcome) {
    case TurnOutcome::Completed: return ManagedTaskState::AwaitingReview;
    case TurnOutcome::Cancelled: return ManagedTaskState::Cancelled;
    case TurnOutcome::Failed:
    case TurnOutcome::LimitReached: return ManagedTaskState::Failed;
    case TurnOutcome::Unknown: return ManagedTaskState::Uncertain;
  }
  return ManagedTaskState::Uncertain;
}

// An error recorded earlier is kept, since it is more specific than the fallback. Finished and
// Cancelled deliveries get no text.
void default_error(Delivery& d) {
  if (d.last_error) return;
  if (d.state == DeliveryState::Failed) d.last_error = std::string(kFailedTurn);
  if (d.state == DeliveryState::Uncertain) d.last_error = std::string(kUnknownOutcome);
}

// The deliveries a control delivery carries: those named by the events of its turn.
std::set<DeliveryId> carried_by(const ManagerSnapshot& s, DeliveryId control) {
  // Derived from the pending events on each call, so the answer depends on those events still
  // being in the snapshot. The set drops duplicate IDs and makes the contains checks in the
  // callers' loops cheap.
  const auto ids = woken_delivery_ids(s.pending_events, control);
  return {ids.begin(), ids.end()};
}

// Shared by the paths here that leave the dispatch hold as it is and have no interrupted work to
// report.
Outcome<bool> rederive(ManagerSnapshot& s, AgentId agent, ProviderBusy busy, std::uint64_t now_ms) {
  return derive_agent_status(s, agent, busy, DispatchHold::Keep, now_ms, std::nullopt);
}

// Takes IDs instead of pointers because each notification receives the whole snapshot for writing.
// The first failure ends the loop, leaving the earlier notifications in place.
Outcome<void> notify_all(ManagerSnapshot& s, const std::vector<DeliveryId>& ids, std::uint64_t now_ms) {
  for (DeliveryId id : ids)
    if (auto told = notify_delivery_failure(s, id, now_ms); !told) return told;
  return {};
}

}  // namespace

// Checks run in a fixed order: payload size, total history, the workspace's open queue, then the
// target. A settled record may already have been dropped when a later check refuses, so an error
// doesn't mean that the snapshot is unchanged. On success the new ID is returned and the target's
// status has been derived again.
Outcome<DeliveryId> enqueue_delivery(ManagerSnapshot& s, WorkspaceId workspace, AgentId target,
                                     std::optional<TaskId> task, std::uint32_t attempt, DeliveryKind kind,
                                     std::string payload, std::optional<DeliveryId> retry_of,
                                     std::uint64_t now_ms) {
  if (payload.size() > kMaxPayloadBytes) return refuse("Delivery exceeds 64 KiB");
  evict_delivery_payloads(s);
  // At the cap one settled record makes room for the new one. New deliveries are appended, so the
  // first match from the front is the oldest. Uncertain records are not candidates, because they
  // still wait for a decision; when nothing else can go, the request is refused.
  if (s.deliveries.size() >= kMaxDeliveries) {
    const auto oldest = std::find_if(s.deliveries.begin(), s.deliveries.end(), [](const Delivery& d) {
      return d.state == DeliveryState::Finished || d.state == DeliveryState::Failed ||
             d.state == DeliveryState::Cancelled;
    });
    if (oldest == s.deliveries.end()) {
      return refuse(
          "Delivery history reached 4096 records; resolve or archive uncertain deliveries before queuing more");
    }
    // Through the shared removal, so a kept reply to it loses its link instead of dangling.
    const DeliveryId drop = oldest->id;
    // Matches by the copied ID because removal changes the vector that the iterator points into.
    remove_deliveries(s, [&](const Delivery& d) { return d.id == drop; });
  }
  const auto open = std::count_if(s.deliveries.begin(), s.deliveries.end(), [&](const Delivery& d) {
    return d.workspace_id == workspace && is_live_delivery(d);
  });
  // Counted before the new record is added, so with a limit of 256 a workspace with 255 open
  // deliveries may take one more and one with 256 may not.
  if (static_cast<std::size_t>(open) >= kMaxPendingPerWorkspace) {
    return refuse("Workspace delivery queue reached 256 pending records");
  }
  const AgentRecord* agent = nullptr;
  for (const auto& a : s.agents) {
    // Both fields must match: an agent that exists in another workspace is reported as not
    // registered.
    if (a.id == target && a.workspace_id == workspace) {
      agent = &a;
      break;
    }
  }
  if (!agent) return refuse("Delivery target is not a registered workspace agent");
  Delivery d;
  d.id = next_manager_id(s);
  d.workspace_id = workspace;
  d.target_agent_id = target;
  // Generation and session are fixed at queue time. Events are later matched against this
  // generation, so a delivery queued for an earlier process of the agent is not touched by events
  // of a newer one.
  d.process_generation = agent->generation;
  d.session_id = agent->session_id;
  d.task_id = task;
  d.task_attempt = attempt;
  d.kind = kind;
  d.state = DeliveryState::Queued;
  d.payload = std::move(payload);
  d.retry_of = retry_of;
  // Read before the move below, after which d must not be used.
  const DeliveryId id = d.id;
  s.deliveries.push_back(std::move(d));
  if (auto derived = rederive(s, target, ProviderBusy::Unknown, now_ms); !derived) {
    return std::unexpected(derived.error());
  }
  return id;
}

// Marks the chosen delivery Dispatching before returning it, which is the state
// update_delivery_state and fail_unsent_dispatch insist on. The mark has to be saved before the
// send, so that a restart in between finds a delivery that may have gone out.
std::optional<Delivery> select_next_dispatch(ManagerSnapshot& s, AgentId agent) {
  // An agent works on one delivery at a time: a single one in flight holds back the rest of its
  // queue.
  for (const auto& d : s.deliveries)
    if (d.target_agent_id == agent && in_flight(d.state)) return std::nullopt;
  const Delivery* next = peek_next_dispatch(s, agent);
  if (!next) return std::nullopt;
  // The peek gives a read-only record, so it is looked up again by ID to be changed.
  Delivery* chosen = find_delivery(s, next->id);
  chosen->state = DeliveryState::Dispatching;
  // Returned as a copy, which stays valid when the snapshot's delivery list changes.
  return *chosen;
}

// Records that the provider was handed the delivery, which moves it from Dispatching to Sent. For
// a control delivery the queued deliveries it carries move along, because their content went out
// in the same turn.
Outcome<void> update_delivery_state(ManagerSnapshot& s, DeliveryId id, std::optional<std::string> request_id,
                                    std::uint64_t now_ms) {
  Delivery* d = find_delivery(s, id);
  if (!d) return refuse("Delivery not found");
  if (d->state != DeliveryState::Dispatching) return refuse("Delivery was not persisted as dispatching");
  d->state = DeliveryState::Sent;
  // Copied rather than moved, because the carried deliveries below get the same request ID.
  d->request_id = request_id;
  // Marks when a message's text entered the agent's context. The carried deliveries get the same
  // stamp below, while an assignment or the control delivery itself gets none here.
  if (d->kind == DeliveryKind::Message) d->context_included_at_ms = now_ms;
  if (d->kind == DeliveryKind::Control) {
    const auto carried = carried_by(s, id);
    for (auto& c : s.deliveries) {
      // Carried deliveries in another state are left alone, so one that was already sent or
      // settled by itself keeps its own request ID and time.
      if (carried.contains(c.id) && c.state == DeliveryState::Queued) {
        c.state = DeliveryState::Sent;
        c.request_id = request_id;
        c.context_included_at_ms = now_ms;
      }
    }
  }
  return {};
}

// Ends a dispatch that did not reach Sent. The uncertain flag picks Uncertain instead of Failed
// for both the delivery and its task. The consequences follow in order: manager role, task,
// failure notice, cancellations waiting on this delivery, agent status.
Outcome<void> fail_unsent_dispatch(ManagerSnapshot& s, DeliveryId id, std::string_view error, bool uncertain,
                                   std::uint64_t now_ms) {
  Delivery* d = find_delivery(s, id);
  if (!d) return refuse("Delivery not found");
  if (d->state != DeliveryState::Dispatching) return refuse("Only an unambiguously unsent dispatch may fail before send");
  d->state = uncertain ? DeliveryState::Uncertain : DeliveryState::Failed;
  d->last_error = std::string(error);
  // The copy is needed because the calls below may write to the snapshot, after which d might no
  // longer point to this delivery.
  const Delivery failed = *d;
  if (failed.kind == DeliveryKind::Control) {
    // The target of a control delivery is a manager agent. Its role is flagged for attention and
    // its active decision dropped, since the turn that would have made that decision did not take
    // place normally.
    if (ManagerRecord* role = find_manager_role(s, failed.target_agent_id)) {
      role->state = ManagerRunState::NeedsAttention;
      role->active_decision_id.reset();
    }
  }
  // The attempt must match as well: a failed delivery for attempt 2 must not fail a task that has
  // since moved on to attempt 3.
  if (failed.kind == DeliveryKind::Assignment && failed.task_id) {
    ManagedTask* task = find_task(s, *failed.task_id);
    // A cancelling task is finished by its cancellation, not failed by its delivery.
    if (task && task->attempt == failed.task_attempt && task->state != ManagedTaskState::Cancelling) {
      task->state = uncertain ? ManagedTaskState::Uncertain : ManagedTaskState::Failed;
      // Raised before the trigger is built, so that the manager is told the revision that belongs
      // to the new state. The increment stops at the largest value instead of wrapping to 0.
      task->revision = saturating_increment(task->revision);
      if (const auto manager = manager_to_tell_about(s, *task)) {
        const std::string text = task_changed_text(task->id, task->state) + " after delivery failure";
        if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::TaskStateChanged, task->id, task->revision,
                                        text, std::nullopt, now_ms);
            !told) {
          return std::unexpected(told.error());
        }
      }
    }
  }
  if (auto told = notify_delivery_failure(s, id, now_ms); !told) return told;
  // Has to run after the delivery has left Dispatching. While it was still live, a cancelling task
  // that waits for it could not complete.
  if (auto finished = finish_settled_cancellations(s, now_ms); !finished) return std::unexpected(finished.error());
  if (auto derived = rederive(s, failed.target_agent_id, ProviderBusy::Unknown, now_ms); !derived) {
    return std::unexpected(derived.error());
  }
  return {};
}

// Looks for the manager in three steps: the sender if it holds a manager role, then the manager
// tied to the delivery's task, then the one responsible for the target's group. Finding none is
// not an error, and the function returns with nothing changed.
Outcome<void> notify_delivery_failure(ManagerSnapshot& s, DeliveryId id, std::uint64_t now_ms) {
  const Delivery* d = find_delivery(s, id);
  if (!d) return refuse("Delivery trigger target not found");
  // Other states count as success without a notice, so callers may pass a delivery without
  // checking it first.
  if (d->state != DeliveryState::Failed && d->state != DeliveryState::Uncertain) return {};
  std::optional<AgentId> manager;
  if (d->sender_agent_id && find_manager_role(s, *d->sender_agent_id)) manager = d->sender_agent_id;
  if (!manager && d->task_id) {
    for (const auto& t : s.tasks) {
      // A task without a reviewer is skipped here, so the search falls through to the target
      // agent's own manager.
      if (t.id == *d->task_id && t.reviewer_id) {
        manager = manager_to_tell_about(s, t);
        break;
      }
    }
  }
  if (!manager) {
    const AgentRecord* target = find_agent(s, d->target_agent_id);
    if (!target) return {};
    manager = responsible_manager_agent(s, target->workspace_id, target->group_id);
  }
  if (!manager) return {};
  // Deliveries have no revision of their own. Fixed numbers keep the two outcomes apart: delivery
  // 40 is reported as subject 40 at revision 1 when it failed and at revision 2 when it is
  // uncertain.
  const std::uint64_t revision = d->state == DeliveryState::Failed ? 1 : 2;
  const std::string text = "Delivery " + std::to_string(d->id) + " became " + std::string(display_form(d->state)) +
                           "; inspect transport evidence before retrying. Accepted proves only that a provider "
                           "turn started, never comprehension.";
  const DeliveryId subject = d->id;
  if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::DeliveryFailed, subject, revision, text,
                                  std::nullopt, now_ms);
      !told) {
    return std::unexpected(told.error());
  }
  return {};
}

// Completes each cancelling task that has no live delivery left and tells its manager. Returns
// whether a task changed. Running it again with nothing new is harmless, which is why several
// paths call it after settling deliveries.
Outcome<bool> finish_settled_cancellations(ManagerSnapshot& s, std::uint64_t now_ms) {
  std::unordered_set<TaskId> open;
  bool any_cancelling = false;
  // Most calls find no cancelling task, and this scan lets them return before the set of open
  // tasks is built.
  for (const auto& t : s.tasks) any_cancelling = any_cancelling || t.state == ManagedTaskState::Cancelling;
  if (!any_cancelling) return false;
  // Counts live deliveries of the task for whatever agent or attempt, so an older attempt that is
  // still running also holds the cancellation open.
  for (const auto& d : s.deliveries)
    if (d.task_id && is_live_delivery(d)) open.insert(*d.task_id);
  bool changed = false;
  // Walks by index and copies the task's ID and revision before the trigger, because
  // trigger_manager may write to the snapshot while the loop is under way.
  for (std::size_t i = 0; i < s.tasks.size(); ++i) {
    ManagedTask& t = s.tasks[i];
    if (t.state != ManagedTaskState::Cancelling || open.contains(t.id)) continue;
    t.state = ManagedTaskState::Cancelled;
    t.revision = saturating_increment(t.revision);
    // Milliseconds become whole seconds, rounded down: 12999 gives 12.
    if (t.cancellation) t.cancellation->completed_at = now_ms / 1000;
    changed = true;
    if (const auto manager = manager_to_tell_about(s, t)) {
      const TaskId id = t.id;
      const std::uint64_t revision = t.revision;
      if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::TaskStateChanged, id, revision,
                                      task_changed_text(id, ManagedTaskState::Cancelled), std::nullopt, now_ms);
          !told) {
        return std::unexpected(told.error());
      }
    }
  }
  return changed;
}

// Takes back the open tasks of an agent whose process has gone. Assignments whose turn may have
// started become Uncertain, the others Cancelled, and each task reopens unassigned unless it was
// being cancelled. Returns the first delivery that may have been interrupted, or nothing when no
// turn can have started.
Outcome<std::optional<AgentWorkRef>> reclaim_agent_assignments(ManagerSnapshot& s, AgentId agent,
                                                               std::uint64_t generation, std::string_view reason,
                                                               std::uint64_t now_ms, ReclaimCause cause) {
  struct Trigger {
    AgentId manager;
    TaskId task;
    std::uint64_t revision;
    std::string text;
  };
  // Triggers are collected here and sent after the loop, because the loop holds references into
  // s.tasks, and so that a manager hears of the changes once the tasks have all been settled.
  std::vector<Trigger> triggers;
  std::vector<DeliveryId> uncertain;
  std::optional<AgentWorkRef> interrupted;
  const std::string who(reason);
  const bool restart = cause == ReclaimCause::Restart;
  // When a session is lost in a running program, Accepted is the one proof of a started turn.
  // After a restart the saved state may lag behind what was sent, so Dispatching, Sent and
  // Cancelling count as possibly started too.
  auto maybe_started = [&](DeliveryState state) {
    if (state == DeliveryState::Accepted) return true;
    return restart && (state == DeliveryState::Dispatching || state == DeliveryState::Sent ||
                       state == DeliveryState::Cancelling);
  };

  for (std::size_t ti = 0; ti < s.tasks.size(); ++ti) {
    ManagedTask& task = s.tasks[ti];
    if (task.assignee_id != agent) continue;
    // Just tasks that still expect work from the agent are taken back. Those awaiting review or
    // already settled keep their assignee and result.
    switch (task.state) {
      case ManagedTaskState::Queued:
      case ManagedTaskState::Running:
      case ManagedTaskState::ChangesRequested:
      case ManagedTaskState::Blocked:
      case ManagedTaskState::Cancelling: break;
      default: continue;
    }
    // Positions in s.deliveries, which stay valid for the two loops below because these change
    // records in place and neither add nor remove one.
    const auto indices = assignment_deliveries_of_attempt(s.deliveries, agent, generation, task.id, task.attempt);
    bool started = false;
    bool accepted = false;
    // A first pass decides for the whole attempt whether it may have started. It must be complete
    // before the second pass overwrites the states it reads.
    for (std::size_t i : indices) {
      const Delivery& d = s.deliveries[i];
      if (!is_live_delivery(d) || !maybe_started(d.state)) continue;
      started = true;
      accepted = accepted || d.state == DeliveryState::Accepted;
      if (!interrupted) interrupted = delivery_work_ref(d);
    }
    for (std::size_t i : indices) {
      Delivery& d = s.deliveries[i];
      if (!is_live_delivery(d)) continue;
      // With no sign of a start the live deliveries are cancelled, not made uncertain, so the task
      // can be assigned again without a warning about partial effects.
      if (!started) {
        d.state = DeliveryState::Cancelled;
        d.last_error = who + "; reclaimed before any assignment delivery reached Accepted, so no provider turn was "
                             "observed to start";
        continue;
      }
      // Tells a send cut off by the restart from the other cases. Dispatching after a restart gets
      // the restart text; Accepted or Queued gets the text built from the caller's reason.
      const bool sending = restart && d.state != DeliveryState::Accepted && d.state != DeliveryState::Queued;
      d.state = DeliveryState::Uncertain;
      d.last_error = sending ? std::string(kRestartedWhileSending)
                             : who + "; provider turn had started because this delivery reached Accepted; this is "
                                     "not evidence of comprehension";
      uncertain.push_back(d.id);
    }
    // Remembered before the state changes below, because the wording of the trigger depends on
    // what the task was on entry.
    const bool cancelling = task.state == ManagedTaskState::Cancelling;
    if (cancelling) {
      // A cancel stays a cancel: the settled attempt finishes it instead of reopening it.
      const bool still_open = std::any_of(s.deliveries.begin(), s.deliveries.end(), [&](const Delivery& d) {
        return d.task_id == task.id && is_live_delivery(d);
      });
      if (!still_open) {
        task.state = ManagedTaskState::Cancelled;
        if (task.cancellation) task.cancellation->completed_at = now_ms / 1000;
      }
    } else {
      // Back to an unassigned task without a result, so that nothing of the lost attempt passes
      // for a finished outcome. The attempt number stays.
      task.state = ManagedTaskState::Todo;
      task.assignee_id.reset();
      task.result.reset();
    }
    // Raised for a task that stays Cancelling too, since its deliveries were settled.
    task.revision = saturating_increment(task.revision);
    // A task whose assignment had not started reopens without a trigger, because there are no
    // effects to inspect. A completed cancellation is reported either way.
    if (started || task.state == ManagedTaskState::Cancelled) {
      std::optional<AgentId> manager = manager_to_tell_about(s, task);
      if (!manager) manager = responsible_manager_agent(s, task.workspace_id, task.group_id);
      if (manager) {
        std::string text;
        if (task.state == ManagedTaskState::Cancelled || cancelling) {
          text = task_changed_text(task.id, task.state);
        } else if (accepted) {
          text = "Task " + std::to_string(task.id) +
                 " reopened and unassigned after its agent disappeared. Its assignment Delivery reached Accepted, "
                 "which proves a provider turn started but not that anything was understood. Inspect possible "
                 "partial effects; the durable step checkpoint is unknown.";
        } else {
          text = "Task " + std::to_string(task.id) +
                 " reopened and unassigned after Kestrane restarted while its assignment Delivery was being sent; a "
                 "provider turn may have started. Inspect possible partial effects; the durable step checkpoint is "
                 "unknown.";
        }
        triggers.push_back({*manager, task.id, task.revision, std::move(text)});
      }
    }
    // Written for each task taken back, including those that raise no trigger.
    append_audit_record(s, "engine", started ? "reclaim_started_assignment" : "reclaim_unstarted_assignment",
                        "task " + std::to_string(task.id) + " from agent " + std::to_string(agent));
  }
  for (const auto& t : triggers) {
    if (auto told = trigger_manager(s, t.manager, ManagerTriggerKind::TaskStateChanged, t.task, t.revision, t.text,
                                    std::nullopt, now_ms);
        !told) {
      return std::unexpected(told.error());
    }
  }
  // Comes after the task triggers and covers the uncertain deliveries alone; the cancelled ones
  // need no inspection.
  if (auto told = notify_all(s, uncertain, now_ms); !told) return std::unexpected(told.error());
  return interrupted;
}

// Applies one provider event and returns whether the snapshot changed and needs saving. Events are
// filtered first by the delivery they name, then by process generation and session; what passes
// goes to the branch for its kind. An event that doesn't fit is ignored with a normal result,
// since late events are expected.
Outcome<bool> apply_agent_session_event(ManagerSnapshot& s, const AgentSessionEvent& event, std::uint64_t now_ms) {
  const AgentId agent = event.agent_id;
  // The ID alone is not enough: agent and generation must match too, so an event from an earlier
  // process cannot touch a delivery queued for the current one.
  auto named_delivery = [&](std::optional<DeliveryId> id) -> Delivery* {
    if (!id) return nullptr;
    for (auto& d : s.deliveries) {
      if (d.id == *id && d.target_agent_id == agent && d.process_generation == event.generation) return &d;
    }
    return nullptr;
  };
  // An event naming a delivery that is not in flight to this agent and process fits nothing.
  const std::optional<DeliveryId> named = std::visit(
      [](const auto& k) -> std::optional<DeliveryId> {
        using K = std::decay_t<decltype(k)>;
        // The other event kinds have no delivery_id member, so the choice has to be made at
        // compile time for the visitor to compile.
        if constexpr (std::is_same_v<K, TurnStartedEvent> || std::is_same_v<K, TurnFinishedEvent>) {
          return k.delivery_id;
        } else {
          return std::nullopt;
        }
      },
      event.kind);
  // Rejected before anything is written. An event that names no delivery passes on, as a turn may
  // run without one of ours.
  if (named) {
    const Delivery* d = named_delivery(named);
    if (!d || !in_flight(d->state)) return false;
  }
  bool changed = false;
  // The session's receipt namespace is made before the generation check below, so it exists even
  // when the update comes from an older process. The size comparison shows whether one was added.
  if (const auto* update = std::get_if<SessionUpdateEvent>(&event.kind); update && update->session_id) {
    const std::size_t before = s.receipt_namespaces.size();
    if (auto ns = ensure_session_receipt_namespace(s, agent, *update->session_id); !ns) {
      return std::unexpected(ns.error());
    }
    changed = s.receipt_namespaces.size() != before;
  }
  AgentRecord* record = find_agent(s, agent);
  // Returns changed and not false, because the namespace added above must still be saved.
  if (!record || record->generation != event.generation) return changed;
  const std::optional<std::string> event_session = std::visit(
      [](const auto& k) -> std::optional<std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, SessionUpdateEvent>) {
          return k.session_id;
        } else {
          return std::nullopt;
        }
      },
      event.kind);
  // Another session than the record's: its events are not this record's.
  if (event_session && record->session_id && *event_session != *record->session_id) return changed;

  // Common ending of the session and turn branches: derives the status with the given busy hint
  // and joins its result with the changes already made, so neither hides the other.
  auto finish = [&](ProviderBusy busy) -> Outcome<bool> {
    auto derived = rederive(s, agent, busy, now_ms);
    if (!derived) return derived;
    return changed || *derived;
  };

  if (const auto* update = std::get_if<SessionUpdateEvent>(&event.kind)) {
    if (record->session_id != update->session_id) {
      record->session_id = update->session_id;
      changed = true;
    }
    // Keep means that the update says nothing about native tools, so the stored answer stays; Yes
    // and No replace it.
    if (update->native_tools != NativeToolsReport::Keep) {
      const bool tools = update->native_tools == NativeToolsReport::Yes;
      if (record->status.native_tools != tools) {
        record->status.native_tools = tools;
        changed = true;
      }
    }
    return finish(ProviderBusy::No);
  }

  // Dispatching is accepted beside Sent because the provider's start may be seen before the send
  // has been recorded.
  if (const auto* started = std::get_if<TurnStartedEvent>(&event.kind)) {
    if (Delivery* d = named_delivery(started->delivery_id);
        d && (d->state == DeliveryState::Dispatching || d->state == DeliveryState::Sent)) {
      d->state = DeliveryState::Accepted;
      d->provider_turn_id = started->provider_turn_id;
      changed = true;
      // Copied so that the steps below don't depend on d while the snapshot is being changed.
      const Delivery accepted = *d;
      if (accepted.kind == DeliveryKind::Assignment && accepted.task_id) {
        ManagedTask* task = find_task(s, *accepted.task_id);
        // Only the task still waiting for this very attempt starts running; a turn that
        // starts late never revives a cancelled or reassigned task.
        if (task && task->state == ManagedTaskState::Queued && task->attempt == accepted.task_attempt &&
            task->assignee_id == agent) {
          task->state = ManagedTaskState::Running;
          task->revision = saturating_increment(task->revision);
        }
      }
      if (accepted.kind == DeliveryKind::Control) {
        // The carried deliveries were part of the same turn, so they become Accepted with its turn
        // ID. Those still Queued were not sent with it and stay as they are.
        const auto carried = carried_by(s, accepted.id);
        for (auto& c : s.deliveries) {
          if (carried.contains(c.id) && (c.state == DeliveryState::Dispatching || c.state == DeliveryState::Sent)) {
            c.state = DeliveryState::Accepted;
            c.provider_turn_id = started->provider_turn_id;
          }
        }
      }
    }
    // Reported busy even when the event named no delivery: the provider is running a turn either
    // way.
    return finish(ProviderBusy::Yes);
  }

  // Settles the delivery, then the deliveries it carried, then the task, and sends the notices
  // last. Each step reads states written by the one before, and the cancellation check needs them
  // all settled.
  if (const auto* finished = std::get_if<TurnFinishedEvent>(&event.kind)) {
    std::vector<DeliveryId> notify;
    if (Delivery* d = named_delivery(finished->delivery_id); d && is_live_delivery(*d)) {
      const DeliveryState next = state_of_outcome(finished->outcome);
      d->provider_turn_id = finished->provider_turn_id;
      d->state = next;
      default_error(*d);
      changed = true;
      const Delivery settled = *d;
      // Collected here and sent after the loops, since a notification may write to the delivery
      // list that is being walked.
      if (next == DeliveryState::Failed || next == DeliveryState::Uncertain) notify.push_back(settled.id);
      if (settled.kind == DeliveryKind::Control) {
        const auto carried = carried_by(s, settled.id);
        for (auto& c : s.deliveries) {
          // Carried deliveries share the outcome of the control turn: if it failed, each live one
          // is Failed and gets its own notice.
          if (!carried.contains(c.id) || !is_live_delivery(c)) continue;
          c.state = next;
          c.provider_turn_id = finished->provider_turn_id;
          default_error(c);
          if (next == DeliveryState::Failed || next == DeliveryState::Uncertain) notify.push_back(c.id);
        }
      }
      if (settled.kind == DeliveryKind::Assignment && settled.task_id) {
        ManagedTask* task = find_task(s, *settled.task_id);
        // A result that was already submitted or judged wins over the end of the turn. Without a
        // stored result these states don't count as reviewed.
        const bool reviewed = task &&
                              (task->state == ManagedTaskState::AwaitingReview ||
                               task->state == ManagedTaskState::ChangesRequested ||
                               task->state == ManagedTaskState::Done) &&
                              task->result;
        // A cancelling task is left to its cancellation, which completes below once
        // nothing of it is open; the turn's text never becomes its result.
        if (task && task->attempt == settled.task_attempt && task->assignee_id == agent && !reviewed &&
            task->state != ManagedTaskState::Cancelling) {
          const ManagedTaskState state = task_state_of_outcome(finished->outcome);
          // Just a completed turn leaves a result. Its final text, or an empty string when there
          // is none, is marked as harvested from the session, which keeps it apart from a result
          // the assignee submitted.
          if (finished->outcome == TurnOutcome::Completed) {
            TaskResult result;
            result.summary = finished->final_text.value_or("");
            result.provenance = SessionHarvested{agent, settled.task_attempt, settled.id};
            task->result = std::move(result);
          }
          task->state = state;
          task->attempt = settled.task_attempt;
          task->revision = saturating_increment(task->revision);
          if (const auto manager = manager_to_tell_about(s, *task)) {
            const std::string text =
                finished->outcome == TurnOutcome::Completed
                    ? "Task " + std::to_string(task->id) +
                          " has session-harvested narration awaiting review; this is not an assignee submission"
                    : task_changed_text(task->id, state);
            const TaskId id = task->id;
            const std::uint64_t revision = task->revision;
            if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::TaskStateChanged, id, revision, text,
                                            std::nullopt, now_ms);
                !told) {
              return std::unexpected(told.error());
            }
          }
        }
      }
    }
    if (auto told = notify_all(s, notify, now_ms); !told) return std::unexpected(told.error());
    // After the notices, a cancelling task whose last live delivery was this turn can be
    // completed.
    auto cancelled = finish_settled_cancellations(s, now_ms);
    if (!cancelled) return cancelled;
    changed = changed || *cancelled;
    return finish(ProviderBusy::No);
  }

  if (const auto* lost = std::get_if<SessionLostEvent>(&event.kind)) {
    // Assignments of open tasks are handled first, together with their tasks. The loop below then
    // finds what is still live, such as messages and control deliveries.
    auto reclaimed = reclaim_agent_assignments(s, agent, event.generation, lost->reason, now_ms);
    if (!reclaimed) return std::unexpected(reclaimed.error());
    std::vector<DeliveryId> notify;
    for (auto& d : s.deliveries) {
      if (d.target_agent_id != agent || d.process_generation != event.generation || !is_live_delivery(d)) continue;
      // Accepted means that a turn had begun, so its effects are unknown and a manager is told.
      // Others are cancelled without a notice, because no start was observed.
      if (d.state == DeliveryState::Accepted) {
        d.state = DeliveryState::Uncertain;
        d.last_error = lost->reason +
                       "; provider turn started because Delivery reached Accepted; this is not evidence of "
                       "comprehension";
        notify.push_back(d.id);
      } else {
        d.state = DeliveryState::Cancelled;
        d.last_error = lost->reason + "; no Delivery reached Accepted, so no provider turn was observed to start";
      }
    }
    if (auto told = notify_all(s, notify, now_ms); !told) return std::unexpected(told.error());
    if (auto cancelled = finish_settled_cancellations(s, now_ms); !cancelled) return cancelled;
    // The status is set directly instead of derived: the loss was reported by the session itself,
    // and the interrupted work found by the reclaim goes into the record with it.
    StatusObservation o;
    o.phase = AgentPhase::SessionLost;
    o.quality = StatusQuality::Canonical;
    o.interrupted_work = std::move(*reclaimed);
    o.reason = lost->reason;
    o.observed_at_ms = now_ms;
    auto applied = apply_status_to_agent(s.agents, agent, o);
    if (!applied) return applied;
    // The loss itself is always worth saving: deliveries and tasks may have settled.
    return true;
  }
  return changed;
}

// Queues an uncertain delivery again as a new record linked through retry_of; the original stays
// Uncertain. The checks come first and the task is changed last, so a refused retry leaves the
// task as it was.
Outcome<DeliveryId> retry_uncertain_delivery(ManagerSnapshot& s, DeliveryId id, std::uint64_t now_ms) {
  const Delivery* found = find_delivery(s, id);
  if (!found) return refuse("Delivery not found");
  if (found->state != DeliveryState::Uncertain) return refuse("Only an uncertain delivery can be retried explicitly");
  if (found->kind == DeliveryKind::Control) {
    return refuse("Resume the manager to create a fresh control snapshot; uncertain control decisions are not replayed");
  }
  // One delivery can have one retry. If that retry ends uncertain as well, the next retry is made
  // from it, which forms a chain.
  if (std::any_of(s.deliveries.begin(), s.deliveries.end(), [&](const Delivery& d) { return d.retry_of == id; })) {
    return refuse("This delivery already has an explicit retry; inspect that retry instead");
  }
  const AgentRecord* target = find_agent(s, found->target_agent_id);
  if (!target) return refuse("Target missing");
  // Two retries are allowed unless the responsible manager's policy sets another number.
  std::uint32_t limit = 2;
  if (const auto manager = responsible_manager_agent(s, target->workspace_id, target->group_id)) {
    if (const ManagerRecord* role = find_manager_role(s, *manager)) limit = role->policy.retry_attempts;
  }
  // Counts the links back to the first delivery. With a limit of 2, A was no retry (0) and may be
  // retried as B, B (1) as C, but C (2) is refused.
  std::uint32_t count = 0;
  for (const Delivery* at = found; at && at->retry_of;) {
    ++count;
    const DeliveryId back = *at->retry_of;
    // Cleared before the search, so the walk ends if the earlier record has been dropped from the
    // history.
    at = nullptr;
    for (const auto& d : s.deliveries) {
      if (d.id == back) {
        at = &d;
        break;
      }
    }
  }
  if (count >= limit) return refuse("Explicit retry allowance reached");
  // A retry is not lined up behind other work: the target must have nothing live, and below it
  // must also be active and idle.
  if (std::any_of(s.deliveries.begin(), s.deliveries.end(),
                  [&](const Delivery& d) { return d.target_agent_id == target->id && is_live_delivery(d); })) {
    return refuse("Target already has pending work");
  }
  if (!target->active || target->busy) {
    return refuse("Resume the target agent and wait until idle before explicitly retrying");
  }
  // An evicted payload is only its marker: sending it again would send the marker.
  if (is_eviction_marker(found->payload)) {
    return refuse("This delivery's payload was evicted; queue new work instead of an explicit retry");
  }
  // Copied in full because enqueue_delivery may remove a record and append another, which can
  // leave found pointing at the wrong place.
  const Delivery original = *found;
  // The retry is a new attempt: original attempt 3 gives attempt 4, on the delivery and, for an
  // assignment, on the task.
  const std::uint32_t attempt = saturating_increment(original.task_attempt);
  std::string payload = original.payload;
  ManagedTask* task = nullptr;
  if (original.kind == DeliveryKind::Assignment && original.task_id) {
    task = find_task(s, *original.task_id);
    // Retrying an attempt the task has left behind would move the task back onto it.
    if (task && (task->attempt != original.task_attempt || task->assignee_id != original.target_agent_id)) {
      return refuse("The task moved on after this delivery; assign it again instead of an explicit retry");
    }
    if (task) {
      // The warning goes in front of the original text, so the agent reads that earlier work may
      // exist before it reads the instructions. Messages are sent again unchanged.
      payload = "Explicit retry, current attempt " + std::to_string(attempt) +
                ". Prior attempt may have run; inspect existing work before editing.\n" + payload;
    }
  }
  auto queued = enqueue_delivery(s, original.workspace_id, original.target_agent_id, original.task_id, attempt,
                                 original.kind, std::move(payload), id, now_ms);
  if (!queued) return queued;
  Delivery* retry = find_delivery(s, *queued);
  // enqueue_delivery doesn't fill these fields. They are copied so that the retried message keeps
  // its sender, its place in the conversation and its hop count.
  if (original.kind == DeliveryKind::Message) {
    retry->sender_agent_id = original.sender_agent_id;
    retry->correlation_id = original.correlation_id;
    retry->correlation_hop = original.correlation_hop;
    retry->reply_to_delivery_id = original.reply_to_delivery_id;
  }
  if (task) {
    // Looked up again, since the enqueue had the snapshot for writing in the meantime.
    task = find_task(s, *original.task_id);
    // The task must move to the same attempt as the new delivery and back to Queued, or the turn's
    // start would not set it running. Events of the old attempt no longer match it, and its old
    // result is dropped.
    task->attempt = attempt;
    task->state = ManagedTaskState::Queued;
    task->revision = saturating_increment(task->revision);
    task->result.reset();
  }
  return *queued;
}

}  // namespace kestrane::manager
