/*
 * Carries one session's messages between the sync queues and the peer's data channel. A send puts
 * the message in the outbound queue under state_.mutex and wakes the pump, which cuts it into
 * frames, hands them to the connection and then raises sent_through_, the value the sender waits
 * on. Receiving runs the other way: channel events are decoded and fed to the reassembler until a
 * message is whole. A watchdog beside them closes the connection at the deadline or on overflow.
 * The waiting loops take their signal marks before they read the state, so a change in between is
 * newer than the mark and still wakes them.
 */
#include "remote/webrtc/transport.h"

#include "platform/clock.h"
#include "remote/webrtc/frames.h"

namespace kestrane::remote {

namespace {

using K = WebRtcTransportError::Kind;
using TK = sync::TransportError::Kind;

std::unexpected<WebRtcTransportError> transport_failure(K kind) { return std::unexpected(WebRtcTransportError::of(kind)); }
std::unexpected<WebRtcTransportError> refused(sync::TransportError e) {
  return std::unexpected(WebRtcTransportError::refusal(std::move(e)));
}

// Maps a time on the clock_now_ms scale to the steady clock that the waits use. With now at 2,000,
// an at_ms of 5,000 gives three seconds from now, while 1,500 gives the present moment, so the
// wait ends at once.
Instant instant_at(std::uint64_t at_ms) {
  const std::uint64_t now = platform::clock_now_ms();
  if (at_ms <= now) return std::chrono::steady_clock::now();
  // Cannot wrap below zero: the return above has taken the times that are not ahead of now.
  const std::uint64_t ahead = at_ms - now;
  // A day stands for "no deadline worth a timer": the watch wakes the wait earlier.
  if (ahead > 86'400'000) return std::chrono::steady_clock::now() + std::chrono::hours(24);
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead);
}

// Other states count as alive, so the loops keep waiting through them.
bool state_ends(PeerConnectionState s) { return s == PeerConnectionState::Failed || s == PeerConnectionState::Closed; }

bool known_candidate_type(std::string_view t) { return t == "host" || t == "srflx" || t == "prflx" || t == "relay"; }

}  // namespace

// One relayed end is enough to mark the whole route as relayed: local "host" with remote "relay"
// gives relayed = true. The type names are matched exactly, and an unknown one on either side
// drops the route.
std::optional<SelectedRoute> route_of(const std::optional<StackStatistics>& stats) {
  if (!stats || !stats->pair) return std::nullopt;
  const auto& pair = *stats->pair;
  if (!known_candidate_type(pair.local.type) || !known_candidate_type(pair.remote.type)) return std::nullopt;
  return SelectedRoute{pair.local.type, pair.remote.type, pair.local.type == "relay" || pair.remote.type == "relay"};
}

std::shared_ptr<WorkspaceTransport> WorkspaceTransport::start(WorkspacePeer peer, sync::AdmittedSession session,
                                                              const Executor& executor) {
  // The constructor is private, which rules out make_shared. The shared_ptr must own the object
  // before the coroutines start, because both call shared_from_this.
  std::shared_ptr<WorkspaceTransport> t(new WorkspaceTransport());
  t->connection_ = std::move(peer.connection);
  t->watches_ = std::move(peer.watches);
  t->trace_ = std::move(peer.trace);
  t->session_id_ = session.session_id;
  t->workspace_ = session.workspace;
  t->peer_fingerprint_ = std::move(peer.admitted_fingerprint);
  t->executor_ = executor;
  t->handlers_ = asio::make_strand(executor);
  t->deadline_ = std::make_shared<Watch<std::uint64_t>>(session.expires_at_ms);
  // The queue and the reassembler are built from the session before the next lines move it away;
  // the id, workspace and expiry were copied out above for the same reason.
  t->state_.outbound = sync::new_outbound_queue(session);
  t->state_.inbound = sync::new_fragment_reassembler(session);
  t->state_.live.session = std::move(session);
  // Pump and watchdog get separate strands, so they may run at the same time. Both hold a
  // reference, so dropping the caller's pointer does not end the transport: it lives until both
  // loops have finished.
  asio::co_spawn(asio::make_strand(executor), [t]() { return t->pump(); }, asio::detached);
  asio::co_spawn(asio::make_strand(executor), [t]() { return t->watchdog(); }, asio::detached);
  return t;
}

WorkspaceTransport::~WorkspaceTransport() = default;

// Reports the first reason that applies, in the order expiry, device, grant. Expiry is inclusive:
// at exactly expires_at_ms the session is over. A revocation covers its own revision and the older
// ones, so a revoked revision of 5 refuses grants 4 and 5 and lets 6 pass.
std::expected<void, WebRtcTransportError> WorkspaceTransport::session_checks(std::uint64_t now) const {
  sync::TransportError e;
  if (now >= state_.live.session.expires_at_ms) {
    e.kind = TK::Expired;
  } else if (state_.live.device_revoked) {
    e.kind = TK::DeviceRevoked;
  } else if (state_.live.revoked_revision && *state_.live.revoked_revision >= state_.live.session.grant_revision) {
    e.kind = TK::GrantRevoked;
  } else {
    return {};
  }
  return refused(std::move(e));
}

std::expected<std::uint64_t, WebRtcTransportError> WorkspaceTransport::enqueue(sync::SendLane lane, std::string bytes) {
  std::uint64_t sequence = 0;
  {
    std::lock_guard lock(state_.mutex);
    // A failed pump has left its loop and drains nothing more, so the message is refused here
    // instead of joining the queue.
    if (pump_failure_) return std::unexpected(*pump_failure_);
    auto queued = sync::enqueue_outbound_message(state_.outbound, state_.live, platform::clock_now_ms(), lane, std::move(bytes));
    if (!queued) return refused(queued.error());
    sequence = *queued;
  }
  // Notified after the lock is released, so the woken pump does not run straight into a held
  // mutex.
  queued_.notify();
  return sequence;
}

// Waits without a time limit of its own and relies on the pump to raise sent_through_, record a
// failure, or be stopped. Success is tested first, so a sequence already reached is reported as
// sent even if the pump failed afterwards.
Task<std::expected<void, WebRtcTransportError>> WorkspaceTransport::send(sync::SendLane lane, std::string bytes) {
  auto sequence = enqueue(lane, std::move(bytes));
  if (!sequence) co_return std::unexpected(sequence.error());
  for (;;) {
    auto mark = seen(sent_through_.signal());
    auto stop = seen(stopped_);
    if (sent_through_.get() >= *sequence) co_return std::expected<void, WebRtcTransportError>{};
    {
      std::lock_guard lock(state_.mutex);
      if (pump_failure_) co_return std::unexpected(*pump_failure_);
    }
    if (stopped_.closed()) co_return transport_failure(K::Closed);
    co_await wait_signal(mark, stop, far_future());
  }
}

// Keeps the first failure, then notifies the signal of sent_through_ without changing its value:
// waiting senders wake, find their sequence not reached and read the failure instead. It locks
// state_.mutex itself, so the caller must not hold it.
void WorkspaceTransport::fail_pump(WebRtcTransportError error) {
  {
    std::lock_guard lock(state_.mutex);
    if (!pump_failure_) pump_failure_ = error;
  }
  sent_through_.signal().notify();
}

// Handles one message's frames at a time, and is the one place that sets pump_failure_. After a
// failure it does not resume.
Task<void> WorkspaceTransport::pump() {
  auto self = shared_from_this();
  for (;;) {
    auto queued = seen(queued_);
    auto stop = seen(stopped_);
    auto state = seen(watches_->connection.signal());
    if (stopped_.closed()) co_return;
    if (state_ends(watches_->connection.get()) || watches_->connection.closed()) {
      fail_pump(WebRtcTransportError::of(K::Closed));
      co_return;
    }
    std::optional<std::vector<sync::TransportFrame>> frames;
    {
      std::lock_guard lock(state_.mutex);
      auto next = sync::next_outbound_frame(state_.outbound, state_.live, platform::clock_now_ms());
      if (!next) {
        // Set directly because the mutex is already held here; fail_pump would lock it a second
        // time.
        pump_failure_ = WebRtcTransportError::refusal(next.error());
      } else {
        frames = std::move(*next);
      }
    }
    // No frames means either a refusal or nothing to send. The recorded failure tells them apart:
    // the first ends the pump, the second waits for a new message, a stop or a state change.
    if (!frames) {
      bool failed = false;
      {
        std::lock_guard lock(state_.mutex);
        failed = pump_failure_.has_value();
      }
      if (failed) {
        sent_through_.signal().notify();
        co_return;
      }
      co_await wait_signal(queued, stop, state, far_future());
      continue;
    }
    // An empty batch has no front() to take the sequence from, so it ends the pump before that
    // read.
    if (frames->empty()) {
      fail_pump(WebRtcTransportError::of(K::InvalidFrame));
      co_return;
    }
    const std::uint64_t sequence = frames->front().message_id;
    for (const auto& frame : *frames) {
      {
        std::lock_guard lock(state_.mutex);
        // Checked again for each frame, since a long message can wait on the channel past its
        // session's expiry. The rest of its frames are then not sent.
        if (auto checked = session_checks(platform::clock_now_ms()); !checked) {
          pump_failure_ = checked.error();
        }
        if (pump_failure_) {
          sent_through_.signal().notify();
          co_return;
        }
      }
      auto encoded = encode_transport_frame(frame);
      if (!encoded) {
        fail_pump(encoded.error());
        co_return;
      }
      // The limit is per frame and starts before the send, so a message of many frames may take
      // longer than 10 s in total.
      const auto limit = std::chrono::steady_clock::now() + kFrameTakeLimit;
      bool taken = connection_->send(std::span(reinterpret_cast<const unsigned char*>(encoded->data()), encoded->size()));
      // The channel has the frame once its buffer is back under the high-water mark.
      while (taken && connection_->buffered_amount() >= kChannelHighWater) {
        auto low = seen(watches_->buffered_low());
        auto stop_now = seen(stopped_);
        // Read again after the marks were taken, in case the buffer drained in between. At
        // 1,048,576 bytes the frame still waits; at 1,048,575 it counts as taken.
        if (connection_->buffered_amount() < kChannelHighWater) break;
        if (stopped_.closed() || std::chrono::steady_clock::now() >= limit) {
          taken = false;
          break;
        }
        // The low mark's signal is the wake-up; a short poll covers a crossing that
        // happened between the reading and the wait.
        co_await wait_signal(low, stop_now, std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
      }
      // Reached when the connection refused the frame, the transport was stopped or the limit
      // passed. The failure is recorded before the close, so senders learn of it without waiting
      // for the connection to shut.
      if (!taken) {
        fail_pump(WebRtcTransportError::of(K::Closed));
        co_await close_connection();
        co_return;
      }
      frames_sent_.fetch_add(1);
    }
    // Raised only after the last frame, so a message cut off halfway does not advance it.
    sent_through_.set(sequence);
  }
}

// The deadline is read afresh on each turn, so a renewal wakes the loop and it waits for the later
// time. A stop returns without closing, because close_and_wait does that itself; the other exits
// fall through to the close.
Task<void> WorkspaceTransport::watchdog() {
  auto self = shared_from_this();
  for (;;) {
    auto changed = seen(deadline_->signal());
    auto stop = seen(stopped_);
    auto overflow = seen(watches_->overflow());
    if (stopped_.closed()) co_return;
    // A peer that sent past the receive queue's bound is closed at once, read or not.
    if (watches_->overflowed()) break;
    const std::uint64_t deadline = deadline_->get();
    if (platform::clock_now_ms() >= deadline || deadline_->closed()) break;
    co_await wait_signal(changed, stop, overflow, instant_at(deadline));
  }
  co_await close_connection();
}

Task<void> WorkspaceTransport::close_connection() {
  // The callback shares ownership of the slot, so a close that completes after the wait has given
  // up still writes to live memory. The wait's result is dropped: a slow close is not an error
  // here.
  auto closed = std::make_shared<Slot<bool>>();
  connection_->close([closed] { closed->set(true); });
  co_await wait_slot(closed, std::chrono::steady_clock::now() + kStackCallLimit);
}

Task<void> WorkspaceTransport::close_and_wait() {
  // Stopping comes first, so the pump, the watchdog and waiting senders can finish while the
  // connection is still closing.
  stopped_.close();
  co_await close_connection();
}

// Returns at once; the spawned coroutine holds the transport until the close has been waited for.
void WorkspaceTransport::close() {
  auto self = shared_from_this();
  asio::co_spawn(asio::make_strand(executor_), [self]() { return self->close_and_wait(); }, asio::detached);
}

// Only a contract refusal keeps its detail. Kinds not named here reach the user as closed.
TransportFailure transport_failure(const WebRtcTransportError& error) {
  switch (error.kind) {
    case K::Contract: return TransportFailure::refused(error.contract);
    case K::Timeout: return TransportFailure::timeout();
    case K::InvalidFrame: return TransportFailure{TransportFailure::Kind::InvalidFrame, std::nullopt};
    default: return TransportFailure::closed();
  }
}

void WorkspaceTransport::async_send(std::string message, sync::SendLane lane, SendHandler handler) {
  auto self = shared_from_this();
  asio::co_spawn(
      handlers_,
      [self, message = std::move(message), lane, handler = std::move(handler)]() mutable -> Task<void> {
        auto sent = co_await self->send(lane, std::move(message));
        if (sent) {
          handler(std::nullopt);
        } else {
          handler(transport_failure(sent.error()));
        }
      },
      asio::detached);
}

// The handler runs after receive() has returned and cleared its running flag, so it may ask for
// the next message itself.
void WorkspaceTransport::async_receive(ReceiveHandler handler) {
  auto self = shared_from_this();
  asio::co_spawn(
      handlers_,
      [self, handler = std::move(handler)]() mutable -> Task<void> {
        auto got = co_await self->receive();
        if (got) {
          handler(ReceivedMessage{std::move(got->bytes), got->message_id, got->lane});
        } else {
          handler(std::unexpected(transport_failure(got.error())));
        }
      },
      asio::detached);
}

Task<std::expected<sync::CompleteMessage, WebRtcTransportError>> WorkspaceTransport::receive() {
  // A second caller leaves before Release exists, so it cannot clear the flag of the receive that
  // is running.
  if (receiving_.exchange(true)) co_return transport_failure(K::Closed);
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{receiving_};
  auto& connection = watches_->connection;
  for (;;) {
    auto state_mark = seen(connection.signal());
    auto events_mark = seen(watches_->events_signal());
    auto deadline_mark = seen(deadline_->signal());
    // Session checks, then the wake time.
    std::optional<std::uint64_t> assembly_deadline;
    std::optional<WebRtcTransportError> check_failure;
    {
      std::lock_guard lock(state_.mutex);
      if (auto checked = session_checks(platform::clock_now_ms()); !checked) check_failure = checked.error();
      assembly_deadline = sync::next_assembly_deadline(state_.inbound);
    }
    if (check_failure) {
      co_await close_and_wait();
      co_return std::unexpected(*check_failure);
    }
    std::uint64_t wake = deadline_->get();
    // The earlier bound wins: with a session deadline of 90,000 and an unfinished message due by
    // 12,000, the wait ends at 12,000.
    if (assembly_deadline) wake = std::min(wake, *assembly_deadline);
    if (platform::clock_now_ms() >= wake) {
      co_await close_and_wait();
      co_return transport_failure(K::Timeout);
    }
    // Tested before the next event is taken, so messages still queued are not delivered once the
    // connection has ended.
    if (state_ends(connection.get()) || connection.closed()) {
      co_await close_and_wait();
      co_return transport_failure(K::Closed);
    }
    auto event = watches_->next_event();
    if (!event) {
      if (watches_->events_ended()) co_return transport_failure(K::Closed);
      const bool woken = co_await wait_signal(state_mark, events_mark, deadline_mark, instant_at(wake));
      // Applies even when a signal ended the wait: once the assembly bound has passed, a fragment
      // that just arrived no longer saves the message.
      if (assembly_deadline && platform::clock_now_ms() >= *assembly_deadline) {
        co_await close_and_wait();
        co_return transport_failure(K::Timeout);
      }
      // The bound passed: a deadline the renewal raised meanwhile waits again.
      if (!woken && platform::clock_now_ms() >= deadline_->get()) {
        co_await close_and_wait();
        co_return transport_failure(K::Timeout);
      }
      continue;
    }
    // The continue cases go back to the outer loop for the next event; the break for a message
    // leaves only the switch and goes on to decoding.
    switch (event->kind) {
      case ChannelEventKind::closed: co_return transport_failure(K::Closed);
      case ChannelEventKind::opened:
      case ChannelEventKind::error:
      case ChannelEventKind::closing:
      case ChannelEventKind::buffered_low: continue;
      case ChannelEventKind::message: break;
    }
    frames_received_.fetch_add(1);
    auto frame = decode_transport_frame(
        std::string_view(reinterpret_cast<const char*>(event->bytes.data()), event->bytes.size()));
    if (!frame) {
      co_await close_and_wait();
      co_return std::unexpected(frame.error());
    }
    // Declared outside the block so that the mutex is released before the co_await in the failure
    // path.
    sync::TransportResult<sync::FragmentOutcome> outcome;
    {
      std::lock_guard lock(state_.mutex);
      outcome = sync::accept_fragment(state_.inbound, state_.live, std::move(*frame), platform::clock_now_ms());
    }
    if (!outcome) {
      co_await close_and_wait();
      co_return refused(outcome.error());
    }
    // Otherwise the fragment did not complete a message, and the loop goes on to the next event.
    if (auto* complete = std::get_if<sync::CompleteMessage>(&*outcome)) co_return std::move(*complete);
  }
}

Task<std::optional<SelectedRoute>> WorkspaceTransport::selected_route() {
  auto slot = std::make_shared<Slot<std::optional<StackStatistics>>>();
  connection_->statistics([slot](std::optional<StackStatistics> s) { slot->set(std::move(s)); });
  auto stats = co_await wait_slot(slot, std::chrono::steady_clock::now() + kStackCallLimit);
  // Two layers can be empty: the outer when the statistics did not arrive in time, the inner when
  // the stack had none. Both give no route.
  co_return stats ? route_of(*stats) : std::nullopt;
}

std::expected<void, sync::TransportError> WorkspaceTransport::renew(const sync::AdmissionIdentity& grant,
                                                                    std::uint64_t now_ms) {
  std::uint64_t expiry = 0;
  {
    std::lock_guard lock(state_.mutex);
    auto renewed = sync::renew_session(state_.live, grant, now_ms);
    if (!renewed) return std::unexpected(renewed.error());
    expiry = state_.live.session.expires_at_ms;
  }
  // The deadline only moves forward: with 9,000 set, an expiry of 8,000 changes nothing and 12,000
  // replaces it. Setting it wakes the watchdog and a waiting receive, which then use the later
  // time.
  if (expiry > deadline_->get()) deadline_->set(expiry);
  return {};
}

// Waits in two steps under one deadline, first for the connection and then for the channel's open
// event. It takes events off the queue that receive() also reads, so it has to finish before a
// receive starts on the same watches.
Task<std::expected<void, WebRtcTransportError>> wait_channel_open(PeerWatches& watches, Instant deadline) {
  auto& connection = watches.connection;
  for (;;) {
    auto mark = seen(connection.signal());
    const auto state = connection.get();
    // State is tested before the clock, so a connection that is up by the time the deadline passes
    // still moves on to the second step.
    if (state == PeerConnectionState::Connected) break;
    if (state_ends(state) || connection.closed()) co_return transport_failure(K::Closed);
    if (std::chrono::steady_clock::now() >= deadline) co_return transport_failure(K::Timeout);
    co_await wait_signal(mark, deadline);
  }
  for (;;) {
    auto mark = seen(watches.events_signal());
    auto state_mark = seen(connection.signal());
    if (auto event = watches.next_event()) {
      switch (event->kind) {
        case ChannelEventKind::opened: co_return std::expected<void, WebRtcTransportError>{};
        case ChannelEventKind::closed: co_return transport_failure(K::Closed);
        case ChannelEventKind::message: co_return transport_failure(K::InvalidFrame);
        default: continue;
      }
    }
    if (watches.events_ended()) co_return transport_failure(K::Closed);
    if (std::chrono::steady_clock::now() >= deadline) co_return transport_failure(K::Timeout);
    co_await wait_signal(mark, state_mark, deadline);
  }
}

}  // namespace kestrane::remote
