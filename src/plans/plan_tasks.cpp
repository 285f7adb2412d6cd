/*
 * Matches tasks to a plan by workspace and link name, and shapes the matches as input for a
 * completion, as display rows or as a count. It only reads the tasks and the index, and keeps no
 * state between calls.
 */
#include "plans/plan_tasks.h"

#include <algorithm>

namespace kestrane::plans {

std::vector<PlanLinkedTask> collect_plan_link_tasks(std::span<const PlanTask> tasks,
                                                    WorkspaceId workspace, std::string_view plan) {
  std::vector<PlanLinkedTask> out;
  for (const auto& task : tasks) {
    if (task.workspace_id != workspace) continue;
    for (const auto& link : task.plan_links)
      if (link.name == plan)
        out.push_back(PlanLinkedTask{task.title, task.id, link.requirement, task.done, link.role});
  }
  return out;
}

std::vector<LinkedTaskRow> linked_task_rows(const PlanIndex& index, std::span<const PlanTask> tasks,
                                            WorkspaceId workspace, std::string_view plan) {
  const PlanMetadata* metadata = find_plan_metadata(index, workspace, plan);
  // A completion record is used only while the status is Complete, so a plan in another status
  // shows no waivers. The pointer leads into the index and must not outlive this call.
  const PlanCompletion* completion =
      metadata && metadata->status == PlanStatus::Complete && metadata->completion ? &*metadata->completion : nullptr;
  std::vector<LinkedTaskRow> rows;
  for (const auto& task : tasks) {
    if (task.workspace_id != workspace) continue;
    for (const auto& link : task.plan_links) {
      if (link.name != plan) continue;
      LinkedTaskRow row;
      row.task_id = task.id;
      row.line = task.title + " · " + std::string(plan_link_role_label(link.role)) + " · " +
                 std::string(plan_link_requirement_label(link.requirement)) + " · task " + task.state_label;
      // A revision shorter than 8 characters is shown whole, since substr from position 0 cannot
      // throw.
      row.pins = "pins content " + link.pinned_content_revision.substr(0, 8) + " metadata " +
                 std::to_string(link.pinned_metadata_revision);
      if (completion) {
        // Role and task are both compared, because one task can link the plan in two roles with
        // only one waived.
        for (const auto& w : completion->waivers)
          if (w.task_id == task.id && w.role == link.role) row.waiver = "Waived: " + w.reason;
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Counts tasks and not links: a task that links the plan twice adds 1 here but two rows in
// linked_task_rows.
std::size_t count_linking_tasks(std::span<const PlanTask> tasks, WorkspaceId workspace,
                                std::string_view plan) {
  return static_cast<std::size_t>(std::count_if(tasks.begin(), tasks.end(), [&](const PlanTask& t) {
    return t.workspace_id == workspace &&
           std::any_of(t.plan_links.begin(), t.plan_links.end(),
                       [&](const PlanLink& l) { return l.name == plan; });
  }));
}

}  // namespace kestrane::plans
