// The window's share of the manager: the one manager runtime (manager/runtime.h), built at
// start from "manager-state.json" and "plans-index.json" beside the settings document, its
// writer thread, and the plan index gate through which the plans views and the plan tool
// change the index it carries. A state that does not load is kept on disk exactly as it
// is and nothing is written for the rest of the run; a self-check run never writes.
//
// Each frame the dispatch cycle runs the runtime's step, which takes the writer's
// acknowledgements and hands the next commit over (app/manager_dispatch.h).
//
// Threads: the UI thread owns the host; the runtime's writer receives copies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "manager/engine/handoffs.h"
#include "manager/runtime/plan_gate.h"
#include "manager/runtime/runtime.h"
#include "manager/view/view_state.h"
#include "plans/plan_jobs.h"
#include "ui/window_host.h"

namespace kestrane::app {

class App;

struct ManagerHost {
  explicit ManagerHost(manager::ManagerRuntime loaded) : runtime(std::move(loaded)), plan_gate(runtime) {}
  ManagerHost(const ManagerHost&) = delete;
  ManagerHost& operator=(const ManagerHost&) = delete;

  manager::ManagerRuntime runtime;
  manager::RuntimePlanIndexGate plan_gate;
  // Per console (by its id): the rows of user instructions the manager carries, from
  // their delivery or event row ids ("delivery-{id}", "event-{id}") to the console's own
  // row ids; and the row last submitted from its composer.
  std::map<std::uint64_t, std::map<std::string, std::string>> instruction_rows;
  std::map<std::uint64_t, std::string> last_submitted_row;
  // The saved revision at which viewers' instructions were last shown in the consoles (none
  // before the first look), and the record ids of those shown.
  std::optional<std::uint64_t> remote_sync_revision;
  std::set<std::string> mirrored_remote;
  // The Tasks and Managers pages' state, one pair per workspace id (app/manager_pages.h).
  manager::ManagerViewStates views;
  // The view revision and workspace whose linked plans the plan catalog was last given.
  std::uint64_t linked_plans_revision = 0;
  bool linked_plans_stale = true;  // nothing read yet
  std::uint64_t linked_plans_workspace = 0;
  // The status-line notice a page set (the page's workspace view and the text), cleared
  // when the user leaves that page while it still shows.
  std::optional<std::pair<int, std::string>> page_status;
  // What the pages showed under their trace keys this frame, and as the trace last wrote it.
  std::map<std::string, std::string> frame_texts, traced_texts;
  // The dispatch cycle's inputs of the frame, kept between frames so that gathering them
  // again reuses their storage: the rooms, the agent observations, the saved agents'
  // ids, and the workspaces' graphs for the automatic handoffs.
  std::vector<manager::GroupRecord> dispatch_rooms;
  std::vector<manager::AgentObservation> dispatch_observations;
  std::set<manager::AgentId> dispatch_known_agents;
  std::vector<manager::WorkspaceGraph> dispatch_graphs;
  // The manager's revision when the automatic handoffs were last checked: a change since
  // (a task's new revision moves its handoff cursor) wakes the window for the next check.
  std::uint64_t handoffs_checked_revision = 0;
  // The Tasks page's plan file work ("Add link", field moves, orphans): read and written by
  // the plans worker, applied in a later frame (run_manager_dispatch polls it); the tasks
  // whose buttons draw busy meanwhile.
  plans::PlanJobs plan_jobs{ui::wake_window};
  std::set<manager::TaskId> plan_work_tasks;
  // Tasks the Tasks page's form created whose save has not come back yet: the task, its
  // workspace and title, and the save generation that holds it. A save that fails puts
  // memory back to what is on disk, and the title goes back to its form (app/manager_pages.h).
  struct UnsavedCreate {
    manager::TaskId task = 0;
    manager::WorkspaceId workspace = 0;
    std::uint64_t generation = 0;
    std::string title;
  };
  std::vector<UnsavedCreate> unsaved_creates;  // the newest kMostUnsavedCreates
};

// Only the create of the frame and a few before it wait for their save.
inline constexpr std::size_t kMostUnsavedCreates = 8;

// The storage error a self-check run starts with: it changes and writes nothing.
inline constexpr std::string_view kSelfCheckStorage =
    "Read-only GUI fixture: no settings or manager-state writes, no model calls";

// Built in build_app before the plans host: loads and checks the state; the writer starts
// when the settings document loaded and no self-check runs.
std::shared_ptr<ManagerHost> make_manager_host(const App& app, bool self_check);

// The app's runtime (the host is always built).
manager::ManagerRuntime& manager_runtime(App& app);
const manager::ManagerRuntime& manager_runtime(const App& app);

}  // namespace kestrane::app
