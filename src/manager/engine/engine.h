// Applying a manager command: the one way in which a manager agent, another agent with
// the manager tools, or the user changes managed work (creating, assigning, amending,
// cancelling and reopening tasks, submitting and reviewing results, asking for help,
// messaging agents, asking for worker launches, changing plan links and plan lifecycle).
// A command is applied whole or not at all: either every change remains and the snapshot
// passes validate_manager_snapshot, or the snapshot is left exactly as it was (the
// identifiers the failed command drew included) and the failure text is returned.
//
// The rules of each command kind are in manager/command_kinds.h. Runs on the caller's
// thread against the snapshot the caller holds; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// The actor of a command: an agent, or the user (none).
using ManagerActor = std::optional<AgentId>;

struct CommandSuccess {
  std::string message;
  std::optional<CommandEffect> effect;  // Dispatch or NeedsAttention
  bool operator==(const CommandSuccess&) const = default;
};
// A success that only says what it did.
inline CommandSuccess said(std::string message) { return CommandSuccess{std::move(message), std::nullopt}; }

// Applies one command as the actor. `now_ms` is the wall-clock time of the change (the
// target's refreshed status and event times); the times written into task records are the
// command's own recorded_at.
Outcome<CommandSuccess> apply_manager_command(ManagerSnapshot& snapshot, ManagerActor actor,
                                              const ManagerCommand& command, std::uint64_t now_ms);

// Swaps in a candidate prepared by other means when it passes validation; otherwise the
// live snapshot is untouched and the text returned.
Outcome<void> commit_validated_snapshot(ManagerSnapshot& live, ManagerSnapshot candidate);

// The executor behind apply_manager_command: the bounds check, then the command kind's
// rules. It may leave partial changes when it fails.
Outcome<CommandSuccess> execute_manager_command(ManagerSnapshot& snapshot, ManagerActor actor,
                                                const ManagerCommand& command, std::uint64_t now_ms);

}  // namespace kestrane::manager
