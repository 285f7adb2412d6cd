#include "remote/async/async.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/redirect_error.hpp>

namespace kestrane::remote {

namespace detail {

// The timer of one wait and the strand it runs on, owned by the waiting task: they belong
// to the task's io_context and must never be destroyed after it, so a waker holds them only
// while the runtime's gate is open, which it is until the io_context goes.
struct WaitState {
  explicit WaitState(const Executor& executor) : executor(executor), timer(executor) {}
  Executor executor;
  asio::steady_timer timer;
};

// One wait of one task, as the signals hold it: a wake-up from any thread cancels the
// task's timer through its strand, so the timer is only ever touched there. A waker may
// drop the last reference to a waiter on any thread at any time (after its runtime ended,
// say), so the waiter itself holds nothing of the io_context.
struct Waiter {
  explicit Waiter(const std::shared_ptr<WaitState>& state) : state(state), gate(current_gate()) {}

  void wake() {
    if (woken.exchange(true)) return;
    auto post = [&] {
      if (auto held = state.lock()) asio::post(held->executor, [held] { held->timer.cancel(); });
    };
    if (gate) {
      gate->pass(post);
    } else {
      post();
    }
  }

  std::weak_ptr<WaitState> state;
  std::shared_ptr<ExecutionGate> gate;
  std::atomic<bool> woken{false};
};

thread_local std::shared_ptr<ExecutionGate> thread_gate;

}  // namespace detail

std::shared_ptr<ExecutionGate> current_gate() { return detail::thread_gate; }
void set_current_gate(std::shared_ptr<ExecutionGate> gate) { detail::thread_gate = std::move(gate); }

struct SignalAccess {
  // Registers the waiter; true when the signal already moved past `version`.
  static bool add(Signal& s, const std::shared_ptr<detail::Waiter>& waiter, std::uint64_t version) {
    std::lock_guard lock(s.mutex_);
    if (s.closed_ || s.version_ != version) return true;
    s.waiters_.push_back(waiter);
    return false;
  }
  static void remove(Signal& s, const detail::Waiter* waiter) {
    std::lock_guard lock(s.mutex_);
    std::erase_if(s.waiters_, [&](const std::weak_ptr<detail::Waiter>& w) {
      auto locked = w.lock();
      return !locked || locked.get() == waiter;
    });
  }
};

std::uint64_t Signal::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool Signal::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void Signal::notify() {
  std::vector<std::weak_ptr<detail::Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    ++version_;
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) waiter->wake();
  }
}

void Signal::close() {
  std::vector<std::weak_ptr<detail::Waiter>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    ++version_;
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) {
    if (auto waiter = w.lock()) waiter->wake();
  }
}

Task<bool> wait_signals(std::vector<SeenSignal> signals, Instant deadline) {
  auto state = std::make_shared<detail::WaitState>(co_await asio::this_coro::executor);
  auto waiter = std::make_shared<detail::Waiter>(state);
  bool moved = false;
  for (auto& s : signals) {
    if (SignalAccess::add(*s.signal, waiter, s.version)) {
      moved = true;
      break;
    }
  }
  if (!moved && std::chrono::steady_clock::now() < deadline) {
    state->timer.expires_at(deadline);
    boost::system::error_code ec;
    co_await state->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  for (auto& s : signals) SignalAccess::remove(*s.signal, waiter.get());
  co_return moved || waiter->woken.load();
}

Task<bool> wait_signal(SeenSignal a, Instant deadline) {
  std::vector<SeenSignal> signals;
  signals.push_back(a);
  return wait_signals(std::move(signals), deadline);
}
Task<bool> wait_signal(SeenSignal a, SeenSignal b, Instant deadline) {
  std::vector<SeenSignal> signals;
  signals.push_back(a);
  signals.push_back(b);
  return wait_signals(std::move(signals), deadline);
}
Task<bool> wait_signal(SeenSignal a, SeenSignal b, SeenSignal c, Instant deadline) {
  std::vector<SeenSignal> signals;
  signals.push_back(a);
  signals.push_back(b);
  signals.push_back(c);
  return wait_signals(std::move(signals), deadline);
}

Task<void> sleep_until(Instant deadline) { co_await wait_signals(std::vector<SeenSignal>(), deadline); }

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  co_await sleep_until(std::chrono::steady_clock::now() + duration);
}

}  // namespace kestrane::remote
