/*
 * Turns tasks, plans, journals and drafts into the rows, texts, chips and commands a task view
 * shows or sends, without drawing or sending anything itself. Link rows are built first, with
 * their drift worked out once, and the chip and spec functions then read them. Draft checks and
 * command builders go together: the checks give the words for a problem, the builders copy the
 * fields without checking them again. Nothing is kept between calls; what changes is the draft,
 * draft map or form the caller passes in. Several results are pointers into the caller's data and
 * last no longer than it does.
 */
#include "manager/view/task_detail_model.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "manager/view/task_presentation.h"
#include "store/text.h"
#include "text/white_space.h"

namespace kestrane::manager {
namespace {

using view_colour::kAmber;
using view_colour::kCyan;
using view_colour::kGreen;
using view_colour::kGrey;
using view_colour::kRose;

// Composes used over allowed, so 12 of 100 reads "12/100".
std::string bytes_of(std::size_t n, std::size_t limit) { return std::to_string(n) + "/" + std::to_string(limit); }

}  // namespace

// Rows keep the order of the task's dependencies. An id that isn't found still gets a row, such as
// "task 12" with no state, so a missing prerequisite stays visible.
std::vector<PrerequisiteRow> prerequisite_rows(const ManagedTask& task, std::span<const ManagedTask> tasks,
                                               const TaskIndex& index) {
  std::vector<PrerequisiteRow> out;
  out.reserve(task.dependencies.size());
  for (TaskId id : task.dependencies) {
    if (const ManagedTask* dep = find_indexed(tasks, index, id))
      out.push_back({dep->title, id, dep->state});
    else
      out.push_back({"task " + std::to_string(id), id, std::nullopt});
  }
  return out;
}

// Without a catalog, or when it has no revision for the name, an empty revision is passed on, and
// plan_link_drift decides from the index what that means.
std::vector<LinkedPlanRow> linked_plan_rows(const ManagedTask& task, const plans::PlanIndex& index,
                                            const plans::PlanCatalogSnapshot* catalog) {
  std::vector<LinkedPlanRow> out;
  out.reserve(task.plan_links.size());
  for (const plans::PlanLink& link : task.plan_links) {
    const std::optional<std::string> revision =
        catalog ? plans::catalog_plan_revision(*catalog, link.name) : std::nullopt;
    out.push_back({link, plans::plan_link_drift(index, task.workspace_id, link, revision)});
  }
  return out;
}

// An attempt counts as earlier when it differs from the task's current one; the numbers aren't
// compared for order. The pointers lead into the caller's span.
std::vector<const TaskStepJournal*> earlier_journals(std::span<const TaskStepJournal> journals,
                                                     const ManagedTask& task) {
  std::vector<const TaskStepJournal*> out;
  for (const TaskStepJournal& journal : journals)
    if (journal.task_id == task.id && journal.attempt != task.attempt) out.push_back(&journal);
  return out;
}

// Keeps the journal's order. The pointers lead into handoffs.receipts, so they end with the
// snapshot or when that vector changes.
std::vector<const HandoffReceipt*> task_handoff_receipts(const HandoffJournal& handoffs, TaskId task) {
  std::vector<const HandoffReceipt*> out;
  for (const HandoffReceipt& receipt : handoffs.receipts)
    if (receipt.task_id == task) out.push_back(&receipt);
  return out;
}

std::string pinned_field_line(std::string_view prefix, const plans::PlanFieldReference& reference) {
  return std::string(prefix) + ": pinned plan " + reference.name + " @ " + short_revision(reference.revision) +
         " (" + std::to_string(reference.total_bytes) + " bytes)";
}

// size() counts bytes and not characters, which is how the limits are meant: in UTF-8 an "é" takes
// two.
std::string inline_bytes_line(const ManagedTask& task) {
  return "Inline bytes: instructions " + std::to_string(task.description.size()) + " / " +
         std::to_string(kInlineFieldLimitBytes) + " · acceptance " +
         std::to_string(task.acceptance_criteria.size()) + " / " + std::to_string(kInlineFieldLimitBytes);
}

std::string draft_bytes_line(const TaskDraft& draft) {
  return "Title: " + bytes_of(draft.title.size(), kTitleLimitBytes) +
         " bytes · instructions: " + bytes_of(draft.description.size(), kInlineFieldLimitBytes) +
         " bytes · acceptance: " + bytes_of(draft.acceptance_criteria.size(), kInlineFieldLimitBytes) + " bytes";
}

namespace {

// A text field as the engine's bounds see it; `text` null for a field not sent.
struct BoundedField {
  // The name carries its article and the verb agrees with it, so the two join into the start of a
  // sentence: "the instructions are".
  const char* name;
  const char* verb;
  // Points at a view that belongs to the caller, which must stay alive while the fields are
  // checked.
  const std::string_view* text;
  std::size_t limit;
};

// Reports one problem, that of the earliest field in the caller's order. Size is tested before
// blankness, so an overlong run of spaces is called too long. A text exactly at the limit passes;
// 120 bytes against a limit of 100 would give "the title is 120 bytes, over 100".
std::optional<std::string> first_field_problem(std::span<const BoundedField> fields) {
  for (const BoundedField& f : fields) {
    if (!f.text) continue;
    const std::string lead = std::string(f.name) + " " + f.verb;
    if (f.text->size() > f.limit)
      return lead + " " + std::to_string(f.text->size()) + " bytes, over " + std::to_string(f.limit);
    if (store::is_blank(*f.text)) return lead + " empty";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> draft_field_problem(const TaskDraft& draft) {
  // Named locals, because the table below holds their addresses until the check returns.
  const std::string_view title = draft.title, description = draft.description,
                         criteria = draft.acceptance_criteria;
  const BoundedField fields[] = {{"the title", "is", &title, kTitleLimitBytes},
                                 {"the instructions", "are", &description, kInlineFieldLimitBytes},
                                 {"the acceptance criteria", "are", &criteria, kInlineFieldLimitBytes}};
  return first_field_problem(fields);
}

// Lists the blank fields together, where draft_field_problem stops at the first. With title and
// acceptance criteria blank it gives "Required: title · acceptance criteria", and with nothing
// missing an empty string.
std::string draft_required_line(const TaskDraft& draft) {
  std::string line;
  const std::pair<const std::string*, const char*> fields[] = {
      {&draft.title, "title"}, {&draft.description, "instructions"}, {&draft.acceptance_criteria, "acceptance criteria"}};
  for (const auto& [text, name] : fields) {
    if (!store::is_blank(*text)) continue;
    line += line.empty() ? "Required: " : " \xC2\xB7 ";
    line += name;
  }
  return line;
}

// Finds which field a refusal speaks of by its wording: 0 title, 1 instructions, 2 acceptance
// criteria. The names must match those in draft_field_problem. The colon is part of the match, so
// a bare "the title is empty" gives no field, and if several names occur the lowest number wins.
std::optional<int> refused_field(std::string_view refusal) {
  const std::string_view names[] = {": the title ", ": the instructions ", ": the acceptance criteria "};
  for (int i = 0; i < 3; ++i)
    if (refusal.find(names[i]) != std::string_view::npos) return i;
  return std::nullopt;
}

// A field pinned to a plan is passed as null and skipped, since its inline text isn't sent.
// amendment_command leaves out the same fields, so the two conditions must change together.
std::optional<std::string> amendment_field_problem(const TaskAmendmentDraft& draft, const ManagedTask& task,
                                                   std::string_view reason) {
  const std::string_view description = draft.description, criteria = draft.acceptance_criteria;
  const BoundedField fields[] = {
      {"the reason", "is", &reason, kAmendmentReasonLimitBytes},
      {"the instructions", "are", task.description_ref ? nullptr : &description, kInlineFieldLimitBytes},
      {"the acceptance criteria", "are", task.acceptance_criteria_ref ? nullptr : &criteria, kInlineFieldLimitBytes}};
  return first_field_problem(fields);
}

ChipText linked_plan_chip(const LinkedPlanRow& row, bool plans_loading) {
  const plans::PlanLinkDrift& drift = row.drift;
  // Loading comes before the drift, which may rest on plans that haven't been read yet.
  if (plans_loading) return {"…", "reading plans…", kGrey};
  if (std::holds_alternative<plans::DriftCurrent>(drift)) return {"✔", "current", kGreen};
  if (const auto* d = std::get_if<plans::DriftDrifted>(&drift))
    return {"≠",
            "drifted · now " + short_revision(d->current_content_revision) + " / metadata " +
                std::to_string(d->current_metadata_revision),
            kAmber};
  // With the other two outcomes handled, this one must be left; std::get throws if the variant
  // ever holds something else.
  const auto& m = std::get<plans::DriftMissing>(drift);
  // A plan whose last title isn't known is named by its link instead.
  const std::string& title = m.last_seen_title.empty() ? row.link.name : m.last_seen_title;
  return {"✖", "missing · last seen " + title + " @ " + short_revision(m.last_seen_content_revision), kRose};
}

// The shorter form for the specification. Unlike linked_plan_chip it has no std::get, so whatever
// is neither current nor drifted reads as missing.
ChipText spec_chip(const plans::PlanLinkDrift& drift, bool plans_loading) {
  if (plans_loading) return {"…", "reading plans…", kGrey};
  if (std::holds_alternative<plans::DriftCurrent>(drift)) return {"✔", "current", kGreen};
  if (const auto* d = std::get_if<plans::DriftDrifted>(&drift))
    return {"≠", "drifted from its pinned revision · now " + short_revision(d->current_content_revision), kAmber};
  return {"✖", "missing from the workspace", kRose};
}

std::string linked_plan_label(const plans::PlanLink& link) {
  return link.name + " · " + std::string(plans::plan_link_role_label(link.role)) + " · " +
         std::string(plans::plan_link_requirement_label(link.requirement));
}

// The first row with the role wins if there are several. The pointer leads into the caller's rows,
// and null means that no such plan is linked.
const LinkedPlanRow* implementation_spec_row(std::span<const LinkedPlanRow> rows) {
  for (const LinkedPlanRow& row : rows)
    if (row.link.role == plans::PlanLinkRole::ImplementationSpec) return &row;
  return nullptr;
}

// No steps count as not complete with a fraction of 0, which also avoids dividing by zero. Three
// of four steps give 0.75 in cyan; four of four turn green.
StepProgress step_progress(const TaskStepSummary& summary) {
  StepProgress out;
  out.complete = summary.total != 0 && summary.done == summary.total;
  out.colour = out.complete ? kGreen : kCyan;
  out.fraction = summary.total == 0 ? 0.0f : static_cast<float>(summary.done) / static_cast<float>(summary.total);
  out.done_text = std::to_string(summary.done) + " of " + std::to_string(summary.total) + " steps done";
  return out;
}

std::string journal_declaration(const TaskStepJournal& journal) {
  return "declared by agent " + std::to_string(journal.reported_by) + " at task revision " +
         std::to_string(journal.declared_task_revision) + " · " +
         (journal.claims_verified ? "claims verified by review" : "worker-reported, unverified");
}

// Applies to tasks in the Uncertain state and is empty for others. A step still in progress gets
// the stronger wording, because its own effects are in doubt too. The views point at string
// literals, so they don't expire.
std::optional<std::string_view> uncertain_journal_warning(const ManagedTask& task, const TaskStepJournal& journal) {
  if (task.state != ManagedTaskState::Uncertain) return std::nullopt;
  const bool in_progress = std::any_of(journal.steps.begin(), journal.steps.end(), [](const TaskStep& s) {
    return s.state == TaskStepState::InProgress;
  });
  if (in_progress)
    return "This attempt ended without a durable outcome while a step was in progress. That step's true state "
           "is unknown, and no later step should be read as started; a successor must verify effects rather "
           "than continue.";
  return "This attempt ended without a durable outcome. How far it got is unknown; nothing here should be read "
         "as partial completion.";
}

std::string cancellation_heading(const CancellationRecord& record) {
  return "Cancelled by " + record.actor + " from " + std::string(task_state_name(record.prior_state));
}

// The completion part is added once completed_at is set, so a request still waiting shows its
// first half alone.
std::string cancellation_request_line(const CancellationRecord& record) {
  std::string out = "requested at " + std::to_string(record.recorded_at);
  if (record.completed_at) out += " · completed at " + std::to_string(*record.completed_at);
  return out;
}

std::string earlier_cancellation_line(const CancellationRecord& record) {
  return record.actor + " from " + std::string(task_state_name(record.prior_state)) + " at " +
         std::to_string(record.recorded_at) + " — " + record.reason;
}

std::string amendment_heading(const TaskAmendmentRecord& record) {
  return "r" + std::to_string(record.prior_revision) + " → r" + std::to_string(record.new_revision) + " by " +
         record.actor;
}

// The first pair of digests is for the instructions and the second for the acceptance criteria,
// both from old to new.
std::string amendment_digests(const TaskAmendmentRecord& record) {
  return "digests " + short_revision(record.prior_description_digest) + " → " +
         short_revision(record.new_description_digest) + " · " +
         short_revision(record.prior_acceptance_criteria_digest) + " → " +
         short_revision(record.new_acceptance_criteria_digest);
}

// States not listed, including any added later, can't be assigned until they are named here.
bool can_assign(ManagedTaskState state) {
  switch (state) {
    case ManagedTaskState::Todo:
    case ManagedTaskState::ChangesRequested:
    case ManagedTaskState::Blocked:
    case ManagedTaskState::Failed:
    case ManagedTaskState::Cancelled: return true;
    default: return false;
  }
}

bool can_review(ManagedTaskState state) { return state == ManagedTaskState::AwaitingReview; }

bool can_cancel(ManagedTaskState state) { return !is_finished_task_state(state); }

// The wording follows where the result came from; a task with no result gets the general label.
std::string_view accept_label(const ManagedTask& task) {
  if (!task.result) return "Accept result";
  return provenance_presentation(provenance_kind(task.result->provenance)).accept_label;
}

// White space alone is no reason. cancellation_commands trims the same way, so a text that passes
// here isn't empty once it is sent.
bool has_reason(std::string_view text) { return !text::trim_white_space(text).empty(); }

// A time before the epoch becomes 0; a plain cast would turn -1 into the largest 64-bit value.
std::uint64_t recorded_at_seconds(std::int64_t seconds_since_epoch) {
  return seconds_since_epoch < 0 ? 0 : static_cast<std::uint64_t>(seconds_since_epoch);
}

// No worker is sent as agent id 0. The task's revision goes along, as in the review and reopen
// commands, to say which state of the task the choice was made on.
ManagerCommand assign_command(const ManagedTask& task, std::optional<AgentId> worker) {
  return AssignTaskCommand{task.id, task.revision, worker.value_or(0)};
}

ManagerCommand review_command(const ManagedTask& task, bool accept, std::string_view rationale) {
  return ReviewResultCommand{task.id, task.revision, accept, std::string(rationale)};
}

ManagerCommand reopen_command(const ManagedTask& task, std::string_view reason, std::uint64_t recorded_at) {
  return TaskLifecycleCommand{TaskLifecycleAction::Reopen, task.id, task.revision, std::string(reason), recorded_at};
}

ManagerCommand create_task_command(const TaskDraft& draft, std::span<const ManagedTask> tasks,
                                   const TaskIndex& index) {
  CreateTaskCommand command;
  command.title = draft.title;
  command.description = draft.description;
  command.acceptance_criteria = draft.acceptance_criteria;
  command.group_id = draft.room;
  // 0 stands for no reviewer in the draft, so the command's field is then left as it was
  // constructed.
  if (draft.reviewer != 0) command.reviewer_id = draft.reviewer;
  command.parent_task_id = draft.parent;
  // The parent's id is sent even if the task isn't found; just its expected revision is left unset
  // in that case.
  if (draft.parent)
    if (const ManagedTask* parent = find_indexed(tasks, index, *draft.parent))
      command.expected_parent_revision = parent->revision;
  command.dependencies.assign(draft.prerequisites.begin(), draft.prerequisites.end());
  return command;
}

// A room that still exists is kept. Otherwise the first one is taken, or 0 when there are none, so
// the draft doesn't hold on to a room that has gone.
void settle_draft_room(TaskDraft& draft, std::span<const GroupId> rooms) {
  if (std::find(rooms.begin(), rooms.end(), draft.room) != rooms.end()) return;
  draft.room = rooms.empty() ? 0 : rooms.front();
}

// Walks breadth first from the target to whatever depends on it, directly or through others. If B
// depends on A and C on B, cancelling A reaches both; a finished B is left out of the result but C
// is still found through it. Returns positions in tasks, not ids.
std::vector<std::size_t> unfinished_dependents(std::span<const ManagedTask> tasks, const ManagedTask& target) {
  // Who depends on whom, inside the workspace only.
  std::unordered_map<TaskId, std::vector<TaskId>> dependents;
  std::unordered_map<TaskId, std::size_t> position;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const ManagedTask& task = tasks[i];
    if (task.workspace_id != target.workspace_id) continue;
    position.emplace(task.id, i);
    for (TaskId dep : task.dependencies) dependents[dep].push_back(task.id);
  }
  std::unordered_set<TaskId> reached;
  std::deque<TaskId> queue{target.id};
  while (!queue.empty()) {
    const TaskId at = queue.front();
    queue.pop_front();
    const auto it = dependents.find(at);
    if (it == dependents.end()) continue;
    for (TaskId next : it->second)
      if (next != target.id && reached.insert(next).second) queue.push_back(next);
  }
  std::vector<std::size_t> out;
  for (TaskId id : reached) {
    // at() finds an entry here, because reached ids come from tasks that were given a position in
    // the loop above.
    const std::size_t i = position.at(id);
    if (!is_finished_task_state(tasks[i].state)) out.push_back(i);
  }
  // The set has no fixed order, so sorting restores the order of the task list.
  std::sort(out.begin(), out.end());
  return out;
}

// The task itself comes first, then its unfinished dependents in list order. It is sent with the
// revision the caller expects, while dependents use the one in tasks. The trimmed reason and the
// time are shared by the whole batch.
std::vector<CancelTaskCommand> cancellation_commands(const ManagedTask& task, std::uint64_t expected_revision,
                                                     std::string_view reason, bool with_dependents,
                                                     std::span<const ManagedTask> tasks,
                                                     std::uint64_t recorded_at) {
  const std::string trimmed(text::trim_white_space(reason));
  std::vector<CancelTaskCommand> out{{task.id, expected_revision, trimmed, recorded_at}};
  if (with_dependents)
    for (std::size_t i : unfinished_dependents(tasks, task))
      out.push_back({tasks[i].id, tasks[i].revision, trimmed, recorded_at});
  return out;
}

std::string cancellation_stopped_text(TaskId task, std::string_view refusal) {
  // Tells the user that the batch isn't undone: commands sent before the refused one keep their
  // effect.
  return "Cancellation stopped at task " + std::to_string(task) + ": " + std::string(refusal) +
         ". Earlier requests remain applied; refresh before retrying.";
}

// Fills the draft from the task on first use and afterwards returns it as it stands, so edits
// survive repeated calls. A std::map keeps the reference valid while other drafts are added.
TaskAmendmentDraft& task_amendment_draft_entry(std::map<TaskId, TaskAmendmentDraft>& drafts,
                                               const ManagedTask& task) {
  auto [it, inserted] = drafts.try_emplace(task.id);
  if (inserted) reload_amendment_draft(it->second, task);
  return it->second;
}

// Overwrites what was typed. The revision is taken together with the texts, so it names the state
// they were copied from.
void reload_amendment_draft(TaskAmendmentDraft& draft, const ManagedTask& task) {
  draft.description = task.description;
  draft.acceptance_criteria = task.acceptance_criteria;
  draft.base_revision = task.revision;
}

ManagerCommand amendment_command(const TaskAmendmentDraft& draft, const ManagedTask& task,
                                 std::string_view reason, std::uint64_t recorded_at) {
  AmendTaskCommand command;
  command.task_id = task.id;
  // Uses the revision the draft was loaded from, not the task's present one. If the draft began at
  // 3 and the task has moved to 4, the command still says 3, so the mismatch can be noticed.
  command.expected_task_revision = draft.base_revision;
  if (!task.description_ref) command.description = draft.description;
  if (!task.acceptance_criteria_ref) command.acceptance_criteria = draft.acceptance_criteria;
  command.reason = std::string(reason);
  command.recorded_at = recorded_at;
  return command;
}

// Clears what an earlier use left behind, so a plan name picked for one task doesn't carry over to
// another.
void open_link_form(PlanLinkForm& form, TaskId task) {
  form.open = true;
  form.task_id = task;
  form.plan_name.clear();
  form.role = plans::PlanLinkRole::ImplementationSpec;
  form.requirement = plans::PlanLinkRequirement::Required;
}

}  // namespace kestrane::manager
