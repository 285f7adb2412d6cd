// The real program's main window under Xvfb: its size and title, the self-check run's
// screenshot, a damaged settings file, and the CPU an idle window uses.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "gui/gui_harness.h"
#include "gui/trace.h"
#include "stb_image.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Vantorell Crewstead";

// A private home for one run, so nothing of the user's profile is read or written.
struct Home {
  std::filesystem::path dir = fresh_temp_dir("kestrane-gui-home");
  ~Home() { std::filesystem::remove_all(dir); }
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = {"HOME=" + dir.string(),
                                  "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                  "XDG_DATA_HOME=" + (dir / "data").string()};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  std::filesystem::path settings_file() const {
    return dir / "config" / "Vantorell" / "AgentKestrane" / "workspaces.json";
  }
};

void close_window(RunningProgram& program) {
  kill(program.pid(), SIGTERM);
  auto status = program.wait_exit(10s);
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << program.stderr_text();
}

TEST(AppWindow, SizeFollowsTheSmokeWidthOnlyWhenItIsANumber) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  struct Case {
    const char* width;
    int expected_width;
  };
  for (const Case c : {Case{"1024", 1024}, Case{" 1024", 1380}, Case{"wide", 1380}}) {
    Home home;
    RunningProgram program({KESTRANE_EXE},
                           home.env({std::string("KESTRANE_SMOKE_WIDTH=") + c.width}));
    auto window = wait_for_window(kTitle, 20s);
    ASSERT_TRUE(window) << program.stderr_text();
    EXPECT_EQ(window->width, c.expected_width) << "KESTRANE_SMOKE_WIDTH=\"" << c.width << '"';
    EXPECT_EQ(window->height, 850);
    close_window(program);
    // The readiness line went out once for the whole run.
    EXPECT_EQ(count(program.stderr_text(), "Workspace host readiness: "), 1u)
        << program.stderr_text();
  }
}

TEST(AppWindow, CandidateProfileTitle) {
  Home home;
  const auto root = home.dir / "candidate";
  RunningProgram program({KESTRANE_EXE, "--candidate-profile-root", root.string()}, home.env());
  auto window = wait_for_window("Vantorell Crewstead — isolated candidate", 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  EXPECT_EQ(window->width, 1380);
  EXPECT_EQ(window->height, 850);
  close_window(program);
  EXPECT_TRUE(std::filesystem::exists(root / "owner.lock"));
}

// What the program wrote on its standard output.
std::string run_output(RunningProgram& program) { return read_file(program.stdout_path()); }

TEST(AppWindow, SelfCheckRunsItsTerminalAndShowsTheShell) {
  Home home;
  const auto work = home.dir / "work";
  std::filesystem::create_directories(work);
  RunningProgram program({KESTRANE_EXE, "--smoke-check"}, home.env(), work);
  auto window = wait_for_window(kTitle, 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  // The run's terminal echoes the line it was given, then the run passes and closes.
  auto status = program.wait_exit(30s);
  ASSERT_TRUE(status) << "the self-check run did not end";
  EXPECT_EQ(*status, 0) << program.stderr_text();
  EXPECT_EQ(run_output(program),
            "KESTRANE_SMOKE_PASS: GUI updated; terminal=true, conversation=false, acp=false, "
            "managers=false, providers=false, coordination=false\n")
      << program.stderr_text();

  const auto png = work / "target" / "kestrane-smoke.png";
  const std::string bytes = read_file(png);
  ASSERT_GE(bytes.size(), 8u) << png;
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels =
      stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, window->width);
  EXPECT_EQ(h, window->height);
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

TEST(AppWindow, AnIdleWindowUsesAlmostNoProcessor) {
  Home home;
  RunningProgram program({KESTRANE_EXE}, home.env());
  auto window = wait_for_window(kTitle, 20s);
  ASSERT_TRUE(window) << program.stderr_text();
  // Let start-up settle (fonts, the wordmark, the renderer's shaders, the provider
  // lookup): wait until half a second passes with next to no CPU used.
  auto previous = program.cpu_time();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(500ms);
    const auto current = program.cpu_time();
    ASSERT_TRUE(previous && current);
    if (*current - *previous <= 10ms) break;
    previous = current;
  }
  const auto before = program.cpu_time();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  const auto after = program.cpu_time();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(before && after);
  std::printf("idle: %lld ms of CPU in %lld ms\n", static_cast<long long>((*after - *before).count()),
              static_cast<long long>(elapsed.count()));
  const double share = static_cast<double>((*after - *before).count()) / elapsed.count();
  EXPECT_LT(share, 0.02) << "CPU " << (*after - *before).count() << " ms in " << elapsed.count()
                         << " ms";
  close_window(program);
}

}  // namespace
}  // namespace kestrane::testing
