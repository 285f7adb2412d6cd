// The manager-state side of the agents' tools (manager/tool_engine.h) on the engine
// tests' standard workspace: worker reports, structured messages with their recipients,
// the manager tools with their receipts and recorded outcomes, reviewer authority and the
// collaboration edits in a manager's scope.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/tools/tool_engine.h"
#include "manager/tools/tool_receipts.h"
#include "store/graph.h"

namespace kestrane::manager::testing {
namespace {

using json::Value;

// Assigns a new task of Backend to the worker and starts its turn; the task's id.
TaskId assigned_task(ManagerSnapshot& s) {
  // The steps follow one delivery in order: assigning the task yields it, the dispatch selects it,
  // the request id is recorded on it, and the started turn names the same delivery. The tests that
  // report progress need the running assignment this leaves behind.
  const TaskId id = create_task_in(s);
  // The revision is read from the snapshot at each command, not kept in a variable, because an
  // earlier step may have moved it and the command states the revision it expects.
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, kWorker}));
  EXPECT_TRUE(select_next_dispatch(s, kWorker));
  EXPECT_TRUE(update_delivery_state(s, d, "req-1", kNow));
  EXPECT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "turn-1"}}, kNow));
  // Without this link the worker may not declare steps; StepsNeedALinkedImplementationPlan runs
  // the same sequence up to here and is refused.
  apply_ok(s, kWorker, link_spec(id, task(s, id).revision));
  return id;
}

// Builds a context by hand for an engine call. Receipt ids come from the namespace and the call
// id, so a test that makes a second call as the same caller has to pass another call_id than the
// default.
ManagerToolContext context_of(AgentId caller, std::string tool, Value arguments, std::string call_id = "call-1") {
  ManagerToolContext c;
  // call_id is copied because the receipt id below needs it again; tool and arguments are moved
  // away, so the canonical request has to be made from c.call and not from the parameters.
  c.call = ToolCall{call_id, std::move(tool), std::move(arguments)};
  c.canonical_request = canonical_tool_request(c.call.tool, c.call.arguments).value();
  c.namespace_ = "ns-" + std::to_string(caller);
  c.receipt_id = tool_receipt_id(c.namespace_, call_id);
  c.workspace = kWorkspace;
  c.caller = caller;
  c.allow_edits = true;
  return c;
}

TEST(WorkerReports, SeventeenStepsAreRefusedAndSixteenAreDeclared) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = assigned_task(s);
  DeclareStepsReport report{id, task(s, id).attempt, task(s, id).revision, {}, std::nullopt};
  // The labels are all different and nonempty, which leaves the count as the one ground for
  // refusal.
  for (int i = 1; i <= 17; ++i) report.steps.push_back({"Step " + std::to_string(i)});
  // The whole snapshot is compared as text before and after, so a partly stored journal would show
  // even though the call reported an error.
  const std::string before = compact(s);
  auto refused = apply_worker_report(s, kWorker, report, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Declare between 1 and 16 implementation steps");
  EXPECT_EQ(compact(s), before);
  // Dropping the last label gives 16, the largest count accepted. The same report can be sent
  // again because the refused call left the task's attempt and revision as they were.
  report.steps.pop_back();
  auto declared = apply_worker_report(s, kWorker, report, kNow);
  ASSERT_TRUE(declared) << declared.error();
  EXPECT_EQ((*declared)["status"], "steps_declared");
  EXPECT_EQ((*declared)["progress"]["total"], 16);
}

// Each refusal of a step report leaves the snapshot exactly as it was.
TEST(WorkerReports, StepReportsOutOfTurnAreRefusedAndChangeNothing) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = assigned_task(s);
  // The attempt and revision are taken when the lambda is called, so a report carries the state of
  // the snapshot at the moment its case is built.
  auto declare = [&](std::vector<std::string> labels) {
    DeclareStepsReport r{id, task(s, id).attempt, task(s, id).revision, {}, std::nullopt};
    for (auto& label : labels) r.steps.push_back({std::move(label)});
    return WorkerReport(r);
  };
  // No task id is set, so the update is matched to whatever assignment the agent has. That is why
  // the same report is refused for kOther as having no assignment and for kWorker as having no
  // steps.
  auto update = [](std::uint64_t step) {
    UpdateStepReport r;
    r.step_index = step;
    r.state = TaskStepState::Done;
    return WorkerReport(r);
  };
  struct Case {
    const char* what;
    AgentId agent;
    WorkerReport report;
    std::string refusal;
  };
  // The cases are split in two lists because they need the snapshot in two states: before any
  // steps are declared, and after two of them are.
  std::vector<Case> before_declaring;
  before_declaring.push_back({"no assignment", kOther, update(0),
                              "This agent has no queued or running assignment to report progress against"});
  before_declaring.push_back({"update before declaring", kWorker, update(0), "No steps were declared for this task attempt"});
  // "One" and " One " count as the same label, so surrounding spaces do not make a label unique.
  before_declaring.push_back({"repeated label", kWorker, declare({"One", " One "}),
                              "Step labels must be unique, nonempty, and at most 120 bytes"});
  // A label of nothing but spaces counts as empty.
  before_declaring.push_back({"blank label", kWorker, declare({"One", "  "}),
                              "Step labels must be unique, nonempty, and at most 120 bytes"});
  // An empty list is refused by the lower end of the same range that refuses 17 steps.
  before_declaring.push_back({"no steps", kWorker, declare({}), "Declare between 1 and 16 implementation steps"});
  std::vector<Case> after_declaring;
  // This report is built before the accepted declaration below and so carries the revision from
  // before it. The refusal expected is still the one about steps already declared.
  after_declaring.push_back({"declared twice", kWorker, declare({"Three"}), "Steps were already declared for this task attempt"});
  // Indexes start at zero: the two declared steps are 0 and 1, which makes 2 the first one
  // outside.
  after_declaring.push_back({"step past the end", kWorker, update(2), "Step index is outside the declared journal"});
  // A failed ASSERT in here leaves just the lambda, skipping the rest of that list while the test
  // itself goes on. The state is saved again for each case, so a change is blamed on the case that
  // made it.
  auto run = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const std::string before = compact(s);
      auto refused = apply_worker_report(s, c.agent, c.report, kNow);
      ASSERT_FALSE(refused) << c.what;
      EXPECT_EQ(refused.error(), c.refusal) << c.what;
      EXPECT_EQ(compact(s), before) << c.what;
    }
  };
  run(before_declaring);
  // This one accepted declaration separates the two lists; run earlier, the second list would meet
  // other refusals.
  ASSERT_TRUE(apply_worker_report(s, kWorker, declare({"One", "Two"}), kNow));
  run(after_declaring);
}

// Steps are declared against the task's implementation plan: without a linked one, none.
TEST(WorkerReports, StepsNeedALinkedImplementationPlan) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  // The same sequence as assigned_task, written out because it has to stop before the plan is
  // linked. The turn is running, so a missing assignment cannot be the reason for the refusal.
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, task(s, id).revision, kWorker}));
  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, d, "req-1", kNow));
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "turn-1"}}, kNow));
  DeclareStepsReport report{id, task(s, id).attempt, task(s, id).revision, {{"One"}}, std::nullopt};
  const std::string before = compact(s);
  auto refused = apply_worker_report(s, kWorker, report, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Declare steps only after linking an implementation_spec plan");
  EXPECT_EQ(compact(s), before);
}

TEST(WorkerReports, AStepUpdateWithoutItsTaskUsesTheCurrentAssignment) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = assigned_task(s);
  DeclareStepsReport declare{id, task(s, id).attempt, task(s, id).revision, {{"One"}, {"Two"}}, std::nullopt};
  ASSERT_TRUE(apply_worker_report(s, kWorker, declare, kNow));
  UpdateStepReport update;
  // Index 1 is the second step, "Two". The detail sentence prints the index as given, so it reads
  // "Step 1" for that step.
  update.step_index = 1;
  update.state = TaskStepState::Done;
  auto done = apply_worker_report(s, kWorker, update, kNow);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ((*done)["done"], 1);
  EXPECT_EQ((*done)["total"], 2);
  // A worker's own word that a step is done counts towards the total but does not make it
  // verified.
  EXPECT_EQ((*done)["verified"], false);
  // The sentence the manager's outcome lines show instead of the reply document.
  EXPECT_EQ((*done)["detail"], "Step 1 of task " + std::to_string(id) +
                                   " is done; 1 of 2 steps done (worker-reported, unverified).");
  // The step and state stay as they were just accepted; the task id alone is wrong. A supplied id
  // is checked against the current assignment and does not replace it.
  update.task_id = id + 100;
  auto wrong = apply_worker_report(s, kWorker, update, kNow);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Supplied task " + std::to_string(id + 100) +
                               " is not this agent's reportable assignment " + std::to_string(id));
}

TEST(WorkerReports, FeedbackIsReadOnlyByItsAssignee) {
  ManagerSnapshot s = standard_workspace();
  // The task is created but not assigned, so the worker is not its assignee. The revision made
  // from "x" belongs to no real feedback, and the refusal expected is about the reader, not about
  // that revision.
  const TaskId id = create_task_in(s);
  ReadFeedbackReport read{id, 1, review_feedback_revision("x"), 0, std::nullopt};
  auto refused = read_review_feedback(s, kWorker, read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only the current task assignee may read its review feedback");
}

TEST(Messages, AMisspelledRecipientHearsWhoItMayMessage) {
  ManagerSnapshot s = standard_workspace();
  assigned_task(s);
  // One letter off "Lead": a near match is not taken for the agent meant, and the error lists the
  // names that would have worked.
  auto chosen = choose_message_recipient(s, kWorkspace, kWorker, nullptr, "Leed");
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().starts_with(
      "You can message linked collaborators and the manager/reviewer that owns your work. Available recipients: "))
      << chosen.error();
  // The names after the fixed opening depend on the workspace, so the test looks for the one it
  // needs and leaves the rest of the list open.
  EXPECT_NE(chosen.error().find("Lead"), std::string::npos) << chosen.error();
  auto lead = choose_message_recipient(s, kWorkspace, kWorker, nullptr, "Lead");
  ASSERT_TRUE(lead) << lead.error();
  EXPECT_EQ(*lead, kManager);
}

TEST(Messages, APartnerOnACollaborateLinkIsARecipientAndNobodyElse) {
  // Starts from an empty snapshot instead of the standard workspace, so there is neither a link
  // nor a manager. The two agents share a workspace and a room, and that alone does not let one
  // message the other.
  ManagerSnapshot s = fresh_manager_snapshot();
  add_group(s, kRoom, kWorkspace, "Backend");
  add_agent(s, kWorker, kWorkspace, kRoom, "Builder");
  add_agent(s, kOther, kWorkspace, kRoom, "Second");
  auto none = choose_message_recipient(s, kWorkspace, kWorker, nullptr, "Second");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "No active linked partner or owning manager/reviewer is available; answer in this conversation instead.");
}

TEST(ManagerTools, ALaunchOfThreeBuildersQueuesThreeIntentsAndASecondIsRefusedByName) {
  ManagerSnapshot s = standard_workspace();
  ManagerToolContext c = context_of(kManager, "kestrane_launch", Value{{"name", "Builder"}});
  // With a count of 3 the name becomes a stem: "Builder 1", "Builder 2" and "Builder 3". The
  // standard workspace already has an agent called "Builder", and the numbered names do not
  // collide with it. The room is written in lower case here and still has to be found.
  c.launch = LaunchArguments{"codex", "Builder", "backend", "", 3, "Write the parser", false, 0, ""};
  auto launched = execute_manager_tool_call(s, c, kNow);
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ((*launched)["status"], "queued");
  ASSERT_EQ((*launched)["agents"].size(), 3u);
  EXPECT_EQ((*launched)["agents"][2]["name"], "Builder 3");
  EXPECT_EQ((*launched)["detail"],
            "Launch and initial prompt are durable; prompt dispatch waits for the worker session to become ready. "
            "Builder 1 was launched for this run and is not restored after a restart. Builder 2 was launched for "
            "this run and is not restored after a restart. Builder 3 was launched for this run and is not restored "
            "after a restart.");
  // One launch record per agent, each with the full prompt, since the prompt waits there until the
  // session is ready.
  ASSERT_EQ(s.launches.size(), 3u);
  for (const auto& l : s.launches) EXPECT_EQ(l.initial_prompt, "Write the parser");
  // The call left its receipt and its outcome.
  EXPECT_EQ(s.receipts.size(), 1u);
  ASSERT_EQ(s.outcomes.size(), 1u);
  // The outcome carries the receipt's id as its decision id, which ties the two records of one
  // call together.
  EXPECT_EQ(s.outcomes.back().decision_id, c.receipt_id);

  // A new call id gives this call its own receipt id; under "call-1" it would share that of the
  // first launch.
  ManagerToolContext again = context_of(kManager, "kestrane_launch", Value{{"name", "Builder"}}, "call-2");
  // With a count of 1 the name is used without a number, so it meets the existing "Builder".
  again.launch = LaunchArguments{"codex", "Builder", "Backend", "", 1, "More", false, 0, ""};
  auto refused = execute_manager_tool_call(s, again, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Agent Builder already exists");
}

// A name taken by an active agent refuses the whole launch before anything is made: no
// intent for the names before it, no template.
TEST(ManagerTools, ALaunchWhoseSecondNameIsTakenQueuesNone) {
  ManagerSnapshot s = standard_workspace();
  // Of the names this launch would use, "Builder 1" and "Builder 3" are free and "Builder 2" is
  // taken. Checking each name just before queueing it would leave an intent for "Builder 1"
  // behind.
  add_agent(s, 40, kWorkspace, kRoom, "Builder 2");
  const std::string before = compact(s);
  ManagerToolContext c = context_of(kManager, "kestrane_launch", Value{{"name", "Builder"}});
  c.launch = LaunchArguments{"codex", "Builder", "Backend", "", 3, "Write the parser", false, 0, ""};
  auto refused = execute_manager_tool_call(s, c, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Agent Builder 2 already exists");
  EXPECT_TRUE(s.launches.empty());
  EXPECT_EQ(compact(s), before);
}

TEST(ManagerTools, ARecordedOutcomeAnswersTheSameRequestAndRefusesAnotherOne) {
  ManagerSnapshot s = standard_workspace();
  ManagerToolContext c = context_of(kManager, "kestrane_launch", Value{{"name", "Helper"}});
  c.launch = LaunchArguments{"codex", "Helper", "Backend", "", 1, "Help", false, 0, ""};
  auto first = execute_manager_tool_call(s, c, kNow);
  ASSERT_TRUE(first) << first.error();
  // The reply has two layers: the outer one says whether an outcome is known for this caller, the
  // inner one is the reply or the refusal. The call is answered from the record, with the same
  // document as the first time.
  auto same = recorded_outcome_reply(s, kManager, c.receipt_id, c.canonical_request);
  ASSERT_TRUE(same);
  ASSERT_TRUE(*same);
  EXPECT_EQ(**same, *first);
  // The receipt id matches but the canonical request does not, so the caller gets a conflict and
  // not the answer to a different request.
  auto other = recorded_outcome_reply(s, kManager, c.receipt_id, "[\"kestrane_launch\",{}]");
  ASSERT_TRUE(other);
  ASSERT_FALSE(*other);
  EXPECT_EQ(other->error(), kConflictingOutcome);
  // The id and request are right but the caller is another agent: an outcome is found just for the
  // agent that made the call.
  EXPECT_FALSE(recorded_outcome_reply(s, kWorker, c.receipt_id, c.canonical_request));
}

TEST(ManagerTools, ARoomManagerLaunchesOnlyIntoItsRoomAndNeverARoomManager) {
  ManagerSnapshot s = standard_workspace();
  // The room manager starts out paused in the standard workspace and is set running here, so the
  // refusals below come from its scope and not from its run state.
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  ManagerToolContext c = context_of(kRoomManager, "kestrane_launch", Value{{"name", "Writer"}});
  c.launch = LaunchArguments{"codex", "Writer", "Docs", "", 1, "Write", false, 0, ""};
  auto outside = execute_manager_tool_call(s, c, kNow);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "This room is outside this manager's assigned scope");
  // The room is now its own, which leaves the room_manager flag as the sole reason to refuse. The
  // context can be used again because the first refusal left no receipt under its id.
  c.launch->group = "Backend";
  c.launch->room_manager = true;
  auto manager = execute_manager_tool_call(s, c, kNow);
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error(), "Only workspace managers can launch room managers");
  EXPECT_TRUE(s.receipts.empty());
}

TEST(ManagerTools, ARoomManagerCannotCreateTasksInAnotherRoom) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  // The command travels inside the call's arguments, unlike a launch, which the tests fill in as a
  // separate field of the context. Fields without a value are given as null.
  Value command{{"op", "create_task"},
                {"title", "Docs"},
                {"description", "Write the docs."},
                {"acceptance_criteria", "They read well."},
                {"group_id", 11},
                {"reviewer_id", nullptr},
                {"parent_task_id", nullptr},
                {"expected_parent_revision", nullptr},
                {"dependencies", Value::array()}};
  ManagerToolContext c = context_of(kRoomManager, "kestrane_task", Value{{"command", command}});
  auto refused = execute_manager_tool_call(s, c, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Actor cannot operate outside its manager scope");
  EXPECT_TRUE(s.receipts.empty());
  // The first context holds its own copy of the command, so this change needs a new context. The
  // new arguments also give a new canonical request, hence the second call id.
  command["group_id"] = kRoom;
  ManagerToolContext own = context_of(kRoomManager, "kestrane_task", Value{{"command", command}}, "call-2");
  auto created = execute_manager_tool_call(s, own, kNow);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ((*created)["status"], "applied");
}

TEST(ManagerTools, AManagersMessageWithoutCorrelationGetsTheBoundedDefault) {
  ManagerSnapshot s = standard_workspace();
  // At 140 characters the call id alone is longer than the 128 bytes a correlation may have, so
  // the receipt id cannot serve as the correlation unchanged.
  const std::string long_call(140, 'c');
  ManagerToolContext c = context_of(kManager, "kestrane_message", Value{{"agent", "Builder"}}, long_call);
  c.message = MessageArguments{"Builder", "Please look at the parser", std::nullopt, std::nullopt};
  auto sent = execute_manager_tool_call(s, c, kNow);
  ASSERT_TRUE(sent) << sent.error();
  const std::string correlation = (*sent)["correlation_id"];
  EXPECT_EQ(correlation, default_correlation_id(c.receipt_id));
  EXPECT_LE(correlation.size(), 128u);
  EXPECT_TRUE(correlation.starts_with("native:"));
}

TEST(Authority, TheAssignedReviewerMayReviewItsTaskOnly) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = assigned_task(s);
  // The paused room manager of Backend reviews Backend's tasks.
  ASSERT_EQ(task(s, id).reviewer_id, kRoomManager);
  // The authority comes from the task the command names, so the review has to carry the id of a
  // task this agent is reviewer of.
  Value review{{"command",
                {{"op", "review_result"},
                 {"task_id", id},
                 {"expected_task_revision", task(s, id).revision},
                 {"accept", true},
                 {"rationale", "Fine"}}}};
  auto scope = resolve_reviewer_authority(s, kWorkspace, kRoomManager, "kestrane_task", review);
  ASSERT_TRUE(scope);
  // The reviewer is given the scope of the task's room, not of the whole workspace.
  EXPECT_EQ(*scope, ManagerScope(GroupScope{kWorkspace, kRoom}));
  // The same command from an agent that is not the reviewer gives no authority, and neither does
  // the reviewer's own command under another tool name.
  EXPECT_FALSE(resolve_reviewer_authority(s, kWorkspace, kOther, "kestrane_task", review));
  EXPECT_FALSE(resolve_reviewer_authority(s, kWorkspace, kRoomManager, "kestrane_launch", review));
}

TEST(Collaboration, ARoomScopeResolvesOnlyItsRoomsAgents) {
  ManagerSnapshot s = standard_workspace();
  // Writer is in the same workspace but in room 11, so the room alone decides whether it is found.
  add_agent(s, 8, kWorkspace, 11, "Writer");
  const ManagerScope room = GroupScope{kWorkspace, kRoom};
  EXPECT_TRUE(resolve_scoped_agent(s, kWorkspace, room, "Builder"));
  auto outside = resolve_scoped_agent(s, kWorkspace, room, "Writer");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(),
            "Agent name must identify exactly one active agent in this manager's scope; call kestrane_inspect");
  // The same name resolves in the workspace scope, which shows that the refusal above came from
  // the scope and not from a missing agent.
  EXPECT_TRUE(resolve_scoped_agent(s, kWorkspace, WorkspaceScope{kWorkspace}, "Writer"));
}

}  // namespace
}  // namespace kestrane::manager::testing
