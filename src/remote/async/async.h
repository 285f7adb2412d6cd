// The async runtime of the remote workspace connection: Asio coroutines (Boost 1.74) on
// strands, and the few waiting primitives the connection layers share.
//
// Every task runs on a strand of its runtime's io_context, so a task's own timers and
// sockets are never touched by two threads at once. Other threads (GStreamer's, the
// blocking pool) never resume a task directly: they change a Signal, a Watch or a Slot,
// and the waiting task wakes on its strand.
//
// GCC 12 destroys twice an aggregate temporary with non-trivial members (`Request{text}`,
// a lambda capturing a string by value) made inside a co_await expression: make it a named
// local first.
//
// Boost 1.74 has no awaitable operators; a wait on several things at once is one
// routine of ours, `wait_signals`: it returns when any of the signals it was given moved
// past the version the caller saw, or when the deadline passed.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange unannounced

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrane::remote {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;
using Instant = std::chrono::steady_clock::time_point;
using Executor = asio::any_io_executor;

inline Instant far_future() { return Instant::max(); }

// The io_context under an executor (a task's strand), so that new tasks get strands of
// their own rather than one nested in the caller's.
inline Executor context_executor(const Executor& executor) {
  if (auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>()) return strand->get_inner_executor();
  return executor;
}

namespace detail {
struct Waiter;
}

// The door through which other threads post wake-ups into a runtime. A runtime closes it
// before its io_context is destroyed, so no wake-up is ever posted into a dead one; code
// running on a runtime's threads finds its gate with `current_gate`.
class ExecutionGate {
public:
  // Runs `post` unless the gate is closed; the gate stays open while it runs.
  template <class Post>
  void pass(Post&& post) {
    std::lock_guard lock(mutex_);
    if (open_) post();
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

private:
  std::mutex mutex_;
  bool open_ = true;
};
// The gate of the runtime whose thread runs this code, or null.
std::shared_ptr<ExecutionGate> current_gate();
void set_current_gate(std::shared_ptr<ExecutionGate> gate);

// A point that any thread pokes and tasks wait on. Its version grows with every notify;
// a closed signal counts as moved for every wait from then on.
class Signal {
public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  std::uint64_t version() const;
  bool closed() const;
  void notify();
  void close();

private:
  friend struct SignalAccess;
  mutable std::mutex mutex_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<detail::Waiter>> waiters_;
};

// A signal together with the version the waiter last saw.
struct SeenSignal {
  Signal* signal = nullptr;
  std::uint64_t version = 0;
};
inline SeenSignal seen(Signal& signal) { return {&signal, signal.version()}; }

// True when one of the signals moved (or closed) before the deadline. Must run on a strand.
Task<bool> wait_signals(std::vector<SeenSignal> signals, Instant deadline);
// The same for one, two or three signals (GCC 12 cannot take a braced list inside a
// coroutine body, so coroutines call these).
Task<bool> wait_signal(SeenSignal a, Instant deadline);
Task<bool> wait_signal(SeenSignal a, SeenSignal b, Instant deadline);
Task<bool> wait_signal(SeenSignal a, SeenSignal b, SeenSignal c, Instant deadline);

Task<void> sleep_until(Instant deadline);
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// A single value with change notification (a watch): one writer side, many readers. After
// close() (the writer is gone) readers see the last value and `closed()`.
template <class T>
class Watch {
public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }
    signal_.notify();
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void close() { signal_.close(); }
  bool closed() const { return signal_.closed(); }
  Signal& signal() { return signal_; }

private:
  mutable std::mutex mutex_;
  T value_;
  Signal signal_;
};

// One result handed over from another thread, once.
template <class T>
class Slot {
public:
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    signal_.notify();
  }
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }
  Signal& signal() { return signal_; }

private:
  std::mutex mutex_;
  std::optional<T> value_;
  Signal signal_;
};

// The slot's value, or nothing when the deadline passed (or the slot was closed) first.
template <class T>
Task<std::optional<T>> wait_slot(std::shared_ptr<Slot<T>> slot, Instant deadline) {
  for (;;) {
    auto mark = seen(slot->signal());
    if (auto value = slot->take()) co_return value;
    if (slot->signal().closed()) co_return std::nullopt;
    if (!co_await wait_signal(mark, deadline)) co_return slot->take();
  }
}

}  // namespace kestrane::remote
