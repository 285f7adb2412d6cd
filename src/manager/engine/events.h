// The queue of pending manager events and the rules that wake a manager: what a manager
// should hear about waits here until its next control turn. A trigger (a message
// received, a worker report, a task state change, a failed delivery) merges into the
// open event of the same manager, kind and subject; a plain note is recorded as it is.
// A trigger may wake a paused manager that asked to be woken, within its turn budgets.
//
// Plain functions over the snapshot; the caller's working copy is kept only when its
// whole change succeeds. Times are the caller's wall-clock milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kEventPurgeThreshold = 1000;
inline constexpr std::size_t kMaxSummaryBytes = 65536;

// Records or refreshes the event and applies the wake rules; the id of the event that now
// holds the trigger. A wake that its budget or a pause blocks is no failure: the event
// says why in wake_blocked_reason.
Outcome<std::uint64_t> trigger_manager(ManagerSnapshot& snapshot, AgentId manager, ManagerTriggerKind kind,
                                       std::uint64_t subject_id, std::uint64_t subject_revision,
                                       std::string_view summary, std::optional<DeliveryId> delivery,
                                       std::uint64_t now_ms);

// A plain note, which never wakes a manager. With coalescing an open note of the same
// manager and text is reused.
Outcome<std::uint64_t> push_manager_event(ManagerSnapshot& snapshot, AgentId manager,
                                          std::string_view summary, bool coalesce);

// push_manager_event with coalescing: the runtime's notes (launch outcomes, setup failures).
Outcome<std::uint64_t> queue_manager_event_now(ManagerSnapshot& snapshot, AgentId manager,
                                               std::string_view summary);

// The turn budgets of a role at a time: the minute budget counts only within the role's
// minute bucket, the daily one only for always-available roles within their UTC day.
struct TurnBudgets {
  bool minute_spent = false;
  bool run_spent = false;
  bool day_spent = false;
};
TurnBudgets spent_turn_budgets(const ManagerRecord& role, std::uint64_t minute_bucket, std::int64_t utc_day);

}  // namespace kestrane::manager
