// The agent status model: the phase rules, applying whole observations, and deriving a
// status from the agent's open deliveries.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "manager/formats/status.h"

namespace kestrane::manager {
namespace {

// Starting record for the tests that need a registered agent. Only the phase varies; `active`
// comes from is_live_phase, so the flag agrees with the phase. Later assertions lean on the fixed
// values: id 5 is the target they pass, and revision 1 is why one change is expected to give 2.
AgentRecord canonical_agent(AgentPhase phase) {
  AgentRecord a;
  a.id = 5;
  a.workspace_id = 1;
  a.group_id = 1;
  a.display_name = "w";
  a.active = is_live_phase(phase);
  a.status.phase = phase;
  a.status.quality = StatusQuality::Canonical;
  a.status.status_revision = 1;
  a.status.reason.reset();
  return a;
}

// Targets agent 5 in workspace 1, the ids canonical_agent sets, so deriving agent 5's status takes
// these deliveries into account. No task is set here; a test that needs one assigns task_id
// afterwards.
Delivery open_delivery(DeliveryId id, DeliveryState state, DeliveryKind kind = DeliveryKind::Message) {
  Delivery d;
  d.id = id;
  d.workspace_id = 1;
  d.target_agent_id = 5;
  d.kind = kind;
  d.state = state;
  d.payload = "p";
  return d;
}

TEST(AgentStatus, PhaseRules) {
  struct Case {
    AgentPhase phase;
    bool current;
    std::uint32_t queued;
    bool paused;
    const char* outcome;
  };
  // The three refused Ready rows each add one thing to the accepted one, a queue, a hold or
  // current work, so each condition is shown to be enough by itself. The last row shows that a
  // hold without work is still valid for a lost session.
  const Case cases[] = {
      {AgentPhase::Starting, true, 3, true, "ok"},
      {AgentPhase::Ready, false, 0, false, "ok"},
      {AgentPhase::Ready, false, 1, false, "Ready agent status cannot carry work, queue, or pause"},
      {AgentPhase::Ready, false, 0, true, "Ready agent status cannot carry work, queue, or pause"},
      {AgentPhase::Ready, true, 0, false, "Ready agent status cannot carry work, queue, or pause"},
      {AgentPhase::Queued, false, 0, false, "Queued agent status requires queued work and no current work"},
      {AgentPhase::Queued, false, 2, true, "ok"},
      {AgentPhase::Busy, false, 0, false, "Busy agent status requires current_work"},
      {AgentPhase::Busy, true, 4, true, "ok"},
      {AgentPhase::Paused, false, 1, false, "Paused agent status requires a dispatch hold and no current work"},
      {AgentPhase::Paused, false, 1, true, "ok"},
      {AgentPhase::Stopped, false, 1, false, "Stopped/lost agent status cannot carry active or queued work"},
      {AgentPhase::SessionLost, true, 0, false, "Stopped/lost agent status cannot carry active or queued work"},
      {AgentPhase::SessionLost, false, 0, true, "ok"},
  };
  for (const auto& c : cases) {
    AgentStatus s;
    s.phase = c.phase;
    if (c.current) s.current_work = delivery_work_ref(open_delivery(3, DeliveryState::Accepted));
    s.queued_count = c.queued;
    s.dispatch_paused = c.paused;
    auto v = validate_agent_status(s);
    // Success is mapped to "ok", so one comparison covers both outcomes, and error() is read only
    // after a refusal.
    EXPECT_EQ(v ? std::string("ok") : v.error(), c.outcome) << static_cast<int>(c.phase);
  }
  AgentStatus long_reason;
  long_reason.reason = std::string(2000, 'r');
  EXPECT_TRUE(validate_agent_status(long_reason));
  // The limit is inclusive: 2000 characters passed just above, and this one more makes 2001.
  long_reason.reason->push_back('r');
  EXPECT_EQ(validate_agent_status(long_reason).error(), "Agent status reason exceeds bounded text limit");
  AgentStatus long_label;
  long_label.interrupted_work = delivery_work_ref(open_delivery(3, DeliveryState::Accepted));
  // Interrupted work is bounded too, down to its nested progress detail, and is refused with a
  // different message from the reason's.
  long_label.interrupted_work->progress.detail = std::string(2001, 'd');
  EXPECT_EQ(validate_agent_status(long_label).error(), "Agent work status exceeds bounded text limits");
}

// One record runs through all the steps, so their order matters: the Busy step expects revision 2
// only because neither the refused nor the unchanged observation before it raised the revision.
TEST(AgentStatus, ApplyingObservations) {
  std::vector<AgentRecord> agents{canonical_agent(AgentPhase::Ready)};
  agents[0].status.last_seen_at_ms = 1000;
  agents[0].status.changed_at_ms = 900;
  // A copy, not a reference; otherwise the comparisons below would compare the status with itself.
  const AgentStatus before = agents[0].status;

  StatusObservation ready;
  ready.phase = AgentPhase::Ready;
  ready.queued_count = 1;
  ready.observed_at_ms = 2000;
  auto refused = apply_status_to_agent(agents, 5, ready);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ready agent status cannot carry work, queue, or pause");
  EXPECT_EQ(agents[0].status, before);

  ready.queued_count = 0;
  // Success holds a bool that tells whether anything changed. This observation is newer (2000
  // against 1000) but otherwise matches, so even last_seen_at_ms stays at 1000.
  auto same = apply_status_to_agent(agents, 5, ready);
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  EXPECT_EQ(agents[0].status, before);

  StatusObservation busy;
  busy.phase = AgentPhase::Busy;
  busy.current_work = delivery_work_ref(open_delivery(3, DeliveryState::Accepted));
  busy.observed_at_ms = 500;  // earlier than the last sighting
  auto changed = apply_status_to_agent(agents, 5, busy);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  EXPECT_EQ(agents[0].status.status_revision, 2u);
  // The two times follow different rules: last seen never moves back, so it stays 1000 rather than
  // 500, while changed_at_ms takes the observation's own time, even though 500 is before the
  // earlier 900.
  EXPECT_EQ(agents[0].status.last_seen_at_ms, 1000u);
  EXPECT_EQ(agents[0].status.changed_at_ms, 500u);
  EXPECT_TRUE(agents[0].active);
  EXPECT_TRUE(agents[0].busy);

  // Going from Busy to Stopped is a real change, so the revision would normally rise. At the
  // maximum it must stay there, since an unsigned increment would wrap to 0.
  agents[0].status.status_revision = std::numeric_limits<std::uint64_t>::max();
  StatusObservation stopped;
  stopped.phase = AgentPhase::Stopped;
  ASSERT_TRUE(apply_status_to_agent(agents, 5, stopped));
  EXPECT_EQ(agents[0].status.status_revision, std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(agents[0].active);
  EXPECT_EQ(agents[0].status.last_seen_at_ms, 1000u);  // no time with the observation

  // The same observation was accepted for agent 5, so only the unknown id can cause this refusal.
  EXPECT_EQ(apply_status_to_agent(agents, 6, stopped).error(), "Agent status target is not registered");
  StatusObservation wordy;
  wordy.reason = std::string(2001, 'x');
  EXPECT_EQ(apply_status_to_agent(agents, 5, wordy).error(), "Agent status reason exceeds bounded text limit");
}

// The snapshot is carried from step to step. Deliveries are replaced between steps, but the
// derived status stays and feeds the next derivation until the agent itself is replaced.
TEST(AgentStatus, DerivedFromDeliveries) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.agents = {canonical_agent(AgentPhase::Ready)};
  // Listed out of id order on purpose: of the accepted 9 and 7, the lower id becomes current and 9
  // comes next. Finished 8 is ignored, so the queued count is 1.
  s.deliveries = {open_delivery(9, DeliveryState::Accepted), open_delivery(7, DeliveryState::Accepted),
                  open_delivery(8, DeliveryState::Finished)};
  ASSERT_TRUE(derive_agent_status(s, 5, ProviderBusy::Unknown, DispatchHold::Keep, 100, std::nullopt));
  // A reference into the snapshot, so it must be read before the next derivation changes the
  // status.
  const AgentStatus& st = s.agents[0].status;
  EXPECT_EQ(st.phase, AgentPhase::Busy);
  EXPECT_EQ(st.current_work->delivery_id, 7u);
  EXPECT_EQ(st.next_work->delivery_id, 9u);
  EXPECT_EQ(st.queued_count, 1u);
  EXPECT_EQ(st.current_work->label, "Message delivery 7");

  // Busy without an accepted delivery: the synthetic work keeps its start time.
  s.deliveries.clear();
  ASSERT_TRUE(derive_agent_status(s, 5, ProviderBusy::Yes, DispatchHold::Keep, 200, std::nullopt));
  ASSERT_TRUE(s.agents[0].status.current_work);
  EXPECT_EQ(s.agents[0].status.current_work->label, kUnattributedWorkLabel);
  EXPECT_EQ(s.agents[0].status.current_work->started_at_ms, 200u);
  ASSERT_TRUE(derive_agent_status(s, 5, ProviderBusy::Yes, DispatchHold::Keep, 300, std::nullopt));
  EXPECT_EQ(s.agents[0].status.current_work->started_at_ms, 200u);

  // A review delivery without a task is provider work labelled by its kind.
  s.deliveries = {open_delivery(42, DeliveryState::Accepted, DeliveryKind::Review)};
  ASSERT_TRUE(derive_agent_status(s, 5, ProviderBusy::Unknown, DispatchHold::Keep, 400, std::nullopt));
  EXPECT_EQ(s.agents[0].status.current_work->kind, AgentWorkKind::ProviderOperation);
  EXPECT_EQ(s.agents[0].status.current_work->label, "Review delivery 42");

  // Queued work with a hold and no current work pauses the agent.
  s.deliveries = {open_delivery(50, DeliveryState::Queued)};
  ASSERT_TRUE(derive_agent_status(s, 5, ProviderBusy::No, DispatchHold::Yes, 500, std::nullopt));
  EXPECT_EQ(s.agents[0].status.phase, AgentPhase::Paused);
  // Same delivery, with only the hold lifted: the phase goes from Paused to Queued.
  ASSERT_TRUE(derive_agent_status(s, 5, ProviderBusy::No, DispatchHold::No, 600, std::nullopt));
  EXPECT_EQ(s.agents[0].status.phase, AgentPhase::Queued);

  // A stopped canonical agent stays stopped when work is queued to it.
  s.agents = {canonical_agent(AgentPhase::Stopped)};
  const AgentStatus stopped = s.agents[0].status;
  // Delivery 50 is still queued here. Taking it into the status would break the rule that a
  // stopped agent carries no queued work.
  auto unchanged = derive_agent_status(s, 5, ProviderBusy::Unknown, DispatchHold::Keep, 700, std::nullopt);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(*unchanged);
  EXPECT_EQ(s.agents[0].status, stopped);

  // The task attempt label prints the attempt even when it is 0.
  Delivery assignment = open_delivery(60, DeliveryState::Queued, DeliveryKind::Assignment);
  // The task id is what makes this a TaskAttempt; the review delivery above had none and became a
  // ProviderOperation.
  assignment.task_id = 11;
  const AgentWorkRef ref = delivery_work_ref(assignment);
  EXPECT_EQ(ref.label, "task 11, attempt 0");
  // The reference leaves the attempt unset, so the 0 appears only in the label.
  EXPECT_FALSE(ref.attempt);
  EXPECT_EQ(ref.kind, AgentWorkKind::TaskAttempt);
}

TEST(AgentStatus, WallClockReadsTheClockHandedIn) {
  platform::TestClock clock;
  // The trailing 123 shows that milliseconds survive and are not cut to whole seconds.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600123)));
  EXPECT_EQ(wall_clock_ms(clock), 1767225600123u);
  // A time before the epoch is clamped to 0; converting -5 straight to an unsigned 64-bit value
  // would give a huge timestamp instead.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(-5)));
  EXPECT_EQ(wall_clock_ms(clock), 0u);
}

}  // namespace
}  // namespace kestrane::manager
