// SIGTERM and SIGINT as requests to stop that the program answers in its own time (a
// logout or a service manager asks a window program to end this way).
//
// While a StopSignals exists, neither signal ends the process. The handler does only
// what is async-signal-safe: it writes the signal's number to a pipe. A thread of the
// StopSignals reads the pipe and calls `on_signal` with the number, once per signal read
// (signals arriving while the pipe is full are dropped: the program is already asked to
// stop). Dropping it puts back the dispositions it replaced and ends the thread; from then
// on the signals act as they did before.
//
// One StopSignals at a time per process (install refuses a second). Child processes
// started by process.h get the default dispositions back.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace kestrane::platform {

class StopSignals {
 public:
  // `on_signal` runs on the StopSignals' own thread, never in the signal handler.
  static std::expected<std::unique_ptr<StopSignals>, std::string> install(std::function<void(int signal)> on_signal);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct State;
  explicit StopSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrane::platform
