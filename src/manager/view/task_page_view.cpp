// The Tasks page: counts and gauge, the board in its scroll area, the cancellation window.
#include "imgui.h"
#include "imgui_stdlib.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/task_detail_model.h"
#include "manager/view/task_presentation.h"
#include "manager/view/task_view_parts.h"
#include "manager/view/view_gauge.h"
#include "ui/dialog_frame.h"
#include "ui/widgets.h"

namespace kestrane::manager::view {

// The index, agents and counts are worked out once from one snapshot, so whatever is drawn from
// this frame agrees. Agents and counts are narrowed to the context's workspace, but tasks and
// index cover the whole snapshot, so a lookup by id still has to check workspace_id.
TaskFrame::TaskFrame(TaskPageContext& context)
    : ctx(context),
      tasks(context.snapshot.tasks),
      index(index_tasks(context.snapshot.tasks)),
      agents(workspace_agents(context.snapshot, context.workspace.id)),
      counts(count_workspace_tasks(context.snapshot.tasks, context.workspace.id)) {}

// A null refusal leaves the earlier status standing, so callers can pass a command's result on
// without testing it first.
void TaskFrame::report(const ViewRefusal& refusal) {
  if (refusal) ctx.detail_status = *refusal;
}

void show_disabled_reason(const TaskFrame& frame, std::string_view key) {
  const TaskPageContext& ctx = frame.ctx;
  const std::string_view why = ctx.usable ? std::string_view() : std::string_view(ctx.disabled_reason);
  if (ui::disabled_reason_line(why))
    note(key);
  else
    forget(key);
  // The text is recorded on both paths, with "-" standing for no reason, so the key never keeps an
  // old explanation.
  note_text(key, why.empty() ? std::string_view("-") : why);
}

// ImGui takes a window's identity from "###" onwards, so the words before it can change without
// making a new window. Workspace 7 gives "Cancel task###cancel-task-7", distinct from the window
// of workspace 8.
std::string cancel_task_window_id(WorkspaceId workspace) { return "###cancel-task-" + std::to_string(workspace); }

void show_cancel_window(TaskFrame& frame) {
  ManagerViewState& view = frame.ctx.view;
  if (!view.cancel_target) return;
  const ManagedTask* task = find_indexed(frame.tasks, frame.index, view.cancel_target->task_id);
  // The target is held as an id across frames, so the task may have left the snapshot or belong to
  // another workspace by now. Either case drops the target and draws nothing.
  if (!task || task->workspace_id != frame.ctx.workspace.id) {
    view.cancel_target.reset();
    return;
  }
  // These are positions in frame.tasks, not task ids, and hold only for this frame's list.
  const std::vector<std::size_t> dependents = unfinished_dependents(frame.tasks, *task);
  const std::string title = "Cancel task" + cancel_task_window_id(frame.ctx.workspace.id);
  bool open = true, close = false;
  {
    // A title of many lines and a long list of dependents make the body taller than the
    // band above the status bar: it then scrolls above the buttons, which stay in view.
    ui::DialogFrame dialog(title.c_str(), 460.0f, {.resizable = false});
    if (dialog.shown()) {
      wrapped_label(task->title);
      ImGui::TextUnformatted("Reason");
      ImGui::InputTextMultiline("##cancel-reason", &view.cancel_reason,
                                ImVec2(-1, ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2));
      note("cancel-reason");
      if (!dependents.empty()) {
        const std::string label = "Also cancel " + std::to_string(dependents.size()) + " unfinished dependent tasks";
        ImGui::Checkbox(label.c_str(), &view.cancel_dependents);
        note("cancel-dependents");
        note_text("cancel-dependents", label);
        if (view.cancel_dependents) {
          // The list grows by one line per task up to 160 pixels, then scrolls. With a line
          // spacing of 17, 3 tasks need 59 and 10 tasks would need 178, so they get 160.
          const float height =
              std::min(160.0f, ImGui::GetTextLineHeightWithSpacing() * static_cast<float>(dependents.size()) + 8);
          ImGui::BeginChild("cancel-dependent-list", ImVec2(-1, height), true);
          for (std::size_t i : dependents) ImGui::TextUnformatted(frame.tasks[i].title.c_str());
          ImGui::EndChild();
        }
      } else {
        note_text("cancel-dependents", "-");
      }
      wrapped_label("History is kept. Running work stops through the normal cancellation flow.");
      dialog.actions();
      // In the row with the buttons, so it stays in view with the one it explains.
      show_disabled_reason(frame, "cancel-disabled-reason");
      if (ImGui::Button("Keep task")) close = true;
      note("cancel-keep");
      ImGui::SameLine();
      // One flag feeds both the recorded text and the button, so the two can't disagree.
      const bool can_confirm = frame.ctx.usable && has_reason(view.cancel_reason);
      note_text("cancel-confirm-enabled", can_confirm ? "true" : "false");
      if (button("Confirm cancellation", can_confirm)) {
        const std::uint64_t recorded_at = now_seconds();
        // The commands go out in order and share one timestamp. The revision is the one stored
        // with the target, not the task's current one. The first refusal ends the loop; commands
        // already applied are not rolled back here, and the status names the task where it
        // stopped.
        for (const CancelTaskCommand& command :
             cancellation_commands(*task, view.cancel_target->expected_revision, view.cancel_reason,
                                   view.cancel_dependents, frame.tasks, recorded_at)) {
          if (const ViewRefusal refusal = frame.ctx.actions.apply_manager_command(command)) {
            frame.ctx.detail_status = cancellation_stopped_text(command.task_id, *refusal);
            break;
          }
        }
        // The window closes after a refusal too, because the outcome is told in detail_status.
        close = true;
      }
      note("cancel-confirm");
      note_dialog("cancel-dialog", dialog);
    }
    open = dialog.open();
  }
  // Clearing the target is what closes the window, since the next call returns at the top. It
  // waits until the dialog's scope has ended.
  if (close || !open) view.cancel_target.reset();
}

TaskPageOutcome show_task_page(TaskPageContext& context) {
  ControlScope controls(context.controls, context.texts);
  TaskFrame frame(context);
  snapshot_gauge_strip(context.gauge);
  note_text("snapshot-gauge", gauge_presentation(context.gauge).text);
  if (context.board_area)
    ui::begin_page_area("tasks-board-scroll", ImVec2(0, 0), ImGuiWindowFlags_AlwaysVerticalScrollbar);
  show_task_board(frame);
  if (context.board_area) ui::end_page_area();
  // Drawn outside the board's scroll area and before the status is noted, so a refused
  // cancellation shows up in "tasks-status" in the same frame.
  show_cancel_window(frame);
  if (context.detail_status) note_text("tasks-status", *context.detail_status);

  TaskPageOutcome outcome;
  if (context.view.open_plan_request) {
    outcome.open_plan = std::move(context.view.open_plan_request);
    // A moved-from optional still tests true, so without this reset the same plan would be
    // requested again on the next frame.
    context.view.open_plan_request.reset();
  }
  outcome.plans_changed = frame.plans_changed;
  outcome.repaint = frame.repaint;
  outcome.form_edited = frame.form_edited;
  return outcome;
}

}  // namespace kestrane::manager::view
