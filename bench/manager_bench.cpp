// The manager's snapshot at its limits: 1000 tasks of 128 dependencies each, 4096
// deliveries, full outcome, event and audit queues, full receipt, tombstone and namespace
// bounds, about 8 MiB indented. Validation runs after every change of manager state, the
// encoding on every save and the reading once at start; a tool call looks a receipt up.
#include <benchmark/benchmark.h>

#include <string>

#include "manager/checks.h"
#include "manager/encoding.h"
#include "manager/receipts.h"

namespace {

using namespace kestrane::manager;

ManagerSnapshot snapshot_at_limits() {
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
    for (TaskId d = t > kMaxDependencies ? t - kMaxDependencies : 1; d < t; ++d) task.dependencies.push_back(d);
    s.tasks.push_back(std::move(task));
  }
  for (DeliveryId d = 1; d <= kMaxDeliveries; ++d) {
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
  for (std::size_t i = 0; i < kMaxOutcomes; ++i) {
    s.outcomes.push_back({1, "decision-" + std::to_string(i / 16), "c" + std::to_string(i),
                          R"({"op":"assign_task","task_id":11,"expected_task_revision":2,"agent_id":5})", true,
                          "Assigned"});
  }
  for (std::size_t i = 0; i < kMaxPendingEvents; ++i) {
    PendingManagerEvent e;
    e.id = 20000 + i;
    e.manager_id = 1;
    e.summary = "Task " + std::to_string(i % 1000) + " changed to AwaitingReview";
    e.trigger_kind = ManagerTriggerKind::TaskStateChanged;
    e.subject_id = i % 1000;
    e.occurrence_count = 1;
    s.pending_events.push_back(std::move(e));
  }
  for (std::size_t i = 0; i < kAuditCapacity; ++i) append_audit_record(s, "User", "assign_task", "task=1 attempt=1");
  for (std::size_t i = 0; i < kMaxNamespaces; ++i) {
    s.receipt_namespaces.push_back({"ns-" + std::to_string(i), 1 + i % 64, false, fnv_digest_hex(std::to_string(i))});
  }
  for (std::size_t i = 0; i < kMaxTombstones; ++i) {
    s.receipt_tombstones.push_back({"ns-" + std::to_string(i), "call-" + std::to_string(i), 1 + i % 64,
                                    "0123456789abcdef", ReceiptClass::Applied, "fedcba9876543210"});
  }
  for (std::size_t i = 0; i < kMaxReceipts; ++i) {
    s.receipts.push_back({"ns-" + std::to_string(i), "recent-" + std::to_string(i), 1 + i % 64, "0123456789abcdef",
                          ReceiptClass::Applied, std::string(200, 'b'), 200, "fedcba9876543210"});
  }
  for (std::size_t i = 0; i < kMaxPayloadDiagnostics; ++i) {
    s.payload_diagnostics.push_back({"manager_control_payload", 65536, 70000, "tasks", 60000, "call", "0123456789abcdef"});
  }
  return s;
}

const ManagerSnapshot& limits() {
  static const ManagerSnapshot s = [] {
    ManagerSnapshot snapshot = snapshot_at_limits();
    if (auto valid = validate_manager_snapshot(snapshot); !valid) std::abort();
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

}  // namespace
