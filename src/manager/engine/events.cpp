/*
 * Adds to and refreshes the snapshot's pending events and, for triggers, settles the manager's run
 * state. Both ways of adding ask fits_new_event first and call purge_acknowledged before the
 * append, so the two must agree on when acknowledged events leave. A trigger then looks at the
 * role's state and, for a paused manager, at spent_turn_budgets, which compares the turn counts
 * without changing them.
 */
#include "manager/engine/events.h"

#include <algorithm>
#include <limits>

#include "manager/formats/checks.h"

namespace kestrane::manager {
namespace {


// Erasing shifts the vector, so a pointer to an event taken earlier does not survive this call.
// trigger_manager calls it only when it has found no open event to keep.
void purge_acknowledged(ManagerSnapshot& s) {
  if (s.pending_events.size() < kEventPurgeThreshold) return;
  std::erase_if(s.pending_events, [](const PendingManagerEvent& e) { return e.acknowledged; });
}

// Whether a new event fits once the acknowledged ones are purged (they are purged only
// from 1000 events on).
bool fits_new_event(const ManagerSnapshot& s) {
  // With 1000 events of which 200 are acknowledged the size compared is 800. With 999 it is 999
  // whatever their state, because the purge would not run yet.
  std::size_t size = s.pending_events.size();
  if (size >= kEventPurgeThreshold) {
    size -= static_cast<std::size_t>(std::count_if(s.pending_events.begin(), s.pending_events.end(),
                                                   [](const PendingManagerEvent& e) { return e.acknowledged; }));
  }
  return size < kMaxPendingEvents;
}

ManagerRecord* find_role(ManagerSnapshot& s, AgentId manager) {
  for (auto& m : s.managers)
    if (m.agent_id == manager) return &m;
  return nullptr;
}

}  // namespace

// A count kept for another minute or day is treated as unspent, not reset. At now_ms 90,000,000
// the caller passes minute 1500 and day 1, so a role whose minute_bucket is still 1499 has its
// minute budget free. The run budget has no such window.
TurnBudgets spent_turn_budgets(const ManagerRecord& role, std::uint64_t minute_bucket, std::int64_t utc_day) {
  TurnBudgets b;
  b.minute_spent = role.minute_bucket == minute_bucket && role.turns_this_minute >= role.policy.max_turns_per_minute;
  b.run_spent = role.turns_this_run >= role.policy.max_turns_per_run;
  b.day_spent = role.policy.mode == ManagerMode::AlwaysAvailable && role.utc_day == utc_day &&
                role.turns_today >= role.policy.daily_turn_allowance;
  return b;
}

Outcome<std::uint64_t> trigger_manager(ManagerSnapshot& s, AgentId manager, ManagerTriggerKind kind,
                                       std::uint64_t subject_id, std::uint64_t subject_revision,
                                       std::string_view summary, std::optional<DeliveryId> delivery,
                                       std::uint64_t now_ms) {
  if (summary.size() > kMaxSummaryBytes) return refuse("Manager trigger summary exceeds the delivery text bound");
  PendingManagerEvent* event = nullptr;
  // Acknowledged events are passed over, so a trigger that comes after the manager has dealt with
  // the last one opens a new event.
  for (auto& e : s.pending_events) {
    if (!e.acknowledged && e.manager_id == manager && e.trigger_kind == kind && e.subject_id == subject_id) {
      event = &e;
      break;
    }
  }
  // Every refusal comes before the first change, in the order of its checks: the queue's
  // room for a new event, then the manager's role.
  if (!event && !fits_new_event(s)) return refuse("Manager event queue capacity reached");
  ManagerRecord* role = find_role(s, manager);
  if (!role) return refuse("Trigger target manager role not found");
  if (event) {
    event->summary = std::string(summary);
    // The revision never goes back: an event at revision 7 stays at 7 when a trigger brings 5. An
    // event without a revision takes the new one.
    event->subject_revision = std::max(event->subject_revision.value_or(subject_revision), subject_revision);
    // A stored count of 0 is read as 1, so the merged event then shows 2.
    event->occurrence_count = saturating_increment(std::max<std::uint32_t>(event->occurrence_count, 1));
    event->last_triggered_at_ms = now_ms;
    // The first delivery recorded stays; later triggers only fill an empty place.
    if (!event->delivery_id) event->delivery_id = delivery;
  } else {
    purge_acknowledged(s);
    PendingManagerEvent e;
    e.id = next_manager_id(s);
    e.manager_id = manager;
    e.summary = std::string(summary);
    e.trigger_kind = kind;
    e.subject_id = subject_id;
    e.subject_revision = subject_revision;
    e.occurrence_count = 1;
    e.first_triggered_at_ms = now_ms;
    e.last_triggered_at_ms = now_ms;
    e.delivery_id = delivery;
    s.pending_events.push_back(std::move(e));
    // The address is taken after the append, which may have moved the vector's storage.
    event = &s.pending_events.back();
  }

  std::optional<std::string> reason;
  switch (role->state) {
    case ManagerRunState::Running: break;
    case ManagerRunState::NeedsAttention:
      reason = "Manager already needs attention; trigger retained without another turn";
      break;
    case ManagerRunState::Paused: {
      if (!role->wake_on_report) {
        reason = "Explicit user pause blocks automatic wake; trigger retained";
        break;
      }
      // A spent minute budget only delays the next turn (the next minute's turn goes
      // ahead), so the manager still wakes; a spent run or daily budget needs a person.
      const TurnBudgets spent = spent_turn_budgets(*role, now_ms / 60000,
                                                   static_cast<std::int64_t>(now_ms / 86400000));
      if (spent.run_spent || spent.day_spent) {
        role->state = ManagerRunState::NeedsAttention;
        reason = "Manager wake blocked by its configured turn budget; trigger retained";
      } else {
        role->state = ManagerRunState::Running;
        // The wish to be woken is used up by one wake, so a later pause blocks triggers unless it
        // is set again.
        role->wake_on_report = false;
      }
      break;
    }
  }
  // Written on every trigger, so a reason left by an earlier blocked trigger is cleared once the
  // manager runs.
  event->wake_blocked_reason = std::move(reason);
  return event->id;
}

Outcome<std::uint64_t> push_manager_event(ManagerSnapshot& s, AgentId manager, std::string_view summary,
                                          bool coalesce) {
  if (!fits_new_event(s) || summary.size() > kMaxSummaryBytes) return refuse("Manager event queue capacity reached");
  purge_acknowledged(s);
  if (coalesce) {
    // Returning here comes before next_manager_id, so a repeated note draws no identifier.
    for (const auto& e : s.pending_events)
      if (!e.acknowledged && e.manager_id == manager && e.summary == summary) return e.id;
  }
  PendingManagerEvent e;
  e.id = next_manager_id(s);
  e.manager_id = manager;
  e.summary = std::string(summary);
  s.pending_events.push_back(std::move(e));
  return s.pending_events.back().id;
}

Outcome<std::uint64_t> queue_manager_event_now(ManagerSnapshot& s, AgentId manager, std::string_view summary) {
  return push_manager_event(s, manager, summary, true);
}

}  // namespace kestrane::manager
