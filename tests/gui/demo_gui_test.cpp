// The offline demonstration as a person runs it: the real program on a throw-away
// candidate profile with "--demo-smoke", its agents the fixture provider the build put
// beside the program. It plays its eighteen steps on its own, writes a screenshot in
// every step, stays open until it is closed, and leaves the profile's settings as they
// were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/linked_agents.h"
#include "gui/trace.h"
#include "support/eventually.h"
#include "gui/window_session.h"
#include "gui/x_input.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// The program's standard error, line by line.
std::vector<std::string> err_lines(const RunningProgram& program) {
  std::vector<std::string> lines;
  std::istringstream in(program.stderr_text());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until a line of standard error is exactly `line`.
bool printed(const RunningProgram& program, const std::string& line, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (const auto& l : err_lines(program))
      if (l == line) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

// A PNG's width and height from its header.
std::optional<std::pair<int, int>> png_size(const std::string& bytes) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  return std::pair<int, int>{be32(16), be32(20)};
}

TEST(DemoWindow, PlaysEighteenStepsWithScreenshotsAndLeavesTheProfileAlone) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  // The candidate profile with settings of its own; the demo runs with its own path.
  const LinkedAgents agents("demo");
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path& base = agents.base;
  const fs::path& root = agents.root;
  fs::create_directories(base / "run");
  const fs::path settings = root / "config" / "workspaces.json";
  const std::string before = read_file(settings);
  ASSERT_FALSE(before.empty());
  // The ordinary start wrote the manager's files; the demo leaves them as they are.
  const fs::path manager_state = root / "config" / "manager-state.json";
  const fs::path plans_index = root / "config" / "plans-index.json";
  const std::string manager_before = read_file(manager_state);
  const std::string plans_before = read_file(plans_index);

  const auto screen = screen_size();
  ASSERT_TRUE(screen);
  const std::vector<std::string> env = profile_env(base, {"KESTRANE_SMOKE_WIDTH=" + std::to_string(screen->first),
                                                          "KESTRANE_SMOKE_HEIGHT=" + std::to_string(screen->second)});
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string(), "--demo-smoke"}, env, kCandidateTitle,
                  base / "run");
  ASSERT_TRUE(w.geometry) << w.log();

  // The eighteen steps, in order, each with its screenshot written before the next.
  const fs::path shot = base / "run" / "target" / "kestrane-native-demo.png";
  for (int n = 1; n <= 18; ++n)
    ASSERT_TRUE(printed(w.program, "NATIVE_DEMO_STAGE " + std::to_string(n), 90s)) << "step " << n - 1 << "\n"
                                                                                    << w.log();
  // A shot 1.5 s into every step, the finished script's included.
  const auto shot_after_last = [&] {
    const auto lines = err_lines(w.program);
    return !lines.empty() && std::count(lines.begin(), lines.end(),
                                        "agent-trace screenshot target/kestrane-native-demo.png") >= 19;
  };
  ASSERT_TRUE(kestrane::testing::eventually(shot_after_last, 100ms, 30s)) << w.log();
  std::vector<std::string> order;
  for (const auto& line : err_lines(w.program))
    if (line.starts_with("NATIVE_DEMO_STAGE ") || line == "agent-trace screenshot target/kestrane-native-demo.png")
      order.push_back(line.starts_with("NATIVE") ? line : "shot");
  std::vector<std::string> expected;
  for (int n = 1; n <= 18; ++n) {
    expected.push_back("shot");
    expected.push_back("NATIVE_DEMO_STAGE " + std::to_string(n));
  }
  expected.push_back("shot");
  EXPECT_EQ(order, expected);
  // The full-screen window's picture.
  EXPECT_EQ(png_size(read_file(shot)), screen) << shot;

  // What the window shows at the end: the four rooms, twelve agents, four links (the
  // script changed the rooms and links on its way; only the newest lines tell).
  EXPECT_TRUE(newest_text_is(w.program, "campus-rooms",
                             "\"[\\\"Build\\\",\\\"Build II\\\",\\\"Research\\\",\\\"Review\\\"]\"", 1s))
      << w.log();
  EXPECT_TRUE(wait_for_newest_line(w.program, "links ", [](const std::string& n) { return n == "4"; }, 1s));
  std::vector<std::string> names;
  for (const auto& line : trace_lines(w.program))
    if (line.starts_with("name ")) names.push_back(line.substr(line.find(' ', 5) + 1));
  EXPECT_EQ(names, (std::vector<std::string>{"\"Astra\"", "\"Atlas\"", "\"Forge\"", "\"Prism\"", "\"Scout\"",
                                             "\"Lens\"", "\"Lyra\"", "\"Nova\"", "\"Sage\"", "\"Iris\"", "\"Vega\"",
                                             "\"Orbit\""}));
  EXPECT_EQ(count(w.log(), "NATIVE_DEMO_STOPPED"), 0u);

  // Finished (its last shot came 1.5 s later), the window stays until the person closes it.
  EXPECT_FALSE(w.program.wait_exit(0ms)) << "the window closed by itself";
  EXPECT_EQ(w.close(), std::optional<int>(0)) << w.log();
  EXPECT_EQ(read_file(settings), before);
  EXPECT_EQ(read_file(manager_state), manager_before);
  EXPECT_EQ(read_file(plans_index), plans_before);
}

// Without a window manager the full-screen request is never carried out: the window keeps
// its own size, and the demo draws for that size (its screenshots have it), not for the
// screen. Once the script is done and its last screenshot taken, the window rests: no
// processor time with nothing changing, and a click on a team card selects that card.
TEST(DemoWindow, TheFinishedDemoRestsAndDrawsForTheWindowItReallyHas) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("demo-rest-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  fs::create_directories(base / "run");
  const fs::path root = base / "root";
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string(), "--demo-smoke"}, profile_env(base),
                  kCandidateTitle, base / "run");
  ASSERT_TRUE(w.geometry) << w.log();
  for (int n = 1; n <= 18; ++n)
    ASSERT_TRUE(printed(w.program, "NATIVE_DEMO_STAGE " + std::to_string(n), 90s)) << "step " << n - 1 << "\n"
                                                                                    << w.log();
  const auto shot_after_last = [&] {
    const auto lines = err_lines(w.program);
    return std::count(lines.begin(), lines.end(), "agent-trace screenshot target/kestrane-native-demo.png") >= 19;
  };
  ASSERT_TRUE(kestrane::testing::eventually(shot_after_last, 100ms, 30s)) << w.log();
  // The X window kept the size it was opened at; the picture is of that size.
  const auto real = wait_for_window(kCandidateTitle, 10s, w.program.pid());
  ASSERT_TRUE(real);
  const auto screen = screen_size();
  ASSERT_TRUE(screen);
  ASSERT_NE((std::pair<int, int>(real->width, real->height)), *screen) << "a window manager carried the request out";
  EXPECT_EQ(png_size(read_file(base / "run" / "target" / "kestrane-native-demo.png")),
            (std::pair<int, int>(real->width, real->height)));

  ASSERT_TRUE(wait_until_quiet(w.program, 30s)) << "the finished demo kept using the processor";
  const long long before = cpu_ticks(w.program);
  std::this_thread::sleep_for(10s);
  const long long after = cpu_ticks(w.program);
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, 5) << "clock ticks over 10 s after the last step";

  // A team card not selected yet, by its agent's name.
  std::map<std::string, std::string> names;
  for (const auto& line : trace_lines(w.program))
    if (line.starts_with("name ")) {
      const auto space = line.find(' ', 5);
      names[line.substr(5, space - 5)] = line.substr(space + 1);
    }
  const std::string selected = trace_text(w.program, "team-selected").value_or("-");
  std::string card, expected;
  for (const auto& line : trace_lines(w.program)) {
    if (!line.starts_with("control team-card-")) continue;
    const std::string id = line.substr(18, line.find(' ', 18) - 18);
    if (names.contains(id) && names[id] != selected) {
      card = "team-card-" + id;
      expected = names[id];
      break;
    }
  }
  ASSERT_FALSE(card.empty()) << w.log();
  ASSERT_TRUE(w.click(card)) << w.log();
  // The script selected cards on its way: the selection now is what counts.
  EXPECT_TRUE(newest_text_is(w.program, "team-selected", expected, WindowSession::kBound)) << w.log();
}

}  // namespace
}  // namespace kestrane::testing
