/*
 * Serves one viewer connection as a state machine driven from outside: messages, a ticker and
 * finished replies make sources ready, and each `pass` handles one of them and returns what to
 * send. The first message must be a catch-up request that fits the session; after that the server
 * pushes record stream updates and clock readings, and forwards requests to the host queue.
 * Answers come back through one-shot reply slots whose two ends share a locked state.
 * Subscriptions go round a cycle of sample, transfer in packets, acknowledgement and next sample,
 * with one sample or transfer under way at a time across the connection.
 */
#include "sync/host_server.h"

#include <algorithm>

#include "platform/clock.h"

namespace kestrane::sync {

// --- reply slots -------------------------------------------------------------------------

namespace detail {
// Shared by both ends of a slot and guarded by `mutex`. Once `done` is set, an empty `reply` means
// the sender went away without answering.
struct ReplySlotState {
  std::mutex mutex;
  bool done = false;  // answered or dropped
  std::optional<Reply> reply;
  bool taken = false;
  // Stops a late answer from waking a receiver that no longer exists.
  bool receiver_gone = false;
  std::function<void()> notify;
};
}  // namespace detail

std::pair<ReplySender, ReplyReceiver> make_reply_slot(std::function<void()> notify) {
  auto state = std::make_shared<detail::ReplySlotState>();
  state->notify = std::move(notify);
  ReplySender sender;
  ReplyReceiver receiver;
  sender.state_ = state;
  receiver.state_ = std::move(state);
  return {std::move(sender), std::move(receiver)};
}

// The slot held so far is dropped first, so its receiver learns that no answer will come instead
// of waiting on.
ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    drop();
    state_ = std::move(other.state_);
  }
  return *this;
}

// A request destroyed unanswered, for instance while still queued, thereby completes its slot as
// dropped.
ReplySender::~ReplySender() { drop(); }

void ReplySender::send(Reply reply) {
  if (!state_) return;
  // The callback is copied under the lock and run after it is released. Called inside, it would
  // deadlock if it looked at the receiver, which takes the same mutex.
  std::function<void()> notify;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->done) {
      state_->done = true;
      state_->reply = std::move(reply);
      if (!state_->receiver_gone) notify = state_->notify;
    }
  }
  // Giving up the state makes a second `send` and the destructor's `drop` do nothing.
  state_.reset();
  if (notify) notify();
}

// Marks the slot done with no reply, which `take` reports as an outer value holding an empty inner
// one.
void ReplySender::drop() {
  if (!state_) return;
  std::function<void()> notify;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->done) {
      state_->done = true;
      if (!state_->receiver_gone) notify = state_->notify;
    }
  }
  state_.reset();
  if (notify) notify();
}

ReplyReceiver::~ReplyReceiver() {
  if (!state_) return;
  // The guard is released at the end of this body, before the member `state_` is destroyed, so the
  // mutex outlives its lock.
  std::lock_guard lock(state_->mutex);
  state_->receiver_gone = true;
}

bool ReplyReceiver::ready() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->done && !state_->taken;
}

// Tells three cases apart: no outer value while nothing can be taken, an empty inner value for a
// dropped sender, and the reply itself. It succeeds once; afterwards `ready` is false.
std::optional<std::optional<Reply>> ReplyReceiver::take() {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (!state_->done || state_->taken) return std::nullopt;
  state_->taken = true;
  return std::optional<std::optional<Reply>>(std::move(state_->reply));
}

std::shared_ptr<HostRequestQueue> make_host_request_queue() {
  return HostRequestQueue::create(kHostRequestQueueCapacity);
}

// --- a dictation host without dictation -------------------------------------------------

namespace {

// Stands in when no dictation host is supplied: it reports itself unavailable, answers dictation
// messages with an error and never has anything to poll.
class UnavailableDictationHost final : public DictationHost {
 public:
  json::Value capabilities() override {
    return json::Value{{"id", std::string(kDictationProbe)},
                       {"phase", "capabilities"},
                       {"version", 1},
                       {"live", true},
                       {"stream_version", 2},
                       {"available", false},
                       {"max_seconds", nullptr},
                       {"silence_seconds", 15},
                       {"sample_rate", 16000},
                       {"chunk_bytes", 8192},
                       {"model", ""},
                       {"engine", ""},
                       {"backend", "cpu"},
                       {"detail", "On the desktop host, enable Voice, install base/small, and enable requests from "
                                  "authenticated viewers"}};
  }
  std::optional<json::Value> handle_message(std::string_view text) override {
    // No value means the text is not a dictation message, as opposed to one that is answered with
    // an error.
    if (text.size() < kDictationPrefix.size() || !text.starts_with(kDictationPrefix)) return std::nullopt;
    // Oversized text is refused before it is parsed, so this error carries an empty id.
    if (text.size() > 16384) return error("", "Audio packet too large");
    std::string id;
    // The text is parsed only to find the id to answer under; if it does not parse, the error goes
    // out with an empty id.
    if (json::Result<json::Value> v = json::read_json_value(text); v && v->is_object()) {
      const json::Value& request = (*v)["dictation"];
      if (request.is_object() && request.contains("id") && request["id"].is_string()) {
        id = request["id"].get<std::string>();
      }
    }
    return error(id, "Host dictation disabled or viewer dictation not allowed");
  }
  std::optional<json::Value> poll() override { return std::nullopt; }
  bool busy() const override { return false; }

 private:
  static json::Value error(std::string id, std::string_view detail) {
    return json::Value{{"id", std::move(id)}, {"phase", "error"}, {"detail", std::string(detail)}};
  }
};

constexpr std::string_view kInterrupted =
    "Host response was interrupted; query the durable receipt before retrying an action";
constexpr std::string_view kOwnerInterrupted = "Document owner response was interrupted";

// How long a subscription waits after an unchanged sample.
std::chrono::milliseconds unchanged_wait(const Document& d) {
  using namespace std::chrono_literals;
  // The cases are positions in the `Document` variant. Reordering or inserting alternatives shifts
  // these waits without a compile error, so both must change together.
  switch (d.index()) {
    case 0: return 500ms;    // notifications
    case 1: return 5000ms;   // git changes
    case 2: return 5000ms;   // git diff
    case 3: return 500ms;    // manager
    case 4: return 500ms;    // workspace
    case 5: return 150ms;    // conversation
    case 6: return 2000ms;   // diagnostics
    case 7: return 150ms;    // provider
    case 8: return 150ms;    // approvals
    case 9: return 2000ms;   // plans
    case 10: return 2000ms;  // plan
    case 11: return 150ms;   // terminal
    case 12: return 500ms;   // connections
    default: return 2000ms;  // folders
  }
}

// Doubles the wait after every unchanged sample: a document with 150 ms goes 150, 300, 600 and on
// up to `kRestingSampleWait`. A last wait of 0 means something changed, and starts again at the
// document's own wait.
std::chrono::milliseconds next_unchanged_wait(const Document& d, std::chrono::milliseconds last) {
  const std::chrono::milliseconds own = unchanged_wait(d);
  if (last.count() == 0) return own;
  // The outer maximum keeps a document whose own wait is longer than the resting wait from being
  // sampled faster than its own pace.
  return std::max(own, std::min(last * 2, kRestingSampleWait));
}

// A probe has the form of an ordinary workspace read at offset 0 and is told apart by its reserved
// id, so it must be recognised before reads are forwarded.
bool is_probe(const ClientControl& message, std::string_view id) {
  const auto* read = std::get_if<control::Read>(&message);
  return read && read->id == id && std::holds_alternative<doc::Workspace>(read->request.document) &&
         read->request.offset == 0;
}

}  // namespace

std::unique_ptr<DictationHost> unavailable_dictation_host(const std::string&) {
  return std::make_unique<UnavailableDictationHost>();
}

// --- the server ----------------------------------------------------------------------------

HostDocumentServer::HostDocumentServer(HostServerInputs inputs)
    : in_(std::move(inputs)), rotation_(in_.rotation_seed) {
  // Filling both defaults here lets the rest of the class call them without testing for an empty
  // function.
  if (!in_.host_now_ms) in_.host_now_ms = platform::clock_now_ms;
  if (!in_.dictation) in_.dictation = unavailable_dictation_host;
}

std::uint64_t HostDocumentServer::host_ms() const { return in_.host_now_ms(); }

std::function<void()> HostDocumentServer::notifier() const { return notify_; }

// The ended phase makes later passes return nothing, and an unfinished transfer is discarded.
ServerStep HostDocumentServer::end_step() {
  phase_ = Phase::ended;
  transfer_.reset();
  ServerStep step;
  step.end = true;
  return step;
}

// Callers may have put other messages in `step` already; on a write failure those stay and only
// the end flag is added.
void HostDocumentServer::send_reply(ServerStep& step, const Reply& reply) {
  OutgoingMessage m;
  m.bytes.reserve(128);
  json::Error error;
  if (!write_host_reply(reply, m.bytes, error)) {
    // A reply that cannot be written cannot be sent: the server ends.
    step.end = true;
    phase_ = Phase::ended;
    return;
  }
  step.sends.push_back(std::move(m));
}

void HostDocumentServer::send_dictation_reply(ServerStep& step, json::Value reply, bool limited) {
  OutgoingMessage m;
  json::Error error;
  json::write_json_to(m.bytes, json::Value{{"dictation_reply", std::move(reply)}}, json::Style::compact, error);
  m.limited = limited;
  step.sends.push_back(std::move(m));
}

ServerStep HostDocumentServer::start(Clock::time_point) {
  ServerStep step;
  send_reply(step, reply::HostClock{host_ms()});
  return step;
}

// Reads the expiry afresh, so an extended or shortened session counts from the next handled pass.
// The moment of expiry itself is already too late.
bool HostDocumentServer::signed_in_and_live() {
  if (in_.context && in_.context->is_product_signed_in && !in_.context->is_product_signed_in()) return false;
  const std::uint64_t expiry = in_.expiry ? in_.expiry->get() : in_.session.expires_at_ms;
  if (host_ms() >= expiry) return false;
  // Requests carry a copy of `authority_`, so the refreshed expiry has to be stored before a
  // message or sample is dispatched.
  authority_.expires_at_ms = expiry;
  return true;
}

std::optional<ServerStep> HostDocumentServer::pass(Clock::time_point now) {
  if (phase_ == Phase::ended) return std::nullopt;
  if (phase_ == Phase::starting) {
    // A message that has already arrived is handled before the end of the connection is noticed.
    if (inbox_) {
      std::string text = std::move(*inbox_);
      inbox_.reset();
      return handle_first_message(text, now);
    }
    if (ended_) return end_step();
    return std::nullopt;
  }
  // Which sources are ready: ticker, transfer, pending replies, owner samples, message.
  const bool ready[5] = {
      ticker_, transfer_.has_value(),
      std::any_of(pending_.begin(), pending_.end(), [](const PendingReply& p) { return p.receiver.ready(); }),
      sample_ && sample_->receiver.ready(), inbox_.has_value() || ended_};
  // Nothing ready means no step at all, so the sign-in check and the dictation poll below run only
  // when there is work.
  if (!std::any_of(std::begin(ready), std::end(ready), [](bool b) { return b; })) return std::nullopt;
  if (!signed_in_and_live()) return end_step();
  ServerStep step;
  if (dictation_) {
    if (std::optional<json::Value> message = dictation_->poll()) send_dictation_reply(step, std::move(*message), true);
  }
  // The rotation starts one source further each pass, so every source is taken in turn.
  const std::size_t start = static_cast<std::size_t>(rotation_++ % 5);
  // 5 is one past the last source. At least one source is ready here, so the loop always replaces
  // it.
  std::size_t source = 5;
  // With `start` at 3 the order tried is 3, 4, 0, 1, 2; if only 1 and 4 are ready, 4 is taken. A
  // long transfer therefore cannot keep messages or the ticker waiting indefinitely.
  for (std::size_t k = 0; k < 5; ++k) {
    if (ready[(start + k) % 5]) {
      source = (start + k) % 5;
      break;
    }
  }
  ServerStep handled;
  switch (source) {
    case 0:
      ticker_ = false;
      handled = tick(now);
      break;
    case 1: handled = send_next_packet(now); break;
    case 2: handled = finish_reply(now); break;
    case 3: handled = finish_sample(now); break;
    default:
      // The end is acted on only when no message is left in the inbox.
      if (inbox_) {
        std::string text = std::move(*inbox_);
        inbox_.reset();
        handled = handle_message(std::move(text), now);
      } else {
        handled = end_step();
      }
      break;
  }
  // The handler's messages follow a dictation message polled above, and its end flag and packet
  // mark are carried over.
  for (OutgoingMessage& m : handled.sends) step.sends.push_back(std::move(m));
  step.end = handled.end;
  step.packet_of = std::move(handled.packet_of);
  return step;
}

// Accepts a viewer only if its first message is a catch-up request for this stream's binding and
// the session names this device. Any failure ends the connection without sending the opening.
ServerStep HostDocumentServer::handle_first_message(const std::string& text, Clock::time_point now) {
  json::Result<StreamMessage> message = read_stream_message_json(text);
  if (!message || !std::holds_alternative<stream::CatchupRequest>(*message)) return end_step();
  const auto& request = std::get<stream::CatchupRequest>(*message);
  std::vector<StreamMessage> opening;
  {
    // One lock covers the catch-up and the reading of the sequence. If a record slipped in
    // between, the cursor would pass it and the viewer would never get it.
    std::lock_guard lock(in_.stream->mutex);
    const RecordStreamSource& source = in_.stream->source;
    if (!(request.binding == source.binding)) return end_step();
    opening = stream_catch_up(source, request.binding, request.cursor);
    // When the stream cannot continue from the viewer's cursor, a full snapshot is sent in place
    // of the notice.
    if (!opening.empty() && std::holds_alternative<stream::ResyncRequired>(opening.front())) {
      Result<std::vector<StreamMessage>> snapshot = stream_snapshot(source);
      if (!snapshot) return end_step();
      opening = std::move(*snapshot);
    }
    stream_cursor_ = source.sequence;
  }
  stream_binding_ = request.binding;
  if (!in_.context || in_.session.destination_device != in_.context->device_id) return end_step();
  ServerStep step;
  send_reply(step, reply::HostClock{host_ms()});
  for (const StreamMessage& m : opening) {
    OutgoingMessage out;
    if (!write_stream_message(m, out.bytes)) return end_step();
    out.lane = SendLane::BulkState;
    step.sends.push_back(std::move(out));
  }
  // Taken from the session and the host's own inputs, not from the request; host requests are sent
  // under this authority.
  authority_ = RemoteAuthority{in_.session.principal, in_.session.source_device, in_.session.workspace,
                               in_.session.host_incarnation, in_.local_workspace,
                               in_.expiry ? in_.expiry->get() : in_.session.expires_at_ms};
  dictation_ = in_.dictation(in_.session.workspace);
  phase_ = Phase::serving;
  // Due at once, so the first tick picks up records added since the opening was built.
  stream_due_ = now;
  clock_due_ = now + std::chrono::seconds(1);
  return step;
}

// Runs the timed work: acknowledgement deadlines, the next owner sample, the record stream and the
// clock. One overdue delivery ends the whole connection, not just its subscription.
ServerStep HostDocumentServer::tick(Clock::time_point now) {
  for (const auto& [id, s] : subscriptions_) {
    if (s.outstanding && s.outstanding->ack_deadline <= now) return end_step();
  }
  dispatch_owner_sample(now);
  ServerStep step;
  if (now >= stream_due_) {
    std::vector<StreamMessage> push;
    std::uint64_t noted = 0;
    {
      std::lock_guard lock(in_.stream->mutex);
      const RecordStreamSource& source = in_.stream->source;
      push = stream_catch_up(source, stream_binding_, stream_cursor_);
      if (!push.empty() && std::holds_alternative<stream::ResyncRequired>(push.front())) {
        Result<std::vector<StreamMessage>> snapshot = stream_snapshot(source);
        if (!snapshot) return end_step();
        push = std::move(*snapshot);
      }
      // Until document sync is negotiated, a quiet stream still sends its bare cursor each time it
      // falls due; afterwards it stays silent.
      if (push.empty() && !sync_negotiated_) push.push_back(stream::Cursor{stream_binding_, stream_cursor_});
      noted = source.sequence;
    }
    for (const StreamMessage& m : push) {
      OutgoingMessage out;
      if (!write_stream_message(m, out.bytes)) return end_step();
      out.lane = SendLane::BulkState;
      step.sends.push_back(std::move(out));
    }
    // Moved forward to the sequence noted under the lock, after the messages have been written.
    stream_cursor_ = noted;
    stream_due_ = now + std::chrono::seconds(1);
  }
  if (now >= clock_due_) {
    send_reply(step, reply::HostClock{host_ms()});
    // After negotiation the clock goes out every 15 seconds instead of every second.
    clock_due_ = now + (sync_negotiated_ ? std::chrono::seconds(15) : std::chrono::seconds(1));
  }
  return step;
}

// Tries the forms in order: dictation by its prefix, then a command fragment, then a complete
// control message. Text that fits none of them ends the connection.
ServerStep HostDocumentServer::handle_message(std::string text, Clock::time_point now) {
  ServerStep step;
  if (text.size() >= kDictationPrefix.size() && std::string_view(text).starts_with(kDictationPrefix)) {
    if (dictation_) {
      if (std::optional<json::Value> answer = dictation_->handle_message(text)) {
        send_dictation_reply(step, std::move(*answer), true);
      }
    }
    return step;
  }
  if (json::Result<CommandFragment> fragment = read_command_fragment_json(text)) {
    // Fragments collect in `upload_` across calls. The last one yields a whole control message,
    // which then takes the same path as one sent in a single piece.
    Result<UploadProgress> progress = accept_command_fragment(upload_, fragment->command_fragment, host_ms());
    if (!progress) return end_step();
    if (std::holds_alternative<UploadPending>(*progress)) return step;
    return handle_control(std::move(std::get<ClientControl>(*progress)), now);
  }
  json::Result<ClientControl> message = read_client_control_json(text);
  if (!message) return end_step();
  return handle_control(std::move(*message), now);
}

ServerStep HostDocumentServer::handle_control(ClientControl message, Clock::time_point now) {
  ServerStep step;
  if (is_probe(message, kDictationProbe)) {
    if (dictation_) send_dictation_reply(step, dictation_->capabilities(), false);
    return step;
  }
  const std::string id = request_id(message);
  if (id.size() > kMaxRequestIdBytes) return end_step();
  // Answered here without the host queue. Sync requests that arrive before this probe end the
  // connection.
  if (is_probe(message, kDocumentSyncProbe)) {
    sync_negotiated_ = true;
    ++sync_probes_;
    send_reply(step, reply::SyncCapabilities{id, kDocumentSyncVersion});
    return step;
  }
  if (auto* sync = std::get_if<control::Sync>(&message)) {
    return handle_sync(sync->id, std::move(sync->request), now);
  }
  return host_request(std::move(message));
}

// Queues a request for the host and keeps the receiving end until `finish_reply`. When there is no
// room the viewer gets a refusal at once, and its kind must match the request: a document refusal
// for reads, a command refusal for the rest.
ServerStep HostDocumentServer::host_request(ClientControl message) {
  ServerStep step;
  const bool read = std::holds_alternative<control::Read>(message);
  const std::string id = request_id(message);
  if (pending_.size() >= kMaxPendingReplies) {
    if (read) {
      send_reply(step, reply::DocumentRefused{id, "Host request queue is full; retry later"});
    } else {
      send_reply(step, reply::CommandRefused{id, "Host request queue is full; request was not dispatched"});
    }
    return step;
  }
  auto [sender, receiver] = make_reply_slot(notifier());
  HostRequest request{std::move(message), authority_, in_.context, in_.session_handle, std::move(sender)};
  if (!in_.requests || in_.requests->try_send(std::move(request)) != platform::SendResult::Sent) {
    if (read) {
      send_reply(step, reply::DocumentRefused{id, "Host request queue is full; retry this read later"});
    } else {
      send_reply(step, reply::CommandRefused{id, "Host request queue is full; this request was not dispatched"});
    }
    return step;
  }
  // Recorded only after the queue has taken the request, so `pending_` holds no entry for
  // something never dispatched.
  pending_.push_back(PendingReply{id, read, std::move(receiver)});
  return step;
}

// Delivers the first finished answer in dispatch order and returns; others stay ready for later
// passes.
ServerStep HostDocumentServer::finish_reply(Clock::time_point now) {
  ServerStep step;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    std::optional<std::optional<Reply>> answer = it->receiver.take();
    if (!answer) continue;
    // The id and kind are saved before the erase, which invalidates the iterator.
    const std::string id = std::move(it->id);
    const bool read = it->read;
    pending_.erase(it);
    // What a command did shows in the documents now: each is sampled at once, and at its
    // own wait again after that.
    if (!read) {
      for (auto& [sid, s] : subscriptions_) {
        s.unchanged_wait = std::chrono::milliseconds(0);
        // The minimum keeps a sample that is already due from being pushed back. A subscription
        // awaiting an acknowledgement is skipped, because that acknowledgement makes it due at
        // once.
        if (!s.outstanding) s.next_sample = std::min(s.next_sample, now);
      }
    }
    if (*answer) {
      send_reply(step, **answer);
    } else if (read) {
      // The viewer matches a read's answers by a document refusal: a command refusal
      // would leave its read waiting for ever.
      send_reply(step, reply::DocumentRefused{id, std::string(kOwnerInterrupted)});
    } else {
      send_reply(step, reply::CommandRefused{id, std::string(kInterrupted)});
    }
    return step;
  }
  return step;
}

// --- subscriptions -------------------------------------------------------------------------

ServerStep HostDocumentServer::handle_sync(const std::string& id, DocumentSyncRequest request, Clock::time_point now) {
  ServerStep step;
  // Sync requests need the negotiation first, and a malformed id ends the connection rather than
  // earning a refusal.
  if (!sync_negotiated_ || !valid_subscription_id(id)) return end_step();
  if (auto* subscribe = std::get_if<request::Subscribe>(&request)) {
    if (encode_document_key(subscribe->document).size() > kMaxDocumentKeyBytes) return end_step();
    if (subscribe->cursor && subscribe->cursor->epoch.size() > kMaxCursorEpochBytes) return end_step();
    if (auto it = subscriptions_.find(id); it != subscriptions_.end()) {
      // Repeating a subscription under the same id and document is harmless and keeps its
      // progress; the same id with another document ends the connection.
      if (it->second.document == subscribe->document) return step;
      return end_step();
    }
    const bool duplicate = std::any_of(subscriptions_.begin(), subscriptions_.end(),
                                       [&](const auto& s) { return s.second.document == subscribe->document; });
    if (subscriptions_.size() >= kMaxSubscriptions || duplicate) {
      // This refusal comes before the id is recorded, so the viewer may use the same id again.
      send_reply(step, reply::DocumentRefused{id, "Document subscription limit or duplicate descriptor"});
      return step;
    }
    if (ids_used_.size() >= kMaxSubscriptionIds) return end_step();
    // Ids stay recorded after an unsubscribe, so a late sample answer cannot be mistaken for one
    // meant for a newer subscription with the same id.
    if (!ids_used_.insert(id).second) return end_step();
    DocumentSubscription s;
    s.lower = subscribe->lower;
    s.document = std::move(subscribe->document);
    s.cursor = std::move(subscribe->cursor);
    s.next_sample = now;
    subscriptions_.emplace(id, std::move(s));
    return step;
  }
  if (auto* ack = std::get_if<request::Ack>(&request)) {
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return step;
    DocumentSubscription& s = it->second;
    // Repeated acknowledgements are ignored: after 7 has been accepted, another 7 or a 5 does
    // nothing, while 8 must match the outstanding delivery exactly.
    if (s.acknowledged && ack->delivery <= *s.acknowledged) return step;
    if (!s.outstanding || ack->delivery != s.outstanding->delivery || !(ack->cursor == s.outstanding->cursor) ||
        ack->lower != s.outstanding->lower) {
      return end_step();
    }
    // The position advances only on acknowledgement, so the next sample starts from what the
    // viewer has confirmed.
    s.cursor = ack->cursor;
    s.lower = ack->lower;
    s.outstanding.reset();
    s.acknowledged = ack->delivery;
    // Sampling again at once picks up changes made while the delivery was on its way.
    s.next_sample = now;
    return step;
  }
  if (std::holds_alternative<request::Unsubscribe>(request)) {
    // A sample or transfer still under way is not stopped here; it finds the subscription missing
    // later and is discarded.
    subscriptions_.erase(id);
    return step;
  }
  if (auto* history = std::get_if<request::History>(&request)) {
    auto it = subscriptions_.find(id);
    // Without a lower bound the viewer already has every row, so there is no older page to fetch.
    if (it == subscriptions_.end() || !it->second.lower) return step;
    DocumentSubscription& s = it->second;
    // A bookmark above the current bound comes from before an older page arrived, so it is
    // ignored. One below the bound is refused.
    if (history->before > *s.lower) return step;
    if (!is_conversation(s.document) || history->before < *s.lower) {
      send_reply(step, reply::DocumentRefused{id, "History bookmark changed; refresh this document"});
      return step;
    }
    // Stays set until a delivery made for it is prepared, so a request that arrives during an
    // outstanding delivery is not lost.
    s.history_wanted = true;
    s.next_sample = now;
    return step;
  }
  // A Sample never comes from the wire: the reader knows only the four requests.
  return end_step();
}

// Sends at most one sample request to the host: the first subscription that is due, has nothing
// outstanding and is not already being sampled.
void HostDocumentServer::dispatch_owner_sample(Clock::time_point now) {
  if (sample_ || transfer_) return;
  for (auto& [id, s] : subscriptions_) {
    if (s.outstanding || s.next_sample > now || sampling_.contains(id)) continue;
    auto [sender, receiver] = make_reply_slot(notifier());
    request::Sample sample{s.lower, s.document, s.cursor, s.history_wanted};
    HostRequest request{control::Sync{id, std::move(sample)}, authority_, in_.context, in_.session_handle,
                        std::move(sender)};
    if (!in_.requests || in_.requests->try_send(std::move(request)) != platform::SendResult::Sent) {
      // If the queue does not take it, this subscription waits 500 ms. The loop stops there, since
      // the others would meet the same queue.
      s.next_sample = now + std::chrono::milliseconds(500);
      return;
    }
    // Keeps the history flag as it was sent. The viewer may ask for history while the sample is in
    // flight, and that later wish must survive this answer.
    sample_ = SampleInFlight{id, s.history_wanted, std::move(receiver)};
    sampling_.insert(id);
    return;
  }
}

// Turns the host's answer into a longer wait, a new transfer or a refusal. A refusal of any kind
// removes the subscription, so the viewer must subscribe again under a new id.
ServerStep HostDocumentServer::finish_sample(Clock::time_point now) {
  ServerStep step;
  std::optional<std::optional<Reply>> answer = sample_->receiver.take();
  if (!answer) return step;
  const std::string id = std::move(sample_->id);
  const bool history = sample_->history;
  // Cleared before anything else is decided, so every path below leaves room for the next sample.
  sample_.reset();
  sampling_.erase(id);
  auto it = subscriptions_.find(id);
  if (it == subscriptions_.end()) return step;
  DocumentSubscription& s = it->second;
  std::optional<std::string> refusal;
  if (!*answer) {
    refusal = std::string(kOwnerInterrupted);
  } else if (auto* sample = std::get_if<reply::SyncSample>(&**answer)) {
    if (std::holds_alternative<reply::Unchanged>(sample->outcome)) {
      s.unchanged_wait = next_unchanged_wait(s.document, s.unchanged_wait);
      s.next_sample = now + s.unchanged_wait;
      return step;
    }
    if (auto* refused = std::get_if<reply::Refused>(&sample->outcome)) {
      refusal = refused->text;
    } else {
      Batch& batch = std::get<Batch>(sample->outcome);
      if (delivery_counter_ == UINT64_MAX) return end_step();
      const std::uint64_t delivery = ++delivery_counter_;
      // Copies the bound and cursor now, because the batch is moved away on the next line. The
      // acknowledgement must repeat both.
      OutstandingDelivery outstanding{batch.lower, batch.cursor, now + std::chrono::seconds(30), delivery};
      Result<DocumentDelivery> prepared = prepare_document_delivery(id, delivery, std::move(batch));
      if (!prepared) {
        refusal = std::move(prepared.error());
      } else {
        // Cleared only if this sample carried the history request.
        if (history) s.history_wanted = false;
        s.unchanged_wait = std::chrono::milliseconds(0);
        s.outstanding = std::move(outstanding);
        transfer_ = std::move(*prepared);
        return step;
      }
    }
  } else if (auto* refused = std::get_if<reply::CommandRefused>(&**answer)) {
    refusal = refused->detail;
  } else if (auto* refused = std::get_if<reply::DocumentRefused>(&**answer)) {
    refusal = refused->detail;
  } else {
    // A reply of an unexpected kind is treated like an interrupted one.
    refusal = std::string(kOwnerInterrupted);
  }
  send_reply(step, reply::DocumentRefused{id, *refusal});
  subscriptions_.erase(it);
  return step;
}

// Sends one packet a pass, which lets the rotation serve other sources between the packets of a
// large delivery.
ServerStep HostDocumentServer::send_next_packet(Clock::time_point now) {
  ServerStep step;
  auto it = subscriptions_.find(transfer_->subscription);
  if (it == subscriptions_.end()) {
    // The viewer unsubscribed during the transfer, so the remaining packets are dropped.
    transfer_.reset();
    return step;
  }
  if (std::optional<std::string> packet = next_document_packet(*transfer_)) {
    OutgoingMessage out;
    out.bytes = std::move(*packet);
    out.lane = SendLane::BulkState;
    out.limited = true;
    step.sends.push_back(std::move(out));
    // Names the delivery this packet belongs to, so that `after_sends` can extend its deadline.
    step.packet_of = transfer_->subscription;
    return step;
  }
  // No packets are left. The viewer gets 30 seconds from here to acknowledge, however long the
  // transfer took.
  if (it->second.outstanding) it->second.outstanding->ack_deadline = now + std::chrono::seconds(30);
  transfer_.reset();
  return step;
}

// Gives the earliest time at which the ticker has something to do. No value means there is no time
// to wait for: the server is not serving, or dictation is busy.
std::optional<Clock::time_point> HostDocumentServer::next_due(Clock::time_point now) const {
  if (phase_ != Phase::serving || (dictation_ && dictation_->busy())) return std::nullopt;
  Clock::time_point due = std::min(stream_due_, clock_due_);
  // A subscription waits for nothing else while a sample or a transfer is under way: the
  // pass that ends it asks again.
  const bool can_sample = !sample_ && !transfer_;
  for (const auto& [id, s] : subscriptions_) {
    if (s.outstanding) {
      // A subscription with a delivery outstanding is not sampled, so its deadline is the only
      // time that matters for it.
      due = std::min(due, s.outstanding->ack_deadline);
    } else if (can_sample && !sampling_.contains(id)) {
      due = std::min(due, s.next_sample);
    }
  }
  const std::uint64_t expiry = in_.expiry ? in_.expiry->get() : in_.session.expires_at_ms;
  const std::uint64_t host = host_ms();
  // Returning here also keeps the unsigned subtraction below from wrapping. With 2,500 ms left,
  // the result is at most 2,500 ms from now.
  if (expiry <= host) return now;
  // Far expiries stay out of the sum: the stream's turn comes within a second anyway.
  if (expiry - host < 60'000) due = std::min(due, now + std::chrono::milliseconds(expiry - host));
  return due;
}

// Restarts the 30 seconds once a packet has been sent, so a slow link is not cut off during a long
// transfer. The subscription is looked up again because it may be gone by then.
void HostDocumentServer::after_sends(const ServerStep& step, Clock::time_point now) {
  if (!step.packet_of) return;
  auto it = subscriptions_.find(*step.packet_of);
  if (it != subscriptions_.end() && it->second.outstanding) {
    it->second.outstanding->ack_deadline = now + std::chrono::seconds(30);
  }
}

}  // namespace kestrane::sync
