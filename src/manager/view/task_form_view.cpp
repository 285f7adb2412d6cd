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
#include "ui/widgets.h"

namespace kestrane::manager::view {
namespace {

// A multi-line field with a hint drawn over it while it is empty (the toolkit's hint is
// single-line only). True when the text changed.
bool multiline_with_hint(const char* id, const char* hint, std::string& text, float rows) {
  const float height = ImGui::GetTextLineHeight() * rows + ImGui::GetStyle().FramePadding.y * 2;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool changed = ImGui::InputTextMultiline(id, &text, ImVec2(-1, height));
  if (text.empty()) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), hint);
  }
  return changed;
}

// The field a refusal is about gets a rose outline until the user changes the form.
void mark_if_refused(const TaskDraft& draft, int field) {
  if (draft.create_error.empty() || refused_field(draft.create_error) != field) return;
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                      ImGui::GetColorU32(ui::to_imvec4(colour(view_colour::kRose))), 3.0f, 0, 2.0f);
}

void show_hierarchy_and_review(TaskFrame& frame) {
  TaskDraft& draft = frame.ctx.view.task_draft;
  const TaskDraft before = draft;
  const WorkspaceId workspace = frame.ctx.workspace.id;
  const std::string parent = draft.parent ? task_choice_text(frame.tasks, draft.parent) : std::string("None");
  if (ui::begin_picker("Parent objective", parent.c_str())) {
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
  if (!(draft == before)) frame.form_edited = true;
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
  const GroupId room_before = draft.room;
  const bool has_room = room_name(workspace, draft.room).has_value();
  const std::string room = has_room ? *room_name(workspace, draft.room) : std::string("No room");
  if (ui::begin_picker("Task group", room.c_str())) {
    for (const auto& [id, name] : workspace_rooms(workspace)) {
      ImGui::PushID(static_cast<int>(id & 0x7fffffff));
      if (ImGui::Selectable(name.c_str(), draft.room == id)) draft.room = id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  bool edited = draft.room != room_before;
  ImGui::SetNextItemWidth(-1);
  edited |= ImGui::InputTextWithHint("##task-title", "Task title", &draft.title);
  mark_if_refused(draft, 0);
  note("task-form-title");
  edited |= multiline_with_hint("##task-instructions", "Instructions", draft.description, 2);
  mark_if_refused(draft, 1);
  note("task-form-instructions");
  edited |= multiline_with_hint("##task-acceptance", "Acceptance criteria", draft.acceptance_criteria, 2);
  mark_if_refused(draft, 2);
  note("task-form-acceptance");
  const std::string bytes = draft_bytes_line(draft);
  ImGui::TextUnformatted(bytes.c_str());
  note_text("task-form-bytes", bytes);
  // What "Create task" needs is said before the click, not only in its refusal; not of
  // the title a create that succeeded took, until the user changes the form.
  if (edited) draft.emptied_by_create = false;
  const std::string required = draft.emptied_by_create ? std::string() : draft_required_line(draft);
  if (!required.empty()) wrapped_label(required, view_colour::kAmber);
  note_text("task-form-required", required.empty() ? std::string("-") : required);
  const bool hierarchy_open = ImGui::CollapsingHeader("Hierarchy and review");
  note("task-form-hierarchy");
  if (hierarchy_open) show_hierarchy_and_review(frame);
  // A change to the form makes its last refusal stale, here and in the status line.
  if (edited) frame.form_edited = true;
  if (frame.form_edited) {
    draft.create_error.clear();
    draft.emptied_by_create = false;
  }
  // A workspace without rooms has nowhere to put a task.
  if (!has_room) ui::disabled_reason_line("Add a room to this workspace before creating tasks.");
  if (button("Create task", has_room)) {
    draft.emptied_by_create = false;
    ViewRefusal refusal = frame.ctx.actions.apply_manager_command(create_task_command(draft, frame.tasks, frame.index));
    // The engine's bounds refusal names no field; the form can say which one it is.
    if (refusal && *refusal == kCommandFieldRefusal)
      if (const auto problem = draft_field_problem(draft)) *refusal += ": " + *problem;
    if (refusal) {
      frame.report(refusal);
      draft.create_error = *refusal;
    } else {
      draft.title.clear();
      draft.create_error.clear();
      draft.emptied_by_create = true;
    }
  }
  note("task-form-create");
  // The refusal is said where the user looks: in the form, beside its fields.
  if (!draft.create_error.empty()) wrapped_label(draft.create_error, view_colour::kRose);
  note_text("task-form-error", draft.create_error.empty() ? std::string("-") : draft.create_error);
}

}  // namespace kestrane::manager::view
