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

std::size_t count_linking_tasks(std::span<const PlanTask> tasks, WorkspaceId workspace,
                                std::string_view plan) {
  return static_cast<std::size_t>(std::count_if(tasks.begin(), tasks.end(), [&](const PlanTask& t) {
    return t.workspace_id == workspace &&
           std::any_of(t.plan_links.begin(), t.plan_links.end(),
                       [&](const PlanLink& l) { return l.name == plan; });
  }));
}

}  // namespace kestrane::plans
