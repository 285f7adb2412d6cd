#include "remote/async/runtime.h"

#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace kestrane::remote {

namespace {

// The runtimes running. Never destroyed: a runtime's detached thread signals its end after
// the count's lock is released, and the waiter may by then be exiting the process (or
// stopped waiting and exited); a static condition variable would be destroyed under it.
struct Running {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
};

Running& running() {
  static auto* running = new Running();
  return *running;
}

void count_runtime(int delta) {
  auto& r = running();
  {
    std::lock_guard lock(r.mutex);
    r.count = delta > 0 ? r.count + 1 : r.count - 1;
  }
  r.changed.notify_all();
}

}  // namespace

std::size_t running_runtimes() {
  auto& r = running();
  std::lock_guard lock(r.mutex);
  return r.count;
}

bool wait_for_runtimes(std::chrono::milliseconds limit) {
  auto& r = running();
  std::unique_lock lock(r.mutex);
  return r.changed.wait_for(lock, limit, [&r] { return r.count == 0; });
}

bool start_runtime_thread(std::string name, std::function<Task<void>(RuntimeContext)> root, int workers) {
  count_runtime(+1);
  auto started = platform::start_named_thread(name, [name, root = std::move(root), workers]() mutable {
    auto gate = std::make_shared<ExecutionGate>();
    set_current_gate(gate);
    {
      asio::thread_pool pool(1);
      {
        asio::io_context io(workers);
        auto work = asio::make_work_guard(io);
        asio::co_spawn(
            asio::make_strand(io),
            [&]() -> Task<void> {
              RuntimeContext context{io.get_executor(), pool.get_executor()};
              co_await root(std::move(context));
              gate->close();
              io.stop();
            },
            asio::detached);
        std::vector<std::thread> others;
        for (int i = 1; i < workers; ++i) {
          auto worker = platform::start_named_thread(name, [&io, gate] {
            set_current_gate(gate);
            io.run();
          });
          if (worker) others.push_back(std::move(*worker));
        }
        io.run();
        gate->close();
        io.stop();
        for (auto& t : others) t.join();
        // The io_context goes here, and with it every task still waiting.
      }
      pool.join();
    }
    set_current_gate(nullptr);
    count_runtime(-1);
  });
  if (!started) {
    count_runtime(-1);
    return false;
  }
  started->detach();
  return true;
}

}  // namespace kestrane::remote
