// The host's terminal document: one projection of a real shell's 100 × 240 screen with
// the 500 lines of its scrollback full, at the live view and scrolled all the way back
// (the copy under the screen lock, the VT bytes, the JSON value and its release), for a
// coloured build log and for a mosaic of colours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/agent_launch.h"
#include "app/app.h"
#include "app/host_projections.h"
#include "app/terminal_sessions.h"
#include "store/defaults.h"
#include "terminal/session.h"

namespace {

namespace app = kestrane::app;
namespace terminal = kestrane::terminal;

class MemoryFile final : public app::SettingsFile {
 public:
  std::expected<Loaded, std::string> load() override { return Loaded{kestrane::store::default_settings("/tmp"), false}; }
  std::expected<void, std::string> save(const kestrane::store::Settings&) override { return {}; }
  std::expected<std::filesystem::path, std::string> path() const override {
    return std::filesystem::path("/profile/config/workspaces.json");
  }
};

struct FullTerminal {
  std::unique_ptr<app::App> host;
  std::uint64_t id = 0;
  std::filesystem::path output;

  // mosaic: every 8 cells in a new foreground and background, every other group bold
  // (the most bytes a screen takes); otherwise a build log in a few colours, four entries
  // to a line.
  explicit FullTerminal(bool mosaic) {
    output = std::filesystem::temp_directory_path() /
             ("kestrane-host-terminal-bench-" + std::to_string(::getpid()) + (mosaic ? "-mosaic" : "-log"));
    {
      std::ofstream out(output, std::ios::binary);
      for (int line = 0; line < 700; ++line) {
        char cell[96];
        if (mosaic) {
          for (int column = 0; column < 240; column += 8) {
            std::snprintf(cell, sizeof cell, "\x1b[38;5;%d;48;5;%dm%07d", (line + column) % 256,
                          (line * 7 + column) % 256, line * 1000 + column);
            out << cell << (column % 16 == 0 ? "\x1b[1m" : "\x1b[0m") << ' ';
          }
        } else {
          for (int entry = 0; entry < 4; ++entry) {
            std::snprintf(cell, sizeof cell, "\x1b[1;32m  ok\x1b[0m src/module_%04d/file_%03d.cpp \x1b[38;5;244m(%d.%d ms)\x1b[0m   ",
                          (line * 4 + entry) % 997, line % 131, line % 50, entry);
            out << cell;
          }
        }
        out << "\x1b[0m\r\n";
      }
      out << "END";
    }
    app::AppContext context;
    context.args = {"kestrane"};
    context.settings_file = std::make_shared<MemoryFile>();
    context.now = std::chrono::steady_clock::now();
    context.err_line = [](std::string_view) {};
    host = app::build_app(std::move(context));
    auto session = terminal::launch_terminal_session("/bin/sh", {"-c", "read go; cat \"$0\"; exec sleep 1000", output.string()},
                                                     "/tmp", {});
    if (!session) throw std::runtime_error(session.error());
    if (auto resized = terminal::resize_terminal_session(**session, 100, 240); !resized)
      throw std::runtime_error(resized.error());
    (void)terminal::send_terminal_input(**session, "\r");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (terminal::terminal_screen_contents(**session).find("END") == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) throw std::runtime_error("the shell never printed its output");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app::TerminalLaunch launch;
    launch.name = "Full";
    launch.executable = "/bin/sh";
    auto entry = std::make_unique<app::TerminalEntry>(
        std::move(launch), std::make_unique<app::LocalTerminalSession>(std::move(*session)));
    id = entry->id();
    host->terminals.push_back(std::move(entry));
  }
  ~FullTerminal() {
    host.reset();
    std::error_code ec;
    std::filesystem::remove(output, ec);
  }
};

// range(0): the scrollback offset asked for; range(1): 1 for the mosaic. Each run starts
// its terminal and lets it go at its end, waiting for the session's reaper as the window
// does before it returns: a reaper the program's end cut short would leave what it had
// frozen stopped for good.
void BM_ProjectFullTerminal(benchmark::State& state) {
  std::optional<FullTerminal> full;
  full.emplace(state.range(1) != 0);
  const kestrane::sync::doc::Terminal descriptor{full->id, static_cast<std::uint64_t>(state.range(0))};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto document = app::project_host_workspace(*full->host, 1, descriptor);
    if (!document) {
      state.SkipWithError(document.error().c_str());
      break;
    }
    bytes = document->at("screen").size();
    benchmark::DoNotOptimize(document);
  }
  state.counters["screen_bytes"] = static_cast<double>(bytes);
  full.reset();
  if (!terminal::finish_released_sessions(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
    state.SkipWithError("the reaper of the benchmark's terminal was still at work 30 s after its release");
}
BENCHMARK(BM_ProjectFullTerminal)->ArgsProduct({{0, 10'000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
