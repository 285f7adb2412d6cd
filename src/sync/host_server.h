// The host side of one viewer's data channel: the host document server.
//
// `HostDocumentServer` is the serve task's state machine, without input or output: the
// task that runs it (remote/host_serve.h) hands it received texts, the 50 ms ticker and
// the current time, and performs the sends each step returns, in order, awaiting each
// (a send that fails, or a limited one that takes more than 10 s, ends the server). Over
// one connection it
//   - opens the record stream with the viewer's CatchupRequest and pushes new events
//     about once a second;
//   - sends the host clock at start and then every second (15 s once document sync is
//     negotiated);
//   - answers the two capability probes itself, and hands commands, receipt queries and
//     page reads to host administration on the UI thread as `HostRequest`s through the
//     host request queue, passing back the one Reply that comes through the reply slot;
//   - serves document subscriptions: an owner sample of each subscribed document to host
//     administration, each batch it answers numbered and sent as packets, released by the
//     viewer's acknowledgement;
//   - joins uploaded command fragments;
//   - bridges dictation messages to the connection's dictation host.
// A message that cannot be read or breaks the protocol ends the server (and with it the
// connection); a request that cannot be served now is refused and the connection goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/channel.h"
#include "sync/control.h"
#include "sync/packets.h"
#include "sync/synced_document.h"
#include "sync/record_stream.h"
#include "sync/remote_ledger.h"
#include "sync/transport.h"
#include "sync/uploads.h"

namespace kestrane::sync {

// --- reply slots -------------------------------------------------------------------------

// A one-shot slot for the answer to one host request. The sender goes to host
// administration with the request, which answers once with send() or drops the sender
// unanswered (the request was interrupted); the receiver stays with the server, which is
// told through `notify` when either happened.
class ReplySender;
class ReplyReceiver;
std::pair<ReplySender, ReplyReceiver> make_reply_slot(std::function<void()> notify);

namespace detail {
struct ReplySlotState;
}

class ReplySender {
 public:
  ReplySender() = default;
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ~ReplySender();
  // Answers the request; a second answer, or one after the server ended, is dropped.
  void send(Reply reply);
  explicit operator bool() const { return state_ != nullptr; }

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_slot(std::function<void()> notify);
  void drop();
  std::shared_ptr<detail::ReplySlotState> state_;
};

class ReplyReceiver {
 public:
  ReplyReceiver() = default;
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
  ~ReplyReceiver();
  // Nothing while the answer is outstanding; then the answer, or none when the sender
  // was dropped unanswered. Once taken, the slot is done.
  std::optional<std::optional<Reply>> take();
  bool ready() const;

 private:
  friend std::pair<ReplySender, ReplyReceiver> make_reply_slot(std::function<void()> notify);
  std::shared_ptr<detail::ReplySlotState> state_;
};

// --- what the server is given ------------------------------------------------------------

// This device's identity and sign-in, the same for every connection of the host.
struct HostContext {
  std::string device_id;
  // Whether the product sign-in the host was started under is still signed in.
  std::function<bool()> is_product_signed_in;
};

// The admitted session a request came from, as host administration sees it: whether it is
// still admitted (not expired, not revoked).
class SessionHandle {
 public:
  virtual ~SessionHandle() = default;
  virtual bool admitted() const = 0;
};

// A viewer's request handed to host administration.
struct HostRequest {
  // Command, ReceiptQuery and Read as received, or a Sync carrying a Sample.
  ClientControl control;
  RemoteAuthority authority;
  std::shared_ptr<const HostContext> context;
  std::shared_ptr<const SessionHandle> session;
  ReplySender reply;
  // The payload digest of a `Command`, taken once when host administration first needs
  // it: a command of up to 2 MiB may wait many frames for its receipt.
  std::optional<std::string> command_digest{};
  // The key of its receipt's dispatch (remote_dispatch_key), taken once likewise: it is a
  // digest, and a waiting request is looked at every frame.
  std::optional<std::string> dispatch_key{};
};

// The never-waiting queue from every connection to host administration: 16 sessions of
// 32 pending replies and one sample each fit in it, so within the server's own bounds a
// put finds room. Its wakeup (Channel::set_wakeup) is the host's wake handle: it asks the
// UI thread for a frame after every put.
using HostRequestQueue = platform::Channel<HostRequest>;
inline constexpr std::size_t kHostRequestQueueCapacity = 528;
std::shared_ptr<HostRequestQueue> make_host_request_queue();

// The session's expiry in clock_now_ms milliseconds; re-authorisation raises it.
class SessionExpiry {
 public:
  explicit SessionExpiry(std::uint64_t at_ms) : at_ms_(at_ms) {}
  std::uint64_t get() const {
    std::shared_lock lock(mutex_);
    return at_ms_;
  }
  // Moves it forward, never back.
  void raise(std::uint64_t at_ms) {
    std::unique_lock lock(mutex_);
    if (at_ms > at_ms_) at_ms_ = at_ms;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::uint64_t at_ms_ = 0;
};

// A hosted workspace's record stream source, shared by the UI thread (publishing) and
// every serve task of the workspace, behind its mutex.
struct SharedRecordStream {
  std::mutex mutex;
  RecordStreamSource source;
};

// The dictation host of one connection (the protocol "corvane-dictation-v1"). Its reply
// objects reach the viewer as {"dictation_reply": reply}, the form viewers route on.
class DictationHost {
 public:
  virtual ~DictationHost() = default;
  // The capabilities reply to the probe.
  virtual json::Value capabilities() = 0;
  // The answer to one received dictation text (it begins with {"dictation":), if any.
  virtual std::optional<json::Value> handle_message(std::string_view text) = 0;
  // A message the host has for the viewer on its own (a running recording's result).
  virtual std::optional<json::Value> poll() = 0;
  // Whether poll() may have a message without a received text: the server then polls it
  // every tick. A host that answers false has nothing to poll until it handles a text.
  virtual bool busy() const { return true; }
};
using DictationHostFactory = std::function<std::unique_ptr<DictationHost>(const std::string& remote_workspace)>;
// A dictation host for a host without viewer dictation: its capabilities say
// "available" false and every request is answered "Host dictation disabled or viewer
// dictation not allowed".
std::unique_ptr<DictationHost> unavailable_dictation_host(const std::string& remote_workspace);
inline constexpr std::string_view kDictationPrefix = "{\"dictation\":";
// What every dictation reply to a viewer begins with.
inline constexpr std::string_view kDictationReplyPrefix = "{\"dictation_reply\":";

struct HostServerInputs {
  AdmittedSession session;
  std::shared_ptr<SessionExpiry> expiry;
  std::shared_ptr<const HostContext> context;
  std::uint64_t local_workspace = 0;
  std::shared_ptr<SharedRecordStream> stream;
  std::shared_ptr<HostRequestQueue> requests;
  std::shared_ptr<const SessionHandle> session_handle;
  DictationHostFactory dictation = unavailable_dictation_host;
  // The host clock; platform::clock_now_ms when empty.
  std::function<std::uint64_t()> host_now_ms;
  // Seeds the fair rotation among the server's sources.
  std::uint64_t rotation_seed = 0;
};

// --- the server ----------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

struct OutgoingMessage {
  std::string bytes;
  SendLane lane = SendLane::Control;
  bool limited = false;  // must be sent within 10 s
};

// What one step asks of the task: the messages to send, in order; whether the server
// ends after them; whether a packet of this subscription was among them (its ack deadline
// is renewed once they have left, see after_sends).
struct ServerStep {
  std::vector<OutgoingMessage> sends;
  bool end = false;
  std::optional<std::string> packet_of;
};

inline constexpr std::chrono::milliseconds kTickPeriod{50};
// Keep-alive. 1.22's ICE notices a peer that went silent (killed, unplugged) only after
// about 49 s, so the two ends keep the channel busy themselves: a viewer that has sent
// nothing for kKeepAliveInterval asks the document sync probe again, which every host
// answers at once; each end takes kPeerSilenceLimit without a frame from the other as its
// end. A host holds a viewer to it only once the viewer probed twice: an older viewer
// never does, and keeps the behaviour it had.
inline constexpr std::chrono::seconds kKeepAliveInterval{2};
inline constexpr std::chrono::seconds kPeerSilenceLimit{8};
inline constexpr std::chrono::seconds kSendLimit{10};
// The longest wait between samples of a document that stays unchanged, unless its own
// wait is longer (see DocumentSubscription::unchanged_wait).
inline constexpr std::chrono::milliseconds kRestingSampleWait{1000};
inline constexpr std::size_t kMaxPendingReplies = 32;
inline constexpr std::size_t kMaxRequestIdBytes = 8192;
inline constexpr std::size_t kMaxSubscriptions = 9;
inline constexpr std::size_t kMaxSubscriptionIds = 4096;
inline constexpr std::size_t kMaxDocumentKeyBytes = 8192;

struct OutstandingDelivery {
  std::optional<RowKey> lower;
  Cursor cursor;
  Clock::time_point ack_deadline;
  std::uint64_t delivery = 0;
};

struct DocumentSubscription {
  std::optional<RowKey> lower;
  std::optional<std::uint64_t> acknowledged;
  std::optional<OutstandingDelivery> outstanding;
  Document document;
  std::optional<Cursor> cursor;
  Clock::time_point next_sample;
  bool history_wanted = false;
  // The wait after the last unchanged sample, zero until one. The first unchanged sample
  // waits the document's own wait; each further one twice as long, up to
  // kRestingSampleWait: every sample is a round trip to the window's thread, and a
  // viewer's open conversation would cost the host twenty a second while nothing
  // happens. A batch, or a command of the viewer's answered, brings the short wait back.
  std::chrono::milliseconds unchanged_wait{0};
};

class HostDocumentServer {
 public:
  explicit HostDocumentServer(HostServerInputs inputs);

  // The first HostClock.
  ServerStep start(Clock::time_point now);

  // Events from the task, between passes.
  void ticker_fired() { ticker_ = true; }
  // One received text; the task receives the next only once this one was handled
  // (wants_message()).
  void message_received(std::string text) { inbox_ = std::move(text); }
  void channel_ended() { ended_ = true; }
  bool wants_message() const { return !inbox_ && !ended_; }

  // One pass of the loop: the sign-in and expiry check, the dictation host's own
  // messages, then one ready source (ticker, transfer, pending replies, owner samples,
  // received message), taken in turn from a rotating start so none starves. None when
  // nothing is ready (the task waits for the next event).
  std::optional<ServerStep> pass(Clock::time_point now);

  // After the sends of a step have left: a packet renews its subscription's ack deadline.
  void after_sends(const ServerStep& step, Clock::time_point now);

  // The next instant at which a tick has work (a sample due, the stream's or the clock's
  // turn, an ack deadline, the session's expiry), so the task need not wake it before;
  // none while every tick may have work (before it serves, or while its dictation host is
  // busy). A sign-out is noticed at the next tick, within a second.
  std::optional<Clock::time_point> next_due(Clock::time_point now) const;

  // Called by reply slots (any thread) through the task; the server polls them in pass().
  void set_notify(std::function<void()> notify) { notify_ = std::move(notify); }

  // Inspection, for tests and the task.
  bool serving() const { return phase_ == Phase::serving; }
  bool sync_negotiated() const { return sync_negotiated_; }
  // The viewer asked the document sync probe again: it keeps the channel alive, and its
  // silence is its end.
  bool viewer_keeps_alive() const { return sync_probes_ >= 2; }
  const std::map<std::string, DocumentSubscription>& subscriptions() const { return subscriptions_; }
  std::size_t pending_replies() const { return pending_.size(); }
  std::uint64_t stream_cursor() const { return stream_cursor_; }
  const RemoteAuthority& authority() const { return authority_; }

 private:
  enum class Phase { starting, serving, ended };
  struct PendingReply {
    std::string id;
    bool read = false;
    ReplyReceiver receiver;
  };
  struct SampleInFlight {
    std::string id;
    bool history = false;
    ReplyReceiver receiver;
  };

  std::uint64_t host_ms() const;
  ServerStep end_step();
  bool signed_in_and_live();
  void send_reply(ServerStep& step, const Reply& reply);
  void send_dictation_reply(ServerStep& step, json::Value reply, bool limited);
  ServerStep handle_first_message(const std::string& text, Clock::time_point now);
  ServerStep tick(Clock::time_point now);
  ServerStep handle_message(std::string text, Clock::time_point now);
  ServerStep handle_control(ClientControl message, Clock::time_point now);
  ServerStep host_request(ClientControl message);
  ServerStep finish_reply(Clock::time_point now);
  ServerStep finish_sample(Clock::time_point now);
  ServerStep send_next_packet(Clock::time_point now);
  ServerStep handle_sync(const std::string& id, DocumentSyncRequest request, Clock::time_point now);
  void dispatch_owner_sample(Clock::time_point now);
  std::function<void()> notifier() const;

  HostServerInputs in_;
  Phase phase_ = Phase::starting;
  StreamBinding stream_binding_;
  std::uint64_t stream_cursor_ = 0;
  Clock::time_point stream_due_{};
  Clock::time_point clock_due_{};
  bool sync_negotiated_ = false;
  std::uint64_t sync_probes_ = 0;
  RemoteAuthority authority_;
  CommandUpload upload_;
  std::unique_ptr<DictationHost> dictation_;
  std::vector<PendingReply> pending_;
  // The subscription table.
  std::map<std::string, DocumentSubscription> subscriptions_;
  std::set<std::string> ids_used_;
  std::set<std::string> sampling_;
  std::optional<SampleInFlight> sample_;
  std::optional<DocumentDelivery> transfer_;
  std::uint64_t delivery_counter_ = 0;

  bool ticker_ = false;
  std::optional<std::string> inbox_;
  bool ended_ = false;
  std::uint64_t rotation_;
  std::function<void()> notify_;
};

}  // namespace kestrane::sync
