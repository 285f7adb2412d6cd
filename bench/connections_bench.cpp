// Application connections: reading and checking a response line of the full bound,
// invokes through a real sidecar side by side, one frame of the host's work with its
// panel drawn headless, and owner decisions against a store of a mebibyte.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "headless_imgui.h"
#include "connections/host.h"
#include "connections/panel_model.h"
#include "connections/view/panel.h"
#include "imgui.h"
#include "json/record.h"

namespace kestrane::connections {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A copy of the build's bundle with the test Loomwright module.
struct Bundle {
  fs::path root;
  Bundle() {
    root = fs::temp_directory_path() / ("kestrane-bench-bundle-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::copy(fs::path(KESTRANE_BINARY_DIR) / "corvane-sidecar", root, fs::copy_options::recursive);
    const fs::path module = root / "runtime/node_modules/@vantorell/loomwright/node/persistent.mjs";
    fs::create_directories(module.parent_path());
    fs::copy_file(fs::path(KESTRANE_SOURCE_DIR) / "tests/fixtures/connections/loomwright/persistent.mjs", module);
  }
  ~Bundle() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  SidecarLocation location() const {
    return SidecarLocation{"/usr/bin/node", root / kSidecarScript,
                           root / "runtime/node_modules/@vantorell/loomwright/node/persistent.mjs", root};
  }
};

void BM_ReadAndCheckAFullResponseLine(benchmark::State& state) {
  std::string line = R"({"version":1,"requestId":"t:observe:a7:g1","ok":true,"outcome":"completed","result":{"pad":")";
  const std::string tail = R"("}})";
  line.append(262143 - line.size() - tail.size(), 'p');
  line += tail;
  for (auto _ : state) {
    auto response = read_sidecar_response(line);
    benchmark::DoNotOptimize(check_sidecar_response("t:observe:a7:g1", *response));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ReadAndCheckAFullResponseLine)->Unit(benchmark::kMicrosecond);

void BM_SixtyFourConcurrentInvokesThroughTheSidecar(benchmark::State& state) {
  Bundle bundle;
  auto rt = *ApplicationRuntime::create(3, 30s);
  ConnectionAccess access{"crm", "CRM", "fake:crm", {}, {}, true, 3};
  (void)rt->register_application_connection(access, sidecar_launch_for_connection(bundle.location()),
                                            ClientIdentity{{"read", "write"}, "Corvane Kestrane", "0.1.2"});
  ConnectSpec spec;
  spec.mode = ConnectMode::pair;
  spec.pairing = SidecarPairing{"e", platform::SecretBytes("loom-token-1"), std::nullopt};
  (void)rt->connect_application_connection("crm", "c1", std::move(spec));
  std::vector<TrustedApplicationCaller> callers;
  for (AgentId a = 10; a < 74; ++a) {
    callers.push_back(TrustedApplicationCaller{"Agent", 3, a, *new_generation_authority(3, a, 1)});
    (void)rt->run_application_tool_call(callers.back(), "application_actions", "open",
                                        json::Value{{"connection_id", "crm"}});
  }
  const json::Value args =
      *json::read_json_value(R"({"connection_id":"crm","action_name":"crm.note","definition_revision":1,"arguments":{"text":"x"}})");
  std::atomic<std::uint64_t> counter{0};
  std::int64_t done = 0;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (const auto& caller : callers)
      threads.emplace_back([&, caller] {
        const std::string id = "i" + std::to_string(counter.fetch_add(1));
        auto r = rt->run_application_tool_call(caller, "application_invoke", id, args);
        benchmark::DoNotOptimize(r);
      });
    for (auto& t : threads) t.join();
    done += static_cast<std::int64_t>(callers.size());
  }
  state.counters["invokes/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SixtyFourConcurrentInvokesThroughTheSidecar)->Unit(benchmark::kMillisecond)->UseRealTime();

// Workers that run at once on the calling thread: the host's work without thread starts.
HostOptions inline_options(std::vector<WorkspaceId> workspaces, const fs::path& store, SidecarLocation location) {
  HostOptions o;
  o.workspaces = std::move(workspaces);
  o.store_path = store;
  o.location = std::move(location);
  o.clock = std::make_shared<platform::TestClock>();
  o.start_worker = [](std::function<void()> body) -> std::optional<std::string> {
    body();
    return std::nullopt;
  };
  return o;
}

void BM_OneFrameOfHostWork(benchmark::State& state) {
  Bundle bundle;
  bench::HeadlessImGui imgui;
  const fs::path store = bundle.root / "store.json";
  std::vector<WorkspaceId> workspaces;
  for (WorkspaceId w = 1; w <= 32; ++w) workspaces.push_back(w);
  ApplicationHost host(inline_options(workspaces, store, bundle.location()));
  for (WorkspaceId w = 1; w <= 32; ++w) (void)host.add_application_connection(new_connection_config(w, "crm", "CRM", "k"));
  while (host.busy()) (void)host.route_pending_application_calls(16);
  std::vector<AgentPresence> presence;
  for (AgentId a = 2; a < 130; ++a) presence.push_back({1, a, 0, true});  // 128 refused authorities: 128 outcomes
  host.poll_application_sessions(presence);
  presence.clear();
  for (AgentId a = 2; a < 18; ++a) presence.push_back({1, a, 1, true});
  host.poll_application_sessions(presence);
  PanelState panel;
  std::vector<PanelAgent> agents{{"Codex 2", 2, true}};
  struct NoPort final : PanelPort {
    std::optional<std::string> add_connection(const ConnectionConfig&) override { return std::nullopt; }
    std::optional<std::string> apply(WorkspaceId, OwnerAccessAction) override { return std::nullopt; }
  } port;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1600, 1000);  // the window: the cards below it are clipped as they are there
  for (auto _ : state) {
    state.PauseTiming();
    for (AgentId a = 2; a < 18; ++a)
      (void)host.start_application_tool_call(1, a, "Codex", "application_connections", "t", json::Value::object());
    state.ResumeTiming();
    host.sync_workspace_runtimes(workspaces);
    host.poll_application_sessions(presence);
    host.start_owner_polls();
    benchmark::DoNotOptimize(host.route_pending_application_calls(16));
    ImGui::NewFrame();
    ImGui::Begin("bench");
    PanelData data = local_panel_data(host, 1, 2);
    for (WorkspaceId w = 2; w <= 32; ++w) {
      auto more = host.project_connection_views(w, 2);
      data.connections.insert(data.connections.end(), more.begin(), more.end());
      benchmark::DoNotOptimize(host.project_connection_metadata(w, "crm"));
    }
    view::show_application_connections_panel(panel, data, port, 1, agents);
    ImGui::End();
    ImGui::EndFrame();
  }
}
BENCHMARK(BM_OneFrameOfHostWork)->Unit(benchmark::kMicrosecond);

void BM_HundredDenialsAgainstAMebibyteStore(benchmark::State& state) {
  Bundle bundle;
  const fs::path store = bundle.root / "store.json";
  std::vector<WorkspaceId> workspaces;
  for (WorkspaceId w = 1; w <= 32; ++w) workspaces.push_back(w);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(store);
    HostOptions o = inline_options(workspaces, store, bundle.location());
    o.start_worker = {};  // real worker threads: the writes run beside the frames
    ApplicationHost host(std::move(o));
    for (WorkspaceId w = 1; w <= 32; ++w)
      for (int c = 0; c < 32; ++c) {
        ConnectionConfig config = new_connection_config(w, "connection-" + std::to_string(c), "Connection", "k");
        for (int i = 0; i < 40; ++i) config.requested_capabilities.push_back("capability-" + std::to_string(i));
        (void)host.add_application_connection(config);
        while (host.queued_writes() > 8) (void)host.route_pending_application_calls(16);
      }
    while (host.busy()) (void)host.route_pending_application_calls(16);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (AgentId a = 2; a < 102; ++a) (void)host.apply_owner_access_action(1, DenyAction{"connection-0", a});
    // Each routed denial queues a write of the whole table: that is the enqueue timed here.
    double worst = 0, total = 0;
    int enqueues = 0;
    while (host.busy()) {
      const std::size_t before_writes = host.queued_writes() + (host.persisting() ? 1 : 0);
      const auto before = std::chrono::steady_clock::now();
      (void)host.route_pending_application_calls(1);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
      if (host.queued_writes() + (host.persisting() ? 1 : 0) > before_writes) {
        worst = std::max(worst, ms);
        total += ms;
        ++enqueues;
      }
    }
    state.counters["timed enqueues"] = enqueues;
    state.counters["mean enqueue ms"] = enqueues ? total / enqueues : 0;
    state.counters["worst enqueue ms"] = worst;
    state.counters["to last write ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.counters["store bytes"] = static_cast<double>(fs::file_size(store));
  }
}
BENCHMARK(BM_HundredDenialsAgainstAMebibyteStore)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kestrane::connections
