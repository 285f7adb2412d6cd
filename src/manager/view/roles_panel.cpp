/*
 * Draws the manager controls of one workspace with Dear ImGui and turns button presses into
 * requests. show_roles_panel is the entry: it lists the manager roles, then the configuration form
 * when one is open, then three collapsible sections. Choices, typed texts and the policy draft
 * stay in ctx.panel between frames, while the rows are worked out again from ctx.snapshot on each
 * call. Requests go out through ctx.actions, and a refusal ends up in ctx.message. The
 * configuration form edits only the draft, which is sent when "Save policy" is pressed.
 */
#include "manager/view/roles_panel.h"

#include <algorithm>
#include <variant>

#include "dictation/view/controls_view.h"
#include "imgui.h"
#include "imgui_stdlib.h"
#include "manager/view/manager_panel_model.h"
#include "manager/view/task_presentation.h"
#include "text/white_space.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::manager::view {
namespace {

using view_colour::kCyan;
using view_colour::kErrorText;
using view_colour::kGreen;
using view_colour::kRose;


// An empty refusal means the request was accepted. In that case ctx.message keeps what it held, so
// an accepted request does not clear an earlier refusal.
void report(RolesPanelContext& ctx, const ViewRefusal& refusal) {
  if (refusal) ctx.message = *refusal;
}

// The bold font lasts until the scope object is destroyed on return, so text drawn by the caller
// afterwards is not affected.
void strong(const char* text) {
  ui::ScopedFont bold(ui::FontFamily::Bold, 13);
  ImGui::TextUnformatted(text);
}

// Edits the value in place and returns true on a change. A speed of 0.25 means about four pixels
// of dragging per step. AlwaysClamp applies the range to typed values as well: 99 typed into a
// field limited to 1 to 32 becomes 32, where a plain drag field would keep 99.
bool drag_u32(const char* label, std::uint32_t& value, std::uint32_t least, std::uint32_t most,
              const char* format = "%u") {
  return ImGui::DragScalar(label, ImGuiDataType_U32, &value, 0.25f, &least, &most, format,
                           ImGuiSliderFlags_AlwaysClamp);
}

// --- assignment and roles ----------------------------------------------------------------

void show_assignment_row(RolesPanelContext& ctx) {
  RolesPanelState& panel = ctx.panel;
  Wrap wrap;
  // A stored room id that the workspace does not have reads "Whole workspace" here. The request
  // built by assign_manager_action falls back to the workspace in the same way, so the text shown
  // and the scope sent agree.
  const std::string scope = room_choice_text(ctx.workspace, panel.assign_scope, "Whole workspace");
  wrap.next(260);
  ImGui::SetNextItemWidth(160);
  if (ui::begin_picker("Manager scope", scope.c_str())) {
    if (ImGui::Selectable("Whole workspace", !panel.assign_scope)) panel.assign_scope.reset();
    for (const auto& [id, name] : workspace_rooms(ctx.workspace)) {
      // Two rooms may share a name, and ImGui derives a widget's identity from its label, so the
      // room id is pushed to keep the entries apart. The mask keeps the low 31 bits, which always
      // fit a non-negative int.
      ImGui::PushID(static_cast<int>(id & 0x7fffffff));
      if (ImGui::Selectable(name.c_str(), panel.assign_scope == id)) panel.assign_scope = id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  note("managers-scope");
  note_text("managers-scope", scope);
  // Only a room that exists in this workspace narrows the agent picker. An unset scope, or an id
  // with no matching room, becomes none.
  const std::optional<GroupId> room =
      panel.assign_scope && room_name(ctx.workspace, *panel.assign_scope) ? panel.assign_scope : std::nullopt;
  wrap.next(260);
  ImGui::SetNextItemWidth(160);
  show_agent_picker("Manager agent", panel.assign_agent, ctx.agents, room);
  note("managers-agent");
  wrap.next_button("Assign / replace manager");
  if (ImGui::Button("Assign / replace manager"))
    report(ctx, ctx.actions.apply_workspace_manager_action(assign_manager_action(ctx.snapshot, ctx.workspace, panel)));
  note("managers-assign");
}

void show_manager_role(RolesPanelContext& ctx, const ManagerRecord& record, std::size_t position) {
  // Each role draws buttons with the same labels, such as "Console" and "Remove role". The agent's
  // id on the ID stack keeps a press on one row from being taken for another's.
  ImGui::PushID(static_cast<int>(record.agent_id & 0x7fffffff));
  ImGui::Dummy(ImVec2(0, 3));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 3));
  ImGui::TextUnformatted(manager_name(ctx.agents, record.agent_id).c_str());
  Wrap wrap;
  // The waiting part is appended before the label is used, so the wrapping, the drawn label and
  // the noted text all get the same string.
  std::string label = manager_row_label(record, ctx.workspace, ctx.agents);
  if (auto waiting = manager_waiting_line(record, ctx.snapshot.tasks)) label += " \xC2\xB7 " + *waiting;
  wrap.next_text(label);
  coloured_label(label, kCyan);
  note_text("manager-row-" + std::to_string(position), label);
  wrap.next_button("Console");
  // Nothing is opened here: the agent's id is left in the context for the caller to act on.
  if (ImGui::Button("Console")) ctx.console_request = record.agent_id;
  note("manager-console-" + std::to_string(position));
  wrap.next_button("Configure");
  // Copies the record's policy into the panel's draft. The dialog is drawn after the role rows, so
  // it can appear in the same frame, and pressing this on another row replaces a draft that has
  // not been saved.
  if (ImGui::Button("Configure")) configure_manager(ctx.panel, record);
  note("manager-configure-" + std::to_string(position));
  // A single button serves both directions: a Running manager offers the pause, and every other
  // state offers the start.
  const char* run = record.state == ManagerRunState::Running ? "Pause dispatch" : "Start / resume";
  wrap.next_button(run);
  if (ImGui::Button(run)) report(ctx, ctx.actions.apply_workspace_manager_action(role_running_action(record)));
  note("manager-run-" + std::to_string(position));
  wrap.next_button("Remove role");
  if (ImGui::Button("Remove role")) report(ctx, ctx.actions.apply_workspace_manager_action(remove_role_action(record)));
  note("manager-remove-" + std::to_string(position));
  ImGui::TextUnformatted(manager_budget_line(record).c_str());
  for (const std::string& summary : manager_event_summaries(ctx.snapshot, record.agent_id))
    ImGui::TextUnformatted(summary.c_str());
  ImGui::PopID();
}

void show_configuration_dialog(RolesPanelContext& ctx) {
  framed_group([&] {
    strong("Manager configuration");
    note_text("manager-configuration", "open");
    show_manager_configuration_form(ctx.panel.policy_draft, ctx.snapshot.tasks, ctx.snapshot.templates,
                                    ctx.workspace.id);
    if (ImGui::Button("Save policy")) {
      // Saving can fail in two places: no role has the configured agent any more, or the request
      // itself is refused. Both leave configure_agent set, so the form stays open with the draft
      // intact and the user can try again.
      const auto action = save_policy_action(ctx.snapshot, ctx.panel);
      if (!action) {
        ctx.message = action.error();
      } else if (const ViewRefusal refusal = ctx.actions.apply_workspace_manager_action(*action)) {
        ctx.message = *refusal;
      } else {
        // Zero stands for "no configuration open"; show_roles_panel tests for it to decide whether
        // to draw the form.
        ctx.panel.configure_agent = 0;
      }
    }
    note("manager-save-policy");
  });
}

// --- sections ----------------------------------------------------------------------------

// The message field's target: the key, the recipient's id, the field's kind with its widget
// identifier, and the recipient's generation (0 when the recipient is not listed).
dictation::Target message_dictation_target(std::string_view key, AgentId recipient, ImGuiID field,
                                           std::span<const AgentRecord> agents) {
  // The recipient may be missing from the list, for instance when none is chosen, so the search
  // result is compared with end() before the generation is read.
  const auto agent = std::ranges::find(agents, recipient, &AgentRecord::id);
  return dictation::dialog_dictation_target(key, recipient, "manager-message-" + std::to_string(field),
                                            agent == agents.end() ? 0 : agent->generation);
}

void show_worker_templates_section(RolesPanelContext& ctx) {
  RolesPanelState& panel = ctx.panel;
  wrapped_label("Save the selected agent's current provider/model as an approved launch template. Models are "
                "selected in its provider settings, never guessed.");
  ImGui::SetNextItemWidth(240);
  ImGui::InputText("##template-name", &panel.template_name);
  note("templates-name");
  ImGui::SetNextItemWidth(200);
  // This picker and "Recipient" in the messages section both edit panel.recipient, so a choice
  // made in one changes the other. No room is passed, so agents of all rooms are offered.
  show_agent_picker("Template source", panel.recipient, ctx.agents, std::nullopt);
  note("templates-source");
  if (ImGui::Button("Save template from agent"))
    report(ctx, ctx.actions.save_template_from_agent(panel.recipient, panel.template_name));
  note("templates-save");
  // The pointers refer to templates held by the snapshot, so they are valid only while that list
  // stays in place. They are fetched anew on each call and must not be kept in the panel state.
  const std::vector<const WorkerTemplate*> templates = workspace_templates(ctx.snapshot, ctx.workspace.id);
  std::string traced;
  for (const WorkerTemplate* t : templates) {
    const std::string row = template_row_text(*t);
    ImGui::TextUnformatted(row.c_str());
    // Joins the rows for the note, with the separator only between them: rows A and B give "A |
    // B". With no templates the note is "-".
    traced += (traced.empty() ? "" : " | ") + row;
  }
  note_text("templates", traced.empty() ? "-" : traced);
  ImGui::SetNextItemWidth(200);
  // The closed text looks the id up in any workspace, while the list offers only this workspace's
  // templates. A selection from elsewhere can therefore show its name without being launchable.
  if (ui::begin_picker("Launch template", template_choice_text(ctx.snapshot, panel.selected_template).c_str())) {
    for (const WorkerTemplate* t : templates) {
      ImGui::PushID(static_cast<int>(t->id & 0x7fffffff));
      if (ImGui::Selectable(t->name.c_str(), t->id == panel.selected_template)) panel.selected_template = t->id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SetNextItemWidth(200);
  ImGui::InputTextWithHint("##launch-agent-name", "Agent name", &panel.launch_agent_name);
  // The button is drawn only when the selected template still exists and belongs to this
  // workspace, so a stale selection cannot be launched.
  if (const WorkerTemplate* t = launchable_template(ctx.snapshot, ctx.workspace.id, panel.selected_template)) {
    // A name made only of white space leaves the button disabled. Trimming serves this test alone;
    // the request gets the name as typed.
    if (button("Launch agent", !text::trim_white_space(panel.launch_agent_name).empty()))
      report(ctx, ctx.actions.apply_workspace_manager_action(launch_worker_action(*t, panel.launch_agent_name)));
  }
}

// The state decides the action: an Uncertain delivery can be retried, a Queued one removed, and
// any other state shows only its heading and error. The retry is explicit because the first
// attempt may already have done the work.
void show_delivery_row(RolesPanelContext& ctx, const Delivery& delivery) {
  ImGui::TextUnformatted(delivery_heading(delivery, ctx.snapshot, ctx.workspace.id).c_str());
  if (delivery.last_error) wrapped_label(*delivery.last_error, kErrorText);
  if (delivery.state == DeliveryState::Uncertain) {
    if (ImGui::Button("Explicit retry (may repeat work)"))
      report(ctx, ctx.actions.apply_workspace_manager_action(retry_delivery_action(delivery)));
  } else if (delivery.state == DeliveryState::Queued) {
    // The one rationale field above the list serves every row, so the text in it goes with
    // whichever delivery is removed.
    if (button("Remove queued", can_remove_delivery(delivery, ctx.panel.cancellation_rationale), kRemoveQueuedHover))
      report(ctx, ctx.actions.apply_workspace_manager_action(
                      remove_delivery_action(delivery, ctx.panel.cancellation_rationale, ctx.snapshot)));
  }
}

void show_queued_messages_section(RolesPanelContext& ctx) {
  RolesPanelState& panel = ctx.panel;
  ImGui::SetNextItemWidth(200);
  show_agent_picker("Recipient", panel.recipient, ctx.agents, std::nullopt);
  note("messages-recipient");
  // The microphone sits in its margin right of the field, clear of the field's frame.
  const bool dictation = dictation::attached_dictation_ui() && !ctx.dictation_key.empty();
  const float mic_margin = dictation ? dictation::kMicMargin : 0.0f;
  // The id must be computed under the same ID stack and from the same label as the field below.
  // Otherwise load_changed_text and the dictation target would refer to a different widget.
  const ImGuiID field_id = ImGui::GetID("##manager-message");
  // A dictation writes into the text, and queuing empties it, while the field may be active.
  ui::load_changed_text(field_id, panel.message_text);
  // The width leaves room for the microphone but never drops below 40: with 30 available and no
  // dictation, the field is still 40 wide. The height fits four lines of text plus the frame
  // padding above and below.
  ImGui::InputTextMultiline("##manager-message", &panel.message_text,
                            ImVec2(std::max(ImGui::GetContentRegionAvail().x - mic_margin, 40.0f),
                              ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2));
  // ImGui answers these queries for the last item submitted, so the active state and the rectangle
  // are read before anything else is drawn.
  const bool field_focused = ImGui::IsItemActive();
  const ImRect field(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  note("messages-text");
  bool dictated_send = false;
  if (dictation) {
    // The dictation controls are drawn beside the field and move the cursor. Putting it back
    // afterwards keeps "Queue message" directly below the field.
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const dictation::Target target = message_dictation_target(ctx.dictation_key, panel.recipient, field_id, ctx.agents);
    const dictation::ControlsResult dictated = dictation::show_dictation_controls(
        panel.message_text, target, ctx.usable, field_focused, dictation::mic_margin_beside(field, field));
    // Kept until the button is drawn. The button comes first in that condition, so it is submitted
    // even in the frame where a dictation triggers the sending.
    dictated_send = dictated.send_now;
    note("messages-mic", dictated.button);
    ImGui::SetCursorScreenPos(after);
  }
  // A dictation that finished with automatic sending on queues as the button does.
  if (ImGui::Button("Queue message") || dictated_send) {
    // A refused message stays in the field to be corrected or sent again; the text is emptied only
    // once it has been queued.
    const ViewRefusal refusal = ctx.actions.queue_agent_message(panel.recipient, panel.message_text);
    if (refusal)
      ctx.message = *refusal;
    else
      panel.message_text.clear();
  }
  note("messages-queue");
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##delivery-rationale", "Cancellation rationale (required to remove a queued assignment)",
                           &panel.cancellation_rationale);
  for (const Delivery* delivery : queued_delivery_rows(ctx.snapshot, ctx.workspace.id)) {
    ImGui::PushID(static_cast<int>(delivery->id & 0x7fffffff));
    framed_group([&] { show_delivery_row(ctx, *delivery); });
    ImGui::PopID();
  }
}

void show_launch_queue_section(RolesPanelContext& ctx) {
  for (const LaunchIntent* intent : workspace_launch_intents(ctx.snapshot, ctx.workspace)) {
    ImGui::PushID(static_cast<int>(intent->id & 0x7fffffff));
    framed_group([&] {
      // A dispatch has no heading, so its frame holds only its error, if there is one, and the
      // cancel button while it is queued.
      if (const auto heading = launch_intent_heading(*intent)) ImGui::TextUnformatted(heading->c_str());
      if (intent->error) wrapped_label(*intent->error, kErrorText);
      // The state is tested first, so the button is not even drawn for an intent that has left the
      // queue.
      if (intent->state == DeliveryState::Queued && ImGui::Button("Cancel queued launch"))
        report(ctx, ctx.actions.apply_workspace_manager_action(view_action::CancelLaunch{intent->id}));
    });
    ImGui::PopID();
  }
  std::size_t line = 0;
  for (const CommandOutcome* outcome : workspace_outcomes(ctx.snapshot, ctx.agents)) {
    const std::string text = outcome_line_text(*outcome);
    wrapped_label(text, outcome->success ? kGreen : kRose);
    note_text("managers-outcome-" + std::to_string(line++), text);
  }
  for (const AuditRecord* request : help_requests(ctx.snapshot, ctx.workspace.id)) wrapped_label(request->detail);
  // Work no workspace claims is listed once, on the first workspace's page.
  if (ctx.workspaces.empty() || ctx.workspaces.front().id != ctx.workspace.id) return;
  const auto launches = unplaced_launch_intents(ctx.snapshot, ctx.workspaces);
  const auto requests = unplaced_help_requests(ctx.snapshot);
  // With nothing unplaced, neither the heading nor its count appears.
  if (launches.empty() && requests.empty()) return;
  strong("Unplaced work");
  // The count covers both lists: 2 launches and 1 help request give "3".
  note_text("managers-unplaced", std::to_string(launches.size() + requests.size()));
  for (const LaunchIntent* intent : launches)
    if (const auto heading = launch_intent_heading(*intent)) wrapped_label(*heading);
  for (const AuditRecord* request : requests) wrapped_label(request->detail);
}

}  // namespace

// Edits the draft in place and sends nothing. It takes the tasks and templates of all workspaces
// and narrows both to the given one itself.
void show_manager_configuration_form(ManagerPolicy& draft, std::span<const ManagedTask> tasks,
                                     std::span<const WorkerTemplate> templates, WorkspaceId workspace) {
  const float height = ImGui::GetTextLineHeight() * 3 + ImGui::GetStyle().FramePadding.y * 2;
  // Taken before the field is drawn, because drawing it moves the cursor and the placeholder must
  // start at the field's top left corner.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##manager-instructions", &draft.instructions, ImVec2(-1, height));
  // ImGui's multi-line input has no hint variant, so the placeholder is drawn by hand while the
  // text is empty, offset by the frame padding to sit where typing begins.
  if (draft.instructions.empty())
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + ImGui::GetStyle().FramePadding.x, at.y + ImGui::GetStyle().FramePadding.y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), "Manager instructions / objective");
  note("policy-instructions");
  ImGui::SetNextItemWidth(200);
  // A string_view need not end in a null character, so the name is copied into a string. That
  // temporary lives until the whole condition has been evaluated, which covers the call.
  if (ui::begin_picker("Operation", std::string(mode_name(draft.mode)).c_str())) {
    for (ManagerMode mode : {ManagerMode::OnDemand, ManagerMode::UntilComplete, ManagerMode::AlwaysAvailable})
      if (ImGui::Selectable(std::string(mode_choice_label(mode)).c_str(), draft.mode == mode)) draft.mode = mode;
    ImGui::EndCombo();
  }
  ImGui::SetNextItemWidth(200);
  if (ui::begin_picker("Objective task", task_choice_text(tasks, draft.objective_task_id).c_str())) {
    if (ImGui::Selectable("None", !draft.objective_task_id)) draft.objective_task_id.reset();
    // Tasks of any state are offered, so a finished or cancelled task can still be picked as the
    // objective.
    for (const ManagedTask* task : workspace_tasks(tasks, workspace)) {
      ImGui::PushID(static_cast<int>(task->id & 0x7fffffff));
      if (ImGui::Selectable(task->title.c_str(), draft.objective_task_id == task->id)) draft.objective_task_id = task->id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  bool first = true;
  for (const PolicyLimit& limit : kPolicyLimits) {
    if (!first) ImGui::SameLine();
    first = false;
    ImGui::SetNextItemWidth(70);
    // Each table entry points to a member of ManagerPolicy, so this one line edits all the limits.
    // A new limit needs only a table entry with its range.
    drag_u32(std::string(limit.label).c_str(), draft.*limit.field, limit.least, limit.most);
  }
  bool scheduled = draft.schedule_minutes.has_value();
  // The optional itself records whether the schedule is on, so unchecking discards the interval: a
  // schedule of 45 minutes that is switched off and on again starts at 10.
  if (ImGui::Checkbox("Scheduled checks while Crewstead is open", &scheduled)) set_scheduled_checks(draft, scheduled);
  note("policy-schedule");
  // Read again after the checkbox, so the minutes field appears or disappears in the same frame as
  // the click.
  if (draft.schedule_minutes) {
    ImGui::SetNextItemWidth(140);
    // Runs from 1 to 1440 minutes, which is one day. The value exists here because the branch is
    // entered only when the optional is set.
    drag_u32("##schedule-minutes", *draft.schedule_minutes, 1, kScheduleMostMinutes, "%u minutes");
    note_text("policy-schedule-minutes", std::to_string(*draft.schedule_minutes));
  } else {
    note_text("policy-schedule-minutes", "-");
  }
  ImGui::TextUnformatted("Allowed worker launch templates:");
  for (const WorkerTemplate& t : templates) {
    if (t.workspace_id != workspace) continue;
    ImGui::PushID(static_cast<int>(t.id & 0x7fffffff));
    bool allowed = template_allowed(draft, t.id);
    // Allowing a template moves it to the end of the list and leaves it there once: with 3 and 5
    // allowed, unchecking 3 and checking it again gives 5, 3.
    if (ImGui::Checkbox(t.name.c_str(), &allowed)) set_template_allowed(draft, t.id, allowed);
    ImGui::PopID();
  }
}

void show_roles_panel(RolesPanelContext& ctx) {
  // Declared first so that it outlives every note made below; it ends when the function returns.
  ControlScope controls(ctx.controls, ctx.texts);
  wrapped_label(kPanelNote);
  // Fetched once and used for both the pause request and the rows, so "Pause all workspace
  // dispatch" covers the same managers that are listed.
  const std::vector<const ManagerRecord*> managers = workspace_managers(ctx.snapshot, ctx.workspace.id);
  if (ImGui::Button("Pause all workspace dispatch"))
    report(ctx, ctx.actions.apply_workspace_manager_action(pause_workspace_action(managers)));
  note("managers-pause-all");
  show_assignment_row(ctx);
  wrapped_label(kAssignNote);
  for (std::size_t i = 0; i < managers.size(); ++i) show_manager_role(ctx, *managers[i], i);
  // Writes "-" for the two positions after the last manager: with 3 managers, rows 0 to 2 are real
  // and rows 3 and 4 get "-".
  for (std::size_t i = managers.size(); i < managers.size() + 2; ++i) note_text("manager-row-" + std::to_string(i), "-");
  if (ctx.panel.configure_agent != 0)
    show_configuration_dialog(ctx);
  else
    note_text("manager-configuration", "-");
  // The result is kept in a variable so that the note follows the header itself, before the
  // section's own controls are drawn. The two headers below do the same.
  const bool managers_templates = ImGui::CollapsingHeader("Worker templates");
  note("managers-templates");
  if (managers_templates) show_worker_templates_section(ctx);
  const bool managers_messages = ImGui::CollapsingHeader("Messages and queued deliveries");
  note("managers-messages");
  if (managers_messages) show_queued_messages_section(ctx);
  const bool managers_launches = ImGui::CollapsingHeader("Launch queue and outcomes");
  note("managers-launches");
  if (managers_launches) show_launch_queue_section(ctx);
  // Comes last, so a refusal from any control above is noted in the same frame.
  if (ctx.message) note_text("managers-message", *ctx.message);
}

}  // namespace kestrane::manager::view
