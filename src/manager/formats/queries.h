// Command bounds and snapshot queries: the field bounds every manager command must meet
// before it is applied, whatever its source, and the read-only questions (and one small
// change) that the command executor, the runtime, room administration and host
// administration share.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// The refusal of a blank or oversized text field.
inline constexpr std::string_view kCommandFieldRefusal = "Manager command contains an empty or oversized field";

// The bounds of the command's variant, checked in field order; the first failing one
// gives its text (for plan commands, the plan-name check's own text first).
Outcome<void> validate_manager_command_bounds(const ManagerCommand& command);

// The agent of the first room manager of the room, else of the first workspace manager of
// the workspace, whatever their run state.
std::optional<AgentId> responsible_manager_agent(const ManagerSnapshot& snapshot,
                                                 WorkspaceId workspace, GroupId room);

// The delivery the agent would be given next: of its queued deliveries that no pending
// event names, the first user instruction, else the first of any kind. Changes nothing.
const Delivery* peek_next_dispatch(const ManagerSnapshot& snapshot, AgentId agent);

// A Codex agent always has the application's tools; another only when its status says so.
bool agent_has_native_tools(const ManagerSnapshot& snapshot, AgentId agent);

// Pauses every manager of a workspace scope's workspace, or of exactly the room scope:
// paused, no wake on report, no active decision; role revisions stay.
void pause_managers_in_scope(ManagerSnapshot& snapshot, const ManagerScope& scope);

// --- room administration lookups ---------------------------------------------------------

// The active agent of the room whose name equals `name` when ASCII letters are compared
// without case (every other byte exactly).
const AgentRecord* find_active_agent_in_room(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                             GroupId room, std::string_view name);
bool task_is_in_room(const ManagerSnapshot& snapshot, TaskId task, WorkspaceId workspace, GroupId room);
// The managers whose scope equals the scope (kind, workspace and, for a room, the room).
std::vector<const ManagerRecord*> managers_with_scope(const ManagerSnapshot& snapshot,
                                                      const ManagerScope& scope);

}  // namespace kestrane::manager
