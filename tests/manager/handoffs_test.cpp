// Automatic handoffs: the first run, recording and escalating transitions, review and
// next-stage dispatch, waiting receipts that never block newer ones, the bounded journal,
// an absent workspace and the chain limit.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/engine/handoffs.h"

namespace kestrane::manager {
namespace {

using testing::create_task_in;
using testing::expect_valid;
using testing::kManager;
using testing::kNow;
using testing::kOther;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorker;
using testing::kWorkspace;
using testing::observation_of;
using testing::open_events;
using testing::standard_workspace;
using testing::task;
using store::Specialty;

// The tests shape a snapshot in memory, pass it with the graphs of the open workspaces to
// run_automatic_handoffs, and read the cursors and receipts it leaves in s.handoffs. A cursor
// notes how far a task has been seen, and a receipt notes what became of one transition. The first
// run on a snapshot only sets this baseline, so the tests after the first one make an empty run
// before they create the task whose change should count.
store::Link handoff(AgentId from, Specialty from_role, AgentId to, Specialty to_role) {
  store::Link l;
  l.from = from;
  l.to = to;
  l.kind = store::LinkKind::Handoff;
  l.from_role = from_role;
  l.to_role = to_role;
  return l;
}

// Builder (3) hands approved work to Second (5) as the next builder stage.
store::Graph next_stage_graph() {
  store::Graph g;
  // The specialties given to the two agents repeat the roles named on the link below, so the route
  // agrees with what its ends can do.
  g.specialties[kWorker] = {Specialty::Planner};
  g.specialties[kOther] = {Specialty::Builder};
  g.links.push_back(handoff(kWorker, Specialty::Planner, kOther, Specialty::Builder));
  return g;
}

// One open workspace with this graph. Passing {} to a run means instead that no workspace is open,
// which is a different case from an open one with an empty graph.
std::vector<WorkspaceGraph> open(store::Graph g) { return {{kWorkspace, std::move(g)}}; }

// A task of the worker's, accepted by the user.
TaskId accepted_task(ManagerSnapshot& s) {
  // Sets the fields directly, without commands, so the engine first meets this task as already
  // accepted.
  const TaskId id = create_task_in(s);
  ManagedTask& t = task(s, id);
  t.state = ManagedTaskState::Done;
  t.assignee_id = kWorker;
  t.attempt = 1;
  // The review records the revision it judged, before the increment below: a task reviewed at
  // revision n ends at n + 1. Swapping the two lines would make the review name the wrong one.
  t.last_review = ReviewRecord{0, true, "Good", t.revision};
  t.revision += 1;
  return id;
}

TEST(Handoffs, TheFirstRunRecordsCursorsOnly) {
  ManagerSnapshot s = standard_workspace();
  // Accepted before the first run, so it counts as history: it gets a cursor but no receipt, even
  // though the graph has a route for it.
  const TaskId id = accepted_task(s);
  auto run = run_automatic_handoffs(s, open(next_stage_graph()), kNow);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(s.handoffs.initialized);
  EXPECT_TRUE(s.handoffs.receipts.empty());
  EXPECT_TRUE(s.handoffs.cursors.contains(id));
  // The cursor now agrees with the task, so the same graph offers nothing more to do.
  EXPECT_FALSE(automatic_handoffs_pending(s, open(next_stage_graph())));
}

TEST(Handoffs, AnApprovedTaskStartsTheNextStage) {
  ManagerSnapshot s = standard_workspace();
  // Sets the baseline while the snapshot does not yet hold the task, which makes the acceptance
  // below a new transition.
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  const TaskId id = accepted_task(s);
  EXPECT_TRUE(automatic_handoffs_pending(s, open(next_stage_graph())));
  auto run = run_automatic_handoffs(s, open(next_stage_graph()), kNow);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(s.handoffs.receipts.size(), 1u);
  const HandoffReceipt& r = s.handoffs.receipts[0];
  // Delivered here means that the follow-up task was queued, as the detail text says, and not that
  // an agent has begun it.
  EXPECT_EQ(r.state, HandoffState::Delivered);
  EXPECT_EQ(r.detail, "Queued through the task system; provider execution is not yet confirmed");
  ASSERT_TRUE(r.successor);
  const ManagedTask& next = task(s, *r.successor);
  EXPECT_EQ(next.title, "Builder: Implement the parser");
  EXPECT_EQ(next.assignee_id, kOther);
  EXPECT_EQ(next.state, ManagedTaskState::Queued);
  // The new task depends on the accepted one, which ties the two stages together.
  EXPECT_EQ(next.dependencies, std::vector<TaskId>{id});
  EXPECT_TRUE(next.description.starts_with("Continue accepted task " + std::to_string(id) +
                                           " under the destination's Builder role.\nRoute instructions: "));
  expect_valid(s);
  // Recorded once: the next run has nothing to do for it.
  ASSERT_TRUE(run_automatic_handoffs(s, open(next_stage_graph()), kNow));
  // The successor is new to this run as well, but it is only queued and so adds no receipt of its
  // own.
  EXPECT_EQ(s.handoffs.receipts.size(), 1u);
}

TEST(Handoffs, TwoMatchingRoutesEscalate) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  store::Graph g = next_stage_graph();
  g.specialties[kRoomManager] = {Specialty::Builder};
  // A second route from the same agent and role to another builder, so one acceptance matches both
  // links.
  g.links.push_back(handoff(kWorker, Specialty::Planner, kRoomManager, Specialty::Builder));
  const TaskId id = accepted_task(s);
  auto run = run_automatic_handoffs(s, open(g), kNow);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(s.handoffs.receipts.size(), 1u);
  EXPECT_EQ(s.handoffs.receipts[0].state, HandoffState::Escalated);
  EXPECT_EQ(s.handoffs.receipts[0].detail, "Multiple handoff routes match this outcome; choose one explicitly");
  // No rule is stored because none was chosen; the manager gets an open event about the task
  // instead.
  EXPECT_FALSE(s.handoffs.receipts[0].rule);
  EXPECT_EQ(s.audit.back().actor, "automatic_handoff");
  const auto events = open_events(s, kManager);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().subject_id, id);
  EXPECT_NE(events.back().summary.find("Multiple handoff routes match this outcome"), std::string::npos);
  expect_valid(s);
}

TEST(Handoffs, AReviewRouteNamesTheNewRevision) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  store::Graph g;
  g.specialties[kWorker] = {Specialty::Builder};
  g.specialties[kOther] = {Specialty::Reviewer};
  g.links.push_back(handoff(kWorker, Specialty::Builder, kOther, Specialty::Reviewer));
  const TaskId id = create_task_in(s);
  ManagedTask& t = task(s, id);
  t.state = ManagedTaskState::AwaitingReview;
  t.assignee_id = kWorker;
  t.attempt = 1;
  t.revision = 7;
  // The submission names the same agent and attempt as the task, so the result belongs to the
  // current attempt.
  t.result = TaskResult{"Done", {}, false, AssigneeSubmitted{kWorker, 1}};
  auto run = run_automatic_handoffs(s, open(g), kNow);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(s.handoffs.receipts.size(), 1u);
  EXPECT_EQ(s.handoffs.receipts[0].state, HandoffState::Delivered);
  EXPECT_EQ(task(s, id).reviewer_id, kOther);
  // Assigning the reviewer moves the task from revision 7 to 8. The delivery has to quote 8, since
  // 7 is out of date by the time the reviewer reads it.
  EXPECT_EQ(task(s, id).revision, 8u);
  const Delivery& review = s.deliveries.back();
  EXPECT_EQ(review.kind, DeliveryKind::Review);
  EXPECT_EQ(review.target_agent_id, kOther);
  EXPECT_TRUE(review.payload.starts_with("Review task " + std::to_string(id) +
                                         ": Implement the parser. Expected task revision 8. "));
  expect_valid(s);
}

TEST(Handoffs, WaitingReceiptsNeverHoldBackNewerOnes) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  // Made before the others but given no receipt, so its receipt is added behind the 39 waiting
  // ones.
  const TaskId ready = accepted_task(s);
  // 39 older receipts whose route leads to an agent that is not there, ahead of one that
  // can go.
  store::Graph g = next_stage_graph();
  g.specialties[kRoomManager] = {Specialty::Planner};
  // 999 has a specialty in the graph but no agent in the snapshot, so the route is valid as a rule
  // and still cannot be dispatched.
  g.specialties[999] = {Specialty::Builder};
  g.links.push_back(handoff(kRoomManager, Specialty::Planner, 999, Specialty::Builder));
  // links[1] is the route just added; links[0] came from next_stage_graph.
  const store::LinkRule dead = *store::effective_link_rule(g, g.links[1]);
  for (int i = 0; i < 39; ++i) {
    const TaskId id = accepted_task(s);
    // The cursor matches the task as it stands, so the run does not take its acceptance for a new
    // one. Without it these tasks would follow the worker's live route and be delivered as well.
    s.handoffs.cursors[id] = HandoffCursor{task(s, id).revision, task(s, id).state, task(s, id).attempt};
    s.handoffs.receipts.push_back({id, task(s, id).revision, dead, HandoffState::Waiting, "waiting", std::nullopt});
  }
  auto run = run_automatic_handoffs(s, open(g), kNow);
  ASSERT_TRUE(run) << run.error();
  const auto delivered = std::find_if(s.handoffs.receipts.begin(), s.handoffs.receipts.end(),
                                      [&](const HandoffReceipt& r) { return r.task_id == ready; });
  ASSERT_NE(delivered, s.handoffs.receipts.end());
  EXPECT_EQ(delivered->state, HandoffState::Delivered);
  // All 39 are still waiting: they were neither dropped nor cancelled to let the newer one
  // through.
  EXPECT_EQ(std::count_if(s.handoffs.receipts.begin(), s.handoffs.receipts.end(),
                          [](const HandoffReceipt& r) { return r.state == HandoffState::Waiting; }),
            39);
}

TEST(Handoffs, AFullJournalDropsFinishedHistory) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  // Fills the journal to its limit with finished receipts, for task ids well away from those the
  // test creates.
  for (std::size_t i = 0; i < kMaxHandoffReceipts; ++i) {
    s.handoffs.receipts.push_back({50000 + i, 1, std::nullopt, HandoffState::Cancelled, "gone", std::nullopt});
  }
  accepted_task(s);
  auto run = run_automatic_handoffs(s, open(next_stage_graph()), kNow);
  ASSERT_TRUE(run) << run.error();
  // One receipt came in and the size is unchanged, so a finished one made room for it.
  EXPECT_EQ(s.handoffs.receipts.size(), kMaxHandoffReceipts);
  EXPECT_EQ(s.handoffs.receipts.back().state, HandoffState::Delivered);
}

TEST(Handoffs, AnAbsentWorkspaceCancelsNothing) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  // Recorded while the destination is busy with other work.
  StructuredAgentObservation busy = observation_of(kOther, kWorkspace, kRoom, "Second");
  busy.provider_busy = ProviderBusy::Yes;
  busy.generation = 1;
  ASSERT_TRUE(record_structured_agent_observation(s, busy));
  accepted_task(s);
  ASSERT_TRUE(run_automatic_handoffs(s, open(next_stage_graph()), kNow));
  ASSERT_EQ(s.handoffs.receipts.size(), 1u);
  ASSERT_EQ(s.handoffs.receipts[0].state, HandoffState::Waiting);
  // With no workspace open, a missing route proves nothing about the graph, so the receipt has to
  // be left alone.
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  EXPECT_EQ(s.handoffs.receipts[0].state, HandoffState::Waiting);
  // The workspace open without the route cancels.
  ASSERT_TRUE(run_automatic_handoffs(s, open(store::Graph{}), kNow));
  EXPECT_EQ(s.handoffs.receipts[0].state, HandoffState::Cancelled);
  EXPECT_EQ(s.handoffs.receipts[0].detail, "Task or route changed before dispatch");
}

TEST(Handoffs, TheChainLimit) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(run_automatic_handoffs(s, {}, kNow));
  // Tasks 0..16 each the successor of the one before: the last one is 16 stages deep.
  std::vector<TaskId> chain;
  // Makes 17 tasks, which need 16 receipts to join them.
  for (int i = 0; i <= 16; ++i) chain.push_back(accepted_task(s));
  // Stops one short of the end: each receipt names the next task as successor, and the last task
  // gets neither cursor nor receipt, so its acceptance is the only new transition.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    s.handoffs.cursors[chain[i]] = HandoffCursor{task(s, chain[i]).revision, task(s, chain[i]).state, 1};
    s.handoffs.receipts.push_back({chain[i], 1, std::nullopt, HandoffState::Delivered, "done", chain[i + 1]});
  }
  // The graph does offer a next stage for the last task, so the length of the chain behind it is
  // what stops the dispatch.
  auto run = run_automatic_handoffs(s, open(next_stage_graph()), kNow);
  ASSERT_TRUE(run) << run.error();
  const HandoffReceipt& last = s.handoffs.receipts.back();
  EXPECT_EQ(last.task_id, chain.back());
  EXPECT_EQ(last.state, HandoffState::Escalated);
  EXPECT_EQ(last.detail, "Handoff chain limit reached; manager must approve further work");
}

}  // namespace
}  // namespace kestrane::manager
