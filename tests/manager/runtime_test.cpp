// The manager runtime against real files and its real writer thread: the save gate's
// refusals, undo and size limit, the gauge, saving both files together under one
// generation, what a failed or interrupted save leaves, and the release of deliveries and
// interrupts only after the save that records them, once each.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "manager/engine/receipts.h"
#include "manager/engine_fixture.h"
#include "manager/formats/checks.h"
#include "manager/records/commands_json.h"
#include "manager/formats/encoding.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/generate.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/response.h"
#include "manager/runtime/runtime.h"
#include "manager/runtime/state_file.h"
#include "manager/test_files.h"
#include "manager/tools/tool_engine.h"
#include "manager/view/view_gauge.h"
#include "plans/plans_index.h"
#include "support/temp_dir.h"
#include "sync/remote_ledger.h"

namespace kestrane::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::apply_ok;
using testing::compact;
using testing::create_command;
using testing::create_task_in;
using testing::dispatched;
using testing::expect_valid;
using testing::kManager;
using testing::kNow;
using testing::kNowSeconds;
using testing::kOther;
using testing::kPlanRevision;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorker;
using testing::kWorkspace;
using testing::observation_of;
using testing::slurp;
using testing::standard_workspace;
using testing::task;

// A runtime over a temporary configuration folder.
struct Profile {
  kestrane::testing::TempDir dir{"kestrane-runtime"};
  fs::path folder = dir / "config";
  fs::path state = folder / "manager-state.json";
  fs::path index = folder / "plans-index.json";

  ManagerRuntime load(bool settings_loaded = true) const {
    ManagerStateLoad l;
    l.path = state;
    l.settings_loaded = settings_loaded;
    l.now_ms = kNow;
    l.ledger_check = sync::validate_remote_command_ledger;
    return load_manager_state(l);
  }
  void seed(const ManagerSnapshot& s) const {
    fs::create_directories(folder);
    ASSERT_TRUE(write_manager_state_file(state, s, {}));
  }
};

// Runs the runtime's step until nothing waits for the writer.
bool settle(ManagerRuntime& rt) {
  for (int i = 0; i < 5000; ++i) {
    apply_manager_response(rt, kNowSeconds);
    if (!rt.pending_commit && !rt.dirty) return true;
    if (!rt.storage_error.empty() && !rt.pending_commit) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Waits for the acknowledgement of the commit in flight.
bool acknowledged(ManagerRuntime& rt) {
  for (int i = 0; i < 5000 && rt.pending_commit; ++i) {
    take_acknowledgements(rt);
    if (rt.pending_commit) std::this_thread::sleep_for(1ms);
  }
  return !rt.pending_commit;
}

Outcome<std::string> create(ManagerRuntime& rt, std::string title = "Task") {
  return apply_manager_command_gated(rt, std::nullopt, create_command(kRoom, std::move(title)));
}

TEST(SaveGate, RefusesWhileACommitIsInFlightAndUndoesFailedChanges) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  ASSERT_TRUE(create(rt));
  EXPECT_TRUE(rt.dirty);
  apply_manager_response(rt, kNowSeconds);  // hands the change over
  ASSERT_TRUE(rt.pending_commit);
  const std::uint64_t revision = rt.revision;
  EXPECT_EQ(create(rt).error(), kGateRefusal);
  EXPECT_EQ(rt.revision, revision) << "a refusal before the closure counts nothing";
  ASSERT_TRUE(settle(rt));
  EXPECT_TRUE(accepts_changes(rt));

  // A closure that changes and then fails leaves the snapshot byte for byte.
  const std::string before = compact(rt.snapshot);
  const bool dirty = rt.dirty;
  auto failed = save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s.tasks.clear();
    append_audit_record(s, "User", "oops", "half done");
    return refuse("closure failed");
  });
  EXPECT_EQ(failed.error(), "closure failed");
  EXPECT_EQ(compact(rt.snapshot), before);
  EXPECT_EQ(rt.revision, revision + 1);
  EXPECT_EQ(rt.dirty, dirty);
  // So does a change the checks refuse.
  auto invalid = save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s.next_id = 0;
    return {};
  });
  EXPECT_EQ(invalid.error(), "Unsupported manager snapshot version or ID counter");
  EXPECT_EQ(compact(rt.snapshot), before);

  // The cached view is shared until the revision moves.
  auto view = cached_manager_view(rt);
  EXPECT_EQ(cached_manager_view(rt), view);
  ASSERT_TRUE(create(rt, "Another"));
  auto next = cached_manager_view(rt);
  EXPECT_NE(next, view);
  EXPECT_NE(next->task(next->snapshot.tasks.back().id), nullptr);
  EXPECT_EQ(view->snapshot.tasks.size() + 1, next->snapshot.tasks.size()) << "an old view never changes";
}

// A candidate of exactly `bytes` pretty bytes: tasks fill it, with deliveries second.
ManagerSnapshot candidate_of(std::size_t bytes) {
  ManagerSnapshot s = standard_workspace();
  for (int i = 0; i < 4; ++i) {
    auto queued = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction,
                                   std::string(20000, 'd'), std::nullopt, kNow);
    EXPECT_TRUE(queued) << queued.error();
  }
  const TaskId first = create_task_in(s);
  ManagedTask model = task(s, first);
  model.description.assign(65000, 'a');
  task(s, first) = model;
  auto size = [&] { return encode_manager_state_pretty(s).value().size(); };
  while (size() + 70000 < bytes) {
    ManagedTask copy = model;
    copy.id = next_manager_id(s);
    s.tasks.push_back(copy);
  }
  ManagedTask last = model;
  last.id = next_manager_id(s);
  last.description = "x";
  s.tasks.push_back(last);
  s.tasks.back().description.assign(1 + bytes - size(), 'a');
  EXPECT_EQ(size(), bytes);
  return s;
}

// The gauge's two records: the gate's measurement counts only at the current revision;
// otherwise the last save tells the size, pending unless it is of the current revision.
TEST(SaveGate, TheGaugeReadsTheMeasuredThenTheSavedRecord) {
  struct Case {
    const char* name;
    std::optional<SizeRecord> measured, saved;
    SnapshotGauge gauge;
  };
  const std::uint64_t now = 7;
  const Case cases[] = {
      {"neither", std::nullopt, std::nullopt, {std::nullopt, true, 8388608}},
      {"measured now", SizeRecord{now, 500}, std::nullopt, {500, false, 8388608}},
      {"measured now beats saved", SizeRecord{now, 500}, SizeRecord{now, 400}, {500, false, 8388608}},
      {"measured earlier, nothing saved", SizeRecord{now - 1, 500}, std::nullopt, {std::nullopt, true, 8388608}},
      {"measured earlier, saved now", SizeRecord{now - 1, 500}, SizeRecord{now, 400}, {400, false, 8388608}},
      {"measured earlier, saved earlier", SizeRecord{now - 1, 500}, SizeRecord{now - 2, 300}, {300, true, 8388608}},
      {"saved only, earlier", std::nullopt, SizeRecord{now - 1, 300}, {300, true, 8388608}},
  };
  for (const Case& c : cases) {
    ManagerRuntime rt;
    rt.revision = now;
    rt.measured_size = c.measured;
    rt.saved_size = c.saved;
    EXPECT_EQ(save_status(rt), c.gauge) << c.name;
    EXPECT_EQ(*cached_snapshot_gauge(rt), c.gauge) << c.name;
  }
}

// A refused change puts the state back as it was: the gauge shows the saved size as
// current, with no update pending.
TEST(SaveGate, ARefusedChangeLeavesNoUpdatePending) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(create(rt));
  ASSERT_TRUE(settle(rt));
  const SnapshotGauge saved = save_status(rt);
  ASSERT_FALSE(saved.pending);
  ASSERT_TRUE(saved.bytes);
  EXPECT_FALSE(create(rt, std::string(201, 'x')));  // an oversized title
  EXPECT_EQ(save_status(rt), saved);
  EXPECT_EQ(*cached_snapshot_gauge(rt), saved);
  EXPECT_FALSE(rt.dirty);
  // A change that is kept is measured anew.
  ASSERT_TRUE(create(rt, "Kept"));
  EXPECT_GT(save_status(rt).bytes.value_or(0), *saved.bytes);
}

TEST(SaveGate, TheSizeLimitAndTheGauge) {
  // The gauge as the Tasks page shows it: its text, then the warning.
  const auto snapshot_gauge_text = [](const SnapshotGauge& gauge) {
    const GaugePresentation shown = gauge_presentation(gauge);
    return shown.text + (shown.headroom_low ? "; headroom low" : "");
  };
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  const SnapshotGauge start = save_status(rt);
  ASSERT_TRUE(start.bytes);
  EXPECT_FALSE(start.pending);
  EXPECT_EQ(snapshot_gauge_text(start), "Manager snapshot: " + std::to_string(*start.bytes) + " / 8388608 bytes");

  const ManagerSnapshot at_limit = candidate_of(kSnapshotGateLimit);
  auto kept = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    s = at_limit;
    return {};
  });
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(save_status(rt).bytes, kSnapshotGateLimit);
  EXPECT_EQ(snapshot_gauge_text(save_status(rt)), "Manager snapshot: 8323072 / 8388608 bytes; headroom low");

  const std::string before = compact(rt.snapshot);
  auto refused = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    s.tasks.back().description.push_back('a');
    return {};
  });
  ASSERT_FALSE(refused);
  std::string tasks_bytes, deliveries_bytes;
  {
    ManagerSnapshot over = at_limit;
    over.tasks.back().description.push_back('a');
    tasks_bytes = std::to_string(json::write_json(over.tasks).value().size());
    deliveries_bytes = std::to_string(json::write_json(over.deliveries).value().size());
  }
  EXPECT_EQ(refused.error(), "refused, no effect: manager_snapshot_candidate gate limit=8323072 actual=8323073; "
                             "largest contributors: tasks=" + tasks_bytes + " bytes, deliveries=" + deliveries_bytes +
                                 " bytes");
  EXPECT_TRUE(is_gate_limit_refusal(refused.error()));
  EXPECT_EQ(compact(rt.snapshot), before);
  // The refused change put the state back: its measured size still holds, and no update
  // is pending because of a change that was not kept.
  EXPECT_EQ(snapshot_gauge_text(save_status(rt)), "Manager snapshot: 8323072 / 8388608 bytes; headroom low");
  EXPECT_EQ(json::write_json(save_status(rt)).value(), R"({"bytes":8323072,"pending":false,"limit":8388608})");

  // Saved, the gauge reports the saved size while a newer change waits.
  ASSERT_TRUE(settle(rt));
  ASSERT_TRUE(rt.saved_size) << rt.storage_error;
  {
    auto full = create(rt);
    ASSERT_FALSE(full) << "still full";
    EXPECT_TRUE(full.error().find(" gate limit=") != std::string::npos) << full.error();
  }
  EXPECT_EQ(snapshot_gauge_text(save_status(rt)),
            "Manager snapshot: last saved 8323072 / 8388608 bytes; update pending");
  EXPECT_EQ(*cached_snapshot_gauge(rt), save_status(rt));
  // The step's own dispatching would pass the gate: it waits, and says so.
  EXPECT_TRUE(rt.notice.starts_with("Manager work waits for room in the saved state: refused, no effect: "
                                    "manager_snapshot_candidate gate limit=8323072"))
      << rt.notice;
  const std::uint64_t generation = rt.snapshot.generation;
  for (int i = 0; i < 20; ++i) apply_manager_response(rt, kNowSeconds);
  EXPECT_TRUE(settle(rt));
  EXPECT_EQ(rt.snapshot.generation, generation) << "nothing new to save";
  EXPECT_TRUE(rt.storage_error.empty());
}

// The gate measures member by member and keeps the lengths of members a change did not
// touch: its figure is always the indented document's length.
TEST(SaveGate, TheMeasuredLengthIsTheDocumentsLength) {
  manager::testing::Generator generate(20261217);
  for (int i = 0; i < 40; ++i) {
    const auto s = generate.make<ManagerSnapshot>();
    auto measured = gate_snapshot_candidate(s);
    ASSERT_TRUE(measured) << measured.error();
    EXPECT_EQ(*measured, encode_manager_state_pretty(s).value().size()) << i;
  }

  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  const auto check = [&](const char* step) {
    ASSERT_TRUE(rt.measured_size) << step;
    EXPECT_EQ(rt.measured_size->revision, rt.revision) << step;
    EXPECT_EQ(rt.measured_size->bytes, encode_manager_state_pretty(rt.snapshot).value().size()) << step;
  };
  ASSERT_TRUE(create(rt, "First"));
  check("first change");
  ASSERT_TRUE(create(rt, "Second"));
  check("a change after a change");
  ASSERT_FALSE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s.tasks.front().title = "changed, then refused";
    return refuse("no");
  }));
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s.tasks.front().description = std::string(300, 'x');
    return {};
  }));
  check("after a refused change");
  note_live_change(rt);  // a change outside the gate: the next one measures everything
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s.tasks.back().acceptance_criteria = "\"quoted\"\n\u00e9";
    return {};
  }));
  check("after a change outside the gate");
  // The save renumbers the generation in place, here from one digit to two.
  ASSERT_LT(rt.snapshot.generation, 10u);
  rt.persistence->last_generation = 9;
  ASSERT_TRUE(settle(rt));
  ASSERT_EQ(rt.snapshot.generation, 10u);
  ASSERT_TRUE(create(rt, "Third"));
  check("after a save");

  // A bounded queue that drops its oldest: the kept elements are matched where they moved.
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& x) -> Outcome<void> {
    for (int i = 0; i < 2000; ++i)
      x.outcomes.push_back(CommandOutcome{kManager, "d", "c" + std::to_string(i), "{}", true, "m" + std::string(i % 7, 'x')});
    return {};
  }));
  check("a full outcome queue");
  ToolCallIdentity call{kManager, "ns-1", "call-9", R"({"interrupt":true})"};
  ASSERT_TRUE(agent_control_gated(rt, call, "native:ns-1:call-9", "interrupted"));
  check("one pushed, the oldest dropped");
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& x) -> Outcome<void> {
    x.outcomes.erase(x.outcomes.begin() + 100, x.outcomes.begin() + 400);
    x.outcomes[5].message = "changed in place";
    x.tasks.erase(x.tasks.begin());
    return {};
  }));
  check("elements removed in the middle and changed in place");

  // Rooms are shared between the live state and the gate's copy: a change to them, in the
  // gate or outside it, is measured, and one that did not touch them keeps their lengths.
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& x) -> Outcome<void> {
    x.groups.edit().front().display_name = "Renamed \"room\"";
    return {};
  }));
  check("a room renamed");
  ASSERT_TRUE(create(rt, "Fourth"));
  check("a change after the rename");
  rt.snapshot.groups.push_back({99, kWorkspace, "Added outside"});
  ASSERT_TRUE(create(rt, "Fifth"));
  check("a room added outside the gate without notice");
  rt.snapshot.groups.edit().back().display_name = "Renamed outside, a longer name";
  ASSERT_TRUE(create(rt, "Sixth"));
  check("a room renamed outside the gate without notice");
  ASSERT_TRUE(create(rt, "Seventh"));
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& x) -> Outcome<void> {
    x.groups.edit().back().display_name = "x";
    return {};
  }));
  check("a room renamed after changes that kept the rooms");
}

// A handoff run that fails (here: its journal would take the state past the gate) is
// undone, said as the notice and tried again a minute later; every other change goes on.
TEST(MendedFaults, AFailedHandoffRunWaitsAMinuteAndStopsNothing) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  const ManagerSnapshot at_limit = candidate_of(kSnapshotGateLimit);
  ASSERT_FALSE(at_limit.handoffs.initialized);
  ASSERT_TRUE(save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    s = at_limit;
    return {};
  }));
  const std::vector<WorkspaceGraph> graphs = {{kWorkspace, store::Graph{}}};
  const std::string before = compact(rt.snapshot);
  automatic_handoffs_gated(rt, kNowSeconds, graphs);
  EXPECT_TRUE(rt.notice.starts_with("Automatic handoff: refused, no effect: manager_snapshot_candidate gate limit="))
      << rt.notice;
  EXPECT_EQ(compact(rt.snapshot), before) << "the run is undone";
  EXPECT_EQ(rt.handoff_retry_after, kNowSeconds + kHandoffRetrySeconds);
  EXPECT_TRUE(rt.storage_error.empty());

  // Changes go on; the run waits its minute, then runs again.
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    s.tasks.back().description = "short";
    return {};
  }));
  rt.notice.clear();
  automatic_handoffs_gated(rt, kNowSeconds + 30, graphs);
  EXPECT_FALSE(rt.snapshot.handoffs.initialized);
  EXPECT_TRUE(rt.notice.empty());
  automatic_handoffs_gated(rt, kNowSeconds + kHandoffRetrySeconds, graphs);
  EXPECT_TRUE(rt.snapshot.handoffs.initialized) << rt.notice;
  EXPECT_TRUE(accepts_changes(rt));
}

// The undo copy follows the live snapshot member by member, whatever changed it since
// the last change (a kept change, one outside the gate with or without notice, the plan
// index, a JSON value now 1.0 where it was 1): a refused change that touches every member
// afterwards always puts back exactly the state before it.
TEST(SaveGate, ARefusedChangeAfterAnyOtherPutsBackTheWholeStateBefore) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  auto kept = [&](auto change) {
    auto done = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
      change(s);
      return {};
    });
    ASSERT_TRUE(done) << done.error();
  };
  Receipt remote;
  remote.principal = "viewer";
  remote.id = "r-1";
  // A connection's free-form configuration is the one JSON value an action holds.
  remote.command.action = actions::RegisterConnection{json::Value{{"n", 1}}};
  auto config = [&]() -> json::Value& {
    return std::get<actions::RegisterConnection>(rt.snapshot.remote_commands.front().command.action).config;
  };
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"nothing yet", [] {}},
      {"a task created", [&] { ASSERT_TRUE(create(rt, "One")); }},
      {"the task retitled", [&] { kept([](ManagerSnapshot& s) { s.tasks.front().title = "Retitled"; }); }},
      {"an audit record", [&] { kept([](ManagerSnapshot& s) { append_audit_record(s, "User", "note", "one"); }); }},
      {"a plan observed",
       [&] {
         kept([](ManagerSnapshot& s) { (void)plans::observe_plan_metadata(s.plan_index, kWorkspace, "next", "Next", kPlanRevision); });
       }},
      {"a remote command", [&] { kept([&](ManagerSnapshot& s) { s.remote_commands.push_back(remote); }); }},
      {"a second remote command",
       [&] {
         kept([&](ManagerSnapshot& s) {
           Receipt second = remote;
           second.id = "r-2";
           second.command.action = actions::Room{std::string(64, 'a'), actions::room::Tidy{}};
           s.remote_commands.push_back(second);
         });
       }},
      {"the second's outcome changed outside the gate without notice",
       [&] { rt.snapshot.remote_commands.back().outcome = CommandState::Completed; }},
      {"its number now 1.0",
       [&] {
         kept([](ManagerSnapshot& s) {
           std::get<actions::RegisterConnection>(s.remote_commands.front().command.action).config["n"] = 1.0;
         });
       }},
      {"its number 1 again",
       [&] {
         kept([](ManagerSnapshot& s) {
           std::get<actions::RegisterConnection>(s.remote_commands.front().command.action).config["n"] = 1;
         });
       }},
      {"1.0 beside a change of the other receipt, which then changes outside the gate without notice",
       [&] {
         kept([](ManagerSnapshot& s) {
           std::get<actions::RegisterConnection>(s.remote_commands.front().command.action).config["n"] = 1.0;
           s.remote_commands.back().detail = "Changed";
         });
         rt.snapshot.remote_commands.back().detail = "Changed again";
       }},
      {"an agent renamed outside the gate",
       [&] {
         rt.snapshot.agents.front().display_name = "Renamed";
         note_live_change(rt);
       }},
      {"a room added outside the gate without notice", [&] { rt.snapshot.groups.push_back({12, kWorkspace, "Ops"}); }},
      {"a room renamed in the gate", [&] { kept([](ManagerSnapshot& s) { s.groups.edit().back().display_name = "Ops 2"; }); }},
      {"a room renamed outside the gate without notice",
       [&] { rt.snapshot.groups.edit().back().display_name = "Ops 3"; }},
      {"the generation renumbered in place", [&] { rt.snapshot.generation += 7; }},
  };
  for (const auto& [what, step] : steps) {
    step();
    const ManagerSnapshot before = rt.snapshot;
    const std::string text = compact(before);
    auto refused = save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
      const std::uint64_t generation = s.generation;
      s = fresh_manager_snapshot();
      s.generation = generation + 1;
      s.plan_index = plans::PlanIndex{};
      s.audit.push_back({});
      return refuse("no");
    });
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(compact(rt.snapshot), text) << what;
    EXPECT_TRUE(rt.snapshot == before) << what << ": the plan index too";
  }
  EXPECT_TRUE(config()["n"].is_number_float()) << "1.0 stays 1.0";
}

// A workspace whose agents hold receipt namespaces with receipts and tombstones in them,
// the manager one (kManager) with its receipts, the worker two sessions' worth of
// tombstones taking turns, so that no two neighbours share a namespace.
struct ReceiptWorkspace {
  ManagerSnapshot snapshot = standard_workspace();
  std::string lead, first, second;
  ReceiptWorkspace() {
    lead = ensure_session_receipt_namespace(snapshot, kManager, "session-lead").value();
    first = ensure_session_receipt_namespace(snapshot, kWorker, "session-one").value();
    second = ensure_session_receipt_namespace(snapshot, kWorker, "session-two").value();
    for (int i = 0; i < 40; ++i)
      snapshot.receipt_tombstones.push_back(ReceiptTombstone{i % 2 ? first : second, "old-" + std::to_string(i),
                                                             kWorker, fnv_digest_hex("[]"), ReceiptClass::Applied,
                                                             fnv_digest_hex("body")});
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(append_tool_receipt(snapshot, call(kManager, lead, i), ReceiptClass::Applied, "body"));
  }
  static ToolCallIdentity call(AgentId actor, const std::string& ns, int n) {
    return ToolCallIdentity{actor, ns, "call-" + std::to_string(n), "[\"kestrane_task\",{}]"};
  }
};

// A change like a tool call's: a receipt and an outcome.
Outcome<void> a_tool_call(ManagerRuntime& rt, const std::string& ns, int n) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
    const auto call = ReceiptWorkspace::call(kManager, ns, n);
    if (auto stored = append_tool_receipt(s, call, ReceiptClass::Applied, "body"); !stored) return stored;
    push_tool_outcome(s, call, "native:" + call.call_id, "body");
    return {};
  });
}

// After kept changes the gate validates again only what a change touched: every change
// that breaks a rule is still refused with that rule's text and leaves the state exactly
// as it was, whichever queue or namespace it touched and wherever in the queue.
TEST(SaveGate, AfterKeptChangesEveryBrokenReceiptRuleIsStillRefused) {
  Profile p;
  ReceiptWorkspace w;
  p.seed(w.snapshot);
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  const std::string kNamespaceIdentity = "Receipt namespace identity is invalid or duplicated";
  const std::string kUnknownNamespace = "Receipt refers to an unknown durable namespace";
  auto receipt_in = [](AgentId actor, std::string ns, std::string id) {
    ToolReceipt r;
    r.namespace_ = std::move(ns);
    r.call_id = std::move(id);
    r.actor_id = actor;
    r.canonical_digest = fnv_digest_hex("[]");
    r.digest = fnv_digest_hex("");
    return r;
  };
  struct Case {
    const char* what;
    std::function<void(ManagerSnapshot&)> change;
    std::optional<std::string> refusal;  // none: kept
  };
  const Case cases[] = {
      {"a receipt in a known namespace", [&](ManagerSnapshot& s) { s.receipts.push_back(receipt_in(kManager, w.lead, "new")); },
       std::nullopt},
      {"a namespace retired", [&](ManagerSnapshot& s) { s.receipt_namespaces.back().retired = true; }, std::nullopt},
      {"a receipt in a namespace never made",
       [&](ManagerSnapshot& s) { s.receipts.push_back(receipt_in(kManager, "ns-nowhere", "new")); }, kUnknownNamespace},
      {"a receipt in another agent's namespace",
       [&](ManagerSnapshot& s) { s.receipts.push_back(receipt_in(kWorker, w.lead, "new")); }, kUnknownNamespace},
      {"a tombstone in the middle moved to an unknown namespace",
       [&](ManagerSnapshot& s) { s.receipt_tombstones[s.receipt_tombstones.size() / 2].namespace_ = "ns-nowhere"; },
       kUnknownNamespace},
      {"the oldest tombstone dropped and one in an unknown namespace added",
       [&](ManagerSnapshot& s) {
         s.receipt_tombstones.pop_front();
         auto t = s.receipt_tombstones.back();
         t.actor_id = kOther;
         s.receipt_tombstones.push_back(t);
       },
       kUnknownNamespace},
      {"the oldest tombstone dropped and one added in a known namespace",
       [&](ManagerSnapshot& s) {
         s.receipt_tombstones.pop_front();
         auto t = s.receipt_tombstones.back();
         t.call_id = "newest";
         s.receipt_tombstones.push_back(t);
       },
       std::nullopt},
      {"twenty receipts, the last in an unknown namespace",
       [&](ManagerSnapshot& s) {
         for (int i = 0; i < 19; ++i)
           s.receipts.push_back(receipt_in(kWorker, i % 2 ? w.first : w.second, "many-" + std::to_string(i)));
         s.receipts.push_back(receipt_in(kWorker, "ns-nowhere", "many-last"));
       },
       kUnknownNamespace},
      {"twenty receipts in known namespaces",
       [&](ManagerSnapshot& s) {
         for (int i = 0; i < 20; ++i)
           s.receipts.push_back(receipt_in(kWorker, i % 2 ? w.first : w.second, "many-" + std::to_string(i)));
       },
       std::nullopt},
      {"a namespace made twice",
       [&](ManagerSnapshot& s) {
         ReceiptNamespace twice = s.receipt_namespaces.front();
         twice.provider_session_digest.clear();
         s.receipt_namespaces.push_back(twice);
       },
       kNamespaceIdentity},
      {"two namespaces bound to one session",
       [&](ManagerSnapshot& s) {
         ReceiptNamespace other = s.receipt_namespaces.front();
         other.namespace_ = "ns-00000000000000ff";
         s.receipt_namespaces.push_back(other);
       },
       kNamespaceIdentity},
      {"a namespace's text emptied", [&](ManagerSnapshot& s) { s.receipt_namespaces.back().namespace_.clear(); },
       kNamespaceIdentity},
      {"a namespace dropped that tombstones still use",
       [&](ManagerSnapshot& s) {
         std::erase_if(s.receipt_namespaces, [&](const ReceiptNamespace& ns) { return ns.namespace_ == w.first; });
       },
       kUnknownNamespace},
      {"more receipts than the queue holds",
       [&](ManagerSnapshot& s) {
         while (s.receipts.size() <= kMaxReceipts)
           s.receipts.push_back(receipt_in(kManager, w.lead, "full-" + std::to_string(s.receipts.size())));
       },
       "Receipt or diagnostic capacity exceeded"},
      {"a task id twice, with a receipt",
       [&](ManagerSnapshot& s) {
         s.receipts.push_back(receipt_in(kManager, w.lead, "with-task"));
         s.tasks.push_back(s.tasks.front());
       },
       "Manager snapshot has invalid or duplicate task IDs"},
  };
  ASSERT_TRUE(create(rt, "First"));
  int n = 0;
  for (const auto& c : cases) {
    // A kept tool call first: the gate then knows the state it validated.
    ASSERT_TRUE(a_tool_call(rt, w.lead, 100 + n++)) << c.what;
    const ManagerSnapshot before = rt.snapshot;
    const std::string text = compact(before);
    auto done = save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
      c.change(s);
      return {};
    });
    if (!c.refusal) {
      EXPECT_TRUE(done) << c.what << ": " << done.error();
      EXPECT_TRUE(validate_manager_snapshot(rt.snapshot)) << c.what;
      continue;
    }
    ASSERT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), *c.refusal) << c.what;
    EXPECT_EQ(compact(rt.snapshot), text) << c.what;
    EXPECT_TRUE(rt.snapshot == before) << c.what;
  }
  EXPECT_TRUE(a_tool_call(rt, w.lead, 1000)) << "the gate goes on after every refusal";
}

// What changed outside the gate since its last validation is validated with the next
// change, however little that change touches itself.
TEST(SaveGate, AChangeAfterABreakOutsideTheGateIsRefusedForThatBreak) {
  Profile p;
  ReceiptWorkspace w;
  p.seed(w.snapshot);
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  ASSERT_TRUE(create(rt, "First"));
  ASSERT_TRUE(a_tool_call(rt, w.lead, 1));
  const std::pair<const char*, std::function<std::string(ManagerSnapshot&)>> breaks[] = {
      {"a task id twice",
       [](ManagerSnapshot& s) {
         s.tasks.push_back(s.tasks.front());
         return std::string("Manager snapshot has invalid or duplicate task IDs");
       }},
      {"a namespace made twice",
       [](ManagerSnapshot& s) {
         s.receipt_namespaces.push_back(s.receipt_namespaces.front());
         return std::string("Receipt namespace identity is invalid or duplicated");
       }},
      {"a tombstone in an unknown namespace",
       [](ManagerSnapshot& s) {
         s.receipt_tombstones.front().namespace_ = "ns-nowhere";
         return std::string("Receipt refers to an unknown durable namespace");
       }},
  };
  int n = 10;
  for (const auto& [what, broken] : breaks) {
    const ManagerSnapshot sound = rt.snapshot;
    const std::string expected = broken(rt.snapshot);  // outside the gate, without notice
    const ManagerSnapshot before = rt.snapshot;
    auto refused = a_tool_call(rt, w.lead, n++);
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(refused.error(), expected) << what;
    EXPECT_TRUE(rt.snapshot == before) << what << ": put back as it was, break and all";
    // A second change is refused the same way: the refusal left the break unvalidated.
    auto again = a_tool_call(rt, w.lead, n++);
    ASSERT_FALSE(again) << what;
    EXPECT_EQ(again.error(), expected) << what;
    rt.snapshot = sound;
    EXPECT_TRUE(a_tool_call(rt, w.lead, n++)) << what << ": mended";
  }
}

// A worker's declare_steps with its implementation plan: the plan observed, linked and
// the report applied in the gate's one change, kept whole with its receipt and outcome, or
// undone whole whichever step refuses, with that step's own text.
TEST(SaveGate, AReportsPlanLinkIsKeptOrUndoneWithTheReport) {
  Profile p;
  ManagerSnapshot seeded = standard_workspace();
  const TaskId id = create_task_in(seeded);
  const DeliveryId d =
      dispatched(apply_ok(seeded, std::nullopt, AssignTaskCommand{id, task(seeded, id).revision, kWorker}));
  ASSERT_TRUE(select_next_dispatch(seeded, kWorker));
  ASSERT_TRUE(update_delivery_state(seeded, d, "req-1", kNow));
  ASSERT_TRUE(apply_agent_session_event(seeded, {kWorker, 1, TurnStartedEvent{d, "turn-1"}}, kNow));
  // Loading settles the work in flight when the program stopped: the running turn is put in after.
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  rt.snapshot = seeded;
  const ApplyWorkerReport apply = [](ManagerSnapshot& s, AgentId agent, const WorkerReport& r) {
    return apply_worker_report(s, agent, r, kNow);
  };
  const ManagedTask before_task = task(rt.snapshot, id);
  auto declare = [&](std::size_t steps) {
    DeclareStepsReport r{id, before_task.attempt, before_task.revision, {}, WorkerImplementationPlan{"road-map", {}}};
    for (std::size_t i = 1; i <= steps; ++i) r.steps.push_back({"Step " + std::to_string(i)});
    return WorkerReport{r};
  };
  const PlanObservation here{kWorkspace, "road-map", "Plan road-map", kPlanRevision};
  const ToolCallIdentity call{kWorker, "ns-3", "steps", "[\"kestrane_report\",{}]"};

  struct Refused {
    std::string what;
    std::size_t steps;
    PlanObservation plan;
    std::string error;
  };
  const Refused refusals[] = {
      // Observed in another workspace: the observation is written, then the link finds none.
      {"the link", 2, PlanObservation{7, "elsewhere", "Plan elsewhere", kPlanRevision},
       "Plan metadata not found; refresh plans before linking"},
      // Linked, then the report itself refuses.
      {"the report", 17, here, "Declare between 1 and 16 implementation steps"},
  };
  for (const Refused& r : refusals) {
    const std::string before = compact(rt.snapshot);
    const std::uint64_t revision = rt.revision;
    auto refused = worker_report_gated(rt, call, "native:steps", declare(r.steps), r.plan, apply);
    ASSERT_FALSE(refused) << r.what;
    EXPECT_EQ(refused.error(), r.error) << r.what;
    EXPECT_EQ(compact(rt.snapshot), before) << r.what << ": nothing of the change is kept";
    EXPECT_EQ(rt.revision, revision + 1) << r.what;
  }

  const std::uint64_t revision = before_task.revision;
  const std::size_t outcomes = rt.snapshot.outcomes.size();
  auto kept = worker_report_gated(rt, call, "native:steps", declare(2), here, apply);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["status"], "steps_declared");
  const ManagedTask& linked = task(rt.snapshot, id);
  ASSERT_EQ(linked.plan_links.size(), 1u);
  EXPECT_EQ(linked.plan_links[0].name, "road-map");
  EXPECT_EQ(linked.plan_links[0].role, plans::PlanLinkRole::ImplementationSpec);
  EXPECT_EQ(linked.plan_links[0].requirement, plans::PlanLinkRequirement::Required);
  EXPECT_GT(linked.revision, revision) << "the report went on at the linked task's revision";
  auto receipt = find_tool_receipt(rt.snapshot, kWorker, "ns-3", "steps");
  ASSERT_TRUE(receipt && std::holds_alternative<const ToolReceipt*>(*receipt));
  EXPECT_EQ(std::get<const ToolReceipt*>(*receipt)->body, kept->dump());
  ASSERT_EQ(rt.snapshot.outcomes.size(), outcomes + 1);
  EXPECT_EQ(rt.snapshot.outcomes.back().message, kept->dump());
  expect_valid(rt.snapshot);
}

TEST(SaveGate, RefusalTestAndSaturation) {
  EXPECT_FALSE(is_gate_limit_refusal("gate limit=5"));
  EXPECT_TRUE(is_gate_limit_refusal("refused, no effect: task_field gate limit=65536 actual=70000"));
  ManagerRuntime rt;
  rt.revision = UINT64_MAX;
  note_live_change(rt);
  EXPECT_EQ(rt.revision, UINT64_MAX);
  EXPECT_EQ(save_gated_mutation(rt, [](ManagerSnapshot&) -> Outcome<void> { return {}; }).error(), kGateRefusal)
      << "a runtime without persistence refuses every change";
}

TEST(Persistence, TheFirstSaveCreatesBothFilesOfOneGeneration) {
  Profile p;
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  EXPECT_EQ(rt.snapshot.plan_index.version, 1u);
  ASSERT_TRUE(record_plan_metadata_gated(rt, 1, "road-map", "Road map", kPlanRevision));
  ASSERT_TRUE(settle(rt));
  ASSERT_TRUE(rt.storage_error.empty()) << rt.storage_error;
  auto state = read_manager_snapshot_json(slurp(p.state));
  ASSERT_TRUE(state) << state.error().text();
  auto index = plans::load_plans_index(p.index);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(state->generation, 1u);
  EXPECT_EQ(index->generation, 1u);
  EXPECT_EQ(index->plans.size(), 1u);
  EXPECT_EQ(rt.saved_size->bytes, slurp(p.state).size());

  // The next start reads the pair and numbers its next save above it.
  rt = ManagerRuntime();
  ManagerRuntime again = p.load();
  EXPECT_EQ(again.snapshot.plan_index.plans.size(), 1u);
  ASSERT_TRUE(record_plan_metadata_gated(again, 1, "second", "Second", kPlanRevision));
  ASSERT_TRUE(settle(again));
  EXPECT_EQ(read_manager_snapshot_json(slurp(p.state))->generation, 2u);
  EXPECT_EQ(plans::load_plans_index(p.index)->generation, 2u);
  EXPECT_EQ(plans::load_plans_index(p.folder / "plans-index.json.prev")->generation, 1u);
}

// Each commit is copied into the storage of the saved state that the last save replaced:
// whether that one held more or fewer tasks, with longer or shorter texts, the file and the
// saved state are the snapshot handed over, and nothing of the earlier one is left in it.
TEST(Persistence, ACommitCopiedIntoAnEarlierStateIsSavedAsHandedOver) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  const std::vector<std::function<Outcome<void>()>> steps = {
      [&]() -> Outcome<void> {
        for (int i = 0; i < 3; ++i)
          if (auto made = create(rt, std::string(100, static_cast<char>('a' + i))); !made) return refuse(made.error());
        return {};
      },
      [&]() -> Outcome<void> {
        if (auto made = create(rt, "Short"); !made) return refuse(made.error());
        return {};
      },
      [&]() -> Outcome<void> {
        return save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
          for (auto& t : s.tasks) t.title = "T";
          return {};
        });
      },
      [&]() -> Outcome<void> {
        return save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
          s.tasks.back().title = std::string(150, 'z');
          return {};
        });
      }};
  for (std::size_t step = 0; step < steps.size(); ++step) {
    const auto done = steps[step]();
    ASSERT_TRUE(done) << "step " << step << ": " << done.error();
    ASSERT_TRUE(settle(rt)) << "step " << step;
    ASSERT_TRUE(rt.storage_error.empty()) << rt.storage_error;
    auto state = read_manager_snapshot_json(slurp(p.state));
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(compact(*state), compact(rt.snapshot)) << "step " << step;
    EXPECT_EQ(compact(rt.saved_snapshot), compact(rt.snapshot)) << "step " << step;
  }
  EXPECT_EQ(rt.snapshot.tasks.back().title, std::string(150, 'z'));
}

// The scheduling policy of this process's thread named `name`, or -1 without one.
int policy_of_thread(std::string_view name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = slurp(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return ::sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return -1;
}

// Handed a commit in the middle of a frame, the state writer does not take the frame's
// processor on waking: it runs as batch (on a busy two-core machine the frame waited
// milliseconds behind the write it had just handed over).
TEST(Persistence, TheWriterThreadRunsAsBatch) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  ASSERT_TRUE(create(rt));
  ASSERT_TRUE(settle(rt));
  EXPECT_EQ(policy_of_thread("manager-writer"), SCHED_BATCH);
}

// The settings' rooms renamed round after round (thousands of long names): each save holds
// its round's rooms, and the saved state, which a failed save puts back, keeps the rooms
// it was saved with while the next round's change is made and written. A change copies
// into the rooms list of two rounds before once nothing holds it any more, instead of
// allocating thousands of names anew, and never into one a view still holds; a failed
// save puts back exactly the rooms last saved.
TEST(Persistence, RoomsRenamedRoundAfterRoundAreSavedAsRenamedAndTheSavedRoomsStayAsSaved) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(accepts_changes(rt)) << rt.storage_error;
  const std::vector<GroupRecord> seeded = rt.snapshot.groups.items();
  const auto rooms = [&](int round) {
    std::vector<GroupRecord> r = seeded;
    for (auto& g : r) g.display_name += " in round " + std::to_string(round);
    for (GroupId id = 1000; id < 3000; ++id)
      r.push_back({id, kWorkspace, "Room " + std::to_string(id) + " in round " + std::to_string(round) + std::string(64, 'r')});
    return r;
  };
  // Where each round's names are held: the same places as two rounds before when copied
  // in place (a list freed and allocated anew does not give back every name where it was).
  const auto storage = [&] {
    std::vector<const char*> at;
    for (const auto& g : rt.snapshot.groups) at.push_back(g.display_name.data());
    return at;
  };
  std::vector<std::vector<const char*>> lists;
  std::vector<GroupRecord> saved = seeded;
  // A page's view of round 0, held over the next two rounds: the list it holds is never
  // written into, and round 2, which would have copied into it, makes its own.
  std::shared_ptr<const ManagerView> page;
  for (int round = 0; round < 5; ++round) {
    if (round == 1) page = cached_manager_view(rt);
    const std::vector<GroupRecord> renamed = rooms(round);
    reconcile_manager_rooms(rt, renamed);
    EXPECT_EQ(rt.snapshot.groups.items(), renamed) << round;
    lists.push_back(storage());
    if (round >= 3) {
      EXPECT_EQ(lists[round], lists[round - 2]) << "round " << round << " allocated its rooms anew";
    }
    if (round == 2) {
      EXPECT_EQ(page->snapshot.groups.items(), rooms(0));
      page.reset();
    }
    apply_manager_response(rt, kNowSeconds);
    ASSERT_TRUE(rt.pending_commit) << round;
    EXPECT_EQ(rt.saved_snapshot.groups.items(), saved) << "while round " << round << " is written";
    ASSERT_TRUE(settle(rt)) << round;
    ASSERT_TRUE(rt.storage_error.empty()) << rt.storage_error;
    auto state = read_manager_snapshot_json(slurp(p.state));
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(state->groups.items(), renamed) << round;
    EXPECT_EQ(rt.saved_snapshot.groups.items(), renamed) << round;
    saved = renamed;
  }
  // The next round's write fails: memory goes back to the rooms on disk.
  const std::string on_disk = slurp(p.state);
  reconcile_manager_rooms(rt, rooms(5));
  struct rlimit limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = limit;
  small.rlim_cur = on_disk.size() / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  apply_manager_response(rt, kNowSeconds);
  const bool answered = acknowledged(rt);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(rt.storage_error.empty());
  EXPECT_EQ(rt.snapshot.groups.items(), saved);
  EXPECT_EQ(slurp(p.state), on_disk);
}

// The user deleted the state (a damaged one, say) and kept the index: the runtime starts
// empty, says so, and its saves go on, numbered above the index, which keeps its plans.
TEST(Persistence, AMissingStateBesideItsIndexStartsEmptyAndSavesAgain) {
  Profile p;
  ManagerSnapshot seeded = standard_workspace();
  seeded.generation = 3;
  p.seed(seeded);
  fs::remove(p.state);
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(rt.storage_error.empty()) << rt.storage_error;
  EXPECT_EQ(rt.notice, "Manager state was missing; started empty and kept plans-index.json");
  EXPECT_TRUE(rt.snapshot.tasks.empty());
  EXPECT_EQ(rt.snapshot.plan_index.plans, seeded.plan_index.plans);
  ASSERT_TRUE(accepts_changes(rt));
  ASSERT_TRUE(record_plan_metadata_gated(rt, kWorkspace, "second", "Second", kPlanRevision));
  ASSERT_TRUE(settle(rt));
  ASSERT_TRUE(rt.storage_error.empty()) << rt.storage_error;
  EXPECT_EQ(read_manager_snapshot_json(slurp(p.state))->generation, 4u);
  auto index = plans::load_plans_index(p.index);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->generation, 4u);
  EXPECT_EQ(index->plans.size(), seeded.plan_index.plans.size() + 1);
  rt = ManagerRuntime();
  ManagerRuntime again = p.load();
  EXPECT_TRUE(again.storage_error.empty()) << again.storage_error;
  EXPECT_TRUE(again.notice.empty());
}

TEST(Persistence, AStateThatDoesNotLoadIsPreserved) {
  Profile p;
  fs::create_directories(p.folder);
  const std::string big(kManagerStateLimit + 1, ' ');
  std::ofstream(p.state, std::ios::binary) << big;
  std::ofstream(p.index, std::ios::binary) << R"({"version":1,"plans":[]})";
  ManagerRuntime rt = p.load();
  EXPECT_EQ(rt.storage_error, "Manager state preserved, not overwritten: Manager snapshot exceeds 8 MiB");
  EXPECT_EQ(create(rt).error(), kGateRefusal);
  for (int i = 0; i < 5; ++i) apply_manager_response(rt, kNowSeconds);
  EXPECT_EQ(slurp(p.state), big);
  EXPECT_EQ(slurp(p.index), R"({"version":1,"plans":[]})");
}

TEST(Persistence, SettingsThatDidNotLoadDisableSaving) {
  Profile p;
  p.seed(standard_workspace());
  const std::string saved = slurp(p.state);
  ManagerRuntime rt = p.load(false);
  EXPECT_EQ(rt.storage_error, "Manager saving disabled while workspace settings need repair");
  EXPECT_EQ(rt.snapshot.managers.size(), 2u) << "the saved state is shown";
  EXPECT_EQ(create(rt).error(), kGateRefusal);
  apply_manager_response(rt, kNowSeconds);
  EXPECT_EQ(slurp(p.state), saved);
}

// The writer is started in a child whose address space has no room for a thread's stack:
// saving stops with the system's text, the saved state is shown and stays on disk as it is.
TEST(Persistence, AWriterThatCannotStartStopsSavingAndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
  Profile p;
  p.seed(standard_workspace());
  const std::string saved = slurp(p.state);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    // Threads that hold every stack the earlier tests' threads left for reuse, so the
    // writer needs a new one.
    std::mutex hold;
    hold.lock();
    std::vector<std::thread> holders;
    for (int i = 0; i < 16; ++i) holders.emplace_back([&hold] { std::lock_guard held(hold); });
    // What the process maps now, plus a margin below one default thread stack.
    long pages = 0;
    if (std::ifstream statm("/proc/self/statm"); !(statm >> pages)) _exit(2);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
                                      (2u << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    ManagerRuntime rt = p.load();
    std::string report = rt.storage_error + "\n" + std::to_string(rt.snapshot.managers.size()) + "\n" +
                         (create(rt) ? std::string("accepted") : create(rt).error());
    apply_manager_response(rt, kNowSeconds);
    (void)!write(out[1], report.data(), report.size());
    hold.unlock();
    for (auto& t : holders) t.join();
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::istringstream lines(report);
  std::string error, managers, refusal;
  std::getline(lines, error);
  std::getline(lines, managers);
  std::getline(lines, refusal);
  EXPECT_TRUE(error.starts_with("Manager saving unavailable: ")) << report;
  EXPECT_GT(error.size(), std::string_view("Manager saving unavailable: ").size()) << "the system's text follows";
  EXPECT_EQ(managers, "2") << "the saved state is shown";
  EXPECT_EQ(refusal, kGateRefusal);
  EXPECT_EQ(slurp(p.state), saved);
}

TEST(Persistence, AFailedWriteKeepsBothFilesAndRollsMemoryBack) {
  Profile p;
  p.seed(standard_workspace());
  const std::string old_state = slurp(p.state);
  const std::string old_index = slurp(p.index);
  ManagerRuntime rt = p.load();
  const std::string loaded = compact(rt.snapshot);
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    append_audit_record(s, "User", "pad", std::string(300000, 'a'));
    return {};
  }));
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 200000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  apply_manager_response(rt, kNowSeconds);
  const bool answered = acknowledged(rt);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(rt.storage_error.starts_with("Manager save failed; dispatch stopped: failed to persist temporary file: "))
      << rt.storage_error;
  EXPECT_EQ(compact(rt.snapshot), loaded) << "memory is what is on disk";
  EXPECT_EQ(slurp(p.state), old_state);
  EXPECT_EQ(slurp(p.index), old_index);
  EXPECT_EQ(create(rt).error(), kGateRefusal);
}

// A child that commits over and over is killed at a random moment; whatever it left
// always loads as a pair.
TEST(Persistence, AKilledWriterAlwaysLeavesAPairThatLoads) {
  Profile p;
  p.seed(standard_workspace());
  std::mt19937 random(7);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ManagerRuntime rt = p.load();
      for (int i = 0; accepts_changes(rt) || rt.pending_commit; ++i) {
        if (accepts_changes(rt)) {
          (void)record_plan_metadata_gated(rt, 1, "plan-" + std::to_string(i % 50), "Plan", kPlanRevision);
          (void)save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<void> {
            append_audit_record(s, "User", "tick", std::string(1000 + i % 7000, 'a'));
            return {};
          });
        }
        apply_manager_response(rt, kNowSeconds);
      }
      _exit(1);  // a storage error: the parent sees the files it left
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 60));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    auto loaded = read_manager_state_file(p.state, sync::validate_remote_command_ledger);
    ASSERT_TRUE(loaded) << "round " << round << ": " << loaded.error();
  }
}

// Puts the next queued delivery of the worker into dispatching, as the scheduler does.
Outcome<void> dispatch_next(ManagerSnapshot& s, AgentId agent) {
  if (!select_next_dispatch(s, agent)) return refuse("nothing to dispatch");
  return {};
}

TEST(Release, ADeliveryIsSentOnlyAfterItsSaveAndOnce) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  // A restart cancels what was queued, so the delivery is queued live.
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& s) -> Outcome<void> {
    auto queued = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction, "hello",
                                   std::nullopt, kNow);
    if (!queued) return refuse(queued.error());
    return dispatch_next(s, kWorker);
  }));
  EXPECT_TRUE(rt.ready_deliveries.empty()) << "not before the save";
  apply_manager_response(rt, kNowSeconds);
  ASSERT_TRUE(rt.pending_commit);
  ASSERT_TRUE(acknowledged(rt));
  ASSERT_EQ(rt.ready_deliveries.size(), 1u);
  const DeliveryId id = rt.ready_deliveries.front().id;
  rt.ready_deliveries.clear();  // the dispatch cycle takes it and starts sending

  // Another save while its result is still out does not release it again.
  ASSERT_TRUE(create(rt));
  ASSERT_TRUE(settle(rt));
  EXPECT_TRUE(rt.ready_deliveries.empty());
  record_delivery_send_result(rt, id, std::uint64_t{7});
  EXPECT_EQ(find_delivery(rt.snapshot, id)->state, DeliveryState::Sent);
  EXPECT_EQ(find_delivery(rt.snapshot, id)->request_id, "7");
  // A late second result is noted and changes nothing else.
  record_delivery_send_result(rt, id, std::string("connection reset"));
  EXPECT_EQ(find_delivery(rt.snapshot, id)->state, DeliveryState::Sent);
  EXPECT_EQ(find_delivery(rt.snapshot, id)->last_error,
            "Send result arrived after the delivery left dispatching: connection reset");
  ASSERT_TRUE(settle(rt));
  EXPECT_TRUE(accepts_changes(rt));
}

TEST(Release, ANewlyCancellingDeliveryInterruptsOnce) {
  Profile p;
  ManagerSnapshot s = standard_workspace();
  const TaskId t = create_task_in(s);
  AssignTaskCommand assign{t, task(s, t).revision, kWorker};
  const DeliveryId d = dispatched(apply_ok(s, std::nullopt, assign));
  ASSERT_TRUE(dispatch_next(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, d, "1", kNow));
  p.seed(s);
  ManagerRuntime rt = p.load();
  ASSERT_EQ(find_delivery(rt.snapshot, d)->state, DeliveryState::Uncertain) << "a restart settles it";

  // Live again: sent, then cancelled with its task.
  ManagerRuntime live = p.load();
  ASSERT_TRUE(save_gated_mutation(live, [&](ManagerSnapshot& x) -> Outcome<void> {
    x = s;
    return {};
  }));
  ASSERT_TRUE(settle(live));
  ASSERT_TRUE(apply_manager_command_gated(live, std::nullopt,
                                          CancelTaskCommand{t, task(live.snapshot, t).revision, "not needed", kNowSeconds}));
  ASSERT_EQ(find_delivery(live.snapshot, d)->state, DeliveryState::Cancelling);
  EXPECT_TRUE(live.interrupt_targets.empty());
  ASSERT_TRUE(settle(live));
  ASSERT_EQ(live.interrupt_targets.size(), 1u);
  EXPECT_EQ(live.interrupt_targets.front(), kWorker);
  live.interrupt_targets.clear();
  ASSERT_TRUE(create(live));
  ASSERT_TRUE(settle(live));
  EXPECT_TRUE(live.interrupt_targets.empty()) << "already cancelling in the previous save";
}

// A snapshot put back after a change whose receipt was not stored was never written: it is
// saved with the next commit, and the last saved snapshot stays the acknowledged one.
TEST(SaveGate, APutBackSnapshotIsSavedNotTakenAsSaved) {
  Profile p;
  p.seed(standard_workspace());
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(create(rt, "Kept"));
  ASSERT_TRUE(settle(rt));
  const ManagerSnapshot held = rt.snapshot;
  const ManagerSnapshot acknowledged = rt.saved_snapshot;
  ASSERT_TRUE(create(rt, "Receipt not stored"));
  ASSERT_TRUE(settle(rt));
  ASSERT_NE(rt.snapshot, held);

  // While a commit is in flight the copy is dropped.
  ASSERT_TRUE(create(rt, "In flight"));
  apply_manager_response(rt, kNowSeconds);
  ASSERT_TRUE(rt.pending_commit);
  const ManagerSnapshot during = rt.snapshot;
  const std::uint64_t revision_during = rt.revision;
  replace_manager_snapshot_gated(rt, held);
  EXPECT_EQ(rt.snapshot, during);
  EXPECT_EQ(rt.revision, revision_during);
  ASSERT_TRUE(settle(rt));

  // A copy that does not validate leaves the live snapshot.
  ManagerSnapshot broken = held;
  broken.tasks.push_back(broken.tasks.front());
  const ManagerSnapshot live = rt.snapshot;
  const std::uint64_t revision = rt.revision;
  replace_manager_snapshot_gated(rt, broken);
  EXPECT_EQ(rt.snapshot, live);
  EXPECT_EQ(rt.revision, revision + 1);
  EXPECT_FALSE(rt.dirty);

  const ManagerSnapshot saved_before = rt.saved_snapshot;
  replace_manager_snapshot_gated(rt, held);
  EXPECT_EQ(rt.snapshot, held);
  EXPECT_EQ(rt.revision, revision + 2);
  EXPECT_TRUE(rt.dirty) << "the put-back state is not on disk yet";
  EXPECT_EQ(rt.saved_snapshot, saved_before);
  EXPECT_NE(rt.saved_snapshot, acknowledged) << "later saves were acknowledged since";
  ASSERT_TRUE(settle(rt));
  ManagerRuntime restarted = p.load();
  ASSERT_TRUE(restarted.storage_error.empty()) << restarted.storage_error;
  ASSERT_EQ(restarted.snapshot.tasks.size(), held.tasks.size());
  EXPECT_EQ(restarted.snapshot.tasks.back().title, "Kept");
}

// What once stopped the runtime for good now stops only itself.
TEST(MendedFaults, ChangesAreStillAcceptedAfterward) {
  Profile p;
  ManagerSnapshot s = standard_workspace();
  const DeliveryId sent = enqueue_delivery(s, kWorkspace, kWorker, std::nullopt, 0, DeliveryKind::UserInstruction,
                                           "hello", std::nullopt, kNow)
                              .value();
  ASSERT_TRUE(dispatch_next(s, kWorker));
  ASSERT_TRUE(update_delivery_state(s, sent, "1", kNow));
  p.seed(s);
  ManagerRuntime rt = p.load();
  ASSERT_TRUE(save_gated_mutation(rt, [&](ManagerSnapshot& x) -> Outcome<void> {
    x = s;
    return {};
  }));
  ASSERT_TRUE(settle(rt));

  // A full turn-event queue: the event that met it is lost, its delivery uncertain.
  for (std::size_t i = 0; i < kMaxTurnEvents; ++i) queue_turn_event(rt, TurnEvent{TurnEventKind::Started, 999, 1});
  TurnEvent finished{TurnEventKind::Finished, kWorker, 1, sent};
  queue_turn_event(rt, finished);
  EXPECT_EQ(rt.turn_events.size(), kMaxTurnEvents);
  EXPECT_EQ(rt.notice, kTurnEventLost);
  ASSERT_TRUE(settle(rt));
  EXPECT_TRUE(rt.storage_error.empty());
  EXPECT_EQ(find_delivery(rt.snapshot, sent)->state, DeliveryState::Uncertain);
  EXPECT_EQ(find_delivery(rt.snapshot, sent)->last_error, kTurnEventLost);
  EXPECT_TRUE(create(rt)) << "changes are accepted";

  // A refused observation: the others are recorded, the runtime goes on.
  ASSERT_TRUE(settle(rt));
  std::vector<AgentObservation> observations;
  for (AgentId id : {kManager, kWorker, kOther, kRoomManager})
    observations.push_back({observation_of(id, kWorkspace, kRoom, "Agent " + std::to_string(id)), false});
  observations.push_back({observation_of(40, kWorkspace, kRoom, std::string(101, 'n')), false});  // refused
  observations.push_back({observation_of(41, kWorkspace, kRoom, "Newcomer"), true});
  reconcile_manager_agents(rt, observations, {});
  EXPECT_FALSE(rt.notice.empty());
  EXPECT_NE(find_agent(rt.snapshot, 41), nullptr);
  EXPECT_EQ(rt.held_agents, std::set<AgentId>{41});
  EXPECT_TRUE(create(rt));

  // A late send result (above) and a full outcome queue under agent control.
  ASSERT_TRUE(settle(rt));
  ASSERT_TRUE(save_gated_mutation(rt, [](ManagerSnapshot& x) -> Outcome<void> {
    for (int i = 0; i < 2000; ++i) x.outcomes.push_back(CommandOutcome{kManager, "d", "c" + std::to_string(i), "{}", true, "m"});
    return {};
  }));
  ToolCallIdentity call{kManager, "ns-1", "call-9", R"({"interrupt":true})"};
  ASSERT_TRUE(agent_control_gated(rt, call, "native:ns-1:call-9", "interrupted"));
  EXPECT_EQ(rt.snapshot.outcomes.size(), 2000u);
  EXPECT_EQ(rt.snapshot.outcomes.back().command_id, "call-9");
  EXPECT_EQ(rt.snapshot.outcomes.front().command_id, "c1");
  EXPECT_TRUE(accepts_changes(rt));
}

}  // namespace
}  // namespace kestrane::manager
