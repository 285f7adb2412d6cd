#include "remote/host_serve.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "remote/async/async.h"

namespace kestrane::remote {

namespace asio = boost::asio;

namespace {

// The way back into the serve task for reply slots, which the window's frame holds and may
// keep past the runtime: it holds the task's executor only while the task lives (the task
// lets go of it on its own threads), and posts through the runtime's gate, so a late reply
// neither posts into an io_context that is gone nor drops its last executor handle there.
struct Wakeup {
  std::mutex mutex;
  std::optional<asio::any_io_executor> executor;
  std::shared_ptr<ExecutionGate> gate;
  std::function<void()> run;

  void notify() {
    std::lock_guard lock(mutex);
    if (!executor) return;
    auto post = [&] { asio::post(*executor, run); };
    if (gate) {
      gate->pass(post);
    } else {
      post();
    }
  }
  void release() {
    std::lock_guard lock(mutex);
    executor.reset();
    run = nullptr;
  }
};

class Serve final : public ServeTask, public std::enable_shared_from_this<Serve> {
 public:
  Serve(ServeInputs inputs, std::function<void()> done)
      : transport_(std::move(inputs.transport)),
        clock_(inputs.clock ? *inputs.clock : platform::process_clock()),
        timer_clock_(!inputs.clock || dynamic_cast<const platform::SystemClock*>(inputs.clock)),
        session_(inputs.server.session),
        tick_period_(inputs.tick_period),
        server_(std::move(inputs.server)),
        ticker_(transport_->executor()),
        limit_(transport_->executor()),
        done_(std::move(done)),
        wakeup_(std::make_shared<Wakeup>()) {}
  ~Serve() override { wakeup_->release(); }

  void begin() {
    std::weak_ptr<Serve> weak = shared_from_this();
    auto executor = transport_->executor();
    {
      std::lock_guard lock(wakeup_->mutex);
      wakeup_->executor = executor;
      wakeup_->gate = current_gate();
      wakeup_->run = [weak] {
        if (auto self = weak.lock()) self->run();
      };
    }
    server_.set_notify([wakeup = wakeup_] { wakeup->notify(); });
    asio::post(executor, [self = shared_from_this()] {
      if (self->perform(self->server_.start(self->clock_.now()))) {
        self->run();
      } else {
        self->arm_ticker();
      }
    });
  }

  void stop() override {
    asio::post(transport_->executor(), [self = shared_from_this()] { self->finish(); });
  }
  bool finished() const override { return finished_; }

 private:
  // Wakes the server at its next deadline, or after the tick period while it cannot name
  // one (or a send is under way): at rest it sleeps from one sample to the next instead of
  // waking every tick. A clock moved by hand has instants no timer keeps: with one it ticks.
  void arm_ticker() {
    if (finished_) return;
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration rest = tick_period_;
    if (timer_clock_ && !sending_) {
      const auto server_now = clock_.now();
      if (std::optional<sync::Clock::time_point> due = server_.next_due(server_now)) {
        rest = std::max<std::chrono::steady_clock::duration>(*due - server_now, {});
      }
    }
    if (server_.viewer_keeps_alive()) {
      if (!keeping_alive_since_) keeping_alive_since_ = now;
      const auto heard = std::max(transport_->last_heard(), *keeping_alive_since_);
      rest = std::min(rest, std::max<std::chrono::steady_clock::duration>(heard + sync::kPeerSilenceLimit - now, {}));
    }
    const auto at = now + rest;
    if (ticker_armed_ && *ticker_armed_ <= at) return;  // an earlier wake asks again
    ticker_armed_ = at;
    const std::uint64_t wait = ++ticker_wait_;
    ticker_.expires_at(at);  // an earlier wait ends aborted
    ticker_.async_wait([weak = weak_from_this(), wait](const boost::system::error_code& ec) {
      auto self = weak.lock();
      if (!self || ec || self->finished_ || self->ticker_wait_ != wait) return;
      self->ticker_armed_.reset();
      if (self->viewer_silent()) return self->finish();
      self->server_.ticker_fired();
      self->run();
      self->arm_ticker();
    });
  }

  // A viewer that keeps alive and sent no frame for the silence limit is gone: its
  // session ends now rather than when ICE notices, some 49 s later.
  bool viewer_silent() {
    if (!server_.viewer_keeps_alive()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!keeping_alive_since_) keeping_alive_since_ = now;
    const auto heard = std::max(transport_->last_heard(), *keeping_alive_since_);
    if (now - heard < sync::kPeerSilenceLimit) return false;
    std::fputs("Workspace host connection: the viewer sent nothing for 8 s; its session ends\n", stderr);
    return true;
  }

  // Runs passes until the server waits for an event or a send is under way.
  void run() {
    if (finished_ || sending_) return;
    while (std::optional<sync::ServerStep> step = server_.pass(clock_.now())) {
      if (!perform(std::move(*step))) return arm_ticker();
    }
    arm_ticker();
    receive();
  }

  void receive() {
    if (receiving_ || finished_ || !server_.wants_message()) return;
    receiving_ = true;
    transport_->async_receive([weak = weak_from_this()](std::expected<ReceivedMessage, TransportFailure> m) {
      auto self = weak.lock();
      if (!self) return;
      self->receiving_ = false;
      if (self->finished_) return;
      if (m) {
        self->server_.message_received(std::move(m->bytes));
      } else {
        self->server_.channel_ended();
      }
      self->run();
    });
  }

  // Starts a step's sends; true when the step is already complete (it sent nothing) and
  // the caller may take the next, false while sends are under way or once the task ended.
  bool perform(sync::ServerStep step) {
    step_ = std::move(step);
    next_send_ = 0;
    if (step_.sends.empty()) return complete_step();
    sending_ = true;
    send_next();
    return false;
  }

  bool complete_step() {
    if (step_.end) {
      finish();
      return false;
    }
    server_.after_sends(step_, clock_.now());
    return !finished_;
  }

  // Sends the step's next message; each completes before the next starts.
  void send_next() {
    if (finished_) return;
    if (next_send_ >= step_.sends.size()) {
      sending_ = false;
      if (complete_step()) run();
      return;
    }
    sync::OutgoingMessage& m = step_.sends[next_send_++];
    const bool limited = m.limited;
    const std::uint64_t attempt = ++send_attempt_;
    if (limited) {
      limit_.expires_after(sync::kSendLimit);
      limit_.async_wait([weak = weak_from_this(), attempt](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || self->send_attempt_ != attempt || !self->sending_) return;
        self->finish();  // the send did not leave within its limit
      });
    }
    transport_->async_send(std::move(m.bytes), m.lane,
                           [weak = weak_from_this(), attempt, limited](std::optional<TransportFailure> failure) {
                             auto self = weak.lock();
                             if (!self || self->finished_ || self->send_attempt_ != attempt) return;
                             if (limited) self->limit_.cancel();
                             if (failure) return self->finish();
                             self->send_next();
                           });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    sending_ = false;
    ticker_.cancel();
    limit_.cancel();
    {
      ConnectionTransportState& state = transport_->state();
      std::lock_guard lock(state.mutex);
      if (state.live.session.workspace == session_.workspace) {
        const std::uint64_t revision = session_.grant_revision;
        state.live.revoked_revision =
            state.live.revoked_revision ? std::max(*state.live.revoked_revision, revision) : revision;
      }
    }
    transport_->close();
    server_.set_notify({});
    wakeup_->release();
    if (done_) {
      auto done = std::move(done_);
      done_ = nullptr;
      done();
    }
  }

  std::shared_ptr<MessageTransport> transport_;
  const platform::Clock& clock_;
  const bool timer_clock_;  // the clock's instants are the ticker's: it may sleep to a deadline
  sync::AdmittedSession session_;
  std::chrono::milliseconds tick_period_;
  sync::HostDocumentServer server_;
  asio::steady_timer ticker_;
  std::optional<std::chrono::steady_clock::time_point> ticker_armed_;
  std::uint64_t ticker_wait_ = 0;
  asio::steady_timer limit_;
  std::function<void()> done_;
  std::shared_ptr<Wakeup> wakeup_;
  sync::ServerStep step_;
  std::size_t next_send_ = 0;
  std::uint64_t send_attempt_ = 0;
  bool sending_ = false;
  bool receiving_ = false;
  std::optional<std::chrono::steady_clock::time_point> keeping_alive_since_;
  std::atomic<bool> finished_{false};
};

}  // namespace

std::shared_ptr<ServeTask> start_serve_task(ServeInputs inputs, std::function<void()> done) {
  auto task = std::make_shared<Serve>(std::move(inputs), std::move(done));
  task->begin();
  return task;
}

}  // namespace kestrane::remote
