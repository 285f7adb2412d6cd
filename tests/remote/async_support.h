// Running the remote connection's coroutines in tests: a body runs on a strand of an
// io_context with two threads (as a runtime has), and whatever tasks it leaves behind are
// dropped with the io_context when the body ends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>

#include "remote/async/async.h"

// A fatal check inside a coroutine (gtest's ASSERT_* return, which a coroutine cannot).
#define CO_ASSERT_TRUE(condition)                                   \
  if (!(condition)) {                                               \
    ADD_FAILURE() << "Expected true: " #condition;                  \
    co_return;                                                      \
  }

namespace kestrane::testing {

// An io_context run on a thread of its own for as long as this lives.
struct ContextThread {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(context);
  std::thread thread{[this] { context.run(); }};
  ~ContextThread() {
    work.reset();
    context.stop();
    thread.join();
  }
};

// Waits inside a coroutine, without holding its thread, until `done` holds or the limit
// passes.
template <class Done>
remote::Task<bool> co_eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    co_await remote::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs `body` to its end, or until the watchdog stops it at `limit`: then the failure says
// it was the watchdog, and the result is false, so that a test can stop before checks that
// would read a body cut short as a fault of their own.
template <class Body>
bool run_async(Body body, std::chrono::seconds limit = std::chrono::seconds(120)) {
  namespace asio = boost::asio;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::exception_ptr error;
  std::atomic<bool> finished{false};
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> remote::Task<void> {
        try {
          co_await body();
        } catch (...) {
          error = std::current_exception();
        }
        finished = true;
        io.stop();
      },
      asio::detached);
  std::atomic<bool> stopped{false};
  asio::steady_timer watchdog(io, limit);
  watchdog.async_wait([&](boost::system::error_code ec) {
    if (!ec && !finished) {
      stopped = true;
      ADD_FAILURE() << "the watchdog stopped the test body: it had not finished within its limit of "
                    << limit.count() << " s";
      io.stop();
    }
  });
  // Gated as a runtime is, so that a wake-up from another thread after the body ended
  // never reaches the io_context going with it.
  auto gate = std::make_shared<remote::ExecutionGate>();
  remote::set_current_gate(gate);
  std::thread second([&] {
    remote::set_current_gate(gate);
    io.run();
  });
  io.run();
  second.join();
  gate->close();
  remote::set_current_gate(nullptr);
  if (error) std::rethrow_exception(error);
  return !stopped;
}

}  // namespace kestrane::testing
