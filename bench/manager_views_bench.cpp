// The inspection views at their limits: the control center of a workspace at every bound
// (512 agents with long work references, 1000 tasks, 4096 deliveries, 2000 events) run
// through all four tiers, and the pages of a 4 MiB section read through to its end. Then
// the UI thread's share of the agents' tools at their bounds: one effectful call (a
// manager's message) with full receipt queues (256 receipts, 4,096 tombstones, 4,096
// namespaces, 2,000 outcomes) through the runtime's save gate, and the admission copy
// of an inspection over a snapshot of about 8 MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "json/record.h"
#include "manager/control_snapshots.h"
#include "manager/engine/observations.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/formats/checks.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/runtime.h"
#include "manager/tools/control_center.h"
#include "manager/tools/inspection_snapshot.h"
#include "manager/tools/inspection_views.h"
#include "manager/tools/tool_engine.h"
#include "manager/tools/tool_receipts.h"
#include "sync/remote_ledger.h"

namespace {

using namespace kestrane::manager;
using kestrane::json::Value;

void BM_ControlCenterOfTheMaximalWorkspace(benchmark::State& state) {
  const Value snapshot = testing::maximal_workspace_snapshot();
  for (auto _ : state) {
    auto out = project_control_center(snapshot, std::nullopt, 1);
    if (!out) state.SkipWithError(out.error().c_str());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ControlCenterOfTheMaximalWorkspace)->Unit(benchmark::kMillisecond);

// One page from the middle of a 4 MiB "audit" section: every page serialises its whole
// section to check the revision, so bytes per second are over the section's size.
void BM_APageOfA4MiBSection(benchmark::State& state) {
  Value audit = Value::array();
  std::size_t size = 0;
  for (std::uint64_t id = 1; size < 4u << 20; ++id) {
    audit.push_back(Value{{"id", id}, {"summary", std::string(1000, 'a')}});
    size += 1030;
  }
  const Value snapshot{{"audit", audit}};
  const std::size_t bytes = kestrane::json::write_json(audit)->size();
  auto first = serve_inspection_view(snapshot, Value{{"section", "audit"}}, 1);
  if (!first) {
    state.SkipWithError(first.error().c_str());
    return;
  }
  const Value arguments{{"section", "audit"}, {"offset", bytes / 2}, {"revision", (*first)["revision"]}};
  for (auto _ : state) {
    auto page = serve_inspection_view(snapshot, arguments, 1);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_APageOfA4MiBSection)->Unit(benchmark::kMillisecond);

// A workspace with a running manager (2) and a worker (3), and every receipt queue full:
// the 256 receipts and 2,000 outcomes are the manager's, the 4,096 tombstones belong to
// the worker's 4,096 ended sessions, one each (so each new receipt retires one of them).
ManagerSnapshot full_receipt_queues(std::string& manager_namespace) {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.groups.push_back({10, 1, "Backend"});
  for (AgentId id : {AgentId{2}, AgentId{3}}) {
    StructuredAgentObservation o;
    o.display_name = id == 2 ? "Lead" : "Builder";
    o.session_id = "session-" + std::to_string(id);
    o.agent_id = id;
    o.workspace_id = 1;
    o.group_id = 10;
    o.generation = 1;
    o.observed_at_ms = 1767225600000;
    o.provider_busy = ProviderBusy::No;
    o.dispatch_paused = DispatchHold::No;
    o.native_tools = NativeToolsReport::Keep;
    (void)record_structured_agent_observation(s, o);
  }
  (void)set_manager_role(s, WorkspaceScope{1}, 2, std::nullopt, std::nullopt);
  (void)update_manager_run_state(s, 2, true);
  manager_namespace = find_session_receipt_namespace(s, 2, "session-2").value_or("");
  std::vector<std::string> ended;
  for (std::size_t i = 0; s.receipt_namespaces.size() < kMaxNamespaces; ++i) {
    const std::string session = "earlier-" + std::to_string(i);
    (void)ensure_session_receipt_namespace(s, 3, session);
    ended.push_back(find_session_receipt_namespace(s, 3, session).value_or(""));
  }
  const std::string body(200, 'r');
  for (std::size_t i = 0; s.receipt_tombstones.size() < kMaxTombstones; ++i) {
    const std::string& ns = ended[i % ended.size()];
    s.receipt_tombstones.push_back(ReceiptTombstone{ns, "old-" + std::to_string(i), 3, fnv_digest_hex("[]"),
                                                    ReceiptClass::Applied, fnv_digest_hex(body)});
  }
  for (std::size_t i = 0; i < kMaxReceipts; ++i) {
    const ToolCallIdentity call{2, manager_namespace, "call-" + std::to_string(i), "[\"kestrane_task\",{}]"};
    (void)append_tool_receipt(s, call, ReceiptClass::Applied, body);
  }
  for (std::size_t i = 0; i < kMaxOutcomes; ++i) {
    const ToolCallIdentity call{2, manager_namespace, "outcome-" + std::to_string(i), "[\"kestrane_task\",{}]"};
    push_tool_outcome(s, call, tool_receipt_id(manager_namespace, call.call_id), body);
  }
  return s;
}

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
    rt.snapshot = snapshot;
    rt.saved_snapshot = snapshot;
  }
  ~SavingRuntime() {
    rt = ManagerRuntime();  // joins the writer before its folder goes
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

// The UI thread's whole share of a manager's kestrane_message, as the dispatcher runs it:
// the replay step, the command-outcome replay, then the handler, its receipt and its
// outcome in one change through the runtime's save gate. Nothing is handed to the writer,
// so every call passes the gate on its own.
void BM_AnEffectfulCallWithFullReceiptQueues(benchmark::State& state) {
  std::string ns;
  const ManagerSnapshot base = full_receipt_queues(ns);
  if (auto valid = validate_manager_snapshot(base); !valid) {
    state.SkipWithError(valid.error().c_str());
    return;
  }
  state.counters["receipts"] = static_cast<double>(base.receipts.size());
  state.counters["tombstones"] = static_cast<double>(base.receipt_tombstones.size());
  state.counters["namespaces"] = static_cast<double>(base.receipt_namespaces.size());
  state.counters["outcomes"] = static_cast<double>(base.outcomes.size());
  SavingRuntime saving(base);
  if (!accepts_changes(saving.rt)) {
    state.SkipWithError(saving.rt.storage_error.c_str());
    return;
  }
  ManagerRuntime& rt = saving.rt;
  std::uint64_t n = 0;
  for (auto _ : state) {
    const std::string call_id = "fresh-" + std::to_string(++n);
    ManagerToolContext c;
    c.call = ToolCall{call_id, "kestrane_message", Value{{"agent", "Builder"}, {"text", "Start on the parser"}}};
    c.canonical_request = canonical_tool_request(c.call.tool, c.call.arguments).value_or("");
    c.namespace_ = ns;
    c.receipt_id = tool_receipt_id(ns, call_id);
    c.workspace = 1;
    c.caller = 2;
    c.message = MessageArguments{"Builder", "Start on the parser", std::nullopt, std::nullopt};
    auto replay = replay_tool_call_receipt(rt.snapshot, 2, ns, c.call);
    if (!std::holds_alternative<FreshCall>(replay)) state.SkipWithError("not fresh");
    if (recorded_outcome_reply(rt.snapshot, 2, c.receipt_id, c.canonical_request)) state.SkipWithError("replayed");
    auto reply = run_manager_tool_gated(
        rt, [&](ManagerSnapshot& s) { return execute_manager_tool_call(s, c, 1767225600000); });
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["tombstones_after"] = static_cast<double>(rt.snapshot.receipt_tombstones.size());
}
// Each call retires one ended session's tombstone and queues one message to the worker:
// 200 calls stay within the tombstones there are and the workspace's 256 pending deliveries.
BENCHMARK(BM_AnEffectfulCallWithFullReceiptQueues)->Iterations(200)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// Where the call's time goes, part by part: 0 the gate's undo copy of the snapshot, 1 its
// validation, 2 a whole size encoding (the gate now measures only what changed), 3 the
// replay step, 4 the engine's send_message (inside the gate: no copy or validation of its
// own), 5 the receipt append (retiring one ended session's tombstone), 6 the outcome push.
void BM_ThePartsOfAnEffectfulCall(benchmark::State& state) {
  std::string ns;
  const ManagerSnapshot base = full_receipt_queues(ns);
  ManagerSnapshot s = base;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: { ManagerSnapshot c = base; benchmark::DoNotOptimize(c); break; }
      case 1: { auto v = validate_manager_snapshot(s); benchmark::DoNotOptimize(v); break; }
      case 2: { auto v = gate_snapshot_candidate(s); benchmark::DoNotOptimize(v); break; }
      case 4: case 5: case 6: {
        state.PauseTiming();
        ManagerSnapshot c = base;
        state.ResumeTiming();
        const ToolCallIdentity id{2, ns, "zz", "[]"};
        if (state.range(0) == 4) {
          MessageSend m{2, 3, "hi", "corr", std::nullopt};
          auto v = send_structured_message(c, m, 1767225600000);
          benchmark::DoNotOptimize(v);
        } else if (state.range(0) == 5) {
          auto v = append_tool_receipt(c, id, ReceiptClass::Applied, "body");
          benchmark::DoNotOptimize(v);
        } else {
          push_tool_outcome(c, id, "native:zz", "body");
        }
        state.PauseTiming();
        { ManagerSnapshot drop = std::move(c); }
        state.ResumeTiming();
        break;
      }
      case 3: { auto v = replay_tool_call_receipt(s, 2, ns, ToolCall{"zz", "kestrane_message", Value::object()}); benchmark::DoNotOptimize(v); break; }
    }
  }
}
BENCHMARK(BM_ThePartsOfAnEffectfulCall)->DenseRange(0, 6)->ArgName("part")->Unit(benchmark::kMicrosecond);

// The UI thread's part of an inspection's admission over a snapshot of
// about 8 MB: the runtime's view of the new revision (the one copy of the snapshot the
// workers share), the capability entries and the configuration; the worker does the rest.
void BM_InspectionAdmissionOfAn8MBSnapshot(benchmark::State& state) {
  ManagerRuntime rt;
  rt.snapshot = fresh_manager_snapshot();
  rt.snapshot.groups.push_back({10, 1, "Backend"});
  for (std::uint64_t i = 0; i < 4000; ++i) {
    AuditRecord e;
    e.sequence = i + 1;
    e.actor = "Agent(AgentId(2))";
    e.action = "note";
    e.detail = std::string(2000, 'a');
    rt.snapshot.audit.push_back(std::move(e));
  }
  const std::size_t bytes = encode_manager_state_compact(rt.snapshot).value_or("").size();
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  for (auto _ : state) {
    rt.revision += 1;  // a change since the last admission: the view is copied anew
    auto view = cached_manager_view(rt);
    InspectionContext context;
    context.workspace_id = 1;
    context.agent_id = 2;
    context.workspace_name = "Project";
    for (int i = 0; i < 32; ++i)
      context.provider_capabilities.push_back(Value{{"agent", "Agent " + std::to_string(i)}, {"phase", "ready"}});
    context.configuration = Value{{"workspace_configuration_revision", std::string(64, '0')},
                                  {"collaboration", Value::object()}};
    benchmark::DoNotOptimize(view);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_InspectionAdmissionOfAn8MBSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
