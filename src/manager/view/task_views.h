// The Tasks page of a workspace: the task counts and the snapshot gauge, the task board
// in a scroll area (status chips, filters, the "New task" form, the grid of task cards in
// three groups, archiving) or, while a task is selected, that task's detail with all its
// actions, and the "Cancel task" window. Drawn every frame from the live snapshot; it
// changes manager state only through the `TaskPlanFieldActions` it is given and keeps its
// own state in `ManagerViewState`.
//
// UI thread only. The same page serves a workspace of this machine and, with forwarding
// actions, one hosted elsewhere.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "manager/formats/snapshot.h"
#include "manager/view/view_actions.h"
#include "manager/view/view_state.h"
#include "manager/view/view_widgets.h"
#include "plans/plan_catalog.h"
#include "store/settings.h"

namespace kestrane::manager::view {

struct TaskPageContext {
  ManagerViewState& view;
  TaskPlanFieldActions& actions;
  const ManagerSnapshot& snapshot;
  const store::Workspace& workspace;
  // The page's status slot: refusals of its actions replace it.
  std::optional<std::string>& detail_status;
  // False while changes cannot be submitted: the board draws disabled.
  bool usable = true;
  SnapshotGauge gauge{};
  std::span<const FieldMoveOrphan> orphans{};
  // The workspace's plans (none until the catalog published); `plans_loading` while the
  // catalog still reads them.
  std::shared_ptr<const plans::PlanCatalogSnapshot> plans{};
  bool plans_loading = false;
  float frame_time = 0;
  ControlRects* controls = nullptr;
  TraceTexts* texts = nullptr;
};

struct TaskPageOutcome {
  std::optional<std::string> open_plan;  // "Open plan": the plan to show on the Plans page
  bool plans_changed = false;            // a plan was linked: the catalog should rescan
  bool repaint = false;                  // rows were measured or cards are still moving
};

TaskPageOutcome show_task_page(TaskPageContext& context);

}  // namespace kestrane::manager::view
