#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gui/window_session.h"
#include "support/eventually.h"
#include "support/scoped_env.h"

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
    WindowSession first({KESTRANE_EXE}, profile_env(first_home), "Vantorell Crewstead");
    ASSERT_TRUE(first.geometry) << first.log();
    WindowSession second({KESTRANE_EXE}, profile_env(second_home), "Vantorell Crewstead");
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
    WindowSession w({KESTRANE_EXE, "--no-such-flag"}, profile_env(home), "Vantorell Crewstead");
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
  program.expect_end(ProgramEnd::signal(SIGKILL));
  eventually([&] { return read_file(program.stdout_path()) == "ready\n"; }, std::chrono::milliseconds(50));
  ASSERT_EQ(read_file(program.stdout_path()), "ready\n");
  program.stop(std::chrono::milliseconds(500));
  EXPECT_TRUE(gone(program.pid()));
  EXPECT_EQ(program.ended(), ProgramEnd::signal(SIGKILL)) << "killed, not exited";
}

// A program that ends otherwise than its test expects, or whose run left a sanitizer's
// report (in its standard error, or from any process of the run in the run's folder of
// reports), fails that test once it is gone, saying how it ended and quoting the report, and
// its standard error is kept, with the folder that holds a report; one that ends as expected
// fails nothing and leaves no file behind. Each is a shell standing for the program.
TEST(Window, AProgramThatEndsOtherwiseThanExpectedOrReportsAFaultFailsItsTest) {
  struct Case {
    const char* what;
    const char* script;
    std::optional<ProgramEnd> expected;  // else an exit with status 0
    const char* failure;                 // what the failure says; none when the case passes
  };
  const Case cases[] = {
      {"exits 0", "exit 0", std::nullopt, nullptr},
      {"exits 0 on the destructor's SIGTERM", "trap 'exit 0' TERM; echo ready; while :; do sleep 0.05; done",
       std::nullopt, nullptr},
      {"exits 3", "exit 3", std::nullopt, "exited with status 3, where the test expected that it exited with status 0"},
      {"exits 3 as expected", "exit 3", ProgramEnd::exit(3), nullptr},
      {"exits 0 where 3 was expected", "exit 0", ProgramEnd::exit(3), "exited with status 0, where the test expected"},
      {"crashes", "ulimit -c 0; kill -SEGV $$", std::nullopt, "was ended by signal 11"},
      {"aborts on the destructor's SIGTERM", "ulimit -c 0; trap 'kill -ABRT $$' TERM; echo ready; while :; do sleep 0.05; done",
       std::nullopt, "was ended by signal 6"},
      {"killed as expected", "kill -KILL $$", ProgramEnd::signal(SIGKILL), nullptr},
      {"ignores SIGTERM", "trap '' TERM; echo ready; exec sleep 60", std::nullopt,
       "did not end within 10000 ms of SIGTERM and was killed"},
      {"AddressSanitizer",
       "echo 'agent-trace page campus' >&2; echo '==42==ERROR: AddressSanitizer: heap-use-after-free on address' >&2; "
       "echo '    #0 0x1 in main' >&2; exit 0",
       std::nullopt, "its standard error holds a sanitizer's report:\n==42==ERROR: AddressSanitizer: heap-use-after-free"},
      {"UndefinedBehaviorSanitizer",
       "echo 'src/app/app.cpp:12:5: runtime error: signed integer overflow' >&2; exit 0", std::nullopt,
       "report:\nsrc/app/app.cpp:12:5: runtime error: signed integer overflow"},
      {"LeakSanitizer", "echo '==7==ERROR: LeakSanitizer: detected memory leaks' >&2; exit 1", ProgramEnd::exit(1),
       "ERROR: LeakSanitizer: detected memory leaks"},
      {"ThreadSanitizer", "echo 'WARNING: ThreadSanitizer: data race (pid=9)' >&2", std::nullopt,
       "WARNING: ThreadSanitizer: data race"},
      // A report of a child whose output the program reads itself (a helper started with
      // piped output): written, as the sanitizers write it, into the run's folder.
      // (Where no log_path is given, nothing is written.)
      {"a child's report, its output piped",
       R"(sh -c 'case $ASAN_OPTIONS in *log_path=/*) )"
       R"(echo "==43==ERROR: AddressSanitizer: heap-use-after-free on address" >"${ASAN_OPTIONS##*log_path=}.$$";; esac' )"
       R"(2>&1 | cat >/dev/null; exit 0)",
       std::nullopt, " of its run left a sanitizer's report in "},
      {"a child's report, with the program's own",
       R"(sh -c 'case $UBSAN_OPTIONS in *log_path=/*) )"
       R"(echo "src/tools/server.cpp:3:9: runtime error: load of null pointer" >"${UBSAN_OPTIONS##*log_path=}.$$";; esac' )"
       R"(| cat; echo '==44==ERROR: LeakSanitizer: detected memory leaks' >&2; exit 0)",
       std::nullopt,
       "its standard error holds a sanitizer's report:\n==44==ERROR: LeakSanitizer: detected memory leaks\n; process "},
      // A trace line that quotes a report's first line (a terminal's screen, an agent's
      // message) is no report; nor is a sanitizer's warning of what is no fault.
      {"a trace line quoting a report",
       "echo 'agent-trace text desk-7.screen \"src/app/app.cpp:12:5: runtime error: signed integer overflow\"' >&2; "
       "echo 'agent-trace message \"==42==ERROR: AddressSanitizer: heap-use-after-free\"' >&2; "
       "echo 'agent-trace text answer a.cpp:1: runtime error: quoted' >&2; exit 0",
       std::nullopt, nullptr},
      {"a sanitizer's warning, in its folder",
       R"(case $ASAN_OPTIONS in *log_path=/*) )"
       R"(echo '==45==WARNING: AddressSanitizer failed to allocate 0x10000 bytes' >"${ASAN_OPTIONS##*log_path=}.$$";; esac)",
       std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err_path, out_path;
    std::filesystem::path logs;
    const auto run = [&] {
      RunningProgram program({"/bin/sh", "-c", c.script});
      err_path = program.stderr_path();
      out_path = program.stdout_path();
      logs = program.sanitizer_log_folder();
      if (c.expected) program.expect_end(*c.expected);
      // A program that keeps running is left to the destructor, once it runs.
      eventually([&] { return program_ended(program.pid()) || read_file(program.stdout_path()) == "ready\n"; },
                 std::chrono::milliseconds(20));
    };
    if (c.failure) {
      EXPECT_NONFATAL_FAILURE(run(), c.failure);
      EXPECT_TRUE(std::filesystem::exists(err_path)) << "the failing program's standard error was not kept";
      std::filesystem::remove(err_path);
      std::filesystem::remove(out_path);
      // The folder is kept where it holds a report (the stand-in wrote one there).
      const bool wrote_report = std::string_view(c.script).find("log_path=") != std::string_view::npos;
      EXPECT_EQ(std::filesystem::exists(logs), wrote_report) << logs;
      std::filesystem::remove_all(logs);
    } else {
      run();
      EXPECT_FALSE(std::filesystem::exists(err_path)) << "a program that passed left its standard error behind";
      EXPECT_FALSE(std::filesystem::exists(logs)) << "a program that passed left its sanitizer folder behind";
    }
  }
}

#ifdef SANITIZER_FAULT_EXE
// Under the sanitizers: a real report of a helper the program started with its output piped
// (which the program's standard error never shows) fails the test.
TEST(Window, AnInstrumentedHelpersReportFailsItsTestThoughItsOutputWasPiped) {
  const std::pair<const char*, const char*> faults[] = {
      {"address", "ERROR: AddressSanitizer: heap-use-after-free"},
      {"undefined", "runtime error: signed integer overflow"}};
  for (const auto& [fault, said] : faults) {
    SCOPED_TRACE(fault);
    std::string err_path, out_path;
    std::filesystem::path logs;
    const auto run = [&] {
      RunningProgram program(
          {"/bin/sh", "-c", std::string("'") + SANITIZER_FAULT_EXE + "' " + fault + " 2>&1 | cat >/dev/null; exit 0"});
      err_path = program.stderr_path();
      out_path = program.stdout_path();
      logs = program.sanitizer_log_folder();
      eventually([&] { return program_ended(program.pid()); }, std::chrono::milliseconds(20));
    };
    EXPECT_NONFATAL_FAILURE(run(), said);
    std::filesystem::remove(err_path);
    std::filesystem::remove(out_path);
    std::filesystem::remove_all(logs);
  }
}
#endif

// The sanitizers of a program's run write their reports to the run's folder, with the
// options the environment gives them kept: inherited or given to the program.
TEST(Window, TheSanitizersOfARunReportIntoItsFolderWithTheOptionsGivenKept) {
  const ScopedEnv asan("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
  const ScopedEnv lsan("LSAN_OPTIONS", "");
  RunningProgram program({"/bin/sh", "-c", "exit 0"}, {"UBSAN_OPTIONS=print_stacktrace=1:log_path=/dev/null"});
  ASSERT_TRUE(program.wait_exit(std::chrono::seconds(30)));
  const std::string log_path = "log_path=" + (program.sanitizer_log_folder() / "report").string();
  ASSERT_TRUE(std::filesystem::is_directory(program.sanitizer_log_folder()));
  EXPECT_EQ(program.started_with("ASAN_OPTIONS"), "detect_leaks=0:abort_on_error=1:" + log_path);
  EXPECT_EQ(program.started_with("LSAN_OPTIONS"), log_path);
  // The last log_path named is the one the sanitizers take.
  EXPECT_EQ(program.started_with("UBSAN_OPTIONS"), "print_stacktrace=1:log_path=/dev/null:" + log_path);
}

// A benchmark's program runs with the toolkit's own compact time, even when the shell that
// started the benchmark exported one; a test's gets the tests' short one.
TEST(Window, TheDefaultCompactTimeDropsOneInheritedFromTheShell) {
  ASSERT_EQ(::setenv(std::string(kCompactTimeVariable).c_str(), "7", 1), 0);
  const auto seen = [](CompactTime compact) {
    RunningProgram program({"/bin/sh", "-c", "echo \"${KESTRANE_MEMORY_COMPACT_SECONDS-unset}\""}, {}, {}, compact);
    EXPECT_TRUE(program.wait_exit(std::chrono::seconds(30)));
    return read_file(program.stdout_path());
  };
  EXPECT_EQ(seen(CompactTime::Default), "unset\n");
  EXPECT_EQ(seen(CompactTime::Test), "7\n") << "a time exported for a test run by hand is the test's";
  ASSERT_EQ(::unsetenv(std::string(kCompactTimeVariable).c_str()), 0);
  EXPECT_EQ(seen(CompactTime::Test), std::to_string(kMemoryCompactTime.count()) + "\n");
}

}  // namespace
}  // namespace kestrane::testing
