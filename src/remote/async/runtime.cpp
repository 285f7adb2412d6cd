#include "remote/async/runtime.h"

#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <utility>

#include "platform/process_end.h"
#include "platform/thread.h"

namespace kestrane::remote {

namespace {

// The runtimes running (never destroyed: see WorkCount).
platform::WorkCount& running() {
  static auto* running = new platform::WorkCount();
  return *running;
}

// One runtime from its start to its end, on its own thread. Takes the root, so that it is
// destroyed here with everything else the runtime holds.
void run_runtime(const std::string& name, std::function<Task<void>(RuntimeContext)> root, int workers) {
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
  // The tasks' frames are gone; the root they ran in goes now.
  root = nullptr;
  set_current_gate(nullptr);
}

}  // namespace

std::size_t running_runtimes() { return running().count(); }

bool wait_for_runtimes(std::chrono::milliseconds limit) {
  return running().wait_idle_until(std::chrono::steady_clock::now() + limit);
}

bool start_runtime_thread(std::string name, std::function<Task<void>(RuntimeContext)> root, int workers) {
  // A process that ends while a runtime runs ends without its exit handlers.
  platform::count_at_exit(&running_runtimes);
  running().add();
  auto started = platform::start_named_thread(name, [name, root = std::move(root), workers]() mutable {
    // Everything the runtime holds goes before it counts as ended: the root's captures may
    // hold the dictation service or a sign-in, and a process that saw the count reach zero
    // may already be running its static destructors. So does this thread's TLS state,
    // which its end would otherwise free under a lock those destructors may have freed.
    run_runtime(name, std::exchange(root, nullptr), workers);
    platform::release_thread_library_state();
    running().done();
  });
  if (!started) {
    running().done();
    return false;
  }
  started->detach();
  return true;
}

}  // namespace kestrane::remote
