// The application connection host: admission, background jobs and their bounds, the
// persistence queue, owner decisions, session polling, shutdown and workspace removal.
// Workers are held by the test (started when it says) or run on threads; time is a test clock.
#include "connections/host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "bundle_support.h"
#include "json/record.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::connections {
namespace {

using namespace std::chrono_literals;
using testing::TestBundle;

// The tests' usual workspace. The stored JSON texts below spell the same number out, so changing
// it here means changing those rows too. It must be nonzero, since the host refuses workspace
// zero.
constexpr WorkspaceId kWs = 3;

// Starts workers on threads, or holds them until the test releases them.
struct Workers {
  std::mutex mutex;
  std::vector<std::function<void()>> held;
  // While set, accepted bodies pile up in `held` instead of running, including the follow-up
  // bodies the host starts after a release. A test that wants those to run freely lowers it before
  // calling release.
  bool hold = false;
  // When set, start turns the body away with this text and does not count it, which plays a system
  // that cannot create a thread.
  std::optional<std::string> refuse;
  // Counts accepted bodies, held ones included. Tests compare it before and after a step to see
  // how many workers that step asked for.
  std::size_t started = 0;
  std::size_t running = 0;  // guarded by mutex
  std::condition_variable ended;
  std::vector<std::thread> threads;  // guarded by mutex
  // How long the end waits for bodies still running before it fails the test.
  std::chrono::milliseconds patience = std::chrono::seconds(60);
  std::function<void()> when_overdue;  // called once that wait ran out

  // The bodies still running write the store: the world's folder goes only once they end.
  // One still running after the patience fails the test by name, and is waited for all the
  // same: a hang is then this test's time-out, not a write into a folder that went.
  ~Workers() {
    {
      std::unique_lock lock(mutex);
      // Held bodies are not counted in `running`, so a test may end with some still held: they are
      // destroyed unrun and cost no waiting.
      if (!ended.wait_for(lock, patience, [&] { return running == 0; })) {
        ADD_FAILURE() << running << " worker(s) still running " << patience.count() << " ms after the test";
        // Runs with the mutex still held. A body may finish its work during this call, but it
        // cannot count its end until the wait block is left, so the callback must not wait for
        // `running` to fall.
        if (when_overdue) when_overdue();
      }
    }
    // Threads are moved out under the mutex but joined without it, because an ending body needs
    // the mutex to count itself out and would deadlock against a join that held it. The loop goes
    // round again for threads added while the last batch was joined.
    for (;;) {
      std::vector<std::thread> joining;
      {
        std::lock_guard lock(mutex);
        joining.swap(threads);
      }
      if (joining.empty()) break;
      for (std::thread& t : joining) t.join();
    }
  }
  // Called with mutex held.
  void run(std::function<void()> body) {
    // Counted before the thread exists, so the destructor cannot see zero between a body being
    // accepted and its thread getting going.
    ++running;
    threads.emplace_back([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;  // what the body holds goes before its end is counted
      std::lock_guard lock(mutex);
      --running;
      ended.notify_all();
    });
  }

  // Returns nothing when the body was accepted and the refusal text otherwise, the form the host's
  // start_worker option takes. The refusal is checked first, so a refused body neither runs nor
  // shows up in `started`.
  std::optional<std::string> start(std::function<void()> body) {
    std::lock_guard lock(mutex);
    if (refuse) return refuse;
    ++started;
    if (hold) {
      held.push_back(std::move(body));
      return std::nullopt;
    }
    run(std::move(body));
    return std::nullopt;
  }
  // Runs the held bodies on threads of their own, in the given order of their indexes.
  std::size_t release(std::vector<std::size_t> order = {}) {
    // The indexes in `order` refer to this batch, oldest held body first. Each index should appear
    // once, because its body is moved out. An index left out means that body is dropped unrun,
    // though the returned size still counts it.
    std::vector<std::function<void()>> bodies;
    {
      std::lock_guard lock(mutex);
      bodies.swap(held);
    }
    if (order.empty())
      for (std::size_t i = 0; i < bodies.size(); ++i) order.push_back(i);
    {
      // One lock spans the whole loop, so no body of the batch can count its end, or start a
      // follow-up through start, until the whole batch has a thread. The order given is the order
      // of thread creation; the bodies then run side by side.
      std::lock_guard lock(mutex);
      for (std::size_t i : order) run(std::move(bodies[i]));
    }
    return bodies.size();
  }
  std::size_t holding() {
    std::lock_guard lock(mutex);
    return held.size();
  }
};

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct HostWorld {
  TestBundle bundle;
  kestrane::testing::TempDir config{"kestrane-config"};
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  // The order of members matters here. Destruction runs backwards, so the host goes first, then
  // the workers wait for their bodies, and the config and bundle folders are removed last, when no
  // body can still write there.
  Workers workers;
  std::unique_ptr<ApplicationHost> host;
  std::vector<FinishedCall> finished;

  explicit HostWorld(std::vector<WorkspaceId> workspaces = {kWs}, std::optional<std::string_view> stored = std::nullopt) {
    // The bytes must be on disk before build, because the host loads the store as it is
    // constructed. No value leaves the file absent, while an empty string creates an empty file,
    // which is a separate case in the unreadable store test.
    if (stored) std::ofstream(store(), std::ios::binary) << *stored;
    build(std::move(workspaces));
  }
  void build(std::vector<WorkspaceId> workspaces) {
    HostOptions o;
    o.workspaces = std::move(workspaces);
    o.store_path = store();
    o.location = bundle.location();
    o.clock = clock;
    // The lambda keeps a pointer to this world, so the world has to stay where it was built. Going
    // through workers.start lets a test change `hold` or `refuse` at a later point and have it
    // apply to the next worker the host asks for.
    o.start_worker = [this](std::function<void()> body) { return workers.start(std::move(body)); };
    host = std::make_unique<ApplicationHost>(std::move(o));
  }
  std::filesystem::path store() const { return config / std::string(kStoreFileName); }
  // Gives an empty string when the connection was added and the refusal text otherwise, so a test
  // can compare both with one call. The capability list repeats "read" on purpose of exercising a
  // duplicate in the request.
  std::string add(std::string id, WorkspaceId ws = kWs, std::string key = "fake:crm") {
    ConnectionConfig c = new_connection_config(ws, std::move(id), "CRM", std::move(key));
    c.requested_capabilities = {"read", "write", "read"};
    return host->add_application_connection(c).value_or("");
  }
  // Plays one frame: it takes at most sixteen finished calls and keeps them in `finished`, where
  // result_of finds them later. Tests that check the size of a batch call the host directly
  // instead, since this helper would use the batch up.
  void route() {
    for (FinishedCall& f : host->route_pending_application_calls(16)) finished.push_back(std::move(f));
  }
  // Routes until the host has nothing running, deferred or queued.
  bool settle() {
    // Routing does not run a held body, so a test that holds workers releases them before it
    // settles.
    return kestrane::testing::step_until([&] { route(); }, [&] { return !host->busy(); });
  }
  void present(std::vector<AgentPresence> agents) { host->poll_application_sessions(agents); }
  // An empty optional means the job has not been routed yet. A job that was routed but failed
  // gives a JobResult holding its JobError, so callers check the two layers separately.
  std::optional<JobResult> result_of(std::uint64_t id) {
    for (const FinishedCall& f : finished)
      if (f.job_id == id) return f.result;
    return std::nullopt;
  }
  // One line for an outcome, as in "crm · accepted · Application pair completed". An outcome that
  // belongs to no connection has "workspace" in the first place.
  std::vector<std::string> outcome_lines() {
    std::vector<std::string> out;
    for (const ApplicationOutcome& o : host->outcomes())
      out.push_back(o.connection_id.value_or("workspace") + " · " + std::string(outcome_word(o.cls)) + " · " +
                    o.message);
    return out;
  }
};

PairAction pair(std::string id, std::string token = "loom-token-1") {
  return PairAction{std::move(id), "https://host.example/pair", platform::SecretBytes(token), std::nullopt};
}

TEST(HostConstruction, FindsTheBundleAndLoadsStoredConnectionsWithoutConnecting) {
  // Workspace 3 is listed twice and still gets one runtime. Of the three stored rows, the first
  // loads, the second repeats "crm" in workspace 3 and becomes the metadata problem, and the third
  // belongs to workspace 9, which is not listed, so the count is 1.
  HostWorld w({kWs, 5, kWs}, R"({"version":1,"connections":[[3,"crm","CRM","fake:crm"],[3,"crm","Again","k"],[9,"zz","Kept","k"]]})");
  EXPECT_FALSE(w.host->sidecar_problem());
  ASSERT_EQ(w.host->connection_count(), 1u);
  EXPECT_EQ(w.host->metadata_problem(), "Application connection metadata was not activated: Connection ID already exists in this runtime");
  EXPECT_TRUE(w.host->runtime(kWs));
  EXPECT_TRUE(w.host->runtime(5));
  const auto views = w.host->project_connection_views(kWs, kOwnerAgent);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].phase, ConnectionPhase::disconnected);
  // Loading stored connections asks for no worker, so nothing has been sent to a sidecar by this
  // point.
  EXPECT_EQ(w.workers.started, 0u);
  HostWorld zero({0});
  EXPECT_EQ(zero.host->metadata_problem(), "Workspace ID must be nonzero");
  // The bundle is copied without the module, so the host reports the exact path it looked at. It
  // is still constructed: the problem is something to read from it, not an exception.
  TestBundle missing(false);
  HostOptions o;
  o.workspaces = {kWs};
  o.location = missing.location();
  ApplicationHost bare(std::move(o));
  EXPECT_EQ(bare.sidecar_problem(), "Packaged Loomwright module is missing at " + missing.location().rerari_module.string() +
                                        ". Run the Corvane runtime package preflight or reinstall the desktop artifacts.");
}

TEST(HostAddition, AddsDisconnectedAndWritesTheStoreInTheBackground) {
  HostWorld w;
  EXPECT_EQ(w.add("crm"), "");
  // The same ID is refused within workspace 3, yet the end of this test adds "crm" to workspace 8.
  // IDs are unique per workspace, and so is the limit of 32, since workspace 3 is full by then.
  EXPECT_EQ(w.add("crm"), "Application connection ID already exists in this workspace");
  EXPECT_EQ(w.host->add_application_connection(new_connection_config(kWs, "bad", "   ", "k")).value_or(""),
            "display name must be 1-120 bytes");
  EXPECT_EQ(w.host->add_application_connection(new_connection_config(0, "x", "X", "k")).value_or(""),
            "Workspace ID must be nonzero");
  ASSERT_TRUE(w.settle());
  auto stored = read_connection_store(w.store(), {kWs});
  ASSERT_EQ(stored.entries.size(), 1u);
  EXPECT_EQ(stored.entries[0].connection_id, "crm");
  // With "crm" already there, c1 to c31 bring the workspace to exactly 32 connections, so c99
  // would be the 33rd.
  for (int i = 1; i < 32; ++i) ASSERT_EQ(w.add("c" + std::to_string(i)), "");
  EXPECT_EQ(w.add("c99"), "Application connection limit is 32");
  // A workspace the host had no runtime for gets one.
  EXPECT_EQ(w.add("crm", 8), "");
  EXPECT_TRUE(w.host->runtime(8));
}

TEST(HostAddition, AnAddReturnsWhileASidecarHoldsARequest) {
  HostWorld w;
  ASSERT_EQ(w.add("crm", kWs, "fault:silence::invoke"), "");
  w.present({{kWs, 7, 1, true}});
  auto paired = w.host->apply_owner_access_action(kWs, pair("crm"));
  ASSERT_TRUE(paired);
  ASSERT_TRUE(kestrane::testing::step_until([&] { w.route(); }, [&] { return w.result_of(*paired).has_value(); }));
  auto actions = w.host->start_application_tool_call(kWs, 7, "Codex 7", "application_actions", "t1",
                                                     json::Value{{"connection_id", "crm"}});
  ASSERT_TRUE(kestrane::testing::step_until([&] { w.route(); }, [&] { return w.result_of(*actions).has_value(); }));
  auto held = w.host->start_application_tool_call(
      kWs, 7, "Codex 7", "application_invoke", "t2",
      *json::read_json_value(R"({"connection_id":"crm","action_name":"crm.note","definition_revision":1,"arguments":{}})"));
  ASSERT_TRUE(held);
  // The command log shows the invoke has reached the module, so the add below is timed while that
  // request is really outstanding and not merely queued in the host.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return w.bundle.read("loomwright-commands.log").find("\"invoke\"") != std::string::npos; }));
  // Real time is used here because the host's own clock is a test clock that stands still. The
  // five seconds are a generous bound for an add that must not wait for the unanswered request.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(w.add("second"), "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

TEST(HostJobs, ThirtyTwoRunningJobsRefuseTheNextAndSkipThePolls) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  // The write caused by the add ends before workers are held, so the 32 places below are taken by
  // tool calls alone.
  ASSERT_TRUE(w.settle());
  w.workers.hold = true;
  w.present({{kWs, 7, 1, true}});
  for (int i = 0; i < 32; ++i)
    ASSERT_TRUE(w.host->start_application_tool_call(kWs, 7, "Codex 7", "application_connections",
                                                    "t" + std::to_string(i), json::Value::object()));
  auto refused = w.host->start_application_tool_call(kWs, 7, "Codex 7", "application_connections", "t32", json::Value::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Application background queue limit is 32");
  w.host->start_owner_polls();
  EXPECT_EQ(w.host->polls_in_flight(), 0u);
  // Owner decisions share the bound with agents' tool calls: the disconnect is refused at once
  // with the same text.
  EXPECT_EQ(w.host->apply_owner_access_action(kWs, DisconnectAction{"crm"}).error(), "Application background queue limit is 32");
}

TEST(HostJobs, TwentyFinishedJobsAreRoutedSixteenInAFrame) {
  HostWorld w;
  w.present({{kWs, 7, 1, true}});
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(w.host->start_application_tool_call(kWs, 7, "Codex 7", "application_connections",
                                                    "t" + std::to_string(i), json::Value::object()));
  // Waits on the message queue without routing, so that all 20 results are ready before the first
  // batch is taken.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return w.host->messages()->size() == 20; }));
  // The caller asks for 100 and still gets 16, so the cap belongs to the host and not to the
  // argument. The 20 results come out as 16 and then 4, after which nothing is left to keep the
  // host busy.
  EXPECT_EQ(w.host->route_pending_application_calls(100).size(), 16u);
  EXPECT_EQ(w.host->route_pending_application_calls(100).size(), 4u);
  EXPECT_FALSE(w.host->busy());
}

TEST(HostJobs, WritesThatEndTogetherStillReachTheWindowSixteenInAFrame) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_TRUE(w.settle());
  std::vector<AgentPresence> agents;
  for (AgentId a = 1; a <= 20; ++a) agents.push_back({kWs, a, 1, true});
  w.present(agents);
  w.workers.hold = true;
  std::set<std::uint64_t> denials;
  for (AgentId a = 1; a <= 20; ++a) {
    auto id = w.host->apply_owner_access_action(kWs, DenyAction{"crm", a});
    ASSERT_TRUE(id) << id.error();
    denials.insert(*id);
  }
  // `hold` stays set during this release, so the 20 denials run but the first write they cause is
  // held again. That gives the state awaited next: one write with its worker and 19 queued behind
  // it.
  ASSERT_EQ(w.workers.release(), 20u);
  // Each denial queues a write of its own; the first write is held.
  ASSERT_TRUE(kestrane::testing::step_until([&] { w.route(); },
                                            [&] { return w.host->queued_writes() == 19 && w.workers.holding() == 1; }));
  // A denial is reported only once its write has ended, so none of the 20 has finished although
  // their own bodies have run.
  EXPECT_TRUE(w.finished.empty());
  // The held write ends and no worker starts for the others: all twenty end at once.
  w.workers.refuse = "no threads";
  ASSERT_EQ(w.workers.release(), 1u);
  // A single message, the end of the held write, finishes 20 calls when it is routed. The cap
  // therefore has to count finished calls: counting messages would hand the window all 20 in one
  // frame.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return w.host->messages()->size() == 1; }));
  const auto first = w.host->route_pending_application_calls(kRoutedPerFrame);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_TRUE(w.host->busy());  // the rest wait for the next frame
  const auto second = w.host->route_pending_application_calls(kRoutedPerFrame);
  EXPECT_EQ(second.size(), 4u);
  EXPECT_FALSE(w.host->busy());
  // Batches of 16 and 4 make 20 calls, and the set equals the 20 distinct denial IDs, so no call
  // was lost or reported twice across the two frames.
  std::set<std::uint64_t> routed;
  for (const auto* batch : {&first, &second})
    for (const FinishedCall& f : *batch) routed.insert(f.job_id);
  EXPECT_EQ(routed, denials);
}

TEST(HostJobs, AWorkerThatCannotStartLeavesTheHostIdle) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_TRUE(w.settle());
  w.present({{kWs, 7, 1, true}});
  w.workers.refuse = "Resource temporarily unavailable";
  auto call = w.host->start_application_tool_call(kWs, 7, "Codex 7", "application_connections", "t", json::Value::object());
  EXPECT_EQ(call.error(), "Could not start an application worker: Resource temporarily unavailable");
  EXPECT_EQ(w.host->apply_owner_access_action(kWs, DenyAction{"crm", 7}).error(),
            "Could not start an application worker: Resource temporarily unavailable");
  // The refused denial had reserved a place in the persistence queue when it was accepted for
  // starting. The place must be given back, or repeated refusals would fill the queue with writes
  // that never come.
  EXPECT_EQ(w.host->reserved_persistence(), 0u);
  const auto revision = w.host->project_connection_metadata(kWs, "crm");
  // The add itself succeeds, because it changes memory and its write is separate work. That write
  // finds no worker, and the host must not go on believing that a writer is active.
  EXPECT_EQ(w.add("other"), "");
  EXPECT_FALSE(w.host->persisting());
  // The second makes a poll due. Neither the poll nor the shutdown can get a worker, and both must
  // still leave nothing pending, or an exit that waits for the host to be idle would not end.
  w.clock->advance(1s);
  w.host->start_owner_polls();
  w.host->shut_down_application_connections();
  w.route();
  EXPECT_FALSE(w.host->busy());
  EXPECT_EQ(w.host->pending_jobs(), 0u);
  // The refused deny gave its version back: the next owner decision takes it and runs.
  w.workers.refuse.reset();
  HostWorld again;
  ASSERT_EQ(again.add("crm"), "");
  again.workers.refuse = "no threads";
  (void)again.host->apply_owner_access_action(kWs, DenyAction{"crm", 7});
  again.workers.refuse.reset();
  auto deny = again.host->apply_owner_access_action(kWs, DenyAction{"crm", 7});
  ASSERT_TRUE(deny);
  ASSERT_TRUE(again.settle());
  EXPECT_TRUE(again.result_of(*deny).has_value());
  EXPECT_EQ(again.host->connection(kWs, "crm")->denied_agents, (std::set<AgentId>{7}));
  (void)revision;
}

TEST(HostPersistence, TheQueueBoundCountsQueuedWritesTheWriterAndReservations) {
  HostWorld w({3, 4, 5});
  w.workers.hold = true;
  int added = 0;
  for (WorkspaceId ws : {WorkspaceId{3}, WorkspaceId{4}, WorkspaceId{5}})
    for (int i = 0; i < 32; ++i) {
      // Three workspaces of 32 connections give 96 writes: the first goes to a worker that is
      // held, and 95 wait. The next decision that needs a write is refused, which puts the bound
      // at 96.
      ASSERT_EQ(w.add("c" + std::to_string(i), ws), "") << added;
      ++added;
    }
  EXPECT_TRUE(w.host->persisting());
  EXPECT_EQ(w.host->queued_writes(), 95u);  // and one held by its worker
  EXPECT_EQ(w.host->apply_owner_access_action(3, DenyAction{"c0", 7}).error(),
            "Application metadata persistence queue is full");
  // Closing a session is accepted while the queue is full, so the bound turns away a decision such
  // as a denial, which has to be stored, and not owner work in general.
  EXPECT_TRUE(w.host->apply_owner_access_action(3, CloseSessionAction{"c0", 7}));
  // A workspace removal is not refused: with the writer busy its write is saturated.
  w.host->sync_workspace_runtimes({3, 4});
  EXPECT_EQ(w.host->metadata_problem(), "Application metadata changed in memory, but the persistence queue is saturated");
  EXPECT_EQ(w.outcome_lines().back(),
            "workspace · uncertain · Application metadata changed in memory, but the persistence queue is saturated");
}

TEST(HostPersistence, UnreadableStoresAreNeverOverwrittenAndOtherWorkspacesEntriesSurvive) {
  // A byte order mark before the JSON, an empty file, a misspelled "connections" key and an
  // unsupported version. Each counts as unreadable, so a typing error in a key is not taken for an
  // empty list.
  const std::string cases[] = {"\xef\xbb\xbf{\"version\":1}", "", R"({"version":1,"connectons":[]})",
                               R"({"version":2,"connections":[]})"};
  for (const std::string& bad : cases) {
    HostWorld w({kWs}, bad);
    ASSERT_TRUE(w.host->metadata_problem());
    const std::string load_text = *w.host->metadata_problem();
    EXPECT_EQ(w.add("crm"), "");
    ASSERT_TRUE(w.settle());
    auto deny = w.host->apply_owner_access_action(kWs, DenyAction{"crm", 7});
    ASSERT_TRUE(deny);
    ASSERT_TRUE(w.settle());
    // The comparison is byte for byte, after both an add and a denial have tried to write. Both
    // changes stand in memory, and their messages carry the load problem so that the owner learns
    // why the file was left alone.
    EXPECT_EQ(read_file(w.store()), bad);
    EXPECT_EQ(w.result_of(*deny)->error().message,
              "Access changed in memory, but metadata persistence failed: Application connection metadata preserved, not "
              "overwritten: " + load_text);
    EXPECT_EQ(w.outcome_lines().front(),
              "crm · uncertain · Application metadata changed in memory, but persistence failed: Application connection "
              "metadata preserved, not overwritten: " + load_text);
  }
  // Workspace 9 is not one of this host's workspaces, so its entry is not active, but rewriting
  // the file for "crm" must carry it along. It is read back second, after the entry of workspace
  // 3.
  HostWorld others({kWs}, R"({"version":1,"connections":[{"workspaceId":9,"connectionId":"zz","displayName":"Kept","rerariKey":"k"}]})");
  EXPECT_EQ(others.add("crm"), "");
  ASSERT_TRUE(others.settle());
  auto kept = read_connection_store(others.store(), {kWs, 9});
  ASSERT_EQ(kept.entries.size(), 2u);
  EXPECT_EQ(kept.entries[1].display_name, "Kept");
}

TEST(HostOwnerActions, ThreeDenialsReachTheRuntimeInTheOrderTheyWereMade) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  w.present({{kWs, 7, 1, true}, {kWs, 8, 1, true}, {kWs, 9, 1, true}});
  auto paired = w.host->apply_owner_access_action(kWs, pair("crm"));
  ASSERT_TRUE(w.settle());
  ASSERT_TRUE(w.result_of(*paired).value().has_value());
  for (AgentId a : {AgentId{7}, AgentId{8}, AgentId{9}}) {
    // These calls open a session for each agent on the connection, which is what gives the denials
    // below something to close.
    auto call = w.host->start_application_tool_call(kWs, a, "Codex", "application_actions", "t" + std::to_string(a),
                                                    json::Value{{"connection_id", "crm"}});
    ASSERT_TRUE(call);
  }
  ASSERT_TRUE(w.settle());
  for (const FinishedCall& f : w.finished) if (!f.result) ADD_FAILURE() << f.result.error().message;
  w.workers.hold = true;
  for (AgentId a : {AgentId{7}, AgentId{8}, AgentId{9}}) ASSERT_TRUE(w.host->apply_owner_access_action(kWs, DenyAction{"crm", a}));
  // Each denial takes its place in the persistence queue when it is accepted, before its body has
  // run.
  EXPECT_EQ(w.host->reserved_persistence(), 3u);
  w.workers.hold = false;
  // The bodies get their threads in reverse, agent 9 first and agent 7 last. The closes must still
  // reach the module as 7, 8, 9, so their order has to come from the host and not from the luck of
  // the threads.
  ASSERT_EQ(w.workers.release({2, 1, 0}), 3u);
  ASSERT_TRUE(w.settle());
  std::vector<std::string> closed;
  std::istringstream log(w.bundle.read("loomwright-commands.log"));
  for (std::string line; std::getline(log, line);) {
    auto e = *json::read_json_value(line);
    if (e["command"] == "close_session") closed.push_back(e["sessionId"]);
  }
  // The session ID joins agent and generation: agent 7 in generation 1 is "a7-g1".
  EXPECT_EQ(closed, (std::vector<std::string>{"a7-g1", "a8-g1", "a9-g1"}));
  EXPECT_EQ(w.host->connection(kWs, "crm")->denied_agents, (std::set<AgentId>{7, 8, 9}));
  EXPECT_EQ(w.host->reserved_persistence(), 0u);
  auto stored = read_connection_store(w.store(), {kWs});
  EXPECT_EQ(stored.entries[0].denied_agents, (std::set<AgentId>{7, 8, 9}));
}

TEST(HostOwnerActions, ARefusedPairIsARefusalAndTheTokenStaysOutOfEveryRecord) {
  HostWorld w;
  // With this key the module's rejection quotes the token it was given. The text therefore passes
  // through the host on its way to the result and the outcome, and must be redacted before it gets
  // to either.
  ASSERT_EQ(w.add("crm", kWs, "fault:echo-token"), "");
  auto paired = w.host->apply_owner_access_action(kWs, pair("crm", "planted-secret-4242"));
  ASSERT_TRUE(paired);
  ASSERT_TRUE(w.settle());
  const JobResult result = *w.result_of(*paired);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().cls, OutcomeClass::refused_no_effect);
  EXPECT_EQ(result.error().message, "loom/pairing_rejected: Pairing token [redacted] was not accepted");
  EXPECT_EQ(w.outcome_lines().back(), "crm · refused · loom/pairing_rejected: Pairing token [redacted] was not accepted");
  w.clock->advance(1s);
  w.host->start_owner_polls();
  ASSERT_TRUE(w.settle());
  const auto views = w.host->project_connection_views(kWs, kOwnerAgent);
  EXPECT_EQ(views[0].phase, ConnectionPhase::failed);
  // The view shows a general text, while the detailed and redacted reason is found in the job's
  // result and in the outcomes.
  EXPECT_EQ(views[0].last_error, "Application sidecar rejected connection");
  for (const auto& file : {w.store()})
    EXPECT_EQ(read_file(file).find("planted-secret-4242"), std::string::npos);
  EXPECT_EQ(w.bundle.read("loomwright-commands.log").find("planted-secret-4242"), std::string::npos);
  for (const ApplicationOutcome& o : w.host->outcomes()) EXPECT_EQ(o.message.find("planted-secret-4242"), std::string::npos);
}

TEST(HostOwnerActions, PairThenPollShowsTheConnectionAndForgetRemovesIt) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_TRUE(w.host->apply_owner_access_action(kWs, pair("crm")));
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.outcome_lines().back(), "crm · accepted · Application pair completed");
  // The finished pairing does not itself serve as the view's source here: the test makes a poll
  // due, runs it, and then expects the phase to read connected.
  w.clock->advance(1s);
  w.host->start_owner_polls();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.host->project_connection_views(kWs, kOwnerAgent)[0].phase, ConnectionPhase::connected);
  const auto before = w.host->project_connection_metadata(kWs, "crm");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), 64u);
  ASSERT_TRUE(w.host->apply_owner_access_action(kWs, ForgetAction{"crm"}));
  EXPECT_NE(w.host->project_connection_metadata(kWs, "crm"), before);  // a persisting decision moves the revision
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.host->connection_count(), 0u);
  EXPECT_FALSE(w.host->project_connection_metadata(kWs, "crm"));
  EXPECT_TRUE(read_connection_store(w.store(), {kWs}).entries.empty());
  // After the forget, an action on the same ID is refused at the call itself, with no job started
  // for it.
  EXPECT_EQ(w.host->apply_owner_access_action(kWs, ReconnectAction{"crm"}).error(), "Application connection is not configured");
}

TEST(HostOwnerActions, ASupersededAgentDecisionChangesNothing) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_TRUE(w.settle());
  w.workers.hold = true;
  // Both decisions concern agent 7 and are accepted before either body runs. The later one wins,
  // so the denial ends as uncertain and must not leave the agent in the denied set, whichever body
  // happens to run first.
  auto first = w.host->apply_owner_access_action(kWs, DenyAction{"crm", 7});
  auto second = w.host->apply_owner_access_action(kWs, RegrantAction{"crm", 7});
  ASSERT_TRUE(first && second);
  w.workers.hold = false;
  w.workers.release();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.result_of(*first)->error(),
            (JobError{"Application owner completion was superseded by newer registration authority", OutcomeClass::uncertain}));
  EXPECT_TRUE(w.result_of(*second)->has_value());
  EXPECT_TRUE(w.host->connection(kWs, "crm")->denied_agents.empty());
}

TEST(HostSessions, AnewGenerationRevokesTheOldOneAndClosesItsSessions) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_EQ(w.add("erp"), "");
  w.present({{kWs, 7, 3, true}});
  for (const char* id : {"crm", "erp"}) ASSERT_TRUE(w.host->apply_owner_access_action(kWs, pair(id)));
  ASSERT_TRUE(w.settle());
  for (const char* id : {"crm", "erp"})
    ASSERT_TRUE(w.host->start_application_tool_call(kWs, 7, "Codex 7", "application_actions", std::string("t") + id,
                                                    json::Value{{"connection_id", id}}));
  ASSERT_TRUE(w.settle());
  // The shared flag is copied before the host replaces the authority, so the test can still see it
  // afterwards. It has to turn false, because work begun under generation 3 learns of its
  // revocation through that flag.
  auto old_live = w.host->generation_authorities().at(7).live;
  w.workers.hold = true;
  w.present({{kWs, 7, 4, true}});
  EXPECT_FALSE(old_live->load());
  EXPECT_EQ(w.host->generation_authorities().at(7).generation, 4u);
  EXPECT_TRUE(w.host->generation_authorities().at(7).live->load());
  // One closing job for each of the two connections where the agent had a session.
  EXPECT_EQ(w.workers.holding(), 2u);
  w.workers.hold = false;
  w.workers.release();
  ASSERT_TRUE(w.settle());
  std::size_t superseded = 0;
  std::istringstream log(w.bundle.read("loomwright-commands.log"));
  for (std::string line; std::getline(log, line);)
    if (line.find("Desktop owner closed the superseded agent generation") != std::string::npos) ++superseded;
  EXPECT_EQ(superseded, 2u);
  // An agent whose conversation ended loses its authority and gets none.
  w.present({{kWs, 7, 4, false}});
  EXPECT_TRUE(w.host->generation_authorities().empty());
  w.present({{kWs, 9, 0, true}});
  EXPECT_EQ(w.outcome_lines().back(), "workspace · refused · Admitted workspace, agent, and generation IDs must be nonzero");
}

// Each frame hands the host the same presence; an unchanged one keeps every authority, and
// the list counts as a map by agent (the last entry of an agent wins), in any order.
TEST(HostSessions, AnUnchangedPresenceKeepsItsAuthoritiesAndTheLastEntryOfAnAgentCounts) {
  HostWorld w;
  w.present({{kWs, 7, 3, true}, {kWs, 8, 2, true}});
  // Comparing these pointers later shows that the host kept the very same authority. A new one
  // with an equal generation would look alike but would have revoked the old flag.
  const auto live7 = w.host->generation_authorities().at(7).live;
  const auto live8 = w.host->generation_authorities().at(8).live;
  for (int frame = 0; frame < 3; ++frame) w.present({{kWs, 8, 2, true}, {kWs, 7, 3, true}});
  EXPECT_EQ(w.host->generation_authorities().at(7).live, live7);
  EXPECT_TRUE(live7->load());
  // Agent 7 is listed with generation 3 and then 5. The last entry counts, so the authority of
  // generation 3 is revoked although that generation is still in the list.
  w.present({{kWs, 7, 3, true}, {kWs, 8, 2, true}, {kWs, 7, 5, true}});
  EXPECT_FALSE(live7->load());
  EXPECT_EQ(w.host->generation_authorities().at(7).generation, 5u);
  EXPECT_EQ(w.host->agent_presence().at(7).generation, 5u);
  // The same agent twice with the same entry is one agent: the other one's presence ends.
  w.present({{kWs, 7, 5, true}, {kWs, 7, 5, true}});
  EXPECT_FALSE(live8->load());
  EXPECT_EQ(w.host->agent_presence().size(), 1u);
  EXPECT_EQ(w.host->generation_authorities().size(), 1u);
  // An agent present but not admitted holds no authority, frame after frame.
  for (int frame = 0; frame < 2; ++frame) w.present({{kWs, 7, 5, true}, {kWs, 8, 2, false}});
  EXPECT_EQ(w.host->agent_presence().size(), 2u);
  EXPECT_EQ(w.host->generation_authorities().count(8), 0u);
  EXPECT_TRUE(w.host->generation_authorities().at(7).live->load());
  w.present({});
  EXPECT_TRUE(w.host->generation_authorities().empty());
  EXPECT_TRUE(w.host->agent_presence().empty());
}

// A presence the host found settled is settled again only while nothing took it apart:
// the same list after its workspace went and came back gets its authority anew.
TEST(HostSessions, TheSamePresenceAfterItsWorkspaceWentGetsItsAuthorityAgain) {
  HostWorld w({kWs, 4});
  // The second frame repeats the first, so the host has already seen this presence unchanged when
  // the workspace is taken away. A shortcut for unchanged lists must not survive that removal.
  for (int frame = 0; frame < 2; ++frame) w.present({{kWs, 7, 1, true}});
  const auto live = w.host->generation_authorities().at(7).live;
  w.host->sync_workspace_runtimes({4});
  EXPECT_FALSE(live->load());
  EXPECT_TRUE(w.host->generation_authorities().empty());
  w.host->sync_workspace_runtimes({4, kWs});
  for (int frame = 0; frame < 2; ++frame) w.present({{kWs, 7, 1, true}});
  ASSERT_EQ(w.host->generation_authorities().count(7), 1u);
  EXPECT_TRUE(w.host->generation_authorities().at(7).live->load());
  EXPECT_EQ(w.host->agent_presence().at(7).generation, 1u);
}

TEST(HostSessions, ToolCallsNeedAnAdmittedPresenceAndItsAuthority) {
  HostWorld w;
  const auto call = [&](WorkspaceId ws, AgentId a, std::string name = "Codex 7", std::string tool = "application_connections") {
    auto r = w.host->start_application_tool_call(ws, a, name, tool, "t", json::Value::object());
    return r ? std::string() : r.error();
  };
  // The tool name is checked before presence: agent 7 is not admitted at this point, and the
  // answer is still about the unknown tool. The capital letter alone makes the name unknown.
  EXPECT_EQ(call(kWs, 7, "x", "Application_connections"), "Unknown stable application tool");
  EXPECT_EQ(call(kWs, 7), "Agent presence is not currently admitted for application work");
  w.present({{4, 7, 1, true}});
  EXPECT_EQ(call(kWs, 7), "Agent presence is not currently admitted for application work");
  // Moved from a workspace without a runtime: admitted one poll later.
  w.present({{kWs, 7, 1, true}});
  w.present({{kWs, 7, 1, true}});
  EXPECT_EQ(call(kWs, 7, "   "), "Invalid bounded agent display name");
  EXPECT_EQ(call(kWs, 7, std::string(121, 'n')), "Invalid bounded agent display name");
  EXPECT_EQ(call(kWs, 7), "");
  w.host->shut_down_application_connections();
  EXPECT_EQ(call(kWs, 7), "Application runtime is shutting down");
}

TEST(HostPolls, OnlyWorkspacesWithConnectionsArePolledAndOnlyWhenDue) {
  HostWorld w({kWs, 4});
  w.host->start_owner_polls();
  EXPECT_EQ(w.workers.started, 0u);
  EXPECT_FALSE(w.host->next_poll_due());
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_TRUE(w.settle());
  // The add's write has used a worker already, so the polls are counted from this baseline.
  const std::size_t before = w.workers.started;
  ASSERT_TRUE(w.host->next_poll_due());
  w.clock->advance(500ms);
  w.host->start_owner_polls();
  EXPECT_EQ(w.workers.started, before + 1);
  w.host->start_owner_polls();  // within 500 ms: nothing
  EXPECT_EQ(w.workers.started, before + 1);
  EXPECT_EQ(w.host->pending_work(), 0u);  // a poll is not work the owner waits for
  // The clock moves before the first poll is routed, and the next poll still starts without a
  // further advance. The 500 ms therefore run from the start of a poll, not from the moment its
  // result is routed.
  w.clock->advance(500ms);
  ASSERT_TRUE(w.settle());
  w.host->start_owner_polls();
  EXPECT_EQ(w.workers.started, before + 2);
}

TEST(HostPolls, APollEndsAsSummariesAndOutcomesNeverAsAFinishedCall) {
  HostWorld w;
  ASSERT_EQ(w.add("crm"), "");
  ASSERT_TRUE(w.settle());
  w.finished.clear();
  w.clock->advance(1s);
  w.host->start_owner_polls();
  ASSERT_EQ(w.host->polls_in_flight(), 1u);
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.host->polls_in_flight(), 0u);
  EXPECT_TRUE(w.finished.empty());  // nobody waits for a poll; it takes no share of a frame
  ASSERT_EQ(w.host->connection_summaries().size(), 1u);
  EXPECT_EQ(w.host->connection_summaries().begin()->second.phase, ConnectionPhase::disconnected);
}

TEST(HostShutdown, FortyConnectionsDisconnectThirtyTwoAtATimeAndTheExitWaitsForAll) {
  HostWorld w({kWs, 4});
  for (WorkspaceId ws : {kWs, WorkspaceId{4}})
    for (int i = 0; i < 20; ++i) ASSERT_EQ(w.add("c" + std::to_string(i), ws), "");
  ASSERT_TRUE(w.settle());
  w.workers.hold = true;
  const std::size_t before = w.workers.started;
  w.host->shut_down_application_connections();
  // The repeated call must add nothing: 40 connections still give 32 started workers and 8
  // deferred jobs.
  w.host->shut_down_application_connections();
  EXPECT_EQ(w.workers.started - before, 32u);
  EXPECT_EQ(w.host->deferred_jobs(), 8u);
  std::size_t ran = 0;
  while (w.host->busy()) {
    ASSERT_TRUE(w.host->busy());
    // `hold` stays set, so deferred jobs that start as places come free are held in turn. Each
    // pass releases what is held and routes until more is held or the host is idle, and the passes
    // together must run 40 bodies.
    ran += w.workers.release();
    ASSERT_TRUE(kestrane::testing::step_until([&] { w.route(); },
                                              [&] { return w.workers.holding() > 0 || !w.host->busy(); }));
  }
  EXPECT_EQ(ran, 40u);
  EXPECT_EQ(w.outcome_lines().size(), 40u);
}

// The frame's list of workspaces, the same each frame, in any order or repeated, keeps the
// runtimes; one made for a workspace outside the list goes at the next frame all the same.
TEST(HostWorkspaces, AnUnchangedListKeepsTheRuntimesAndOneOutsideItGoes) {
  HostWorld w({kWs, 4});
  const auto first = w.host->runtime(kWs);
  for (int frame = 0; frame < 3; ++frame) w.host->sync_workspace_runtimes({4, kWs, 4});
  EXPECT_EQ(w.host->runtime(kWs), first);
  EXPECT_TRUE(w.host->runtime(4));
  ASSERT_EQ(w.add("x", 5), "");
  ASSERT_TRUE(w.settle());
  EXPECT_TRUE(w.host->runtime(5));
  w.host->sync_workspace_runtimes({4, kWs, 4});
  EXPECT_FALSE(w.host->runtime(5));
  EXPECT_EQ(w.host->runtime(kWs), first);
  w.host->sync_workspace_runtimes({});
  EXPECT_FALSE(w.host->runtime(kWs));
  EXPECT_FALSE(w.host->runtime(4));
}

TEST(HostWorkspaces, ARemovedWorkspaceLosesItsRuntimeRecordsAndOneWriteIsQueued) {
  HostWorld w({kWs, 4});
  ASSERT_EQ(w.add("a"), "");
  ASSERT_EQ(w.add("b"), "");
  ASSERT_EQ(w.add("c", 4), "");
  ASSERT_TRUE(w.settle());
  w.workers.hold = true;
  const std::size_t before = w.workers.started;
  w.host->sync_workspace_runtimes({4});
  EXPECT_FALSE(w.host->runtime(kWs));
  // Only "c" in workspace 4 is left in memory, while the file still has three entries until the
  // held write runs.
  EXPECT_EQ(w.host->connection_count(), 1u);
  EXPECT_EQ(w.workers.started - before, 3u);  // two disconnects and the write
  w.workers.hold = false;
  w.workers.release();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(read_connection_store(w.store(), {kWs, 4}).entries.size(), 1u);
  // A workspace that comes back starts with an empty runtime, because its connections were removed
  // from the store and not just hidden.
  w.host->sync_workspace_runtimes({4, kWs});
  EXPECT_TRUE(w.host->runtime(kWs));
  EXPECT_TRUE(w.host->project_connection_views(kWs, 1).empty());
}

TEST(HostOutcomes, TheRingKeepsTheLatestHundredTwentyEight) {
  HostWorld w;
  w.present({});
  // Generation zero is refused, and each refusal records one outcome. A fresh agent per frame
  // gives 129 of them, one more than the ring holds.
  for (int i = 0; i < 129; ++i) w.present({{kWs, static_cast<AgentId>(100 + i), 0, true}});
  EXPECT_EQ(w.host->outcomes().size(), 128u);
}

// A body still running when its test ends fails that test, which then waits for it: the
// test's folder never goes under a body that still writes there.
TEST(HostWorkers, ABodyStillRunningAfterThePatienceFailsTheTestAndIsWaitedFor) {
  std::atomic<bool> overdue{false}, gone{false}, body_ended{false}, outlived{false};
  auto end_under_a_running_body = [&] {
    auto workers = std::make_unique<Workers>();
    // With no patience the wait checks once and reports at once. The body cannot have ended by
    // then, since it waits for the `overdue` flag that is set after the report, so the outcome
    // does not depend on timing.
    workers->patience = 0ms;
    workers->when_overdue = [&] { overdue = true; };
    ASSERT_FALSE(workers->start([&] {
      EXPECT_TRUE(kestrane::testing::eventually([&] { return overdue.load(); }));
      // While the body runs the end does not come: a resting check over 200 ms.
      outlived = kestrane::testing::eventually([&] { return gone.load(); }, 5ms, 200ms);
      body_ended = true;
    }));
    // Runs the destructor, which must return only after the body has ended. `gone` is set after
    // it, so a body that sees `gone` become true within its 200 ms has outlived its workers.
    workers.reset();
    gone = true;
  };
  // The failure is raised by the destructor on this thread, where the macro catches it and turns
  // it into the expected result.
  EXPECT_NONFATAL_FAILURE(end_under_a_running_body(), "1 worker(s) still running 0 ms after the test");
  ASSERT_TRUE(kestrane::testing::eventually([&] { return body_ended.load(); }));
  EXPECT_FALSE(outlived) << "the test went on while a body it started still ran";
}

TEST(HostRequestIds, KeepTwelveLettersAndDigitsOfTheOperation) {
  // The space is dropped, which leaves "closesession" at exactly 12 characters and uncut.
  // "workspaceremoval" has 16 and is cut to "workspacerem".
  EXPECT_EQ(host_request_id("close session", 7), "desktop-closesession-7");
  EXPECT_EQ(host_request_id("workspace removal", 1), "desktop-workspacerem-1");
}

}  // namespace
}  // namespace kestrane::connections
