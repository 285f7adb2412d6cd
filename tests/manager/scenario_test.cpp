// One piece of managed work through the engine alone, from the roles to the automatic
// next stage; after every step the snapshot passes its checks and comes back unchanged
// from "manager-state.json".
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/engine/handoffs.h"
#include "manager/engine/reports.h"
#include "manager/runtime/state_file.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager {
namespace {

using testing::add_agent;
using testing::add_group;
using testing::add_manager;
using testing::add_plan;
using testing::apply_ok;
using testing::compact;
using testing::create_command;
using testing::created_id;
using testing::delivery;
using testing::dispatched;
using testing::expect_valid;
using testing::kManager;
using testing::kNow;
using testing::kOther;
using testing::kRoom;
using testing::kWorker;
using testing::kWorkspace;
using testing::link_spec;
using testing::task;
using store::Specialty;

// One task is carried through a single snapshot, from setup and assignment through the worker's
// turn and plan steps to review, and each stage starts from what the one before left. Commands go
// in through apply_ok, while dispatch, session events, step updates and the handoff pass call the
// engine directly on the same snapshot. The task's revision is read afresh for each call that
// takes one. Between stages, checkpoint validates the snapshot and round-trips it through a file
// in the fixture's temporary directory.
class ManagedWork : public ::testing::Test {
 protected:
  // A failed ASSERT in here returns from checkpoint alone and the test runs on, so the trace is
  // what tells which stage a failure belongs to.
  void checkpoint(const ManagerSnapshot& s, const char* step) {
    SCOPED_TRACE(step);
    expect_valid(s);
    const auto path = dir_ / "manager-state.json";
    auto written = write_manager_state_file(path, s, nullptr);
    ASSERT_TRUE(written) << written.error();
    auto read = read_manager_state_file(path, sync::validate_remote_command_ledger);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(compact(read->snapshot), compact(s));
  }
  kestrane::testing::TempDir dir_{"kestrane-scenario"};
};

TEST_F(ManagedWork, FromRolesToTheNextStage) {
  ManagerSnapshot s = fresh_manager_snapshot();
  add_group(s, kRoom, kWorkspace, "Backend");
  add_agent(s, kManager, kWorkspace, kRoom, "Lead");
  add_agent(s, kWorker, kWorkspace, kRoom, "Builder");
  add_agent(s, kOther, kWorkspace, kRoom, "Second");
  add_manager(s, kManager, WorkspaceScope{kWorkspace});
  add_plan(s, kWorkspace, "road-map");
  checkpoint(s, "roles and agents");
  store::Graph graph;
  // The specialties cross the display names: the agent called "Builder" is the planner, and
  // "Second" holds the Builder specialty. The "Builder:" in the successor's title is therefore not
  // its assignee's name.
  graph.specialties[kWorker] = {Specialty::Planner};
  graph.specialties[kOther] = {Specialty::Builder};
  store::Link link;
  link.from = kWorker;
  link.to = kOther;
  link.kind = store::LinkKind::Handoff;
  link.from_role = Specialty::Planner;
  link.to_role = Specialty::Builder;
  graph.links.push_back(link);
  const std::vector<WorkspaceGraph> workspaces{{kWorkspace, graph}};
  // No task exists yet, so this pass has nothing to hand on but must still succeed. The single
  // receipt expected at the end covers both passes.
  ASSERT_TRUE(run_automatic_handoffs(s, workspaces, kNow));

  const CommandSuccess created = apply_ok(s, kManager, create_command(kRoom));
  const TaskId id = created_id(created);
  EXPECT_EQ(created.message, "Created task " + std::to_string(id));
  checkpoint(s, "created");

  const CommandSuccess assigned = apply_ok(s, kManager, AssignTaskCommand{id, task(s, id).revision, kWorker});
  EXPECT_EQ(assigned.message, "Queued task " + std::to_string(id) + " for agent " + std::to_string(kWorker));
  // The same delivery id is followed through Queued, Dispatching and Sent, and both turn events
  // name it.
  const DeliveryId d = dispatched(assigned);
  checkpoint(s, "assigned");

  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Dispatching);
  checkpoint(s, "dispatching");
  ASSERT_TRUE(update_delivery_state(s, d, "req-1", kNow));
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Sent);
  checkpoint(s, "sent");
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "turn-1"}}, kNow));
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Running);
  checkpoint(s, "running");

  apply_ok(s, kWorker, link_spec(id, task(s, id).revision));
  checkpoint(s, "plan linked");
  const std::vector<std::string> labels{"Write the parser", "Test it"};
  // The attempt is read once and serves the steps and the submission, since the task is not
  // assigned again in between. The revision may move with each change, so it is not kept.
  const std::uint32_t attempt = task(s, id).attempt;
  ASSERT_TRUE(declare_task_steps(s, kWorker, id, attempt, task(s, id).revision, labels));
  // Steps are addressed from zero: 0 is "Write the parser" and 1 is "Test it".
  for (std::uint64_t step = 0; step < 2; ++step) {
    ASSERT_TRUE(update_task_step(s, kWorker, id, attempt, task(s, id).revision, step, TaskStepState::Done, kNow));
  }
  checkpoint(s, "steps done");

  // The result is submitted while turn-1 is still open; the event that ends the turn comes after
  // it.
  const CommandSuccess submitted =
      apply_ok(s, kWorker, SubmitResultCommand{id, attempt, task(s, id).revision, "Parser written", {}});
  EXPECT_EQ(submitted.message, "Task " + std::to_string(id) + " is awaiting review");
  checkpoint(s, "submitted");
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{d, "turn-1", "Done.", TurnOutcome::Completed}},
                                        kNow));
  checkpoint(s, "turn finished");

  const CommandSuccess accepted =
      apply_ok(s, kManager, ReviewResultCommand{id, task(s, id).revision, true, "Looks right"});
  EXPECT_EQ(accepted.message, "Task " + std::to_string(id) + " accepted");
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Done);
  checkpoint(s, "accepted");

  auto run = run_automatic_handoffs(s, workspaces, kNow);
  ASSERT_TRUE(run) << run.error();
  // This must stop the test on failure, because the next line indexes the first receipt.
  ASSERT_EQ(s.handoffs.receipts.size(), 1u);
  const HandoffReceipt& receipt = s.handoffs.receipts[0];
  EXPECT_EQ(receipt.detail, "Queued through the task system; provider execution is not yet confirmed");
  ASSERT_TRUE(receipt.successor);
  const ManagedTask& next = task(s, *receipt.successor);
  EXPECT_EQ(next.title, "Builder: Implement the parser");
  EXPECT_EQ(next.assignee_id, kOther);
  // The pass creates and assigns the successor but does not dispatch it, which agrees with the
  // wording of the receipt.
  EXPECT_EQ(next.state, ManagedTaskState::Queued);
  checkpoint(s, "next stage");
}

}  // namespace
}  // namespace kestrane::manager
