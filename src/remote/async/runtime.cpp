#include "remote/async/runtime.h"

#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace kestrane::remote {

namespace {

std::mutex g_running_mutex;
std::condition_variable g_running_changed;
std::size_t g_running = 0;

void count_runtime(int delta) {
  {
    std::lock_guard lock(g_running_mutex);
    g_running = delta > 0 ? g_running + 1 : g_running - 1;
  }
  g_running_changed.notify_all();
}

}  // namespace

std::size_t running_runtimes() {
  std::lock_guard lock(g_running_mutex);
  return g_running;
}

bool wait_for_runtimes(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_running_mutex);
  return g_running_changed.wait_for(lock, limit, [] { return g_running == 0; });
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
