// The window's share of the plans subsystem: the plans page (view 4) with its scan worker,
// and the plan catalog the task views read. The plan index itself travels in the manager
// runtime's snapshot and changes through its save gate (app/manager_host.h). Also the
// window-side entries of the agents' plan tool and of the plans summary.
//
// Tasks reach the plans views through plan_tasks: the local task board's tasks and the
// manager's tasks with their plan links, from the runtime's cached view.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/content.h"
#include "platform/clock.h"
#include "plans/plan_catalog.h"
#include "plans/plan_tasks.h"
#include "plans/plans_page.h"

namespace kestrane::app {

class App;

struct PlansHost {
  PlansHost();

  plans::PlansPage page;
  plans::PlanCatalog catalog;
  // Calendar time for the files' ages and the stamps of lifecycle records.
  const platform::Clock* clock = nullptr;
  // The page's texts last written to the diagnostic trace.
  std::map<std::string, std::string> traced_texts;
};

// Built in build_app after the manager host.
std::shared_ptr<PlansHost> make_plans_host(const App& app);

// The tasks as the plans views see them.
std::vector<plans::PlanTask> plan_tasks(const App& app);

// The plans page of the selected workspace (drawn in the central area for view 4).
// Returns the repaint delay the page asks for.
std::chrono::milliseconds show_plans_page(App& app, std::chrono::steady_clock::time_point now);

// The agents' `kestrane_plan` for the conversation at `conversation`.
plans::Outcome<json::Value> run_plan_tool(App& app, std::size_t conversation,
                                          const json::Value& arguments);

// The plans summary of the workspace at `workspace` for agents.
json::Value describe_workspace_plans(const App& app, std::size_t workspace);

}  // namespace kestrane::app
