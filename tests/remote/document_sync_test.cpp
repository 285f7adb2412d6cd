// The viewer's document sync over the in-memory data channel: against a host document
// server with an owner of the test's, and against a host end the test reads and writes by
// hand (what an older or an odd host sends).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "async_support.h"
#include "gateway_support.h"
#include "remote/host_serve.h"
#include "remote/loopback.h"
#include "remote/memory_transport.h"
#include "remote/network/document_sync.h"
#include "sync/uploads.h"
#include "support/eventually.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::eventually;
using kestrane::testing::step_until;

const sync::StreamBinding kBinding{"ws-1", "inc-7"};
constexpr std::string_view kRoute = "Connected directly";

sync::AdmittedSession session() {
  return sync::AdmittedSession{"principal:alice", "s-1", "viewer-device", "host-device", "ws-1", "inc-7", 3, 9,
                               platform::clock_now_ms() + 3600'000, 1, 3};
}

using Runner = kestrane::testing::ContextThread;

manager::RemoteCommand tidy(std::string id) {
  return manager::RemoteCommand{1, std::move(id), "ws-1", "inc-7", actions::Room{"rev-1", actions::room::Tidy{}}};
}

struct ViewerSync : ::testing::Test {
  Runner host, viewer;
  platform::SystemClock clock;
  MemoryTransportPair pair =
      make_memory_transport_pair(host.context.get_executor(), viewer.context.get_executor(), session());
  DocumentSyncState state{clock};
  std::shared_ptr<ViewerState> view = new_viewer_state("ws-1", "Studio");
  std::shared_ptr<ViewerRequestQueue> requests = std::make_shared<ViewerRequestQueue>(kViewerRequestCapacity);
  std::shared_ptr<testing::FakeSignIn> sign_in = std::make_shared<testing::FakeSignIn>("token", "principal:alice");
  std::shared_ptr<Signal> stop = std::make_shared<Signal>();
  std::atomic<bool> ended{false};
  // The transport the sync runs on, when not the viewer's end itself.
  std::shared_ptr<MessageTransport> viewer_transport;
  std::chrono::steady_clock::duration rest_turn = kRestTurn;
  std::mutex dictation_mutex;
  std::vector<std::string> dictation;

  // The host document server, when served.
  std::shared_ptr<sync::SharedRecordStream> stream = std::make_shared<sync::SharedRecordStream>();
  std::shared_ptr<sync::HostRequestQueue> host_requests = sync::make_host_request_queue();
  std::shared_ptr<ServeTask> task;
  std::atomic<bool> served_to_end{false};
  std::vector<sync::ClientControl> seen_by_owner;
  ScriptedOwner documents_owner{kBinding};
  std::shared_ptr<sync::HostRequestQueue> document_requests = sync::make_host_request_queue();

  void TearDown() override {
    stop->close();
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    if (task) {
      task->stop();
      EXPECT_TRUE(eventually([&] { return served_to_end.load(); }));
    }
  }

  void start_sync() {
    state.bind(kBinding, *view);
    auto binding = std::make_shared<HostBinding>();
    binding->sign_in = sign_in;
    DocumentSyncInputs in;
    in.transport = viewer_transport ? viewer_transport : pair.viewer;
    in.route_text = std::string(kRoute);
    in.binding = kBinding;
    in.state = &state;
    in.requests = requests;
    in.host_binding = binding;
    in.view = view;
    in.dictation_reply = [this](std::string_view text) {
      std::lock_guard lock(dictation_mutex);
      dictation.emplace_back(text);
    };
    in.stop = stop;
    in.rest_turn = rest_turn;
    asio::co_spawn(
        asio::make_strand(viewer.context),
        [this, in = std::move(in)]() mutable -> Task<void> {
          co_await run_document_sync(std::move(in));
          ended = true;
        },
        asio::detached);
  }

  // Serves the workspace with one room from a host document server.
  void serve() {
    {
      std::lock_guard lock(stream->mutex);
      stream->source.binding = kBinding;
      sync::publish_records(stream->source, sync::RecordSet{{"room:1", sync::record::Room{1, "Lobby"}}});
    }
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = "host-device";
    context->is_product_signed_in = [] { return true; };
    ServeInputs in;
    in.server.session = session();
    in.server.expiry = std::make_shared<sync::SessionExpiry>(in.server.session.expires_at_ms);
    in.server.context = context;
    in.server.local_workspace = 1;
    in.server.stream = stream;
    in.server.requests = host_requests;
    in.transport = pair.host;
    task = start_serve_task(std::move(in), [this] { served_to_end = true; });
  }

  // Host administration for the served host, on the test's thread: every command is
  // accepted and left running; documents come from a scripted owner.
  void answer() {
    while (auto request = host_requests->try_recv()) {
      seen_by_owner.push_back(request->control);
      if (auto* command = std::get_if<sync::control::Command>(&request->control)) {
        request->reply.send(sync::reply::CommandReceipt{command->command.id, manager::CommandState::Accepted, ""});
      } else {
        ASSERT_EQ(document_requests->try_send(std::move(*request)), platform::SendResult::Sent);
      }
    }
    documents_owner.answer(*document_requests, platform::clock_now_ms());
  }
  template <class Done>
  bool served_until(Done done) {
    return step_until([&] { answer(); }, done);
  }

  // The next message the viewer sent to a host end of the test's; empty when none came.
  std::string next() {
    auto got = std::make_shared<std::promise<std::expected<ReceivedMessage, TransportFailure>>>();
    auto future = got->get_future();
    pair.host->async_receive([got](auto message) { got->set_value(std::move(message)); });
    if (future.wait_for(kestrane::testing::kPatience) != std::future_status::ready) return {};
    auto message = future.get();
    return message ? message->bytes : std::string();
  }
  void host_sends(std::string text) {
    auto sent = std::make_shared<std::promise<std::optional<TransportFailure>>>();
    auto future = sent->get_future();
    pair.host->async_send(std::move(text), sync::SendLane::Control, [sent](auto failure) { sent->set_value(failure); });
    ASSERT_EQ(future.wait_for(kestrane::testing::kPatience), std::future_status::ready);
    ASSERT_FALSE(future.get());
  }
  void host_replies(const sync::Reply& reply) {
    std::string text;
    json::Error error;
    ASSERT_TRUE(sync::write_host_reply(reply, text, error));
    host_sends(std::move(text));
  }
  // What a host with document sync answers the probe.
  const sync::reply::SyncCapabilities kOffered{std::string(sync::kDocumentSyncProbe), sync::kDocumentSyncVersion};
  // Answers each keep-alive `probe` the viewer sends until `until` passed; how many came.
  // At rest the viewer sends nothing else, so the last message read was a probe.
  std::size_t answer_keepalives(const std::string& probe, std::chrono::steady_clock::time_point until) {
    std::size_t keepalives = 0;
    while (std::chrono::steady_clock::now() < until) {
      const std::string sent = next();
      if (sent.empty()) {
        ADD_FAILURE() << "the viewer went quiet; " << where();
        break;
      }
      if (sent != probe) continue;
      ++keepalives;
      host_replies(kOffered);
    }
    return keepalives;
  }
  // The viewer's opening: catch-up, probe, the receipt queries; the rest of what it sends.
  std::vector<std::string> opening(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(next());
    return out;
  }

  void send_request(sync::ClientControl request) {
    ASSERT_TRUE(eventually([&] { return requests->try_send(request) == platform::SendResult::Sent; }));
  }
  ViewerSnapshot snapshot() const { return snapshot_viewer(*view); }
  // What a failed wait shows.
  std::string where() const {
    return "status \"" + snapshot().status + "\", sync " + (ended ? "ended" : "running") + ", server " +
           (served_to_end ? "ended" : "running");
  }
};

TEST_F(ViewerSync, OpensWithTheCatchUpThenTheProbeThenTheReceiptQueries) {
  struct Case {
    std::optional<std::uint64_t> cursor;
    std::string cursor_text;
  };
  // Without a cursor yet the catch-up asks from the largest one: "everything".
  const std::vector<Case> cases{{std::nullopt, "18446744073709551615"}, {41, "41"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor_text);
    state.bind(kBinding, *view);
    state.mirror.cursor = c.cursor;
    state.pending_commands = {"cmd-a", "cmd-b"};
    ended = false;
    start_sync();
    const auto sent = opening(4);
    EXPECT_NE(sent[0].find("\"cursor\":" + c.cursor_text), std::string::npos) << sent[0];
    auto catch_up = sync::read_stream_message_json(sent[0]);
    ASSERT_TRUE(catch_up) << sent[0];
    EXPECT_EQ(*catch_up, (sync::StreamMessage{sync::stream::CatchupRequest{kBinding, c.cursor.value_or(UINT64_MAX)}}));
    auto probe = sync::read_client_control_json(sent[1]);
    ASSERT_TRUE(probe);
    const auto* read = std::get_if<sync::control::Read>(&*probe);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->id, sync::kDocumentSyncProbe);
    EXPECT_EQ(read->request, (sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}));
    std::vector<sync::ClientControl> queries;
    for (std::size_t i = 2; i < sent.size(); ++i) {
      auto query = sync::read_client_control_json(sent[i]);
      ASSERT_TRUE(query) << sent[i];
      queries.push_back(*query);
    }
    EXPECT_EQ(queries, (std::vector<sync::ClientControl>{sync::control::ReceiptQuery{"cmd-a"},
                                                         sync::control::ReceiptQuery{"cmd-b"}}));
    // A second connection starts the same way: end this one.
    stop->close();
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    stop = std::make_shared<Signal>();
    pair = make_memory_transport_pair(host.context.get_executor(), viewer.context.get_executor(), session());
  }
}

TEST_F(ViewerSync, ASixtyFifthCommandAwaitingItsReceiptIsNotSent) {
  serve();
  start_sync();
  ASSERT_TRUE(served_until([&] { return snapshot().status == kRoute && !snapshot().records->empty(); })) << where();
  auto commands_seen = [&] {
    return std::count_if(seen_by_owner.begin(), seen_by_owner.end(),
                         [](const auto& c) { return std::holds_alternative<sync::control::Command>(c); });
  };
  for (int n = 1; n <= 65; ++n) {
    send_request(sync::control::Command{tidy("cmd-" + std::to_string(n))});
    // Each waits for its receipt: a receipt arriving after the 65th was refused could
    // otherwise take the refusal's place among the 64 replies kept.
    const std::string id = "cmd-" + std::to_string(n);
    if (n < 65) {
      ASSERT_TRUE(served_until([&] { return snapshot().command_replies.count(id) != 0; })) << id << ": " << where();
    }
  }
  // The 65th is answered at the viewer, and never reaches the host.
  ASSERT_TRUE(served_until([&] { return snapshot().command_replies.count("cmd-65") != 0; })) << where();
  const ViewerSnapshot seen = snapshot();
  const auto* refused = std::get_if<sync::reply::CommandRefused>(&seen.command_replies.at("cmd-65"));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(*refused, (sync::reply::CommandRefused{"cmd-65", std::string(kCommandsAwaitingReceipts)}));
  // A command the host took is still awaited; the sync goes on and a later request still
  // gets through once the queue moves.
  const auto* accepted = std::get_if<sync::reply::CommandReceipt>(&seen.command_replies.at("cmd-64"));
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(*accepted, (sync::reply::CommandReceipt{"cmd-64", manager::CommandState::Accepted, ""}));
  EXPECT_EQ(commands_seen(), 64);
  EXPECT_FALSE(ended.load());
}

// A command too large to upload was never sent: it is refused at the viewer with the
// upload's reason, awaits no receipt, and the connection goes on (it used to end the
// connection and leave the command awaiting a receipt on every reconnection).
TEST_F(ViewerSync, ACommandTooLargeToUploadIsRefusedAndTheSyncGoesOn) {
  serve();
  start_sync();
  ASSERT_TRUE(served_until([&] { return snapshot().status == kRoute; }));
  manager::RemoteCommand huge = tidy("cmd-huge");
  huge.action = actions::Room{"rev-1", actions::room::Create{std::string(sync::kMaxUploadBytes, 'n')}};
  send_request(sync::control::Command{huge});
  ASSERT_TRUE(served_until([&] { return snapshot().command_replies.count("cmd-huge") != 0; }));
  const ViewerSnapshot seen = snapshot();
  const auto* refused = std::get_if<sync::reply::CommandRefused>(&seen.command_replies.at("cmd-huge"));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->detail, "Command exceeds upload limit");
  send_request(sync::control::Command{tidy("cmd-next")});
  ASSERT_TRUE(served_until([&] { return snapshot().command_replies.count("cmd-next") != 0; }));
  EXPECT_FALSE(ended.load());
  stop->close();
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(state.pending_commands, (std::set<std::string>{"cmd-next"}));
}

TEST_F(ViewerSync, ARenameOnTheHostIsOneUpsertAtTheViewer) {
  serve();
  start_sync();
  ASSERT_TRUE(served_until([&] { return snapshot().status == kRoute && snapshot().records->size() == 1; }));
  std::uint64_t before = 0;
  {
    std::lock_guard lock(stream->mutex);
    before = stream->source.sequence;
    sync::publish_records(stream->source, sync::RecordSet{{"room:1", sync::record::Room{1, "Studio"}}});
    ASSERT_EQ(stream->source.sequence, before + 1);
    auto events = sync::stream_catch_up(stream->source, kBinding, before);
    ASSERT_EQ(events.size(), 1u);
    const auto* event = std::get_if<sync::stream::Event>(&events[0]);
    ASSERT_NE(event, nullptr);
    const sync::Change upsert = sync::change::Upsert{sync::record::Room{1, "Studio"}};
    EXPECT_EQ(event->change, upsert);
  }
  ASSERT_TRUE(served_until([&] {
    auto records = snapshot().records;
    return records->count("room:1") && records->at("room:1") == sync::Record{sync::record::Room{1, "Studio"}};
  }));
  EXPECT_EQ(snapshot().records->size(), 1u);
  stop->close();
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(state.mirror.cursor, before + 1);
  // The view went through each status once, in order, though every stream message sets
  // the status again; the numbers of the changes only grow.
  const auto changes = snapshot().recent_statuses;
  std::vector<std::string> statuses;
  for (const auto& c : changes) statuses.push_back(c.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{std::string(kConnecting), std::string(kSynchronizing),
                                                std::string(kRoute)}));
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_LT(changes[i - 1].serial, changes[i].serial);
}

TEST(ViewerStatus, OnlyTheLastFewChangesAreKeptAndAnotherViewsNumbersFollowOn) {
  auto view = new_viewer_state("ws-1", "Studio");
  for (int i = 0; i < 20; ++i) set_viewer_status(*view, i % 2 ? "Connected directly" : std::string(kSynchronizing));
  const auto kept = snapshot_viewer(*view).recent_statuses;
  ASSERT_EQ(kept.size(), kRecentStatuses);
  EXPECT_EQ(kept.back().status, "Connected directly");
  EXPECT_EQ(kept.front().status, std::string(kSynchronizing));
  auto other = new_viewer_state("ws-2", "Lab");
  const auto first = snapshot_viewer(*other).recent_statuses;
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, std::string(kConnecting));
  EXPECT_GT(first[0].serial, kept.back().serial);
}

TEST_F(ViewerSync, ADictationReplyGoesToDictationAndTheSyncRunsOn) {
  start_sync();
  ASSERT_EQ(opening(2).size(), 2u);
  host_sends(R"({"dictation_reply":{"id":"d-1","text":"hello"}})");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(dictation_mutex);
    return !dictation.empty();
  }));
  {
    std::lock_guard lock(dictation_mutex);
    EXPECT_EQ(dictation, (std::vector<std::string>{R"({"dictation_reply":{"id":"d-1","text":"hello"}})"}));
  }
  // Still running: a host clock after it is taken.
  host_replies(sync::reply::HostClock{1'767'225'600'000});
  ASSERT_TRUE(eventually([&] { return snapshot().host_clock.now_ms == 1'767'225'600'000; }));
  EXPECT_FALSE(ended.load());
  // What is neither a reply nor the record stream ends it.
  host_sends(R"({"dictation":{"id":"d-2"}})");
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

// The viewer's end as the sync sees it, with what it handed over counted and, while
// `hold` is set, its sends kept unanswered (a send the channel does not take).
class HeldTransport final : public MessageTransport {
 public:
  explicit HeldTransport(std::shared_ptr<MessageTransport> inner) : inner_(std::move(inner)) {}
  boost::asio::any_io_executor executor() const override { return inner_->executor(); }
  void async_send(std::string message, sync::SendLane lane, SendHandler handler) override {
    std::lock_guard lock(mutex_);
    if (hold_) {
      held_.push_back({std::move(message), lane, std::move(handler)});
      return;
    }
    inner_->async_send(std::move(message), lane, std::move(handler));
  }
  void async_receive(ReceiveHandler handler) override {
    inner_->async_receive([this, handler = std::move(handler)](std::expected<ReceivedMessage, TransportFailure> m) {
      if (m) received_bytes += m->bytes.size();
      if (m) ++received;
      handler(std::move(m));
    });
  }
  void close() override { inner_->close(); }
  ConnectionTransportState& state() override { return inner_->state(); }
  std::chrono::steady_clock::time_point last_heard() const override { return inner_->last_heard(); }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    std::vector<Held> held;
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
      held.swap(held_);
    }
    for (auto& h : held) inner_->async_send(std::move(h.message), h.lane, std::move(h.handler));
  }
  std::size_t held_sends() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  std::atomic<std::size_t> received{0};
  std::atomic<std::size_t> received_bytes{0};

 private:
  struct Held {
    std::string message;
    sync::SendLane lane;
    SendHandler handler;
  };
  std::shared_ptr<MessageTransport> inner_;
  std::mutex mutex_;
  bool hold_ = false;
  std::vector<Held> held_;
};

TEST_F(ViewerSync, AHostOutrunningTheSyncWaitsInTheTransportAndNothingIsLost) {
  auto held = std::make_shared<HeldTransport>(pair.viewer);
  viewer_transport = held;
  start_sync();
  ASSERT_EQ(opening(2).size(), 2u);
  // The sync's next send is never taken: its loop stalls while the host goes on sending.
  held->hold();
  send_request(sync::control::ReceiptQuery{"r-1"});
  ASSERT_TRUE(eventually([&] { return held->held_sends() >= 1; }));
  constexpr std::size_t kCount = 60;
  constexpr std::size_t kSize = 200 * 1024;
  auto clock_text = [](std::uint64_t now_ms) {
    std::string text;
    json::Error error;
    EXPECT_TRUE(sync::write_host_reply(sync::reply::HostClock{now_ms}, text, error));
    text.append(kSize - text.size(), ' ');
    return text;
  };
  std::atomic<std::size_t> taken{0};
  std::thread host_thread([&] {
    for (std::size_t i = 1; i <= kCount; ++i) {
      host_sends(clock_text(1'767'225'600'000 + i));
      ++taken;
    }
  });
  // The sync's reading stopped once the waiting messages held the inbox's bound, and stays
  // stopped; the channel holds a receive buffer's worth unread, and the host's next send
  // waits for it.
  EXPECT_TRUE(eventually([&] { return held->received_bytes.load() >= kInboxBytes - kSize; }));
  EXPECT_FALSE(eventually([&] { return held->received_bytes.load() > kInboxBytes + kSize; }, 5ms, 2s));
  EXPECT_LT(held->received.load(), kCount);
  EXPECT_LE(taken.load() * kSize, kInboxBytes + sync::kMaxBufferedBytes + 2 * kSize);
  // Once the send is taken the loop reads on: every message arrives, the last one last.
  held->release();
  host_thread.join();
  EXPECT_EQ(taken.load(), kCount);
  EXPECT_TRUE(eventually([&] { return snapshot().host_clock.now_ms == 1'767'225'600'000 + kCount; })) << where();
  EXPECT_EQ(held->received.load(), kCount);
  EXPECT_FALSE(ended.load());
}

TEST_F(ViewerSync, AnIdleSyncKeepsTheChannelAliveAndEndsOnceTheHostFallsSilent) {
  start_sync();
  const auto opened = opening(2);
  ASSERT_EQ(opened.size(), 2u);
  const std::string probe = opened[1];  // the document sync probe
  ASSERT_NE(probe.find(sync::kDocumentSyncProbe), std::string::npos) << probe;
  host_replies(kOffered);
  // A host that answers: the viewer asks the probe again whenever it has sent nothing for
  // a while, each answer is the sync's own, and the sync runs on.
  EXPECT_GE(answer_keepalives(probe, std::chrono::steady_clock::now() + sync::kPeerSilenceLimit + 4s), 3u);
  EXPECT_FALSE(ended.load()) << where();
  // The host falls silent (killed, unplugged): the sync ends on its own, long before ICE
  // would notice, and the view it synchronized stays.
  EXPECT_TRUE(eventually([&] { return ended.load(); })) << where();
}

// At rest the sync sleeps to its next deadline, here not even once a second, and the
// keep-alive's own deadline still keeps the channel alive. The window's request wakes it:
// sent just after a keep-alive, it goes before the next one.
TEST_F(ViewerSync, AtRestItSleepsToItsDeadlinesYetCarriesARequestAtOnce) {
  rest_turn = std::chrono::hours(1);
  start_sync();
  const auto opened = opening(2);
  const std::string probe = opened[1];
  ASSERT_NE(probe.find(sync::kDocumentSyncProbe), std::string::npos) << probe;
  host_replies(kOffered);
  // Past the host's silence limit: the keep-alives came, and the sync runs on.
  EXPECT_GE(answer_keepalives(probe, std::chrono::steady_clock::now() + sync::kPeerSilenceLimit + 1s), 3u);
  ASSERT_FALSE(ended.load()) << where();
  send_request(sync::control::Command{tidy("cmd-rested")});
  const std::string sent = next();
  EXPECT_NE(sent.find("\"command_fragment\""), std::string::npos) << "the request waited for the next keep-alive: " << sent;
}

TEST(HostKeepAlive, AViewerThatKeepsAliveAndFallsSilentLosesItsSessionAnOlderOneDoesNot) {
  kestrane::testing::ContextThread host, viewer;
  struct Served {
    MemoryTransportPair pair;
    std::shared_ptr<ServeTask> task;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  };
  auto serve_one = [&] {
    Served served{make_memory_transport_pair(host.context.get_executor(), viewer.context.get_executor(), session())};
    auto stream = std::make_shared<sync::SharedRecordStream>();
    {
      std::lock_guard lock(stream->mutex);
      stream->source.binding = kBinding;
    }
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = "host-device";
    context->is_product_signed_in = [] { return true; };
    ServeInputs in;
    in.server.session = session();
    in.server.expiry = std::make_shared<sync::SessionExpiry>(in.server.session.expires_at_ms);
    in.server.context = context;
    in.server.local_workspace = 1;
    in.server.stream = stream;
    in.server.requests = sync::make_host_request_queue();
    in.transport = served.pair.host;
    served.task = start_serve_task(std::move(in), [ended = served.ended] { *ended = true; });
    return served;
  };
  auto viewer_sends = [](MessageTransport& end, std::string text) {
    auto sent = std::make_shared<std::promise<std::optional<TransportFailure>>>();
    auto future = sent->get_future();
    end.async_send(std::move(text), sync::SendLane::Control, [sent](auto failure) { sent->set_value(failure); });
    ASSERT_EQ(future.wait_for(kestrane::testing::kPatience), std::future_status::ready);
    ASSERT_FALSE(future.get());
  };
  std::string catchup, probe;
  sync::write_stream_message(sync::stream::CatchupRequest{kBinding, sync::kNoStreamCursor}, catchup);
  json::Error error;
  ASSERT_TRUE(sync::write_client_control(
      sync::control::Read{std::string(sync::kDocumentSyncProbe),
                          sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}},
      probe, error));
  Served keeping = serve_one(), older = serve_one();
  // Both open and probe; the one that keeps alive probes again, then both fall silent.
  for (Served* s : {&keeping, &older}) {
    viewer_sends(*s->pair.viewer, catchup);
    viewer_sends(*s->pair.viewer, probe);
  }
  viewer_sends(*keeping.pair.viewer, probe);
  EXPECT_TRUE(eventually([&] { return keeping.ended->load(); })) << "the silent viewer's session stayed";
  // The older viewer, never heard to keep alive, keeps its session as it always did.
  EXPECT_FALSE(older.ended->load());
  older.task->stop();
  EXPECT_TRUE(eventually([&] { return older.ended->load(); }));
}

TEST_F(ViewerSync, ACommandRefusalOfAReadInFlightIsThatDocumentsError) {
  start_sync();
  ASSERT_EQ(opening(2).size(), 2u);
  // A host without the probe: the viewer pages its documents with reads.
  host_replies(sync::reply::CommandRefused{std::string(sync::kDocumentSyncProbe), "unknown request"});
  send_request(sync::control::Read{sync::encode_document_key(sync::doc::Workspace{}),
                                   sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, sync::kPageBytes}});
  std::string read_text = next();
  auto read = sync::read_client_control_json(read_text);
  ASSERT_TRUE(read) << read_text;
  const auto* page_read = std::get_if<sync::control::Read>(&*read);
  ASSERT_NE(page_read, nullptr) << read_text;
  const std::string key = page_read->id;
  host_replies(sync::reply::CommandRefused{key, "Reads are not served by this host"});
  ASSERT_TRUE(eventually([&] { return snapshot().document_errors.count(key) != 0; }));
  EXPECT_EQ(snapshot().document_errors.at(key), "Reads are not served by this host");
  EXPECT_EQ(snapshot().command_replies.count(key), 0u);
  // Still running: a host clock after it is taken.
  host_replies(sync::reply::HostClock{1'767'225'600'001});
  ASSERT_TRUE(eventually([&] { return snapshot().host_clock.now_ms == 1'767'225'600'001; }));
  stop->close();
  ASSERT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_EQ(state.in_flight.count(key), 0u);
}

// A host that takes no viewer while its teardowns are stuck answers the probe with a
// refusal of its own text, as earlier viewers know it or as one build's hosts worded it:
// the sync ends, the status shows the viewer's own words for it, and the runtime learns
// the host refused (it waits longer before trying again). Any other refusal of the probe
// is a host without document sync: the viewer pages, and the status and the connection stay.
TEST_F(ViewerSync, AHostThatRefusesEveryViewerEndsTheSyncWithItsReason) {
  struct Case {
    const char* name;
    sync::Reply reply;
    bool refused;
  };
  const std::string probe(sync::kDocumentSyncProbe);
  const std::vector<Case> cases{
      {"the host's refusal", sync::reply::DocumentRefused{probe, std::string(sync::kViewersRefused)}, true},
      {"the refusal as one build's hosts said it",
       sync::reply::DocumentRefused{probe, std::string(sync::kViewersRefusedUntilEnded)}, true},
      {"a read refused", sync::reply::DocumentRefused{probe, "Unknown document"}, false},
      {"the text for another id", sync::reply::DocumentRefused{"workspace", std::string(sync::kViewersRefused)}, false},
      {"the text as a command refusal", sync::reply::CommandRefused{probe, std::string(sync::kViewersRefused)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_viewer_status(*view, kConnecting);
    ended = false;
    start_sync();
    ASSERT_EQ(opening(2).size(), 2u);
    host_replies(c.reply);
    if (c.refused) {
      ASSERT_TRUE(eventually([&] { return ended.load(); })) << where();
      EXPECT_EQ(snapshot().status, kHostRefusesViewersShown);
      EXPECT_TRUE(state.host_refused);
      state.prepare_next_connection();
      EXPECT_FALSE(state.host_refused);
    } else {
      // Still running: a host clock after it is taken.
      host_replies(sync::reply::HostClock{1'767'225'600'002});
      ASSERT_TRUE(eventually([&] { return snapshot().host_clock.now_ms == 1'767'225'600'002; })) << where();
      EXPECT_FALSE(ended.load());
      EXPECT_EQ(snapshot().status, kConnecting);
      EXPECT_FALSE(state.host_refused);
      stop->close();
      ASSERT_TRUE(eventually([&] { return ended.load(); }));
    }
    stop = std::make_shared<Signal>();
    state.prepare_next_connection();
    pair = make_memory_transport_pair(host.context.get_executor(), viewer.context.get_executor(), session());
  }
}

}  // namespace
}  // namespace kestrane::remote
