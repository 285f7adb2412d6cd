// Lifecycle commands on one plan (complete, reopen, set the owning room) applied to the
// plan index. The manager engine runs them for its plan_status command, after checking an
// agent's authority and with its audit record; the plans page gives the user's commands
// to the engine through the index's owner (plans/index_gate.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plans_index.h"
#include "plans/plan_tasks.h"
#include "plans/records.h"

namespace kestrane::plans {

struct PlanStatusCommand {
  std::string name;
  PlanStatusAction action = PlanStatusAction::Complete;
  WorkspaceId workspace_id = 0;
  std::string note;    // empty when reopening
  std::string reason;  // empty when completing
  std::vector<PlanWaiver> waivers;
  std::optional<GroupId> owner_group_id;
  std::string expected_content_revision;  // the plan file's revision as just read
  std::uint64_t expected_metadata_revision = 0;
  std::uint64_t recorded_at = 0;  // whole seconds since 1970-01-01 UTC
};

// Applies the command to the index as `actor` ("user" for the user; the manager's own
// command passes its agent's label after checking the agent's authority): the plan must
// have metadata and a file (not orphaned); completion gathers the workspace's task links
// to the plan and gives each waiver the actor and the command's time. `rooms` are the room
// identifiers of the plan's workspace (for SetOwner). Returns "Updated plan {name} to
// metadata revision {n}".
Outcome<std::string> apply_plan_status_command(PlanIndex& index, std::span<const PlanTask> tasks,
                                               std::span<const GroupId> rooms,
                                               const PlanStatusCommand& command,
                                               std::string_view actor = "user");

}  // namespace kestrane::plans
