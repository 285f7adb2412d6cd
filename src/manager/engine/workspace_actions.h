// Workspace actions that run in the manager state.
//
// A workspace action is what a view of the workspace (the local manager panel, or a
// viewer on another device through host administration) asks of the manager: archive
// finished work, pause the workspace's managers, retry or cancel a delivery, cancel a
// queued launch, message an agent, apply a manager command, change a role or start and
// stop it. The actions that run elsewhere (terminals, settings, connections, plans) are
// answered "executing" and carried out by host administration, which records their result in the remote command ledger
// (sync/remote_ledger.h).
//
// Plain functions over the snapshot; the runtime runs them inside its save gate
// (manager/runtime/gated.h), which keeps or undoes each change whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "json/content.h"
#include "actions/action.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// The outcome of an action carried out in the manager state.
struct ActionOutcome {
  CommandState state = CommandState::Completed;
  std::string detail;
  bool operator==(const ActionOutcome&) const = default;
};

inline constexpr std::string_view kAwaitingHostResult =
    "Host operation awaiting observed result; recovery must not replay it";
inline constexpr std::string_view kMessageQueuedOnHost = "Message queued on the host; provider completion is separate";
inline constexpr std::string_view kManagerInstructionBounds =
    "Manager instructions must contain 1–48 KiB; leave room for the task snapshot";
inline constexpr std::size_t kMaxManagerInstructionBytes = 49152;

// A text for an agent: for the agent of a manager role the event "User instruction:
// {text}" (the manager started first when it is not running), answered "event-{id}";
// for another recorded agent a queued user-instruction delivery, "delivery-{id}".
Outcome<std::string> route_user_instruction(ManagerSnapshot& snapshot, AgentId target, std::string_view text,
                                            std::uint64_t now_ms);

// The manager-side part of a workspace action. Other actions change nothing and are
// answered "executing" with kAwaitingHostResult.
Outcome<ActionOutcome> apply_workspace_manager_action(ManagerSnapshot& snapshot, WorkspaceId workspace,
                                                      const actions::Action& action, std::uint64_t now_seconds);

// Whether apply_workspace_manager_action may change the snapshot for `action`: a caller
// that undoes a failed change copies the snapshot only for these.
bool changes_manager_snapshot(const actions::Action& action);

}  // namespace kestrane::manager
