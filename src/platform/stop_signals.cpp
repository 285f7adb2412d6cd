#include "platform/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/error.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

// The pipe the handler writes to. Made once and never closed: a handler still running on
// another thread while a StopSignals is dropped must not write into a descriptor that was
// closed and handed out again.
std::atomic<int> g_signal_write{-1};
int g_signal_read = -1;
std::atomic<bool> g_installed{false};

extern "C" void write_stop_signal(int signal) {
  const int saved = errno;
  const int fd = g_signal_write.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full the signal is dropped, never waited on.
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

std::expected<void, std::string> make_signal_pipe() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      failure = OsError::last().text();
      return;
    }
    g_signal_read = fds[0];
    g_signal_write.store(fds[1]);
  });
  if (g_signal_read < 0) return std::unexpected(failure);
  return {};
}

// Reads every signal number the pipe holds now, without waiting.
template <class F>
void drain_signals(F&& each) {
  unsigned char bytes[64];
  for (;;) {
    const ssize_t n = ::read(g_signal_read, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) each(static_cast<int>(bytes[i]));
  }
}

}  // namespace

struct StopSignals::State {
  struct sigaction previous[std::size(kSignals)] = {};
  UniqueFd cancel;       // closed to end the thread
  UniqueFd cancel_wait;  // what the thread waits on; closed once it has ended
  std::thread thread;
};

StopSignals::StopSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<std::unique_ptr<StopSignals>, std::string> StopSignals::install(
    std::function<void(int signal)> on_signal) {
  if (g_installed.exchange(true)) return std::unexpected(std::string("stop signals are already handled"));
  auto failed = [](std::string text) {
    g_installed.store(false);
    return std::unexpected(std::move(text));
  };
  if (auto made = make_signal_pipe(); !made) return failed(made.error());
  // What an earlier StopSignals left unread is not a request to this one.
  drain_signals([](int) {});
  int cancel[2];
  if (::pipe2(cancel, O_CLOEXEC) != 0) return failed(OsError::last().text());
  auto state = std::make_unique<State>();
  state->cancel.reset(cancel[1]);
  state->cancel_wait.reset(cancel[0]);
  auto thread = start_named_thread("stop-signals", [wait = cancel[0], on_signal = std::move(on_signal)] {
    for (;;) {
      pollfd fds[2] = {{g_signal_read, POLLIN, 0}, {wait, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) drain_signals(on_signal);
    }
  });
  if (!thread) return failed(thread.error());
  state->thread = std::move(*thread);

  struct sigaction action {};
  action.sa_handler = write_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &action, &state->previous[i]);
  return std::unique_ptr<StopSignals>(new StopSignals(std::move(state)));
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &state_->previous[i], nullptr);
  state_->cancel.reset();
  if (state_->thread.joinable()) state_->thread.join();
  g_installed.store(false);
}

}  // namespace kestrane::platform
