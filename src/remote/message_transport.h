// The connected transport of one workspace data channel, as the session tasks use it.
//
// Everything a viewer and a host exchange (control messages, document packets, the
// record stream, dictation) travels as whole messages on one of two send lanes over one
// data channel. A `MessageTransport` takes one message at a time from every producer
// (each enqueued at once on its lane of the session's outbound queue, then pumped out as
// frames, eight Control messages for each waiting BulkState one), and hands back whole
// received messages once their frames are joined; every step checks the admitted session
// (expiry, revocation, identity). The connection state under it is
// `ConnectionTransportState`, the transport rules of sync/transport.h.
//
// Implementations: the in-memory pair of remote/memory_transport.h (tests, benchmarks,
// the in-process loopback) and the WebRTC data channel. Handlers run on the transport's
// executor; an implementation never calls one before the initiating call returned.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "sync/transport.h"

namespace kestrane::remote {

// Why a send or a receive failed; every failure ends the session.
struct TransportFailure {
  enum class Kind : std::uint8_t {
    Contract,      // the transport rules refused (`contract` says why)
    Closed,        // the channel closed or failed, a send stalled, a second receive ran
    Timeout,       // the session or a partial message ran out of time
    InvalidFrame,  // a frame could not be written or read
  };
  Kind kind = Kind::Closed;
  std::optional<sync::TransportError> contract;

  static TransportFailure closed() { return TransportFailure{Kind::Closed, std::nullopt}; }
  static TransportFailure timeout() { return TransportFailure{Kind::Timeout, std::nullopt}; }
  static TransportFailure refused(sync::TransportError e) { return TransportFailure{Kind::Contract, std::move(e)}; }
  // "Contract(QueueFull(Control))", "Closed", ...
  std::string debug_text() const;
};

struct ReceivedMessage {
  std::string bytes;
  std::uint64_t message_id = 0;
  sync::SendLane lane = sync::SendLane::Control;
};

// The session's transport state: behind one mutex, taken for each queue or reassembler
// operation (and by a renewal that moves the session's expiry).
struct ConnectionTransportState {
  std::mutex mutex;
  sync::LiveSession live;
  sync::OutboundQueue outbound;
  sync::FragmentReassembler inbound;
};

class MessageTransport {
 public:
  using SendHandler = std::function<void(std::optional<TransportFailure>)>;
  using ReceiveHandler = std::function<void(std::expected<ReceivedMessage, TransportFailure>)>;

  virtual ~MessageTransport() = default;

  // Where the handlers run, one at a time (a strand or a one-thread context).
  virtual boost::asio::any_io_executor executor() const = 0;

  // Queues `message` on `lane`; the handler gets nothing once every frame of it was taken
  // by the channel, or the failure (a refused message is not queued).
  virtual void async_send(std::string message, sync::SendLane lane, SendHandler handler) = 0;

  // The next whole message; one receive at a time (a second one fails with Closed).
  virtual void async_receive(ReceiveHandler handler) = 0;

  // Closes the channel: pending and later operations fail with Closed. Any number of
  // times, from any thread.
  virtual void close() = 0;

  // The session's transport state (for revocation at the end of a serve task, and the
  // renewal of the grant).
  virtual ConnectionTransportState& state() = 0;

  // When the last frame from the other end arrived (its creation before any), whether or
  // not anyone received it yet: the other end's liveness, for a keep-alive's silence check.
  virtual std::chrono::steady_clock::time_point last_heard() const = 0;
};

}  // namespace kestrane::remote
