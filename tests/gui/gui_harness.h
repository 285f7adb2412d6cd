// Helpers for window tests: start the real program under the test's X display, find its
// window through the X server, and stop it again.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sanitizer_reports.h"

namespace kestrane::testing {

struct WindowGeometry {
  std::string id;
  int width = 0;
  int height = 0;
  int x = 0, y = 0;  // the top left corner on the screen
};

// Runs a command (argv) and returns its standard output, or nullopt if it failed.
std::optional<std::string> capture(const std::vector<std::string>& argv);

// How long the program leaves a window unseen before the toolkit frees its buffers (its
// ID stack and draw list, until its next Begin): 60 s in use, short under test, so that a
// test's close and reopen of a view crosses it and a read of a freed window fails there.
// RunningProgram sets it (KESTRANE_MEMORY_COMPACT_SECONDS) unless it is given one.
inline constexpr std::chrono::seconds kMemoryCompactTime{1};

// The compact time a RunningProgram gets: the tests' (kMemoryCompactTime), or the program's
// own default, as people run it, which is what a benchmark measures.
enum class CompactTime { Test, Default };
inline constexpr std::string_view kCompactTimeVariable = "KESTRANE_MEMORY_COMPACT_SECONDS";

// How a program ended: it exited with a status, or a signal ended it.
struct ProgramEnd {
  enum class Kind { Exit, Signal };
  Kind kind = Kind::Exit;
  int value = 0;  // the exit status, or the signal's number
  static constexpr ProgramEnd exit(int status = 0) { return {Kind::Exit, status}; }
  static constexpr ProgramEnd signal(int number) { return {Kind::Signal, number}; }
  bool operator==(const ProgramEnd&) const = default;
};
// "exited with status 1", "was ended by signal 11 (Segmentation fault)".
std::string describe(const ProgramEnd& end);
void PrintTo(const ProgramEnd& end, std::ostream* out);

// A started program; the destructor stops it, and then fails the running test when the
// program ended otherwise than expected (expect_end; by default it exits with status 0, by
// itself or on the destructor's SIGTERM), when it had to be killed, or when a sanitizer
// reported a fault of any process of its run: its own standard error holds a report (by
// the report's own first line, not a line quoting one), or a report was written to the
// run's folder of sanitizer reports, where every process that inherits the program's
// environment writes its reports (its helpers, however their output is read). The failure
// says how it ended and quotes the report; the standard error of a test that failed is
// kept (its path printed with its end), and so is the folder that holds a report.
// Outside a test (a benchmark's program) the same is said on standard error and counted:
// programs_failed_outside_tests, which a benchmark's main turns into its exit status.
class RunningProgram {
 public:
  // extra_env entries ("NAME=VALUE") replace the inherited variables of the same name;
  // cwd, when given, is the program's working folder. Without KESTRANE_MEMORY_COMPACT_SECONDS
  // in extra_env, the program gets kMemoryCompactTime (CompactTime::Test, unless inherited)
  // or no such variable at all (CompactTime::Default).
  RunningProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                 const std::filesystem::path& cwd = {}, CompactTime compact = CompactTime::Test);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Waits for the program to end; returns its exit status (128 + the signal's number when a
  // signal ended it), again once it has ended, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // How the program ended, once it was reaped (by wait_exit or stop).
  std::optional<ProgramEnd> ended() const { return ended_; }
  // The ending the test expects instead of an exit with status 0: a status of its own, or
  // the signal the test sends it on purpose (said before it is sent).
  void expect_end(ProgramEnd end) { expected_ = end; }
  // Makes sure the program is gone: SIGTERM (the program stops its work and exits),
  // `grace` to exit, then SIGKILL, reaped either way, so a next start on the same profile
  // never overlaps it. A program killed so fails the test, unless it was expected to end by
  // SIGKILL.
  void stop(std::chrono::milliseconds grace);
  // The path of the file that collects the program's standard error.
  const std::string& stderr_path() const { return stderr_path_; }
  std::string stderr_text() const;
  // The file that collects the program's standard output.
  const std::string& stdout_path() const { return stdout_path_; }
  // User plus system CPU time the program has used so far, from /proc/<pid>/stat.
  std::optional<std::chrono::milliseconds> cpu_time() const;
  // The value of the variable `name` in the environment the program was started with;
  // nullopt when it has none.
  std::optional<std::string> started_with(std::string_view name) const;
  // The folder the sanitizers of the program's run write their reports to.
  const std::filesystem::path& sanitizer_log_folder() const { return sanitizer_logs_.path(); }

 private:
  // Fails the running test (or, outside one, says so on standard error) when the program
  // ended otherwise than expected or reported a fault; true when it did.
  bool check_end();
  void reaped(int wait_status);

  pid_t pid_ = -1;
  bool exited_ = false;
  bool killed_after_grace_ = false;  // by stop, when SIGTERM did not end it
  std::chrono::milliseconds grace_{0};
  std::string name_;  // the command, for the messages
  std::optional<int> status_;        // as wait_exit returns it
  std::optional<ProgramEnd> ended_;
  ProgramEnd expected_ = ProgramEnd::exit(0);
  std::string stderr_path_;
  std::string stdout_path_;
  std::vector<std::string> environment_;  // NAME=VALUE, as the program was started
  SanitizerLogFolder sanitizer_logs_{"kestrane-gui-sanitizer"};
};

// How many programs that ended outside a test ended otherwise than expected or left a
// sanitizer's report (each said on standard error as it was found).
std::size_t programs_failed_outside_tests();

// The process has ended: exited and not yet reaped (a zombie), or gone.
bool program_ended(pid_t pid);
// Clock ticks (1/100 s of CPU) the program used so far; -1 when they cannot be read.
long long cpu_ticks(const RunningProgram& program);
// What each of the program's threads (by thread id) has used so far: its name, its clock
// ticks, and its wake-ups (voluntary context switches: each time it slept and was woken).
// A thread that ended is no longer listed.
struct ThreadUse {
  std::string name;
  long long ticks = 0;
  long long wakes = 0;
};
std::map<pid_t, ThreadUse> thread_use(const RunningProgram& program);
// Waits (at most `bound`) until the program has used no CPU for a whole second.
bool wait_until_quiet(const RunningProgram& program, std::chrono::seconds bound);

// A fresh empty folder under the temporary folder (removed by the caller).
std::filesystem::path fresh_temp_dir(const std::string& name);

// A whole file's bytes (empty when it cannot be read), and how often `what` occurs in text.
std::string read_file(const std::filesystem::path& path);
std::size_t count(const std::string& text, const std::string& what);

// Puts an executable "codex" into `bin` that runs our fake app-server, which answers each turn.
void install_fake_codex(const std::filesystem::path& bin);

// A session of "Conversation history", as the settings document keeps it.
struct PastSession {
  std::string provider;
  std::string session_id;
  std::string label;
};
// A settings document: one workspace "Alpha" (id 1) over `project` with the rooms Build,
// Review and Research (ids 2, 3, 4), one saved Codex agent `agent_name` (id 7, in Build,
// thread "thr-kept") that does not start by itself, and `history`; the next agent gets
// identity 20.
std::string kept_agent_settings(const std::filesystem::path& project, const std::string& agent_name,
                                const std::vector<PastSession>& history);

// Waits until a window whose title is exactly `title` is shown on the X display. With an
// `owner`, only a window that program owns (_NET_WM_PID, which SDL sets) or one that names
// no owner counts, and the owned one first: a window of a program that just closed may
// still be listed, with the same title.
std::optional<WindowGeometry> wait_for_window(const std::string& title, std::chrono::milliseconds timeout,
                                              pid_t owner = 0);

}  // namespace kestrane::testing
