// Manager roles: assigning, replacing and removing the role of a workspace or room (the
// live reviews of an outgoing holder pass to a replacement reviewer), replacing a role's
// policy, starting and pausing a role with the tasks of its run, the check that keeps a
// manager inside its scope, the running workspace manager's administration of room
// managers (the engine side of the manager tool), and worker templates.
//
// Plain functions over the snapshot. Apart from administer_room_manager, which restores
// its own entry copy, a refused operation may leave partial changes: callers apply them
// to a working copy that they keep only when the whole change succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "store/settings.h"

namespace kestrane::manager {

// The starting values of a new role: paused, the default policy, counters at zero.
ManagerPolicy default_manager_policy();

// Assigns the scope's role to `holder` (replacing any previous holder) or, without one,
// removes it. `actor` is who asked (none: the user), as the audit records it.
Outcome<void> set_manager_role(ManagerSnapshot& snapshot, const ManagerScope& scope,
                               std::optional<AgentId> holder, std::optional<AgentId> replacement_reviewer,
                               std::optional<AgentId> actor);

// Replaces the whole policy of the manager's role; the turn in progress closes and the
// manager's open events are dropped.
Outcome<void> update_manager_policy(ManagerSnapshot& snapshot, AgentId manager, const ManagerPolicy& policy);

// Starts (with its run task set) or pauses the manager's role.
Outcome<void> update_manager_run_state(ManagerSnapshot& snapshot, AgentId manager, bool start);

// The user passes; an agent passes only with a role over the workspace, or over that room
// of it.
Outcome<void> check_manager_scope(const ManagerSnapshot& snapshot, std::optional<AgentId> actor,
                                  WorkspaceId workspace, GroupId group);

// One request of the manager tool by the running workspace manager: assign, remove,
// pause, resume or configure the manager of one room. All or nothing.
Outcome<std::string> administer_room_manager(ManagerSnapshot& snapshot, AgentId actor, const RoleRequest& request);

// A new worker template (in no particular checked room); its id. `actor` as above.
Outcome<std::uint64_t> create_worker_template(ManagerSnapshot& snapshot, WorkspaceId workspace, GroupId group,
                                              std::string_view name, store::ProviderKind provider,
                                              std::string_view model, bool allow_edits,
                                              std::optional<AgentId> actor);

// Whether the scope covers a place: its workspace, and for a room scope its room.
bool scope_covers(const ManagerScope& scope, WorkspaceId workspace, GroupId group);

// The manager to tell about a task: its reviewer when that reviewer holds a manager role;
// a reviewer without one cannot receive a trigger, so the task's responsible manager is
// told instead. None for a task without a reviewer.
std::optional<AgentId> manager_to_tell_about(const ManagerSnapshot& snapshot, const ManagedTask& task);

// The role an agent holds, if any.
const ManagerRecord* find_manager_role(const ManagerSnapshot& snapshot, AgentId agent);
ManagerRecord* find_manager_role(ManagerSnapshot& snapshot, AgentId agent);

}  // namespace kestrane::manager
