// One frame of the window application on the first-start state (the default workspace,
// nothing running), and with a selected agent's inspector and console open; headless: a real Dear ImGui context with the real fonts, no renderer.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/conversations.h"
#include "app/host_commands.h"
#include "app/manager_dispatch.h"
#include "app/manager_host.h"
#include "app/tool_dispatch.h"
#include "manager/engine/roles.h"
#include "console/console.h"
#include "headless_imgui.h"
#include "imgui.h"
#include "manager/runtime/persistence.h"
#include "store/defaults.h"
#include "ui/fonts.h"

namespace {

class FirstStartFile final : public kestrane::app::SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override {
    return Loaded{kestrane::store::default_settings("/work"), false};
  }
  std::expected<void, std::string> save(const kestrane::store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    return std::filesystem::path("/profile/config/workspaces.json");
  }
};

// The frames of a window with a selected Codex agent whose inspector shows a console of
// `rows` agent messages of about 1 KiB each (state.range(0) == 0: nothing selected).
void run_frames(benchmark::State& state, std::size_t rows) {
  kestrane::bench::HeadlessImGui imgui;

  kestrane::app::AppContext app_context;
  app_context.args = {"kestrane"};
  app_context.settings_file = std::make_shared<FirstStartFile>();
  app_context.now = std::chrono::steady_clock::now();
  app_context.err_line = [](std::string_view) {};
  auto app = kestrane::app::build_app(std::move(app_context));
  if (rows > 0) {
    kestrane::console::AgentConversation c;
    c.display_name = "Codex 1";
    c.agent_id = 1;
    c.console = kestrane::console::new_conversation_console();
    // A ready session on a thread, with no process behind it: the frame only reads it.
    c.codex.emplace();
    c.codex->ready = true;
    c.codex->environment_ready = true;
    c.codex->thread_id = "thread-1";
    const std::string text(1000, 'x');
    for (std::size_t i = 0; i < rows; ++i)
      kestrane::console::append_console_message(c.console, "Codex 1", "Reply " + std::to_string(i) + " " + text);
    app->conversations.push_back(std::make_unique<kestrane::app::StructuredAgent>(std::move(c), 0));
    app->selected_agent = 0;
    app->restore_queue.emplace();
  }

  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(16);
    kestrane::ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
    kestrane::ui::feed_imgui(input.events, input);
    ImGui::NewFrame();
    auto output = app->update(input);
    ImGui::Render();
    benchmark::DoNotOptimize(output);
  }
  app.reset();
}
void BM_AppUpdateFirstStart(benchmark::State& state) { run_frames(state, 0); }
BENCHMARK(BM_AppUpdateFirstStart)->Unit(benchmark::kMicrosecond);

void BM_AppUpdateWithAgentInspector(benchmark::State& state) {
  run_frames(state, static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_AppUpdateWithAgentInspector)->Arg(20)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// A workspace with 512 agents holding roles and placements and 1024 links with labels,
// a quarter of them ruled: its revision digest from scratch, and through the cache that
// the window reads every frame (unchanged workspace: a comparison by value).
kestrane::store::Workspace linked_workspace() {
  using namespace kestrane::store;
  Workspace w = default_settings("/work").workspaces[0];
  for (AgentId a = 0; a < 512; ++a) {
    w.collaboration.specialties[1000 + a] = {static_cast<Specialty>(a % 8)};
    w.collaboration.positions[1000 + a] = Placement{w.group_ids[a % w.group_ids.size()], 1000, 2000};
  }
  for (std::size_t k = 0; k < 1024; ++k) {
    Link l{1000 + k % 512, 1000 + (k * 7 + 3) % 512, "route " + std::to_string(k),
           k % 3 ? LinkKind::Handoff : LinkKind::Collaborate, static_cast<Specialty>(k % 8), {}};
    w.collaboration.links.push_back(l);
    if (k % 4 == 0) w.collaboration.rules.push_back(LinkRule{l, "Pass it on when approved.", RuleTrigger::Approved, 3});
  }
  return w;
}

void BM_FingerprintWorkspace1024Links(benchmark::State& state) {
  const kestrane::store::Workspace w = linked_workspace();
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::app::fingerprint_workspace(w));
}

void BM_CachedFingerprintWorkspace1024Links(benchmark::State& state) {
  const kestrane::store::Workspace w = linked_workspace();
  kestrane::app::cached_workspace_fingerprint(w);
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::app::cached_workspace_fingerprint(w));
}

}  // namespace

BENCHMARK(BM_FingerprintWorkspace1024Links)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedFingerprintWorkspace1024Links)->Unit(benchmark::kMicrosecond);

namespace {

// The manager dispatch cycle of one frame with nothing to send: 32 live Codex agents, 512
// agent records (the others saved agents that are not running) and the workspace's 1024
// links, the manager state settled and saved in a temporary profile.
class LinkedSettingsFile final : public kestrane::app::SettingsFile {
 public:
  explicit LinkedSettingsFile(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::expected<Loaded, std::string> load() override {
    kestrane::store::Settings s = kestrane::store::default_settings("/work");
    s.workspaces[0] = linked_workspace();
    for (kestrane::store::AgentId a = 0; a < 512; ++a) {
      kestrane::store::ConversationProfile p;
      p.agent_id = 1000 + a;
      p.workspace_id = s.workspaces[0].id;
      p.group_id = s.workspaces[0].group_ids[a % s.workspaces[0].group_ids.size()];
      p.name = "Agent " + std::to_string(a);
      s.conversations.push_back(std::move(p));
    }
    s.next_identity = 2000;
    return Loaded{std::move(s), false};
  }
  std::expected<void, std::string> save(const kestrane::store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override { return folder_ / "workspaces.json"; }

 private:
  std::filesystem::path folder_;
};

// A window application over the settings in `folder`, headless, with its lines dropped.
std::unique_ptr<kestrane::app::App> bench_app(const std::filesystem::path& folder) {
  kestrane::app::AppContext app_context;
  app_context.args = {"kestrane"};
  app_context.settings_file = std::make_shared<LinkedSettingsFile>(folder);
  app_context.now = std::chrono::steady_clock::now();
  app_context.err_line = [](std::string_view) {};
  return kestrane::app::build_app(std::move(app_context));
}

// A Codex agent whose thread is ready, as a console of the window.
void add_ready_codex_agent(kestrane::app::App& app, kestrane::store::AgentId id, std::string name) {
  kestrane::console::AgentConversation c;
  c.display_name = std::move(name);
  c.agent_id = id;
  c.console = kestrane::console::new_conversation_console();
  c.codex.emplace();
  c.codex->ready = true;
  c.codex->environment_ready = true;
  c.codex->thread_id = "thread-" + std::to_string(id);
  app.conversations.push_back(std::make_unique<kestrane::app::StructuredAgent>(std::move(c), 0));
}

void BM_ManagerDispatchIdle(benchmark::State& state) {
  namespace manager = kestrane::manager;
  char pattern[] = "/tmp/kestrane-dispatch-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  const std::filesystem::path folder = pattern;
  {
    auto app = bench_app(folder);
    for (kestrane::store::AgentId a = 0; a < 32; ++a) add_ready_codex_agent(*app, 1000 + a, "Agent " + std::to_string(a));
    manager::ManagerRuntime& rt = app->manager->runtime;
    const auto& w = app->settings.workspaces[0];
    for (kestrane::store::AgentId a = 0; a < 512; ++a) {
      manager::AgentRecord r;
      r.id = 1000 + a;
      r.workspace_id = w.id;
      r.group_id = w.group_ids[a % w.group_ids.size()];
      r.display_name = "Agent " + std::to_string(a);
      r.generation = 1;
      rt.snapshot.agents.push_back(std::move(r));
    }
    manager::note_live_change(rt);
    // The first frames record the live agents and save; then nothing changes.
    for (int i = 0; i < 2000 && !(manager::is_settled(rt) && i > 10); ++i) {
      kestrane::app::run_manager_dispatch(*app);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!manager::is_settled(rt) || !rt.storage_error.empty()) {
      state.SkipWithError(rt.storage_error.empty() ? "the manager state never settled" : rt.storage_error.c_str());
    } else {
      const std::uint64_t revision = rt.revision;
      for (auto _ : state) benchmark::DoNotOptimize(kestrane::app::run_manager_dispatch(*app));
      if (rt.revision != revision) state.SkipWithError("a frame with nothing to do changed the manager state");
      state.counters["agent_records"] = static_cast<double>(rt.snapshot.agents.size());
    }
    app.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ManagerDispatchIdle)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One agent tool call through the tool table, on the UI thread: a read-only call answered
// from the snapshot, and an effectful one that replays its saved receipt (the replay step,
// the authority, the canonical request and the recorded outcome all run; nothing acts).
void BM_ToolCallThroughTheTable(benchmark::State& state) {
  namespace manager = kestrane::manager;
  char pattern[] = "/tmp/kestrane-tool-bench-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  const std::filesystem::path folder = pattern;
  {
    auto app = bench_app(folder);
    add_ready_codex_agent(*app, 1000, "Lead");
    manager::ManagerRuntime& rt = app->manager->runtime;
    const auto workspace = app->settings.workspaces[0].id;
    const auto room = app->settings.workspaces[0].group_ids[0];
    auto settle = [&] {
      for (int i = 0; i < 4000 && !(manager::is_settled(rt) && i > 10); ++i) {
        kestrane::app::run_manager_dispatch(*app);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    settle();
    (void)manager::save_gated_mutation(rt, [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
      if (auto set = manager::set_manager_role(s, manager::WorkspaceScope{workspace}, 1000, std::nullopt, std::nullopt);
          !set)
        return set;
      return manager::update_manager_run_state(s, 1000, true);
    });
    settle();
    using Value = kestrane::json::Value;
    const manager::ToolCall read{"read-1", "kestrane_result", Value{{"call_id", "nothing"}}};
    const manager::ToolCall task{
        "task-1", "kestrane_task",
        Value{{"command",
               {{"op", "create_task"},
                {"title", "Parser"},
                {"description", "Parse the input."},
                {"acceptance_criteria", "Tests pass."},
                {"group_id", room},
                {"reviewer_id", nullptr},
                {"parent_task_id", nullptr},
                {"expected_parent_revision", nullptr},
                {"dependencies", Value::array()}}}}};
    auto first = kestrane::app::execute_kestrane_tool(*app, 0, task);
    settle();
    if (!first || !manager::is_settled(rt)) {
      const std::string why = "the first call did not act: " + (first ? std::string("unsettled") : first.error().text);
      state.SkipWithError(why.c_str());
    } else {
      const bool replay = state.range(0) == 1;
      for (auto _ : state) {
        auto answer = kestrane::app::execute_kestrane_tool(*app, 0, replay ? task : read);
        benchmark::DoNotOptimize(answer);
      }
    }
    app.reset();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ToolCallThroughTheTable)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
