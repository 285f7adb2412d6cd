/*
 * Opens a manager's control turn and applies the decision that closes it. active_decision_id ties
 * the two together: begin_manager_turn sets it and charges the turn budgets,
 * apply_manager_control_decision runs commands only while it matches, and apply_active clears it.
 * A decision that comes again after that is answered from the stored outcomes without running
 * anything. A failing command is normally recorded as an outcome and the rest go on, whereas a
 * refused decision puts the snapshot back as it was, with the turn still open.
 */
#include "manager/runtime/turns.h"

#include <algorithm>
#include <limits>

#include "manager/engine/events.h"
#include "manager/engine/operations.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/records/commands_json.h"
#include "manager/formats/queries.h"

namespace kestrane::manager {
namespace {


constexpr std::string_view kConflictingReplay = "Conflicting command replay for the same decision identity";

// Outcomes stay in order of age, so the bound drops the oldest. A dropped outcome is no longer
// there for a replay to find.
void append_outcome(ManagerSnapshot& s, CommandOutcome outcome) {
  s.outcomes.push_back(std::move(outcome));
  while (s.outcomes.size() > kMaxOutcomes) s.outcomes.pop_front();
}

// Runs the decision's commands on `s`, which starts equal to `entry`. A command that fails
// may leave partial changes; rather than copying the snapshot before every command, the
// state before the failed one is rebuilt from `entry` by making the earlier commands'
// changes again (the commands are deterministic over the same state and time).
Outcome<DecisionResult> apply_active(ManagerSnapshot& s, const ManagerSnapshot& entry, AgentId manager,
                                     const ControlDecision& decision, std::uint64_t now_ms) {
  // A command out of bounds refuses the whole decision before anything runs; one that fails in the
  // loop below only yields an unsuccessful outcome.
  for (const DecisionCommand& command : decision.commands) {
    if (auto bounds = validate_manager_command_bounds(command.command); !bounds) return std::unexpected(bounds.error());
  }
  struct Done {
    // Points into decision.commands, which outlives this list.
    const ManagerCommand* applied = nullptr;  // none when the command failed
    CommandOutcome outcome;
  };
  std::vector<Done> done;
  DecisionResult result;
  result.next = decision.next;
  for (const DecisionCommand& command : decision.commands) {
    std::string payload = write_manager_command_json(command.command);
    // A match is either in `entry` or already in `done`, so a rebuild restores it without a
    // further note here. Its effect is not returned again.
    if (const CommandOutcome* recorded = find_command_outcome(s.outcomes, manager, decision.decision_id, command.id)) {
      if (recorded->canonical_payload != payload) return refuse(kConflictingReplay);
      result.outcomes.push_back(*recorded);
      continue;
    }
    auto applied = execute_manager_command(s, manager, command.command, now_ms);
    if (applied) {
      // Checking after each command makes an invalid state that command's own failure, undone
      // below, instead of a refusal of the whole decision.
      if (auto valid = validate_manager_snapshot(s); !valid) applied = std::unexpected(valid.error());
    }
    if (!applied) {
      // With A applied, B failed and C failing now, `s` becomes `entry`, A runs again, the
      // outcomes of A and B are appended, and C's follows after the loop. Effects of the second
      // run are dropped, since the first run's are already in the result.
      s = entry;
      for (const Done& earlier : done) {
        if (earlier.applied && !execute_manager_command(s, manager, *earlier.applied, now_ms)) {
          return refuse("Manager decision could not be applied consistently");
        }
        append_outcome(s, earlier.outcome);
      }
    }
    CommandOutcome outcome;
    outcome.manager_id = manager;
    outcome.decision_id = decision.decision_id;
    outcome.command_id = command.id;
    outcome.canonical_payload = std::move(payload);
    outcome.success = applied.has_value();
    outcome.message = applied ? applied->message : applied.error();
    if (applied && applied->effect) result.effects.push_back(*applied->effect);
    result.outcomes.push_back(outcome);
    append_outcome(s, outcome);
    // The move comes last, after the result and the snapshot have taken their copies.
    done.push_back({applied ? &command.command : nullptr, std::move(outcome)});
  }
  append_audit_record(s, actor_form(manager), "manager_decision", decision.summary);
  ManagerRecord* role = find_manager_role(s, manager);
  // This closes the turn even when every command failed; the same decision sent again goes to
  // replay.
  role->active_decision_id.reset();
  // Outcomes taken from the record count towards progress too. A decision without commands leaves
  // the count as it was.
  if (!result.outcomes.empty()) {
    const bool progress = std::any_of(result.outcomes.begin(), result.outcomes.end(),
                                      [](const CommandOutcome& o) { return o.success; });
    if (progress) {
      role->no_progress_count = 0;
    } else {
      // Stops at 255, since wrapping to 0 would make a long run of failures look like progress.
      if (role->no_progress_count != std::numeric_limits<std::uint8_t>::max()) ++role->no_progress_count;
      if (role->no_progress_count >= kFruitlessDecisionLimit) role->state = ManagerRunState::NeedsAttention;
    }
  }
  return result;
}

// Needs the complete record: three commands with two stored outcomes are refused, and so is a
// decision without commands. Effects stay empty, and the outcomes follow the order of the
// decision's commands.
Outcome<DecisionResult> replay(const ManagerSnapshot& s, AgentId manager, const ControlDecision& decision) {
  const std::vector<CommandOutcome> recorded = decision_outcomes(s.outcomes, manager, decision.decision_id);
  if (recorded.empty() || recorded.size() != decision.commands.size()) {
    return refuse("Decision is not active and has no complete replay record");
  }
  DecisionResult result;
  result.next = decision.next;
  for (const DecisionCommand& entry : decision.commands) {
    const std::string payload = write_manager_command_json(entry.command);
    const auto found = std::find_if(recorded.begin(), recorded.end(), [&](const CommandOutcome& o) {
      return o.command_id == entry.id && o.canonical_payload == payload;
    });
    if (found == recorded.end()) return refuse(kConflictingReplay);
    result.outcomes.push_back(*found);
  }
  return result;
}

}  // namespace

Outcome<TurnStart> begin_manager_turn(ManagerSnapshot& s, AgentId manager, std::uint64_t minute_bucket,
                                      std::int64_t utc_day) {
  ManagerRecord* role = find_manager_role(s, manager);
  if (!role) return refuse("Manager role not found");
  std::vector<PendingManagerEvent> events;
  for (const auto& e : s.pending_events) {
    if (events.size() == kTurnEventLimit) break;
    if (e.manager_id == manager && !e.acknowledged) events.push_back(e);
  }
  // An empty TurnStart is a success that opens no turn.
  if (role->state != ManagerRunState::Running || role->active_decision_id || events.empty()) return TurnStart{};
  // The count belongs to the bucket stored beside it; without the reset, the increment below would
  // add to the old minute's turns.
  if (minute_bucket != role->minute_bucket) {
    role->minute_bucket = minute_bucket;
    role->turns_this_minute = 0;
  }
  if (utc_day != role->utc_day) {
    role->utc_day = utc_day;
    role->turns_today = 0;
  }
  const TurnBudgets spent = spent_turn_budgets(*role, minute_bucket, utc_day);
  // The new state makes later calls stop at the Running check above, so the notice is not repeated
  // until the role runs again.
  if (spent.run_spent || spent.day_spent) {
    role->state = ManagerRunState::NeedsAttention;
    return TurnStart{std::nullopt, std::string("Manager model-turn budget reached")};
  }
  // A spent minute budget only waits for the next minute.
  if (spent.minute_spent) return TurnStart{};
  const std::string decision_id = "decision-" + std::to_string(next_manager_id(s));
  role = find_manager_role(s, manager);
  role->active_decision_id = decision_id;
  role->repair_used = false;
  // Charged on opening: a refused decision restores a copy taken after this point, so its turn
  // stays counted.
  role->turns_this_run = saturating_increment(role->turns_this_run);
  role->turns_this_minute = saturating_increment(role->turns_this_minute);
  role->turns_today = saturating_increment(role->turns_today);
  return TurnStart{ManagerTurn{decision_id, std::move(events)}, std::nullopt};
}

Outcome<DecisionResult> apply_manager_control_decision(ManagerSnapshot& s, AgentId manager,
                                                       const ControlDecision& decision, std::uint64_t now_ms) {
  const ManagerRecord* role = find_manager_role(s, manager);
  if (!role) return refuse("Manager role not found");
  // Tested ahead of the replay branch, so a decision recorded under another role revision is not
  // replayed either.
  if (decision.role_revision != role->role_revision) {
    return refuse("Decision is stale or not the active manager control turn");
  }
  if (role->active_decision_id != decision.decision_id) return replay(s, manager, decision);

  const ManagerSnapshot entry = s;
  auto result = apply_active(s, entry, manager, decision, now_ms);
  if (result) {
    // Covers the audit record and the role changes, which are made after the last per-command
    // check.
    if (auto valid = validate_manager_snapshot(s); !valid) result = std::unexpected(valid.error());
  }
  if (!result) s = std::move(entry);
  return result;
}

}  // namespace kestrane::manager
