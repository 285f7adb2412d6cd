// The window's share of the plans subsystem: the live plan index with its save gate and
// writer ("plans-index.json" beside the settings document), the plans page (view 4) with
// its scan worker, and the plan catalog the task views read. Also the window-side entries
// of the agents' plan tool and of the plans summary, which the agent tool dispatcher calls
// once it joins.
//
// Tasks reach the plans views through plan_tasks: the local task board's tasks (which
// carry no plan links) until the manager's tasks join with their links.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "json/content.h"
#include "platform/clock.h"
#include "plans/index_store.h"
#include "plans/plan_catalog.h"
#include "plans/plan_tasks.h"
#include "plans/plans_page.h"

namespace kestrane::app {

class App;

struct PlansHost {
  explicit PlansHost(plans::PlanIndexStore::Options options);

  plans::PlanIndexStore index;
  plans::PlansPage page;
  plans::PlanCatalog catalog;
  // Calendar time for the files' ages and the stamps of lifecycle records.
  const platform::Clock* clock = nullptr;
  // The task "Open task" asked for, for the task views to focus.
  std::optional<plans::TaskId> focused_task;
};

// Built in build_app: the index is loaded from beside the settings file and saved when
// the manager may persist; a self-check run keeps it in memory only.
std::shared_ptr<PlansHost> make_plans_host(const App& app, bool self_check);

// The tasks as the plans views see them.
std::vector<plans::PlanTask> plan_tasks(const App& app);

// Per frame: the index writer's acknowledgements and the hand-over of a changed index.
// True while a write is in flight.
bool poll_plans(App& app);

// The plans page of the selected workspace (drawn in the central area for view 4).
// Returns the repaint delay the page asks for.
std::chrono::milliseconds show_plans_page(App& app, std::chrono::steady_clock::time_point now);

// The agents' `kestrane_plan` for the conversation at `conversation`.
plans::Outcome<json::Value> run_plan_tool(App& app, std::size_t conversation,
                                          const json::Value& arguments);

// The plans summary of the workspace at `workspace` for agents.
json::Value describe_workspace_plans(const App& app, std::size_t workspace);

}  // namespace kestrane::app
