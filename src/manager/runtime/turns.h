// Control turns: a manager works in turns, each one model turn of the manager agent that
// hears what happened since its last turn and answers with a decision, a list of manager
// commands. Opening a turn within the role's budgets, and applying a decision exactly once
// (a decision applied before is answered from its recorded outcomes, never run again).
//
// Plain functions over the snapshot. The runtime builds the turn's prompt, queues it as a
// control delivery and acknowledges the events it carried.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/engine/engine.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

inline constexpr std::size_t kTurnEventLimit = 8;
inline constexpr std::uint8_t kFruitlessDecisionLimit = 3;

struct ManagerTurn {
  std::string decision_id;                  // "decision-{id}"
  std::vector<PendingManagerEvent> events;  // up to 8 open events, oldest first
  bool operator==(const ManagerTurn&) const = default;
};

// What opening a turn gave: a turn, or none. When the role's run or daily budget is
// spent the role is marked as needing attention and `attention` says so ("Manager
// model-turn budget reached"); that change is the result, kept like any other.
struct TurnStart {
  std::optional<ManagerTurn> turn;
  std::optional<std::string> attention;
  bool operator==(const TurnStart&) const = default;
};

// A turn for a running manager with open events and no turn open; none otherwise, and
// none while only its per-minute budget is spent (the next minute's turn goes ahead).
Outcome<TurnStart> begin_manager_turn(ManagerSnapshot& snapshot, AgentId manager, std::uint64_t minute_bucket,
                                      std::int64_t utc_day);

struct DecisionResult {
  std::vector<CommandOutcome> outcomes;  // in command order
  std::vector<CommandEffect> effects;    // in command order; none on replay
  DecisionNext next = DecisionNext::Wait;
  bool operator==(const DecisionResult&) const = default;
};

// Applies the manager's decision for its open turn, whole or not at all; a decision whose
// turn is closed is answered from its complete record.
Outcome<DecisionResult> apply_manager_control_decision(ManagerSnapshot& snapshot, AgentId manager,
                                                       const ControlDecision& decision, std::uint64_t now_ms);

}  // namespace kestrane::manager
