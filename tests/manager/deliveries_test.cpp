// Deliveries: queueing bounds, the choice of the next delivery, the send marks, what
// provider session events settle, cancellation of in-flight work, the loss of a session,
// reclaiming a vanished agent's work and the explicit retry of uncertain deliveries.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/engine/deliveries.h"

namespace kestrane::manager {
namespace {

using testing::agent;
using testing::apply_ok;
using testing::assign_and_send;
using testing::compact;
using testing::create_task_in;
using testing::delivery;
using testing::dispatched;
using testing::expect_valid;
using testing::kManager;
using testing::kNow;
using testing::kNowSeconds;
using testing::kOther;
using testing::kRoomManager;
using testing::kWorker;
using testing::kWorkspace;
using testing::open_events;
using testing::role;
using testing::standard_workspace;
using testing::task;

// Makes a delivery in any state, also a queued or uncertain one, without going through
// enqueue_delivery. Tests push it into the list directly to set up a history, so they must choose
// identifiers that do not clash and keep the snapshot valid themselves.
Delivery settled(DeliveryId id, DeliveryState state, AgentId target = kOther) {
  Delivery d;
  d.id = id;
  d.workspace_id = kWorkspace;
  d.target_agent_id = target;
  d.kind = DeliveryKind::UserInstruction;
  d.state = state;
  d.payload = "old";
  return d;
}

// Queues an instruction with no task attached. The outcome is handed back unchecked, because
// several tests expect the refusal and read its error.
Outcome<DeliveryId> instruct(ManagerSnapshot& s, std::string payload, AgentId target = kOther) {
  return enqueue_delivery(s, kWorkspace, target, std::nullopt, 0, DeliveryKind::UserInstruction, std::move(payload),
                          std::nullopt, kNow);
}

TEST(Enqueue, PayloadBoundAndTarget) {
  ManagerSnapshot s = standard_workspace();
  // The bound is inclusive: 64 * 1024 = 65536 bytes are taken and one more byte is refused.
  EXPECT_TRUE(instruct(s, std::string(65536, 'p')));
  auto over = instruct(s, std::string(65537, 'p'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Delivery exceeds 64 KiB");
  // The agent is registered, but not in workspace 2. Both must fit together, or work could be
  // queued for an agent under a workspace it does not belong to.
  auto stranger = enqueue_delivery(s, 2, kOther, std::nullopt, 0, DeliveryKind::UserInstruction, "x", std::nullopt, kNow);
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error(), "Delivery target is not a registered workspace agent");
  // Queueing re-derives the target's status.
  EXPECT_EQ(agent(s, kOther).status.phase, AgentPhase::Queued);
  // Three deliveries were tried and one is counted, so the two refused ones left nothing in the
  // queue.
  EXPECT_EQ(agent(s, kOther).status.queued_count, 1u);
}

TEST(Enqueue, HistoryFullOfUncertainDeliveries) {
  ManagerSnapshot s = standard_workspace();
  // Fills the history to its limit with deliveries that may not be dropped. An uncertain delivery
  // may have had an effect and can still be retried, so removing it to make room would lose the
  // one record of that. The full list is itself a valid state.
  for (DeliveryId i = 0; i < kMaxDeliveries; ++i) s.deliveries.push_back(settled(100000 + i, DeliveryState::Uncertain));
  expect_valid(s);
  auto full = instruct(s, "new");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(),
            "Delivery history reached 4096 records; resolve or archive uncertain deliveries before queuing more");
  // The entry at index 17 has identifier 100000 + 17 = 100017. Once finished it can make room, so
  // the same instruction is now queued: the size stays at the limit, the new delivery is last and
  // 100017 is gone.
  s.deliveries[17].state = DeliveryState::Finished;
  auto queued = instruct(s, "new");
  ASSERT_TRUE(queued) << queued.error();
  EXPECT_EQ(s.deliveries.size(), kMaxDeliveries);
  EXPECT_EQ(s.deliveries.back().id, *queued);
  EXPECT_TRUE(std::none_of(s.deliveries.begin(), s.deliveries.end(), [](const Delivery& d) { return d.id == 100017; }));
}

TEST(Enqueue, RemovingAnAnsweredParentKeepsTheReplyValid) {
  ManagerSnapshot s = standard_workspace();
  // Parent and reply are a proper pair: sender and target are swapped and the correlation is
  // shared. Both are finished, so both could be removed, and the parent stands first as the older
  // one.
  Delivery parent = settled(100000, DeliveryState::Finished, kWorker);
  parent.kind = DeliveryKind::Message;
  parent.sender_agent_id = kOther;
  parent.correlation_id = "chain";
  Delivery reply = settled(100001, DeliveryState::Finished, kOther);
  reply.kind = DeliveryKind::Message;
  reply.sender_agent_id = kWorker;
  reply.correlation_id = "chain";
  reply.reply_to_delivery_id = parent.id;
  s.deliveries = {parent, reply};
  // Starts at 2 because the pair already uses 100000 and 100001. With the rest uncertain, the next
  // instruction can find room only by removing one of the two.
  for (DeliveryId i = 2; i < kMaxDeliveries; ++i) s.deliveries.push_back(settled(100000 + i, DeliveryState::Uncertain));
  expect_valid(s);
  ASSERT_TRUE(instruct(s, "new"));
  EXPECT_EQ(s.deliveries.front().id, 100001u);
  // The reply outlives its parent, so its link is cleared in the same step. Left in place it would
  // name a delivery that is no longer in the history.
  EXPECT_FALSE(s.deliveries.front().reply_to_delivery_id);
  expect_valid(s);
}

TEST(Dispatch, ChoiceAndMarks) {
  ManagerSnapshot s = standard_workspace();
  // Identifier 90 and the first place in the list make this the older delivery. If age alone
  // decided, it would be chosen before the instruction.
  Delivery assignment = settled(90, DeliveryState::Queued);
  assignment.kind = DeliveryKind::Assignment;
  s.deliveries.push_back(assignment);
  const DeliveryId instruction = *instruct(s, "do this");
  // Choosing also marks: the delivery is Dispatching in the snapshot as soon as this returns. That
  // mark blocks a second choice for the same agent, and update_delivery_state demands it.
  const auto chosen = select_next_dispatch(s, kOther);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->id, instruction);  // a user instruction goes before an older assignment
  EXPECT_EQ(chosen->state, DeliveryState::Dispatching);
  EXPECT_FALSE(select_next_dispatch(s, kOther));  // one in flight at a time
  // The states must follow in order, Queued, Dispatching, Sent. Delivery 90 was not chosen and is
  // still queued, so it cannot be marked as sent.
  EXPECT_EQ(update_delivery_state(s, 90, std::nullopt, kNow).error(), "Delivery was not persisted as dispatching");
  EXPECT_EQ(update_delivery_state(s, 999, std::nullopt, kNow).error(), "Delivery not found");
  ASSERT_TRUE(update_delivery_state(s, instruction, "req-7", kNow));
  EXPECT_EQ(delivery(s, instruction).state, DeliveryState::Sent);
  EXPECT_EQ(delivery(s, instruction).request_id, "req-7");
  // After the mark as sent, the provider may have received the text. Calling it unsent now would
  // invite a second run of the same work, so the failure is refused.
  EXPECT_EQ(fail_unsent_dispatch(s, instruction, "x", false, kNow).error(),
            "Only an unambiguously unsent dispatch may fail before send");
}

TEST(Dispatch, SendFailureFailsTheAssignmentAndTellsTheReviewer) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, AssignTaskCommand{id, 1, kWorker}));
  // The choice has to come first, because a failure before the send applies to a delivery in
  // Dispatching.
  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  ASSERT_TRUE(fail_unsent_dispatch(s, d, "Pipe closed before the write", false, kNow));
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Failed);
  EXPECT_EQ(delivery(s, d).last_error, "Pipe closed before the write");
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Failed);
  const auto events = open_events(s, kRoomManager);
  // One failure gives the reviewer two events in a fixed order: first the change of the task, then
  // the failed delivery. They have different subjects and so do not merge.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].summary, "Task " + std::to_string(id) + " changed to Failed after delivery failure");
  EXPECT_EQ(events[1].trigger_kind, ManagerTriggerKind::DeliveryFailed);
  EXPECT_EQ(events[1].subject_revision, 1u);
  // The failure belongs to the delivery and not to the session, so the worker can take other work
  // at once.
  EXPECT_EQ(agent(s, kWorker).status.phase, AgentPhase::Ready);
  expect_valid(s);
}

TEST(TurnEvents, UnknownOutcomeLeavesDeliveryAndTaskUncertain) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId d = assign_and_send(s, id);
  // The number after the agent says which of its sessions the event comes from; the test below
  // shows that another number is ignored. The result true means that the event changed the
  // snapshot.
  ASSERT_EQ(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "turn-1"}}, kNow), true);
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Running);
  EXPECT_EQ(agent(s, kWorker).status.phase, AgentPhase::Busy);
  // The turn has ended without a known outcome. Neither Failed nor Finished would be honest, since
  // the work may have been done, so the delivery and its task both become uncertain and the
  // reviewer is told.
  auto finished = apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{d, "turn-1", std::nullopt, TurnOutcome::Unknown}}, kNow);
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_TRUE(*finished);
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Uncertain);
  EXPECT_EQ(delivery(s, d).last_error,
            "Provider reported an outcome this client could not classify and the turn event carries no reason; the "
            "effect may exist. Read that conversation's private provider diagnostics.");
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Uncertain);
  const auto events = open_events(s, kRoomManager);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].trigger_kind, ManagerTriggerKind::TaskStateChanged);
  EXPECT_EQ(events[0].summary, "Task " + std::to_string(id) + " changed to Uncertain");
  EXPECT_EQ(events[1].trigger_kind, ManagerTriggerKind::DeliveryFailed);
  EXPECT_EQ(events[1].subject_id, d);
  EXPECT_EQ(events[1].subject_revision, 2u);
  // The turn is over even though its outcome is unknown, so the agent is ready again. The doubt
  // stays with the delivery and the task.
  EXPECT_EQ(agent(s, kWorker).status.phase, AgentPhase::Ready);
  expect_valid(s);
}

TEST(TurnEvents, CompletedTurnHarvestsNarrationAndStaleEventsChangeNothing) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId d = assign_and_send(s, id);
  const std::string before = compact(s);
  // Three events that must not count: one from session 0 instead of 1, one for a delivery that
  // does not exist, and one of a kind the engine does not act on. Each yields false and not an
  // error, so late or foreign events do not disturb the caller.
  EXPECT_EQ(apply_agent_session_event(s, {kWorker, 0, TurnStartedEvent{d, "old"}}, kNow), false);
  EXPECT_EQ(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{999, "old"}}, kNow), false);
  EXPECT_EQ(apply_agent_session_event(s, {kWorker, 1, OtherSessionEvent{}}, kNow), false);
  EXPECT_EQ(compact(s), before);
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "t"}}, kNow));
  // The worker handed in no report, so the closing text of its turn becomes the task's summary.
  // The provenance records agent, session and delivery, which keeps such narration apart from a
  // real submission when the reviewer reads it.
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{d, "t", "I wrote it", TurnOutcome::Completed}}, kNow));
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Finished);
  EXPECT_EQ(task(s, id).state, ManagedTaskState::AwaitingReview);
  EXPECT_EQ(task(s, id).result->summary, "I wrote it");
  EXPECT_EQ(task(s, id).result->provenance, TaskResultProvenance{(SessionHarvested{kWorker, 1, d})});
  EXPECT_EQ(open_events(s, kRoomManager).back().summary,
            "Task " + std::to_string(id) + " has session-harvested narration awaiting review; this is not an assignee "
            "submission");
}

TEST(TurnEvents, AMovedOnTaskIsLeftAlone) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId d = assign_and_send(s, id);
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "t"}}, kNow));
  // Puts the task one attempt ahead of its delivery, as after a retry. The failed turn then
  // settles the delivery it belongs to, while the task, compared as a whole, must not be failed by
  // an attempt it has left behind.
  task(s, id).attempt = 2;
  const ManagedTask moved = task(s, id);
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{d, "t", "x", TurnOutcome::Failed}}, kNow));
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Failed);
  EXPECT_EQ(task(s, id), moved);
}

TEST(TurnEvents, ControlDeliveryCarriesItsMessages) {
  ManagerSnapshot s = standard_workspace();
  SendMessageCommand m{kManager, std::nullopt, "Status please", "chain-1", 0, std::nullopt};
  const CommandSuccess queued = apply_ok(s, kWorker, m);
  EXPECT_FALSE(queued.effect);  // a manager hears it in its turn
  // The message does have a delivery of its own, but the manager learns of it through this event,
  // which carries the delivery's identifier. That is why the command returned no effect.
  const PendingManagerEvent event = open_events(s, kManager).back();
  ASSERT_TRUE(event.delivery_id);
  const DeliveryId message = *event.delivery_id;
  const DeliveryId control =
      *enqueue_delivery(s, kWorkspace, kManager, std::nullopt, 0, DeliveryKind::Control, "turn", std::nullopt, kNow);
  // Ties the event to the control delivery by hand, in place of a real turn. Through this link the
  // engine finds the messages that travel inside the control delivery and lets them follow its
  // states.
  for (auto& e : s.pending_events) {
    if (e.id == event.id) {
      e.acknowledged = true;
      e.control_delivery_id = control;
    }
  }
  const auto chosen = select_next_dispatch(s, kManager);
  ASSERT_TRUE(chosen);
  // The message was queued first, yet the control delivery is chosen. Sending the message as well
  // would let the manager hear it twice.
  EXPECT_EQ(chosen->id, control);
  ASSERT_TRUE(update_delivery_state(s, control, "req", kNow));
  EXPECT_EQ(delivery(s, message).state, DeliveryState::Sent);
  // Records when the message became part of what the manager was given. From here it moves with
  // the control delivery through Sent, Accepted and Finished, and takes over its turn identifier
  // mt.
  EXPECT_EQ(delivery(s, message).context_included_at_ms, kNow);
  ASSERT_TRUE(apply_agent_session_event(s, {kManager, 1, TurnStartedEvent{control, "mt"}}, kNow));
  EXPECT_EQ(delivery(s, message).state, DeliveryState::Accepted);
  ASSERT_TRUE(apply_agent_session_event(s, {kManager, 1, TurnFinishedEvent{control, "mt", std::nullopt, TurnOutcome::Completed}}, kNow));
  EXPECT_EQ(delivery(s, message).state, DeliveryState::Finished);
  EXPECT_EQ(delivery(s, message).provider_turn_id, "mt");
}

// --- cancellation ------------------------------------------------------------------------

TEST(Cancellation, ASentAssignmentCancelsWhenItsTurnEnds) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId d = assign_and_send(s, id);
  // The assignment has already been sent and cannot be called back. The task and the delivery
  // therefore wait in Cancelling, and the cancellation notes the delivery whose end will complete
  // it.
  apply_ok(s, std::nullopt, CancelTaskCommand{id, task(s, id).revision, "Wrong approach", kNowSeconds});
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Cancelling);
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Cancelling);
  EXPECT_EQ(task(s, id).cancellation->delivery_id, d);
  EXPECT_FALSE(task(s, id).cancellation->completed_at);
  // The turn still starts and completes: the cancel stays a cancel.
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "t"}}, kNow));
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Cancelling);
  // The completed turn settles the cancellation instead of leading to a review, and its text is
  // not kept as a result. The event comes 4000 ms later: times of events are in milliseconds and
  // completed_at is in seconds, hence the division by 1000.
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{d, "t", "I did it anyway", TurnOutcome::Completed}},
                                        kNow + 4000));
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Cancelled);
  EXPECT_EQ(task(s, id).cancellation->completed_at, (kNow + 4000) / 1000);
  EXPECT_FALSE(task(s, id).result);
  EXPECT_EQ(open_events(s, kRoomManager).back().summary, "Task " + std::to_string(id) + " changed to Cancelled");
  expect_valid(s);
}

TEST(Cancellation, ReclaimOfACancellingTaskNeverReopensIt) {
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "sent");
    ManagerSnapshot s = standard_workspace();
    const TaskId id = create_task_in(s);
    const DeliveryId d = assign_and_send(s, id);
    if (accepted) {
      ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "t"}}, kNow));
    }
    apply_ok(s, std::nullopt, CancelTaskCommand{id, task(s, id).revision, "Stop", kNowSeconds});
    auto lost = apply_agent_session_event(s, {kWorker, 1, SessionLostEvent{"Process exited"}}, kNow);
    ASSERT_TRUE(lost) << lost.error();
    EXPECT_EQ(task(s, id).state, ManagedTaskState::Cancelled);
    // The assignee is kept, as the task is closed and not offered again; it still shows who had
    // the work.
    EXPECT_EQ(task(s, id).assignee_id, kWorker);
    EXPECT_TRUE(task(s, id).cancellation->completed_at);
    EXPECT_EQ(agent(s, kWorker).status.phase, AgentPhase::SessionLost);
    expect_valid(s);
  }
}

// --- lost sessions and reclaimed work ------------------------------------------------------

TEST(SessionLost, SettlesEveryOpenDeliveryAndReopensStartedWork) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId d = assign_and_send(s, id);
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnStartedEvent{d, "t"}}, kNow));
  // This one is queued behind the running turn and has not been sent. The loss of the session must
  // tell the two apart: the started delivery may have left effects and becomes uncertain, the
  // waiting one cannot have and is cancelled. Each error text names the evidence for it.
  const DeliveryId waiting = *instruct(s, "later", kWorker);
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, SessionLostEvent{"Process exited"}}, kNow));
  EXPECT_EQ(delivery(s, d).state, DeliveryState::Uncertain);
  EXPECT_EQ(delivery(s, d).last_error,
            "Process exited; provider turn had started because this delivery reached Accepted; this is not evidence "
            "of comprehension");
  EXPECT_EQ(delivery(s, waiting).state, DeliveryState::Cancelled);
  EXPECT_EQ(delivery(s, waiting).last_error,
            "Process exited; no Delivery reached Accepted, so no provider turn was observed to start");
  const ManagedTask& t = task(s, id);
  // Started work returns to the list without an assignee, since the agent that had it is gone.
  // Possible partial effects are not hidden: the reviewer's event and the agent's interrupted work
  // both point to them.
  EXPECT_EQ(t.state, ManagedTaskState::Todo);
  EXPECT_FALSE(t.assignee_id);
  const AgentStatus& status = agent(s, kWorker).status;
  EXPECT_EQ(status.phase, AgentPhase::SessionLost);
  ASSERT_TRUE(status.interrupted_work);
  // Names the delivery whose turn had started and not the one that was waiting, because there is
  // nothing to inspect for the latter.
  EXPECT_EQ(status.interrupted_work->delivery_id, d);
  EXPECT_EQ(status.reason, "Process exited");
  EXPECT_EQ(s.audit.back().action, "reclaim_started_assignment");
  // No agent asked for this change, so the audit names the engine as its actor.
  EXPECT_EQ(s.audit.back().actor, "engine");
  const auto events = open_events(s, kRoomManager);
  ASSERT_GE(events.size(), 1u);
  EXPECT_TRUE(events.front().summary.ends_with("reopened and unassigned after its agent disappeared. Its assignment "
                                               "Delivery reached Accepted, which proves a provider turn started but not "
                                               "that anything was understood. Inspect possible partial effects; the "
                                               "durable step checkpoint is unknown."));
  expect_valid(s);
}

// --- explicit retries ----------------------------------------------------------------------

TEST(Retry, AllowanceAndGuards) {
  ManagerSnapshot s = standard_workspace();
  const TaskId id = create_task_in(s);
  const DeliveryId first = assign_and_send(s, id);
  // The turn ends without a start having been seen and without a turn identifier. That is enough
  // to make the sent delivery uncertain, which is the state a retry needs.
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{first, std::nullopt, std::nullopt, TurnOutcome::Unknown}}, kNow));
  EXPECT_EQ(retry_uncertain_delivery(s, 999, kNow).error(), "Delivery not found");
  // The retry is a new delivery and the first one stays as the record of what may have happened.
  // It can have one retry; a second request is pointed to the first, so the same work is not
  // queued twice side by side.
  auto one = retry_uncertain_delivery(s, first, kNow);
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(retry_uncertain_delivery(s, first, kNow).error(),
            "This delivery already has an explicit retry; inspect that retry instead");
  EXPECT_EQ(task(s, id).state, ManagedTaskState::Queued);
  EXPECT_EQ(task(s, id).attempt, 2u);
  // The new payload is the assignment again with a warning in front. The earlier attempt may have
  // changed files, so the worker is told to look before it edits.
  EXPECT_TRUE(delivery(s, *one).payload.starts_with(
      "Explicit retry, current attempt 2. Prior attempt may have run; inspect existing work before editing.\n"
      "Kestrane managed assignment\n"));
  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, *one, std::nullopt, kNow));
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{*one, std::nullopt, std::nullopt, TurnOutcome::Unknown}}, kNow));
  auto two = retry_uncertain_delivery(s, *one, kNow);
  ASSERT_TRUE(two) << two.error();
  ASSERT_TRUE(select_next_dispatch(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, *two, std::nullopt, kNow));
  ASSERT_TRUE(apply_agent_session_event(s, {kWorker, 1, TurnFinishedEvent{*two, std::nullopt, std::nullopt, TurnOutcome::Unknown}}, kNow));
  EXPECT_EQ(role(s, kRoomManager).policy.retry_attempts, 2u);
  // The allowance is counted along the chain and not for each delivery: the last delivery has no
  // retry of its own yet and is still refused. With 2 allowed, the first sending and two retries
  // make three attempts at most.
  EXPECT_EQ(retry_uncertain_delivery(s, *two, kNow).error(), "Explicit retry allowance reached");
}

TEST(Retry, RefusesControlPendingWorkAndEvictedPayloads) {
  ManagerSnapshot s = standard_workspace();
  // A control delivery shows the manager a state that has since moved on, so it is not sent again
  // even when uncertain. The error points to a fresh turn instead.
  Delivery control = settled(90, DeliveryState::Uncertain, kManager);
  control.kind = DeliveryKind::Control;
  s.deliveries.push_back(control);
  EXPECT_EQ(retry_uncertain_delivery(s, 90, kNow).error(),
            "Resume the manager to create a fresh control snapshot; uncertain control decisions are not replayed");
  Delivery evicted = settled(91, DeliveryState::Uncertain);
  // The marker stands in for a text that was dropped from the history. Sending it would give the
  // agent the marker and not the work, so the retry is refused.
  evicted.payload = eviction_marker(std::string(70000, 'x'));
  s.deliveries.push_back(evicted);
  EXPECT_EQ(retry_uncertain_delivery(s, 91, kNow).error(),
            "This delivery's payload was evicted; queue new work instead of an explicit retry");
  s.deliveries.push_back(settled(92, DeliveryState::Uncertain));
  // Queued only now, so pending work cannot be the reason for the refusals above. Delivery 92 is
  // uncertain and still has its payload; what blocks it is the other instruction waiting for the
  // same agent.
  ASSERT_TRUE(instruct(s, "busy"));
  EXPECT_EQ(retry_uncertain_delivery(s, 92, kNow).error(), "Target already has pending work");
  EXPECT_EQ(retry_uncertain_delivery(s, 93, kNow).error(), "Delivery not found");
}

}  // namespace
}  // namespace kestrane::manager
