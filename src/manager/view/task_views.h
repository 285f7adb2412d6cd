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
#include <string_view>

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
  // While the board draws disabled, why, in a line above it and above the "Cancel task"
  // window's buttons (empty: no line).
  std::string_view disabled_reason{};
  SnapshotGauge gauge{};
  std::span<const FieldMoveOrphan> orphans{};
  // The workspace's plans (none until the catalog published); `plans_loading` while the
  // catalog still reads them.
  std::shared_ptr<const plans::PlanCatalogSnapshot> plans{};
  bool plans_loading = false;
  float frame_time = 0;
  // The board scrolls in an area of its own below the gauge, unless the host scrolls the
  // whole page in one (the window's page area): an area inside that one would scroll
  // sideways with the page and take its upright scroll bar out of view.
  bool board_area = true;
  ControlRects* controls = nullptr;
  TraceTexts* texts = nullptr;
};

struct TaskPageOutcome {
  std::optional<std::string> open_plan;  // "Open plan": the plan to show on the Plans page
  bool plans_changed = false;            // a plan was linked: the catalog should rescan
  bool repaint = false;                  // rows were measured or cards are still moving
  // The user changed the "New task" form this frame: a status-line notice of the form's
  // last refusal is out of date and goes.
  bool form_edited = false;
};

TaskPageOutcome show_task_page(TaskPageContext& context);
// The identity of a workspace's "Cancel task" window (one per workspace): what the window
// is found by, as Escape closes it.
std::string cancel_task_window_id(WorkspaceId workspace);

// The small bodies the board and the task view draw, each only showing what it is given.
// The task's title at the head of its view: strong text, 16.5 points, near white.
void show_task_title(const ManagedTask& task);
// One handoff receipt: "Handoff · {state}" in strong text, the rule's link and trigger
// when it has one, the detail, and "Next-stage task {id}" when it has a successor.
void show_handoff_card(const HandoffReceipt& receipt);
// An earlier attempt's step record: the note that it is no current progress, then each
// step in a framed group of its own.
void show_earlier_attempt_journal(std::span<const TaskStep> steps);
// One step of such a journal: "{position}." (from 1, 11 points, grey), its state as the
// step display shows it, and its label.
void show_journal_step(std::size_t position, const TaskStep& step);

}  // namespace kestrane::manager::view
