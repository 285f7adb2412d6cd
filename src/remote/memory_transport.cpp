/*
 * Joins two message transports inside one process, with an optional delay and byte rate on the
 * link. A sent message is queued, cut into frames, posted to the other end's executor, reassembled
 * there and handed to the receiver waiting for it. Each end works on its own executor and reaches
 * the other by posting to it or through a mutex-guarded count of unread bytes. That count holds a
 * sender back until the reader has caught up.
 */
#include "remote/memory_transport.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/clock.h"

namespace kestrane::remote {

namespace asio = boost::asio;

namespace {

// The handlers, the inbox and the plain flags have no lock, so the executor must run one handler
// at a time. `state_` has a mutex because state() hands it out, and `closed_` is atomic because
// close() sets it on the caller's thread.
class MemoryEnd final : public MessageTransport, public std::enable_shared_from_this<MemoryEnd> {
 public:
  MemoryEnd(asio::any_io_executor executor, const sync::AdmittedSession& session, MemoryLinkOptions options)
      : executor_(std::move(executor)), options_(std::move(options)) {
    if (!options_.now_ms) options_.now_ms = platform::clock_now_ms;
    state_.live.session = session;
    state_.outbound = sync::new_outbound_queue(session);
    state_.inbound = sync::new_fragment_reassembler(session);
  }

  // The link is weak, so the two ends do not keep each other alive.
  void join(const std::shared_ptr<MemoryEnd>& peer) { peer_ = peer; }

  asio::any_io_executor executor() const override { return executor_; }
  ConnectionTransportState& state() override { return state_; }
  std::chrono::steady_clock::time_point last_heard() const override {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(last_heard_.load()));
  }

  // Success tells the handler that the link has taken the message, not that the other end has read
  // it.
  void async_send(std::string message, sync::SendLane lane, SendHandler handler) override {
    asio::post(executor_, [self = shared_from_this(), message = std::move(message), lane,
                           handler = std::move(handler)]() mutable {
      if (self->closed_) return handler(TransportFailure::closed());
      sync::TransportResult<std::uint64_t> sequence;
      {
        std::lock_guard lock(self->state_.mutex);
        sequence = sync::enqueue_outbound_message(self->state_.outbound, self->state_.live, self->options_.now_ms(),
                                                  lane, std::move(message));
      }
      if (!sequence) return handler(TransportFailure::refused(std::move(sequence.error())));
      // Stored before pump(), because a refusal there runs shut(), which answers whatever is in
      // `waiting_`.
      self->waiting_.emplace(*sequence, std::move(handler));
      self->pump();
    });
  }

  void async_receive(ReceiveHandler handler) override {
    asio::post(executor_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
      // A second receive is refused at once and leaves the first one waiting.
      if (self->receiver_) return handler(std::unexpected(TransportFailure::closed()));
      self->receiver_ = std::move(handler);
      self->deliver();
    });
  }

  void close() override {
    // Only the first call goes on. The flag stops pump() and arrive() right away, while the
    // waiting handlers are answered later on the executor.
    if (closed_.exchange(true)) return;
    asio::post(executor_, [self = shared_from_this()] { self->shut(TransportFailure::closed()); });
    if (auto peer = peer_.lock()) peer->peer_closed();
  }

 private:
  // Ends everything waiting here with `failure`.
  void shut(const TransportFailure& failure) {
    closed_ = true;
    if (!failure_) failure_ = failure;
    // Moved out first, so a handler that reaches back into this end cannot change the map being
    // walked.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [sequence, handler] : waiting) handler(failure);
    deliver();
  }

  // The other end closed: what already arrived is still received, then Closed.
  void peer_closed() {
    asio::post(executor_, [self = shared_from_this()] {
      // With three messages in the inbox, the next three receives still get them and the fourth
      // gets the closed failure.
      self->peer_gone_ = true;
      self->deliver();
      auto waiting = std::move(self->waiting_);
      self->waiting_.clear();
      for (auto& [sequence, handler] : waiting) handler(TransportFailure::closed());
    });
  }

  void pump() {
    if (pumping_ || closed_) return;
    // The other end holds at most a data channel's receive buffer of unread bytes: a slow
    // reader holds this end's sends instead of a whole transfer piling up in its inbox.
    if (auto peer = peer_.lock(); peer && peer->hold_sender(weak_from_this())) return;
    sync::TransportResult<std::optional<std::vector<sync::TransportFrame>>> frames;
    {
      std::lock_guard lock(state_.mutex);
      frames = sync::next_outbound_frame(state_.outbound, state_.live, options_.now_ms());
    }
    if (!frames) return shut(TransportFailure::refused(std::move(frames.error())));
    if (!*frames) return;
    std::vector<sync::TransportFrame> batch = std::move(**frames);
    const std::uint64_t sequence = batch.front().message_id;
    std::uint64_t bytes = 0;
    for (const auto& f : batch) bytes += f.payload.size();
    auto when = std::chrono::steady_clock::now();
    if (options_.bytes_per_second > 0) {
      // Starting from the later of the two times means an idle link saves up no credit. At
      // 1,000,000 bytes a second, 50,000 bytes take 50 ms, and a second batch of that size right
      // behind leaves at 100 ms.
      link_free_ = std::max(link_free_, when) +
                   std::chrono::nanoseconds(bytes * 1'000'000'000ull / options_.bytes_per_second);
      when = link_free_;
    }
    pumping_ = true;
    // `pumping_` is cleared first so that the pump() at the end can take the next batch. The
    // handler may be gone by now if a close has answered it.
    auto taken = [self = shared_from_this(), batch = std::move(batch), sequence]() mutable {
      self->pumping_ = false;
      self->carry(std::move(batch));
      auto it = self->waiting_.find(sequence);
      if (it != self->waiting_.end()) {
        SendHandler handler = std::move(it->second);
        self->waiting_.erase(it);
        handler(std::nullopt);
      }
      self->pump();
    };
    if (when <= std::chrono::steady_clock::now()) {
      asio::post(executor_, std::move(taken));
    } else {
      auto timer = std::make_shared<asio::steady_timer>(executor_, when);
      // The wait handler owns the timer; without that pointer the timer would be destroyed at the
      // end of this block and the wait cancelled.
      timer->async_wait([timer, taken = std::move(taken)](const boost::system::error_code&) mutable { taken(); });
    }
  }

  // Carries frames to the other end, after the link's delay.
  void carry(std::vector<sync::TransportFrame> frames) {
    auto peer = peer_.lock();
    if (!peer || closed_) return;
    std::uint64_t bytes = 0;
    for (const auto& f : frames) bytes += f.payload.size();
    // Counted before the delay, so bytes still on their way hold the sender back too.
    peer->note_carried(bytes);
    if (options_.delay.count() == 0) {
      asio::post(peer->executor_, [peer, frames = std::move(frames)]() mutable { peer->arrive(std::move(frames)); });
      return;
    }
    auto timer = std::make_shared<asio::steady_timer>(peer->executor_, options_.delay);
    timer->async_wait([timer, peer, frames = std::move(frames)](const boost::system::error_code&) mutable {
      peer->arrive(std::move(frames));
    });
  }

  void arrive(std::vector<sync::TransportFrame> frames) {
    if (closed_) return;
    last_heard_ = std::chrono::steady_clock::now().time_since_epoch().count();
    for (sync::TransportFrame& frame : frames) {
      // Read before the frame is moved into the reassembler, since a duplicate's size is needed
      // afterwards.
      const std::uint64_t size = frame.payload.size();
      sync::TransportResult<sync::FragmentOutcome> outcome;
      {
        std::lock_guard lock(state_.mutex);
        outcome = sync::accept_fragment(state_.inbound, state_.live, std::move(frame), options_.now_ms());
      }
      if (!outcome) {
        // close() only posts shut(), which keeps a failure already set, so the receiver gets this
        // refusal and not a plain closed.
        close();
        failure_ = TransportFailure::refused(std::move(outcome.error()));
        return;
      }
      if (auto* complete = std::get_if<sync::CompleteMessage>(&*outcome)) {
        inbox_.push_back(ReceivedMessage{std::move(complete->bytes), complete->message_id, complete->lane});
      } else if (std::holds_alternative<sync::FragmentDuplicate>(*outcome)) {
        note_read(size);  // nothing of it is kept
      }
    }
    deliver();
  }

  void deliver() {
    if (!receiver_) return;
    if (!inbox_.empty() && !closed_) {
      ReceivedMessage m = std::move(inbox_.front());
      inbox_.pop_front();
      note_read(m.bytes.size());
      // Taken out before the call, so each receive is answered once and the handler can ask for
      // the next.
      ReceiveHandler handler = std::move(receiver_);
      receiver_ = nullptr;
      return handler(std::move(m));
    }
    // Messages go first while this end is open; once it is closed, whatever the inbox holds is no
    // longer delivered.
    if (closed_ || peer_gone_) {
      ReceiveHandler handler = std::move(receiver_);
      receiver_ = nullptr;
      handler(std::unexpected(failure_ && closed_ ? *failure_ : TransportFailure::closed()));
    }
  }

  // Bytes carried here and not yet handed to a receiver (fragments of open messages too).
  void note_carried(std::uint64_t bytes) {
    std::lock_guard lock(unread_mutex_);
    unread_ += bytes;
  }
  void note_read(std::uint64_t bytes) {
    std::shared_ptr<MemoryEnd> sender;
    {
      std::lock_guard lock(unread_mutex_);
      // The minimum keeps the unsigned count from wrapping below 0. The held sender is taken out
      // under the same lock, so it is woken once, and on its own executor because pump() uses its
      // state.
      unread_ -= std::min(unread_, bytes);
      if (unread_ < sync::kMaxBufferedBytes) sender = std::exchange(held_sender_, {}).lock();
    }
    if (sender) asio::post(sender->executor_, [sender] { sender->pump(); });
  }
  // Whether the sender must wait for this end to read; it is pumped again once it may send.
  bool hold_sender(std::weak_ptr<MemoryEnd> sender) {
    // Test and registration share one lock, so a read in between cannot be missed. The test comes
    // before a batch is taken, so the count can pass the limit by that batch: one byte below it, a
    // whole batch may still go.
    std::lock_guard lock(unread_mutex_);
    if (unread_ < sync::kMaxBufferedBytes) return false;
    held_sender_ = std::move(sender);
    return true;
  }

  asio::any_io_executor executor_;
  MemoryLinkOptions options_;
  ConnectionTransportState state_;
  std::weak_ptr<MemoryEnd> peer_;
  std::atomic<bool> closed_{false};
  bool peer_gone_ = false;
  bool pumping_ = false;
  std::optional<TransportFailure> failure_;
  std::map<std::uint64_t, SendHandler> waiting_;
  std::deque<ReceivedMessage> inbox_;
  std::mutex unread_mutex_;
  std::uint64_t unread_ = 0;
  std::weak_ptr<MemoryEnd> held_sender_;
  ReceiveHandler receiver_;
  std::chrono::steady_clock::time_point link_free_{};
  std::atomic<std::chrono::steady_clock::rep> last_heard_{std::chrono::steady_clock::now().time_since_epoch().count()};
};

}  // namespace

// Both ends get the same session and a copy of the same options, so delay and rate apply to each
// direction separately. They are joined before either is handed out, so no send can find its peer
// unset.
MemoryTransportPair make_memory_transport_pair(asio::any_io_executor host_executor,
                                               asio::any_io_executor viewer_executor,
                                               const sync::AdmittedSession& session, MemoryLinkOptions options) {
  auto host = std::make_shared<MemoryEnd>(std::move(host_executor), session, options);
  auto viewer = std::make_shared<MemoryEnd>(std::move(viewer_executor), session, options);
  host->join(viewer);
  viewer->join(host);
  return {host, viewer};
}

}  // namespace kestrane::remote
