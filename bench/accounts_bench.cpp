// One frame of the window application with Application settings open at its fullest: 32
// saved accounts, all five provider CLIs located, a check result for every connected
// account, and an installer terminal holding 500 lines of output. Headless: a real Dear
// ImGui context with the real fonts, no renderer. No check or installer runs during the
// frames (the results are in place and the cycle is not due).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "app/accounts_host.h"
#include "app/app.h"
#include "app/terminal_sessions.h"
#include "headless_imgui.h"
#include "imgui.h"
#include "store/defaults.h"
#include "terminal/session.h"

namespace {

using namespace std::chrono_literals;

class MemoryFile final : public kestrane::app::SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override { return Loaded{kestrane::store::default_settings("/work"), false}; }
  std::expected<void, std::string> save(const kestrane::store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    return std::filesystem::path("/profile/config/workspaces.json");
  }
};

void BM_ApplicationSettingsFrame(benchmark::State& state) {
  kestrane::bench::HeadlessImGui imgui;
  kestrane::app::AppContext context;
  context.args = {"kestrane"};
  context.settings_file = std::make_shared<MemoryFile>();
  context.now = std::chrono::steady_clock::now();
  context.err_line = [](std::string_view) {};
  context.launch_terminal_session = kestrane::app::local_terminal_launcher({});
  context.account_check_runner = [](kestrane::inspector::AccountCheckJob) { return true; };
  auto app = kestrane::app::build_app(std::move(context));
  app->restore_queue.emplace();
  for (std::uint64_t i = 0; i < 32; ++i)
    app->settings.accounts.push_back({i % 3 == 0, 100 + i, "Account " + std::to_string(i),
                                      static_cast<kestrane::store::ProviderKind>(i % 4)});
  // Discovery finishes first, then every CLI counts as located.
  while (app->provider_discovery->pending()) {
    app->provider_discovery->poll();
    std::this_thread::sleep_for(1ms);
  }
  app->provider_installations.clear();
  for (const auto cli : kestrane::providers::kProviderClis)
    app->provider_installations.emplace_back(cli, kestrane::providers::Command{"/usr/bin/true", {"--flag"}});

  auto now = std::chrono::steady_clock::now();
  auto& checks = app->accounts->checks;
  checks.started = true;
  checks.folder = "/work";
  checks.filled_at = now + 24h;  // the next cycle is not due during the run
  kestrane::codex::AccountStatus codex;
  codex.account = {{"type", "chatgpt"}, {"email", "someone@example.test"}, {"planType", "pro"}};
  codex.rate_limits = {{"primary", {{"usedPercent", 42}, {"windowDurationMins", 300}, {"resetsAt", 4102444800}}},
                       {"secondary", {{"usedPercent", 7}, {"windowDurationMins", 10080}}},
                       {"credits", {{"unlimited", false}, {"balance", "12.00"}}}};
  kestrane::codex::AccountStatus text;
  text.summary = "Logged in as someone@example.test";
  for (const auto cli : {kestrane::providers::ProviderCli::Codex, kestrane::providers::ProviderCli::KiroCli,
                         kestrane::providers::ProviderCli::Cursor, kestrane::providers::ProviderCli::OpenCode})
    checks.results[{cli, std::nullopt}] = {now, cli == kestrane::providers::ProviderCli::Codex ? codex : text};
  for (const auto& account : app->settings.accounts) {
    const auto cli = account.provider == kestrane::store::ProviderKind::Codex ? kestrane::providers::ProviderCli::Codex
                     : account.provider == kestrane::store::ProviderKind::Kiro ? kestrane::providers::ProviderCli::KiroCli
                     : account.provider == kestrane::store::ProviderKind::Cursor ? kestrane::providers::ProviderCli::Cursor
                                                                                : kestrane::providers::ProviderCli::OpenCode;
    checks.results[{cli, account.id}] = {now, cli == kestrane::providers::ProviderCli::Codex ? codex : text};
  }
  // An installer that printed 500 lines and still runs.
  auto started = app->context.launch_terminal_session(
      {"/bin/sh", {"-c", "seq -f 'installer output line %g' 1 500; exec sleep 600"}, "/", {}});
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  app->accounts->installs.installer = std::move(*started);
  app->accounts->installs.status = "Installing Codex\xE2\x80\xA6";
  app->install_state = 0;
  app->installer_started_at = now;
  std::this_thread::sleep_for(300ms);  // the output has arrived
  app->show_application_settings = true;

  for (auto _ : state) {
    now += 16ms;
    kestrane::ui::FrameInput input{now, 1 / 60.0f, 1380, 850, 1380, 850, false, {}};
    kestrane::ui::feed_imgui(input.events, input);
    ImGui::NewFrame();
    auto output = app->update(input);
    ImGui::Render();
    benchmark::DoNotOptimize(output);
  }
  app.reset();
  // The installer's terminal went with the application; its reaper ends what it ran, which
  // the program's end would cut short.
  if (!kestrane::terminal::finish_released_sessions(std::chrono::steady_clock::now() + 30s))
    state.SkipWithError("the reaper of the installer's terminal was still at work 30 s after its release");
}
BENCHMARK(BM_ApplicationSettingsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
