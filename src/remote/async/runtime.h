// The runtime threads of the remote workspace connection. A runtime is a detached thread of
// its own running an Asio io_context, with one more worker and a pool for blocking work.
// Its root task runs on a strand; when the root returns, the runtime closes its gate, drops
// every task it still holds (their coroutine frames are destroyed where they wait) and the
// threads end. Nobody joins it: its owner tells it to end through a signal the root awaits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "remote/async/async.h"

namespace kestrane::remote {

struct RuntimeContext {
  Executor executor;  // the io_context (tasks take strands of it)
  Executor blocking;  // the pool for blocking work
};

// False when a thread could not be started (nothing then runs).
bool start_runtime_thread(std::string name, std::function<Task<void>(RuntimeContext)> root, int workers = 2);

// How many runtimes of this process have not ended yet: a process about to exit waits
// (bounded) for the ones it stopped, so none is still running while statics go.
std::size_t running_runtimes();
// Waits until none runs or `limit` passed; true when none runs.
bool wait_for_runtimes(std::chrono::milliseconds limit);

}  // namespace kestrane::remote
