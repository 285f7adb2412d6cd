// The real program's main window under Xvfb: its size and title, the self-check run's
// screenshot, a damaged settings file, and the CPU an idle window uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "stb_image.h"
#include "support/scoped_env.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Vantorell Crewstead";
constexpr const char* kTraceVariable = "KESTRANE_AGENT_TRACE";

// A private home for one run, so nothing of the user's profile is read or written.
struct Home {
  std::filesystem::path dir = fresh_temp_dir("kestrane-gui-home");
  ~Home() { std::filesystem::remove_all(dir); }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const { return profile_env(dir, std::move(extra)); }
  // The same without the diagnostic trace, as people run the program.
  std::vector<std::string> env_without_trace() const {
    std::vector<std::string> e = env();
    std::erase_if(e, [](const std::string& entry) { return entry.starts_with(kTraceVariable + std::string("=")); });
    return e;
  }
  // Where the program keeps its settings in the profile profile_env gives it.
  std::filesystem::path settings_file() const {
    return dir / "home" / ".config" / "Vantorell" / "AgentKestrane" / "workspaces.json";
  }
};

std::vector<std::string> readiness_lines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("Workspace host readiness: ")) lines.push_back(line);
  return lines;
}

void close_window(WindowSession& w) {
  auto status = w.close();
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << w.log();
}

TEST(AppWindow, SizeFollowsTheSmokeWidthOnlyWhenItIsANumber) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  struct Case {
    const char* width;
    int expected_width;
  };
  for (const Case c : {Case{"1024", 1024}, Case{" 1024", 1380}, Case{"wide", 1380}}) {
    Home home;
    WindowSession w({KESTRANE_EXE}, home.env({std::string("KESTRANE_SMOKE_WIDTH=") + c.width}), kTitle);
    ASSERT_TRUE(w.geometry) << w.log();
    EXPECT_EQ(w.geometry->width, c.expected_width) << "KESTRANE_SMOKE_WIDTH=\"" << c.width << '"';
    EXPECT_EQ(w.geometry->height, 850);
    close_window(w);
    // The readiness line goes out only when it changes: the saved sign-in check may still
    // be running on the first frame on a slow machine, so it can come twice, never repeated.
    const std::vector<std::string> lines = readiness_lines(w.log());
    EXPECT_GE(lines.size(), 1u) << w.log();
    EXPECT_LE(lines.size(), 3u) << w.log();
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << w.log();
  }
}

TEST(AppWindow, CandidateProfileTitle) {
  Home home;
  const auto root = home.dir / "candidate";
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()}, home.env(),
                  "Vantorell Crewstead — isolated candidate");
  ASSERT_TRUE(w.geometry) << w.log();
  EXPECT_EQ(w.geometry->width, 1380);
  EXPECT_EQ(w.geometry->height, 850);
  close_window(w);
  EXPECT_TRUE(std::filesystem::exists(root / "owner.lock"));
}

// What the program wrote on its standard output.
std::string run_output(RunningProgram& program) { return read_file(program.stdout_path()); }

TEST(AppWindow, SelfCheckRunsItsTerminalAndShowsTheShell) {
  Home home;
  const auto work = home.dir / "work";
  std::filesystem::create_directories(work);
  WindowSession session({KESTRANE_EXE, "--smoke-check"}, home.env(), kTitle, work);
  ASSERT_TRUE(session.geometry) << session.log();
  // The run's terminal echoes the line it was given, then the run passes and closes.
  auto status = session.program.wait_exit(30s);
  ASSERT_TRUE(status) << "the self-check run did not end";
  EXPECT_EQ(*status, 0) << session.log();
  EXPECT_EQ(run_output(session.program),
            "KESTRANE_SMOKE_PASS: GUI updated; terminal=true, conversation=false, acp=false, "
            "managers=false, providers=false, coordination=false\n")
      << session.log();

  const auto png = work / "target" / "kestrane-smoke.png";
  const std::string bytes = read_file(png);
  ASSERT_GE(bytes.size(), 8u) << png;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, session.geometry->width);
  EXPECT_EQ(h, session.geometry->height);
  std::set<std::uint32_t> colours;
  for (int i = 0; i < w * h && colours.size() < 64; i += 7) {
    std::uint32_t c;
    std::memcpy(&c, pixels + static_cast<std::size_t>(i) * 4, 4);
    colours.insert(c);
  }
  stbi_image_free(pixels);
  EXPECT_GE(colours.size(), 64u) << "the screenshot is nearly one colour";
}

TEST(AppWindow, DamagedSettingsFileRunsOnDefaultsAndStaysUntouched) {
  Home home;
  std::filesystem::create_directories(home.settings_file().parent_path());
  const std::string damaged = "{\"workspaces\": [ {\"name\": ";
  { std::ofstream(home.settings_file(), std::ios::binary) << damaged; }
  const auto work = home.dir / "work";
  std::filesystem::create_directories(work);
  // The self-check's terminal runs in the default workspace held in memory.
  RunningProgram program({KESTRANE_EXE, "--smoke-check"}, home.env(), work);
  auto status = program.wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << program.stderr_text();
  EXPECT_EQ(count(run_output(program), "KESTRANE_SMOKE_PASS: GUI updated; terminal=true"), 1u)
      << program.stderr_text();
  EXPECT_EQ(read_file(home.settings_file()), damaged);
}

// Every file under dir whose name is one of names.
std::vector<std::string> files_named(const std::filesystem::path& dir, const std::set<std::string>& names) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (names.contains(entry.path().filename().string())) found.push_back(entry.path().string());
  return found;
}

TEST(AppWindow, AcpAndProviderLibrarySelfChecksPass) {
  struct Case {
    const char* flag;
    const char* line;
    const char* screenshot;
  };
  for (const Case c : {Case{"--acp-conversation-smoke",
                            "KESTRANE_SMOKE_PASS: GUI updated; terminal=false, conversation=false, acp=true, "
                            "managers=false, providers=false, coordination=false\n",
                            "kestrane-acp-conversation-smoke.png"},
                       Case{"--provider-library-smoke",
                            "KESTRANE_SMOKE_PASS: GUI updated; terminal=false, conversation=false, acp=false, "
                            "managers=false, providers=true, coordination=false\n",
                            "kestrane-provider-library-smoke.png"}}) {
    Home home;
    const auto work = home.dir / "work";
    std::filesystem::create_directories(work);
    RunningProgram program({KESTRANE_EXE, c.flag}, home.env(), work);
    auto status = program.wait_exit(30s);
    ASSERT_TRUE(status) << c.flag << " did not end";
    EXPECT_EQ(*status, 0) << c.flag << "\n" << program.stderr_text();
    EXPECT_EQ(run_output(program), c.line) << program.stderr_text();
    EXPECT_TRUE(std::filesystem::exists(work / "target" / c.screenshot)) << c.flag;
    // The install plans were built, never fetched.
    EXPECT_EQ(files_named(home.dir, {"kiro-cli-install.sh", "cursor-install.sh"}), std::vector<std::string>{})
        << c.flag;
  }
}

// The manager run opens the Tasks page over its read-only scene; the coordination run has
// its coordinator message the peer, whose delivered turn waits for an approval.
TEST(AppWindow, ManagerAndCoordinationSelfChecksPass) {
  struct Case {
    const char* flag;
    const char* line;
    const char* screenshot;
  };
  for (const Case c : {Case{"--manager-smoke",
                            "KESTRANE_SMOKE_PASS: GUI updated; terminal=false, conversation=false, acp=false, "
                            "managers=true, providers=false, coordination=false\n",
                            "kestrane-manager-smoke.png"},
                       Case{"--coordination-smoke",
                            "KESTRANE_SMOKE_PASS: GUI updated; terminal=false, conversation=false, acp=false, "
                            "managers=false, providers=false, coordination=true\n",
                            "kestrane-coordination-smoke.png"}}) {
    Home home;
    const auto work = home.dir / "work";
    std::filesystem::create_directories(work);
    RunningProgram program({KESTRANE_EXE, c.flag}, home.env(), work);
    auto status = program.wait_exit(30s);
    ASSERT_TRUE(status) << c.flag << " did not end";
    EXPECT_EQ(*status, 0) << c.flag << "\n" << program.stderr_text();
    EXPECT_EQ(run_output(program), c.line) << program.stderr_text();
    EXPECT_TRUE(std::filesystem::exists(work / "target" / c.screenshot)) << c.flag;
    if (std::string_view(c.flag) == "--manager-smoke") {
      const auto lines = trace_lines(program);
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("text task-card-") && l.find("Review the workspace changes | ") != std::string::npos &&
               l.find(" | Everything else") != std::string::npos;
      })) << program.stderr_text();
      // A self-check writes no manager state.
      EXPECT_EQ(files_named(home.dir, {"manager-state.json"}), std::vector<std::string>{});
    }
  }
}

// The wake-ups an idle window's main thread may have in 10 s: none were measured, alone
// and on loaded cores; a timer even every 3 s would exceed it.
constexpr long long kIdleMainWakes = 2;

// Measured as people run the program: with the diagnostic trace off (also one exported in
// the shell of a run by hand). The trace has every frame note what it draws and writes what
// a test reads; a wake-up that came only without it would go unseen by a window measured
// with it on. What is bounded is what the program does: its main thread, which runs the
// frames, wakes for none at rest; and the processor it uses, loosely.
TEST(AppWindow, AnIdleWindowUsesAlmostNoProcessor) {
  Home home;
  const ScopedEnv no_trace(kTraceVariable);
  const auto launched = std::chrono::steady_clock::now();
  WindowSession w({KESTRANE_EXE}, home.env_without_trace(), kTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  const RunningProgram& program = w.program;
  ASSERT_EQ(program.started_with(kTraceVariable), std::nullopt) << "the window would be measured with the trace on";
  // Let start-up settle (fonts, the wordmark, the renderer's shaders, the provider
  // lookup, and the first update check, due 8 s after start, whose start and end draw a
  // frame each): past that, wait for a whole second with no CPU used. The window's
  // readiness is what is measured, not the one check an hour.
  std::this_thread::sleep_until(launched + 8s);
  ASSERT_TRUE(wait_until_quiet(program, 60s)) << "the window kept using the processor";
  const auto threads_before = thread_use(program);
  const auto before = program.cpu_time();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const auto after = program.cpu_time();
  const auto threads_after = thread_use(program);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(before && after);
  ASSERT_TRUE(threads_before.contains(program.pid()) && threads_after.contains(program.pid()))
      << "the program's main thread was not found";
  // Each thread's wake-ups over the window, for the message.
  std::string woken;
  for (const auto& [tid, now] : threads_after) {
    const auto was = threads_before.find(tid);
    const long long wakes = now.wakes - (was == threads_before.end() ? 0 : was->second.wakes);
    if (wakes > 0) woken += " " + now.name + "(" + std::to_string(tid) + ")=" + std::to_string(wakes);
  }
  const long long main_wakes =
      threads_after.at(program.pid()).wakes - threads_before.at(program.pid()).wakes;
  std::printf("idle: %lld ms of CPU in %lld ms, main thread woken %lld times; wake-ups:%s\n",
              static_cast<long long>((*after - *before).count()), static_cast<long long>(elapsed.count()),
              main_wakes, woken.c_str());
  ::testing::Test::RecordProperty("idle_main_wakes", std::to_string(main_wakes));
  EXPECT_LE(main_wakes, kIdleMainWakes) << "the main thread of an idle window woke in " << elapsed.count()
                                        << " ms; wake-ups by thread:" << woken;
  const double share = static_cast<double>((*after - *before).count()) / elapsed.count();
  EXPECT_LT(share, 0.02) << "CPU " << (*after - *before).count() << " ms in " << elapsed.count()
                         << " ms";
  close_window(w);
}

// One workspace whose first room holds `agents` saved Codex agents, all restored at start,
// and whose second room has desks for the terminals.
std::string idle_agents_settings(const std::filesystem::path& project, int agents) {
  std::string conversations;
  for (int i = 0; i < agents; ++i) {
    if (i > 0) conversations += ",";
    const std::string id = std::to_string(100 + i);
    conversations += R"({"runtime": {"startup_disabled": false, "reasoning_effort": "", "switch": {"rollout_path": null,
      "automatic": false, "allow_paid": false, "eligible": [], "attempted": [], "previous_session": null,
      "handoff": "", "new_session_pending": false}, "restore": true, "model": "", "account_id": null},
    "agent_id": )" + id + R"(, "workspace_id": 1, "group_id": 2, "provider": "Codex", "name": "Codex )" + id +
                     R"(", "workspace": 0, "group": 0, "thread_id": "thr-)" + id +
                     R"(", "allow_edits": false, "coordination": false})";
  }
  return R"({"remote_administration": false, "campus_reduced_motion": false, "campus_provider_colors": {},
  "accounts": [], "restore_agents": true, "version": 1, "next_identity": 200,
  "workspaces": [{"collaboration": {"specialties": {}, "links": [], "rules": [], "positions": {}},
    "id": 1, "room_frames": {}, "name": "Alpha", "directory": ")" +
         project.string() + R"(", "groups": ["Build", "Review", "Research"], "group_ids": [2, 3, 4], "seats": [20, 20, 6]}],
  "remote_workspace_bindings": {}, "profiles": [], "conversations": [)" +
         conversations + R"(], "session_history": [], "tasks": []})";
}

// Clock ticks (1/100 s of CPU, /proc/<pid>/stat) the program used so far.
// 16 restored Codex agents (our scripted app-server found on PATH as "codex") and 16
// shells launched together from the "Launch local agent process" dialog, all idle: the
// window does not draw a frame without a reason, so it uses no CPU at all over 10 s.
TEST(AppWindow, IdleAgentsAndTerminalsLeaveTheWindowAsleep) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  constexpr int kAgents = 16, kTerminals = 16;
  Home home;
  const auto project = home.dir / "project", bin = home.dir / "bin";
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(bin);
  install_fake_codex(bin);
  std::filesystem::create_directories(home.settings_file().parent_path());
  { std::ofstream(home.settings_file(), std::ios::binary) << idle_agents_settings(project, kAgents); }

  WindowSession w({KESTRANE_EXE},
                  home.env({"PATH=" + bin.string() + ":/usr/bin:/bin", "FAKE_APP_SERVER_LIFETIME_MS=600000"}),
                  kTitle, home.dir);
  ASSERT_TRUE(w.geometry) << w.log();
  const RunningProgram& program = w.program;
  Input& input = *w.input;

  // The agents are restored one after another.
  for (int i = 0; i < kAgents; ++i) {
    const std::string ready = "status " + std::to_string(100 + i) + " Ready";
    ASSERT_TRUE(wait_for_trace(program, [&](const std::string& l) { return l == ready; }, 60s))
        << ready << "\n" << program.stderr_text();
  }

  // The second room's "Launch terminal", the shell, 16 terminals (typed into the slider
  // after a Ctrl+click), "Launch".
  ASSERT_TRUE(w.click("launch-terminal-1")) << w.log();
  ASSERT_TRUE(w.click("launch-executable")) << w.log();
  ASSERT_TRUE(replace_field_text(w, "launch-executable", "/bin/sh")) << w.log();
  auto count = control_centre(program, "launch-terminal-count");
  ASSERT_TRUE(count) << program.stderr_text();
  input.key_down("Control_L");
  input.click(count->first, count->second);
  input.key_up("Control_L");
  ASSERT_TRUE(replace_field_text(w, "launch-terminal-count", std::to_string(kTerminals))) << w.log();
  input.key("Return");
  ASSERT_TRUE(w.click("launch-button")) << w.log();
  const auto running = [&] {
    std::set<std::string> ids;
    for (const auto& l : trace_lines(program))
      if (l.rfind("terminal ", 0) == 0 && l.ends_with(" status Running")) ids.insert(l.substr(9, l.find(' ', 9) - 9));
    return ids.size();
  };
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (running() < static_cast<std::size_t>(kTerminals) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(running(), static_cast<std::size_t>(kTerminals)) << program.stderr_text();

  // Once the shells have drawn their prompts and the last frames are done, nothing
  // happens, so nothing is drawn.
  ASSERT_TRUE(wait_until_quiet(program, 30s)) << "the window kept using the processor";
  const long long before = cpu_ticks(program);
  std::this_thread::sleep_for(10s);
  const long long after = cpu_ticks(program);
  ASSERT_GE(before, 0);
  EXPECT_EQ(after - before, 0) << "clock ticks used over 10 s with " << kAgents << " idle agents and "
                               << kTerminals << " idle terminals";
  // The quiet was not the agents' end: each is still ready, each shell still runs.
  for (int i = 0; i < kAgents; ++i) {
    const std::string prefix = "status " + std::to_string(100 + i) + " ";
    EXPECT_EQ(wait_for_newest_trace(program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 0ms),
              prefix + "Ready");
  }
  EXPECT_EQ(running(), static_cast<std::size_t>(kTerminals));
  for (const auto& l : trace_lines(program))
    EXPECT_FALSE(l.rfind("terminal ", 0) == 0 && l.find(" status ") != std::string::npos && !l.ends_with(" status Running"))
        << l;
}

}  // namespace
}  // namespace kestrane::testing
