// The "New task" form: edits the draft in the view state and sends it as one CreateTask.
// Limits are shown, not enforced: the engine's refusal tells the user what was wrong.
#include <chrono>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "manager/formats/queries.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/task_detail_model.h"
#include "manager/view/task_presentation.h"
#include "manager/view/task_view_parts.h"

namespace kestrane::manager::view {
namespace {

// A multi-line field with a hint drawn over it while it is empty (the toolkit's hint is
// single-line only).
void multiline_with_hint(const char* id, const char* hint, std::string& text, float rows) {
  const float height = ImGui::GetTextLineHeight() * rows + ImGui::GetStyle().FramePadding.y * 2;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline(id, &text, ImVec2(-1, height));
  if (text.empty()) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
  }
}

void show_hierarchy_and_review(TaskFrame& frame) {
  TaskDraft& draft = frame.ctx.view.task_draft;
  const WorkspaceId workspace = frame.ctx.workspace.id;
  const std::string parent = draft.parent ? task_choice_text(frame.tasks, draft.parent) : std::string("None");
  if (ImGui::BeginCombo("Parent objective", parent.c_str())) {
    if (ImGui::Selectable("None", !draft.parent)) draft.parent.reset();
    for (const ManagedTask* task : parent_objective_choices(frame.tasks, workspace)) {
      ImGui::PushID(static_cast<int>(task->id & 0x7fffffff));
      if (ImGui::Selectable(task->title.c_str(), draft.parent == task->id)) draft.parent = task->id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  show_agent_picker("Reviewer (optional)", draft.reviewer, frame.agents, std::nullopt);
  if (ImGui::Button("Use automatic reviewer")) draft.reviewer = 0;
  wrapped_label("Without an eligible manager, results wait for your review. Workers never accept their own results.");
  ImGui::TextUnformatted("Prerequisites that must be accepted first:");
  for (const ManagedTask* task : workspace_tasks(frame.tasks, workspace)) {
    ImGui::PushID(static_cast<int>(task->id & 0x7fffffff));
    bool checked = draft.prerequisites.contains(task->id);
    if (ImGui::Checkbox(task->title.c_str(), &checked)) {
      if (checked)
        draft.prerequisites.insert(task->id);
      else
        draft.prerequisites.erase(task->id);
    }
    note("task-form-prerequisite-" + std::to_string(task->id));
    ImGui::PopID();
  }
}

}  // namespace

std::uint64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return recorded_at_seconds(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void show_task_form(TaskFrame& frame) {
  TaskDraft& draft = frame.ctx.view.task_draft;
  const store::Workspace& workspace = frame.ctx.workspace;
  settle_draft_room(draft, workspace.group_ids);
  const bool has_room = room_name(workspace, draft.room).has_value();
  const std::string room = has_room ? *room_name(workspace, draft.room) : std::string("No room");
  if (ImGui::BeginCombo("Task group", room.c_str())) {
    for (const auto& [id, name] : workspace_rooms(workspace)) {
      ImGui::PushID(static_cast<int>(id & 0x7fffffff));
      if (ImGui::Selectable(name.c_str(), draft.room == id)) draft.room = id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##task-title", "Task title", &draft.title);
  note("task-form-title");
  multiline_with_hint("##task-instructions", "Instructions", draft.description, 2);
  note("task-form-instructions");
  multiline_with_hint("##task-acceptance", "Acceptance criteria", draft.acceptance_criteria, 2);
  note("task-form-acceptance");
  const std::string bytes = draft_bytes_line(draft);
  ImGui::TextUnformatted(bytes.c_str());
  note_text("task-form-bytes", bytes);
  const bool hierarchy_open = ImGui::CollapsingHeader("Hierarchy and review");
  note("task-form-hierarchy");
  if (hierarchy_open) show_hierarchy_and_review(frame);
  // A workspace without rooms has nowhere to put a task.
  if (!has_room) wrapped_label("Add a room to this workspace before creating tasks.", view_colour::kAmber);
  if (button("Create task", has_room)) {
    ViewRefusal refusal = frame.ctx.actions.apply_manager_command(create_task_command(draft, frame.tasks, frame.index));
    // The engine's bounds refusal names no field; the form can say which one it is.
    if (refusal && *refusal == kCommandFieldRefusal)
      if (const auto problem = draft_field_problem(draft)) *refusal += ": " + *problem;
    if (refusal)
      frame.report(refusal);
    else
      draft.title.clear();
  }
  note("task-form-create");
}

}  // namespace kestrane::manager::view
