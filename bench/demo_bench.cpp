// One frame of the window application once the offline demo has played its script:
// twelve fixture agents (demo_agent.py under python3, answering for real), four rooms,
// four links, Astra's inspector open; headless, a real Dear ImGui context with the real
// fonts, no renderer. The script is played first on a clock that jumps, so only the
// agents' replies take real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app.h"
#include "app/demo_host.h"
#include "headless_imgui.h"
#include "imgui.h"
#include "store/defaults.h"

namespace {

using namespace std::chrono_literals;

class MemoryFile final : public kestrane::app::SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override {
    return Loaded{kestrane::store::default_settings("/tmp"), false};
  }
  std::expected<void, std::string> save(const kestrane::store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    return std::filesystem::path("/nonexistent/config/workspaces.json");
  }
};

kestrane::ui::FrameOutput frame(kestrane::app::App& app, std::chrono::steady_clock::time_point now) {
  kestrane::ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
  app.consume(input);
  kestrane::ui::feed_imgui(input.events, input);
  ImGui::NewFrame();
  auto output = app.update(input);
  ImGui::Render();
  return output;
}

void BM_AppUpdateDemoTwelveAgents(benchmark::State& state) {
  kestrane::bench::HeadlessImGui imgui;
  kestrane::app::AppContext context;
  context.args = {"kestrane", "--demo-smoke"};
  context.settings_file = std::make_shared<MemoryFile>();
  context.candidate_active = true;
  context.default_workspace_directory = "/tmp";
  context.demo_agent_script = KESTRANE_DEMO_AGENT;
  auto now = std::chrono::steady_clock::now();
  context.now = now;
  context.err_line = [](std::string_view) {};
  auto app = kestrane::app::build_app(std::move(context));

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (app->demo->stage < 18 && !app->demo->stopped && std::chrono::steady_clock::now() < deadline) {
    now += 100ms;
    frame(*app, now);
    std::this_thread::sleep_for(1ms);
  }
  if (app->demo->stage < 18) {
    state.SkipWithError("the demo did not finish its script");
    return;
  }
  for (auto _ : state) {
    now += 16ms;
    benchmark::DoNotOptimize(frame(*app, now));
  }
  state.counters["agents"] = static_cast<double>(app->conversations.size());
  app.reset();
}
BENCHMARK(BM_AppUpdateDemoTwelveAgents)->Unit(benchmark::kMicrosecond);

}  // namespace
