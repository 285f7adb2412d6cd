// The commands that drive a task's life: create and assign; amend, cancel and reopen;
// submit, review and ask for help.
#include <algorithm>
#include <limits>

#include "manager/engine/brief.h"
#include "manager/engine/command_kinds.h"
#include "manager/engine/deliveries.h"
#include "manager/engine/events.h"
#include "manager/engine/operations.h"
#include "manager/engine/receipts.h"
#include "manager/engine/reports.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/queries.h"
#include "manager/formats/status.h"
#include "plans/plans_index.h"

namespace kestrane::manager {
namespace {

// The task a command names, once the actor may manage the task's room.
Outcome<ManagedTask*> task_in_scope(CommandContext& c, TaskId id) {
  // A missing task is refused before scope is looked at, because the scope check needs the task's
  // own workspace and group. The pointer handed back refers to the record inside the snapshot, so
  // what a caller writes through it changes the task directly.
  ManagedTask* found = find_task(c.snapshot, id);
  if (!found) return refuse("Task not found");
  // A command without an actor comes from the user and passes. An agent needs a role over the
  // workspace or over this room, so a plain worker is refused here even for the task it is
  // assigned to.
  if (auto scope = check_manager_scope(c.snapshot, c.actor, found->workspace_id, found->group_id); !scope) {
    return std::unexpected(scope.error());
  }
  return found;
}

using Result = Outcome<CommandSuccess>;



// Deliveries of every kind count here, not just assignments. run_amend_task relies on this for a
// Blocked task, whose state alone does not tell whether something sent for it is still open.
bool any_in_flight_for_task(const ManagerSnapshot& s, TaskId task) {
  return std::any_of(s.deliveries.begin(), s.deliveries.end(),
                     [&](const Delivery& d) { return d.task_id == task && is_live_delivery(d); });
}

// The attempt a task's next assignment counts: one more after a finished or refused
// attempt, the same while the current one was never started.
bool attempt_moves_on(ManagedTaskState state) {
  return state == ManagedTaskState::ChangesRequested || state == ManagedTaskState::Blocked ||
         state == ManagedTaskState::Failed || state == ManagedTaskState::Cancelled;
}

// Brings the agent's stored status in line with the snapshot; the derived value itself is dropped
// and only a failure is passed on. Callers use it before they read a status or after they have
// changed the deliveries it depends on. The provider is given as Unknown and the dispatch hold as
// Keep, since a task command has no news about either.
Outcome<void> refresh_target(ManagerSnapshot& s, AgentId agent, std::uint64_t now_ms) {
  auto derived = derive_agent_status(s, agent, ProviderBusy::Unknown, DispatchHold::Keep, now_ms, std::nullopt);
  if (!derived) return std::unexpected(derived.error());
  return {};
}

}  // namespace

// --- create and assign -----------------------------------------------------------------

Result run_create_task(CommandContext& c, const CreateTaskCommand& cmd) {
  ManagerSnapshot& s = c.snapshot;
  if (s.tasks.size() >= kMaxTasks) return refuse("Managed task capacity reached");
  WorkspaceId workspace = 0;
  // The user belongs to no workspace, so it is worked out from the chosen group: first from the
  // group's own record, then from an agent that sits in that group. An agent can create tasks only
  // in its own workspace, whatever group it names.
  if (!c.actor) {
    const auto group = std::find_if(s.groups.begin(), s.groups.end(),
                                    [&](const GroupRecord& g) { return g.id == cmd.group_id; });
    if (group != s.groups.end()) {
      workspace = group->workspace_id;
    } else {
      const auto agent = std::find_if(s.agents.begin(), s.agents.end(),
                                      [&](const AgentRecord& a) { return a.group_id == cmd.group_id; });
      if (agent == s.agents.end()) return refuse("Cannot infer workspace for the selected group");
      workspace = agent->workspace_id;
    }
  } else {
    const AgentRecord* self = find_agent(s, *c.actor);
    if (!self) return refuse("Actor agent is not registered");
    workspace = self->workspace_id;
  }
  if (auto scope = check_manager_scope(s, c.actor, workspace, cmd.group_id); !scope) return std::unexpected(scope.error());
  // With no group records at all, the group is taken as given. As soon as there is one, the chosen
  // group must be recorded in this workspace. If only group 3 is recorded and group 7 is known
  // just through an agent, the workspace is inferred above but the task is still refused here.
  if (!s.groups.empty()) {
    const bool exists = std::any_of(s.groups.begin(), s.groups.end(), [&](const GroupRecord& g) {
      return g.id == cmd.group_id && g.workspace_id == workspace;
    });
    if (!exists) return refuse("Task group no longer exists in this workspace");
  }
  // The caller must name the parent's current revision, so a child is not attached to an objective
  // that has changed since the caller read it. Creating the child leaves the parent's revision as
  // it was.
  if (cmd.parent_task_id) {
    const ManagedTask* parent = find_task(s, *cmd.parent_task_id);
    if (!parent) return refuse("Parent task not found");
    if (cmd.expected_parent_revision != parent->revision || parent->workspace_id != workspace) {
      return refuse("Parent task revision or workspace changed");
    }
  }
  // A dependency has to exist in the same workspace, but it may sit in another group and need not
  // be finished yet. run_assign_task is where it must be Done.
  for (TaskId dep : cmd.dependencies) {
    const ManagedTask* d = find_task(s, dep);
    if (!d || d->workspace_id != workspace) return refuse("Task dependency is missing or outside the workspace");
  }
  // Only the reviewer's presence in the workspace matters at this point. Whether it is also the
  // worker cannot be known before there is an assignee, so run_assign_task settles that.
  if (cmd.reviewer_id) {
    const AgentRecord* reviewer = find_agent(s, *cmd.reviewer_id);
    if (!reviewer || reviewer->workspace_id != workspace) return refuse("Reviewer is not eligible in this workspace");
  }
  ManagedTask task;
  task.id = next_manager_id(s);
  task.workspace_id = workspace;
  task.group_id = cmd.group_id;
  task.title = cmd.title;
  task.description = cmd.description;
  task.acceptance_criteria = cmd.acceptance_criteria;
  task.dependencies = cmd.dependencies;
  task.parent_task_id = cmd.parent_task_id;
  task.reviewer_id = cmd.reviewer_id;
  task.state = ManagedTaskState::Todo;
  task.attempt = 1;
  task.revision = 1;
  // Measures the brief as the first assignment would write it: still attempt 1, but revision 2,
  // because assigning raises the new task's revision from 1. A task too large to be handed out is
  // refused now instead of at its assignment.
  const std::size_t brief = compose_assignment_brief(task, 1, 2, std::nullopt).size();
  if (brief > kAssignmentGateBytes) return refuse(assignment_gate_refusal(brief));
  // The id is copied out first because the task is moved into the list on the next line.
  const TaskId id = task.id;
  s.tasks.push_back(std::move(task));
  // A manager that creates a task gets it added to the tasks of its own run. When the user creates
  // one, no run owns it, so the always available managers covering the place are told by an event
  // instead; if there are none, nobody is told.
  if (c.actor) {
    if (ManagerRecord* role = find_manager_role(s, *c.actor)) role->run_task_ids.push_back(id);
  } else {
    const std::string summary = "User created task " + std::to_string(id);
    for (AgentId manager : always_available_managers_for(s.managers, workspace, cmd.group_id)) {
      if (auto pushed = push_manager_event(s, manager, summary, true); !pushed) return std::unexpected(pushed.error());
    }
  }
  // Runs over the whole list with the new task included, so that its parent and dependency links
  // are judged together with the existing ones. A refusal here comes after the task was added, and
  // nothing in this function takes it out again.
  if (auto graph = validate_task_graph(s.tasks); !graph) return std::unexpected(graph.error());
  append_audit_record(s, actor_form(c.actor), "create_task", std::to_string(id));
  return said("Created task " + std::to_string(id));
}

// Hands a task to an agent in one of two ways. An agent that holds a manager role receives the
// task as an objective through an event, and the task is Running at once. Any other agent gets an
// Assignment delivery, and the task is Queued. Target, reviewer, attempt, revision and brief are
// settled for both before the ways part.
Result run_assign_task(CommandContext& c, const AssignTaskCommand& cmd) {
  ManagerSnapshot& s = c.snapshot;
  auto scoped = task_in_scope(c, cmd.task_id);
  if (!scoped) return std::unexpected(scoped.error());
  ManagedTask* found = *scoped;
  // Each change to a task raises its revision, so a caller acting on an old reading is turned away
  // here.
  if (cmd.expected_task_revision != found->revision) return refuse("Task revision changed");
  switch (found->state) {
    case ManagedTaskState::Todo:
    case ManagedTaskState::ChangesRequested:
    case ManagedTaskState::Blocked:
    case ManagedTaskState::Failed: break;
    // Only the user may hand out a cancelled task again. For an agent the case falls through to
    // the refusal.
    case ManagedTaskState::Cancelled:
      if (!c.actor) break;
      [[fallthrough]];
    default: return refuse("Task is not assignable in its current state");
  }
  // Done is reached only through an accepted review in this file, so a dependency that is merely
  // submitted still holds the assignment back.
  for (TaskId dep : found->dependencies) {
    const ManagedTask* d = find_task(s, dep);
    if (!d || d->state != ManagedTaskState::Done) return refuse("Task dependencies must be accepted before assignment");
  }
  // The target's status is brought up to date first, because the readiness check below reads it
  // from the agent record. Without this step a worker could be judged by a phase that its
  // deliveries have already left behind.
  if (auto refreshed = refresh_target(s, cmd.agent_id, c.now_ms); !refreshed) return std::unexpected(refreshed.error());
  const AgentRecord* target = nullptr;
  for (const auto& a : s.agents) {
    if (a.id == cmd.agent_id && is_live_agent(a)) {
      target = &a;
      break;
    }
  }
  if (!target) return refuse("Assignment target is not an active structured agent");
  // The task is looked up again by id, as the refresh in between was given the whole snapshot to
  // change.
  ManagedTask& task = *find_task(s, cmd.task_id);
  if (target->workspace_id != task.workspace_id || target->group_id != task.group_id) {
    return refuse("Assignment target must belong to the task group");
  }
  const AgentStatus& status = target->status;
  // Both conditions are needed: a worker can be Ready while its dispatch is paused. The refusal
  // spells out phase, status revision, queue length and reason, so that the caller can see what
  // has to be settled before trying again.
  if (status.phase != AgentPhase::Ready || status.dispatch_paused) {
    return refuse("Worker is not assignable: phase=" + std::string(display_form(status.phase)) +
                  ", status_revision=" + std::to_string(status.status_revision) +
                  ", queued_count=" + std::to_string(status.queued_count) +
                  ", reason=" + status.reason.value_or("none") +
                  ". Inspect the canonical agent status and settle or stop genuine work before retrying.");
  }
  // The resolved reviewer may be none, and none never equals an agent id, so the refusal below
  // applies only when a reviewer was found and it is the worker itself.
  const std::optional<AgentId> reviewer = resolve_task_reviewer(s, task, cmd.agent_id);
  if (reviewer == cmd.agent_id) return refuse("Worker cannot be its own reviewer");

  const bool journaled = std::any_of(s.task_step_journals.begin(), s.task_step_journals.end(),
                                     [&](const TaskStepJournal& j) { return j.task_id == task.id && j.attempt == task.attempt; });
  // A journal or an assignment delivery that carries the current attempt number shows that the
  // number is used up, whatever the task's state says. Reusing it would mix the records of two
  // runs, since journals are found by task and attempt.
  const bool delivered = std::any_of(s.deliveries.begin(), s.deliveries.end(), [&](const Delivery& d) {
    return d.kind == DeliveryKind::Assignment && d.task_id == task.id && d.task_attempt == task.attempt;
  });
  const std::uint32_t attempt = journaled || delivered || attempt_moves_on(task.state) ? saturating_increment(task.attempt) : task.attempt;
  const std::uint64_t revision = saturating_increment(task.revision);
  // The latest journal from before this attempt goes into the brief, so the new attempt can see
  // how far the earlier one came. It also adds to the size, which is why the brief is measured
  // again although creation and amendment did so.
  const std::optional<TaskStepJournal> prior = latest_prior_step_journal(s.task_step_journals, task.id, attempt);
  std::string brief = compose_assignment_brief(task, attempt, revision, prior);
  if (brief.size() > kAssignmentGateBytes) return refuse(assignment_gate_refusal(brief.size()));
  const TaskId task_id = task.id;
  const AgentId agent = cmd.agent_id;

  // Applies the values settled above to the task, and both ways of assigning share it. It is
  // called only once the target is known to be able to take the work. The result of the previous
  // attempt stays on the task until this clears it, so a task sent back for changes still shows
  // what was rejected.
  auto take = [&](ManagedTask& t, ManagedTaskState state) {
    t.assignee_id = agent;
    t.reviewer_id = reviewer;
    t.attempt = attempt;
    t.state = state;
    t.result.reset();
    t.revision = revision;
  };

  if (ManagerRecord* role = find_manager_role(s, agent)) {
    // A manager that is not Running is refused, not started: delegating an objective does not
    // change its run state.
    if (role->state != ManagerRunState::Running) {
      return refuse("Start the receiving manager before delegating an objective to it");
    }
    // The objective joins the receiving manager's run, just as the tasks it creates itself do.
    // Unlike a worker, the manager gets no delivery, so the brief travels in the event text.
    role->run_task_ids.push_back(task_id);
    take(*find_task(s, task_id), ManagedTaskState::Running);
    const std::string summary = "Delegated objective " + std::to_string(task_id) +
                                ": coordinate child work and submit_result only after reviewing it.\n" + brief;
    if (auto pushed = push_manager_event(s, agent, summary, true); !pushed) return std::unexpected(pushed.error());
    return said("Delegated objective " + std::to_string(task_id) + " to manager " + std::to_string(agent));
  }

  // The lines added to the brief name the tools in the form this worker can call, so the wording
  // depends on whether it has the native ones.
  const ToolWording wording = agent_has_native_tools(s, agent) ? ToolWording::Native : ToolWording::Bridge;
  std::string payload = std::move(brief);
  if (reviewer) {
    // Only an active reviewer is named to the worker as someone to put questions to. An inactive
    // one still remains the task's reviewer.
    const auto named = std::find_if(s.agents.begin(), s.agents.end(),
                                    [&](const AgentRecord& a) { return a.id == *reviewer && a.active; });
    if (named != s.agents.end()) payload += assignment_question_line(wording, named->display_name);
  }
  // The worker is told the exact attempt and revision to report with. run_submit_result checks a
  // report against both, so these must be the same values that `take` writes to the task.
  payload += assignment_submit_line(wording, task_id, attempt, revision);
  // The question and submit lines were added after the first measurement, so a brief that passed
  // on its own can still be too large here.
  if (payload.size() > kAssignmentGateBytes) return refuse(assignment_gate_refusal(payload.size()));
  const WorkspaceId workspace = task.workspace_id;
  auto queued = enqueue_delivery(s, workspace, agent, task_id, attempt, DeliveryKind::Assignment,
                                 std::move(payload), std::nullopt, c.now_ms);
  if (!queued) return std::unexpected(queued.error());
  // The task changes only after the delivery has been queued, so a refused delivery leaves it with
  // its old assignee, attempt and revision.
  take(*find_task(s, task_id), ManagedTaskState::Queued);
  append_audit_record(s, actor_form(c.actor), "assign_task", std::to_string(task_id) + " -> " + std::to_string(agent));
  return CommandSuccess{"Queued task " + std::to_string(task_id) + " for agent " + std::to_string(agent),
                        DispatchEffect{*queued}};
}

// --- amend, cancel, reopen -------------------------------------------------------------

Result run_amend_task(CommandContext& c, const AmendTaskCommand& cmd) {
  // Changes the brief of a task nobody is working on or reviewing. The new text is built on a copy
  // and measured, and the copy replaces the task only at the end, so a refusal leaves the task
  // untouched.
  ManagerSnapshot& s = c.snapshot;
  auto scoped = task_in_scope(c, cmd.task_id);
  if (!scoped) return std::unexpected(scoped.error());
  ManagedTask* found = *scoped;
  ManagedTask& task = *found;
  if (cmd.expected_task_revision != task.revision) {
    return refuse("Task revision changed; current revision is " + std::to_string(task.revision));
  }
  switch (task.state) {
    case ManagedTaskState::Queued:
    case ManagedTaskState::Running:
    case ManagedTaskState::Cancelling:
    case ManagedTaskState::Uncertain:
      return refuse("Task brief cannot be amended while work is in flight; cancel or reconcile the active attempt first");
    case ManagedTaskState::AwaitingReview:
    case ManagedTaskState::Done:
      return refuse("Task brief cannot be amended while under review or Done; complete an explicit review/reopen transition first");
    // Blocked can be reached with a delivery still open. Amending then would leave a worker acting
    // on a brief that no longer matches the task.
    case ManagedTaskState::Blocked:
      if (any_in_flight_for_task(s, task.id)) {
        return refuse("Blocked task still has a nonterminal Delivery; reconcile it before amendment");
      }
      break;
    default: break;
  }
  // A field backed by a plan takes its text from there, so writing the inline text would leave the
  // two in disagreement. Only the field being amended is checked; the other may stay plan-backed.
  if (cmd.description && task.description_ref) {
    return refuse("Description is plan-backed; re-inline it through kestrane_task_field before amendment");
  }
  if (cmd.acceptance_criteria && task.acceptance_criteria_ref) {
    return refuse("Acceptance criteria are plan-backed; re-inline them through kestrane_task_field before amendment");
  }
  if (task.amendment_history.size() >= kMaxLifecycleRecords) return refuse("Task amendment history capacity reached");
  // A field counts as changed only if it was given and differs from the present text. Sending the
  // same text again is refused, so it neither raises the revision nor takes up a place in the
  // bounded history.
  const bool description_changed = cmd.description && *cmd.description != task.description;
  const bool criteria_changed = cmd.acceptance_criteria && *cmd.acceptance_criteria != task.acceptance_criteria;
  if (!description_changed && !criteria_changed) {
    return refuse("Task amendment did not change description or acceptance criteria");
  }
  ManagedTask amended = task;
  if (cmd.description) amended.description = *cmd.description;
  if (cmd.acceptance_criteria) amended.acceptance_criteria = *cmd.acceptance_criteria;
  amended.revision = saturating_increment(task.revision);
  const std::uint32_t next_attempt = attempt_moves_on(task.state) ? saturating_increment(task.attempt) : task.attempt;
  // Two steps ahead, because the amendment takes one revision and the assignment after it takes
  // the next. A task at revision 5 becomes 6 here and is handed out as 7, so the brief is measured
  // with 7. Close to the largest value the sum stops there instead of wrapping round to a small
  // number.
  const std::uint64_t expected = task.revision > std::numeric_limits<std::uint64_t>::max() - 2
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : task.revision + 2;
  const std::size_t brief = compose_assignment_brief(amended, next_attempt, expected, std::nullopt).size();
  if (brief > kAssignmentGateBytes) return refuse(assignment_gate_refusal(brief));
  TaskAmendmentRecord record;
  record.actor = actor_form(c.actor);
  record.reason = cmd.reason;
  record.recorded_at = cmd.recorded_at;
  // The record is filled while `task` still holds the old text and `amended` the new one, so it
  // has to come before the move below. It keeps digests of both versions, not the texts, and fills
  // in both fields' digests even when only one field changed.
  record.prior_revision = task.revision;
  record.new_revision = amended.revision;
  record.description_changed = description_changed;
  record.acceptance_criteria_changed = criteria_changed;
  record.prior_description_digest = fnv_digest_hex(task.description);
  record.new_description_digest = fnv_digest_hex(amended.description);
  record.prior_acceptance_criteria_digest = fnv_digest_hex(task.acceptance_criteria);
  record.new_acceptance_criteria_digest = fnv_digest_hex(amended.acceptance_criteria);
  amended.amendment_history.push_back(std::move(record));
  task = std::move(amended);
  const std::string detail = "task=" + std::to_string(cmd.task_id) + " reason=" + cmd.reason;
  append_audit_record(s, actor_form(c.actor), "amend_task", detail);
  return said("Amended task " + std::to_string(cmd.task_id) + ": " + cmd.reason);
}

// Records a cancellation and closes the task's open deliveries. Deliveries still queued end at
// once; those further along can only be asked to stop, and the task then waits in Cancelling.
Result run_cancel_task(CommandContext& c, const CancelTaskCommand& cmd) {
  ManagerSnapshot& s = c.snapshot;
  auto scoped = task_in_scope(c, cmd.task_id);
  if (!scoped) return std::unexpected(scoped.error());
  ManagedTask* found = *scoped;
  ManagedTask& task = *found;
  if (cmd.expected_task_revision != task.revision || is_finished_task(task)) {
    return refuse("Task cannot be cancelled at this revision");
  }
  // Remembers the first open assignment for the cancellation record. It has to be found before the
  // loop below, which moves the deliveries out of their present states.
  std::optional<DeliveryId> in_flight;
  for (const auto& d : s.deliveries) {
    if (d.task_id == task.id && d.kind == DeliveryKind::Assignment && is_live_delivery(d)) {
      in_flight = d.id;
      break;
    }
  }
  // Counts the earlier cancellations plus the current one, and there must be room for one more.
  // With a limit of 10, a task holding 9 can be cancelled once more and a task holding 10 cannot.
  const std::size_t held = task.prior_cancellations.size() + (task.cancellation ? 1 : 0);
  if (held > kMaxLifecycleRecords - 1) return refuse("Task cancellation history capacity reached");
  // A task that was cancelled, handed out again and is now cancelled a second time keeps its first
  // record in the history. It is moved there before the new record takes its place.
  if (task.cancellation) task.prior_cancellations.push_back(std::move(*task.cancellation));
  CancellationRecord record;
  record.actor = actor_form(c.actor);
  record.reason = cmd.reason;
  record.recorded_at = cmd.recorded_at;
  // The old state has to be saved before the next lines overwrite it with Cancelling.
  record.prior_state = task.state;
  record.delivery_id = in_flight;
  task.cancellation = std::move(record);
  task.state = ManagedTaskState::Cancelling;
  task.revision = saturating_increment(task.revision);
  bool cancelling = false;
  // A set, so that an agent with several open deliveries for this task has its status worked out
  // only once, after all of them have changed.
  std::set<AgentId> targets;
  for (auto& d : s.deliveries) {
    if (d.task_id != task.id || !is_live_delivery(d)) continue;
    targets.insert(d.target_agent_id);
    // A queued delivery has not gone out, so it can be closed right away. With one queued and one
    // already running, the first becomes Cancelled, the second Cancelling, and the task stays
    // Cancelling.
    if (d.state == DeliveryState::Queued) {
      d.state = DeliveryState::Cancelled;
    } else {
      d.state = DeliveryState::Cancelling;
      cancelling = true;
    }
  }
  if (!cancelling) {
    task.state = ManagedTaskState::Cancelled;
    task.cancellation->completed_at = cmd.recorded_at;
  }
  // The targets' statuses follow their open deliveries.
  for (AgentId agent : targets) {
    if (auto refreshed = refresh_target(s, agent, c.now_ms); !refreshed) return std::unexpected(refreshed.error());
  }
  append_audit_record(s, actor_form(c.actor), "cancel_task",
                      "task=" + std::to_string(cmd.task_id) + " reason=" + cmd.reason);
  return said("Task " + std::to_string(cmd.task_id) + " cancellation recorded: " + cmd.reason);
}

// Reopens a Done task by sending it back to ChangesRequested, from where a new assignment starts
// the next attempt. Plans that count on this task lose their completion with it.
Result run_task_lifecycle(CommandContext& c, const TaskLifecycleCommand& cmd) {
  ManagerSnapshot& s = c.snapshot;
  ManagedTask* found = find_task(s, cmd.task_id);
  if (!found) return refuse("Task not found");
  if (c.actor) {
    // The task's reviewer may reopen it without any manager role, provided it is still registered.
    // Any other agent has to pass the scope check, and the user needs neither.
    const bool reviewer = find_agent(s, *c.actor) && found->reviewer_id == *c.actor;
    if (!reviewer) {
      if (auto scope = check_manager_scope(s, c.actor, found->workspace_id, found->group_id); !scope) {
        return std::unexpected(scope.error());
      }
    }
  }
  ManagedTask& task = *found;
  if (cmd.expected_task_revision != task.revision || task.state != ManagedTaskState::Done) {
    return refuse("Only a Done task at the expected revision can be reopened");
  }
  task.state = ManagedTaskState::ChangesRequested;
  task.revision = saturating_increment(task.revision);
  const std::string reason = "Required linked task " + std::to_string(task.id) + " (" + task.title +
                             ") was reopened: " + cmd.reason;
  // Only plans that link the task as Required were completed on the strength of it; the other
  // links are passed over. A failure partway returns after the task and perhaps some plans have
  // changed.
  for (const plans::PlanLink& link : task.plan_links) {
    if (link.requirement != plans::PlanLinkRequirement::Required) continue;
    auto invalidated = plans::invalidate_plan_completion(s.plan_index, task.workspace_id, link.name, reason,
                                                         cmd.recorded_at);
    if (!invalidated) return std::unexpected(invalidated.error());
  }
  append_audit_record(s, actor_form(c.actor), "reopen_task",
                      "task=" + std::to_string(cmd.task_id) + " reason=" + cmd.reason);
  return said("Reopened task " + std::to_string(cmd.task_id) + "; linked required plan completions were invalidated");
}

// --- results, reviews, help ------------------------------------------------------------

Result run_submit_result(CommandContext& c, const SubmitResultCommand& cmd) {
  // A worker's report on its own attempt. The task must carry an implementation_spec plan and a
  // journal for exactly this attempt with every step resolved before the result is taken and the
  // task goes to review.
  ManagerSnapshot& s = c.snapshot;
  if (!c.actor) return refuse("Use user review controls to record a human result");
  // Yields the task's position in the list after checking the report against the actor, the
  // attempt and the revision the worker was given. A report on an attempt that has since been
  // replaced does not get through.
  auto at = check_worker_report(s.tasks, *c.actor, cmd.task_id, cmd.attempt, cmd.expected_task_revision);
  if (!at) return std::unexpected(at.error());
  ManagedTask& task = s.tasks[*at];
  const bool spec = std::any_of(task.plan_links.begin(), task.plan_links.end(), [](const plans::PlanLink& l) {
    return l.role == plans::PlanLinkRole::ImplementationSpec;
  });
  if (!spec) return refuse("Submit refused: task has no linked implementation_spec plan");
  const TaskStepJournal* journal = find_task_step_journal(s, cmd.task_id, cmd.attempt);
  if (!journal) return refuse("Submit refused: no step journal was declared for this attempt");
  // Skipped counts as resolved just like Done. A journal that declares no steps at all also
  // passes, since there is nothing unresolved in it.
  const bool resolved = std::all_of(journal->steps.begin(), journal->steps.end(), [](const TaskStep& step) {
    return step.state == TaskStepState::Done || step.state == TaskStepState::Skipped;
  });
  if (!resolved) {
    return refuse(
        "Submit refused: every declared step must be done or skipped; failed, in-progress, and not-started steps "
        "remain unresolved");
  }
  TaskResult result;
  result.summary = cmd.summary;
  // Submitting shows who wrote the result, not that it is right, so the evidence and the claims
  // are stored as not verified whatever the worker says.
  for (const EvidenceReference& e : cmd.evidence) result.evidence.push_back({e.label, e.reference, false});
  result.claims_verified = false;
  result.provenance = AssigneeSubmitted{*c.actor, cmd.attempt};
  task.result = std::move(result);
  task.state = ManagedTaskState::AwaitingReview;
  // Raised before the manager is told, because the trigger carries the revision a reviewer has to
  // name. A result submitted at revision 4 is reviewed at 5.
  task.revision = saturating_increment(task.revision);
  append_audit_record(s, actor_form(c.actor), "submit_result",
                      "task=" + std::to_string(task.id) + " attempt=" + std::to_string(cmd.attempt));
  // A reviewer without a manager role cannot take the trigger; the task's responsible
  // manager hears of the submission in its place, so the submission is never refused.
  if (const auto manager = manager_to_tell_about(s, task)) {
    const std::string text = "Task " + std::to_string(task.id) +
                             " has an assignee-submitted result awaiting review; submission authorship is attested, "
                             "but claims and evidence remain unverified";
    if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::WorkerReport, task.id, task.revision, text,
                                    std::nullopt, c.now_ms);
        !told) {
      return std::unexpected(told.error());
    }
  }
  return said("Task " + std::to_string(cmd.task_id) + " is awaiting review");
}

// Closes a review: accepting makes the task Done, otherwise it goes to ChangesRequested for a new
// attempt. The user may review any submitted result, an agent only as the task's reviewer.
Result run_review_result(CommandContext& c, const ReviewResultCommand& cmd) {
  ManagerSnapshot& s = c.snapshot;
  if (cmd.accept) {
    // A task with another parent, or with none, does not count here. The check applies to
    // accepting only, so a parent objective can be sent back while its children are still open.
    const bool children_done = std::all_of(s.tasks.begin(), s.tasks.end(), [&](const ManagedTask& t) {
      return t.parent_task_id != cmd.task_id || t.state == ManagedTaskState::Done;
    });
    if (!children_done) return refuse("Accept child task results before accepting their parent objective");
  }
  ManagedTask* found = find_task(s, cmd.task_id);
  if (!found) return refuse("Task not found");
  ManagedTask& task = *found;
  if (cmd.expected_task_revision != task.revision || task.state != ManagedTaskState::AwaitingReview) {
    return refuse("Task is not awaiting review at this revision");
  }
  if (c.actor) {
    if (task.reviewer_id != *c.actor) return refuse("Only the assigned reviewer or user may review this result");
    // Being the reviewer is not enough: an agent that is both reviewer and assignee is refused as
    // well, whether it accepts or asks for changes.
    if (task.assignee_id == *c.actor) return refuse("An agent cannot accept its own implementation");
  }
  // Written before the revision is raised, so the review names the revision that was actually
  // judged. The user is recorded as agent 0.
  task.last_review = ReviewRecord{c.actor.value_or(0), cmd.accept, cmd.rationale, task.revision};
  task.state = cmd.accept ? ManagedTaskState::Done : ManagedTaskState::ChangesRequested;
  task.revision = saturating_increment(task.revision);
  append_audit_record(s, actor_form(c.actor), "review_result",
                      "task=" + std::to_string(task.id) + " attempt=" + std::to_string(task.attempt) +
                          (cmd.accept ? " accepted" : " changes_requested"));
  if (cmd.accept) return said("Task " + std::to_string(cmd.task_id) + " accepted");
  // Nothing moves a task sent back for changes but a new attempt: its manager hears of it
  // once, as of a submitted result, so that it assigns one or explains why not.
  std::optional<AgentId> manager = manager_to_tell_about(s, task);
  // The first lookup finds nobody when the task has no reviewer. The manager responsible for the
  // place is then told, since the task would otherwise wait without anyone knowing.
  if (!manager) manager = responsible_manager_agent(s, task.workspace_id, task.group_id);
  if (manager) {
    // The attempt number promised here is the one run_assign_task will give, as ChangesRequested
    // moves the attempt on: after attempt 1 the text asks for attempt 2.
    const std::string text = "Task " + std::to_string(task.id) +
                             " needs a new attempt: changes were requested after attempt " +
                             std::to_string(task.attempt) + "; assign attempt " +
                             std::to_string(task.attempt + 1) + " or explain why not";
    if (auto told = trigger_manager(s, *manager, ManagerTriggerKind::TaskStateChanged, task.id, task.revision, text,
                                    std::nullopt, c.now_ms);
        !told)
      return std::unexpected(told.error());
  }
  return said("Changes requested for task " + std::to_string(cmd.task_id) + "; assign a new explicit attempt");
}

// Passes a call for help to a manager without changing the task's state or revision. An agent has
// to be in the task's workspace, but need not be its assignee.
Result run_request_help(CommandContext& c, const RequestHelpCommand& cmd) {
  ManagerSnapshot& s = c.snapshot;
  const ManagedTask* task = find_task(s, cmd.task_id);
  if (!task) return refuse("Task not found");
  if (c.actor) {
    const AgentRecord* self = find_agent(s, *c.actor);
    if (!self) return refuse("Actor agent not found");
    if (self->workspace_id != task->workspace_id) return refuse("Help request is outside the actor workspace");
  }
  const std::optional<AgentId> responsible = responsible_manager_agent(s, task->workspace_id, task->group_id);
  std::optional<AgentId> notified;
  // A request from the user or from an agent that is not the responsible manager goes to that
  // manager. If there is none, nobody is notified and the effect returned at the end carries the
  // request alone.
  if (!c.actor || responsible != c.actor) {
    notified = responsible;
  } else {
    // The responsible manager itself asks one level up: another agent's workspace role.
    for (const auto& m : s.managers) {
      if (m.agent_id != *c.actor && m.scope == ManagerScope{WorkspaceScope{task->workspace_id}}) {
        notified = m.agent_id;
        break;
      }
    }
  }
  if (c.actor) {
    // An agent that holds a role is itself marked as needing attention, even if it is not the
    // manager responsible for this task. A plain worker has no role to mark.
    if (ManagerRecord* role = find_manager_role(s, *c.actor)) role->state = ManagerRunState::NeedsAttention;
  }
  const TaskId id = task->id;
  const std::uint64_t revision = task->revision;
  append_audit_record(s, actor_form(c.actor), "request_help", "Task " + std::to_string(id) + ": " + cmd.reason);
  if (notified) {
    if (auto told = trigger_manager(s, *notified, ManagerTriggerKind::WorkerReport, id, revision,
                                    "Help requested for task " + std::to_string(id) + ": " + cmd.reason,
                                    std::nullopt, c.now_ms);
        !told) {
      return std::unexpected(told.error());
    }
  }
  // The effect is returned even when no manager was found; the empty target then shows that the
  // request is left to the user.
  return CommandSuccess{"Help request routed to the responsible manager/user", NeedsAttentionEffect{notified, cmd.reason}};
}

}  // namespace kestrane::manager
