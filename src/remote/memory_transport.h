// An in-memory data channel: two MessageTransport ends joined in one process.
//
// Each end keeps its own session transport state (outbound queue and fragment
// reassembler, sync/transport.h) and passes TransportFrames to the other end, optionally
// after a fixed delay and at a capped byte rate (a frame is taken by the link once the
// link has carried the frames before it at that rate). It stands in for the WebRTC data
// channel in tests, benchmarks and an in-process loopback, and follows the same rules:
// frames are refused once the session expired or was revoked, replays are refused, a
// closed end fails every later operation with Closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "remote/message_transport.h"
#include "sync/transport.h"

namespace kestrane::remote {

struct MemoryLinkOptions {
  std::chrono::microseconds delay{0};  // one way, per frame
  std::uint64_t bytes_per_second = 0;  // payload bytes a second; 0: unlimited
  // The session clock of both ends; platform::clock_now_ms when empty.
  std::function<std::uint64_t()> now_ms;
};

struct MemoryTransportPair {
  std::shared_ptr<MessageTransport> host;
  std::shared_ptr<MessageTransport> viewer;
};

// Both ends admitted under one session; each end's handlers run on its own executor.
MemoryTransportPair make_memory_transport_pair(boost::asio::any_io_executor host_executor,
                                               boost::asio::any_io_executor viewer_executor,
                                               const sync::AdmittedSession& session, MemoryLinkOptions options = {});

}  // namespace kestrane::remote
