// The real window beside a bare one, under the X display of the run (xvfb-run): the bare
// Dear ImGui window (bench_bare_window, same Debian packages and renderer) and then the
// program, each at 1380 x 850 in a private home. Reported per program: resident memory
// once the window has settled, how long after its window appeared it kept using the
// processor, and the clock ticks it used over 10 s idle afterwards. "own_MiB" is the
// program's resident memory less the bare window's of the same run, so the machine's
// noise (and the driver's share) cancels.
//
// The second benchmark opens what the screenshots compare: a restored agent's console
// with mixed Unicode output (our scripted fake app-server found on PATH as "codex") and a
// terminal drawing boxes, writing first-start.png, console-unicode.png and
// terminal-box-drawing.png into KESTRANE_BENCH_SHOTS (default: bench-shots in the build
// tree), with the memory at each step.
//
// KESTRANE_BENCH_PROGRAM names another build of the program to measure (an older one,
// for a before-and-after comparison in one run). Both programs run with their own compact
// time (the toolkit's 60 s), not the window tests' short one: CompactTime::Default starts
// them without one, even one exported in the shell (a window test checks that).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gui/gui_harness.h"
#include "gui/trace.h"
#include "gui/x_input.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestrane::testing::CompactTime;
using kestrane::testing::RunningProgram;

constexpr const char* kTitle = "Vantorell Crewstead";

std::string program_path() {
  const char* other = std::getenv("KESTRANE_BENCH_PROGRAM");
  return other && *other ? other : KESTRANE_EXE;
}

fs::path shots_dir() {
  const char* dir = std::getenv("KESTRANE_BENCH_SHOTS");
  fs::path out = dir && *dir ? fs::path(dir) : fs::path(KESTRANE_BINARY_DIR) / "bench-shots";
  fs::create_directories(out);
  return out;
}

// A field of /proc/<pid>/status or smaps_rollup in kB ("VmRSS", "Anonymous"...).
double proc_kib(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    double kib = 0;
    value >> kib;
    return kib;
  }
  return 0;
}
double rss_mib(pid_t pid) { return proc_kib(pid, "status", "VmRSS") / 1024.0; }
double anon_mib(pid_t pid) { return proc_kib(pid, "smaps_rollup", "Anonymous") / 1024.0; }

struct Settled {
  double settle_ms = -1;  // from the window's appearance to the last CPU use seen
  double cpu_ms = 0;      // CPU used in that time
};

// Watches the CPU time from now until it has not moved for `quiet` (at most 30 s).
Settled wait_until_settled(const RunningProgram& program, std::chrono::milliseconds quiet = 1000ms) {
  const auto start = std::chrono::steady_clock::now();
  const auto first = program.cpu_time();
  auto last_cpu = first;
  auto last_change = start;
  while (std::chrono::steady_clock::now() - start < 30s) {
    std::this_thread::sleep_for(20ms);
    const auto now = std::chrono::steady_clock::now();
    const auto cpu = program.cpu_time();
    if (!cpu || !last_cpu) break;
    if (*cpu != *last_cpu) {
      last_cpu = cpu;
      last_change = now;
    } else if (now - last_change >= quiet) {
      break;
    }
  }
  Settled out;
  out.settle_ms = std::chrono::duration<double, std::milli>(last_change - start).count();
  if (first && last_cpu) out.cpu_ms = static_cast<double>((*last_cpu - *first).count());
  return out;
}

// Clock ticks (1/100 s) of CPU used over `span`.
double idle_ticks(const RunningProgram& program, std::chrono::seconds span) {
  const auto before = program.cpu_time();
  std::this_thread::sleep_for(span);
  const auto after = program.cpu_time();
  if (!before || !after) return -1;
  return static_cast<double>((*after - *before).count()) / 10.0;
}

struct Home {
  fs::path dir;
  explicit Home(const std::string& name) : dir(kestrane::testing::fresh_temp_dir(name)) {}
  ~Home() { fs::remove_all(dir); }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                  "XDG_DATA_HOME=" + (dir / "data").string()};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
};

void BM_WindowFirstStart(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  for (auto _ : state) {
    Home bare_home("kestrane-bench-bare");
    RunningProgram bare({BARE_WINDOW_EXE}, bare_home.env(), {}, CompactTime::Default);
    if (!kestrane::testing::wait_for_window("bare window", 30s, bare.pid())) {
      state.SkipWithError("the bare window did not appear");
      return;
    }
    const Settled bare_settled = wait_until_settled(bare);
    state.counters["bare_settle_ms"] = bare_settled.settle_ms;
    state.counters["bare_rss_MiB"] = rss_mib(bare.pid());
    state.counters["bare_anon_MiB"] = anon_mib(bare.pid());
    state.counters["bare_idle_ticks_10s"] = idle_ticks(bare, 10s);

    Home home("kestrane-bench-home");
    RunningProgram program({program_path()}, home.env(), home.dir, CompactTime::Default);
    auto window = kestrane::testing::wait_for_window(kTitle, 30s, program.pid());
    if (!window) {
      state.SkipWithError("the program's window did not appear");
      return;
    }
    const Settled settled = wait_until_settled(program);
    state.counters["settle_ms"] = settled.settle_ms;
    state.counters["settle_cpu_ms"] = settled.cpu_ms;
    state.counters["rss_MiB"] = rss_mib(program.pid());
    state.counters["anon_MiB"] = anon_mib(program.pid());
    state.counters["own_MiB"] = rss_mib(program.pid()) - rss_mib(bare.pid());
    state.counters["idle_ticks_10s"] = idle_ticks(program, 10s);
    kestrane::testing::capture_window(window->id, shots_dir() / "first-start.png");
  }
}
BENCHMARK(BM_WindowFirstStart)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One workspace whose one saved Codex agent is restored at start and resumes a thread
// holding the mixed text (the fixture's "unicode" scenario).
std::string restored_agent_settings(const fs::path& project) {
  return R"({"remote_administration": false, "campus_reduced_motion": false, "campus_provider_colors": {},
  "accounts": [], "restore_agents": true, "version": 1, "next_identity": 20,
  "workspaces": [{"collaboration": {"specialties": {}, "links": [], "rules": [], "positions": {}},
    "id": 1, "room_frames": {}, "name": "Alpha", "directory": ")" +
         project.string() + R"(", "groups": ["Build", "Review", "Research"], "group_ids": [2, 3, 4], "seats": [4, 4, 6]}],
  "remote_workspace_bindings": {}, "profiles": [],
  "conversations": [{"runtime": {"startup_disabled": false, "reasoning_effort": "", "switch": {"rollout_path": null,
      "automatic": false, "allow_paid": false, "eligible": [], "attempted": [], "previous_session": null,
      "handoff": "", "new_session_pending": false}, "restore": true, "model": "", "account_id": null},
    "agent_id": 7, "workspace_id": 1, "group_id": 2, "provider": "Codex", "name": "Unicode helper",
    "workspace": 0, "group": 0, "thread_id": "thr-kept", "allow_edits": false, "coordination": false}],
  "session_history": [], "tasks": []})";
}

// What a terminal program prints when it draws: frames, a table, shades, colours.
constexpr const char* kBoxDrawing =
    "printf '\\033[1;36m\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2"
    "\x94\xAC\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\\033[0m\\n'\n"
    "printf '\xE2\x94\x82 name \xE2\x94\x82 ok \xE2\x94\x82\\n'\n"
    "printf '\xE2\x94\x9C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xBC\xE2"
    "\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xA4\\n'\n"
    "printf '\xE2\x94\x82 \\033[32mbuild\\033[0m\xE2\x94\x82 \xE2\x9C\x93  \xE2\x94\x82\\n'\n"
    "printf '\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\xB4\xE2"
    "\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\\n'\n"
    "printf '\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\xE2\x96\x88 "
    "\xE2\x96\x81\xE2\x96\x82\xE2\x96\x83\xE2\x96\x84\xE2\x96\x85\xE2\x96\x86\xE2\x96\x87\xE2\x96\x88 "
    "\xE2\x86\x90\xE2\x86\x91\xE2\x86\x92\xE2\x86\x93 \xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2"
    "\xD0\xB5\xD1\x82\\n'\n"
    "printf '\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D boxes-drawn\\n'\n";

void BM_WindowConsoleAndTerminal(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs an X display (run under xvfb-run)");
    return;
  }
  for (auto _ : state) {
    Home home("kestrane-bench-screens");
    const fs::path project = home.dir / "project", bin = home.dir / "bin";
    fs::create_directories(project);
    fs::create_directories(bin);
    {
      std::ofstream codex(bin / "codex");
      codex << "#!/bin/sh\nexec node \"" << KESTRANE_SOURCE_DIR
            << "/tests/fixtures/console/fake_app_server.js\" unicode \"$@\"\n";
      std::ofstream boxes(bin / "boxes");
      boxes << "#!/bin/sh\n" << kBoxDrawing << "exec /bin/sh\n";
    }
    ::chmod((bin / "codex").c_str(), 0755);
    ::chmod((bin / "boxes").c_str(), 0755);
    const fs::path config = home.dir / "config" / "Vantorell" / "AgentKestrane";
    fs::create_directories(config);
    { std::ofstream(config / "workspaces.json") << restored_agent_settings(project); }

    RunningProgram program({program_path()},
                           home.env({"PATH=" + bin.string() + ":/usr/bin:/bin", "KESTRANE_AGENT_TRACE=1",
                                     "LANG=C.UTF-8"}),
                           home.dir, CompactTime::Default);
    auto window = kestrane::testing::wait_for_window(kTitle, 30s, program.pid());
    if (!window) {
      state.SkipWithError("the program's window did not appear");
      return;
    }
    kestrane::testing::Input input(window->id);
    using kestrane::testing::wait_for_trace;
    if (!wait_for_trace(program, [](const std::string& l) { return l == "status 7 Ready"; }, 60s)) {
      state.SkipWithError(("the restored agent did not get ready: " + program.stderr_text()).c_str());
      return;
    }
    auto desk = kestrane::testing::control_centre(program, "desk-7");
    if (!desk) {
      state.SkipWithError("no desk for the restored agent");
      return;
    }
    input.click(desk->first, desk->second);
    wait_for_trace(program, [](const std::string& l) { return l.rfind("composer 7 ", 0) == 0; }, 20s);
    wait_until_settled(program);
    state.counters["console_rss_MiB"] = rss_mib(program.pid());
    kestrane::testing::capture_window(window->id, shots_dir() / "console-unicode.png");

    auto launch_terminal = kestrane::testing::control_centre(program, "launch-terminal-0");
    if (!launch_terminal) {
      state.SkipWithError("no launch-terminal control");
      return;
    }
    input.click(launch_terminal->first, launch_terminal->second);
    auto executable = kestrane::testing::control_centre(program, "launch-executable");
    if (!executable) {
      state.SkipWithError("no launch dialog");
      return;
    }
    input.click(executable->first, executable->second);
    input.type((bin / "boxes").string());
    auto launch = kestrane::testing::control_centre(program, "launch-button");
    if (!launch) {
      state.SkipWithError("no launch button");
      return;
    }
    input.click(launch->first, launch->second);
    wait_for_trace(program, [](const std::string& l) {
      return l.rfind("terminal ", 0) == 0 && l.find(" screen ") != std::string::npos &&
             l.find("boxes-drawn") != std::string::npos;
    }, 20s);
    wait_until_settled(program);
    state.counters["terminal_rss_MiB"] = rss_mib(program.pid());
    kestrane::testing::capture_window(window->id, shots_dir() / "terminal-box-drawing.png");
  }
}
BENCHMARK(BM_WindowConsoleAndTerminal)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
