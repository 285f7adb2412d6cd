// Applying manager commands: the task transitions the commands make, all-or-nothing
// application (a refused command leaves the snapshot's bytes and the identifier counter as
// they were), and the rules of each command kind with their refusal texts.
#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"
#include "manager/engine/command_kinds.h"
#include "manager/engine/reports.h"

namespace kestrane::manager {
namespace {

using testing::add_agent;
using testing::apply_ok;
using testing::apply_refused;
using testing::compact;
using testing::create_command;
using testing::created_id;
using testing::dispatched;
using testing::expect_valid;
using testing::kManager;
using testing::kNow;
using testing::kNowSeconds;
using testing::kOther;
using testing::kPlanRevision;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorker;
using testing::kWorkspace;
using testing::link_spec;
using testing::observation_of;
using testing::open_events;
using testing::role;
using testing::standard_workspace;
using testing::task;

ManagerSnapshot workspace() { return standard_workspace(); }

TaskId create(ManagerSnapshot& s, ManagerActor actor = std::nullopt) {
  return created_id(apply_ok(s, actor, create_command(kRoom)));
}

// Takes the task through its assignment to the worker, the turn's start, the plan link,
// its steps and the submission.
void submit(ManagerSnapshot& s, TaskId id) {
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, kWorker}));
  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, d, "req-1", kNow));
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "turn-1"}}, kNow));
  apply_ok(s, kWorker, link_spec(id, task(s, id).revision));
  const std::vector<std::string> labels{"Write it"};
  ManagedTask& t = task(s, id);
  ASSERT_TRUE(declare_task_steps(s, kWorker, id, t.attempt, t.revision, labels));
  ASSERT_TRUE(update_task_step(s, kWorker, id, t.attempt, t.revision, 0, TaskStepState::Done, kNow));
  SubmitResultCommand submit{id, task(s, id).attempt, task(s, id).revision, "Done", {}};
  apply_ok(s, kWorker, submit);
}

// --- the transition table ------------------------------------------------------------

struct Transition {
  const char* name;
  std::function<void(ManagerSnapshot&, TaskId)> prepare;  // brings the task to the row's start
  std::function<ManagerCommand(ManagerSnapshot&, TaskId)> command;
  ManagerActor actor;
  std::optional<ManagedTaskState> to;  // none: refused with `refusal`
  std::string refusal;
};

void force(ManagerSnapshot& s, TaskId id, ManagedTaskState state) { task(s, id).state = state; }

TEST(ManagerCommands, TransitionTable) {
  auto none = [](ManagerSnapshot&, TaskId) {};
  auto forced = [](ManagedTaskState state) { return [state](ManagerSnapshot& s, TaskId id) { force(s, id, state); }; };
  auto assign_to = [](AgentId agent) {
    return [agent](ManagerSnapshot& s, TaskId id) -> ManagerCommand {
      return AssignTaskCommand{id, task(s, id).revision, agent};
    };
  };
  auto cancel = [](ManagerSnapshot& s, TaskId id) -> ManagerCommand {
    return CancelTaskCommand{id, task(s, id).revision, "Not needed", kNowSeconds};
  };
  auto review = [](bool accept) {
    return [accept](ManagerSnapshot& s, TaskId id) -> ManagerCommand {
      return ReviewResultCommand{id, task(s, id).revision, accept, "Looked at it"};
    };
  };
  auto amend = [](ManagerSnapshot& s, TaskId id) -> ManagerCommand {
    AmendTaskCommand c;
    c.task_id = id;
    c.expected_task_revision = task(s, id).revision;
    c.description = "Parse the input into typed records.";
    c.reason = "Clarify";
    c.recorded_at = kNowSeconds;
    return c;
  };
  auto reopen = [](ManagerSnapshot& s, TaskId id) -> ManagerCommand {
    return TaskLifecycleCommand{TaskLifecycleAction::Reopen, id, task(s, id).revision, "Regression", kNowSeconds};
  };
  auto submitted = [](ManagerSnapshot& s, TaskId id) { submit(s, id); };
  auto sent = [](ManagerSnapshot& s, TaskId id) {
    const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, kWorker}));
    ASSERT_TRUE(select_next_dispatch(s, kWorker));
    ASSERT_TRUE(update_delivery_state(s, d, "req-1", kNow));
  };
  auto queued = [](ManagerSnapshot& s, TaskId id) {
    apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, kWorker});
  };
  auto done = [&](ManagerSnapshot& s, TaskId id) {
    submit(s, id);
    apply_ok(s, std::nullopt, ReviewResultCommand{id, task(s, id).revision, true, "Good"});
  };
  auto blocked_with_open = [](ManagerSnapshot& s, TaskId id) {
    apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, kWorker});
    force(s, id, ManagedTaskState::Blocked);
  };
  auto started_room_manager = [](ManagerSnapshot& s, TaskId) {
    ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  };

  const std::vector<Transition> rows{
      {"assign todo by the user", none, assign_to(kWorker), std::nullopt, ManagedTaskState::Queued, ""},
      {"assign todo by the manager", none, assign_to(kWorker), kManager, ManagedTaskState::Queued, ""},
      {"assign changes_requested", forced(ManagedTaskState::ChangesRequested), assign_to(kWorker), kManager,
       ManagedTaskState::Queued, ""},
      {"assign blocked", forced(ManagedTaskState::Blocked), assign_to(kWorker), kManager, ManagedTaskState::Queued, ""},
      {"assign failed", forced(ManagedTaskState::Failed), assign_to(kWorker), kManager, ManagedTaskState::Queued, ""},
      {"assign cancelled by the user", forced(ManagedTaskState::Cancelled), assign_to(kWorker), std::nullopt,
       ManagedTaskState::Queued, ""},
      {"assign cancelled by a manager", forced(ManagedTaskState::Cancelled), assign_to(kWorker), kManager,
       std::nullopt, "Task is not assignable in its current state"},
      {"assign queued", queued, assign_to(kOther), std::nullopt, std::nullopt,
       "Task is not assignable in its current state"},
      {"delegate to a running manager", started_room_manager, assign_to(kRoomManager), std::nullopt,
       ManagedTaskState::Running, ""},
      {"delegate to a paused manager", none, assign_to(kRoomManager), std::nullopt, std::nullopt,
       "Start the receiving manager before delegating an objective to it"},
      {"submit running", submitted, nullptr, kWorker, ManagedTaskState::AwaitingReview, ""},
      {"accept", submitted, review(true), std::nullopt, ManagedTaskState::Done, ""},
      {"request changes", submitted, review(false), std::nullopt, ManagedTaskState::ChangesRequested, ""},
      {"review todo", none, review(true), std::nullopt, std::nullopt, "Task is not awaiting review at this revision"},
      {"cancel sent", sent, cancel, std::nullopt, ManagedTaskState::Cancelling, ""},
      {"cancel queued", queued, cancel, std::nullopt, ManagedTaskState::Cancelled, ""},
      {"cancel todo", none, cancel, kManager, ManagedTaskState::Cancelled, ""},
      {"cancel done", done, cancel, std::nullopt, std::nullopt, "Task cannot be cancelled at this revision"},
      {"reopen done", done, reopen, std::nullopt, ManagedTaskState::ChangesRequested, ""},
      {"reopen todo", none, reopen, std::nullopt, std::nullopt, "Only a Done task at the expected revision can be reopened"},
      {"amend todo", none, amend, std::nullopt, ManagedTaskState::Todo, ""},
      {"amend failed", forced(ManagedTaskState::Failed), amend, std::nullopt, ManagedTaskState::Failed, ""},
      {"amend cancelled", forced(ManagedTaskState::Cancelled), amend, std::nullopt, ManagedTaskState::Cancelled, ""},
      {"amend blocked", forced(ManagedTaskState::Blocked), amend, std::nullopt, ManagedTaskState::Blocked, ""},
      {"amend blocked in flight", blocked_with_open, amend, std::nullopt, std::nullopt,
       "Blocked task still has a nonterminal Delivery; reconcile it before amendment"},
      {"amend queued", queued, amend, std::nullopt, std::nullopt,
       "Task brief cannot be amended while work is in flight; cancel or reconcile the active attempt first"},
      {"amend done", done, amend, std::nullopt, std::nullopt,
       "Task brief cannot be amended while under review or Done; complete an explicit review/reopen transition first"},
      {"link a plan", none, [](ManagerSnapshot& s, TaskId id) -> ManagerCommand { return link_spec(id, task(s, id).revision); },
       std::nullopt, ManagedTaskState::Todo, ""},
  };
  for (const Transition& row : rows) {
    SCOPED_TRACE(row.name);
    ManagerSnapshot s = workspace();
    const TaskId id = create(s);
    EXPECT_EQ(task(s, id).state, ManagedTaskState::Todo);
    EXPECT_EQ(task(s, id).attempt, 1u);
    EXPECT_EQ(task(s, id).revision, 1u);
    row.prepare(s, id);
    if (!row.command) {
      EXPECT_EQ(task(s, id).state, row.to);
      continue;
    }
    const std::uint64_t revision = task(s, id).revision;
    const ManagerCommand command = row.command(s, id);
    if (row.to) {
      apply_ok(s, row.actor, command);
      EXPECT_EQ(task(s, id).state, *row.to);
      EXPECT_EQ(task(s, id).revision, revision + 1);
      expect_valid(s);
    } else {
      EXPECT_EQ(apply_refused(s, row.actor, command), row.refusal);
    }
  }
}

// --- all or nothing --------------------------------------------------------------------

TEST(ManagerCommands, RefusalLeavesNoTraceAndFreesItsIdentifier) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  // The workspace's delivery queue is full: the assignment is refused after its target's
  // status was refreshed and an identifier was drawn.
  for (int i = 0; i < 256; ++i) {
    Delivery d;
    d.id = 50000 + i;
    d.workspace_id = kWorkspace;
    d.target_agent_id = kOther;
    d.kind = DeliveryKind::UserInstruction;
    d.state = DeliveryState::Queued;
    d.payload = "x";
    s.deliveries.push_back(d);
  }
  expect_valid(s);
  const std::uint64_t next = s.next_id;
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{id, 1, kWorker}),
            "Workspace delivery queue reached 256 pending records");
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Todo);
  // The next success draws the identifier the refused command had drawn.
  s.deliveries.clear();
  const TaskId again = create(s);
  EXPECT_EQ(again, next);
}

TEST(ManagerCommands, ValidationRefusalAfterOwnChecksPass) {
  ManagerSnapshot s = workspace();
  auto made = create_worker_template(s, kWorkspace, kRoom, "Builder", store::ProviderKind::Codex, "", true, std::nullopt);
  ASSERT_TRUE(made);
  for (std::uint64_t i = 0; i < kMaxLaunches; ++i) {
    LaunchIntent l;
    l.id = 70000 + i;
    l.effect = LaunchWorkerEffect{*made, kRoom, "w", std::nullopt};
    s.launches.push_back(l);
  }
  expect_valid(s);
  EXPECT_EQ(apply_refused(s, std::nullopt, LaunchWorkerCommand{*made, kRoom, "Worker", std::nullopt}),
            "Manager snapshot exceeds record limits");
}

TEST(ManagerCommands, BoundsComeBeforeLookups) {
  ManagerSnapshot s = workspace();
  CancelTaskCommand c{999, 1, "   ", kNowSeconds};
  EXPECT_EQ(apply_refused(s, std::nullopt, c), "Manager command contains an empty or oversized field");
  c.reason = "Why";
  EXPECT_EQ(apply_refused(s, std::nullopt, c), "Task not found");
}

TEST(ManagerCommands, CommitValidatedSnapshot) {
  ManagerSnapshot live = workspace();
  const std::string before = compact(live);
  ManagerSnapshot candidate = live;
  candidate.next_id = 0;
  auto refused = commit_validated_snapshot(live, candidate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Unsupported manager snapshot version or ID counter");
  EXPECT_EQ(compact(live), before);
  candidate = live;
  candidate.groups.push_back({12, kWorkspace, "Ops"});
  ASSERT_TRUE(commit_validated_snapshot(live, candidate));
  EXPECT_EQ(live.groups.size(), 3u);
}

// --- create_task -----------------------------------------------------------------------

TEST(CreateTask, Refusals) {
  ManagerSnapshot s = workspace();
  const TaskId first = create(s);
  struct Row {
    const char* name;
    std::function<void(CreateTaskCommand&, ManagerSnapshot&)> change;
    ManagerActor actor;
    std::string text;
  };
  const std::vector<Row> rows{
      {"no group or agent", [](CreateTaskCommand& c, ManagerSnapshot&) { c.group_id = 77; }, std::nullopt,
       "Cannot infer workspace for the selected group"},
      {"unregistered agent", [](CreateTaskCommand&, ManagerSnapshot&) {}, AgentId{99}, "Actor agent is not registered"},
      {"worker acting", [](CreateTaskCommand&, ManagerSnapshot&) {}, kWorker, "Actor cannot operate outside its manager scope"},
      {"room gone", [](CreateTaskCommand& c, ManagerSnapshot& s) { s.groups.erase(s.groups.begin()); c.group_id = kRoom; },
       std::nullopt, "Task group no longer exists in this workspace"},
      {"parent missing", [](CreateTaskCommand& c, ManagerSnapshot&) { c.parent_task_id = 999; }, std::nullopt,
       "Parent task not found"},
      {"parent without revision", [&](CreateTaskCommand& c, ManagerSnapshot&) { c.parent_task_id = first; },
       std::nullopt, "Parent task revision or workspace changed"},
      {"dependency missing", [](CreateTaskCommand& c, ManagerSnapshot&) { c.dependencies = {999}; }, std::nullopt,
       "Task dependency is missing or outside the workspace"},
      {"reviewer elsewhere", [](CreateTaskCommand& c, ManagerSnapshot&) { c.reviewer_id = 999; }, std::nullopt,
       "Reviewer is not eligible in this workspace"},
      {"brief too long",
       [](CreateTaskCommand& c, ManagerSnapshot&) {
         c.description = std::string(40000, 'd');
         c.acceptance_criteria = std::string(30000, 'a');
       },
       std::nullopt, "refused, no effect: assignment_composition gate limit=65536 actual="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManagerSnapshot copy = s;
    CreateTaskCommand c = create_command(kRoom);
    row.change(c, copy);
    const std::string text = apply_refused(copy, row.actor, c);
    EXPECT_TRUE(text.starts_with(row.text)) << text;
  }
}

TEST(CreateTask, WorkspaceInferenceRunTasksAndAlwaysAvailableNotes) {
  ManagerSnapshot s = workspace();
  // A room known only by an agent sitting in it.
  add_agent(s, 20, kWorkspace, 40, "Loner");
  s.groups.clear();
  const TaskId in_room = created_id(apply_ok(s, std::nullopt, create_command(40)));
  EXPECT_EQ(task(s, in_room).workspace_id, kWorkspace);
  // A manager's own tasks join its run.
  const TaskId own = create(s, kManager);
  EXPECT_EQ(role(s, kManager).run_task_ids.back(), own);
  // Always-available managers hear of the user's tasks.
  ManagerPolicy policy = role(s, kManager).policy;
  policy.mode = ManagerMode::AlwaysAvailable;
  ASSERT_TRUE(update_manager_policy(s, kManager, policy));
  const TaskId noted = create(s);
  const auto events = open_events(s, kManager);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().summary, "User created task " + std::to_string(noted));
  EXPECT_EQ(s.audit.back().action, "create_task");
  EXPECT_EQ(s.audit.back().actor, "User");
}

// --- assign_task -----------------------------------------------------------------------

TEST(AssignTask, TargetChecksAndAttempts) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{id, 1, 99}), "Agent status target is not registered");
  add_agent(s, 30, kWorkspace, 11, "Writer");
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{id, 1, 30}), "Assignment target must belong to the task group");
  // A stopped worker is not active; a paused one is not assignable.
  StructuredAgentObservation stopped = observation_of(kOther, kWorkspace, kRoom, "Second");
  stopped.process_stopped = true;
  ASSERT_TRUE(record_structured_agent_observation(s, stopped));
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{id, 1, kOther}),
            "Assignment target is not an active structured agent");
  StructuredAgentObservation paused = observation_of(kWorker, kWorkspace, kRoom, "Builder");
  paused.dispatch_paused = DispatchHold::Yes;
  ASSERT_TRUE(record_structured_agent_observation(s, paused));
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{id, 1, kWorker}),
            "Worker is not assignable: phase=Paused, status_revision=2, queued_count=0, reason=none. Inspect the "
            "canonical agent status and settle or stop genuine work before retrying.");
  paused.dispatch_paused = DispatchHold::No;
  ASSERT_TRUE(record_structured_agent_observation(s, paused));
  // The first assignment keeps attempt 1; once it has a delivery the next one counts 2.
  apply_ok(s, std::nullopt, AssignTaskCommand{id, 1, kWorker});
  EXPECT_EQ(task(s, id).attempt, 1u);
  EXPECT_EQ(task(s, id).reviewer_id, kRoomManager);
  apply_ok(s, std::nullopt, CancelTaskCommand{id, 2, "Redo", kNowSeconds});
  apply_ok(s, std::nullopt, AssignTaskCommand{id, 3, kWorker});
  EXPECT_EQ(task(s, id).attempt, 2u);
  EXPECT_EQ(s.audit.back().detail, std::to_string(id) + " -> 3");
}

TEST(AssignTask, OwnReviewerAndDependencies) {
  ManagerSnapshot s = workspace();
  CreateTaskCommand c = create_command(kRoom);
  c.reviewer_id = kWorker;
  const TaskId id = created_id(apply_ok(s, std::nullopt, c));
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{id, 1, kWorker}), "Worker cannot be its own reviewer");
  CreateTaskCommand later = create_command(kRoom);
  later.dependencies = {id};
  const TaskId dependent = created_id(apply_ok(s, std::nullopt, later));
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{dependent, 1, kOther}),
            "Task dependencies must be accepted before assignment");
  EXPECT_EQ(apply_refused(s, kWorker, AssignTaskCommand{dependent, 1, kOther}),
            "Actor cannot operate outside its manager scope");
  EXPECT_EQ(apply_refused(s, std::nullopt, AssignTaskCommand{dependent, 7, kOther}), "Task revision changed");
}

TEST(AssignTask, DelegationToARoomManager) {
  ManagerSnapshot s = workspace();
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  const TaskId id = create(s);
  const CommandSuccess done = apply_ok(s, std::nullopt, AssignTaskCommand{id, 1, kRoomManager});
  EXPECT_EQ(done.message, "Delegated objective " + std::to_string(id) + " to manager 6");
  EXPECT_FALSE(done.effect);
  EXPECT_EQ(task(s, id).reviewer_id, kManager);  // the room's own manager cannot review it
  EXPECT_EQ(role(s, kRoomManager).run_task_ids.back(), id);
  const auto events = open_events(s, kRoomManager);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].summary.starts_with("Delegated objective " + std::to_string(id) +
                                            ": coordinate child work and submit_result only after reviewing it.\n"
                                            "Kestrane managed assignment\n"));
}

// --- amend, cancel, reopen -------------------------------------------------------------

TEST(AmendTask, RecordsDigestsAndRefusesStaleOrFull) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  AmendTaskCommand c;
  c.task_id = id;
  c.expected_task_revision = 7;
  c.description = "Parse the input into records.";
  c.acceptance_criteria = "All parser tests pass.";
  c.reason = "Sharpen";
  c.recorded_at = kNowSeconds;
  EXPECT_EQ(apply_refused(s, std::nullopt, c), "Task revision changed; current revision is 1");
  c.expected_task_revision = 1;
  apply_ok(s, kManager, c);
  const TaskAmendmentRecord& r = task(s, id).amendment_history.back();
  EXPECT_FALSE(r.description_changed);
  EXPECT_TRUE(r.acceptance_criteria_changed);
  EXPECT_EQ(r.prior_description_digest, r.new_description_digest);
  EXPECT_NE(r.prior_acceptance_criteria_digest, r.new_acceptance_criteria_digest);
  EXPECT_EQ(r.actor, "Agent(AgentId(2))");
  EXPECT_EQ(r.prior_revision, 1u);
  EXPECT_EQ(r.new_revision, 2u);
  EXPECT_EQ(s.audit.back().detail, "task=" + std::to_string(id) + " reason=Sharpen");
  c.expected_task_revision = 2;
  EXPECT_EQ(apply_refused(s, std::nullopt, c), "Task amendment did not change description or acceptance criteria");
  // The 64th amendment is kept, the 65th refused.
  for (int i = 2; i <= 64; ++i) {
    c.acceptance_criteria = "Criteria " + std::to_string(i);
    apply_ok(s, std::nullopt, c);
    ++c.expected_task_revision;
  }
  EXPECT_EQ(task(s, id).amendment_history.size(), 64u);
  c.acceptance_criteria = "One more";
  EXPECT_EQ(apply_refused(s, std::nullopt, c), "Task amendment history capacity reached");
  // A plan-backed field is re-inlined first.
  task(s, id).description_ref = plans::PlanFieldReference{"road-map", kPlanRevision, 1, 3, "abc"};
  task(s, id).description.clear();
  AmendTaskCommand d = c;
  d.acceptance_criteria.reset();
  d.description = "New";
  EXPECT_EQ(apply_refused(s, std::nullopt, d),
            "Description is plan-backed; re-inline it through kestrane_task_field before amendment");
}

TEST(CancelTask, HistoryBoundAndCompletion) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  ManagedTask& t = task(s, id);
  CancellationRecord old{"User", "Earlier", kNowSeconds, ManagedTaskState::Todo, std::nullopt, kNowSeconds};
  t.prior_cancellations.assign(63, old);
  apply_ok(s, std::nullopt, CancelTaskCommand{id, 1, "Stop", kNowSeconds + 5});
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Cancelled);
  EXPECT_EQ(task(s, id).cancellation->completed_at, kNowSeconds + 5);
  EXPECT_EQ(task(s, id).cancellation->prior_state, ManagedTaskState::Todo);
  // Reassigned by the user and cancelled again: 63 prior plus the current one is full.
  apply_ok(s, std::nullopt, AssignTaskCommand{id, 2, kWorker});
  EXPECT_EQ(apply_refused(s, std::nullopt, CancelTaskCommand{id, 3, "Again", kNowSeconds}),
            "Task cancellation history capacity reached");
}

TEST(ReopenTask, InvalidatesRequiredPlansAndChecksAuthority) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  submit(s, id);
  apply_ok(s, std::nullopt, ReviewResultCommand{id, task(s, id).revision, true, "Good"});
  plans::PlanMetadata& plan = s.plan_index.plans.front();
  plan.status = plans::PlanStatus::Complete;
  plan.completion = plans::PlanCompletion{"user", kNowSeconds, kPlanRevision, "", {}, std::nullopt};
  const std::uint64_t metadata = plan.metadata_revision;
  TaskLifecycleCommand c{TaskLifecycleAction::Reopen, id, task(s, id).revision, "Regression", kNowSeconds};
  EXPECT_EQ(apply_refused(s, kOther, c), "Actor cannot operate outside its manager scope");
  apply_ok(s, kRoomManager, c);  // the task's reviewer
  EXPECT_TRUE(s.plan_index.plans.front().completion->invalidated);
  EXPECT_EQ(s.plan_index.plans.front().metadata_revision, metadata + 1);
}

TEST(ReopenTask, MissingPlanFailsWhole) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  submit(s, id);
  apply_ok(s, std::nullopt, ReviewResultCommand{id, task(s, id).revision, true, "Good"});
  s.plan_index.plans.clear();
  EXPECT_EQ(apply_refused(s, std::nullopt,
                          TaskLifecycleCommand{TaskLifecycleAction::Reopen, id, task(s, id).revision, "R", kNowSeconds}),
            "Plan metadata not found");
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Done);
}

// --- submit, review, help --------------------------------------------------------------

TEST(SubmitResult, Contract) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  EXPECT_EQ(apply_refused(s, std::nullopt, SubmitResultCommand{id, 1, 1, "x", {}}),
            "Use user review controls to record a human result");
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, 1, kWorker}));
  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, d, std::nullopt, kNow));
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, std::nullopt}}, kNow));
  const std::uint64_t rev = task(s, id).revision;
  EXPECT_EQ(apply_refused(s, kWorker, SubmitResultCommand{id, 1, rev, "x", {}}),
            "Submit refused: task has no linked implementation_spec plan");
  apply_ok(s, kWorker, link_spec(id, rev));
  const std::uint64_t linked = task(s, id).revision;
  EXPECT_EQ(apply_refused(s, kWorker, SubmitResultCommand{id, 1, linked, "x", {}}),
            "Submit refused: no step journal was declared for this attempt");
  const std::vector<std::string> labels{"One", "Two"};
  ASSERT_TRUE(declare_task_steps(s, kWorker, id, 1, linked, labels));
  ASSERT_TRUE(update_task_step(s, kWorker, id, 1, linked, 0, TaskStepState::Skipped, kNow));
  ASSERT_TRUE(update_task_step(s, kWorker, id, 1, linked, 1, TaskStepState::InProgress, kNow));
  EXPECT_EQ(apply_refused(s, kWorker, SubmitResultCommand{id, 1, linked, "x", {}}),
            "Submit refused: every declared step must be done or skipped; failed, in-progress, and not-started steps "
            "remain unresolved");
  ASSERT_TRUE(update_task_step(s, kWorker, id, 1, linked, 1, TaskStepState::Done, kNow));
  SubmitResultCommand submit{id, 1, linked, "All done", {{"tests", "ctest", true}}};
  EXPECT_EQ(apply_ok(s, kWorker, submit).message, "Task " + std::to_string(id) + " is awaiting review");
  const TaskResult& result = *task(s, id).result;
  EXPECT_FALSE(result.evidence[0].verified);
  EXPECT_EQ(result.provenance, (TaskResultProvenance{AssigneeSubmitted{kWorker, 1}}));
  const auto events = open_events(s, kRoomManager);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().trigger_kind, ManagerTriggerKind::WorkerReport);
  EXPECT_EQ(events.back().subject_revision, task(s, id).revision);
}

TEST(SubmitResult, ReviewerWithoutRoleHandsTheTriggerToTheResponsibleManager) {
  ManagerSnapshot s = workspace();
  CreateTaskCommand c = create_command(kRoom);
  c.reviewer_id = kOther;  // a plain agent
  const TaskId id = created_id(apply_ok(s, std::nullopt, c));
  submit(s, id);
  EXPECT_EQ(task(s, id).state, ManagedTaskState::AwaitingReview);
  const auto events = open_events(s, kRoomManager);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().subject_id, id);
}

TEST(ReviewResult, ChildrenAndSelfReview) {
  ManagerSnapshot s = workspace();
  const TaskId parent = create(s);
  CreateTaskCommand child = create_command(kRoom);
  child.parent_task_id = parent;
  child.expected_parent_revision = 1;
  const TaskId kid = created_id(apply_ok(s, std::nullopt, child));
  submit(s, parent);
  const std::uint64_t rev = task(s, parent).revision;
  EXPECT_EQ(apply_refused(s, std::nullopt, ReviewResultCommand{parent, rev + 9, true, "ok"}),
            "Accept child task results before accepting their parent objective");
  EXPECT_EQ(apply_refused(s, kOther, ReviewResultCommand{parent, rev, false, "no"}),
            "Only the assigned reviewer or user may review this result");
  task(s, parent).reviewer_id = kWorker;
  EXPECT_EQ(apply_refused(s, kWorker, ReviewResultCommand{parent, rev, false, "no"}),
            "An agent cannot accept its own implementation");
  apply_ok(s, std::nullopt, ReviewResultCommand{parent, rev, false, "Try again"});
  EXPECT_EQ(task(s, parent).last_review, (ReviewRecord{0, false, "Try again", rev}));
  (void)kid;
}

// A task sent back for changes moves only when a new attempt is assigned: its manager is
// told once (coalesced, however often it is sent back before the manager looks), and
// every submission and review is audited with its actor in the agents' one spelling.
TEST(ReviewResult, ChangesRequestedTellTheManagerOnceAndEveryStepIsAudited) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  submit(s, id);
  const auto audited = [&](std::string_view action) {
    std::vector<std::string> actors;
    for (const auto& a : s.audit)
      if (a.action == action) actors.push_back(a.actor + " " + a.detail);
    return actors;
  };
  const std::string worker = "Agent(AgentId(" + std::to_string(kWorker) + "))";
  EXPECT_EQ(audited("submit_result"), std::vector<std::string>{worker + " task=" + std::to_string(id) + " attempt=1"});
  EXPECT_EQ(audited("declare_task_steps").front().rfind(worker + " ", 0), 0u);
  apply_ok(s, std::nullopt, ReviewResultCommand{id, task(s, id).revision, false, "Add the error cases"});
  EXPECT_EQ(audited("review_result"),
            std::vector<std::string>{"User task=" + std::to_string(id) + " attempt=1 changes_requested"});
  const auto needs = [&] {
    std::size_t n = 0;
    for (const auto& e : open_events(s, kRoomManager))
      if (e.subject_id == id && e.trigger_kind == ManagerTriggerKind::TaskStateChanged &&
          e.summary.find("needs a new attempt") != std::string::npos)
        ++n;
    return n;
  };
  EXPECT_EQ(needs(), 1u);
  // Sent back again before the manager looked: still one event.
  task(s, id).state = ManagedTaskState::AwaitingReview;
  apply_ok(s, std::nullopt, ReviewResultCommand{id, task(s, id).revision, false, "Still missing"});
  EXPECT_EQ(needs(), 1u);
  // Accepted: no event of that kind is added.
  task(s, id).state = ManagedTaskState::AwaitingReview;
  for (auto& e : s.pending_events) e.acknowledged = true;
  apply_ok(s, std::nullopt, ReviewResultCommand{id, task(s, id).revision, true, "Good"});
  EXPECT_EQ(needs(), 0u);
  EXPECT_EQ(audited("review_result").back(), "User task=" + std::to_string(id) + " attempt=1 accepted");
  for (const auto& a : s.audit) {
    EXPECT_NE(a.actor, "user") << a.action;
    EXPECT_FALSE(a.actor.starts_with("Agent(") && !a.actor.starts_with("Agent(AgentId(")) << a.action << " " << a.actor;
  }
}

TEST(RequestHelp, RoutesOneLevelUp) {
  ManagerSnapshot s = workspace();
  const TaskId id = create(s);
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  // The room manager asks; its workspace manager hears.
  const CommandSuccess up = apply_ok(s, kRoomManager, RequestHelpCommand{id, "Stuck"});
  EXPECT_EQ(up.message, "Help request routed to the responsible manager/user");
  EXPECT_EQ(up.effect, CommandEffect{(NeedsAttentionEffect{kManager, "Stuck"})});
  EXPECT_EQ(role(s, kRoomManager).state, ManagerRunState::NeedsAttention);
  EXPECT_EQ(open_events(s, kManager).back().summary, "Help requested for task " + std::to_string(id) + ": Stuck");
  // A workspace manager of a room without a room manager tells nobody and still needs attention.
  ASSERT_TRUE(set_manager_role(s, GroupScope{kWorkspace, kRoom}, std::nullopt, kManager, std::nullopt));
  const CommandSuccess alone = apply_ok(s, kManager, RequestHelpCommand{id, "Stuck too"});
  EXPECT_EQ(alone.effect, CommandEffect{(NeedsAttentionEffect{std::nullopt, "Stuck too"})});
  EXPECT_EQ(role(s, kManager).state, ManagerRunState::NeedsAttention);
  add_agent(s, 40, 2, 50, "Elsewhere");
  EXPECT_EQ(apply_refused(s, AgentId{40}, RequestHelpCommand{id, "?"}), "Help request is outside the actor workspace");
}

}  // namespace
}  // namespace kestrane::manager
