// The real program under Xvfb launches a shell in a terminal desk from the "Launch local
// agent process" dialog, and a command typed with synthetic keys into the captured
// terminal shows its output on the terminal's screen. Where the controls are and what the
// screen shows are read from the program's diagnostic trace (KESTRANE_AGENT_TRACE); a
// screenshot is written to the build tree for a look.
//
// The program runs in an isolated candidate profile under the build tree, so nothing
// touches the user's own profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/gui_harness.h"
#include "gui/trace.h"
#include "gui/x_input.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// The centre of a control from its newest "control <name> x y w h" line.
std::optional<std::pair<int, int>> control_centre(const RunningProgram& program, const std::string& name) {
  const std::string prefix = "control " + name + " ";
  auto line = wait_for_newest_trace(program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 20s);
  if (!line) return std::nullopt;
  // The layout of a window that just appeared settles within a few frames.
  std::this_thread::sleep_for(700ms);
  line = wait_for_newest_trace(program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 1s);
  std::istringstream rect(line->substr(prefix.size()));
  float x = 0, y = 0, w = 0, h = 0;
  rect >> x >> y >> w >> h;
  return std::pair{static_cast<int>(x + w / 2), static_cast<int>(y + h / 2)};
}

TEST(TerminalWindow, AShellLaunchedFromTheDialogRunsACommandTypedIntoIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("terminal-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path root = base / "root";  // the program makes it

  RunningProgram program({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                         {"HOME=" + (base / "home").string(),
                          "XDG_CONFIG_HOME=" + (base / "home" / ".config").string(),
                          "XDG_DATA_HOME=" + (base / "home" / ".local" / "share").string(),
                          "KESTRANE_AGENT_TRACE=1"});
  auto window = wait_for_window(kCandidateTitle, 30s);
  ASSERT_TRUE(window) << program.stderr_text();
  Input input(window->id);

  // The first room's "Launch terminal" opens the dialog.
  auto launch_terminal = control_centre(program, "launch-terminal-0");
  ASSERT_TRUE(launch_terminal) << program.stderr_text();
  input.click(launch_terminal->first, launch_terminal->second);
  auto executable = control_centre(program, "launch-executable");
  ASSERT_TRUE(executable) << program.stderr_text();
  input.click(executable->first, executable->second);
  input.type("/bin/sh");
  auto launch = control_centre(program, "launch-button");
  ASSERT_TRUE(launch);
  input.click(launch->first, launch->second);

  auto running = wait_for_newest_trace(
      program, [](const std::string& l) { return l.rfind("terminal ", 0) == 0 && l.ends_with(" status Running"); }, 20s);
  ASSERT_TRUE(running) << program.stderr_text();
  const std::string id = running->substr(9, running->find(' ', 9) - 9);

  // A click into the terminal captures the keyboard; the keys go to the shell.
  auto view = control_centre(program, "terminal-view");
  ASSERT_TRUE(view) << program.stderr_text();
  input.click(view->first, view->second);
  input.type("echo hello");
  input.key("Return");

  // The command's output is a line of its own below the typed command.
  const std::string screen = "terminal " + id + " screen ";
  auto shown = wait_for_newest_trace(
      program,
      [&](const std::string& l) {
        return l.rfind(screen, 0) == 0 && l.find("echo hello\\nhello\\n") != std::string::npos;
      },
      20s);
  const fs::path shot = fs::path(KESTRANE_BINARY_DIR) / "terminal-gui-test.png";
  EXPECT_TRUE(capture_window(window->id, shot));
  std::cerr << "screenshot: " << shot << "\n";
  EXPECT_TRUE(shown) << program.stderr_text();

  kill(program.pid(), SIGTERM);
  program.wait_exit(5s);
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
