// The manager's snapshot at its limits: 1000 tasks of 128 dependencies each, 4096
// deliveries, full outcome, event and audit queues, full receipt, tombstone and namespace
// bounds, about 8 MiB indented. Validation runs after every change of manager state, the
// encoding on every save and the reading once at start; a tool call looks a receipt up.
//
// Also the runtime around it: one change through the save gate (undo copy, eviction,
// validation, size gate) on a snapshot of about 1 MiB and on the one at the limit, the
// copy handed to the writer, and an 8 MiB commit from its hand-over to its acknowledgement
// by the real writer thread on a temporary folder.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/runtime.h"
#include "sync/remote_ledger.h"

namespace {

using namespace kestrane::manager;

// How many records of each list a generated snapshot holds.
struct Scale {
  std::size_t dependencies = kMaxDependencies;
  std::size_t deliveries = kMaxDeliveries;
  std::size_t outcomes = kMaxOutcomes;
  std::size_t events = kMaxPendingEvents;
  std::size_t audit = kAuditCapacity;
  std::size_t namespaces = kMaxNamespaces;
  std::size_t tombstones = kMaxTombstones;
  std::size_t receipts = kMaxReceipts;
  std::size_t diagnostics = kMaxPayloadDiagnostics;
};

// About 1 MiB indented: the 1000 tasks with a few dependencies, a tenth of the rest.
constexpr Scale kOneMebibyte{4, 256, 200, 100, 200, 100, 100, 100, 16};

ManagerSnapshot snapshot_at_limits(const Scale& scale = {}) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.next_id = 100000;
  for (AgentId a = 1; a <= 64; ++a) {
    AgentRecord agent;
    agent.id = a;
    agent.workspace_id = 1 + a % 4;
    agent.group_id = 1;
    agent.display_name = "Agent " + std::to_string(a);
    agent.active = true;
    agent.session_id = "session-" + std::to_string(a);
    s.agents.push_back(agent);
  }
  for (TaskId t = 1; t <= kMaxTasks; ++t) {
    ManagedTask task;
    task.id = t;
    task.workspace_id = 1;
    task.group_id = 1;
    task.title = "Task " + std::to_string(t);
    task.description = "Describe the work of task " + std::to_string(t) + ".";
    task.acceptance_criteria = "The tests pass.";
    task.state = ManagedTaskState::Queued;
    for (TaskId d = t > scale.dependencies ? t - scale.dependencies : 1; d < t; ++d) task.dependencies.push_back(d);
    s.tasks.push_back(std::move(task));
  }
  for (DeliveryId d = 1; d <= scale.deliveries; ++d) {
    Delivery delivery;
    delivery.id = 10000 + d;
    delivery.workspace_id = 1 + d % 4;
    delivery.target_agent_id = 1 + d % 64;
    delivery.kind = DeliveryKind::Message;
    delivery.state = d % 32 == 0 ? DeliveryState::Queued : DeliveryState::Finished;
    delivery.payload = std::string(560, 'p');
    delivery.correlation_id = "chain-" + std::to_string(d % 100);
    delivery.sender_agent_id = 1 + (d + 1) % 64;
    s.deliveries.push_back(std::move(delivery));
  }
  for (std::size_t i = 0; i < scale.outcomes; ++i) {
    s.outcomes.push_back({1, "decision-" + std::to_string(i / 16), "c" + std::to_string(i),
                          R"({"op":"assign_task","task_id":11,"expected_task_revision":2,"agent_id":5})", true,
                          "Assigned"});
  }
  for (std::size_t i = 0; i < scale.events; ++i) {
    PendingManagerEvent e;
    e.id = 20000 + i;
    e.manager_id = 1;
    e.summary = "Task " + std::to_string(i % 1000) + " changed to AwaitingReview";
    e.trigger_kind = ManagerTriggerKind::TaskStateChanged;
    e.subject_id = i % 1000;
    e.occurrence_count = 1;
    s.pending_events.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < scale.audit; ++i) append_audit_record(s, "User", "assign_task", "task=1 attempt=1");
  for (std::size_t i = 0; i < scale.namespaces; ++i) {
    s.receipt_namespaces.push_back({"ns-" + std::to_string(i), 1 + i % 64, false, fnv_digest_hex(std::to_string(i))});
  }
  for (std::size_t i = 0; i < scale.tombstones; ++i) {
    s.receipt_tombstones.push_back({"ns-" + std::to_string(i), "call-" + std::to_string(i), 1 + i % 64,
                                    "0123456789abcdef", ReceiptClass::Applied, "fedcba9876543210"});
  }
  for (std::size_t i = 0; i < scale.receipts; ++i) {
    s.receipts.push_back({"ns-" + std::to_string(i), "recent-" + std::to_string(i), 1 + i % 64, "0123456789abcdef",
                          ReceiptClass::Applied, std::string(200, 'b'), 200, "fedcba9876543210"});
  }
  for (std::size_t i = 0; i < scale.diagnostics; ++i) {
    s.payload_diagnostics.push_back({"manager_control_payload", 65536, 70000, "tasks", 60000, "call", "0123456789abcdef"});
  }
  return s;
}

[[noreturn]] void fail(std::string_view why) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

const ManagerSnapshot& limits() {
  static const ManagerSnapshot s = [] {
    ManagerSnapshot snapshot = snapshot_at_limits();
    if (auto valid = validate_manager_snapshot(snapshot); !valid) std::abort();
    return snapshot;
  }();
  return s;
}

const ManagerSnapshot& one_mebibyte() {
  static const ManagerSnapshot s = [] {
    ManagerSnapshot snapshot = snapshot_at_limits(kOneMebibyte);
    if (auto valid = validate_manager_snapshot(snapshot); !valid) fail(valid.error());
    return snapshot;
  }();
  return s;
}

// The limit snapshot as the gate keeps it (old delivery payloads evicted), its task
// descriptions grown or its delivery payloads shortened until the indented document is
// just under the gate's 8,323,072 bytes.
const ManagerSnapshot& at_the_gate() {
  static const ManagerSnapshot s = [] {
    ManagerSnapshot snapshot = limits();
    evict_delivery_payloads(snapshot);
    const std::uint64_t target = kSnapshotGateLimit - 4096;
    for (std::uint64_t now; (now = encode_manager_state_pretty(snapshot).value().size()) > target;) {
      const std::size_t each = (now - target) / snapshot.deliveries.size() + 1;
      for (auto& d : snapshot.deliveries) d.payload.resize(d.payload.size() > each ? d.payload.size() - each : 0);
    }
    const std::uint64_t now = encode_manager_state_pretty(snapshot).value().size();
    const std::size_t each = (target - now) / snapshot.tasks.size();
    for (auto& t : snapshot.tasks) t.description += std::string(each, 'd');
    if (auto valid = validate_manager_snapshot(snapshot); !valid) fail(valid.error());
    if (auto gate = gate_snapshot_candidate(snapshot); !gate) fail(gate.error());
    return snapshot;
  }();
  return s;
}

const std::string& limits_text() {
  static const std::string text = encode_manager_state_pretty(limits()).value();
  return text;
}

void BM_ValidateSnapshotAtLimits(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(validate_manager_snapshot(limits()));
}
BENCHMARK(BM_ValidateSnapshotAtLimits)->Unit(benchmark::kMillisecond);

void BM_ValidateTaskGraph(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(validate_task_graph(limits().tasks));
}
BENCHMARK(BM_ValidateTaskGraph)->Unit(benchmark::kMicrosecond);

void BM_EncodeStatePretty(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(encode_manager_state_pretty(limits()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * limits_text().size()));
  state.counters["document_bytes"] = static_cast<double>(limits_text().size());
}
BENCHMARK(BM_EncodeStatePretty)->Unit(benchmark::kMillisecond);

void BM_ReadState(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_manager_snapshot_json(limits_text()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * limits_text().size()));
}
BENCHMARK(BM_ReadState)->Unit(benchmark::kMillisecond);

void BM_DeepCopy(benchmark::State& state) {
  for (auto _ : state) {
    ManagerSnapshot copy = limits();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_DeepCopy)->Unit(benchmark::kMillisecond);

void BM_FindToolReceiptInTheLastTombstone(benchmark::State& state) {
  const auto& last = limits().receipt_tombstones.back();
  for (auto _ : state) benchmark::DoNotOptimize(find_tool_receipt(limits(), last.actor_id, last.namespace_, last.call_id));
}
BENCHMARK(BM_FindToolReceiptInTheLastTombstone)->Unit(benchmark::kMicrosecond);

// A runtime that saves into a fresh temporary folder, holding `snapshot` as saved.
struct SavingRuntime {
  std::filesystem::path folder;
  ManagerRuntime rt;

  explicit SavingRuntime(const ManagerSnapshot& snapshot) {
    char pattern[] = "/tmp/kestrane-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    ManagerStateLoad load;
    load.ledger_check = kestrane::sync::validate_remote_command_ledger;
    load.path = folder / "config" / "manager-state.json";
    load.settings_loaded = true;
    rt = load_manager_state(load);
    if (!accepts_changes(rt)) fail(rt.storage_error);
    rt.snapshot = snapshot;
    rt.saved_snapshot = snapshot;
  }
  ~SavingRuntime() {
    rt = ManagerRuntime();  // joins the writer before its folder goes
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  // Waits for the commit in flight.
  void acknowledge() {
    while (rt.pending_commit) {
      take_acknowledgements(rt);
      if (rt.pending_commit) std::this_thread::yield();
    }
    if (!rt.storage_error.empty()) fail(rt.storage_error);
  }
};

// One kept change of a task's description through the gate; nothing is handed over, so
// each iteration's change passes the gate alone.
void gated_change(benchmark::State& state, const ManagerSnapshot& snapshot) {
  SavingRuntime saving(snapshot);
  std::uint64_t n = 0;
  for (auto _ : state) {
    auto kept = save_gated_mutation(saving.rt, [&](ManagerSnapshot& s) -> Outcome<void> {
      s.tasks[500].description = "Describe the work, take " + std::to_string(++n) + ".";
      return {};
    });
    if (!kept) fail(kept.error());
  }
  state.counters["document_bytes"] = static_cast<double>(saving.rt.measured_size->bytes);
}

void BM_GatedChangeAtOneMebibyte(benchmark::State& state) { gated_change(state, one_mebibyte()); }
BENCHMARK(BM_GatedChangeAtOneMebibyte)->Unit(benchmark::kMillisecond);

void BM_GatedChangeAtTheLimit(benchmark::State& state) { gated_change(state, at_the_gate()); }
BENCHMARK(BM_GatedChangeAtTheLimit)->Unit(benchmark::kMillisecond);

// A gated change after a change the dispatch cycle made directly (an agent's record): the
// lengths known to the gate are of an older revision, so everything is measured again.
void BM_GatedChangeAfterALiveChangeAtTheLimit(benchmark::State& state) {
  SavingRuntime saving(at_the_gate());
  std::uint64_t n = 0;
  for (auto _ : state) {
    saving.rt.snapshot.agents[3].display_name = "Agent " + std::to_string(++n % 10);
    note_live_change(saving.rt);
    auto kept = save_gated_mutation(saving.rt, [&](ManagerSnapshot& s) -> Outcome<void> {
      s.tasks[500].description = "Describe the work, take " + std::to_string(n) + ".";
      return {};
    });
    if (!kept) fail(kept.error());
  }
}
BENCHMARK(BM_GatedChangeAfterALiveChangeAtTheLimit)->Unit(benchmark::kMillisecond);

// A refused change: the closure changed the snapshot, then failed; the undo puts it back.
void BM_RefusedChangeAtTheLimit(benchmark::State& state) {
  SavingRuntime saving(at_the_gate());
  for (auto _ : state) {
    auto refused = save_gated_mutation(saving.rt, [&](ManagerSnapshot& s) -> Outcome<void> {
      s.tasks[500].description = "changed";
      return refuse("no");
    });
    if (refused) std::abort();
  }
}
BENCHMARK(BM_RefusedChangeAtTheLimit)->Unit(benchmark::kMillisecond);

void BM_SizeGateAtTheLimit(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(gate_snapshot_candidate(at_the_gate()));
}
BENCHMARK(BM_SizeGateAtTheLimit)->Unit(benchmark::kMillisecond);

// The UI thread's share of a save: the copy put on the commit queue (the writer's write
// and acknowledgement are waited for outside the timing).
void BM_HandOverAtTheLimit(benchmark::State& state) {
  SavingRuntime saving(at_the_gate());
  for (auto _ : state) {
    saving.rt.dirty = true;
    hand_over(saving.rt);
    if (!saving.rt.pending_commit) std::abort();
    state.PauseTiming();
    saving.acknowledge();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HandOverAtTheLimit)->Unit(benchmark::kMillisecond);

// An 8 MiB commit from the hand-over to its acknowledgement: the writer encodes, writes,
// flushes and replaces both files.
void BM_CommitToAcknowledgementAtTheLimit(benchmark::State& state) {
  SavingRuntime saving(at_the_gate());
  for (auto _ : state) {
    saving.rt.dirty = true;
    hand_over(saving.rt);
    saving.acknowledge();
  }
}
BENCHMARK(BM_CommitToAcknowledgementAtTheLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
