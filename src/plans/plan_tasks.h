// Tasks as the plans subsystem sees them: an identity, a workspace, a title, a state and
// the task's links to plans. The owner of the tasks (the manager, or the local task board
// until the manager joins) hands them over in its stored order; the plans side never
// changes a task.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plans_index.h"
#include "plans/records.h"

namespace kestrane::plans {

struct PlanTask {
  TaskId id = 0;
  WorkspaceId workspace_id = 0;
  std::string title;
  std::string state_id;     // the state's JSON word, as "todo" or "awaiting_review"
  std::string state_label;  // the state's display name, as "Todo" or "AwaitingReview"
  bool done = false;        // the task is in its Done state
  std::vector<PlanLink> plan_links;
};

// Every link to the plan from the tasks of the workspace, task by task in task order and
// link by link in each task's order.
std::vector<PlanLinkedTask> collect_plan_link_tasks(std::span<const PlanTask> tasks,
                                                    WorkspaceId workspace, std::string_view plan);

// One row of a plan's "Linked tasks": "{title} · {role} · {requirement} · task {state}",
// its pins "pins content {8 digits} metadata {n}", and, when the plan's completion waived
// this link, "Waived: {reason}".
struct LinkedTaskRow {
  TaskId task_id = 0;
  std::string line;
  std::string pins;
  std::optional<std::string> waiver;
};
std::vector<LinkedTaskRow> linked_task_rows(const PlanIndex& index, std::span<const PlanTask> tasks,
                                            WorkspaceId workspace, std::string_view plan);

// The number of tasks of the workspace with at least one link naming the plan.
std::size_t count_linking_tasks(std::span<const PlanTask> tasks, WorkspaceId workspace,
                                std::string_view plan);

}  // namespace kestrane::plans
