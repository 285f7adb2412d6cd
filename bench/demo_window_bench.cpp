// The offline demo recorded under the run's X display (xvfb-run): the real program on a
// throw-away candidate profile with "--demo-smoke" and CORVANE_DEMO_RECORDING set, so it
// draws a frame every 16 ms and reports every gap over 150 ms between two frames
// ("NATIVE_DEMO_FRAME_GAP_MS"). Reported: the gap lines (none expected), the longest gap
// reported, how long the eighteen steps took and the processor time the program used.
//
// KESTRANE_BENCH_PROGRAM names another build of the program to measure. The program runs
// with its own compact time (the toolkit's 60 s), not the window tests' short one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "gui/gui_harness.h"
#include "gui/x_input.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestrane::testing::CompactTime;
using kestrane::testing::RunningProgram;

std::string program_path() {
  const char* other = std::getenv("KESTRANE_BENCH_PROGRAM");
  return other && *other ? other : KESTRANE_EXE;
}

void BM_DemoRecordedUnderXvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("run under xvfb-run");
    return;
  }
  for (auto _ : state) {
    const fs::path base = fs::temp_directory_path() / ("kestrane-demo-bench-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "home");
    fs::create_directories(base / "run");
    // Opened at the screen's size: without a window manager a full-screen window keeps
    // the size it was opened at.
    const auto screen = kestrane::testing::screen_size().value_or(std::pair<int, int>{1380, 850});
    RunningProgram program({program_path(), "--candidate-profile-root", (base / "root").string(), "--demo-smoke"},
                           {"HOME=" + (base / "home").string(), "CORVANE_DEMO_RECORDING=1",
                            "KESTRANE_SMOKE_WIDTH=" + std::to_string(screen.first),
                            "KESTRANE_SMOKE_HEIGHT=" + std::to_string(screen.second)},
                           base / "run", CompactTime::Default);
    const auto started = std::chrono::steady_clock::now();
    bool finished = false;
    while (std::chrono::steady_clock::now() - started < 300s) {
      if (program.stderr_text().find("NATIVE_DEMO_STAGE 18\n") != std::string::npos) {
        finished = true;
        break;
      }
      if (program.wait_exit(0ms)) break;
      std::this_thread::sleep_for(200ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto cpu = program.cpu_time();
    program.stop(5s);
    std::size_t gaps = 0;
    long longest = 0;
    std::istringstream lines(program.stderr_text());
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("NATIVE_DEMO_FRAME_GAP_MS ")) continue;
      ++gaps;
      longest = std::max(longest, std::strtol(line.c_str() + 25, nullptr, 10));
    }
    fs::remove_all(base);
    if (!finished) {
      state.SkipWithError("the demo did not reach its last step");
      return;
    }
    state.counters["gap_lines"] = static_cast<double>(gaps);
    state.counters["longest_gap_ms"] = static_cast<double>(longest);
    state.counters["script_s"] = seconds;
    if (cpu) state.counters["cpu_s"] = std::chrono::duration<double>(*cpu).count();
  }
}
BENCHMARK(BM_DemoRecordedUnderXvfb)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
