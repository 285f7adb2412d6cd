// The real program under Xvfb launches a shell in a terminal desk from the "Launch local
// agent process" dialog, and a command typed with synthetic keys into the captured
// terminal shows its output on the terminal's screen. Where the controls are and what the
// screen shows are read from the program's diagnostic trace (KESTRANE_AGENT_TRACE); a
// screenshot is written to the build tree for a look. "Stop and exit" then ends the
// program with the desk running, and what the shell left running ends with it.
//
// The program runs in an isolated candidate profile under the build tree, so nothing
// touches the user's own profile.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

TEST(TerminalWindow, AShellLaunchedFromTheDialogRunsACommandTypedIntoIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("terminal-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path root = base / "root";  // the program makes it

  WindowSession w({KESTRANE_EXE, "--candidate-profile-root", root.string()},
                  profile_env(base),
                  kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();

  // The first room's "Launch terminal" opens the dialog.
  ASSERT_TRUE(w.click("launch-terminal-0")) << w.log();
  ASSERT_TRUE(click_and_type(w, "launch-executable", "/bin/sh")) << w.log();
  ASSERT_TRUE(w.click("launch-button"));

  auto running = wait_for_newest_trace(
      w.program, [](const std::string& l) { return l.rfind("terminal ", 0) == 0 && l.ends_with(" status Running"); }, 20s);
  ASSERT_TRUE(running) << w.log();
  const std::string id = running->substr(9, running->find(' ', 9) - 9);

  // A click into the terminal captures the keyboard; the keys go to the shell.
  ASSERT_TRUE(w.click("terminal-view")) << w.log();
  ASSERT_TRUE(type_into_terminal(w, id, "echo hello")) << w.log();
  w.input->key("Return");

  // The command's output is a line of its own below the typed command.
  const std::string screen = "terminal " + id + " screen ";
  auto shown = wait_for_newest_trace(
      w.program,
      [&](const std::string& l) {
        return l.rfind(screen, 0) == 0 && l.find("echo hello\\nhello\\n") != std::string::npos;
      },
      20s);
  EXPECT_TRUE(w.screenshot("terminal-gui-test.png"));
  EXPECT_TRUE(shown) << w.log();

  // A process that a child of the shell starts in a session of its own (as the Codex
  // CLI's background server is started) ends with the program when "Stop and exit" closes
  // the window with the desk running: not left frozen, nor running on.
  ASSERT_TRUE(type_into_terminal(w, id, "sh -c \"setsid sh -c 'echo left=\\$\\$; exec sleep 1000' & wait\" &"))
      << w.log();
  w.input->key("Return");
  pid_t left = 0;
  auto said = wait_for_newest_trace(
      w.program,
      [&](const std::string& l) {
        const std::size_t at = l.rfind("left=");
        if (l.rfind(screen, 0) != 0 || at == std::string::npos || at + 5 >= l.size() || !std::isdigit(l[at + 5]))
          return false;
        left = std::stoi(l.substr(at + 5));
        return true;
      },
      20s);
  ASSERT_TRUE(said) << w.log();
  ASSERT_TRUE(w.request_close());
  ASSERT_TRUE(w.click("exit.stop-and-exit")) << w.log();
  EXPECT_TRUE(w.program.wait_exit(30s)) << w.log();
  EXPECT_TRUE(program_ended(left)) << "the desk's process " << left << " outlived the program";
  if (!program_ended(left)) ::kill(left, SIGKILL);
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
