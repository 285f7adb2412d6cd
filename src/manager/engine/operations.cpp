/*
 * Looks up, collects, removes and prints manager records for the rest of the engine, keeping no
 * state between calls. Lookups walk the given lists from front to back, and those that return a
 * pointer point into the caller's list, so the pointer lasts only until that list changes. The
 * removals edit the caller's list in place and rely on the same finished-task test as the review
 * lookup.
 */
#include "manager/engine/operations.h"

#include <algorithm>

#include "json/record.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/formats/status.h"

namespace kestrane::manager {

bool is_finished_task(const ManagedTask& task) { return is_finished_task_state(task.state); }
bool is_live_delivery(const Delivery& delivery) { return is_live_delivery_state(delivery.state); }

// Two passes let a room manager win over a workspace manager listed before it. With workspace
// manager 4 listed first and room manager 9 second, the answer is 9; with 9 excluded, it is 4.
std::optional<AgentId> resolve_task_reviewer(const ManagerSnapshot& s, const ManagedTask& task,
                                             AgentId excluded) {
  if (task.reviewer_id) return task.reviewer_id;
  for (const auto& m : s.managers) {
    const auto* g = std::get_if<GroupScope>(&m.scope);
    if (g && m.agent_id != excluded && g->workspace_id == task.workspace_id && g->group_id == task.group_id) {
      return m.agent_id;
    }
  }
  for (const auto& m : s.managers) {
    const auto* w = std::get_if<WorkspaceScope>(&m.scope);
    if (w && m.agent_id != excluded && w->workspace_id == task.workspace_id) return m.agent_id;
  }
  return std::nullopt;
}

std::optional<TaskStepJournal> latest_prior_step_journal(std::span<const TaskStepJournal> journals,
                                                         TaskId task, std::uint32_t attempt) {
  const TaskStepJournal* best = nullptr;
  for (const auto& j : journals) {
    if (j.task_id != task || j.attempt >= attempt) continue;
    // The >= lets a later journal of the same attempt replace an earlier one. For attempt 3 and
    // journals of attempts 1, 2, 2 and 3, the second journal of attempt 2 is returned.
    if (!best || j.attempt >= best->attempt) best = &j;
  }
  if (!best) return std::nullopt;
  return *best;
}

// Name and role both have to match, so a plan linked in another role is not found. The pointer
// allows editing in place but must not be kept across adding or removing links.
plans::PlanLink* find_plan_link(std::vector<plans::PlanLink>& links, std::string_view name,
                                plans::PlanLinkRole role) {
  for (auto& l : links)
    if (l.name == name && l.role == role) return &l;
  return nullptr;
}

bool has_reserved_launch(std::span<const LaunchIntent> launches, TaskId task) {
  return std::any_of(launches.begin(), launches.end(), [&](const LaunchIntent& l) {
    // Launches with another effect are passed over, and so are worker launches that name no task,
    // since an empty task id equals no id.
    const auto* worker = std::get_if<LaunchWorkerEffect>(&l.effect);
    if (!worker || worker->task_id != task) return false;
    return l.state == DeliveryState::Queued || l.state == DeliveryState::Dispatching ||
           (l.state == DeliveryState::Finished && !l.assignment_complete);
  });
}

// All three parts have to match; the command id alone does not pick out an outcome.
const CommandOutcome* find_command_outcome(const std::deque<CommandOutcome>& outcomes, AgentId manager,
                                           std::string_view decision, std::string_view command) {
  for (const auto& o : outcomes)
    if (o.manager_id == manager && o.decision_id == decision && o.command_id == command) return &o;
  return nullptr;
}

// Returns copies, which stay good when the outcome list changes later.
std::vector<CommandOutcome> decision_outcomes(const std::deque<CommandOutcome>& outcomes,
                                              AgentId manager, std::string_view decision) {
  std::vector<CommandOutcome> out;
  for (const auto& o : outcomes)
    if (o.manager_id == manager && o.decision_id == decision) out.push_back(o);
  return out;
}

std::vector<TaskId> open_reviews_of(std::span<const ManagedTask> tasks, std::optional<AgentId> agent) {
  std::vector<TaskId> out;
  // Without this return, an empty agent would equal the empty reviewer of each task that has none,
  // and those tasks would be listed as its reviews.
  if (!agent) return out;
  for (const auto& t : tasks)
    if (t.reviewer_id == agent && !is_finished_task(t)) out.push_back(t.id);
  return out;
}

std::vector<DeliveryId> woken_delivery_ids(const std::deque<PendingManagerEvent>& events,
                                           DeliveryId control) {
  std::vector<DeliveryId> out;
  // Events without a delivery are passed over. An id named by two events appears twice.
  for (const auto& e : events)
    if (e.control_delivery_id == control && e.delivery_id) out.push_back(*e.delivery_id);
  return out;
}

// Returns positions, which hold only until deliveries are added or removed. The generation is part
// of the match, so an assignment given to an earlier process of the same agent is left out.
std::vector<std::size_t> assignment_deliveries_of_attempt(std::span<const Delivery> deliveries,
                                                          AgentId agent, std::uint64_t generation,
                                                          TaskId task, std::uint32_t attempt) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < deliveries.size(); ++i) {
    const Delivery& d = deliveries[i];
    if (d.target_agent_id == agent && d.process_generation == generation && d.task_id == task &&
        d.task_attempt == attempt && d.kind == DeliveryKind::Assignment) {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<AgentId> always_available_managers_for(std::span<const ManagerRecord> managers,
                                                   WorkspaceId workspace, GroupId group) {
  std::vector<AgentId> out;
  for (const auto& m : managers) {
    if (m.policy.mode != ManagerMode::AlwaysAvailable) continue;
    // A workspace manager matches whatever the room, a room manager only its own. For workspace 3
    // and room 5, managers of workspace 3 and of room 5 in it match, but not one of room 6.
    const bool matches = std::visit(
        [&](const auto& scope) {
          using S = std::decay_t<decltype(scope)>;
          if constexpr (std::is_same_v<S, WorkspaceScope>) {
            return scope.workspace_id == workspace;
          } else {
            return scope.workspace_id == workspace && scope.group_id == group;
          }
        },
        m.scope);
    if (matches) out.push_back(m.agent_id);
  }
  return out;
}

// The labels are taken by value so that their text can be moved into the steps.
std::vector<TaskStep> new_task_steps(std::vector<std::string> labels) {
  std::vector<TaskStep> out;
  out.reserve(labels.size());
  for (auto& label : labels) out.push_back(TaskStep{std::move(label), TaskStepState::NotStarted, std::nullopt});
  return out;
}

std::vector<plans::PlanTask> plan_tasks_of(std::span<const ManagedTask> tasks) {
  std::vector<plans::PlanTask> out;
  out.reserve(tasks.size());
  for (const auto& t : tasks) {
    plans::PlanTask task;
    task.id = t.id;
    task.workspace_id = t.workspace_id;
    task.title = t.title;
    task.state_id = std::string(json::enum_word(t.state));
    task.state_label = std::string(display_form(t.state));
    // True for the Done state alone; is_finished_task is not asked here.
    task.done = t.state == ManagedTaskState::Done;
    task.plan_links = t.plan_links;
    out.push_back(std::move(task));
  }
  return out;
}

void drop_stale_step_journals(std::vector<TaskStepJournal>& journals, TaskId task, std::uint32_t attempt) {
  // The attempt is unsigned, so 0 - 1 would wrap to the largest value and drop nearly every
  // journal of the task. For attempt 5, journals 1 to 3 go, while 4 stays for
  // latest_prior_step_journal to find.
  if (attempt < 2) return;
  std::erase_if(journals, [&](const TaskStepJournal& j) { return j.task_id == task && j.attempt < attempt - 1; });
}

void drop_archived_tasks(std::vector<ManagedTask>& tasks, WorkspaceId workspace,
                         const std::set<TaskId>& protected_ids) {
  // All three conditions have to hold, so finished tasks of other workspaces stay.
  std::erase_if(tasks, [&](const ManagedTask& t) {
    return t.workspace_id == workspace && is_finished_task(t) && !protected_ids.contains(t.id);
  });
}

// The set names what to keep: an empty one removes every journal.
void keep_journals_of_tasks(std::vector<TaskStepJournal>& journals, const std::set<TaskId>& tasks) {
  std::erase_if(journals, [&](const TaskStepJournal& j) { return !tasks.contains(j.task_id); });
}

// A finished launch whose assignment is incomplete has to stay, as has_reserved_launch still
// counts it.
void drop_completed_launches(std::vector<LaunchIntent>& launches) {
  std::erase_if(launches, [](const LaunchIntent& l) {
    return l.state == DeliveryState::Finished && l.assignment_complete && !l.error;
  });
}

std::string agent_id_form(AgentId id) { return "AgentId(" + std::to_string(id) + ")"; }
std::string workspace_id_form(WorkspaceId id) { return "WorkspaceId(" + std::to_string(id) + ")"; }
std::string group_id_form(GroupId id) { return "GroupId(" + std::to_string(id) + ")"; }

std::string actor_form(std::optional<AgentId> agent) {
  if (!agent) return std::string(kUserActor);
  return "Agent(" + agent_id_form(*agent) + ")";
}

std::string scope_form(const ManagerScope& scope) {
  if (const auto* g = std::get_if<GroupScope>(&scope)) {
    return "Group { workspace_id: " + workspace_id_form(g->workspace_id) +
           ", group_id: " + group_id_form(g->group_id) + " }";
  }
  // std::get throws if the scope holds another type, so a third kind of scope would need its own
  // branch above.
  return "Workspace { workspace_id: " + workspace_id_form(std::get<WorkspaceScope>(scope).workspace_id) + " }";
}

// Here a missing agent means no agent, whereas actor_form reads it as the user.
std::string optional_agent_form(std::optional<AgentId> agent) {
  if (!agent) return "None";
  return "Some(" + agent_id_form(*agent) + ")";
}

}  // namespace kestrane::manager
