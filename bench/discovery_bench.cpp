// Workspace discovery: one frame's discovery steps (the account context, 128 unchanged
// workspaces, the worker's empty channel) with the devices view drawn headless at its
// limit (128 devices of 128 workspaces each, in a window of a screen's height, so that the
// rows out of sight are skipped), counting the heap allocations of those steps; and the
// journal's load and store at about 1 MiB (read-back, two validations, write, flush).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "discovery/journal.h"
#include "discovery/state.h"
#include "discovery/view/devices_view.h"
#include "headless_imgui.h"
#include "imgui.h"
#include "discovery/scripted_account.h"
#include "support/allocation_count.h"



namespace kestrane::discovery {
namespace {

namespace fs = std::filesystem;

void BM_DiscoveryFrameAtTheLimit(benchmark::State& state) {
  bench::HeadlessImGui imgui;
  discovery::testing::ScriptedAccount account("user-0001-bench", "bench-discovery");
  const std::optional<signin::AccountContext> context = account.context();
  DiscoveryState s;
  s.commands = CommandChannel::create(kChannelPlaces);
  s.outcomes = OutcomeChannel::create(kChannelPlaces);
  s.running = true;
  s.wall_seconds = [] { return std::optional<std::uint64_t>(1'700'000'030); };
  s.computer_name = "Build box";
  std::vector<std::string> names;
  for (int i = 0; i < 128; ++i) names.push_back("workspace-" + std::to_string(i) + "  ");
  std::vector<LocalWorkspace> list;
  for (int i = 0; i < 128; ++i) list.push_back({publishable_name_view(names[i]), static_cast<std::uint64_t>(i + 1)});
  // The list is published before the sign-in, as the window does from its first frame.
  publish_local_workspaces(s, list);
  sync_discovery_with_sign_in(s, context);
  (void)s.commands->try_recv();
  // The pass answered: Ready, with the directory at its limit.
  DirectoryCache directory{1'700'000'000, {}};
  for (int d = 0; d < 128; ++d) {
    CachedDevice device{"device-" + std::to_string(d), "Computer " + std::to_string(d), d == 0, CachedPresence::online, {}};
    for (int w = 0; w < 128; ++w)
      device.workspaces.push_back({"ws-" + std::to_string(w), "workspace-" + std::to_string(w), CachedPresence::online});
    directory.devices.push_back(std::move(device));
  }
  (void)s.outcomes->try_send(DiscoveryOutcome{s.generation, std::nullopt, DirectoryOutcome{3600, directory, true}});
  poll_discovery(s);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1380, 850);
  io.DeltaTime = 1.0f / 60.0f;
  // The counter sees an allocation (so a count of 0 below means none).
  if (kestrane::testing::counted_known_allocations() != kestrane::testing::kKnownAllocations)
    state.SkipWithError("allocations are not counted");
  std::uint64_t counted = 0, frames = 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("Application settings", nullptr, ImGuiWindowFlags_NoDecoration);
    const std::uint64_t before = kestrane::testing::allocations_so_far();
    sync_discovery_with_sign_in(s, context);
    publish_local_workspaces(s, list);
    poll_discovery(s);
    const DevicesViewResult result = show_discovered_workspaces(s, s.wall_seconds());
    benchmark::DoNotOptimize(result);
    if (frames > 10) counted += kestrane::testing::allocations_so_far() - before;
    ImGui::End();
    ImGui::Render();
    ++frames;
  }
  if (s.commands->size() != 0 || s.phase != DiscoveryPhase::Ready) state.SkipWithError("the unchanged frames sent a pass");
  state.counters["allocations_per_frame"] = frames > 11 ? static_cast<double>(counted) / static_cast<double>(frames - 11) : 0.0;
}
BENCHMARK(BM_DiscoveryFrameAtTheLimit)->Unit(benchmark::kMicrosecond);

// A journal of about 1 MiB: one account whose directory holds 128 devices of many
// workspaces with long names.
DiscoveryJournal big_journal() {
  DiscoveryJournal j{1, 0, "installation-0123456789abcdef0123456789abcdef", {}};
  AccountDigest digest{};
  AccountJournal& a = *account_journal_mut(j, digest).value();
  a.availability_enabled = true;
  a.enrollment = EnrollmentIntent{"enroll-1", "inc-1", "device-1", 1, true, 2};
  for (std::uint64_t id = 1; id <= 128; ++id) {
    WorkspaceIntent w;
    w.operation_id = "workspace-" + std::to_string(id);
    w.display_name = "Workspace " + std::to_string(id);
    w.local_revision = 1;
    w.confirmed_local_revision = 1;
    w.remote_workspace_id = "ws-" + std::to_string(id);
    w.registration_revision = 1;
    a.workspaces.emplace(id, std::move(w));
  }
  DirectoryCache cache{1'700'000'000, {}};
  for (int d = 0; d < 128; ++d) {
    CachedDevice device{"device-" + std::to_string(d), "Computer " + std::to_string(d), d == 0, CachedPresence::online, {}};
    cache.devices.push_back(std::move(device));
  }
  a.directory_cache = cache;
  // Workspaces are added across the devices until the file is just under 1 MiB.
  for (int w = 0;; ++w) {
    for (auto& device : a.directory_cache->devices)
      device.workspaces.push_back({"ws-" + std::to_string(w), std::string(60, 'n') + std::to_string(w), CachedPresence::offline});
    if (journal_text(j)->size() > 960 * 1024) break;
  }
  return j;
}

fs::path bench_folder() {
  const fs::path p = fs::temp_directory_path() / ("bench-discovery-" + std::to_string(::getpid()));
  fs::create_directories(p);
  return p;
}

void BM_JournalLoadAtOneMebibyte(benchmark::State& state) {
  const fs::path path = bench_folder() / "workspace-discovery.json";
  fs::remove(path);
  DiscoveryJournal j = big_journal();
  if (!store_journal(j, path, 0)) state.SkipWithError("store failed");
  for (auto _ : state) {
    auto loaded = load_journal(path);
    if (!loaded || !*loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_JournalLoadAtOneMebibyte)->Unit(benchmark::kMillisecond);

void BM_JournalStoreAtOneMebibyte(benchmark::State& state) {
  const fs::path path = bench_folder() / "workspace-discovery-store.json";
  fs::remove(path);
  DiscoveryJournal j = big_journal();
  if (!store_journal(j, path, 0)) state.SkipWithError("store failed");
  for (auto _ : state) {
    if (!store_journal(j, path, j.revision)) state.SkipWithError("store failed");
  }
  state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_JournalStoreAtOneMebibyte)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrane::discovery
