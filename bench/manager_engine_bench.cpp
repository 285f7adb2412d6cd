// The manager engine on a snapshot at its limits: 64 agents, 1000 tasks, 4096 deliveries,
// about 8 MiB indented. One assignment, one finished turn, a handoff run that dispatches
// 32 receipts and a decision of 16 commands, each applied to a fresh copy of that
// snapshot (the copy is not timed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "manager/engine/deliveries.h"
#include "manager/engine/engine.h"
#include "manager/engine/events.h"
#include "manager/engine/handoffs.h"
#include "manager/engine/observations.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/turns.h"

namespace {

using namespace kestrane::manager;
using kestrane::store::Specialty;

// One fixed time in milliseconds goes into the observations and the engine calls that take a time,
// so setup and runs do not depend on the clock.
constexpr std::uint64_t kNow = 1767225600000;
constexpr WorkspaceId kWorkspace = 1;
constexpr GroupId kRoom = 10;
constexpr AgentId kManager = 1;

// For setup steps: a failure there would leave a snapshot not worth timing, so the whole program
// stops. The timed loops report through SkipWithError instead and end only their own benchmark.
void must(bool ok) {
  if (!ok) std::abort();
}

// Agents 1..64 (1 the running workspace manager); 1000 tasks, the first 64 in review by
// the manager and waiting for their handoff, the rest to do; 4096 deliveries, all settled
// but one sent to agent 2; long task descriptions bring the document to about 8 MiB (old
// delivery payloads are evicted beyond their budget).
ManagerSnapshot engine_at_limits() {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.groups.push_back({kRoom, kWorkspace, "Backend"});
  for (AgentId a = 1; a <= 64; ++a) {
    StructuredAgentObservation o;
    o.display_name = "Agent " + std::to_string(a);
    o.session_id = "session-" + std::to_string(a);
    o.agent_id = a;
    o.workspace_id = kWorkspace;
    o.group_id = kRoom;
    o.generation = 1;
    o.observed_at_ms = kNow;
    // Idle and not held, the condition in which select_next_dispatch finds agent 2 below.
    o.provider_busy = ProviderBusy::No;
    o.dispatch_paused = DispatchHold::No;
    must(record_structured_agent_observation(s, o).has_value());
  }
  must(set_manager_role(s, WorkspaceScope{kWorkspace}, kManager, std::nullopt, std::nullopt).has_value());
  must(update_manager_run_state(s, kManager, true).has_value());
  for (TaskId i = 0; i < kMaxTasks; ++i) {
    ManagedTask t;
    // Ids come from the snapshot's own counter, not from i, so tasks and deliveries never share
    // one; the benchmarks read ids back from the records.
    t.id = next_manager_id(s);
    t.workspace_id = kWorkspace;
    t.group_id = kRoom;
    t.title = "Task " + std::to_string(i);
    // 1000 descriptions of 4200 bytes give about 4.2 MB of the document.
    t.description = std::string(4200, 'd');
    t.acceptance_criteria = "The tests pass.";
    t.revision = 1;
    if (i < 64) {
      t.state = ManagedTaskState::AwaitingReview;
      // Agents 2 to 33 get two reviewed tasks each: i = 0 and i = 32 both go to agent 2. The
      // assignee has to be set before the result, which dereferences it.
      t.assignee_id = 2 + i % 32;
      t.reviewer_id = kManager;
      t.attempt = 1;
      t.result = TaskResult{"Done", {}, false, AssigneeSubmitted{*t.assignee_id, 1}};
    }
    s.tasks.push_back(std::move(t));
  }
  // Stops one short of the bound, leaving room for the delivery enqueued below.
  for (std::size_t i = 0; i + 1 < kMaxDeliveries; ++i) {
    Delivery d;
    d.id = next_manager_id(s);
    d.workspace_id = kWorkspace;
    // Spreads the settled deliveries over agents 2 to 63: i = 61 goes to 63, i = 62 to 2 again.
    d.target_agent_id = 2 + i % 62;
    d.kind = DeliveryKind::UserInstruction;
    d.state = DeliveryState::Finished;
    d.payload = std::string(1000, 'p');
    s.deliveries.push_back(std::move(d));
  }
  auto sent = enqueue_delivery(s, kWorkspace, 2, std::nullopt, 0, DeliveryKind::UserInstruction, "Look", std::nullopt,
                               kNow);
  must(sent.has_value());
  // The open delivery is taken step by step through the engine to a started turn. Agent 2's other
  // deliveries are Finished, so this is the one to select, and BM_TurnFinishedAtLimits later ends
  // the same turn id.
  must(select_next_dispatch(s, 2).has_value());
  must(update_delivery_state(s, *sent, "req", kNow).has_value());
  must(apply_agent_session_event(s, {2, 1, TurnStartedEvent{*sent, "turn"}}, kNow).has_value());
  // The tasks and settled deliveries were pushed straight into the lists, past the engine, so the
  // result is validated as a whole.
  must(validate_manager_snapshot(s).has_value());
  return s;
}

// Built once, on the first call. Each benchmark calls it before its loop, which keeps the costly
// construction out of the timing, and changes only copies.
const ManagerSnapshot& base() {
  static const ManagerSnapshot s = engine_at_limits();
  return s;
}

// Each of the 32 builders (2..33) hands its work to a reviewer of its own: agents 34..64
// and the manager.
kestrane::store::Graph review_graph() {
  kestrane::store::Graph g;
  for (AgentId b = 2; b < 34; ++b) {
    // Builder 2 hands to 34 and builder 32 to 64; builder 33 would need agent 65, which does not
    // exist, so the manager takes its place.
    const AgentId r = b == 33 ? kManager : b + 32;
    g.specialties[b] = {Specialty::Builder};
    g.specialties[r] = {Specialty::Reviewer};
    kestrane::store::Link l;
    l.from = b;
    l.to = r;
    l.kind = kestrane::store::LinkKind::Handoff;
    l.from_role = Specialty::Builder;
    l.to_role = Specialty::Reviewer;
    g.links.push_back(l);
  }
  return g;
}

void BM_AssignTaskAtLimits(benchmark::State& state) {
  const TaskId todo = base().tasks.back().id;
  for (auto _ : state) {
    state.PauseTiming();
    ManagerSnapshot s = base();
    state.ResumeTiming();
    // Revision 1 is what the setup gave every task, and the last task lies beyond the 64 in
    // review, so it is still unassigned.
    auto applied = apply_manager_command(s, kManager, AssignTaskCommand{todo, 1, 40}, kNow);
    if (!applied) {
      state.SkipWithError(applied.error().c_str());
      break;
    }
    // Moving the copy into an inner scope frees its megabytes while the clock is stopped. Left to
    // the end of the iteration, the destructor would run after ResumeTiming and be counted.
    state.PauseTiming();
    { ManagerSnapshot gone = std::move(s); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_AssignTaskAtLimits)->Unit(benchmark::kMillisecond);

void BM_TurnFinishedAtLimits(benchmark::State& state) {
  // Relies on the open delivery being last in the list, as it was enqueued after the settled ones.
  const DeliveryId sent = base().deliveries.back().id;
  for (auto _ : state) {
    state.PauseTiming();
    ManagerSnapshot s = base();
    state.ResumeTiming();
    auto applied =
        apply_agent_session_event(s, {2, 1, TurnFinishedEvent{sent, "turn", "Done", TurnOutcome::Completed}}, kNow);
    // The call can succeed and still return false, so both are checked; otherwise a turn that
    // settled nothing would be timed as a finished one.
    if (!applied || !*applied) {
      state.SkipWithError("turn not settled");
      break;
    }
    state.PauseTiming();
    { ManagerSnapshot gone = std::move(s); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_TurnFinishedAtLimits)->Unit(benchmark::kMicrosecond);

void BM_HandoffRunDispatching32(benchmark::State& state) {
  // The journal already knows the tasks; 32 of the reviews changed since.
  ManagerSnapshot prepared = base();
  must(run_automatic_handoffs(prepared, {}, kNow).has_value());
  // Tasks 0 to 31 belong to builders 2 to 33, one each, so every handoff link has one review to
  // dispatch. Tasks 32 to 63 keep their cursors.
  for (std::size_t i = 0; i < 32; ++i) prepared.handoffs.cursors.erase(prepared.tasks[i].id);
  const std::vector<WorkspaceGraph> workspaces{{kWorkspace, review_graph()}};
  for (auto _ : state) {
    state.PauseTiming();
    ManagerSnapshot s = prepared;
    state.ResumeTiming();
    auto run = run_automatic_handoffs(s, workspaces, kNow);
    if (!run) {
      state.SkipWithError(run.error().c_str());
      break;
    }
    state.PauseTiming();
    // Counted with the clock stopped: a run may succeed without dispatching everything, and would
    // then look faster than it is.
    std::size_t delivered = 0;
    for (const auto& r : s.handoffs.receipts) delivered += r.state == HandoffState::Delivered;
    if (delivered != 32) {
      state.SkipWithError("not every receipt was dispatched");
      break;
    }
    { ManagerSnapshot gone = std::move(s); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandoffRunDispatching32)->Unit(benchmark::kMillisecond);

void BM_DecisionOf16Commands(benchmark::State& state) {
  ManagerSnapshot prepared = base();
  // Gives the manager a reason for a turn. begin_manager_turn can succeed without opening one,
  // hence the second check on its result, and the decision must carry the id of the turn opened
  // here.
  must(trigger_manager(prepared, kManager, ManagerTriggerKind::WorkerReport, 1, 1, "report", std::nullopt, kNow)
           .has_value());
  auto turn = begin_manager_turn(prepared, kManager, 1, 0);
  must(turn && turn->turn);
  ControlDecision decision;
  decision.version = 1;
  decision.decision_id = turn->turn->decision_id;
  for (const auto& m : prepared.managers)
    if (m.agent_id == kManager) decision.role_revision = m.role_revision;
  decision.summary = "Assign the next tasks";
  for (std::size_t i = 0; i < 16; ++i) {
    // Takes the last 16 tasks backwards, indices 999 to 984, for agents 34 to 49, so no task or
    // agent occurs twice. The revisions are read from the same snapshot the decision is applied
    // to.
    const ManagedTask& t = prepared.tasks[prepared.tasks.size() - 1 - i];
    decision.commands.push_back({"c" + std::to_string(i), AssignTaskCommand{t.id, t.revision, 34 + i}});
  }
  for (auto _ : state) {
    state.PauseTiming();
    ManagerSnapshot s = prepared;
    state.ResumeTiming();
    auto applied = apply_manager_control_decision(s, kManager, decision, kNow);
    if (!applied) {
      state.SkipWithError(applied.error().c_str());
      break;
    }
    state.PauseTiming();
    // An accepted decision still carries an outcome per command, so success of the call alone does
    // not show that the assignments were made.
    if (!applied->outcomes.back().success) {
      state.SkipWithError(applied->outcomes.back().message.c_str());
      break;
    }
    { ManagerSnapshot gone = std::move(s); }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DecisionOf16Commands)->Unit(benchmark::kMillisecond);

// The result is the document_bytes counter, not the time: the encoding happens once before the
// loop, and a single iteration is enough to report it.
void BM_EngineSnapshotBytes(benchmark::State& state) {
  const std::string text = encode_manager_state_pretty(base()).value();
  for (auto _ : state) benchmark::DoNotOptimize(text.size());
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EngineSnapshotBytes)->Iterations(1);

}  // namespace
