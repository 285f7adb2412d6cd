#include "remote/network/document_sync.h"

#include <algorithm>
#include <deque>
#include <random>

#include "sync/uploads.h"

namespace kestrane::remote {

void DocumentSyncState::prepare_next_connection() {
  host_refused = false;
  in_flight.clear();
  client.reset();
  mirror.assembly.reset();
}

void DocumentSyncState::bind(const sync::StreamBinding& binding, ViewerState& view) {
  if (!last_binding || !(*last_binding == binding)) {
    mirror = sync::RecordStreamReplica{};
    mirror.binding = binding;
    last_binding = binding;
  }
  client.bind(binding, *view.documents);
}

namespace {

using sync::ClientControl;
using sync::Reply;

// The transport's handlers as awaitables: a handler fills a slot that wakes the task.
Task<std::optional<TransportFailure>> send_message(MessageTransport& transport, sync::SendLane lane,
                                                   std::string bytes) {
  auto slot = std::make_shared<Slot<std::optional<TransportFailure>>>();
  transport.async_send(std::move(bytes), lane,
                       [slot](std::optional<TransportFailure> failure) { slot->set(std::move(failure)); });
  auto done = co_await wait_slot(slot, far_future());
  if (!done) co_return TransportFailure::closed();
  co_return std::move(*done);
}

Task<std::expected<ReceivedMessage, TransportFailure>> receive_message(MessageTransport& transport) {
  auto slot = std::make_shared<Slot<std::expected<ReceivedMessage, TransportFailure>>>();
  transport.async_receive(
      [slot](std::expected<ReceivedMessage, TransportFailure> message) { slot->set(std::move(message)); });
  auto got = co_await wait_slot(slot, far_future());
  if (!got) co_return std::unexpected(TransportFailure::closed());
  co_return std::move(*got);
}

bool intermediate(manager::CommandState s) {
  return s == manager::CommandState::Accepted || s == manager::CommandState::Executing;
}

// One connection's sync: the persistent state it was lent plus this connection's reader.
class Sync {
public:
  explicit Sync(DocumentSyncInputs& in) : in_(in), state_(*in.state), view_(*in.view) {}

  Task<void> run() {
    auto executor = context_executor(co_await asio::this_coro::executor);
    start_reader(executor);
    const bool started = co_await start();
    if (started) co_await loop();
    {
      std::lock_guard lock(inbox_->mutex);
      inbox_->closed = true;
    }
    inbox_->taken.close();
    in_.transport->close();  // the reader ends with it
  }

private:
  // The transport's messages are read by a task of their own into a queue, so that the
  // loop waits for a message or a tick alike.
  void start_reader(const Executor& executor) {
    auto inbox = inbox_;
    auto transport = in_.transport;
    asio::co_spawn(
        asio::make_strand(executor),
        [inbox, transport]() -> Task<void> {
          for (;;) {
            // A full inbox stops the reading until the loop took some: what the host sends
            // then waits in the transport, whose own bound ends a connection that outruns it.
            for (;;) {
              auto taken = seen(inbox->taken);
              {
                std::lock_guard lock(inbox->mutex);
                if (inbox->closed) co_return;
                if (inbox->bytes < kInboxBytes) break;
              }
              co_await wait_signal(taken, far_future());
            }
            auto message = co_await receive_message(*transport);
            {
              std::lock_guard lock(inbox->mutex);
              if (message) {
                inbox->bytes += message->bytes.size() + kInboxMessageCost;
                inbox->messages.push_back(std::move(message->bytes));
              } else {
                inbox->ended = true;
              }
            }
            inbox->arrived.notify();
            if (!message) co_return;
          }
        },
        asio::detached);
  }

  Task<bool> send_text(std::string text) {
    const Instant began = std::chrono::steady_clock::now();
    auto failure = co_await send_message(*in_.transport, sync::SendLane::Control, std::move(text));
    last_sent_ = std::chrono::steady_clock::now();
    // A send the channel held for a while and then took was acknowledged by the host: it
    // is alive, though busy taking what the sync sends (its answers wait behind that).
    if (!failure && last_sent_ - began >= kSlowSend) acknowledged_ = last_sent_;
    co_return !failure.has_value();
  }

  // The keep-alive (sync::kKeepAliveInterval): false once the host is taken as gone.
  Task<bool> keep_alive() {
    const Instant now = std::chrono::steady_clock::now();
    const Instant heard = std::max({in_.transport->last_heard(), acknowledged_, started_});
    if (now - heard >= sync::kPeerSilenceLimit) co_return false;
    if (state_.client.mode() != sync::SyncMode::streaming || now - last_sent_ < sync::kKeepAliveInterval) co_return true;
    ClientControl probe = sync::control::Read{
        std::string(sync::kDocumentSyncProbe), sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}};
    ++keepalive_probes_;
    co_return co_await send_control(probe);
  }

  Task<bool> send_control(const ClientControl& message) {
    std::string text;
    text.reserve(128);
    json::Error error;
    if (!sync::write_client_control(message, text, error)) co_return false;
    co_return co_await send_text(std::move(text));
  }

  Task<bool> start() {
    sync::StreamMessage catchup = sync::stream::CatchupRequest{
        in_.binding, state_.mirror.cursor.value_or(sync::kNoStreamCursor)};
    std::string text;
    text.reserve(128);
    if (!sync::write_stream_message(catchup, text)) co_return false;
    if (!co_await send_text(std::move(text))) co_return false;
    ClientControl probe = sync::control::Read{
        std::string(sync::kDocumentSyncProbe), sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}};
    if (!co_await send_control(probe)) co_return false;
    for (const auto& id : state_.pending_commands) {
      ClientControl query = sync::control::ReceiptQuery{id};
      if (!co_await send_control(query)) co_return false;
    }
    co_return true;
  }

  Task<void> loop() {
    std::mt19937 coin(std::random_device{}());
    Instant next_tick = std::chrono::steady_clock::now() + kSyncTick;
    // The window's requests wake the loop: at rest it sleeps past many ticks.
    if (in_.requests) in_.requests->set_wakeup([requested = requested_] { requested->notify(); });
    struct StopWaking {
      ViewerRequestQueue* requests;
      ~StopWaking() {
        if (requests) requests->set_wakeup({});
      }
    } stop_waking{in_.requests.get()};
    for (;;) {
      if (!in_.host_binding->sign_in || !in_.host_binding->sign_in->signed_in()) co_return;
      if (in_.stop && in_.stop->closed()) co_return;
      auto arrived = seen(inbox_->arrived);
      auto stopping = in_.stop ? seen(*in_.stop) : seen(never_);
      auto requested = seen(*requested_);
      const bool message_ready = inbox_ready();
      // A tick keeps its 50 ms pace while it has work, and waits for the next at rest.
      const Instant now = std::chrono::steady_clock::now();
      const Instant turn = std::max(next_tick, next_work(now));
      const bool tick_due = now >= turn;
      if (!message_ready && !tick_due) {
        co_await wait_signal(arrived, stopping, requested, turn);
        continue;
      }
      // Both ready: the one polled first wins, in a random order each turn.
      const bool take_message = message_ready && (!tick_due || (coin() & 1));
      const std::uint64_t changes = state_.client.changes();
      if (take_message) {
        if (!co_await on_message()) co_return;
      } else {
        next_tick = std::chrono::steady_clock::now() + kSyncTick;
        if (!co_await on_tick()) co_return;
      }
      // A document the window shows changed: the window draws no frame of its own to see it.
      if (state_.client.changes() != changes) repaint();
    }
  }

  // When a tick next has work: now while a window request waits; otherwise the client's
  // next deadline, the keep-alive's, the host's silence limit, and at most the rest turn
  // away (which bounds how late a sign-out is seen).
  Instant next_work(Instant now) {
    if (in_.requests && in_.requests->size() > 0) return now;
    const Instant heard = std::max({in_.transport->last_heard(), acknowledged_, started_});
    Instant due = std::min(now + in_.rest_turn, heard + sync::kPeerSilenceLimit);
    if (state_.client.mode() == sync::SyncMode::streaming) due = std::min(due, last_sent_ + sync::kKeepAliveInterval);
    // The client's deadlines are on its own clock.
    if (const auto left = state_.client.next_due_in(); left < due - now) due = now + left;
    return due;
  }

  bool inbox_ready() {
    std::lock_guard lock(inbox_->mutex);
    return !inbox_->messages.empty() || inbox_->ended;
  }

  Task<bool> on_tick() {
    if (!co_await keep_alive()) co_return false;
    auto wanted = state_.client.tick(*view_.documents);
    if (!wanted) co_return false;
    for (auto& message : *wanted) {
      if (!co_await send_produced(message)) co_return false;
    }
    auto request = in_.requests ? in_.requests->try_recv() : std::nullopt;
    if (!request) co_return true;
    switch (state_.client.intercept(*request, *view_.documents)) {
      case sync::ViewerDocumentClient::Intercept::consumed: co_return true;
      case sync::ViewerDocumentClient::Intercept::fatal: co_return false;
      case sync::ViewerDocumentClient::Intercept::pass: break;
    }
    if (std::holds_alternative<sync::control::Command>(*request)) co_return co_await send_command(*request);
    co_return co_await send_produced(*request);
  }

  // A read starts in flight (at most 8); a second first-page read of a document in flight
  // is dropped; a continuation always goes.
  Task<bool> send_produced(const ClientControl& message) {
    if (const auto* read = std::get_if<sync::control::Read>(&message)) {
      const bool known = state_.in_flight.count(read->id) != 0;
      if (known && read->request.offset == 0) co_return true;
      if (!known) {
        if (state_.in_flight.size() >= kMaxInFlightReads) co_return true;
        state_.in_flight.emplace(read->id, sync::PageAssembly{});
      }
    }
    co_return co_await send_control(message);
  }

  Task<bool> send_command(const ClientControl& message) {
    const auto& command = std::get<sync::control::Command>(message).command;
    if (state_.pending_commands.size() >= kMaxPendingCommands) {
      refuse_locally(command.id, std::string(kCommandsAwaitingReceipts));
      co_return true;
    }
    // A command that cannot be uploaded (too large, unwritable) is the window's error: it
    // was never sent, so it awaits no receipt, and the connection goes on.
    auto fragments = sync::split_command_upload(message);
    if (!fragments) {
      refuse_locally(command.id, fragments.error());
      co_return true;
    }
    state_.pending_commands.insert(command.id);
    for (auto& fragment : *fragments) {
      std::string text;
      text.reserve(128);
      if (!sync::write_command_fragment(sync::CommandFragment{std::move(fragment)}, text)) co_return false;
      if (!co_await send_text(std::move(text))) co_return false;
    }
    co_return true;
  }

  // A reply the viewer makes itself for a command it did not send.
  void refuse_locally(const std::string& id, std::string detail) {
    {
      std::lock_guard lock(view_.mutex);
      auto& replies = view_.command_replies;
      if (replies.size() >= kMaxCommandReplies && !replies.count(id)) replies.erase(replies.begin());
      replies[id] = sync::reply::CommandRefused{id, std::move(detail)};
    }
    repaint();
  }

  Task<bool> on_message() {
    std::string bytes;
    {
      std::lock_guard lock(inbox_->mutex);
      if (inbox_->messages.empty()) co_return false;  // the transport ended
      bytes = std::move(inbox_->messages.front());
      inbox_->messages.pop_front();
      inbox_->bytes -= bytes.size() + kInboxMessageCost;
    }
    inbox_->taken.notify();
    switch (state_.client.handle_packet(bytes, *view_.documents)) {
      case sync::ViewerDocumentClient::PacketResult::consumed: co_return true;
      case sync::ViewerDocumentClient::PacketResult::fatal: co_return false;
      case sync::ViewerDocumentClient::PacketResult::not_a_packet: break;
    }
    // A dictation reply is the remote window's dictation peer's; it never ends the sync.
    if (std::string_view(bytes).starts_with(kDictationReplyPrefix)) {
      if (in_.dictation_reply) in_.dictation_reply(bytes);
      co_return true;
    }
    if (auto reply = sync::read_reply_json(bytes)) co_return co_await on_reply(std::move(*reply));
    if (auto stream = sync::read_stream_message_json(bytes)) co_return on_stream(*stream);
    co_return false;
  }

  Task<bool> on_reply(Reply reply) {
    // The answer to a keep-alive probe is the sync's own: the client already streams, and
    // taking it again would open its documents again.
    if (const auto* caps = std::get_if<sync::reply::SyncCapabilities>(&reply);
        caps && keepalive_probes_ > 0 && caps->id == sync::kDocumentSyncProbe &&
        caps->version == sync::kDocumentSyncVersion) {
      --keepalive_probes_;
      co_return true;
    }
    // A host that takes no viewer while its teardowns are stuck says why in place of its
    // capabilities; the sync ends, and the status keeps the reason while the runtime waits.
    if (const auto* refused = std::get_if<sync::reply::DocumentRefused>(&reply);
        refused && refused->id == sync::kDocumentSyncProbe &&
        sync::is_viewers_refused(refused->detail)) {
      state_.host_refused = true;
      bool changed = false;
      {
        std::lock_guard lock(view_.mutex);
        changed = change_viewer_status(view_, kHostRefusesViewersShown);
      }
      if (changed) repaint();
      co_return false;
    }
    switch (state_.client.handle_reply(reply, *view_.documents)) {
      case sync::ViewerDocumentClient::ReplyResult::handled: co_return true;
      case sync::ViewerDocumentClient::ReplyResult::fatal: co_return false;
      case sync::ViewerDocumentClient::ReplyResult::not_mine: break;
    }
    if (auto* clock = std::get_if<sync::reply::HostClock>(&reply)) {
      bool changed = false;
      {
        std::lock_guard lock(view_.mutex);
        view_.host_clock = HostClockReading{clock->now_ms, std::chrono::steady_clock::now()};
        if (state_.in_step()) changed = change_viewer_status(view_, in_.route_text);
      }
      if (changed) repaint();
      co_return true;
    }
    if (auto* refused = std::get_if<sync::reply::CommandRefused>(&reply)) {
      // A refusal of a read in flight (a host without the read) is that document's error,
      // not a command's reply.
      if (state_.in_flight.erase(refused->id)) {
        record_document_error(refused->id, refused->detail);
        co_return true;
      }
      state_.pending_commands.erase(refused->id);
      co_return record_command_reply(refused->id, reply);
    }
    if (auto* receipt = std::get_if<sync::reply::CommandReceipt>(&reply)) {
      if (!intermediate(receipt->outcome)) state_.pending_commands.erase(receipt->id);
      co_return record_command_reply(receipt->id, reply);
    }
    if (auto* page = std::get_if<sync::reply::DocumentPage>(&reply)) co_return co_await on_page(*page);
    if (auto* refused = std::get_if<sync::reply::DocumentRefused>(&reply)) {
      state_.in_flight.erase(refused->id);
      record_document_error(refused->id, refused->detail);
      co_return true;
    }
    co_return false;  // a capability answer the client did not take, or a host-side reply
  }

  bool record_command_reply(const std::string& id, const Reply& reply) {
    std::lock_guard lock(view_.mutex);
    auto& replies = view_.command_replies;
    if (replies.size() >= kMaxCommandReplies && !replies.count(id)) {
      auto it = replies.begin();
      while (it != replies.end() && state_.pending_commands.count(it->first)) ++it;
      if (it == replies.end()) return false;
      replies.erase(it);
    }
    replies[id] = reply;
    repaint();
    return true;
  }

  void record_document_error(const std::string& id, const std::string& text) {
    {
      std::lock_guard lock(view_.documents->mutex);
      auto& errors = view_.documents->errors;
      if (errors.size() >= sync::kViewerDocuments && !errors.count(id)) errors.erase(errors.begin());
      errors[id] = text;
    }
    repaint();
  }

  Task<bool> on_page(const sync::reply::DocumentPage& reply) {
    auto it = state_.in_flight.find(reply.id);
    if (reply.id != sync::encode_document_key(reply.page.document) || it == state_.in_flight.end()) co_return false;
    auto progress = sync::accept_document_page(it->second, reply.page);
    if (!progress) {
      record_document_error(reply.id, progress.error());
      state_.in_flight.erase(it);
      co_return true;
    }
    if (std::holds_alternative<sync::NeedMorePages>(*progress)) {
      ClientControl next = sync::control::Read{
          reply.id, sync::PageRequest{reply.page.document, reply.page.revision,
                                      reply.page.offset + reply.page.bytes.size(), sync::kPageBytes}};
      co_return co_await send_control(next);
    }
    auto value = json::read_json_value(std::get<std::string>(*progress));
    if (!value) co_return false;
    bool changed = false;
    {
      std::lock_guard lock(view_.documents->mutex);
      auto& published = view_.documents->published;
      auto stored = published.find(reply.id);
      if (stored == published.end() && published.size() >= sync::kViewerDocuments) {
        view_.documents->published_rows.erase(published.begin()->first);
        published.erase(published.begin());
      }
      if (stored == published.end() || !stored->second || !sync::trees_equal(*stored->second, *value)) {
        published[reply.id] = std::make_shared<const sync::Tree>(std::move(*value));
        view_.documents->published_rows.erase(reply.id);
        changed = true;
      }
      changed = view_.documents->errors.erase(reply.id) > 0 || changed;
    }
    // A page read again unchanged leaves the window asleep.
    if (changed) repaint();
    state_.in_flight.erase(reply.id);
    co_return true;
  }

  bool on_stream(const sync::StreamMessage& message) {
    if (sync::apply_stream_message(state_.mirror, message) != sync::StreamOutcome::Applied) return false;
    {
      std::lock_guard lock(view_.mutex);
      if (state_.in_step()) {
        view_.records = std::make_shared<const sync::RecordSet>(state_.mirror.records);
        change_viewer_status(view_, in_.route_text);
      } else {
        change_viewer_status(view_, kSynchronizing);
      }
    }
    repaint();
    return true;
  }

  void repaint() {
    if (in_.repaint) in_.repaint();
  }

  struct Inbox {
    std::mutex mutex;
    std::deque<std::string> messages;
    std::size_t bytes = 0;  // the messages' bytes, each with its bookkeeping
    bool ended = false;
    bool closed = false;    // the sync ended: the reader stops
    Signal arrived;
    Signal taken;
  };

  DocumentSyncInputs& in_;
  DocumentSyncState& state_;
  ViewerState& view_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  const Instant started_ = std::chrono::steady_clock::now();
  Instant last_sent_ = started_;
  Instant acknowledged_ = started_;
  static constexpr std::chrono::seconds kSlowSend{1};
  std::size_t keepalive_probes_ = 0;  // keep-alive probes not yet answered
  Signal never_;
  std::shared_ptr<Signal> requested_ = std::make_shared<Signal>();  // the window queued a request
};

}  // namespace

Task<void> run_document_sync(DocumentSyncInputs inputs) {
  Sync sync(inputs);
  co_await sync.run();
}

}  // namespace kestrane::remote
