// The serve task of one admitted viewer connection on the host.
//
// It runs the connection's HostDocumentServer (sync/host_server.h) on the transport's
// executor, an Asio io_context thread of the host: it starts it, feeds it every received
// message, a 50 ms ticker and the completions of its reply slots, and performs the sends
// each step returns in order, awaiting each (a limited send, a document packet or a
// dictation message, must leave within 10 s). It never blocks the thread: the UI side
// only fills reply slots, which wake the task.
//
// When the server ends, when stop() is called (the host's stop signal) or when the
// connection can no longer be re-authorised, the task records the session's grant
// revision as revoked on the connection's transport state, so nothing more is sent or
// received on it, closes the transport and calls `done`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/clock.h"
#include "remote/message_transport.h"
#include "sync/host_server.h"

namespace kestrane::remote {

struct ServeInputs {
  sync::HostServerInputs server;
  std::shared_ptr<MessageTransport> transport;
  // Instants of the server's timers; the system clock when null. It must outlive the task.
  const platform::Clock* clock = nullptr;
  // How often the ticker wakes the server while it names no next deadline (before it
  // serves, while a send is under way or its dictation host is busy), and always with a
  // clock other than the system clock: tests that move a test clock by hand wake it more
  // often; what a tick does depends only on the clock's instants. Otherwise it sleeps to
  // the server's next deadline or the viewer's silence limit.
  std::chrono::milliseconds tick_period = sync::kTickPeriod;
};

class ServeTask {
 public:
  virtual ~ServeTask() = default;
  // Ends the task soon (from any thread); `done` follows.
  virtual void stop() = 0;
  virtual bool finished() const = 0;
};

std::shared_ptr<ServeTask> start_serve_task(ServeInputs inputs, std::function<void()> done = {});

}  // namespace kestrane::remote
