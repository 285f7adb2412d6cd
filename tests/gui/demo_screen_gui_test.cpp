// The offline demonstration on a screen smaller than its window, with no window manager
// to carry out its full-screen request (this program's X server is 1280x720: see
// KESTRANE_TEST_SCREEN in CMakeLists.txt). The window lies wholly on the screen and fills
// it, so its title bar and tabs can be reached; its screenshots are of that size. So does
// the window opened without the demo.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "gui/x_input.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// These tests run on a screen smaller than the window asks for.
::testing::AssertionResult on_the_small_screen(const std::optional<std::pair<int, int>>& screen) {
  if (!std::getenv("DISPLAY")) return ::testing::AssertionFailure() << "window tests run under xvfb-run";
  if (screen != std::pair<int, int>(1280, 720)) return ::testing::AssertionFailure() << "this test runs on a 1280x720 screen";
  return ::testing::AssertionSuccess();
}

// Each control drawn, and wholly where the screen shows it.
void expect_drawn_on_the_screen(WindowSession& w, std::pair<int, int> screen,
                                std::initializer_list<std::string> controls) {
  const WindowGeometry& g = *w.geometry;
  for (const std::string& control : controls) {
    const auto rect = wait_for_control(w.program, control, 30s);
    ASSERT_TRUE(rect) << control << "\n" << w.log();
    const auto [x, y, width, height] = *rect;
    EXPECT_GE(g.x + x, 0) << control;
    EXPECT_GE(g.y + y, 0) << control;
    EXPECT_LE(g.x + x + width, screen.first) << control;
    EXPECT_LE(g.y + y + height, screen.second) << control;
  }
}

// A folder of this run for a test's profile (home) and working folder (run).
fs::path fresh_base(const std::string& name) {
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  fs::create_directories(base / "run");
  return base;
}

TEST(DemoOnASmallScreen, TheWindowFillsTheScreenWithItsTitleBarAndTabsOnIt) {
  const auto screen = screen_size();
  ASSERT_TRUE(on_the_small_screen(screen));
  const fs::path base = fresh_base("demo-screen");
  const std::vector<std::string> env = profile_env(base);
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", (base / "root").string(), "--demo-smoke"}, env,
                  kCandidateTitle, base / "run");
  ASSERT_TRUE(w.geometry) << w.log();
  const WindowGeometry& g = *w.geometry;
  // Wholly on the screen, and as large as it: the 1380 x 850 asked for does not fit.
  EXPECT_GE(g.x, 0);
  EXPECT_GE(g.y, 0);
  EXPECT_LE(g.x + g.width, screen->first);
  EXPECT_LE(g.y + g.height, screen->second);
  EXPECT_EQ((std::pair<int, int>(g.width, g.height)), *screen);

  // The title bar's "＋ agent" and the workspace tabs are drawn where the screen shows them.
  expect_drawn_on_the_screen(w, *screen, {"add-agent", "tab-campus", "tab-plans"});
  if (::testing::Test::HasFatalFailure()) return;
  // The demo draws for the window it has: its first step's screenshot is of that size.
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l == "screenshot target/kestrane-native-demo.png";
  }, 60s)) << w.log();
  EXPECT_TRUE(w.screenshot("demo-small-screen.png"));
  const std::string png = read_file(base / "run" / "target" / "kestrane-native-demo.png");
  ASSERT_GE(png.size(), 24u);
  auto be32 = [&](std::size_t at) {
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_EQ((std::pair<int, int>(be32(16), be32(20))), *screen);
  EXPECT_EQ(w.close(), std::optional<int>(0)) << w.log();
  fs::remove_all(base);
}

// The window opened as a person opens it, on the same screen: no larger than the screen
// and wholly on it, its title bar's controls where the screen shows them, as no window
// manager moves it there.
TEST(WindowOnASmallScreen, TheWindowOpensWhollyOnTheScreen) {
  const auto screen = screen_size();
  ASSERT_TRUE(on_the_small_screen(screen));
  const fs::path base = fresh_base("window-screen");
  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", (base / "root").string()}, profile_env(base),
                  kCandidateTitle, base / "run");
  ASSERT_TRUE(w.geometry) << w.log();
  const WindowGeometry& g = *w.geometry;
  EXPECT_EQ((std::pair<int, int>(g.x, g.y)), (std::pair<int, int>(0, 0)))
      << "the window opened at " << g.width << "x" << g.height << " at " << g.x << "," << g.y;
  EXPECT_EQ((std::pair<int, int>(g.width, g.height)), *screen);
  expect_drawn_on_the_screen(w, *screen, {"add-agent", "tab-campus"});
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(w.close(), std::optional<int>(0)) << w.log();
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
