// The real program on an X server of the test's own, which goes away while the window
// waits for input, as a person's X session ends or a test run stopped with ^C takes its
// server with it: the program says it lost its display and ends once, with status 1 and
// no sanitizer report, a stop signal arriving at that very moment included. The window
// thread and the thread that hands a stop signal to the window (whose wake-up goes to the
// X server too) both find the connection gone; each used to end the process through
// Xlib's exit(), and the two exits ran the exit handlers at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "gui/gui_harness.h"
#include "gui/trace.h"
#include "gui/window_session.h"
#include "platform/dirs.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An Xvfb of the test's own, as tests/gui/with-display.sh starts one: it picks a free
// display itself and writes its number to us (-displayfd), never resets as clients leave,
// and listens on no TCP port.
struct PrivateXServer {
  platform::Child child;
  std::string display;  // ":N"
};

std::expected<PrivateXServer, std::string> start_x_server(std::chrono::milliseconds bound) {
  platform::SpawnOptions options;
  options.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"};
  options.env = platform::current_environment();
  options.pipe_stdin = false;
  options.pipe_stderr = false;
  auto child = platform::spawn(options);
  if (!child) return std::unexpected("Xvfb did not start: " + child.error().text());
  PrivateXServer server{std::move(*child), {}};
  // The number comes as one line once the server listens; an end of file means it gave up.
  std::string number;
  const auto give_up = std::chrono::steady_clock::now() + bound;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::unexpected("Xvfb reported no display within " + std::to_string(bound.count()) + " ms");
    pollfd fd{server.child.stdout_fd().get(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::unexpected(std::string("poll: ") + std::strerror(errno));
    if (ready <= 0) continue;
    char bytes[16];
    const auto n = platform::read_some(fd.fd, std::span<char>(bytes));
    if (!n) return std::unexpected("reading Xvfb's display: " + n.error().text());
    if (*n == 0) return std::unexpected("Xvfb ended before it reported its display");
    number.append(bytes, *n);
  }
  number.pop_back();
  server.display = ":" + number;
  return server;
}

// What the program said on standard error besides its trace, for a failure's message.
std::string untraced(const RunningProgram& program) {
  std::istringstream lines(program.stderr_text());
  std::string said, line;
  while (std::getline(lines, line))
    if (line.rfind("agent-trace ", 0) != 0) said += line + "\n";
  return said;
}

struct LossCase {
  const char* what;
  bool stop_signal;  // SIGTERM to the program as soon as its server is gone
};

TEST(DisplayLossWindow, TheProgramEndsOnceWithStatusOneWhenItsXServerGoesAway) {
  const LossCase cases[] = {
      {"the X server killed, and SIGTERM to the program as soon as it is gone", true},
      {"the X server killed alone", false},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = start_x_server(20s);
    ASSERT_TRUE(server) << server.error();
    const fs::path base = fresh_temp_dir("kestrane-display-loss");
    {
      RunningProgram program({KESTRANE_EXE}, profile_env(base, {"DISPLAY=" + server->display}));
      ASSERT_TRUE(eventually([&] { return frames_drawn(program) > 0 || program_ended(program.pid()); }, 100ms,
                             WindowSession::kStartup))
          << "the window drew no frame\n" << untraced(program);
      ASSERT_GT(frames_drawn(program), 0) << "the program ended before it drew\n" << untraced(program);
      // The window sleeps for input, which is where the loss finds it, as it finds a
      // window left alone when a session ends.
      ASSERT_TRUE(wait_until_quiet(program, 60s)) << "the window never came to rest\n" << untraced(program);

      program.expect_end(ProgramEnd::exit(1));
      ASSERT_EQ(::kill(server->child.pid(), SIGKILL), 0);
      // Once the server is gone its connections are closed: a wake-up the stop signal
      // sends then finds its connection broken, while the window's thread is ending the
      // program for its own.
      ASSERT_TRUE(server->child.wait());
      if (c.stop_signal) {
        ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
      }
      const auto status = program.wait_exit(30s);
      // How it ended, and whether any process of its run left a sanitizer's report, the
      // harness checks as the program goes (expect_end above).
      ASSERT_TRUE(status) << "the program ran on without its display\n" << untraced(program);
      const std::string said = "Lost the connection to the X display \"" + server->display +
                               "\" (its server ended or closed it): the program ends.";
      EXPECT_EQ(count(program.stderr_text(), said), 1u) << untraced(program);
    }
    fs::remove_all(base);
  }
}

}  // namespace
}  // namespace kestrane::testing
