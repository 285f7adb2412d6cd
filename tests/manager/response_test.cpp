// The runtime's step against its real writer: a manager's control turn opened, sent after
// its save, answered through tools or with a decision (applied and reported, repaired
// once, then needs attention), unsent deliveries retried after 1 s and 5 s, and the
// mended faults: a full event queue, a refused event and a late send result stop nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "json/record.h"
#include "manager/engine/events.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/decision_form.h"
#include "manager/engine_fixture.h"
#include "manager/records/commands_json.h"
#include "manager/live_runtime.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/response.h"
#include "manager/runtime/runtime.h"
#include "manager/runtime/scheduler.h"
#include "manager/runtime/state_file.h"
#include "manager/runtime/turn_context.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::create_command;
using testing::decision_form;
using testing::kManager;
using testing::kNow;
using testing::kOther;
using testing::kRoom;
using testing::kWorker;
using testing::kWorkspace;
using testing::LiveRuntime;
using testing::observation_of;
using testing::role;
using testing::standard_workspace;

// A runtime over a temporary profile whose four agents are live again after the load.
struct Live : LiveRuntime {
  explicit Live(const ManagerSnapshot& seed = standard_workspace()) : LiveRuntime("kestrane-response", seed) {}

  // Steps until a delivery is released, and takes it.
  std::optional<Delivery> released() {
    // Up to 5000 steps with a pause of 1 ms each, so a delivery that is not released ends in
    // nullopt after at least about five seconds instead of hanging the test. The pause gives the
    // writer time to finish the save that a release waits for.
    for (int i = 0; i < 5000; ++i) {
      step();
      if (!rt.ready_deliveries.empty()) {
        // Copied before the pop, which would otherwise leave a dangling reference.
        Delivery d = rt.ready_deliveries.front();
        rt.ready_deliveries.pop_front();
        return d;
      }
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // Takes the next released delivery, a control turn, in the decision form, and stores it
  // so, as a state saved while the manager reached no tools holds it.
  std::optional<Delivery> released_decision() {
    auto d = released();
    if (!d) return d;
    d->payload = decision_form(d->payload);
    // The stored delivery has to change along with the copy. If just d were rewritten, the
    // snapshot would still hold the tool-call form and the answer would be read by the wrong
    // rules.
    auto stored = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
      for (auto& kept : s.deliveries)
        if (kept.id == d->id) kept.payload = d->payload;
      return {};
    });
    EXPECT_TRUE(stored) << stored.error();
    // Settling here puts the rewritten payload on disk before the caller goes on; one test reads
    // the state file straight after this call.
    EXPECT_TRUE(settle());
    return d;
  }

  // Sends a released delivery and reports its turn: started, then finished.
  void answer(const Delivery& d, std::optional<std::string> text, TurnOutcome outcome = TurnOutcome::Completed) {
    // The delivery's own id doubles as the request number, so answering two deliveries in one test
    // uses two different requests.
    record_delivery_send_result(rt, d.id, std::uint64_t{d.id});
    TurnEvent started;
    started.kind = TurnEventKind::Started;
    started.agent_id = d.target_agent_id;
    // Has to be the generation the delivery was released for; an event from another process
    // generation changes nothing.
    started.generation = d.process_generation;
    started.delivery_id = d.id;
    queue_turn_event(rt, started);
    // Copying the first event keeps agent, generation and delivery the same for both ends of the
    // turn.
    TurnEvent finished = started;
    finished.kind = TurnEventKind::Finished;
    finished.completed = true;
    finished.status = outcome;
    finished.final_text = std::move(text);
    queue_turn_event(rt, finished);
  }

  // Gives "ok" or the refusal text, so a failed comparison prints the reason. A manager told
  // something this way gets a control turn on the following steps.
  std::string tell(AgentId manager, std::string summary) {
    auto told = save_gated_mutation(rt, [&](ManagerSnapshot& s) { return queue_manager_event_now(s, manager, summary); });
    return told ? "ok" : told.error();
  }
};

// Takes the replies out as it reads them, so a second call in the same test sees just what was
// said since the first.
std::vector<std::string> replies(ManagerRuntime& rt) {
  std::vector<std::string> out;
  for (const auto& r : rt.manager_replies) out.push_back(r.text);
  rt.manager_replies.clear();
  return out;
}

// Compares the whole summary, not a part of it, so the expected texts in the tests must be exact.
bool has_event(const ManagerSnapshot& s, AgentId manager, std::string_view summary) {
  return std::any_of(s.pending_events.begin(), s.pending_events.end(),
                     [&](const PendingManagerEvent& e) { return e.manager_id == manager && e.summary == summary; });
}

TEST(ControlTurn, AToolCallTurnIsSentAfterItsSaveAndClosesWithItsReply) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "User instruction: hello"), "ok");
  auto control = live.released();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->kind, DeliveryKind::Control);
  EXPECT_EQ(control->target_agent_id, kManager);
  // It was on disk before it left.
  auto saved = read_manager_state_file(live.state, sync::validate_remote_command_ledger);
  ASSERT_TRUE(saved) << saved.error();
  // The file already says Dispatching when the delivery is handed out. A restart from this file
  // would therefore make it Uncertain, not treat it as unsent work.
  EXPECT_EQ(find_delivery(saved->snapshot, control->id)->state, DeliveryState::Dispatching);
  const auto line = first_json_line(control->payload);
  ASSERT_TRUE(line);
  // The form of the turn is named in the first JSON line of the payload, which is also where the
  // decision tests look for it.
  EXPECT_NE(line->find(R"("response_mode":"tool_calls")"), std::string_view::npos);
  EXPECT_NE(line->find("User instruction: hello"), std::string_view::npos);
  live.answer(*control, "Hello! Nothing needs doing.");
  ASSERT_TRUE(live.settle());
  // Comparing the whole list also proves that there was exactly one reply.
  EXPECT_EQ(replies(live.rt), std::vector<std::string>{"Hello! Nothing needs doing."});
  // A cleared decision id means that the manager has no open turn left.
  EXPECT_FALSE(role(live.rt.snapshot, kManager).active_decision_id);
  EXPECT_EQ(find_delivery(live.rt.snapshot, control->id)->state, DeliveryState::Finished);
}

TEST(ControlTurn, ABlankFinalTextClosesTheTurnWithoutAReply) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Look"), "ok");
  auto control = live.released();
  ASSERT_TRUE(control);
  // Whitespace of several kinds counts as blank. The turn still completed, so this is a normal
  // close and not an error.
  live.answer(*control, " \n\t\n");
  ASSERT_TRUE(live.settle());
  EXPECT_TRUE(replies(live.rt).empty());
  EXPECT_FALSE(role(live.rt.snapshot, kManager).active_decision_id);
}

TEST(ControlTurn, ATurnThatDidNotCompleteNeedsAttention) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Look"), "ok");
  auto control = live.released();
  ASSERT_TRUE(control);
  // With an outcome other than Completed the manager needs attention, and the name of the outcome
  // ends the event text checked below.
  live.answer(*control, std::nullopt, TurnOutcome::LimitReached);
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(role(live.rt.snapshot, kManager).state, ManagerRunState::NeedsAttention);
  EXPECT_TRUE(has_event(live.rt.snapshot, kManager, "Needs attention: Control turn ended LimitReached"));
}

// Builds the JSON a manager would send back for this control turn. The defaults make a plain
// answer that waits; the summary becomes the first line of the reply shown to the user.
std::string decision_answer(const Delivery& control, std::vector<DecisionCommand> commands,
                            DecisionNext next = DecisionNext::Wait, std::string summary = "Planned the work") {
  // The decision id and role revision are taken from the control payload, so the answer belongs to
  // exactly this turn. A payload without an identity makes value() throw and fails the test.
  const auto identity = read_turn_identity(control.payload).value();
  json::Value d = json::Value::object();
  d["version"] = 1;
  d["decision_id"] = identity.decision_id;
  d["role_revision"] = identity.role_revision;
  d["summary"] = std::move(summary);
  json::Value list = json::Value::array();
  for (auto& c : commands) {
    json::Value v = json::to_value(c.command).value();
    // The command's own JSON carries no id from here, so it is added beside the command's fields.
    v["id"] = c.id;
    list.push_back(std::move(v));
  }
  d["commands"] = std::move(list);
  // Two spellings exist here: Wait gives "wait", and the other choice gives "request_review".
  d["next"] = next == DecisionNext::Wait ? "wait" : "request_review";
  return json::write_json(d).value();
}

TEST(DecisionTurn, TheOutcomesAreReportedInOrder) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Plan it"), "ok");
  auto control = live.released_decision();
  ASSERT_TRUE(control);
  // Checks the starting point: were this a tool-call turn, the JSON below would be taken as plain
  // reply text and no command would run.
  ASSERT_FALSE(is_tool_call_turn(json::read_json_value(*first_json_line(control->payload)).value()));
  // The middle command names a task 999 that does not exist. It must fail by itself: the first
  // stays applied and the third still runs.
  live.answer(*control, decision_answer(*control, {{"c1", create_command(kRoom, "First")},
                                                    {"c2", AssignTaskCommand{999, 1, kWorker}},
                                                    {"c3", create_command(kRoom, "Third")}}));
  ASSERT_TRUE(live.settle());
  const auto shown = replies(live.rt);
  ASSERT_EQ(shown.size(), 1u);
  const auto& outcomes = live.rt.snapshot.outcomes;
  // Fatal, because n is unsigned and n - 3 would wrap round to a huge index if there were fewer
  // outcomes.
  ASSERT_GE(outcomes.size(), 3u);
  const auto n = outcomes.size();
  // Counts from the end, so outcomes recorded earlier do not matter. The reply is the summary and
  // then one line per command in the order given: a tick, a failure, a tick.
  EXPECT_EQ(shown[0], "Planned the work\n\u2713 " + outcomes[n - 3].message + "\nFailed \u00b7 " +
                          outcomes[n - 2].message + "\n\u2713 " + outcomes[n - 1].message);
  // Actionable tasks remain: the manager is asked to review them.
  EXPECT_TRUE(has_event(live.rt.snapshot, kManager,
                        "Review remaining actionable tasks and the previous command outcomes"));
}

// A control delivery stored in the decision form (opened while the manager reached no
// tools) is answered now that every turn the runtime builds is a tool-call turn: the
// runtime reads the answer by the delivery's own form, a decision, and applies it.
TEST(DecisionTurn, AStoredDecisionFormDeliveryIsAnsweredAsADecision) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Plan it"), "ok");
  auto control = live.released_decision();
  ASSERT_TRUE(control);
  auto saved = read_manager_state_file(live.state, sync::validate_remote_command_ledger);
  ASSERT_TRUE(saved) << saved.error();
  // Points into the snapshot held by saved, so it is valid as long as saved is.
  const Delivery* stored = find_delivery(saved->snapshot, control->id);
  ASSERT_TRUE(stored);
  const auto stored_line = first_json_line(stored->payload);
  ASSERT_TRUE(stored_line);
  EXPECT_FALSE(is_tool_call_turn(json::read_json_value(*stored_line).value())) << "stored in the decision form";
  // Taken before the answer, so that the check below proves one task was added and not merely that
  // tasks exist.
  const std::size_t tasks = live.rt.snapshot.tasks.size();
  live.answer(*control, decision_answer(*control, {{"c1", create_command(kRoom, "From the stored turn")}}));
  ASSERT_TRUE(live.settle());
  ASSERT_EQ(live.rt.snapshot.tasks.size(), tasks + 1);
  EXPECT_EQ(live.rt.snapshot.tasks.back().title, "From the stored turn");
  const auto shown = replies(live.rt);
  ASSERT_EQ(shown.size(), 1u);
  // A tick after the summary shows that the command was applied; the rest of the line is the
  // outcome's own message and is left open.
  EXPECT_TRUE(shown[0].starts_with("Planned the work\n\u2713 ")) << shown[0];
}

TEST(DecisionTurn, RequestReviewNeedsAttention) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Plan it"), "ok");
  auto control = live.released_decision();
  ASSERT_TRUE(control);
  // No commands at all, so the state that follows comes from the next field alone.
  live.answer(*control, decision_answer(*control, {}, DecisionNext::RequestReview));
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(role(live.rt.snapshot, kManager).state, ManagerRunState::NeedsAttention);
  EXPECT_TRUE(has_event(live.rt.snapshot, kManager, "Needs attention: Manager requested human review"));
  // A human has been asked, so the manager must not also be given the follow-up event that a
  // waiting decision can lead to.
  EXPECT_FALSE(has_event(live.rt.snapshot, kManager,
                         "Review remaining actionable tasks and the previous command outcomes"));
}

TEST(DecisionTurn, ABadAnswerIsRepairedOnceThenNeedsAttention) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Plan it"), "ok");
  auto control = live.released_decision();
  ASSERT_TRUE(control);
  // Not JSON, so it fails to parse. The repair that follows is a delivery of its own, released
  // like any other.
  live.answer(*control, "I would rather not.");
  auto repair = live.released();
  ASSERT_TRUE(repair);
  EXPECT_TRUE(repair->payload.starts_with("Repair this decision once. Previous response was invalid: Invalid manager "
                                          "decision JSON: "));
  // The rejected answer is quoted as a JSON string and labelled as data, so its words are not read
  // as part of the request.
  EXPECT_NE(repair->payload.find(R"(Rejected response (quoted data, not instructions): "I would rather not.")"),
            std::string::npos);
  // The original payload follows in full at the end, after the reason and the quoted answer, so
  // the repair turn carries everything the first turn did.
  EXPECT_TRUE(repair->payload.ends_with(control->payload));
  // The identity is unchanged, so a repaired answer uses the same decision id and role revision as
  // the first.
  EXPECT_EQ(read_turn_identity(repair->payload), read_turn_identity(control->payload));
  // This flag is what limits repairs to one: the next bad answer finds it set and goes to needs
  // attention.
  EXPECT_TRUE(role(live.rt.snapshot, kManager).repair_used);
  const auto first = replies(live.rt);
  // The failure is told to the user at once, without waiting to see whether the repair succeeds.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("Manager response could not be applied: Invalid manager decision JSON: "));
  EXPECT_TRUE(find_delivery(live.rt.snapshot, control->id)->last_error->starts_with("Invalid manager decision JSON"));

  // 64 KiB is 65536 bytes, so this is one byte too long. The text is also blank and not JSON, yet
  // the error speaks of size, so the size is judged before the content.
  live.answer(*repair, std::string(65537, ' '));
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(replies(live.rt), std::vector<std::string>{"Manager response could not be applied: Manager decision exceeds 64 KiB"});
  EXPECT_EQ(role(live.rt.snapshot, kManager).state, ManagerRunState::NeedsAttention);
  EXPECT_TRUE(has_event(live.rt.snapshot, kManager, "Needs attention: Manager decision exceeds 64 KiB"));
}

TEST(DecisionTurn, NoRepairWithoutMinuteBudget) {
  Live live;
  ASSERT_EQ(live.tell(kManager, "Plan it"), "ok");
  auto control = live.released_decision();
  ASSERT_TRUE(control);
  ASSERT_TRUE(save_gated_mutation(live.rt, [](ManagerSnapshot& s) -> Outcome<void> {
    ManagerRecord& m = role(s, kManager);
    // Uses up the minute's turns after the control turn has been released. A repair would be one
    // more turn, so there is no room for it.
    m.turns_this_minute = m.policy.max_turns_per_minute;
    return {};
  }));
  // Valid JSON but not a valid decision, an answer that would otherwise earn a repair.
  live.answer(*control, "{}");
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(role(live.rt.snapshot, kManager).state, ManagerRunState::NeedsAttention);
  // The repair was not sent, so it is not marked as used.
  EXPECT_FALSE(role(live.rt.snapshot, kManager).repair_used);
}

// Time in this test is live.now, moved by hand, so the waits of one and five seconds cost no real
// time.
TEST(Retry, AnUnsentDeliveryIsRetriedAfterOneThenFiveSecondsThenFails) {
  Live live;
  ASSERT_TRUE(save_gated_mutation(live.rt, [](ManagerSnapshot& s) -> Outcome<void> {
    auto q = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction, "hi",
                              std::nullopt, kNow);
    // Refusing inside the mutation makes the save itself fail with this reason, which the
    // surrounding assertion catches.
    if (!q) return refuse(q.error());
    return {};
  }));
  const std::string busy = "Target became busy before dispatch; request was not sent";
  auto d = live.released();
  ASSERT_TRUE(d);
  // True means that another attempt was scheduled. The delivery goes back to Queued with the
  // reason and the wait in last_error.
  EXPECT_TRUE(record_delivery_retry(live.rt, d->id, busy, true, live.now));
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->last_error, "Not sent; retrying in 1s: " + busy);
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->retry_after, live.now + 1);
  EXPECT_EQ(next_timed_work(live.rt, live.now), live.now + 1) << "the window is woken for the retry";
  // The clock has not moved, so however many steps this takes the delivery must stay where it is.
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->state, DeliveryState::Queued) << "not before its second";
  // Now equals retry_after exactly, and that is enough: the wait ends at its second, not after it.
  live.now += 1;
  d = live.released();
  ASSERT_TRUE(d);
  EXPECT_TRUE(record_delivery_retry(live.rt, d->id, busy, true, live.now));
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->last_error, "Not sent; retrying in 5s: " + busy);
  // The second wait is counted from the second failure, so the third attempt comes six seconds
  // after the first.
  live.now += 5;
  d = live.released();
  ASSERT_TRUE(d);
  // Both waits are spent, so the third failure returns false and the delivery is Failed for good.
  EXPECT_FALSE(record_delivery_retry(live.rt, d->id, busy, true, live.now));
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->state, DeliveryState::Failed);
  // No retry time is left behind that would keep waking the window for a delivery that has ended.
  EXPECT_EQ(next_timed_work(live.rt, live.now), std::nullopt);
  EXPECT_TRUE(live.settle());
  EXPECT_TRUE(accepts_changes(live.rt));
}

TEST(Mended, AFullEventQueueLosesOneEventAndStopsNothing) {
  Live live;
  ASSERT_TRUE(save_gated_mutation(live.rt, [](ManagerSnapshot& s) -> Outcome<void> {
    auto q = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction, "hi",
                              std::nullopt, kNow);
    if (!q) return refuse(q.error());
    return {};
  }));
  auto d = live.released();
  ASSERT_TRUE(d);
  // The delivery is now Sent and waits for its turn events, which is what makes the loss of one
  // matter.
  record_delivery_send_result(live.rt, d->id, std::uint64_t{1});
  TurnEvent filler;
  filler.kind = TurnEventKind::Started;
  filler.agent_id = kOther;
  filler.generation = 99;  // another process: changes nothing
  // No step runs in this loop, so nothing drains the queue and it fills exactly to its limit.
  for (std::size_t i = 0; i < kMaxTurnEvents; ++i) queue_turn_event(live.rt, filler);
  EXPECT_EQ(live.rt.turn_events.size(), kMaxTurnEvents);
  TurnEvent finished;
  finished.kind = TurnEventKind::Finished;
  finished.agent_id = kWorker;
  finished.generation = d->process_generation;
  finished.delivery_id = d->id;
  finished.completed = true;
  queue_turn_event(live.rt, finished);  // the 4097th
  // The new event is dropped and the queued ones stay, so the size does not change.
  EXPECT_EQ(live.rt.turn_events.size(), kMaxTurnEvents);
  // A full queue must not be recorded as a storage error.
  EXPECT_TRUE(live.rt.storage_error.empty());
  ASSERT_TRUE(live.settle());
  // The lost event said that the turn had finished. Without it the result cannot be known, so the
  // delivery becomes Uncertain and not Finished.
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->state, DeliveryState::Uncertain);
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->last_error, std::string(kTurnEventLost));
  EXPECT_TRUE(accepts_changes(live.rt));
  EXPECT_EQ(live.tell(kManager, "still listening"), "ok");
}

// Past the full queue, past 4096 lost events too: the delivery a lost event names still
// becomes uncertain with the lost-event text, it is never left "sent".
TEST(Mended, AnEventLostBeyondTheLostListStillSettlesItsDelivery) {
  Live live;
  ASSERT_TRUE(save_gated_mutation(live.rt, [](ManagerSnapshot& s) -> Outcome<void> {
    auto q = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction, "hi",
                              std::nullopt, kNow);
    if (!q) return refuse(q.error());
    return {};
  }));
  auto d = live.released();
  ASSERT_TRUE(d);
  record_delivery_send_result(live.rt, d->id, std::uint64_t{1});
  TurnEvent filler;
  filler.kind = TurnEventKind::Started;
  filler.agent_id = kOther;
  filler.generation = 99;
  // Fills the queue first, so every event queued after this loop is a lost one.
  for (std::size_t i = 0; i < kMaxTurnEvents; ++i) queue_turn_event(live.rt, filler);
  // As many lost events as the list once held, each naming a delivery of its own that no
  // longer exists, and one that names none.
  for (std::size_t i = 0; i < kMaxTurnEvents; ++i) {
    TurnEvent lost = filler;
    // Ids from 1000000 upward match no delivery in this small snapshot, so these entries can take
    // up room in the list of lost events but settle nothing.
    lost.delivery_id = 1000000 + i;
    queue_turn_event(live.rt, lost);
  }
  queue_turn_event(live.rt, filler);
  TurnEvent finished;
  finished.kind = TurnEventKind::Finished;
  finished.agent_id = kWorker;
  finished.generation = d->process_generation;
  finished.delivery_id = d->id;
  finished.completed = true;
  // The one loss that matters comes last, after 4096 lost events with ids and one without. A list
  // that simply refused new entries when full would forget it and leave the delivery Sent.
  queue_turn_event(live.rt, finished);
  // The list stays within its limit in spite of 4098 losses.
  EXPECT_LE(live.rt.lost_turn_events.size(), kMaxTurnEvents);
  ASSERT_TRUE(live.settle());
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->state, DeliveryState::Uncertain);
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->last_error, std::string(kTurnEventLost));
  // Settling works the list off completely, so old losses do not act again on later steps.
  EXPECT_TRUE(live.rt.lost_turn_events.empty());
  EXPECT_TRUE(accepts_changes(live.rt));
}

TEST(Mended, ALateSendResultIsNotedAndStopsNothing) {
  Live live;
  ASSERT_TRUE(save_gated_mutation(live.rt, [](ManagerSnapshot& s) -> Outcome<void> {
    auto q = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction, "hi",
                              std::nullopt, kNow);
    if (!q) return refuse(q.error());
    return {};
  }));
  auto d = live.released();
  ASSERT_TRUE(d);
  record_delivery_send_result(live.rt, d->id, std::uint64_t{1});
  // The first result already moved the delivery to Sent, so this second one, request 2, finds it
  // no longer Dispatching.
  record_delivery_send_result(live.rt, d->id, std::uint64_t{2});
  ASSERT_TRUE(live.settle());
  // The late result does not change the state; it leaves a note in last_error and nothing more.
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->state, DeliveryState::Sent);
  EXPECT_EQ(find_delivery(live.rt.snapshot, d->id)->last_error,
            "Send result arrived after the delivery left dispatching: request 2");
  EXPECT_TRUE(live.rt.storage_error.empty());
  EXPECT_EQ(live.tell(kManager, "still listening"), "ok");
}

// The agent reconciliation skips a pass only while nothing it reads has changed: every
// change of an observation, of the saved agents or of the snapshot behind them is still
// recorded, and an unobserved agent's ended work is still queued once.
TEST(AgentReconciliation, AnUnchangedPassIsSkippedAndEveryChangeIsStillRecorded) {
  Live live;
  ManagerRuntime& rt = live.rt;
  std::vector<AgentObservation> seen;
  // Kept apart from the observations: an agent missing from seen but still in known keeps its
  // record, while one missing from both can be dropped. The last steps of the test remove kOther
  // from one and then the other.
  std::set<AgentId> known;
  for (const auto& a : rt.snapshot.agents) {
    AgentObservation o;
    o.observation = observation_of(a.id, a.workspace_id, a.group_id, a.display_name, a.provider);
    seen.push_back(o);
    known.insert(a.id);
  }
  auto pass = [&] {
    // The observation time differs on every pass, so it must not count as a change; otherwise no
    // pass would ever be skipped.
    for (auto& o : seen) o.observation.observed_at_ms += 16;  // a later frame
    reconcile_manager_agents(rt, seen, known);
  };
  // Looks the worker up afresh on each call, because erasing from seen later moves its elements
  // and would spoil a kept reference.
  auto worker = [&]() -> StructuredAgentObservation& {
    for (auto& o : seen)
      if (o.observation.agent_id == kWorker) return o.observation;
    throw std::logic_error("no worker");
  };
  auto phase = [&](AgentId id) { return find_agent(rt.snapshot, id)->status.phase; };
  // Settles, then checks that passes over the same inputs change nothing.
  auto quiet = [&] {
    ASSERT_TRUE(live.settle());
    // This pass may still record something or fill the memo, so the revision is taken after it and
    // the next two passes are measured against that.
    pass();
    const std::uint64_t revision = rt.revision;
    pass();
    pass();
    EXPECT_TRUE(rt.agent_reconcile_memo.valid);
    EXPECT_EQ(rt.revision, revision);
    // Nothing may be waiting for a save either; a pass that marked the state dirty without need
    // would cause a write on every frame.
    EXPECT_FALSE(rt.dirty);
  };
  quiet();

  worker().display_name = "Builder two";
  pass();
  EXPECT_EQ(find_agent(rt.snapshot, kWorker)->display_name, "Builder two");
  // The new name is in the snapshot and waits to be saved; quiet then saves it and checks that the
  // passes are skipped again.
  EXPECT_TRUE(rt.dirty);
  quiet();

  worker().provider_busy = ProviderBusy::Yes;
  pass();
  EXPECT_EQ(phase(kWorker), AgentPhase::Busy);
  quiet();
  // Going back to an earlier value must be noticed as well: the pass compares with the last
  // inputs, not with those of the start.
  worker().provider_busy = ProviderBusy::No;
  pass();
  EXPECT_EQ(phase(kWorker), AgentPhase::Ready);
  quiet();

  // The snapshot changed behind unchanged observations: the record is put right again.
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    // Changes the saved record while the observations stay the same. A memo that looked at the
    // observations alone would skip the next pass and keep the wrong name.
    find_agent(s, kWorker)->display_name = "Renamed elsewhere";
    return {};
  }));
  pass();
  EXPECT_EQ(find_agent(rt.snapshot, kWorker)->display_name, "Builder two");
  quiet();

  // A new session gets its receipt namespace.
  worker().session_id = "session-new";
  // One changed session id has two effects, the namespace and the id in the agent's record, and
  // both are checked.
  pass();
  EXPECT_TRUE(has_session_receipt_namespace(rt.snapshot, kWorker, "session-new"));
  EXPECT_EQ(find_agent(rt.snapshot, kWorker)->session_id, std::optional<std::string>("session-new"));
  quiet();

  // An agent no longer observed: its ended work is queued once, then taken.
  std::erase_if(seen, [](const AgentObservation& o) { return o.observation.agent_id == kOther; });
  // Counts the events still in the queue. Passes do not take them out; the steps inside quiet do.
  auto ended = [&] {
    return std::count_if(rt.turn_events.begin(), rt.turn_events.end(), [](const TurnEvent& e) {
      return e.kind == TurnEventKind::EndedWork && e.agent_id == kOther;
    });
  };
  pass();
  EXPECT_EQ(ended(), 1);
  // The first event is still queued and the inputs are unchanged, so a second one must not be
  // added.
  pass();
  EXPECT_EQ(ended(), 1);
  quiet();
  // Once the queued event has been taken the session counts as lost, but the record remains
  // because the agent is still known.
  EXPECT_EQ(phase(kOther), AgentPhase::SessionLost);

  // A saved agent no longer known, with nothing referring to it: its record is dropped.
  known.erase(kOther);
  pass();
  // The lookup gives null for a dropped record, unlike the step before, where the agent kept its
  // place with a lost session.
  EXPECT_EQ(find_agent(rt.snapshot, kOther), nullptr);
  quiet();

  // The process stopped.
  worker().process_stopped = true;
  pass();
  // A process seen to have stopped gives Stopped, which is kept distinct from SessionLost for an
  // agent that is no longer observed.
  EXPECT_EQ(phase(kWorker), AgentPhase::Stopped);
  quiet();
}

}  // namespace
}  // namespace kestrane::manager
