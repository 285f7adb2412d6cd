// The runtime threads of the remote workspace connection. A runtime is a detached thread of
// its own running an Asio io_context, with one more worker and a pool for blocking work.
// Its root task runs on a strand; when the root returns, the runtime closes its gate, drops
// every task it still holds (their coroutine frames are destroyed where they wait) and the
// threads end. Nobody joins it: its owner tells it to end through a signal the root awaits.
#pragma once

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

}  // namespace kestrane::remote
