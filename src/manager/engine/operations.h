// The small record operations the engine's operations share: the three predicates with
// one meaning for the whole engine, lookups, collections, in-place removals over the
// snapshot's lists, and the display forms in which the engine writes identifiers, actors
// and scopes into audit details and messages.
//
// Pure functions of the records given: none reads a clock or reports an error of its own.
// A lookup that finds nothing gives nothing; lists keep the source order; removals keep the
// survivors' order.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "plans/plan_tasks.h"

namespace kestrane::manager {

// --- predicates --------------------------------------------------------------------------

bool is_finished_task(const ManagedTask& task);
bool is_live_delivery(const Delivery& delivery);
// (is_live_agent is in manager/status.h.)

// --- lookups -----------------------------------------------------------------------------

// The task's reviewer when set (even when it is the excluded agent); else the first room
// manager of the task's room, then the first workspace manager of its workspace, that is
// not the excluded agent.
std::optional<AgentId> resolve_task_reviewer(const ManagerSnapshot& snapshot, const ManagedTask& task,
                                             AgentId excluded);
// The journal of the task with the greatest attempt below `attempt` (the later one of
// equals), copied.
std::optional<TaskStepJournal> latest_prior_step_journal(std::span<const TaskStepJournal> journals,
                                                         TaskId task, std::uint32_t attempt);
plans::PlanLink* find_plan_link(std::vector<plans::PlanLink>& links, std::string_view name,
                                plans::PlanLinkRole role);
// A worker launch reserves the task while it is queued or dispatching, or finished without
// its assignment complete.
bool has_reserved_launch(std::span<const LaunchIntent> launches, TaskId task);
const CommandOutcome* find_command_outcome(const std::deque<CommandOutcome>& outcomes, AgentId manager,
                                           std::string_view decision, std::string_view command);

// --- collections -------------------------------------------------------------------------

std::vector<CommandOutcome> decision_outcomes(const std::deque<CommandOutcome>& outcomes,
                                              AgentId manager, std::string_view decision);
std::vector<TaskId> open_reviews_of(std::span<const ManagedTask> tasks, std::optional<AgentId> agent);
std::vector<DeliveryId> woken_delivery_ids(const std::deque<PendingManagerEvent>& events,
                                           DeliveryId control);
std::vector<std::size_t> assignment_deliveries_of_attempt(std::span<const Delivery> deliveries,
                                                          AgentId agent, std::uint64_t generation,
                                                          TaskId task, std::uint32_t attempt);
std::vector<AgentId> always_available_managers_for(std::span<const ManagerRecord> managers,
                                                   WorkspaceId workspace, GroupId group);
std::vector<TaskStep> new_task_steps(std::vector<std::string> labels);

// The tasks as the plans subsystem sees them (its plan_link_users walk is
// plans::collect_plan_link_tasks over these), in task order.
std::vector<plans::PlanTask> plan_tasks_of(std::span<const ManagedTask> tasks);

// --- removals ----------------------------------------------------------------------------

// Journals of the task whose attempt is below attempt - 1.
void drop_stale_step_journals(std::vector<TaskStepJournal>& journals, TaskId task, std::uint32_t attempt);
void drop_archived_tasks(std::vector<ManagedTask>& tasks, WorkspaceId workspace,
                         const std::set<TaskId>& protected_ids);
void keep_journals_of_tasks(std::vector<TaskStepJournal>& journals, const std::set<TaskId>& tasks);
// Finished launches whose assignment is complete and that hold no error, of any workspace.
void drop_completed_launches(std::vector<LaunchIntent>& launches);

// --- display forms -----------------------------------------------------------------------

std::string agent_id_form(AgentId id);          // AgentId(7)
std::string workspace_id_form(WorkspaceId id);  // WorkspaceId(3)
std::string group_id_form(GroupId id);          // GroupId(5)
// "User", or Agent(AgentId(7)).
std::string actor_form(std::optional<AgentId> agent);
// Workspace { workspace_id: WorkspaceId(3) }, Group { workspace_id: WorkspaceId(3), group_id: GroupId(5) }
std::string scope_form(const ManagerScope& scope);
// Some(AgentId(7)) or None.
std::string optional_agent_form(std::optional<AgentId> agent);

}  // namespace kestrane::manager
