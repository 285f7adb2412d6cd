// Helpers of the tool tests: a bridge owner on its own thread that answers calls with a
// given function, raw loopback exchanges, and the program run as a child process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tools/bridge.h"

namespace kestrane::tools::testing {

using namespace std::chrono_literals;

inline std::string env_value(const EnvPairs& env, std::string_view name) {
  for (const auto& [key, value] : env)
    if (key == name) return value;
  return {};
}

// A started bridge with its three variables.
struct StartedBridge {
  EnvPairs env;
  std::unique_ptr<LocalToolBridge> bridge;
  std::string endpoint() const { return env_value(env, kEndpointVariable); }
  std::string token() const { return env_value(env, kTokenVariable); }
};

inline StartedBridge start_bridge(const BridgeOptions& timings = {}) {
  StartedBridge out;
  auto bridge = start_local_tool_bridge(out.env, timings);
  if (!bridge) ADD_FAILURE() << bridge.error();
  else out.bridge = std::move(*bridge);
  return out;
}

// Drains a bridge on its own thread (the UI thread's part) and answers every call with
// `answer`; an empty optional keeps the call unanswered until the owner ends.
class Owner {
 public:
  using Answer = std::function<std::optional<BridgeOutcome>(const BridgeCall&)>;
  Owner(LocalToolBridge& bridge, Answer answer) : bridge_(bridge), answer_(std::move(answer)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Owner() {
    done_ = true;
    thread_.join();
  }
  std::vector<BridgeCall> calls() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void run() {
    while (!done_) {
      if (auto call = bridge_.try_take()) {
        auto outcome = answer_(*call);
        std::lock_guard lock(mutex_);
        seen_.push_back(*call);
        if (outcome) call->answer(std::move(*outcome));
        continue;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mutex_);
    seen_.clear();  // unanswered calls close their reply channels now
  }
  LocalToolBridge& bridge_;
  Answer answer_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<BridgeCall> seen_;
  std::thread thread_;
};

// Sends raw bytes on one connection (then ends the sending side when `end` is set) and
// reads the reply line.
inline std::string exchange_line(const std::string& endpoint, std::string_view bytes, bool end = false) {
  auto address = platform::parse_socket_address(endpoint);
  if (!address) return "bad endpoint";
  auto connection = platform::connect_tcp(*address, 2000ms);
  if (!connection) return connection.error().text();
  (void)platform::set_read_timeout(*connection, 10000ms);
  (void)platform::send_all(*connection, bytes);
  if (end) (void)platform::shutdown_write(*connection);
  auto line = platform::read_line_bounded(*connection, 1 << 20);
  return line ? *line : line.error().text();
}

struct ChildRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs argv with exactly `env` ("NAME=VALUE"), writes `input` to its standard input and
// closes it, and collects both outputs until the child ends.
inline ChildRun run_child(std::vector<std::string> argv, std::vector<std::string> env, std::string input) {
  platform::block_sigpipe_on_this_thread();  // a child that ends early closes its input
  platform::SpawnOptions options;
  options.argv = std::move(argv);
  options.env = std::move(env);
  auto child = platform::spawn(options);
  ChildRun run;
  if (!child) {
    run.err = child.error().text();
    return run;
  }
  auto drain = [](platform::UniqueFd fd, std::string& into) {
    return std::thread([fd = std::move(fd), &into]() mutable {
      char buffer[4096];
      for (;;) {
        auto n = platform::read_some(fd.get(), buffer);
        if (!n || *n == 0) break;
        into.append(buffer, *n);
      }
    });
  };
  std::thread out = drain(std::move(child->stdout_fd()), run.out);
  std::thread err = drain(std::move(child->stderr_fd()), run.err);
  {
    platform::UniqueFd in = std::move(child->stdin_fd());
    (void)platform::write_all(in.get(), input);
  }
  auto status = child->wait();
  out.join();
  err.join();
  if (status) run.code = status->signal ? 128 + status->signal : status->code;
  return run;
}

}  // namespace kestrane::tools::testing
