#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui/window_session.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

TEST(Window, OpensTitledAtItsDefaultSizeAndClosesOnRequest) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  WindowSession w({KESTRANE_EXE}, {}, "Vantorell Crewstead");
  ASSERT_GT(w.program.pid(), 0);
  ASSERT_TRUE(w.geometry) << w.log();
  EXPECT_EQ(w.geometry->width, 1380);
  EXPECT_EQ(w.geometry->height, 850);

  // The window system's close, as a window manager's close button sends it.
  auto status = w.close();
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << w.log();
}

std::vector<std::string> private_home(const std::filesystem::path& home) {
  return {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
          "XDG_DATA_HOME=" + (home / "data").string()};
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Two windows with one title: each session finds the window its own program opened (a
// window of a program that is closing may still be listed first), and each program is
// gone once its session ends.
TEST(Window, EachSessionFindsItsOwnProgramsWindowAndEndsIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const auto first_home = fresh_temp_dir("kestrane-window-first");
  const auto second_home = fresh_temp_dir("kestrane-window-second");
  pid_t first_pid = 0, second_pid = 0;
  {
    WindowSession first({KESTRANE_EXE}, private_home(first_home), "Vantorell Crewstead");
    ASSERT_TRUE(first.geometry) << first.log();
    WindowSession second({KESTRANE_EXE}, private_home(second_home), "Vantorell Crewstead");
    ASSERT_TRUE(second.geometry) << second.log();
    first_pid = first.program.pid();
    second_pid = second.program.pid();
    EXPECT_NE(first.geometry->id, second.geometry->id);
    EXPECT_EQ(capture({"xdotool", "getwindowpid", first.geometry->id}), std::to_string(first_pid) + "\n");
    EXPECT_EQ(capture({"xdotool", "getwindowpid", second.geometry->id}), std::to_string(second_pid) + "\n");
  }
  EXPECT_TRUE(gone(first_pid));
  EXPECT_TRUE(gone(second_pid));
  std::filesystem::remove_all(first_home);
  std::filesystem::remove_all(second_home);
}

bool empty_folder(const std::filesystem::path& dir) {
  return std::filesystem::directory_iterator(dir) == std::filesystem::directory_iterator();
}

// Help and version print and exit 0 with a display present, before anything else: no
// profile is written into the empty home and no window opens.
TEST(Window, HelpAndVersionPrintAndLeaveAnEmptyHomeEmpty) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  struct Case {
    std::string flag;
    std::string expected_start;
  };
  const Case cases[] = {{"--help", "Usage: kestrane"}, {"-h", "Usage: kestrane"}, {"--version", "kestrane 0."}};
  for (const auto& c : cases) {
    const auto home = fresh_temp_dir("kestrane-help-home");
    RunningProgram program({KESTRANE_EXE, c.flag}, {"HOME=" + home.string(), "XDG_CONFIG_HOME=", "XDG_DATA_HOME="});
    const auto status = program.wait_exit(std::chrono::seconds(60));
    ASSERT_TRUE(status) << c.flag << " did not exit";
    EXPECT_EQ(*status, 0) << c.flag << program.stderr_text();
    const std::string out = read_file(program.stdout_path());
    EXPECT_TRUE(out.starts_with(c.expected_start)) << c.flag << ": " << out;
    EXPECT_EQ(program.stderr_text(), "") << c.flag;
    EXPECT_TRUE(empty_folder(home)) << c.flag << " wrote into HOME";
    std::filesystem::remove_all(home);
  }
  // Help lists the modes, version itself among them.
  const auto home = fresh_temp_dir("kestrane-help-home");
  RunningProgram help({KESTRANE_EXE, "--help"}, {"HOME=" + home.string()});
  ASSERT_TRUE(help.wait_exit(std::chrono::seconds(60)));
  const std::string usage = read_file(help.stdout_path());
  for (const char* mode : {"--version", "--mcp-server", "--verify-codex", "--diagnose-providers", "--demo-smoke",
                           "--candidate-profile-root"})
    EXPECT_NE(usage.find(mode), std::string::npos) << mode;
  std::filesystem::remove_all(home);
}

// A mistyped mode does not stop the window, but is named on standard error.
TEST(Window, AnUnknownOptionIsNamedOnStandardErrorAndTheWindowStillOpens) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const auto home = fresh_temp_dir("kestrane-unknown-option");
  {
    WindowSession w({KESTRANE_EXE, "--no-such-flag"}, private_home(home), "Vantorell Crewstead");
    ASSERT_TRUE(w.geometry) << w.log();
    eventually([&] { return w.program.stderr_text().find("Ignoring unknown option: --no-such-flag\n") != std::string::npos; },
               std::chrono::milliseconds(50));
    EXPECT_NE(w.program.stderr_text().find("Ignoring unknown option: --no-such-flag\n"), std::string::npos)
        << w.log();
  }
  std::filesystem::remove_all(home);
}

// A program that ignores the request to close is killed after the grace period and
// reaped.
TEST(Window, AProgramThatIgnoresTheCloseRequestIsKilledAndReaped) {
  RunningProgram program({"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 60"});
  ASSERT_GT(program.pid(), 0);
  eventually([&] { return read_file(program.stdout_path()) == "ready\n"; }, std::chrono::milliseconds(50));
  ASSERT_EQ(read_file(program.stdout_path()), "ready\n");
  program.stop(std::chrono::milliseconds(500));
  EXPECT_TRUE(gone(program.pid()));
  EXPECT_FALSE(program.wait_exit(std::chrono::milliseconds(0))) << "killed, not exited";
}

}  // namespace
}  // namespace kestrane::testing
