/*
 * Starts programs for the tests, finds their windows through xdotool, reads their processor use
 * from /proc and judges how they ended. A RunningProgram is spawned in its constructor with its
 * output going to temporary files; wait_exit and stop reap it and record the end through reaped.
 * Its destructor stops the program first and then calls check_end, which compares the recorded end
 * with the expected one and looks for sanitizer reports. Questions to the X server go through
 * capture, which runs a command to its end and returns what it printed. The window search, the
 * processor readings and wait_exit all poll, so their callers give them a time limit or take a
 * single reading.
 */
#include "gui/gui_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/process_state.h"

// POSIX leaves this declaration to the program. capture passes the list on as it is;
// RunningProgram builds a changed copy of it.
extern char** environ;

namespace kestrane::testing {
namespace {

// The programs that ended outside a test and failed their check (programs_failed_outside_tests).
std::atomic<std::size_t> failed_outside_tests{0};

// The pointers lead into the strings of `items`, so that vector must stay alive and unchanged
// until the spawn has returned. The closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// xdotool's pattern is a regular expression read in whatever locale the test has: the
// title's ASCII letters and digits stand for themselves, every other run of bytes for
// anything, and the window's name is then compared exactly.
std::string byte_pattern(const std::string& title) {
  // "Vantorell Crewstead" becomes "^Vantorell.*Crewstead$". A run such as a space, a dash of three
  // bytes and another space gives a single ".*", because `gap` only remembers that something was
  // passed over.
  std::string pattern = "^";
  bool gap = false;
  for (unsigned char c : title) {
    // The test for ASCII comes first, so that a locale in which isalnum accepts higher bytes
    // cannot let part of a multibyte character into the pattern.
    if (c < 0x80 && std::isalnum(c)) {
      if (gap) pattern += ".*";
      gap = false;
      pattern += static_cast<char>(c);
    } else {
      gap = true;
    }
  }
  if (gap) pattern += ".*";
  return pattern + "$";
}

}  // namespace

// Runs a command found on PATH and returns its standard output. nullopt stands for a failed pipe
// or spawn, a death by signal or a nonzero status; a command that succeeds silently gives an empty
// string instead. There is no time limit: the call lasts until the output is closed and the
// command has ended.
std::optional<std::string> capture(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps the pipe's own two descriptors out of the child; the copy that dup2 makes
  // as descriptor 1 does not carry the flag and stays open there.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  auto cargs = c_strings(args);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its writing end before it reads: while that end is open, read never
  // reports the end of the output and the loop below would hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // The wait comes after the reading: a command that fills the pipe blocks until someone reads, so
  // waiting first could leave both sides stuck.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Worded to follow a subject, as check_end uses it: "exited with status 1" or "was ended by signal
// 15 (Terminated)".
std::string describe(const ProgramEnd& end) {
  if (end.kind == ProgramEnd::Kind::Exit) return "exited with status " + std::to_string(end.value);
  const char* name = ::strsignal(end.value);
  return "was ended by signal " + std::to_string(end.value) + (name ? std::string(" (") + name + ")" : "");
}

// GoogleTest finds this by the argument's namespace, so a failed comparison of two ends prints
// words instead of raw bytes.
void PrintTo(const ProgramEnd& end, std::ostream* out) { *out << describe(end); }

// Does not wait for the program or throw when the spawn fails: pid_ is then -1, which the other
// methods take as "nothing to wait for" and check_end reports. The first element of `argv` must be
// a path, since posix_spawn, unlike the posix_spawnp in capture, does not search PATH.
RunningProgram::RunningProgram(const std::vector<std::string>& argv,
                               const std::vector<std::string>& extra_env,
                               const std::filesystem::path& cwd, CompactTime compact) {
  // In the temporary folder (TMPDIR), as the folder of the sanitizers' reports is.
  const auto temp_file = [](const char* name, std::string& path) {
    path = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
    // mkstemp writes the unique ending over the X's in place, so the path member holds the real
    // file name from here on.
    return mkstemp(path.data());
  };
  const int err_fd = temp_file("kestrane-gui-stderr", stderr_path_);
  const int out_fd = temp_file("kestrane-gui-stdout", stdout_path_);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // The change of folder happens in the child alone; the test keeps its own. An empty `cwd` leaves
  // the program in the test's folder.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    // An entry of `extra_env` takes the place of the inherited one of that name. With both in the
    // list, getenv in the program would commonly find the inherited value first.
    for (const auto& extra : extra_env) replaced = replaced || name_of(extra) == name_of(entry);
    // A compact time exported in the shell (for a test run by hand) measures nothing people run.
    if (compact == CompactTime::Default && name_of(entry) == kCompactTimeVariable) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  // The test's compact time is only a default: a value from the shell or from `extra_env` stays.
  // In Default mode the shell's value has been dropped above, but one given in `extra_env` still
  // counts.
  const auto names_compact_time = [&](const std::string& entry) { return name_of(entry) == kCompactTimeVariable; };
  if (compact == CompactTime::Test && std::none_of(env.begin(), env.end(), names_compact_time))
    env.push_back(std::string(kCompactTimeVariable) + "=" + std::to_string(kMemoryCompactTime.count()));
  // Comes after the other changes, so that it works on the complete list; environment_ then keeps
  // exactly what the program was given, which is what started_with answers from.
  env = sanitizer_logs_.direct(std::move(env));
  std::vector<std::string> args = argv;
  // The name for messages is the program and its first argument; further arguments are left out.
  for (std::size_t i = 0; i < args.size() && i < 2; ++i) name_ += (i ? " " : "") + args[i];
  auto cargs = c_strings(args);
  auto cenv = c_strings(env);
  if (posix_spawn(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0) pid_ = -1;
  environment_ = std::move(env);
  posix_spawn_file_actions_destroy(&actions);
  close(err_fd);
  close(out_fd);
}

// The order matters: check_end judges the end that stop has recorded, and would report a program
// still running as not reaped.
RunningProgram::~RunningProgram() {
  stop(std::chrono::seconds(10));
  const bool faulty = check_end();
  // The output is also kept when the test failed for another reason, since what this program wrote
  // may explain it.
  if (faulty || ::testing::Test::HasFailure()) {
    // What the program said itself (the trace left out), and where the whole of it stays.
    std::vector<std::string> own;
    std::istringstream lines(stderr_text());
    for (std::string line; std::getline(lines, line);)
      if (!line.starts_with("agent-trace ")) own.push_back(line.size() > 400 ? line.substr(0, 400) + "..." : line);
    constexpr std::size_t kShown = 40;
    std::cerr << "The standard error of " << name_ << " (pid " << pid_ << ") is kept in " << stderr_path_
              << (own.empty() ? "; the program wrote nothing of its own to it\n" : "; its own last lines:\n");
    // Only the tail is printed: of 100 lines, those from index 60 on.
    for (std::size_t i = own.size() > kShown ? own.size() - kShown : 0; i < own.size(); ++i)
      std::cerr << "  " << own[i] << "\n";
    std::cerr << "Its standard output is kept in " << stdout_path_ << "\n";
    if (sanitizer_logs_.first_report()) {
      sanitizer_logs_.keep();
      std::cerr << "The sanitizers' reports of its run are kept in " << sanitizer_logs_.path().string() << "\n";
    }
    return;
  }
  std::remove(stderr_path_.c_str());
  std::remove(stdout_path_.c_str());
}

// Returns true when something was wrong, after reporting it. The reports of the sanitizers are
// looked for whatever the end was, so a program that exited just as expected still fails if it
// left one.
bool RunningProgram::check_end() {
  // Outside a test it is a benchmark that started the program.
  const bool in_test = ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
  std::string problem;
  // The cases go from the most basic on: the later ones need a recorded end, and the one for the
  // grace comes before the plain comparison so that the message tells of the timeout and not
  // merely of a SIGKILL. A test that expects SIGKILL is exempt from it.
  if (pid_ <= 0) {
    problem = "did not start";
  } else if (!ended_) {
    problem = "was not reaped";
  } else if (killed_after_grace_ && expected_ != ProgramEnd::signal(SIGKILL)) {
    problem = "did not end within " + std::to_string(grace_.count()) + " ms of SIGTERM and was killed";
  } else if (*ended_ != expected_) {
    problem = describe(*ended_) + ", where the " + (in_test ? "test" : "benchmark") + " expected that it " +
              describe(expected_);
  }
  const auto report = pid_ > 0 ? sanitizer_report(stderr_text()) : std::nullopt;
  const auto logged = pid_ > 0 ? sanitizer_logs_.first_report() : std::nullopt;
  if (problem.empty() && !report && !logged) return false;
  std::string message = "The program " + name_ + " (pid " + std::to_string(pid_) + ")";
  // Joins the findings into one message: the first follows the pid after a space, later ones after
  // "; ".
  std::string joint = " ";
  if (!problem.empty()) {
    message += joint + problem;
    joint = "; ";
  }
  if (report) {
    message += joint + "its standard error holds a sanitizer's report:\n" + *report;
    joint = "; ";
  }
  if (logged)
    message += joint + "process " + logged->pid + " of its run left a sanitizer's report in " +
               sanitizer_logs_.path().string() + ":\n" + logged->text;
  if (in_test) {
    // ADD_FAILURE marks the test as failed without returning, so the destructor can go on to keep
    // the output files.
    ADD_FAILURE() << message;
  } else {
    // A benchmark's program: no test to fail; the benchmark's main fails by the count.
    std::cerr << message << "\n";
    ++failed_outside_tests;
  }
  return true;
}

std::size_t programs_failed_outside_tests() { return failed_outside_tests.load(); }

// Takes the status of a waitpid that succeeded. Once the process is reaped its pid may be given to
// another one, and exited_ is what keeps stop and wait_exit from using it again.
void RunningProgram::reaped(int wait_status) {
  exited_ = true;
  ended_ = WIFEXITED(wait_status) ? ProgramEnd::exit(WEXITSTATUS(wait_status))
                                  : ProgramEnd::signal(WTERMSIG(wait_status));
  // A signal is folded into one number as shells do, SIGTERM (15) giving 143. ended_ keeps it
  // apart from a real exit with status 143.
  status_ = ended_->kind == ProgramEnd::Kind::Exit ? ended_->value : 128 + ended_->value;
}

// Does nothing for a program that did not start or was reaped already, so a test may call it
// before the destructor does. One that has ended but is not reaped still holds its pid, so the
// SIGTERM reaches no other process.
void RunningProgram::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || exited_) return;
  kill(pid_, SIGTERM);
  if (wait_exit(grace)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // A wait cut short by a signal is taken up again; otherwise `status` would still be 0 and read
  // as a clean exit.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped(status);
  // It may have ended by itself between the grace's end and the kill.
  killed_after_grace_ = ended_ == ProgramEnd::signal(SIGKILL);
  grace_ = grace;
}

// nullopt means that the program never started or is still running at the deadline. The process is
// looked at before the clock, so a timeout of zero still reaps one that has ended.
std::optional<int> RunningProgram::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (exited_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads the file afresh on each call, so it works while the program runs; the last line may then
// be only partly written.
std::string RunningProgram::stderr_text() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> RunningProgram::started_with(std::string_view name) const {
  // The "=" belongs to the prefix so that a name does not match a longer one that begins with it.
  // A variable set to nothing gives an empty string, an unset one nullopt.
  const std::string prefix = std::string(name) + "=";
  for (const auto& entry : environment_)
    if (entry.starts_with(prefix)) return entry.substr(prefix.size());
  return std::nullopt;
}

// The time of the whole process, user and system together: 250 and 50 ticks at 100 ticks a second
// make 300 * 1000 / 100 = 3000 ms.
std::optional<std::chrono::milliseconds> RunningProgram::cpu_time() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses; the fields follow the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Two past the ')' is the process state, the third field of the line, which is why the count
  // below starts at 3. Fields 14 and 15 are the user and system time in clock ticks.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) {
      stime = std::atoll(field.c_str());
      const long ticks = sysconf(_SC_CLK_TCK);
      return std::chrono::milliseconds((utime + stime) * 1000 / ticks);
    }
  }
  return std::nullopt;
}

long long cpu_ticks(const RunningProgram& program) {
  const auto cpu = program.cpu_time();
  // Hundredths of a second whatever the system's tick is, so 3000 ms gives 300; -1 when the time
  // cannot be read.
  return cpu ? cpu->count() / 10 : -1;
}

// Both figures count from the thread's start, so the use over a span is the difference between two
// calls, matched by thread id. Threads may end during the walk and are then left out.
std::map<pid_t, ThreadUse> thread_use(const RunningProgram& program) {
  std::map<pid_t, ThreadUse> threads;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(program.pid()) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    const std::string stat = read_file(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;  // it ended as it was read
    ThreadUse use;
    use.name = read_file(task.path() / "comm");
    if (!use.name.empty() && use.name.back() == '\n') use.name.pop_back();
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; fields >> field && i <= 15; ++i)
      if (i == 14 || i == 15) use.ticks += std::atoll(field.c_str());
    // Brought to hundredths of a second, the unit of cpu_ticks. The two times are added before the
    // division, so rounding happens once.
    use.ticks = use.ticks * 100 / sysconf(_SC_CLK_TCK);
    const std::string status = read_file(task.path() / "status");
    // The leading newline matters: without it the search would also match inside
    // "nonvoluntary_ctxt_switches:".
    constexpr std::string_view kWakes = "\nvoluntary_ctxt_switches:";
    if (const auto at = status.find(kWakes); at != std::string::npos)
      use.wakes = std::atoll(status.c_str() + at + kWakes.size());
    threads[static_cast<pid_t>(std::atol(task.path().filename().c_str()))] = std::move(use);
  }
  return threads;
}

// Quiet means that two readings a second apart are equal, so a true answer takes at least a
// second. Use below a hundredth of a second may go unseen, and two failed readings, both -1, count
// as equal too.
bool wait_until_quiet(const RunningProgram& program, std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  long long last = cpu_ticks(program);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long now = cpu_ticks(program);
    if (now == last) return true;
    last = now;
  }
  return false;
}

// The pid keeps test processes running side by side apart, the clock the calls within one process.
// Removing the folder afterwards is left to the caller.
std::filesystem::path fresh_temp_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             (name + "-" + std::to_string(getpid()) + "-" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// What the X server holds when a window was not found, so a failed start explains itself: every
// window of that name, visible or not, with its owner.
// The windows a search lists; none when it fails or finds nothing.
std::vector<std::string> listed_windows(const std::vector<std::string>& argv) {
  const auto text = capture(argv);
  return text ? lines_of(*text) : std::vector<std::string>{};
}

void describe_windows(const std::string& title, pid_t owner) {
  const auto first_line = [](const std::optional<std::string>& text) {
    const auto lines = text ? lines_of(*text) : std::vector<std::string>{};
    return lines.empty() ? std::string("?") : lines.front();
  };
  // Visibility needs a search of its own, because the two searches below list hidden windows as
  // well.
  const auto visible = listed_windows({"xdotool", "search", "--onlyvisible", "--name", byte_pattern(title)});
  const auto describe = [&](const std::string& id) {
    const bool shown = std::find(visible.begin(), visible.end(), id) != visible.end();
    std::cerr << "  " << id << " pid=" << first_line(capture({"xdotool", "getwindowpid", id}))
              << " name=" << first_line(capture({"xdotool", "getwindowname", id}))
              << " visible=" << (shown ? "yes" : "no") << "\n";
  };
  std::cerr << "no window \"" << title << "\" of pid " << owner << " was shown; windows of that name:\n";
  for (const std::string& id : listed_windows({"xdotool", "search", "--name", byte_pattern(title)})) describe(id);
  std::cerr << "windows of pid " << owner << ":\n";
  for (const std::string& id : listed_windows({"xdotool", "search", "--pid", std::to_string(owner)})) describe(id);
}

// The window's size once it is shown with exactly that title; nullopt while it is not (a
// window that is going away answers nothing).
std::optional<WindowGeometry> shown_as(const std::string& id, const std::string& title) {
  // xdotool ends the name with a newline. A failed query is nullopt, which differs from any
  // string, so it ends here too.
  if (capture({"xdotool", "getwindowname", id}) != title + "\n") return std::nullopt;
  auto geometry = capture({"xdotool", "getwindowgeometry", "--shell", id});
  if (!geometry) return std::nullopt;
  WindowGeometry g;
  g.id = id;
  // The --shell form prints one NAME=value per line; the offsets 6, 7 and 2 are the lengths of the
  // prefixes.
  for (const std::string& line : lines_of(*geometry)) {
    if (line.rfind("WIDTH=", 0) == 0) g.width = std::atoi(line.c_str() + 6);
    if (line.rfind("HEIGHT=", 0) == 0) g.height = std::atoi(line.c_str() + 7);
    if (line.rfind("X=", 0) == 0) g.x = std::atoi(line.c_str() + 2);
    if (line.rfind("Y=", 0) == 0) g.y = std::atoi(line.c_str() + 2);
  }
  if (g.width <= 0) return std::nullopt;
  return g;
}

}  // namespace

bool program_ended(pid_t pid) { return !kestrane::testing::process_running(pid); }

// With an `owner` above 0, a window known to belong to another process is refused whatever its
// title; otherwise the title alone decides. The deadline is looked at after a full pass, so even a
// timeout of zero searches once.
std::optional<WindowGeometry> wait_for_window(const std::string& title, std::chrono::milliseconds timeout,
                                              pid_t owner) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The pattern matches bytes; each window's name must then be exactly the title. Every
    // listed window is looked at: the first may be one that is closing.
    std::vector<std::string> ids = listed_windows({"xdotool", "search", "--onlyvisible", "--name", byte_pattern(title)});
    // The owner's own windows too: a run once found the program drawing while no window
    // matched the name search.
    if (owner > 0)
      for (std::string& id : listed_windows({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(owner)}))
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    // Windows that tell no pid may still be the owner's. They are tried only after those whose pid
    // matches, so that a confirmed window wins over one of the same title.
    std::vector<std::string> unowned;
    for (const std::string& id : ids) {
      if (owner > 0) {
        const auto pid = capture({"xdotool", "getwindowpid", id});
        if (!pid) {
          unowned.push_back(id);
          continue;
        }
        if (std::atoi(pid->c_str()) != owner) continue;
      }
      if (auto g = shown_as(id, title)) return g;
    }
    for (const std::string& id : unowned)
      if (auto g = shown_as(id, title)) return g;
    // A program that has ended will show no window, so the rest of the timeout is not waited out.
    const bool ended = owner > 0 && program_ended(owner);
    if (ended || std::chrono::steady_clock::now() >= deadline) {
      if (ended) std::cerr << "the program ended before its window was shown\n";
      describe_windows(title, owner);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Reads to the end of the stream instead of asking for the size first, which suits the /proc files
// above, whose reported size is zero. A file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void install_fake_codex(const std::filesystem::path& bin) {
  const auto codex = bin / "codex";
  {
    std::ofstream out(codex);
    // With exec, node takes over the shell's process, so a signal sent to the started pid reaches
    // node itself. The quoted "$@" hands on the caller's arguments unsplit after "answer".
    out << "#!/bin/sh\nexec node \"" << KESTRANE_SOURCE_DIR << "/tests/fixtures/console/fake_app_server.js\" answer \"$@\"\n";
  }
  std::filesystem::permissions(codex, std::filesystem::perms::owner_all);
}

std::string kept_agent_settings(const std::filesystem::path& project, const std::string& agent_name,
                                const std::vector<PastSession>& history) {
  // Begun as an array, so that an empty history is written as [] and not as null.
  nlohmann::json sessions = nlohmann::json::array();
  for (const PastSession& s : history)
    sessions.push_back({{"provider", s.provider}, {"account_id", nullptr}, {"session_id", s.session_id},
                        {"label", s.label}, {"workspace_id", 1}, {"model", ""}, {"reasoning_effort", ""},
                        {"rollout_path", nullptr}});
  // The numbers must agree with each other: the conversation's workspace_id 1 and group_id 2 name
  // the workspace and the first of its group_ids, and next_identity 20 lies above the ids in use,
  // the largest being the agent's 7.
  auto settings = nlohmann::json::parse(R"({
  "remote_administration": false, "campus_reduced_motion": false, "campus_provider_colors": {},
  "accounts": [], "restore_agents": true, "version": 1, "next_identity": 20,
  "workspaces": [{
    "collaboration": {"specialties": {}, "links": [], "rules": [], "positions": {}},
    "id": 1, "room_frames": {}, "name": "Alpha", "directory": "",
    "groups": ["Build", "Review", "Research"], "group_ids": [2, 3, 4], "seats": [4, 4, 6]}],
  "remote_workspace_bindings": {}, "profiles": [],
  "conversations": [{
    "runtime": {"startup_disabled": true, "reasoning_effort": "", "restore": true, "model": "", "account_id": null,
      "switch": {"rollout_path": null, "automatic": false, "allow_paid": false, "eligible": [], "attempted": [],
                 "previous_session": null, "handoff": "", "new_session_pending": false}},
    "agent_id": 7, "workspace_id": 1, "group_id": 2, "provider": "Codex", "name": "",
    "workspace": 0, "group": 0, "thread_id": "thr-kept", "allow_edits": false, "coordination": false}],
  "session_history": [], "tasks": []
})");
  // The given values are set on the parsed document and not pasted into the text, so quotes or
  // backslashes in a path or name are escaped by dump.
  settings["workspaces"][0]["directory"] = project.string();
  settings["conversations"][0]["name"] = agent_name;
  settings["session_history"] = std::move(sessions);
  return settings.dump(2);
}

}  // namespace kestrane::testing
