// The parts of the Tasks page, one file each (board and cards, form, detail, cancellation
// window), and the frame they share: what one frame of the page computed once from the
// snapshot (the task index, the workspace's agents, the counts) and what its parts report
// back. Used by the page's own files and by their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "manager/view/task_board_layout.h"
#include "manager/view/task_views.h"

namespace kestrane::manager::view {

struct TaskFrame {
  explicit TaskFrame(TaskPageContext& context);

  TaskPageContext& ctx;
  std::span<const ManagedTask> tasks;
  TaskIndex index;
  std::vector<AgentRecord> agents;  // the workspace's agent records
  TaskCounts counts;
  std::optional<std::string> open_plan;
  bool plans_changed = false;
  bool repaint = false;
  bool form_edited = false;

  std::uint64_t plan_token() const { return ctx.plans ? ctx.plans->token : 0; }
  // A refusal replaces the page's status; success leaves it.
  void report(const ViewRefusal& refusal);
};

// The board: orphan strips, then the selected task's detail or the chips, filters, form,
// grid and archive button.
void show_task_board(TaskFrame& frame);
void show_task_form(TaskFrame& frame);
void show_task_detail(TaskFrame& frame, const ManagedTask& task);
// The "Cancel task" window while the view state names a task of the workspace.
void show_cancel_window(TaskFrame& frame);
// While the page cannot submit, the line that says why above what it draws disabled (the
// context's `disabled_reason`, in amber), noted as `key`; "-" in the trace without one.
void show_disabled_reason(const TaskFrame& frame, std::string_view key);

// Whole seconds since the epoch now, for the commands' `recorded_at`.
std::uint64_t now_seconds();

}  // namespace kestrane::manager::view
