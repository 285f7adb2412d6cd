/*
 * Connects the stack's callbacks with the coroutines that wait for them. `PeerWatches` traces
 * state changes, queues channel events up to a byte limit under a mutex and wakes its readers by
 * signals. Creating, closing and describing a peer each hand the stack a callback that fills a
 * shared slot, and wait on it for at most `kStackCallLimit`. Once the queue has overflowed or the
 * peer is detached no event is taken in, but those already queued can still be read.
 */
#include "remote/webrtc/peer.h"

#include <fmt/format.h>

namespace kestrane::remote {

// Nothing means only that the queue is empty now; `events_ended` tells whether more can come.
std::optional<ChannelEvent> PeerWatches::next_event() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  ChannelEvent event = std::move(events_.front());
  events_.pop_front();
  // Must take off exactly what `on_channel_event` added, or the count drifts away from the queue
  // and the limit with it.
  queued_bytes_ -= event.bytes.size() + kChannelEventCost;
  return event;
}

Instant PeerWatches::last_message() const {
  std::lock_guard lock(mutex_);
  return last_message_;
}

std::size_t PeerWatches::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

bool PeerWatches::events_ended() const {
  std::lock_guard lock(mutex_);
  return ended_ && events_.empty();
}

void PeerWatches::on_signaling_state(SignalingState s) {
  trace_event(*trace_, fmt::format("signaling={}", state_name(s)));
}
void PeerWatches::on_ice_state(IceConnectionState s) { trace_event(*trace_, fmt::format("ice={}", state_name(s))); }
void PeerWatches::on_gathering_state(IceGatheringState s) {
  trace_event(*trace_, fmt::format("gathering={}", state_name(s)));
  // True only for Complete; a return to another gathering state sets it back to false.
  gathering.set(s == IceGatheringState::Complete);
}
void PeerWatches::on_connection_state(PeerConnectionState s) {
  trace_event(*trace_, fmt::format("connection={}", state_name(s)));
  connection.set(s);
}

void PeerWatches::on_channel_event(ChannelEvent event) {
  // Comes before the test for the end, so a waiter is woken even when the queue takes nothing
  // more. The event is queued as well.
  if (event.kind == ChannelEventKind::buffered_low) buffered_low_.notify();
  std::optional<std::size_t> refused_at;  // what the queue held when it refused
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    // The time of arrival, not of reading; a message that the queue then refuses counts too.
    if (event.kind == ChannelEventKind::message) last_message_ = std::chrono::steady_clock::now();
    // The fixed part makes events without bytes count as well, so they cannot pile up unnoticed. A
    // sum equal to the limit still fits.
    const std::size_t cost = event.bytes.size() + kChannelEventCost;
    if (queued_bytes_ + cost > queue_limit_) {
      // Nothing more is taken: the reader gets what is queued, then the end of the stream,
      // and the transport closes the peer.
      ended_ = true;
      refused_at = queued_bytes_;
    } else {
      queued_bytes_ += cost;
      events_.push_back(std::move(event));
    }
  }
  // Runs after the lock is released, from the copied figure. `ended_` turns later events away
  // above, so an overflow is reported once.
  if (refused_at) {
    trace_end(*trace_,
              fmt::format("channel_overflow queued={} limit={}; closing the peer connection", *refused_at, queue_limit_));
    overflow_.close();
  }
  // Also reached after an overflow, so that the reader wakes, drains the queue and finds the end.
  events_signal_.notify();
}

void PeerWatches::on_detached() {
  {
    std::lock_guard lock(mutex_);
    // Set before the signals close, so that a reader woken by them already sees the end.
    ended_ = true;
  }
  events_signal_.close();
  buffered_low_.close();
  gathering.close();
  connection.close();
}

Task<std::expected<WorkspacePeer, WebRtcTransportError>> create_workspace_peer(
    WorkspaceIceConfig config, std::optional<std::vector<std::string>> local_addresses) {
  using K = WebRtcTransportError::Kind;
  const bool turn = has_turn_server(config);
  // With relayed paths only and no TURN server no connection could come about, so this ends before
  // the stack is asked for anything.
  if (config.force_relay && !turn) co_return std::unexpected(WebRtcTransportError::of(K::RelayNotConfigured));
  WorkspacePeer peer;
  peer.force_relay = config.force_relay;
  peer.has_turn_server = turn;
  peer.turn_urls = turn_url_count(config);
  peer.trace = new_connection_trace();
  trace_event(*peer.trace, fmt::format("peer_create relay_only={}", config.force_relay));
  peer.watches = std::make_shared<PeerWatches>(peer.trace);
  // The callback shares ownership of the slot, since it may run after the wait below has timed out
  // and this coroutine is gone.
  auto created = std::make_shared<Slot<std::shared_ptr<StackPeer>>>();
  StackPeer::create(stack_ice_settings(config, local_addresses),
                    ChannelSettings{std::string(kWorkspaceChannel), std::string(kWorkspaceChannel), 0}, peer.watches,
                    peer.trace, [created](std::shared_ptr<StackPeer> p) { created->set(std::move(p)); });
  auto connection = co_await wait_slot(created, std::chrono::steady_clock::now() + kStackCallLimit);
  // No answer in time and an answer without a peer are reported alike.
  if (!connection || !*connection) co_return std::unexpected(WebRtcTransportError::of(K::WebRtc));
  peer.connection = std::move(*connection);
  co_return peer;
}

// `peer` is held by reference and must outlive the task. The wait ends at the limit even if the
// stack never confirms, so a return does not prove that the peer has closed.
Task<void> close_workspace_peer(WorkspacePeer& peer) {
  if (!peer.connection) co_return;
  auto closed = std::make_shared<Slot<bool>>();
  peer.connection->close([closed] { closed->set(true); });
  co_await wait_slot(closed, std::chrono::steady_clock::now() + kStackCallLimit);
}

namespace {

Task<std::optional<SessionDescription>> create_description(WorkspacePeer& peer, bool offer) {
  if (!peer.connection) co_return std::nullopt;
  auto slot = std::make_shared<Slot<std::optional<SessionDescription>>>();
  auto done = [slot](std::optional<SessionDescription> d) { slot->set(std::move(d)); };
  if (offer) {
    peer.connection->create_offer(done);
  } else {
    peer.connection->create_answer(done);
  }
  auto result = co_await wait_slot(slot, std::chrono::steady_clock::now() + kStackCallLimit);
  // The outer optional is the wait, the inner one the stack's answer; the caller gets nothing in
  // either case and cannot tell a timeout from a refusal.
  if (!result) co_return std::nullopt;
  co_return std::move(*result);
}

}  // namespace

Task<std::optional<SessionDescription>> create_workspace_offer(WorkspacePeer& peer) {
  return create_description(peer, true);
}
Task<std::optional<SessionDescription>> create_workspace_answer(WorkspacePeer& peer) {
  return create_description(peer, false);
}

}  // namespace kestrane::remote
