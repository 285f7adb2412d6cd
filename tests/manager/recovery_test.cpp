// Restart recovery: what each open delivery becomes, which managers hear of it, what
// happens to reclaimed and cancelling tasks, legacy agents, launches, the remote command
// ledger and managers waiting for a report; and that a second run changes nothing.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/engine/recovery.h"

namespace kestrane::manager {
namespace {

using testing::add_agent;
using testing::agent;
using testing::apply_ok;
using testing::assign_and_send;
using testing::compact;
using testing::create_task_in;
using testing::delivery;
using testing::expect_valid;
using testing::kManager;
using testing::kNow;
using testing::kNowSeconds;
using testing::kOther;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorker;
using testing::kWorkspace;
using testing::open_events;
using testing::role;
using testing::standard_workspace;
using testing::task;

// Leaves a fresh delivery in Queued, the state from which the table test below advances its rows.
// A refusal comes back in the Outcome, so the caller checks it before reading the id.
Outcome<DeliveryId> instruct_agent(ManagerSnapshot& s, AgentId target) {
  return enqueue_delivery(s, kWorkspace, target, std::nullopt, 0, DeliveryKind::UserInstruction, "Look", std::nullopt,
                          kNow);
}

// Agents 20..24 each hold one user instruction, brought to the state of the row.
struct Row {
  AgentId agent;
  DeliveryState before;
  // State after one recovery. Queued work has not left, so it is cancelled; from Dispatching
  // onward the provider may have acted, so the delivery becomes Uncertain.
  DeliveryState after;
  // Compared as the whole last_error text, so a change of wording in recovery has to be made here
  // too.
  std::string error;
  // Whether kRoomManager holds an open DeliveryFailed event whose subject is this delivery. The
  // queued row expects none, since nothing can have been half done.
  bool notified;
};

TEST(RestartRecovery, DeliveriesComeBackAsDecided) {
  ManagerSnapshot s = standard_workspace();
  // Dispatching and Sent share one text: in neither state has a turn been seen to start, yet the
  // request may have gone out.
  const std::string sending = std::string(kRestartedWhileSending);
  const std::vector<Row> rows = {
      {20, DeliveryState::Queued, DeliveryState::Cancelled,
       "Kestrane restarted before Delivery reached Accepted; no provider turn was observed to start", false},
      {21, DeliveryState::Dispatching, DeliveryState::Uncertain, sending, true},
      {22, DeliveryState::Sent, DeliveryState::Uncertain, sending, true},
      {23, DeliveryState::Accepted, DeliveryState::Uncertain,
       "Kestrane restarted after Delivery reached Accepted, proving a provider turn started but not comprehension",
       true},
  };
  // Runs parallel to rows: ids[i] is the delivery of rows[i], which the later loops rely on.
  std::vector<DeliveryId> ids;
  for (const Row& row : rows) {
    add_agent(s, row.agent, kWorkspace, kRoom, "Agent " + std::to_string(row.agent));
    // A fatal assertion inside a helper leaves just that helper, so the test has to check for it
    // here and stop by itself.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto id = instruct_agent(s, row.agent);
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
    // The continues form a ladder: a row climbs until it reaches its own state. The row for agent
    // 22, for example, passes the Queued and Dispatching checks, is marked sent with request
    // "req", and stops before the turn starts.
    if (row.before == DeliveryState::Queued) continue;
    ASSERT_TRUE(select_next_dispatch(s, row.agent));
    if (row.before == DeliveryState::Dispatching) continue;
    ASSERT_TRUE(update_delivery_state(s, *id, "req", kNow));
    if (row.before == DeliveryState::Sent) continue;
    ASSERT_TRUE(apply_agent_session_event(s, {row.agent, 1, TurnStartedEvent{*id, "turn"}}, kNow));
  }
  // Confirms the starting states before recovery runs; without this a row that failed to climb
  // could pass for the wrong reason.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(delivery(s, ids[i]).state, rows[i].before);

  ManagerSnapshot r = recover_after_restart(s, kNow + 1000);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(delivery(r, ids[i]).state, rows[i].after);
    EXPECT_EQ(delivery(r, ids[i]).last_error, rows[i].error);
    const auto events = open_events(r, kRoomManager);
    // Matches on both kind and subject, because the same manager also receives the events of the
    // other rows.
    const bool told = std::any_of(events.begin(), events.end(), [&](const PendingManagerEvent& e) {
      return e.trigger_kind == ManagerTriggerKind::DeliveryFailed && e.subject_id == ids[i];
    });
    EXPECT_EQ(told, rows[i].notified);
    // The agent loses its session whatever its delivery had reached, even for the row whose
    // instruction was still queued.
    EXPECT_EQ(agent(r, rows[i].agent).status.phase, AgentPhase::SessionLost);
    EXPECT_FALSE(agent(r, rows[i].agent).active);
  }
  expect_valid(r);
  EXPECT_EQ(r.version, kSnapshotVersion);
  // The second run gets a later clock and must still give the same compact form. A repeated event
  // or a delivery moved once more would show up as a difference.
  EXPECT_EQ(compact(recover_after_restart(r, kNow + 2000)), compact(r));
}

TEST(RestartRecovery, AssignmentsBeingSentAreReclaimedAsPossiblyStarted) {
  ManagerSnapshot s = standard_workspace();
  const TaskId sent = create_task_in(s);
  const DeliveryId d = assign_and_send(s, sent);
  // A second task, assigned and sent to another worker, then cancelled while in flight.
  const TaskId cancelled = create_task_in(s);
  const DeliveryId c = assign_and_send(s, cancelled, kOther);
  // The command carries the task's revision as it stands after the send, not the one from its
  // creation.
  apply_ok(s, std::nullopt, CancelTaskCommand{cancelled, task(s, cancelled).revision, "Stop", kNowSeconds});
  // Cancelling a task whose assignment is in flight does not finish at once. This intermediate
  // state is what recovery has to resolve below.
  ASSERT_EQ(task(s, cancelled).state, ManagedTaskState::Cancelling);

  ManagerSnapshot r = recover_after_restart(s, kNow + 1000);
  EXPECT_EQ(delivery(r, d).state, DeliveryState::Uncertain);
  EXPECT_EQ(task(r, sent).state, ManagedTaskState::Todo);
  EXPECT_FALSE(task(r, sent).assignee_id);
  const AgentStatus& status = agent(r, kWorker).status;
  EXPECT_EQ(status.phase, AgentPhase::SessionLost);
  // Fatal, because the next line reads through the optional.
  ASSERT_TRUE(status.interrupted_work);
  EXPECT_EQ(status.interrupted_work->delivery_id, d);
  const auto events = open_events(r, kRoomManager);
  const std::string reopened = "Task " + std::to_string(sent) +
                               " reopened and unassigned after Kestrane restarted while its assignment Delivery was "
                               "being sent; a provider turn may have started. Inspect possible partial effects; the "
                               "durable step checkpoint is unknown.";
  // Searches for the sentence within the summary, so the event may carry other text around it.
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [&](const PendingManagerEvent& e) { return e.summary.find(reopened) != std::string::npos; }));

  // A cancel stays a cancel: the cancelling task is cancelled, never reopened.
  EXPECT_NE(delivery(r, c).state, DeliveryState::Cancelling);
  EXPECT_EQ(task(r, cancelled).state, ManagedTaskState::Cancelled);
  // Recovery completes the cancellation by setting its time, but invents no result for work whose
  // end was not seen.
  EXPECT_TRUE(task(r, cancelled).cancellation->completed_at);
  EXPECT_FALSE(task(r, cancelled).result);
  expect_valid(r);
  EXPECT_EQ(compact(recover_after_restart(r, kNow + 2000)), compact(r));
}

TEST(RestartRecovery, LegacyAgentsLaunchesLedgerAndManagers) {
  ManagerSnapshot s = standard_workspace();
  // A legacy busy agent: flags only, its status never revised.
  AgentRecord legacy = agent(s, kOther);
  // The record was copied out first, so erasing the original leaves the copy intact. It goes back
  // at the end of the list with a default status and the old flags set.
  s.agents.erase(std::find_if(s.agents.begin(), s.agents.end(), [](const AgentRecord& a) { return a.id == kOther; }));
  legacy.status = AgentStatus{};
  legacy.active = true;
  legacy.busy = true;
  s.agents.push_back(legacy);
  Receipt executing;
  executing.outcome = CommandState::Executing;
  executing.detail = "running";
  Receipt done = executing;
  done.outcome = CommandState::Completed;
  done.detail = "done";
  // One entry still running and one finished: recovery may change the first and must leave the
  // second as it is.
  s.remote_commands = {executing, done};
  LaunchIntent launch;
  launch.id = next_manager_id(s);
  // A launch caught in Dispatching may or may not have happened, so it is expected to end
  // Uncertain with a text that asks for inspection.
  launch.state = DeliveryState::Dispatching;
  s.launches.push_back(launch);
  // This manager was waiting for a report that the restart may have cut off. Recovery sets it
  // Running and clears the flag, so the wake happens once.
  role(s, kRoomManager).wake_on_report = true;
  role(s, kManager).active_decision_id = "decision-1";
  // With this flag false, recovery replaces the worker limit of 4 with 32 and sets the flag, which
  // the last comparison shows is not disturbed by a second run.
  s.capacity_defaults_applied = false;
  role(s, kManager).policy.max_active_workers = 4;

  ManagerSnapshot r = recover_after_restart(s, kNow + 1000);
  const AgentRecord& migrated = agent(r, kOther);
  EXPECT_EQ(migrated.status.phase, AgentPhase::SessionLost);
  EXPECT_FALSE(migrated.status.current_work);
  EXPECT_FALSE(migrated.status.interrupted_work);  // the legacy work is not kept
  // The phase is now known, but the quality still says that the status came from a legacy record.
  EXPECT_EQ(migrated.status.quality, StatusQuality::Legacy);
  EXPECT_FALSE(migrated.active);
  EXPECT_FALSE(migrated.busy);
  EXPECT_EQ(r.remote_commands[0].outcome, CommandState::Uncertain);
  EXPECT_EQ(r.remote_commands[0].detail, std::string(kLedgerRestartDetail));
  EXPECT_EQ(r.remote_commands[1].outcome, CommandState::Completed);
  EXPECT_EQ(r.launches[0].state, DeliveryState::Uncertain);
  EXPECT_EQ(r.launches[0].error, "Launch may have occurred before restart; inspect before launching again");
  EXPECT_EQ(role(r, kRoomManager).state, ManagerRunState::Running);
  EXPECT_FALSE(role(r, kRoomManager).wake_on_report);
  EXPECT_FALSE(role(r, kManager).active_decision_id);
  EXPECT_EQ(role(r, kManager).policy.max_active_workers, 32u);
  EXPECT_TRUE(r.capacity_defaults_applied);
  EXPECT_EQ(compact(recover_after_restart(r, kNow + 2000)), compact(r));
}

}  // namespace
}  // namespace kestrane::manager
