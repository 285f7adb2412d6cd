// One WebRTC peer connection of one connection attempt, carrying the one data channel
// "corvane-workspace-v1". Each side creates it before any description exists, with the
// channel negotiated (stream id 0) on both sides, so neither waits for the other's.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "remote/async/async.h"
#include "remote/trace/trace.h"
#include "remote/webrtc/errors.h"
#include "remote/webrtc/ice_config.h"
#include "remote/webrtc/stack.h"
#include "sync/transport.h"

namespace kestrane::remote {

inline constexpr std::string_view kWorkspaceChannel = "corvane-workspace-v1";

// What the channel's events may hold while their reader is behind: the stack hands every
// message over at once and cannot be paused, so past this the peer is closed (a trace line
// says so) rather than the queue growing with whatever the other side sends. A legitimate
// peer stays far below it: its own lanes and its flow control keep a few MiB in flight.
inline constexpr std::size_t kChannelQueueBytes = 4 * 1024 * 1024;
// What each queued event counts beside its bytes (its own bookkeeping).
inline constexpr std::size_t kChannelEventCost = 128;

// The event handler of one peer: it traces the state changes and publishes them into the
// watches, and queues the channel's events for the one task that reads them. When the
// stack lets go of the peer, the watches close and the event stream ends; so does it when
// the queue would pass its bound (`overflowed`).
class PeerWatches final : public StackPeerEvents {
public:
  explicit PeerWatches(TraceHandle trace, std::size_t queue_limit = kChannelQueueBytes)
      : trace_(std::move(trace)), queue_limit_(queue_limit) {}

  Watch<bool> gathering{false};  // candidate gathering complete
  Watch<PeerConnectionState> connection{PeerConnectionState::New};

  // The oldest channel event, or nothing; `ended` once the stream delivers no more.
  std::optional<ChannelEvent> next_event();
  bool events_ended() const;
  Signal& events_signal() { return events_signal_; }
  // Moves whenever the channel's buffered amount fell below its low mark.
  Signal& buffered_low() { return buffered_low_; }
  // Closes when the queue refused an event for its bound: the peer is to be closed.
  Signal& overflow() { return overflow_; }
  bool overflowed() const { return overflow_.closed(); }
  // The bytes the queue holds now (events counted with their bookkeeping).
  std::size_t queued_bytes() const;
  // When the channel last delivered a message from the peer (the peer's liveness, whoever
  // reads the queue); the creation of the watches before any.
  Instant last_message() const;

  void on_signaling_state(SignalingState s) override;
  void on_ice_state(IceConnectionState s) override;
  void on_gathering_state(IceGatheringState s) override;
  void on_connection_state(PeerConnectionState s) override;
  void on_channel_event(ChannelEvent event) override;
  void on_detached() override;

private:
  TraceHandle trace_;
  mutable std::mutex mutex_;
  std::deque<ChannelEvent> events_;
  std::size_t queued_bytes_ = 0;
  const std::size_t queue_limit_;
  bool ended_ = false;
  Instant last_message_ = std::chrono::steady_clock::now();
  Signal events_signal_;
  Signal buffered_low_;
  Signal overflow_;
};

struct WorkspacePeer {
  std::string admitted_fingerprint;                       // set with the admitted session
  std::optional<sync::AdmittedSession> admitted_session;  // set once, by the remote description
  TraceHandle trace;
  std::shared_ptr<StackPeer> connection;
  std::shared_ptr<PeerWatches> watches;
  bool force_relay = false;
  bool has_turn_server = false;
  std::size_t turn_urls = 0;  // TURN URLs configured: the relay candidates a full gathering gives
};

// RelayNotConfigured (relay only without a TURN URL: nothing made, nothing traced) or
// WebRtc. `local_addresses` names the addresses ICE gathers from in place of the
// configuration's bind addresses (a test profile keeps it to loopback).
Task<std::expected<WorkspacePeer, WebRtcTransportError>> create_workspace_peer(
    WorkspaceIceConfig config, std::optional<std::vector<std::string>> local_addresses = std::nullopt);

// Asks the stack to close the peer connection and waits; never fails.
Task<void> close_workspace_peer(WorkspacePeer& peer);

// An offer or answer from the peer connection, without options; nothing when the stack
// gives none.
Task<std::optional<SessionDescription>> create_workspace_offer(WorkspacePeer& peer);
Task<std::optional<SessionDescription>> create_workspace_answer(WorkspacePeer& peer);

// Limit of every single call into the stack; the stack answers in milliseconds.
inline constexpr std::chrono::seconds kStackCallLimit{30};

}  // namespace kestrane::remote
