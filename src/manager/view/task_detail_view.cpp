// The task detail: header, progress and result, brief, prerequisites, linked plans with
// the plan link form, the history sections and every action on the task.
#include <algorithm>
#include <string>
#include <string_view>
#include <variant>

#include "imgui.h"
#include "imgui_stdlib.h"
#include "manager/engine/brief.h"
#include "manager/engine/reports.h"
#include "manager/formats/queries.h"
#include "manager/view/task_detail_model.h"
#include "manager/view/task_presentation.h"
#include "manager/view/task_view_parts.h"
#include "manager/view/view_widgets.h"
#include "text/white_space.h"
#include "ui/cards.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrane::manager::view {
namespace {

using view_colour::kAmber;
using view_colour::kBlue;
using view_colour::kCyan;
using view_colour::kGreen;
using view_colour::kGrey;
using view_colour::kIndigo;
using view_colour::kLightGrey;
using view_colour::kNearWhite;
using view_colour::kRose;
using view_colour::kViolet;


// This text and revision_line are both drawn in the head row and repeated in the trace note, so
// the two places cannot differ.
std::string lane_line(const ManagedTask& task) { return "lane: " + std::string(task_lane_name(task.state)); }
std::string revision_line(const ManagedTask& task) {
  return "attempt " + std::to_string(task.attempt) + " · revision " + std::to_string(task.revision);
}

// A text of a row laid out by `row`, beside what came before when it fits there, wrapped at
// the panel's edge where it is wider than a line.
void row_text(Wrap& row, std::string_view text, std::uint32_t rgb = kNearWhite) {
  // The row is asked first, because it settles where the next item goes; the label is then drawn
  // at that place.
  row.next_wrapped(text);
  wrapped_label(text, rgb);
}

void row_chip(Wrap& row, std::string_view glyph, std::string_view text, std::uint32_t rgb) {
  // The width is measured from the same glyph and text that are drawn next; measuring other text
  // would make the row wrap at the wrong point.
  row.next(status_chip_width(glyph, text));
  status_chip(glyph, text, rgb);
}

// Draws a box four text lines high, plus the frame padding above and below, as wide as the panel.
// When disabled, the text still shows but cannot be edited.
void multiline(const char* id, std::string& text, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  ImGui::InputTextMultiline(id, &text, ImVec2(-1, ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2));
  ImGui::EndDisabled();
}

// --- progress and result -----------------------------------------------------------------

void step_rows(const TaskStepJournal& journal) {
  for (std::size_t i = 0; i < journal.steps.size(); ++i) {
    const TaskStep& step = journal.steps[i];
    // The zero-based index keeps the ids of the rows apart even when two steps have the same
    // label; the number shown is one higher.
    ImGui::PushID(static_cast<int>(i));
    ImGui::BeginGroup();
    coloured_label(std::to_string(i + 1) + ".", kGrey, 11);
    ImGui::SameLine();
    show_step_state(step.state);
    ImGui::SameLine();
    wrapped_label(step.label);
    ImGui::EndGroup();
    ImGui::PopID();
  }
}

// Draws from three sources: the step summary for the bar and counts, the linked plan rows for the
// spec line, and the journals for the step lists. A click on the spec's button is only handed back
// through `open_plan`; show_task_detail passes it on to the view.
void show_progress(TaskFrame& frame, const ManagedTask& task, std::span<const LinkedPlanRow> links,
                   std::optional<std::string>& open_plan) {
  section("progress", kCyan, [&] {
    const std::string state_line = "State " + std::string(task_state_name(task.state)) + " (" +
                                   std::string(task_lane_name(task.state)) + ") on attempt " +
                                   std::to_string(task.attempt) + ".";
    wrapped_label(state_line);
    // A missing summary is kept apart from a summary with nothing done: the first gets the grey
    // explanation below, the second a bar and a text such as "0 of 5 steps done".
    if (const auto summary = task_step_summary(frame.ctx.snapshot, task.id)) {
      const StepProgress shown = step_progress(*summary);
      // The attempt is part of the bar's id, so "steps1" and "steps2" are different widgets and
      // nothing kept under the id passes from one attempt to the next.
      ui::accent_progress_bar(ImGui::GetID(("steps" + std::to_string(task.attempt)).c_str()), shown.fraction,
                              colour(shown.colour));
      Wrap row;
      // The glyph and the done text are placed with SameLine, not by the row. The zero-width entry
      // opens the row for them, so that the extra counts follow as later items.
      row.next(0);
      show_step_state(shown.complete ? TaskStepState::Done : TaskStepState::InProgress);
      ImGui::SameLine();
      coloured_label(shown.done_text, kNearWhite);
      const std::pair<std::uint64_t, TaskStepState> extra[] = {{summary->in_progress, TaskStepState::InProgress},
                                                               {summary->failed, TaskStepState::Failed},
                                                               {summary->skipped, TaskStepState::Skipped}};
      // States with no steps are left out: with 1 in progress, 0 failed and 2 skipped, two entries
      // follow the done text, in the order of the array.
      for (const auto& [count, state] : extra) {
        if (count == 0) continue;
        const StepStatePresentation& p = step_state_presentation(state);
        const std::string counted = std::to_string(count) + " " + std::string(p.text);
        // The glyph and its count stay together.
        row.next(12 + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(counted.c_str()).x);
        // The position is read after the row has placed the item and before Dummy moves the cursor
        // on. Painting into the draw list takes up no layout space, so the 12 by 12 Dummy reserves
        // it; at x = 100 the glyph covers 100 to 112.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(12, 12));
        ui::paint_state_glyph(ImGui::GetWindowDrawList(), ImRect(at, ImVec2(at.x + 12, at.y + 12)),
                              static_cast<ui::StateGlyph>(p.glyph_kind), colour(p.colour));
        ImGui::SameLine();
        coloured_label(counted, kLightGrey);
      }
    } else {
      wrapped_label("No step journal was declared for this attempt, so there is no step progress to report. This is "
                    "not the same as no steps being done.",
                    kGrey);
    }
    // The pointer refers to an element of `links`, which show_task_detail owns for the whole pass,
    // so it must not be kept beyond this call.
    if (const LinkedPlanRow* spec = implementation_spec_row(links)) {
      const ChipText chip_text = spec_chip(spec->drift, frame.ctx.plans_loading);
      Wrap row;
      row_chip(row, chip_text.glyph, chip_text.text, chip_text.colour);
      row_text(row, "spec: " + spec->link.name);
      row_text(row, "pinned " + short_revision(spec->link.pinned_content_revision));
      row.next_button("Open plan##spec");
      // ImGui does not draw what follows "##", but counts it in the id, so the button reads "Open
      // plan".
      if (ImGui::Button("Open plan##spec")) open_plan = spec->link.name;
    } else {
      wrapped_label("No implementation spec is linked to this task.", kAmber);
      note("task-detail-spec");
    }
    // The lookup uses the current attempt number. Once a task moves from attempt 1 to attempt 2,
    // the journal of attempt 1 is no longer found here and belongs with the earlier ones below.
    if (const TaskStepJournal* journal = find_task_step_journal(frame.ctx.snapshot, task.id, task.attempt)) {
      ImGui::Dummy(ImVec2(0, 2));
      step_rows(*journal);
      wrapped_label(journal_declaration(*journal));
      if (const auto warning = uncertain_journal_warning(task, *journal)) wrapped_label(*warning, kAmber);
    }
    for (const TaskStepJournal* earlier : earlier_journals(frame.ctx.snapshot.task_step_journals, task)) {
      const std::string title = "Attempt " + std::to_string(earlier->attempt) + " journal (earlier attempt)";
      // The title is also the header's id, and the attempt number in it tells several headers
      // apart. The steps are drawn only while the header is open.
      if (ImGui::CollapsingHeader(title.c_str())) show_earlier_attempt_journal(earlier->steps);
    }
  });
}

// Shows two separate levels of checking: one flag for the claims of the result as a whole, and one
// for each evidence reference. A result can read "claims unverified" and still list a reference
// marked "verified".
void show_result(const TaskResult& result) {
  const ProvenancePresentation& shown = provenance_presentation(provenance_kind(result.provenance));
  ImGui::Dummy(ImVec2(0, 6));
  ui::labeled_row(shown.heading, colour(shown.colour));
  status_chip(shown.chip_glyph, shown.chip_text, shown.colour);
  wrapped_label(shown.explanation);
  if (result.claims_verified)
    status_chip("✔", "claims verified", kGreen);
  else
    status_chip("?", "claims unverified", kAmber);
  wrapped_label(result.summary);
  if (result.evidence.empty()) {
    wrapped_label("No evidence references were supplied with this result.");
  } else {
    for (const EvidenceReference& e : result.evidence) {
      // A new row for each reference starts it on its own line; its label and target then wrap
      // within that row.
      Wrap row;
      if (e.verified)
        row_chip(row, "✔", "verified", kGreen);
      else
        row_chip(row, "·", "unverified", kGrey);
      row_text(row, e.label);
      row_text(row, e.reference);
    }
  }
  ImGui::Dummy(ImVec2(0, 6));
}

// --- history -----------------------------------------------------------------------------

// A framed block (cancellation and its legacy note) in the colour.
void tinted_frame(std::uint32_t rgb, const std::function<void()>& contents) {
  // The background must lie under the contents, but its height is known only once they are drawn.
  // The contents therefore go first into the upper of two draw channels, the background then into
  // the lower one, and the merge puts them in the right order.
  constexpr float kPadX = 12, kPadY = 10;
  ImGui::Dummy(ImVec2(0, 4));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Only the cursor is moved in by the padding here; the right-hand padding comes from the
  // narrowed content edge below. With an origin at x = 100 and a width of 400, the contents run
  // from 112 to 488.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + kPadX, origin.y + kPadY));
  ImGui::BeginGroup();
  {
    ui::ScopedContentMaxX narrow(origin.x + width - kPadX);
    contents();
  }
  ImGui::EndGroup();
  // The item rectangle is that of the group just ended, so this must directly follow EndGroup.
  // With the origin at y = 200 and contents ending at 260, the frame ends at 270.
  const ImRect rect(origin, ImVec2(origin.x + width, ImGui::GetItemRectMax().y + kPadY));
  // Going back to the origin and claiming the full rectangle makes the layout count the padding
  // too; otherwise the next item would start right under the contents, inside the frame.
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(rect.GetSize());
  splitter.SetCurrentChannel(dl, 0);
  const ui::Color c = colour(rgb);
  // The glow is three stacked rectangles that reach 10, 7 and 4 pixels beyond the frame. Next to
  // the frame all three overlap and at the outer rim only one remains, so the glow fades outwards.
  for (int ring = 3; ring >= 1; --ring) {
    const float grow = 18.0f * static_cast<float>(ring) / 6.0f + 1;
    dl->AddRectFilled(ImVec2(rect.Min.x - grow, rect.Min.y - grow), ImVec2(rect.Max.x + grow, rect.Max.y + grow),
                      ui::to_imgui(ui::scale_color(c, 0.16f / 3)), 10 + grow);
  }
  // The fill comes after the rings and covers the part of them that lies inside the frame; the
  // outline is drawn last, over both.
  dl->AddRectFilled(rect.Min, rect.Max, ui::to_imgui(ui::lerp_color(ui::Color::hex(0x080809), c, 0.08f)), 10);
  dl->AddRect(rect.Min, rect.Max, ui::to_imgui(ui::scale_color(c, 0.85f)), 10, 0, 1.4f);
  // Until the merge, drawing still goes to the background channel, so nothing that belongs after
  // the frame may be drawn before it.
  splitter.Merge(dl);
  ImGui::Dummy(ImVec2(0, 4));
}

// Each block depends on its own record, so a task with no review, cancellation or amendment draws
// nothing here.
void show_history(const ManagedTask& task) {
  if (task.last_review) {
    const ReviewRecord& review = *task.last_review;
    const std::uint32_t rgb = review.accepted ? kGreen : kAmber;
    section("last review", rgb, [&] {
      if (review.accepted)
        status_chip("✔", "accepted", rgb);
      else
        status_chip("↩", "changes requested", rgb);
      const std::string who = "reviewer " + std::to_string(review.reviewer_id) + " · at task revision " +
                              std::to_string(review.task_revision);
      wrapped_label(who);
      // A rationale made only of white space counts as none, but any other is shown untrimmed.
      if (text::trim_white_space(review.rationale).empty())
        wrapped_label("No rationale was recorded.");
      else
        wrapped_label(review.rationale);
    });
  }
  // The record decides, not the state: a task with a record shows it even if its state is not
  // Cancelled. The legacy note below is left for cancelled tasks that have no record.
  if (task.cancellation) {
    const CancellationRecord& record = *task.cancellation;
    tinted_frame(kRose, [&] {
      ui::labeled_row("cancellation", colour(kRose));
      wrapped_label(cancellation_heading(record));
      wrapped_label(record.reason);
      wrapped_label(cancellation_request_line(record));
      // The delivery is optional and its line is dropped when there is none. The cast gives the
      // variadic call the exact type that %llu reads.
      if (record.delivery_id) ImGui::Text("delivery %llu", static_cast<unsigned long long>(*record.delivery_id));
    });
    note_text("task-cancellation", record.reason);
  } else if (task.state == ManagedTaskState::Cancelled) {
    tinted_frame(kAmber, [] {
      wrapped_label("Legacy cancellation: this task was cancelled before a rationale was recorded, so the reason is "
                    "unavailable rather than empty.",
                    kAmber);
    });
  }
  if (!task.prior_cancellations.empty()) {
    section("earlier cancellations", kGrey, [&] {
      for (const CancellationRecord& record : task.prior_cancellations) wrapped_label(earlier_cancellation_line(record));
    });
  }
  if (!task.amendment_history.empty()) {
    section("amendments", kIndigo, [&] {
      for (const TaskAmendmentRecord& record : task.amendment_history) {
        // The heading and the chips for what changed share a row; an amendment of both texts gets
        // both chips. The reason and the digests follow on lines of their own.
        Wrap row;
        row_text(row, amendment_heading(record));
        if (record.description_changed) row_chip(row, "≠", "instructions", kAmber);
        if (record.acceptance_criteria_changed) row_chip(row, "≠", "acceptance", kAmber);
        wrapped_label(record.reason);
        wrapped_label(amendment_digests(record));
      }
    });
  }
}

// --- brief, prerequisites, plans ---------------------------------------------------------

void show_brief(TaskFrame& frame, const ManagedTask& task) {
  section("brief", kBlue, [&] {
    // Instructions and acceptance criteria are pinned independently, so one can come from a plan
    // while the other is inline. Pinned instructions show the reference and its excerpt in place
    // of the inline text.
    if (task.description_ref) {
      wrapped_label(pinned_field_line("Instructions", *task.description_ref));
      wrapped_label(task.description_ref->excerpt);
    } else {
      wrapped_label(task.description);
    }
    if (task.acceptance_criteria_ref)
      wrapped_label(pinned_field_line("Acceptance", *task.acceptance_criteria_ref));
    else
      wrapped_label("Accept when: " + task.acceptance_criteria);
    wrapped_label(inline_bytes_line(task));
    note("task-detail-bytes");
    // The parent line is left out both when the task has no parent and when the parent is not
    // found among the frame's tasks.
    if (task.parent_task_id)
      if (const ManagedTask* parent = find_indexed(frame.tasks, frame.index, *task.parent_task_id))
        wrapped_label("Parent objective: " + parent->title);
  });
}

void show_prerequisites(TaskFrame& frame, std::span<const PrerequisiteRow> rows) {
  section("prerequisites", kViolet, [&] {
    for (const PrerequisiteRow& row : rows) {
      // The mask keeps the low 31 bits, so that the id fits a non-negative int; a task id of 7
      // stays 7.
      ImGui::PushID(static_cast<int>(row.task_id & 0x7fffffff));
      // With no state there is nothing to draw a chip from or to open. This path leaves the loop
      // early and so has to pop the id itself, or the ids of all later rows would be nested in it.
      if (!row.state) {
        wrapped_label(row.label + " is no longer present in this workspace", kAmber);
        ImGui::PopID();
        continue;
      }
      Wrap line;
      row_chip(line, task_state_glyph(*row.state), task_state_name(*row.state), state_accent(*row.state));
      row_text(line, row.label);
      // Done gets no remark. Failed and Cancelled are set apart from the other states because they
      // have ended, while the rest are merely not accepted yet.
      if (*row.state == ManagedTaskState::Failed || *row.state == ManagedTaskState::Cancelled)
        row_text(line, "ended without acceptance — this task cannot proceed on it", kRose);
      else if (*row.state != ManagedTaskState::Done)
        row_text(line, "not accepted yet", kAmber);
      line.next_button("Open");
      // Only the selection changes; the rest of this pass still draws the present task.
      if (ImGui::SmallButton("Open")) frame.ctx.view.selected_task = row.task_id;
      ImGui::PopID();
    }
  });
}

// Edits the view's form in place, so that the choices last from frame to frame. show_linked_plans
// calls this only while the form is open on this very task.
void show_link_form(TaskFrame& frame, const ManagedTask& task) {
  PlanLinkForm& form = frame.ctx.view.link_form;
  {
    ui::ScopedFont bold(ui::FontFamily::Bold, 13);
    ImGui::TextUnformatted("Link plan");
  }
  const std::string closed = form.plan_name.empty() ? std::string("Choose existing plan") : form.plan_name;
  if (ui::begin_picker("Plan", closed.c_str())) {
    // Without a catalog the picker still opens, with an empty list.
    if (frame.ctx.plans)
      for (const plans::PlanSummary& plan : frame.ctx.plans->plans) {
        const std::string label = plan.title + " · " + plan.name;
        ImGui::PushID(plan.name.c_str());
        // The form stores the plan's name, not its title or its place in the list, so the choice
        // holds when the catalog is reordered.
        if (ImGui::Selectable(label.c_str(), plan.name == form.plan_name)) form.plan_name = plan.name;
        note("link-form-choice-" + plan.name);
        ImGui::PopID();
      }
    ImGui::EndCombo();
  }
  note("link-form-plan");
  if (ui::begin_picker("Role", std::string(plans::plan_link_role_label(form.role)).c_str())) {
    for (auto role : {plans::PlanLinkRole::ImplementationSpec, plans::PlanLinkRole::Deliverable,
                      plans::PlanLinkRole::Evidence})
      if (ImGui::Selectable(std::string(plan_role_choice_label(role)).c_str(), form.role == role)) form.role = role;
    ImGui::EndCombo();
  }
  if (ui::begin_picker("Requirement", std::string(plans::plan_link_requirement_label(form.requirement)).c_str())) {
    for (auto requirement : {plans::PlanLinkRequirement::Required, plans::PlanLinkRequirement::Supporting})
      if (ImGui::Selectable(std::string(plans::plan_link_requirement_label(requirement)).c_str(),
                            form.requirement == requirement))
        form.requirement = requirement;
    ImGui::EndCombo();
  }
  ImGui::BeginGroup();
  // While the chosen plan is read elsewhere the button is busy: one link per click.
  const bool busy = frame.ctx.actions.plan_work_in_flight(task.id);
  if (button("Add link", !form.plan_name.empty() && !busy)) {
    // The revision sent is that of the task as drawn, together with the three choices of the form.
    const ViewRefusal refusal = frame.ctx.actions.link_plan_to_task(
        frame.ctx.workspace.directory, frame.ctx.workspace.id, task.id, task.revision, form.plan_name, form.role,
        form.requirement);
    // Three outcomes are possible: a refusal, which leaves the form open with its choices; a link
    // made at once; and work still running. `busy` was read before the click, so the state has to
    // be asked for again to tell the last two apart.
    if (refusal) {
      frame.report(refusal);
    } else if (!frame.ctx.actions.plan_work_in_flight(task.id)) {
      // Made at once; otherwise the actions close the form once the link is made.
      form.open = false;
      form.plan_name.clear();
      // Set only when the link was made within this call, so that the owner of the frame can tell
      // that the plans differ from those drawn.
      frame.plans_changed = true;
    }
  }
  note("link-form-add");
  note_text("link-form-busy", busy ? "true" : "false");
  ImGui::SameLine();
  if (ImGui::Button("Cancel##link")) form.open = false;
  ImGui::EndGroup();
}

void show_linked_plans(TaskFrame& frame, const ManagedTask& task, std::span<const LinkedPlanRow> rows) {
  section("linked plans", kCyan, [&] {
    if (rows.empty()) wrapped_label("No plan linked.");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LinkedPlanRow& row = rows[i];
      // Every row has a button with the same label, so the index keeps their ids apart.
      ImGui::PushID(static_cast<int>(i));
      const ChipText chip_text = linked_plan_chip(row, frame.ctx.plans_loading);
      Wrap line;
      row_chip(line, chip_text.glyph, chip_text.text, chip_text.colour);
      row_text(line, linked_plan_label(row.link));
      row_text(line, "pins " + short_revision(row.link.pinned_content_revision) + " / metadata " +
                         std::to_string(row.link.pinned_metadata_revision));
      line.next_button("Open plan");
      if (ImGui::Button("Open plan")) frame.ctx.view.open_plan_request = row.link.name;
      note("task-open-plan-" + std::to_string(i));
      note_text("task-linked-plan-" + std::to_string(i), chip_text.text + " | " + linked_plan_label(row.link));
      ImGui::PopID();
    }
    // The view has a single form that remembers its task. Opened on task 4, it is not drawn on
    // task 9, which shows the button instead; a click there moves the form to task 9.
    const PlanLinkForm& form = frame.ctx.view.link_form;
    if (form.open && form.task_id == task.id) {
      show_link_form(frame, task);
    } else if (ImGui::Button("Link plan…")) {
      open_link_form(frame.ctx.view.link_form, task.id);
    }
    note("task-link-plan");
  });
}

// --- actions -----------------------------------------------------------------------------

void show_amendment_form(TaskFrame& frame, const ManagedTask& task) {
  // The draft lives in the view's map and is created from the task on first use, so unsaved typing
  // survives between frames.
  TaskAmendmentDraft& draft = task_amendment_draft_entry(frame.ctx.view.amendment_drafts, task);
  // A draft begun at revision 5 is not overwritten when the task reaches revision 6: the notice
  // appears and the typed text stays until the user reloads.
  if (task.revision != draft.base_revision) {
    wrapped_label(kStaleAmendmentNotice, kAmber);
    if (ImGui::Button("Reload task and discard amendment")) reload_amendment_draft(draft, task);
  }
  ImGui::TextUnformatted("Instructions");
  // Instructions pinned to a plan are shown disabled, because the amendment leaves pinned fields
  // out; the acceptance criteria follow the same rule.
  multiline("##amend-instructions", draft.description, !task.description_ref);
  ImGui::TextUnformatted("Acceptance criteria");
  multiline("##amend-acceptance", draft.acceptance_criteria, !task.acceptance_criteria_ref);
  // The reason comes from the rationale field above the form, which reviews and reopening use as
  // well. A blank one keeps the button disabled.
  if (button("Save amendment", has_reason(frame.ctx.view.rationale))) {
    ViewRefusal refusal = frame.ctx.actions.apply_manager_command(
        amendment_command(draft, task, frame.ctx.view.rationale, now_seconds()));
    // Only the general refusal about fields is extended, with a colon and the text of the first
    // problem found. Other refusals are reported as they are.
    if (refusal && *refusal == kCommandFieldRefusal)
      if (const auto problem = amendment_field_problem(draft, task, frame.ctx.view.rationale))
        *refusal += ": " + *problem;
    frame.report(refusal);
    // The saved texts are the task's now: the next frame takes a fresh draft at the new
    // revision, so the user's own amendment is not reported as a change on the host.
    if (!refusal) frame.ctx.view.amendment_drafts.erase(task.id);
  }
  // After a successful save `draft` refers to an erased map entry, so nothing from here on may use
  // it.
  note("task-amend-save");
}

// Every command here is built from the task as drawn, and the outcome goes to the frame's report.
// One rationale field serves amendments, reviews and reopening.
void show_actions(TaskFrame& frame, const ManagedTask& task) {
  ManagerViewState& view = frame.ctx.view;
  TaskPlanFieldActions& actions = frame.ctx.actions;
  section("actions", kBlue, [&] {
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##detail-rationale", "Review / cancellation rationale", &view.rationale);
    note("task-rationale");
    const bool amending = ImGui::CollapsingHeader("Amend task");
    note("task-amend");
    if (amending) show_amendment_form(frame, task);

    Wrap row;
    // try_emplace adds an empty choice the first time a task is shown and otherwise leaves the
    // stored one alone, so each task remembers its own worker.
    std::optional<AgentId>& choice = view.worker_choice.try_emplace(task.id).first->second;
    AgentId worker = choice.value_or(0);
    row.next(220);
    ImGui::SetNextItemWidth(160);
    show_agent_picker("Worker", worker, frame.agents, task.group_id);
    note("task-worker");
    // The picker works on a plain id in which 0 means no worker. Zero is not stored, so an
    // untouched picker leaves the choice empty and the command is built without a worker.
    if (worker != 0) choice = worker;
    row.next_button("Assign / new attempt");
    if (button("Assign / new attempt", can_assign(task.state), kAssignDisabledHover))
      frame.report(actions.apply_manager_command(assign_command(task, choice)));
    note("task-assign");
    // The label depends on the task's provenance. It is copied into a string because the button
    // needs a terminated C string, which a string_view does not promise.
    const std::string accept = std::string(accept_label(task));
    row.next_button(accept);
    if (button(accept.c_str(), can_review(task.state)))
      frame.report(actions.apply_manager_command(review_command(task, true, view.rationale)));
    note("task-accept");
    note_text("task-accept", accept);
    row.next_button("Request changes");
    if (button("Request changes", can_review(task.state)))
      frame.report(actions.apply_manager_command(review_command(task, false, view.rationale)));
    note("task-request-changes");
    if (task.state == ManagedTaskState::Done) {
      row.next_button("Reopen task");
      // Reopening is offered only for a finished task and needs a reason, unlike the two review
      // buttons, which depend on the state alone.
      if (button("Reopen task", has_reason(view.rationale), kReopenDisabledHover))
        frame.report(actions.apply_manager_command(reopen_command(task, view.rationale, now_seconds())));
      note("task-reopen");
      note_text("task-reopen-enabled", has_reason(view.rationale) ? "true" : "false");
    }
    row.next_button("Cancel task");
    // No command is sent here. The click records the task and its drawn revision for the
    // cancellation window, and clears the reason and the dependents option so that answers given
    // for another task do not carry over.
    if (button("Cancel task", can_cancel(task.state))) {
      view.cancel_target = CancelTarget{task.id, task.revision};
      view.cancel_reason.clear();
      view.cancel_dependents = false;
    }
    note("task-cancel");

    Wrap moves;
    const std::string& dir = frame.ctx.workspace.directory;
    // A move whose plan file is still read or written elsewhere is not asked for again.
    const bool moving = actions.plan_work_in_flight(task.id);
    // Whether the field is pinned decides both the label and the action: a pinned field is brought
    // back inline, an inline one moves to a plan titled after the task, such as "Fix login
    // instructions" for "Fix login".
    const char* instructions = task.description_ref ? "Re-inline instructions" : "Move instructions to plan";
    moves.next_button(instructions);
    if (button(instructions, !moving))
      frame.report(task.description_ref
                       ? actions.reinline_task_field(dir, task.id, task.revision, TaskField::Description)
                       : actions.move_task_field_to_plan(dir, task.id, task.revision, TaskField::Description,
                                                         task.title + " instructions"));
    note("task-field-description");
    const char* acceptance = task.acceptance_criteria_ref ? "Re-inline acceptance" : "Move acceptance to plan";
    moves.next_button(acceptance);
    // Both field buttons wait on the same flag, so a move of the instructions also disables this
    // one until it has ended.
    if (button(acceptance, !moving))
      frame.report(task.acceptance_criteria_ref
                       ? actions.reinline_task_field(dir, task.id, task.revision, TaskField::AcceptanceCriteria)
                       : actions.move_task_field_to_plan(dir, task.id, task.revision, TaskField::AcceptanceCriteria,
                                                         task.title + " acceptance"));
    note("task-field-acceptance");
    note_text("task-field-busy", moving ? "true" : "false");
  });
}

}  // namespace

// Builds the link and prerequisite rows once per pass and hands them to the sections; the progress
// and linked plans sections read the same rows and so agree on each plan's drift.
void show_task_detail(TaskFrame& frame, const ManagedTask& task) {
  ImGui::PushID(static_cast<int>(task.id & 0x7fffffff));
  const std::vector<LinkedPlanRow> links =
      linked_plan_rows(task, frame.ctx.snapshot.plan_index, frame.ctx.plans.get());
  const std::vector<PrerequisiteRow> prerequisites = prerequisite_rows(task, frame.tasks, frame.index);

  if (is_legacy_launch_prompt_task(task)) wrapped_label(kLegacyLaunchNote);
  Wrap head;
  head.next(ui::small_chip_width("← board"));
  // Clearing the selection does not end the pass: everything below still reads `task`, which must
  // stay valid until the function returns.
  if (chip("← board", kCyan, false)) frame.ctx.view.selected_task.reset();
  note("task-back");
  row_chip(head, task_state_glyph(task.state), task_state_name(task.state), state_accent(task.state));
  row_text(head, lane_line(task));
  row_text(head, revision_line(task));
  show_task_title(task);
  // The check avoids building this long string in every frame when nobody reads it.
  if (tracing())
    note_text("task-detail", task.title + " | " + std::string(task_state_name(task.state)) + " | " + lane_line(task) +
                                 " | " + revision_line(task) +
                                 (task.result ? " | " +
                                                    std::string(provenance_presentation(
                                                                    provenance_kind(task.result->provenance))
                                                                    .card_label)
                                              : std::string()));

  std::optional<std::string> open_plan;
  show_progress(frame, task, links, open_plan);
  // Copied only after a click, so that a pass without one does not wipe a request already waiting
  // in the view.
  if (open_plan) frame.ctx.view.open_plan_request = open_plan;
  show_brief(frame, task);
  if (!prerequisites.empty()) show_prerequisites(frame, prerequisites);
  show_linked_plans(frame, task, links);
  if (task.result) show_result(*task.result);
  show_history(task);
  show_actions(frame, task);
  ImGui::PopID();
}

// The larger bold font lasts only for this scope, so what is drawn after the title has its former
// font again.
void show_task_title(const ManagedTask& task) {
  ui::ScopedFont strong(ui::FontFamily::Bold, 16.5f);
  wrapped_label(task.title, kNearWhite);
}

void show_earlier_attempt_journal(std::span<const TaskStep> steps) {
  wrapped_label("A previous attempt's record. It is not current progress and no part of it carries over.");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    // The id comes from the index and the number shown is one higher, so the first step reads
    // "1.".
    framed_group([&] { show_journal_step(i + 1, steps[i]); });
    ImGui::PopID();
  }
}

// Draws one step without pushing an id, so a caller that lists several has to set one for each;
// `position` counts from 1.
void show_journal_step(std::size_t position, const TaskStep& step) {
  coloured_label(std::to_string(position) + ".", kGrey, 11);
  ImGui::SameLine();
  show_step_state(step.state);
  ImGui::SameLine();
  wrapped_label(step.label);
}

}  // namespace kestrane::manager::view
