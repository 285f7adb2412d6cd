/*
 * Decides whether a worker may report on a task, and applies the step and text-field changes that
 * pass. Worker operations go through check_worker_report first, then work on a step journal found
 * by task id and attempt, and answer with a summary computed afresh from it. The two field
 * operations take the manager's path instead: scope, an exact revision match, the edit, a raised
 * revision and an audit record. Both paths change the snapshot in place, so pointers into its
 * lists hold only until those lists change.
 */
#include "manager/engine/reports.h"

#include <algorithm>
#include <limits>
#include <set>

#include "manager/engine/operations.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/status.h"
#include "store/text.h"
#include "text/white_space.h"

namespace kestrane::manager {
namespace {


// The audit form of a worker: agent 7 becomes "Agent(7)".
std::string worker_actor(AgentId agent) { return "Agent(" + std::to_string(agent) + ")"; }

// Steps not started get no counter; they are the total less the four counts. Of 5 steps with 2
// done, 1 in progress and 1 failed, one has not started.
TaskStepSummary summarise(const TaskStepJournal& journal) {
  TaskStepSummary s;
  s.attempt = journal.attempt;
  s.total = journal.steps.size();
  s.claims_verified = journal.claims_verified;
  for (const TaskStep& step : journal.steps) {
    switch (step.state) {
      case TaskStepState::Done: ++s.done; break;
      case TaskStepState::InProgress: ++s.in_progress; break;
      case TaskStepState::Failed: ++s.failed; break;
      case TaskStepState::Skipped: ++s.skipped; break;
      case TaskStepState::NotStarted: break;
    }
    // A step without a change time adds nothing below, so both times stay empty when no step has
    // one. The count is of steps, not reports: a step changed three times adds 1.
    if (!step.changed_at_ms) continue;
    ++s.reported_changes;
    const std::uint64_t at = *step.changed_at_ms;
    // The fallback to the step's own time lets the first one seed both ends. Times 300 then 100
    // give a first of 300, then 100, while the last stays 300.
    s.first_change_at_ms = std::min(s.first_change_at_ms.value_or(at), at);
    s.last_change_at_ms = std::max(s.last_change_at_ms.value_or(at), at);
  }
  return s;
}

}  // namespace

// The first check that fails picks the message, so a worker whose task was reassigned hears about
// the assignee, not about an outdated revision.
Outcome<std::size_t> check_worker_report(std::span<const ManagedTask> tasks, AgentId caller, TaskId task,
                                         std::uint32_t attempt, std::uint64_t expected_revision) {
  const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const ManagedTask& t) { return t.id == task; });
  if (it == tasks.end()) return refuse("Task not found");
  const ManagedTask& t = *it;
  if (t.assignee_id != caller) {
    return refuse("Worker report caller mismatch: caller agent " + std::to_string(caller) +
                  " is not the current assignee");
  }
  if (t.attempt != attempt) {
    return refuse("Worker report attempt mismatch: expected attempt " + std::to_string(t.attempt) + ", supplied " +
                  std::to_string(attempt));
  }
  if (t.state != ManagedTaskState::Queued && t.state != ManagedTaskState::Running) {
    return refuse("Worker report state mismatch: task is " + std::string(display_form(t.state)) +
                  "; expected Queued or Running");
  }
  // A running task moved one revision on when its turn started, which the worker's brief
  // could not know yet.
  const bool current = expected_revision == t.revision ||
                       (t.state == ManagedTaskState::Running && t.revision != 0 && expected_revision == t.revision - 1);
  // At revision 8 a running task accepts 8 or 7, a queued one only 8. The test for 0 keeps the
  // subtraction from wrapping round to the largest number.
  if (!current) {
    return refuse("Worker report revision mismatch: expected " + std::to_string(t.revision) + ", supplied " +
                  std::to_string(expected_revision));
  }
  // A position rather than a pointer, because the tasks arrive as a read-only span; callers index
  // their own list with it.
  return static_cast<std::size_t>(it - tasks.begin());
}

// Turns an accepted revision that is one behind into the stored one: a running task at 8, reported
// with 7, answers 8.
Outcome<std::uint64_t> current_report_revision(const ManagerSnapshot& s, AgentId caller, TaskId task,
                                               std::uint32_t attempt, std::uint64_t expected_revision) {
  auto at = check_worker_report(s.tasks, caller, task, attempt, expected_revision);
  if (!at) return std::unexpected(at.error());
  return s.tasks[*at].revision;
}

// Gathers the matches instead of stopping at the first, since a second one makes the choice
// ambiguous and must be refused.
Outcome<ReportableAssignment> find_reportable_assignment(const ManagerSnapshot& s, AgentId agent) {
  std::vector<const ManagedTask*> found;
  for (const auto& t : s.tasks) {
    if (t.assignee_id == agent && (t.state == ManagedTaskState::Queued || t.state == ManagedTaskState::Running)) {
      found.push_back(&t);
    }
  }
  if (found.empty()) return refuse("This agent has no queued or running assignment to report progress against");
  if (found.size() > 1) {
    return refuse("This agent has more than one reportable assignment (" + std::to_string(found[0]->id) + " and " +
                  std::to_string(found[1]->id) + "); name task_id explicitly");
  }
  return ReportableAssignment{found[0]->id, found[0]->attempt, found[0]->revision};
}

// The result points into the journal list, so look it up again after a journal is added or
// dropped.
const TaskStepJournal* find_task_step_journal(const ManagerSnapshot& s, TaskId task, std::uint32_t attempt) {
  for (const auto& j : s.task_step_journals)
    if (j.task_id == task && j.attempt == attempt) return &j;
  return nullptr;
}

std::optional<TaskStepSummary> task_step_summary(const ManagerSnapshot& s, TaskId task) {
  for (const auto& t : s.tasks) {
    if (t.id != task) continue;
    // The attempt comes from the task, so a journal left by an earlier attempt is not reported: a
    // task on attempt 3 with a journal only for 2 gives nothing.
    const TaskStepJournal* journal = find_task_step_journal(s, task, t.attempt);
    if (!journal) return std::nullopt;
    return summarise(*journal);
  }
  return std::nullopt;
}

// The checks on the request all come before the first change, so a declaration they refuse leaves
// the earlier journals in place.
Outcome<TaskStepSummary> declare_task_steps(ManagerSnapshot& s, AgentId caller, TaskId task, std::uint32_t attempt,
                                            std::uint64_t expected_revision, std::span<const std::string> labels) {
  auto at = check_worker_report(s.tasks, caller, task, attempt, expected_revision);
  if (!at) return std::unexpected(at.error());
  const ManagedTask& t = s.tasks[*at];
  const bool spec = std::any_of(t.plan_links.begin(), t.plan_links.end(), [](const plans::PlanLink& l) {
    return l.role == plans::PlanLinkRole::ImplementationSpec;
  });
  if (!spec) return refuse("Declare steps only after linking an implementation_spec plan");
  if (find_task_step_journal(s, task, attempt)) return refuse("Steps were already declared for this task attempt");
  if (labels.empty() || labels.size() > kMaxDeclaredSteps) {
    return refuse("Declare between 1 and " + std::to_string(kMaxDeclaredSteps) + " implementation steps");
  }
  std::vector<std::string> trimmed;
  // Holds views of the caller's labels, not of the trimmed copies, which can move when their
  // vector grows. Comparing after the trim makes "build" and " build " duplicates; "Build" is a
  // different label.
  std::set<std::string_view> seen;
  for (const std::string& label : labels) {
    const std::string_view cut = text::trim_white_space(label);
    if (cut.empty() || cut.size() > kMaxStepLabelBytes || !seen.insert(cut).second) {
      return refuse("Step labels must be unique, nonempty, and at most " + std::to_string(kMaxStepLabelBytes) +
                    " bytes");
    }
    trimmed.emplace_back(cut);
  }
  drop_stale_step_journals(s.task_step_journals, task, attempt);
  TaskStepJournal journal;
  journal.task_id = task;
  journal.attempt = attempt;
  journal.reported_by = caller;
  // Takes the stored revision, because expected_revision may be one behind for a running task.
  journal.declared_task_revision = s.tasks[*at].revision;
  journal.steps = new_task_steps(std::move(trimmed));
  s.task_step_journals.push_back(std::move(journal));
  append_audit_record(s, worker_actor(caller), "declare_task_steps",
                      "task=" + std::to_string(task) + " attempt=" + std::to_string(attempt));
  // The summary looks up the task's current attempt, which the report check has proved equal to
  // the one just declared.
  auto summary = task_step_summary(s, task);
  if (!summary) return refuse("Declared task journal disappeared");
  return *summary;
}

// Neither this function nor declare_task_steps raises the task's revision itself, so a worker can
// send several updates with the same expected revision.
Outcome<TaskStepSummary> update_task_step(ManagerSnapshot& s, AgentId caller, TaskId task, std::uint32_t attempt,
                                          std::uint64_t expected_revision, std::uint64_t step_index,
                                          TaskStepState state, std::uint64_t now_ms) {
  if (auto at = check_worker_report(s.tasks, caller, task, attempt, expected_revision); !at) {
    return std::unexpected(at.error());
  }
  TaskStepJournal* journal = nullptr;
  for (auto& j : s.task_step_journals) {
    if (j.task_id == task && j.attempt == attempt) {
      journal = &j;
      break;
    }
  }
  if (!journal) return refuse("No steps were declared for this task attempt");
  if (step_index >= journal->steps.size()) return refuse("Step index is outside the declared journal");
  TaskStep& step = journal->steps[step_index];
  // Repeating the current state succeeds without effect: the change time, the claims flag and the
  // audit log stay as they were. A step may otherwise move between any two states, even from done
  // back to not started.
  if (step.state != state) {
    step.state = state;
    step.changed_at_ms = now_ms;
    // A verification covers the states it saw, so a changed state withdraws it for the whole
    // journal.
    journal->claims_verified = false;
    append_audit_record(s, worker_actor(caller), "update_task_step",
                        "task=" + std::to_string(task) + " attempt=" + std::to_string(attempt) +
                            " step=" + std::to_string(step_index) + " state=" + std::string(display_form(state)));
  }
  auto summary = task_step_summary(s, task);
  if (!summary) return refuse("Updated task journal disappeared");
  return *summary;
}

Outcome<void> reinline_task_field(ManagerSnapshot& s, ManagerActor actor, TaskId task,
                                  std::uint64_t expected_revision, TaskField field, std::string_view text) {
  if (store::is_blank(text) || text.size() > kMaxTextBytes) {
    return refuse("refused, no effect: task_field gate limit=" + std::to_string(kMaxTextBytes) +
                  " actual=" + std::to_string(text.size()));
  }
  ManagedTask* t = find_task(s, task);
  if (!t) return refuse("Task not found");
  if (auto scope = check_manager_scope(s, actor, t->workspace_id, t->group_id); !scope) return scope;
  // An exact match, without the allowance of one that a running worker's report gets.
  if (t->revision != expected_revision) return refuse("Task revision changed");
  if (field == TaskField::Description) {
    t->description = std::string(text);
    t->description_ref.reset();
  } else {
    t->acceptance_criteria = std::string(text);
    t->acceptance_criteria_ref.reset();
  }
  // Raising the revision makes edits based on the old one fail the check above; at the largest
  // value it stays there instead of wrapping to 0.
  t->revision = saturating_increment(t->revision);
  append_audit_record(s, actor_form(actor), "reinline_task_field",
                      "task=" + std::to_string(task) + " field=" + std::string(display_form(field)));
  return {};
}

Outcome<void> move_task_field_record(ManagerSnapshot& s, ManagerActor actor, TaskId task,
                                     std::uint64_t expected_revision, TaskField field,
                                     const plans::PlanFieldReference& reference) {
  // The full copy is what makes the move all or nothing, since validation can only run once the
  // field has been changed.
  ManagerSnapshot entry = s;
  auto move = [&]() -> Outcome<void> {
    ManagedTask* t = find_task(s, task);
    if (!t) return refuse("Task not found");
    if (auto scope = check_manager_scope(s, actor, t->workspace_id, t->group_id); !scope) return scope;
    if (t->revision != expected_revision) {
      return refuse("Task revision changed; the plan file may be an orphan and must be re-linked or removed explicitly");
    }
    if (field == TaskField::Description) {
      t->description.clear();
      t->description_ref = reference;
    } else {
      t->acceptance_criteria.clear();
      t->acceptance_criteria_ref = reference;
    }
    t->revision = saturating_increment(t->revision);
    append_audit_record(s, actor_form(actor), "move_field_to_plan",
                        "task=" + std::to_string(task) + " field=" + std::string(display_form(field)));
    return validate_manager_snapshot(s);
  };
  if (auto moved = move(); !moved) {
    s = std::move(entry);
    return moved;
  }
  return {};
}

// Managers come first, then reviewers. Managers are not checked for repeats here, which relies on
// the rule in set_manager_role that an agent holds one role.
std::vector<AgentId> collect_agent_supervisors(const ManagerSnapshot& s, AgentId agent) {
  const AgentRecord* self = nullptr;
  for (const auto& a : s.agents)
    if (a.id == agent) self = &a;
  if (!self || !self->active) return {};
  std::vector<AgentId> found;
  for (const auto& m : s.managers) {
    if (m.agent_id != agent && scope_covers(m.scope, self->workspace_id, self->group_id)) found.push_back(m.agent_id);
  }
  // Tasks in any state count, finished ones too. A reviewer already listed, as a manager or from
  // another task, is not added again.
  for (const auto& t : s.tasks) {
    if (t.assignee_id != agent || !t.reviewer_id || *t.reviewer_id == agent) continue;
    if (std::find(found.begin(), found.end(), *t.reviewer_id) == found.end()) found.push_back(*t.reviewer_id);
  }
  std::vector<AgentId> out;
  // Drops inactive agents and those of other workspaces while keeping the order. Managers 4 and 6
  // with reviewers 6 and 9, where 9 is inactive, give 4, 6.
  for (AgentId id : found) {
    const bool kept = std::any_of(s.agents.begin(), s.agents.end(), [&](const AgentRecord& a) {
      return a.id == id && a.active && a.workspace_id == self->workspace_id;
    });
    if (kept) out.push_back(id);
  }
  return out;
}

}  // namespace kestrane::manager
