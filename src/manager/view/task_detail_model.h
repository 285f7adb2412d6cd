// What the task detail, the task form and the cancellation window show and send, apart
// from their drawing: the detail's input rows (prerequisites, linked plans with their
// drift, the journals of the current and earlier attempts), the texts of its sections,
// which actions are enabled, and the manager commands that the views build from what the
// user typed. Commands carry the revisions the view drew as expected revisions and stamp
// `recorded_at` with whole seconds since the epoch, as the engine's records hold them.
//
// Pure functions, no drawing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/engine/reports.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/records/words.h"
#include "manager/view/task_board_layout.h"
#include "manager/view/view_state.h"
#include "plans/plan_catalog.h"
#include "plans/plans_index.h"

namespace kestrane::manager {

inline constexpr std::size_t kTitleLimitBytes = 200;
inline constexpr std::size_t kInlineFieldLimitBytes = 65536;
inline constexpr std::size_t kAmendmentReasonLimitBytes = 2000;

// --- the detail's inputs -----------------------------------------------------------------

struct PrerequisiteRow {
  std::string label;  // the task's title, or "task {id}" when it is gone
  TaskId task_id = 0;
  std::optional<ManagedTaskState> state;  // none: no such task
  bool operator==(const PrerequisiteRow&) const = default;
};
// One per dependency, in order, looked up in every workspace.
std::vector<PrerequisiteRow> prerequisite_rows(const ManagedTask& task, std::span<const ManagedTask> tasks,
                                               const TaskIndex& index);

struct LinkedPlanRow {
  plans::PlanLink link;
  plans::PlanLinkDrift drift;
  bool operator==(const LinkedPlanRow&) const = default;
};
// One per plan link, measured against the plan index and the catalog's current content
// revision of the plan (none: the plan file is missing).
std::vector<LinkedPlanRow> linked_plan_rows(const ManagedTask& task, const plans::PlanIndex& index,
                                            const plans::PlanCatalogSnapshot* catalog);

// The journals of the task's other attempts, in stored order.
std::vector<const TaskStepJournal*> earlier_journals(std::span<const TaskStepJournal> journals,
                                                     const ManagedTask& task);

std::vector<const HandoffReceipt*> task_handoff_receipts(const HandoffJournal& handoffs, TaskId task);

// --- texts of the sections ---------------------------------------------------------------

inline constexpr std::string_view kLegacyLaunchNote =
    "Legacy launch prompt. Cancel if obsolete, or edit its acceptance criteria to make it a concrete task. "
    "Automatic handoff is disabled.";

// "Instructions: pinned plan {name} @ {revision} ({bytes} bytes)" and its acceptance twin.
std::string pinned_field_line(std::string_view prefix, const plans::PlanFieldReference& reference);
// "Inline bytes: instructions {n} / 65536 · acceptance {n} / 65536".
std::string inline_bytes_line(const ManagedTask& task);
// "Title: {n}/200 bytes · instructions: {n}/65536 bytes · acceptance: {n}/65536 bytes".
std::string draft_bytes_line(const TaskDraft& draft);
// The first of the draft's texts that the engine's field bounds refuse, in the engine's
// order, said for the user ("the instructions are empty", "the title is 201 bytes, over
// 200"); none when all three fit.
std::optional<std::string> draft_field_problem(const TaskDraft& draft);
// The fields "Create task" needs that are still blank, as the form says them before the
// click: "Required: title · instructions · acceptance criteria" (only the blank ones), or
// empty once all three are filled.
std::string draft_required_line(const TaskDraft& draft);
// Which field a form refusal is about (0 title, 1 instructions, 2 acceptance criteria), if
// it names one.
std::optional<int> refused_field(std::string_view refusal);
// The same for an amendment: its reason (at most 2000 bytes), then the texts it sends.
std::optional<std::string> amendment_field_problem(const TaskAmendmentDraft& draft, const ManagedTask& task,
                                                   std::string_view reason);

// A status chip's glyph, text and colour.
struct ChipText {
  std::string glyph;
  std::string text;
  std::uint32_t colour = 0;
  bool operator==(const ChipText&) const = default;
};
// The "linked plans" chip of a row; a missing plan is named by its last seen title, or by
// the link's name when none was seen.
ChipText linked_plan_chip(const LinkedPlanRow& row, bool plans_loading);
// The progress section's implementation-spec chip.
ChipText spec_chip(const plans::PlanLinkDrift& drift, bool plans_loading);
// "{name} · ImplementationSpec · Required".
std::string linked_plan_label(const plans::PlanLink& link);
// The first link whose role is the implementation spec.
const LinkedPlanRow* implementation_spec_row(std::span<const LinkedPlanRow> rows);

struct StepProgress {
  bool complete = false;
  std::uint32_t colour = 0;
  float fraction = 0;
  std::string done_text;  // "{done} of {total} steps done"
  bool operator==(const StepProgress&) const = default;
};
StepProgress step_progress(const TaskStepSummary& summary);
// "declared by agent {id} at task revision {n} · {claims}".
std::string journal_declaration(const TaskStepJournal& journal);
// The warning of an uncertain task's current journal; none for other states.
std::optional<std::string_view> uncertain_journal_warning(const ManagedTask& task, const TaskStepJournal& journal);

// "Cancelled by {actor} from {state}", "requested at {n}[ · completed at {n}]".
std::string cancellation_heading(const CancellationRecord& record);
std::string cancellation_request_line(const CancellationRecord& record);
// "{actor} from {state} at {n} — {reason}".
std::string earlier_cancellation_line(const CancellationRecord& record);
// "r{prior} → r{new} by {actor}", "digests {a} → {b} · {c} → {d}".
std::string amendment_heading(const TaskAmendmentRecord& record);
std::string amendment_digests(const TaskAmendmentRecord& record);

// --- actions -----------------------------------------------------------------------------

inline constexpr std::string_view kAssignDisabledHover =
    "Cancel active work and wait for its outcome before reassigning; uncertain work needs explicit retry.";
inline constexpr std::string_view kReopenDisabledHover = "Enter a reason in the rationale field.";

bool can_assign(ManagedTaskState state);  // todo, changes requested, blocked, failed, cancelled
bool can_review(ManagedTaskState state);  // awaiting review
bool can_cancel(ManagedTaskState state);  // not done, failed or cancelled
// "Accept result", or the provenance's own label.
std::string_view accept_label(const ManagedTask& task);
// The text has a character other than white space.
bool has_reason(std::string_view text);

// Whole seconds since the epoch for `recorded_at`: 0 before it.
std::uint64_t recorded_at_seconds(std::int64_t seconds_since_epoch);

ManagerCommand assign_command(const ManagedTask& task, std::optional<AgentId> worker);
ManagerCommand review_command(const ManagedTask& task, bool accept, std::string_view rationale);
ManagerCommand reopen_command(const ManagedTask& task, std::string_view reason, std::uint64_t recorded_at);

// The form's CreateTask: prerequisites ascending, the parent's current revision when it
// is in the snapshot, no reviewer for 0.
ManagerCommand create_task_command(const TaskDraft& draft, std::span<const ManagedTask> tasks,
                                   const TaskIndex& index);
// A draft whose room is not one of the workspace's moves to its first room (none without
// rooms).
void settle_draft_room(TaskDraft& draft, std::span<const GroupId> rooms);

// The tasks of T's workspace other than T whose dependencies lead to T (directly or through
// other tasks of the workspace, of any state) and which are not finished; in task order.
std::vector<std::size_t> unfinished_dependents(std::span<const ManagedTask> tasks, const ManagedTask& target);

// The cancellation window's commands: the task at the drawn revision, then, when asked,
// each unfinished dependent at its current revision; the reason trimmed.
std::vector<CancelTaskCommand> cancellation_commands(const ManagedTask& task, std::uint64_t expected_revision,
                                                     std::string_view reason, bool with_dependents,
                                                     std::span<const ManagedTask> tasks,
                                                     std::uint64_t recorded_at);
std::string cancellation_stopped_text(TaskId task, std::string_view refusal);

// The amendment draft of the task, created from the task on first use.
TaskAmendmentDraft& task_amendment_draft_entry(std::map<TaskId, TaskAmendmentDraft>& drafts,
                                               const ManagedTask& task);
void reload_amendment_draft(TaskAmendmentDraft& draft, const ManagedTask& task);
inline constexpr std::string_view kStaleAmendmentNotice =
    "Task changed on the host; this draft retains its original revision.";
// Fields pinned to a plan are left out.
ManagerCommand amendment_command(const TaskAmendmentDraft& draft, const ManagedTask& task,
                                 std::string_view reason, std::uint64_t recorded_at);

// "Link plan…": the form opens on the task with no plan, the first role and requirement.
void open_link_form(PlanLinkForm& form, TaskId task);

}  // namespace kestrane::manager
