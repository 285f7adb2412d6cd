// What the runtime's step moves next: scheduled checks, control turns, deliveries within
// the covering managers' budgets and allowances, launches within authority and capacity.
#include <gtest/gtest.h>

#include <algorithm>

#include "manager/engine/events.h"
#include "manager/engine/roles.h"
#include "manager/engine_fixture.h"
#include "manager/runtime/runtime.h"
#include "manager/runtime/scheduler.h"
#include "manager/runtime/turn_context.h"

namespace kestrane::manager {
namespace {

using testing::add_agent;
using testing::agent;
using testing::apply_ok;
using testing::assign_and_send;
using testing::create_task_in;
using testing::delivery;
using testing::dispatched;
using testing::kManager;
using testing::kNow;
using testing::kNowSeconds;
using testing::kOther;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorker;
using testing::kWorkspace;
using testing::role;
using testing::standard_workspace;
using testing::task;

// The tests build a snapshot in memory, wrap it in a ManagerRuntime and run schedule_manager_work
// at a second they choose, so no real clock is involved. Results are read from delivery and launch
// states, manager records and the text of events. Because runtime_over takes its snapshot by value
// and is handed a named one, the runtime owns a copy: setup must be finished before the call, and
// later changes go to rt.snapshot. Where a step is run again, it shows what is repeated, what
// stays held, or what a changed condition releases. The last test asks next_timed_work for the
// next second of interest without running a step.
ManagerRuntime runtime_over(ManagerSnapshot s) {
  ManagerRuntime rt;
  rt.snapshot = std::move(s);
  return rt;
}

// Acknowledged events are counted too, so a repeat still shows after the first one has been dealt
// with.
std::size_t events_with(const ManagerSnapshot& s, AgentId manager, std::string_view summary) {
  return static_cast<std::size_t>(std::count_if(s.pending_events.begin(), s.pending_events.end(), [&](const auto& e) {
    return e.manager_id == manager && e.summary == summary;
  }));
}

// Matching the start alone also catches a repeat whose ending differs, such as the same notice
// with another error.
std::size_t events_starting(const ManagerSnapshot& s, AgentId manager, std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(s.pending_events.begin(), s.pending_events.end(), [&](const auto& e) {
    return e.manager_id == manager && e.summary.starts_with(prefix);
  }));
}

TEST(Scheduling, AScheduledCheckIsQueuedOncePerSlotAndOpensATurn) {
  ManagerSnapshot s = standard_workspace();
  role(s, kManager).policy.mode = ManagerMode::AlwaysAvailable;
  role(s, kManager).policy.schedule_minutes = 15;
  ManagerRuntime rt = runtime_over(s);
  // Second 1800 is minute 30, and 30 / 15 gives slot 2, the number in the event's text.
  schedule_manager_work(rt, 1800);
  EXPECT_EQ(events_with(rt.snapshot, kManager, "Scheduled check 2"), 1u);
  const ManagerRecord& m = role(rt.snapshot, kManager);
  // This has to be an ASSERT, since the decision id is dereferenced below.
  ASSERT_TRUE(m.active_decision_id);
  // The turn's prompt went out as a control delivery, its event acknowledged with it.
  const auto control = std::find_if(rt.snapshot.deliveries.begin(), rt.snapshot.deliveries.end(),
                                    [](const Delivery& d) { return d.kind == DeliveryKind::Control; });
  ASSERT_NE(control, rt.snapshot.deliveries.end());
  // The payload carries the decision id and role revision that the turn was opened under, which
  // lets a later step tell a current prompt from a stale one.
  EXPECT_EQ(read_turn_identity(control->payload), (TurnIdentity{*m.active_decision_id, m.role_revision}));
  for (const auto& e : rt.snapshot.pending_events)
    if (e.summary == "Scheduled check 2") {
      EXPECT_TRUE(e.acknowledged);
    }
  EXPECT_TRUE(rt.dirty);
  // Second 1801 is still in slot 2, which runs to 2699, so the step must find the check already
  // queued.
  schedule_manager_work(rt, 1801);
  EXPECT_EQ(events_with(rt.snapshot, kManager, "Scheduled check 2"), 1u);
}

TEST(Scheduling, NoTurnOpensWhileTheMinuteBudgetIsSpent) {
  ManagerSnapshot s = standard_workspace();
  // The event gives the manager something to open a turn for; without it the missing turn would
  // prove nothing about the budget.
  ASSERT_TRUE(queue_manager_event_now(s, kManager, "Look at this"));
  ManagerRecord& m = role(s, kManager);
  // The bucket must be the minute of the step, 1800 / 60 = 30, because a count kept for another
  // minute does not hold the budget spent.
  m.minute_bucket = 1800 / 60;
  m.turns_this_minute = m.policy.max_turns_per_minute;
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, 1800);
  EXPECT_FALSE(role(rt.snapshot, kManager).active_decision_id);
  // Waiting for budget is not the end of a run: the manager stays Running with its event open.
  EXPECT_EQ(role(rt.snapshot, kManager).state, ManagerRunState::Running);
}

TEST(Scheduling, AStaleControlDeliveryIsCancelledInsteadOfSent) {
  ManagerSnapshot s = standard_workspace();
  role(s, kManager).active_decision_id = "decision-9";
  // The role revision is the current one, so the decision id alone, 8 against the active 9, makes
  // this prompt stale.
  auto queued = enqueue_delivery(s, kWorkspace, kManager, std::nullopt, 0, DeliveryKind::Control,
                                 "prompt\n{\"decision_id\":\"decision-8\",\"role_revision\":" +
                                     std::to_string(role(s, kManager).role_revision) + "}",
                                 std::nullopt, kNow);
  ASSERT_TRUE(queued);
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(delivery(rt.snapshot, *queued).state, DeliveryState::Cancelled);
}

TEST(Scheduling, APausedRoomManagerHoldsAssignmentsButNotUserInstructions) {
  ManagerSnapshot s = standard_workspace();  // the room manager is paused
  const TaskId t = create_task_in(s);
  const DeliveryId assignment = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{t, task(s, t).revision, kWorker}));
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(delivery(rt.snapshot, assignment).state, DeliveryState::Queued);
  // The delivery goes into rt.snapshot, since s no longer feeds the runtime.
  auto instruction = enqueue_delivery(rt.snapshot, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction,
                                      "hello", std::nullopt, kNow);
  ASSERT_TRUE(instruction);
  schedule_manager_work(rt, kNowSeconds);
  // The older assignment for the same worker is still queued, so a held delivery must not block a
  // later one that may go.
  EXPECT_EQ(delivery(rt.snapshot, *instruction).state, DeliveryState::Dispatching);
  // Dispatch stamps the delivery with the worker's current process generation and session.
  EXPECT_EQ(delivery(rt.snapshot, *instruction).process_generation, agent(rt.snapshot, kWorker).generation);
  EXPECT_EQ(delivery(rt.snapshot, *instruction).session_id, agent(rt.snapshot, kWorker).session_id);
}

// A worker's turn counts against each covering manager's minute and day, not against its
// run: the run counts the manager's own turns (an on-demand run that ends after its first
// turn is not kept going, nor cut short, by its workers').
TEST(Scheduling, AMessageChargesEveryCoveringManagersMinuteAndDayButNotItsRun) {
  ManagerSnapshot s = standard_workspace();
  // The room manager starts paused and would hold the message, so it is resumed first.
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  // The run counts are compared with their earlier values, while the minute and day counts are
  // expected to be exactly 1: one message, charged once to each manager.
  const std::uint32_t workspace_before = role(s, kManager).turns_this_run;
  const std::uint32_t room_before = role(s, kRoomManager).turns_this_run;
  auto queued = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::Message, "peer note",
                                 std::nullopt, kNow);
  ASSERT_TRUE(queued);
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(delivery(rt.snapshot, *queued).state, DeliveryState::Dispatching);
  for (AgentId m : {kManager, kRoomManager}) {
    EXPECT_EQ(role(rt.snapshot, m).turns_this_run, m == kManager ? workspace_before : room_before) << m;
    EXPECT_EQ(role(rt.snapshot, m).turns_this_minute, 1u) << m;
    EXPECT_EQ(role(rt.snapshot, m).turns_today, 1u) << m;
  }
}

TEST(Scheduling, TheFifthAssignmentWaitsAtFourActiveWorkers) {
  ManagerSnapshot s = standard_workspace();
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  role(s, kRoomManager).policy.max_active_workers = 4;
  // Four workers of the room with an assignment in flight each, and a fifth waiting.
  for (AgentId w = 20; w < 25; ++w) add_agent(s, w, kWorkspace, kRoom, "Worker " + std::to_string(w));
  // Agents 20 to 23 fill the four places. Agent 24 has nothing in flight of its own, so the limit
  // is what holds its assignment.
  for (AgentId w = 20; w < 24; ++w) assign_and_send(s, create_task_in(s), w);
  const TaskId fifth = create_task_in(s);
  const DeliveryId waiting = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{fifth, task(s, fifth).revision, 24}));
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(delivery(rt.snapshot, waiting).state, DeliveryState::Queued);
  // With three in flight it goes.
  for (auto& d : rt.snapshot.deliveries)
    if (d.target_agent_id == 20 && d.kind == DeliveryKind::Assignment) d.state = DeliveryState::Finished;
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(delivery(rt.snapshot, waiting).state, DeliveryState::Dispatching);
}

// A function that returns a value cannot use ASSERT, so a failure is recorded with EXPECT and 0 is
// returned in place of an id.
std::uint64_t template_in(ManagerSnapshot& s, GroupId room) {
  auto made = create_worker_template(s, kWorkspace, room, "Builder", store::ProviderKind::Codex, "", true, std::nullopt);
  EXPECT_TRUE(made);
  return made ? *made : 0;
}

// The intent is appended straight to the snapshot, without going through a command, so a test can
// give it any requester or state. Changes through the returned reference must be made before
// runtime_over copies the snapshot.
LaunchIntent& add_launch(ManagerSnapshot& s, std::uint64_t id, std::uint64_t tmpl, GroupId room,
                         std::optional<AgentId> requested_by) {
  LaunchIntent l;
  l.id = id;
  l.effect = LaunchWorkerEffect{tmpl, room, "New worker", std::nullopt};
  l.requested_by = requested_by;
  s.launches.push_back(l);
  return s.launches.back();
}

TEST(Scheduling, ALaunchUnderAPausedRoomManagerWaitsAndTellsItsRequesterOnce) {
  ManagerSnapshot s = standard_workspace();
  // The room is renamed so that the expected text shows the waiting reason is built from the
  // room's own name.
  for (auto& g : s.groups.edit())
    if (g.id == kRoom) g.display_name = "Review";
  const std::uint64_t tmpl = template_in(s, kRoom);
  add_launch(s, 500, tmpl, kRoom, kManager);
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  // The second step finds the launch still waiting for the same reason and must not queue another
  // event for it.
  schedule_manager_work(rt, kNowSeconds + 1);
  EXPECT_EQ(rt.snapshot.launches.back().state, DeliveryState::Queued);
  EXPECT_EQ(rt.snapshot.launches.back().error, "Waiting for Review manager to resume dispatch");
  EXPECT_EQ(events_with(rt.snapshot, kManager, "Launch 500: Waiting for Review manager to resume dispatch"), 1u);
  // Resumed, it moves to dispatching.
  ASSERT_TRUE(update_manager_run_state(rt.snapshot, kRoomManager, true));
  schedule_manager_work(rt, kNowSeconds + 2);
  EXPECT_EQ(rt.snapshot.launches.back().state, DeliveryState::Dispatching);
  // The waiting reason is cleared on dispatch, so an old error does not stay on a launch that is
  // moving.
  EXPECT_FALSE(rt.snapshot.launches.back().error);
}

TEST(Scheduling, LaunchAuthorityAndWorkspacePause) {
  ManagerSnapshot s = standard_workspace();
  const std::uint64_t tmpl = template_in(s, kRoom);
  LaunchIntent& l = add_launch(s, 501, tmpl, kRoom, kRoomManager);
  // A room manager asks here for a launch marked as a room manager's, which is beyond its
  // authority.
  l.room_manager = true;
  ASSERT_TRUE(update_manager_run_state(s, kManager, false));
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  // The workspace manager is paused as well, yet authority is what gets reported: it is checked
  // ahead of the pause.
  EXPECT_EQ(rt.snapshot.launches.back().error, "Requesting manager no longer has authority for this launch");
  // With the requester changed and nothing else reset, the next step looks at the launch again and
  // replaces its error, so the refusal did not end the launch.
  rt.snapshot.launches.back().requested_by = kManager;
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(rt.snapshot.launches.back().error, "Waiting for workspace manager to resume dispatch");
}

TEST(Scheduling, AFinishedLaunchGetsItsTaskOnceItsSessionIsReady) {
  ManagerSnapshot s = standard_workspace();
  const std::uint64_t tmpl = template_in(s, kRoom);
  LaunchIntent& l = add_launch(s, 502, tmpl, kRoom, kManager);
  // No task 999 exists, so this follows the failing path: the worker has been launched, but the
  // assignment that should come after cannot be made.
  const TaskId gone = 999;
  std::get<LaunchWorkerEffect>(l.effect).task_id = gone;
  l.state = DeliveryState::Finished;
  l.agent_id = kOther;
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  const LaunchIntent& after = rt.snapshot.launches.back();
  // The flag is set although no assignment was made. It marks the follow-up as settled, and the
  // second step below sends no further notice.
  EXPECT_TRUE(after.assignment_complete);
  EXPECT_EQ(after.error, "Launch task no longer exists");
  EXPECT_EQ(events_with(rt.snapshot, kManager, "Launch 502 could not finish setup: Launch task no longer exists"), 1u);
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(events_starting(rt.snapshot, kManager, "Launch 502 could not finish setup"), 1u) << "tried once";
}

TEST(Scheduling, AnOnDemandRunEndsWhenItsWorkIsDone) {
  ManagerSnapshot s = standard_workspace();
  ManagerRecord& m = role(s, kManager);
  // One turn is already on the count, so this is a run that has done something and may end.
  m.turns_this_run = 1;
  ManagerRuntime rt = runtime_over(s);
  ASSERT_TRUE(queue_manager_event_now(rt.snapshot, kManager, "still open"));
  // An open event keeps it running (and opens a turn).
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(role(rt.snapshot, kManager).state, ManagerRunState::Running);
  // The turn is closed by hand, as no session runs here to finish it. The decision is cleared and
  // the events acknowledged, so neither keeps the run going.
  role(rt.snapshot, kManager).active_decision_id.reset();
  for (auto& e : rt.snapshot.pending_events) e.acknowledged = true;
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(role(rt.snapshot, kManager).state, ManagerRunState::Paused);
  // This flag sets a pause at the end of a run apart from one made by a person, and the hold on
  // workers' deliveries depends on the difference.
  EXPECT_TRUE(role(rt.snapshot, kManager).wake_on_report);
}

// A manager that paused itself at the end of its run (and waits for a report) holds none
// of its workers' deliveries; one a person paused does, but not a launched worker's first
// prompt, which goes out once that worker is ready, whatever its manager does meanwhile.
TEST(Scheduling, ARunsEndHoldsNoWorkerDeliveryAndALaunchedWorkersFirstPromptGoesOut) {
  ManagerSnapshot s = standard_workspace();
  // With the room manager running, the workspace manager's state alone decides what is held, in
  // both halves of this test.
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  role(s, kManager).turns_this_run = 1;
  ManagerRuntime rt = runtime_over(s);
  schedule_manager_work(rt, kNowSeconds);
  ASSERT_EQ(role(rt.snapshot, kManager).state, ManagerRunState::Paused) << "its on-demand run ended";
  ASSERT_TRUE(role(rt.snapshot, kManager).wake_on_report);
  auto message = enqueue_delivery(rt.snapshot, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::Message,
                                  "peer note", std::nullopt, kNow);
  ASSERT_TRUE(message);
  schedule_manager_work(rt, kNowSeconds);
  EXPECT_EQ(delivery(rt.snapshot, *message).state, DeliveryState::Dispatching);

  // Paused by the user: a plain message waits, the launch's first prompt does not.
  ManagerSnapshot t = standard_workspace();
  ASSERT_TRUE(update_manager_run_state(t, kRoomManager, true));
  ASSERT_TRUE(update_manager_run_state(t, kManager, false));
  const std::uint64_t tmpl = template_in(t, kRoom);
  LaunchIntent& l = add_launch(t, 600, tmpl, kRoom, kManager);
  // The launch is already finished and has an agent and a prompt but no task, so what remains for
  // the step is to queue that prompt.
  l.state = DeliveryState::Finished;
  l.agent_id = kOther;
  l.initial_prompt = "Write the parser";
  ManagerRuntime held = runtime_over(t);
  auto plain = enqueue_delivery(held.snapshot, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::Message, "later",
                                std::nullopt, kNow);
  ASSERT_TRUE(plain);
  schedule_manager_work(held, kNowSeconds);
  EXPECT_EQ(delivery(held.snapshot, *plain).state, DeliveryState::Queued);
  // The step queues the prompt itself and returns no id, so it is found by target and kind; the
  // plain message is for kWorker and cannot match. The pointer is last used before the next
  // enqueue, which may move the deliveries.
  const Delivery* first = nullptr;
  for (const auto& d : held.snapshot.deliveries)
    if (d.target_agent_id == kOther && d.kind == DeliveryKind::Message) first = &d;
  ASSERT_TRUE(first) << "the launch finished and queued its first prompt";
  EXPECT_EQ(first->correlation_id, "launch:600");
  EXPECT_EQ(first->state, DeliveryState::Dispatching);
  // A message that only names a launch (of another agent) is held like any other.
  auto forged = enqueue_delivery(held.snapshot, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::Message,
                                 "not mine", std::nullopt, kNow);
  ASSERT_TRUE(forged);
  // Launch 600 belongs to kOther while this message targets kWorker. The exemption needs the
  // launch's agent to be the target, not just the matching text.
  find_delivery(held.snapshot, *forged)->correlation_id = "launch:600";
  schedule_manager_work(held, kNowSeconds);
  EXPECT_EQ(delivery(held.snapshot, *forged).state, DeliveryState::Queued);
}

// What only time brings wakes a sleeping window at its second: a scheduled check of a
// running always-available manager, and the next minute of a spent minute budget.
TEST(Scheduling, TheNextScheduledCheckAndMinuteAreTimedWork) {
  ManagerSnapshot s = standard_workspace();
  role(s, kManager).policy.mode = ManagerMode::AlwaysAvailable;
  role(s, kManager).policy.schedule_minutes = 15;
  ManagerRuntime rt = runtime_over(s);
  // Slots are 15 * 60 = 900 seconds long. Second 1800 begins slot 2 itself, so the answer is the
  // start of slot 3, strictly later than now.
  EXPECT_EQ(next_timed_work(rt, 1800), 2700u);
  EXPECT_EQ(next_timed_work(rt, 2699), 2700u);
  role(rt.snapshot, kManager).state = ManagerRunState::Paused;
  EXPECT_EQ(next_timed_work(rt, 1800), std::nullopt) << "a paused manager checks nothing";
  ManagerRecord& m = role(rt.snapshot, kRoomManager);
  // 1810 / 60 gives minute 30, which ends at 31 * 60 = 1860. The room manager is paused in the
  // standard workspace, yet its spent minute still counts as timed work.
  m.minute_bucket = 1810 / 60;
  m.turns_this_minute = m.policy.max_turns_per_minute;
  EXPECT_EQ(next_timed_work(rt, 1810), 1860u);
  // Second 1870 lies in minute 31 while the bucket still says 30, so the full count no longer
  // applies.
  EXPECT_EQ(next_timed_work(rt, 1870), std::nullopt) << "a budget of a past minute is spent no longer";
}

}  // namespace
}  // namespace kestrane::manager
