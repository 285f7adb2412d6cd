// The connected transport of one session: workspace messages go out on two lanes, are cut
// into frames and pumped onto the data channel; received frames are put back together into
// whole messages; the session ends when its grant runs out, its peer connection fails, the
// channel stalls or the peer sends past the receive queue's bound.
//
// Sending is enqueue-and-pump: every producer (the document sync, dictation) puts its
// message on a lane with the transport state's limits, and one pump per transport drains
// the lanes in their order. A frame counts as taken once the channel's buffered amount is
// under 1 MiB (or its low mark, 256 KiB, was crossed) within 10 s; a stall closes the
// transport. One receive runs at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "remote/async/async.h"
#include "remote/message_transport.h"
#include "remote/webrtc/errors.h"
#include "remote/webrtc/peer.h"
#include "sync/transport.h"

namespace kestrane::remote {

inline constexpr std::uint64_t kChannelHighWater = 1024 * 1024;
inline constexpr std::chrono::seconds kFrameTakeLimit{10};

struct SelectedRoute {
  std::string local_candidate_type;   // "host", "srflx", "prflx", "relay"
  std::string remote_candidate_type;
  bool relayed = false;
  bool operator==(const SelectedRoute&) const = default;
};

// The route from our statistics: none without a selected pair, or with a candidate type
// other than the four.
std::optional<SelectedRoute> route_of(const std::optional<StackStatistics>& stats);

class WorkspaceTransport : public MessageTransport, public std::enable_shared_from_this<WorkspaceTransport> {
public:
  // Takes over the peer's connection and its admitted session and starts the pump and the
  // deadline watchdog on strands of `executor`.
  static std::shared_ptr<WorkspaceTransport> start(WorkspacePeer peer, sync::AdmittedSession session,
                                                   const Executor& executor);
  ~WorkspaceTransport() override;

  // MessageTransport, for the document server and sync: the coroutines below behind handlers
  // that run one at a time on the transport's own strand, which executor() names, so a
  // user's timers and posts on it never run beside a handler on the runtime's other thread.
  boost::asio::any_io_executor executor() const override { return handlers_; }
  void async_send(std::string message, sync::SendLane lane, SendHandler handler) override;
  void async_receive(ReceiveHandler handler) override;
  void close() override;
  ConnectionTransportState& state() override { return state_; }
  Instant last_heard() const override { return watches_->last_message(); }

  // Queues one message (at most 262,144 bytes) on its lane. Refusals are the transport
  // state's (Expired, DeviceRevoked, GrantRevoked, MessageTooLarge, QueueFull,
  // QueueByteLimit) or the pump's failure once it failed; a refused message is dropped.
  std::expected<std::uint64_t, WebRtcTransportError> enqueue(sync::SendLane lane, std::string bytes);
  // Enqueues, then waits until the pump handed the message's frames to the channel.
  Task<std::expected<void, WebRtcTransportError>> send(sync::SendLane lane, std::string bytes);
  // The next whole message. Closed while another receive runs (that one goes on).
  Task<std::expected<sync::CompleteMessage, WebRtcTransportError>> receive();
  // Stops the watchdog and the pump and closes the peer connection, and waits for the
  // close; never fails, may run any number of times.
  Task<void> close_and_wait();
  Task<std::optional<SelectedRoute>> selected_route();

  const std::string& session_id() const { return session_id_; }
  const std::string& workspace() const { return workspace_; }
  const std::string& peer_fingerprint() const { return peer_fingerprint_; }
  const TraceHandle& trace() const { return trace_; }
  // The expiry of the latest admitted grant, on the clock_now_ms scale.
  Watch<std::uint64_t>& session_deadline() { return *deadline_; }
  // Accepts a renewed grant into the session context (renew_session) and raises the
  // deadline; the transport state's refusal otherwise.
  std::expected<void, sync::TransportError> renew(const sync::AdmissionIdentity& grant, std::uint64_t now_ms);
  // What the pump has handed to the channel so far (the last message sequence).
  std::uint64_t sent_through() const { return sent_through_.get(); }
  const std::shared_ptr<StackPeer>& connection() const { return connection_; }
  // Frames handed to the channel and frames taken from it, for diagnostics.
  std::uint64_t frames_sent() const { return frames_sent_.load(); }
  std::uint64_t frames_received() const { return frames_received_.load(); }

private:
  WorkspaceTransport() = default;
  std::expected<void, WebRtcTransportError> session_checks(std::uint64_t now) const;  // under state_.mutex
  Task<void> pump();
  Task<void> watchdog();
  Task<void> close_connection();
  void fail_pump(WebRtcTransportError error);

  std::shared_ptr<StackPeer> connection_;
  std::shared_ptr<PeerWatches> watches_;
  TraceHandle trace_;
  std::string session_id_, workspace_, peer_fingerprint_;
  Executor executor_;
  Executor handlers_;  // a strand of executor_: where the MessageTransport handlers run

  ConnectionTransportState state_;  // the session context and both sides' state
  std::optional<WebRtcTransportError> pump_failure_;  // under state_.mutex

  std::shared_ptr<Watch<std::uint64_t>> deadline_;
  Signal queued_;                      // a message joined a lane
  Watch<std::uint64_t> sent_through_{0};
  Signal stopped_;                     // close() ran: the pump and the watchdog end
  std::atomic<bool> receiving_{false};
  std::atomic<std::uint64_t> frames_sent_{0};
  std::atomic<std::uint64_t> frames_received_{0};
};

// The failure a MessageTransport user sees for one of ours.
TransportFailure transport_failure(const WebRtcTransportError& error);

// The negotiation wait: succeeds once the peer connection is connected and the channel
// open; Closed (state Failed or Closed, or the channel or its events ended) or
// InvalidFrame (a message before the open event); Timeout at the deadline.
Task<std::expected<void, WebRtcTransportError>> wait_channel_open(PeerWatches& watches, Instant deadline);

}  // namespace kestrane::remote
