// What the Managers page and the manager views' pickers list and send, apart from their
// drawing: the workspace's manager roles with their rows and the requests their buttons
// make, the manager configuration form's edits of a policy draft, the rooms, tasks,
// agents and templates the pickers offer, and the rows of the message, template and launch
// sections (queued deliveries, launch intents, outcomes, help requests).
//
// Pure functions over the snapshot and the workspace record; no drawing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manager/engine/workspace_actions.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "manager/view/view_actions.h"
#include "manager/view/view_state.h"
#include "store/settings.h"

namespace kestrane::manager {

// --- pickers -----------------------------------------------------------------------------

// A workspace's rooms (id, name), paired up to the shorter of its two lists.
std::vector<std::pair<GroupId, std::string>> workspace_rooms(const store::Workspace& workspace);
// The room's name, or none when the workspace has no such room.
std::optional<std::string> room_name(const store::Workspace& workspace, GroupId room);
// The closed texts of the room filter ("All rooms") and the manager scope ("Whole
// workspace") for a choice that names no room of the workspace.
std::string room_choice_text(const store::Workspace& workspace, std::optional<GroupId> room,
                             std::string_view none_text);

// The picker's closed text: the first record with that id, active or not; "Choose agent"
// for none.
std::string agent_picker_text(std::span<const AgentRecord> agents, AgentId id);
// The active agents, of the room when one is given, in order.
std::vector<const AgentRecord*> agent_choices(std::span<const AgentRecord> agents, std::optional<GroupId> room);
// The workspace's agent records, in snapshot order.
std::vector<AgentRecord> workspace_agents(const ManagerSnapshot& snapshot, WorkspaceId workspace);

// The workspace's tasks that are not done, failed or cancelled.
std::vector<const ManagedTask*> parent_objective_choices(std::span<const ManagedTask> tasks, WorkspaceId workspace);
// The workspace's tasks of any state.
std::vector<const ManagedTask*> workspace_tasks(std::span<const ManagedTask> tasks, WorkspaceId workspace);
// The title of the task with that id, or "None".
std::string task_choice_text(std::span<const ManagedTask> tasks, std::optional<TaskId> id);

// --- manager roles -----------------------------------------------------------------------

// The manager records whose scope lies in the workspace, in stored order.
std::vector<const ManagerRecord*> workspace_managers(const ManagerSnapshot& snapshot, WorkspaceId workspace);
// The agent's display name, or "Unavailable agent".
std::string manager_name(std::span<const AgentRecord> agents, AgentId agent);
// "{room or Whole workspace} manager · {name} · {run state}".
std::string manager_row_label(const ManagerRecord& record, const store::Workspace& workspace,
                              std::span<const AgentRecord> agents);
// What waits on the manager without a word from anyone: "Needs a new attempt: task 12"
// (and ", 14" for each further one) for the tasks of its scope sent back for changes,
// which only an assignment of a new attempt moves on; none when nothing waits.
std::optional<std::string> manager_waiting_line(const ManagerRecord& record, std::span<const ManagedTask> tasks);
// "{mode} · {n}/{max} run turns · {n}/{allowance} today · cost telemetry not guaranteed".
std::string manager_budget_line(const ManagerRecord& record);
// The summaries of the manager's first four open events, in queue order.
std::vector<std::string> manager_event_summaries(const ManagerSnapshot& snapshot, AgentId manager);

view_action::PauseWorkspace pause_workspace_action(std::span<const ManagerRecord* const> managers);
// The scope chosen in the assignment row: the room when it names one, else the workspace.
ManagerScope chosen_scope(const store::Workspace& workspace, std::optional<GroupId> room);
// Assigns the chosen scope to the chosen agent, guarded by that scope's role revision.
view_action::Role assign_manager_action(const ManagerSnapshot& snapshot, const store::Workspace& workspace,
                                        const RolesPanelState& panel);
view_action::RoleRunning role_running_action(const ManagerRecord& record);
view_action::Role remove_role_action(const ManagerRecord& record);

// "Configure": opens the configuration of the record with a copy of its policy.
void configure_manager(RolesPanelState& panel, const ManagerRecord& record);
inline constexpr std::string_view kRoleNoLongerAvailable = "Manager role is no longer available";
// "Save policy": the role request with the draft, or the refusal when no role has the
// configured agent any more.
Outcome<view_action::Role> save_policy_action(const ManagerSnapshot& snapshot, const RolesPanelState& panel);

inline constexpr std::string_view kPanelNote =
    "Managers coordinate tasks; provider permissions stay unchanged. No manager auto-approves tools.";
inline constexpr std::string_view kAssignNote =
    "Launch a structured agent from the campus first. Replacing a manager transfers outstanding reviews to the "
    "selected replacement, unless it would review its own work.";

// --- the configuration form --------------------------------------------------------------

struct PolicyLimit {
  std::string_view label;
  std::uint32_t ManagerPolicy::*field;
  std::uint32_t least;
  std::uint32_t most;
};
inline constexpr PolicyLimit kPolicyLimits[] = {
    {"Workers", &ManagerPolicy::max_active_workers, 1, 32},
    {"Run turns", &ManagerPolicy::max_turns_per_run, 1, 50},
    {"Turns/min", &ManagerPolicy::max_turns_per_minute, 1, 10},
    {"Daily turns", &ManagerPolicy::daily_turn_allowance, 1, 10000},
};
inline constexpr std::uint32_t kScheduleStartMinutes = 10;
inline constexpr std::uint32_t kScheduleMostMinutes = 1440;

// Checked: 10 minutes; unchecked: none.
void set_scheduled_checks(ManagerPolicy& policy, bool checked);
// Removes every occurrence of the template, then appends it when checked.
void set_template_allowed(ManagerPolicy& policy, std::uint64_t template_id, bool checked);
bool template_allowed(const ManagerPolicy& policy, std::uint64_t template_id);

// --- worker templates --------------------------------------------------------------------

std::vector<const WorkerTemplate*> workspace_templates(const ManagerSnapshot& snapshot, WorkspaceId workspace);
// "{name} · {provider} · {model or provider default}".
std::string template_row_text(const WorkerTemplate& worker_template);
// The name of the template with that id in any workspace, or "Select template".
std::string template_choice_text(const ManagerSnapshot& snapshot, std::uint64_t id);
// The selected template when it exists and belongs to the workspace.
const WorkerTemplate* launchable_template(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                          std::uint64_t id);
view_action::Manager launch_worker_action(const WorkerTemplate& worker_template, std::string_view display_name);

// --- deliveries, launches, outcomes ------------------------------------------------------

inline constexpr std::size_t kDeliveryRowLimit = 50;
inline constexpr std::size_t kOutcomeRowLimit = 30;
inline constexpr std::size_t kHelpRequestLimit = 10;
inline constexpr std::string_view kRemoveQueuedHover = "Enter a required cancellation reason above.";

// The workspace's deliveries that are not finished, newest first, at most 50.
std::vector<const Delivery*> queued_delivery_rows(const ManagerSnapshot& snapshot, WorkspaceId workspace);
// "{agent} · {kind} · {state}".
std::string delivery_heading(const Delivery& delivery, const ManagerSnapshot& snapshot, WorkspaceId workspace);
// A queued assignment needs a cancellation reason to be removed.
bool can_remove_delivery(const Delivery& delivery, std::string_view rationale);
view_action::Delivery retry_delivery_action(const Delivery& delivery);
view_action::Delivery remove_delivery_action(const Delivery& delivery, std::string_view rationale,
                                             const ManagerSnapshot& snapshot);

// The launch intents of the workspace: a worker launch into one of its rooms, a notice of
// one of its managers, a dispatch of one of its deliveries. In stored order.
std::vector<const LaunchIntent*> workspace_launch_intents(const ManagerSnapshot& snapshot,
                                                          const store::Workspace& workspace);
// The launch intents that no workspace of the list claims, listed once under "Unplaced
// work" (on the first workspace's page), never in every workspace. In stored order.
std::vector<const LaunchIntent*> unplaced_launch_intents(const ManagerSnapshot& snapshot,
                                                         std::span<const store::Workspace> workspaces);
// "{display name or notice} · {state}"; none for a dispatch.
std::optional<std::string> launch_intent_heading(const LaunchIntent& intent);

// The newest outcomes of the given agents' decisions, at most 30.
std::vector<const CommandOutcome*> workspace_outcomes(const ManagerSnapshot& snapshot,
                                                      std::span<const AgentRecord> agents);
// An outcome's line: the "detail" of a tool reply document kept as its message, else the
// message as it is.
std::string outcome_line_text(const CommandOutcome& outcome);

// Whether an agent of this name was launched by a manager into the workspace: such a
// worker lives for one run and is not restored after a restart.
bool launched_by_manager(const ManagerSnapshot& snapshot, WorkspaceId workspace, std::span<const GroupId> rooms,
                         std::string_view name);
// The newest audit records whose action is exactly "request_help", at most 10: those of
// the workspace's tasks.
std::vector<const AuditRecord*> help_requests(const ManagerSnapshot& snapshot, WorkspaceId workspace);
// The newest help requests whose task can no longer be told, at most 10 ("Unplaced work").
std::vector<const AuditRecord*> unplaced_help_requests(const ManagerSnapshot& snapshot);

// --- carrying the requests out ----------------------------------------------------------

// The panel's request as the workspace action the runtime applies (and a remote host reads).
actions::Action to_workspace_action(ManagerViewAction action);

}  // namespace kestrane::manager
