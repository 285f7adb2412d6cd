// The host document server's state machine, driven step by step with a test clock.
#include <gtest/gtest.h>

#include <set>

#include "sync/document_source.h"
#include "sync/host_server.h"
#include "sync/stream_fixture.h"

namespace kestrane::sync {
namespace {

using namespace std::chrono_literals;

using testing::kBinding;

// Drives the server without threads or real time: each test passes in the clock, runs the passes
// itself and collects what would be sent. Requests for the host land in a queue that the test
// drains and answers.
struct Server : ::testing::Test {
  std::shared_ptr<SharedRecordStream> stream = std::make_shared<SharedRecordStream>();
  // Eight places, well under the 32 replies that may be pending, so a test can reach either limit
  // without the other.
  std::shared_ptr<HostRequestQueue> requests = HostRequestQueue::create(8);
  bool signed_in = true;
  // Wall-clock time, used for the session's expiry. It is separate from now, which drives the
  // timers: tick() moves only now, so a test that wants the session to expire sets this by hand.
  std::uint64_t host_ms = 1000;
  std::shared_ptr<SessionExpiry> expiry = std::make_shared<SessionExpiry>(1'000'000);
  Clock::time_point now{};
  std::unique_ptr<HostDocumentServer> server;
  std::vector<OutgoingMessage> sent;
  bool ended = false;
  DictationHostFactory dictation;  // the unavailable host when empty

  // Can be called again to replace the server in mid-test. It leaves ended, sent and now as they
  // were, so the caller has to clear ended itself, or settle() would run no pass.
  void SetUp() override {
    stream->source.binding = kBinding;
    publish_records(stream->source, RecordSet{{"room:1", record::Room{1, "Lobby"}}});
    auto context = std::make_shared<HostContext>();
    context->device_id = "host-device";
    // Reads the fixture's field at each call, so a test can change signed_in while the server
    // runs. The clock below works the same way.
    context->is_product_signed_in = [this] { return signed_in; };
    HostServerInputs in;
    in.session = AdmittedSession{"principal:alice", "s-1", "viewer-device", "host-device", "ws-1", "inc-7", 3, 9,
                                 1'000'000, 1, 3};
    in.expiry = expiry;
    in.context = context;
    in.local_workspace = 1;
    in.stream = stream;
    in.requests = requests;
    in.host_now_ms = [this] { return host_ms; };
    if (dictation) in.dictation = dictation;
    server = std::make_unique<HostDocumentServer>(in);
    // Starting already sends one clock, so sent[0] is that message in tests that do not clear the
    // list.
    take(server->start(now));
  }

  // Plays the part of the sender: keeps the messages, notes the end, then reports the step as
  // sent. The messages have been moved from by the time after_sends gets the step.
  void take(ServerStep step) {
    for (OutgoingMessage& m : step.sends) sent.push_back(std::move(m));
    if (step.end) ended = true;
    server->after_sends(step, now);
  }
  // Runs passes until the server waits.
  void settle() {
    // The bound keeps a server that never waits from hanging the test.
    for (int i = 0; i < 1000 && !ended; ++i) {
      std::optional<ServerStep> step = server->pass(now);
      if (!step) return;
      take(std::move(*step));
    }
  }
  // Takes raw text so that a test can send malformed messages; the overload below encodes a proper
  // one and ends up here.
  void receive(const std::string& text) {
    server->message_received(text);
    settle();
  }
  void receive(const ClientControl& message) {
    std::string text;
    json::Error e;
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(write_client_control(message, text, e));
    receive(text);
  }
  // At the default step 20 ticks make a second. Tests that check a wait stop one such step short
  // of it, as in 450 ms and then 50 ms for a wait of 500 ms.
  void tick(std::chrono::milliseconds by = 50ms) {
    now += by;
    server->ticker_fired();
    settle();
  }
  // A tick at the server's next due instant, as the task wakes it at rest.
  void tick_when_due() {
    std::optional<Clock::time_point> due = server->next_due(now);
    ASSERT_TRUE(due);
    // Guards against time running backwards. A due instant equal to now is allowed and gives a
    // tick with no time passing.
    ASSERT_GE(*due, now);
    now = *due;
    server->ticker_fired();
    settle();
  }
  // Asks for the stream with no cursor, so the server answers with a whole snapshot. This has to
  // be the first message: a control message sent before it ends the server.
  void open() {
    std::string text;
    write_stream_message(stream::CatchupRequest{kBinding, kNoStreamCursor}, text);
    receive(text);
  }
  // The probe is an ordinary read in form, recognised by its ID together with its page. With
  // offset 1 instead of 0 it is passed to the host like any other read.
  void negotiate() {
    receive(control::Read{std::string(kDocumentSyncProbe), PageRequest{doc::Workspace{}, std::nullopt, 0, 1}});
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : sent) out.push_back(m.bytes);
    return out;
  }
  std::vector<Reply> replies() const {
    std::vector<Reply> out;
    for (const auto& m : sent) {
      if (m.bytes.starts_with("AXD1")) continue;
      // Whatever does not parse as a reply is skipped without an error, so a test that needs a
      // reply has to check how many came back.
      if (auto r = read_reply_json(m.bytes)) out.push_back(std::move(*r));
    }
    return out;
  }
  template <class T>
  std::vector<T> replies_of() const {
    std::vector<T> out;
    // replies() returns a fresh vector that lives as long as the loop, so moving out of it leaves
    // sent untouched.
    for (Reply& r : replies()) {
      if (auto* t = std::get_if<T>(&r)) out.push_back(std::move(*t));
    }
    return out;
  }
  // Empties the queue and hands the requests over. Destroying one unanswered tells the server that
  // its reply was interrupted, so a test that wants a request to stay pending has to keep the
  // vector.
  std::vector<HostRequest> taken() {
    std::vector<HostRequest> out;
    while (auto r = requests->try_recv()) out.push_back(std::move(*r));
    return out;
  }
};

TEST_F(Server, AFirstControlMessageEndsTheServerAfterOneClock) {
  receive(control::ReceiptQuery{"c1"});
  EXPECT_TRUE(ended);
  // The only message is the clock from the start; the server ends without a refusal or any other
  // explanation.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].bytes.starts_with(R"({"type":"host_clock")"));
}

TEST_F(Server, AnotherIncarnationEndsTheServer) {
  std::string text;
  // Same workspace, but incarnation inc-8 where the stream is bound to inc-7. One differing part
  // of the binding is enough to end the server.
  write_stream_message(stream::CatchupRequest{StreamBinding{"ws-1", "inc-8"}, kNoStreamCursor}, text);
  receive(text);
  EXPECT_TRUE(ended);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Server, OpeningSendsTheClockAgainThenTheSnapshot) {
  open();
  ASSERT_FALSE(ended);
  // Five at least: the clock from the start, the clock again, the snapshot's beginning, some
  // content and its end.
  ASSERT_GE(sent.size(), 5u);
  EXPECT_TRUE(sent[1].bytes.starts_with(R"({"type":"host_clock")"));
  EXPECT_TRUE(sent[2].bytes.starts_with(R"({"type":"snapshot_begin")"));
  EXPECT_EQ(sent[2].lane, SendLane::BulkState);
  EXPECT_TRUE(sent.back().bytes.starts_with(R"({"type":"snapshot_end")"));
  // The fixture published once before the server started, and the cursor stands at 1 after the
  // snapshot.
  EXPECT_EQ(server->stream_cursor(), 1u);
}

TEST_F(Server, WithoutSyncACursorAndAClockEverySecond) {
  open();
  sent.clear();
  // 60 ticks of 50 ms make 3 s, hence three cursors and three clocks at one a second.
  for (int i = 0; i < 60; ++i) tick();  // three seconds
  int cursors = 0, clocks = 0;
  for (const auto& t : texts()) {
    cursors += t.starts_with(R"({"type":"cursor")");
    clocks += t.starts_with(R"({"type":"host_clock")");
  }
  EXPECT_EQ(cursors, 3);
  EXPECT_EQ(clocks, 3);
  // After the probe: no cursor messages, a clock every 15 s.
  negotiate();
  EXPECT_TRUE(server->sync_negotiated());
  ASSERT_EQ(replies_of<reply::SyncCapabilities>().size(), 1u);
  EXPECT_EQ(texts().back(), R"({"type":"sync_capabilities","id":"corvane-document-sync-v1","version":1})");
  sent.clear();
  // 600 ticks of 50 ms make 30 s, which holds two clocks at 15 s apart.
  for (int i = 0; i < 600; ++i) tick();  // 30 s
  cursors = clocks = 0;
  for (const auto& t : texts()) {
    cursors += t.starts_with(R"({"type":"cursor")");
    clocks += t.starts_with(R"({"type":"host_clock")");
  }
  EXPECT_EQ(cursors, 0);
  EXPECT_EQ(clocks, 2);
  // New records are pushed within a second.
  publish_records(stream->source, RecordSet{{"room:1", record::Room{1, "Renamed"}}});
  sent.clear();
  // 20 ticks make the one second within which the change has to arrive, as a single event for the
  // single record.
  for (int i = 0; i < 20; ++i) tick();
  int events = 0;
  for (const auto& t : texts()) events += t.starts_with(R"({"type":"event")");
  EXPECT_EQ(events, 1);
}

TEST_F(Server, TheProbeWithAnotherOffsetIsAnOrdinaryRead) {
  open();
  receive(control::Read{std::string(kDocumentSyncProbe), PageRequest{doc::Workspace{}, std::nullopt, 1, 1}});
  EXPECT_FALSE(server->sync_negotiated());
  // The read reached the host's queue, whereas the real probe is answered by the server itself.
  EXPECT_EQ(taken().size(), 1u);
}

TEST_F(Server, SyncBeforeNegotiationEndsTheServer) {
  open();
  receive(control::Sync{"ds-1", request::Subscribe{doc::Manager{}}});
  EXPECT_TRUE(ended);
}

TEST_F(Server, RequestIdBound) {
  open();
  // 8192 characters is the longest ID accepted. One more ends the connection instead of getting a
  // refusal.
  receive(control::ReceiptQuery{std::string(8192, 'c')});
  EXPECT_FALSE(ended);
  EXPECT_EQ(server->pending_replies(), 1u);
  receive(control::ReceiptQuery{std::string(8193, 'c')});
  EXPECT_TRUE(ended);
}

TEST_F(Server, HostRequestsAndTheirReplies) {
  open();
  receive(control::ReceiptQuery{"c1"});
  receive(control::Read{"r1", PageRequest{doc::Plans{}, std::nullopt, 0, 12288}});
  std::vector<HostRequest> got = taken();
  ASSERT_EQ(got.size(), 2u);
  // The viewer's messages carry no identity: the principal and expiry come from the admitted
  // session, and the workspace from the server's local_workspace.
  EXPECT_EQ(got[0].authority.principal, "principal:alice");
  EXPECT_EQ(got[0].authority.workspace, 1u);
  EXPECT_EQ(got[0].authority.expires_at_ms, 1'000'000u);
  sent.clear();
  // The answer waits in the reply channel until a later pass picks it up, hence the settle() that
  // follows.
  got[0].reply.send(reply::CommandReceipt{"c1", manager::CommandState::Completed, "done"});
  settle();
  EXPECT_EQ(texts(), std::vector<std::string>{R"({"type":"command_receipt","id":"c1","outcome":"completed","detail":"done"})"});
  // A read dropped unanswered is refused as a document read, which the viewer matches.
  sent.clear();
  // Destroys both requests. The command was answered already, so only the read r1 counts as
  // interrupted.
  got.clear();
  settle();
  EXPECT_EQ(texts(), std::vector<std::string>{
                         R"({"type":"document_refused","id":"r1","detail":"Document owner response was interrupted"})"});
  // A command dropped unanswered keeps its own refusal.
  receive(control::ReceiptQuery{"c2"});
  taken().clear();
  sent.clear();
  settle();
  EXPECT_EQ(texts(), std::vector<std::string>{
                         R"({"type":"command_refused","id":"c2","detail":"Host response was interrupted; query the durable receipt before retrying an action"})"});
  EXPECT_FALSE(ended);
}

TEST_F(Server, ThirtyTwoPendingRepliesAtMost) {
  open();
  std::vector<HostRequest> held;
  for (int i = 0; i < 32; ++i) {
    receive(control::ReceiptQuery{"c" + std::to_string(i)});
    // Draining after each request keeps the queue of eight from filling, while holding the
    // requests keeps their replies pending. Only the limit of 32 is reached this way.
    for (HostRequest& r : taken()) held.push_back(std::move(r));
  }
  sent.clear();
  // The 33rd request. Past the limit a command and a read are refused in different words, each
  // under its own ID, and the connection stays open.
  receive(control::ReceiptQuery{"c32"});
  receive(control::Read{"r", PageRequest{doc::Plans{}, std::nullopt, 0, 1}});
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         R"({"type":"command_refused","id":"c32","detail":"Host request queue is full; request was not dispatched"})",
                         R"({"type":"document_refused","id":"r","detail":"Host request queue is full; retry later"})"}));
  EXPECT_FALSE(ended);
}

TEST_F(Server, AFullQueueRefusesTheRequest) {
  open();
  // Nothing drains the queue here, so the ninth request finds it full with only eight replies
  // pending. The text differs slightly from the one for too many pending replies.
  for (int i = 0; i < 8; ++i) receive(control::ReceiptQuery{"c" + std::to_string(i)});
  sent.clear();
  receive(control::ReceiptQuery{"c8"});
  EXPECT_EQ(texts(), std::vector<std::string>{
                         R"({"type":"command_refused","id":"c8","detail":"Host request queue is full; this request was not dispatched"})"});
}

TEST_F(Server, SignInAndExpiryEndTheServer) {
  open();
  // Nothing announces the change; the server finds it by asking again at the next tick.
  signed_in = false;
  tick();
  EXPECT_TRUE(ended);
  ended = false;
  SetUp();
  open();
  host_ms = 1'000'000;
  tick();
  EXPECT_TRUE(ended);
}

TEST_F(Server, DictationProbeAndMessages) {
  open();
  sent.clear();
  receive(control::Read{std::string(kDictationProbe), PageRequest{doc::Workspace{}, std::nullopt, 0, 1}});
  ASSERT_EQ(sent.size(), 1u);
  auto caps = json::read_json_value(sent[0].bytes);
  // The fixture's factory is empty, so the unavailable host answers, and the probe still gets a
  // proper reply.
  EXPECT_EQ((*caps)["dictation_reply"]["available"], false);
  EXPECT_EQ((*caps)["dictation_reply"]["phase"], "capabilities");
  sent.clear();
  receive(R"({"dictation":{"op":"begin","id":"00000000000000000000000000000001"}})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].limited);
  EXPECT_EQ(sent[0].bytes,
            R"({"dictation_reply":{"detail":"Host dictation disabled or viewer dictation not allowed","id":"00000000000000000000000000000001","phase":"error"}})");
  // A malformed envelope is still the dictation host's, never a control message.
  sent.clear();
  // Not valid JSON, yet it gets one answer and the connection survives.
  receive(R"({"dictation":nonsense)");
  EXPECT_FALSE(ended);
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Server, TheNextDueInstantIsTheStreamsTheClocksOrTheExpirys) {
  EXPECT_FALSE(server->next_due(now));  // before it serves, every tick counts
  open();
  EXPECT_EQ(server->next_due(now), now);  // the stream's first turn
  tick();
  // The tick at 50 ms used up the stream's turn, which leaves the clock's as the earliest.
  EXPECT_EQ(server->next_due(now), Clock::time_point{} + 1s);  // the clock's turn, 1 s after opening
  host_ms = 1'000'000 - 300;  // the session expires at 1'000'000
  // 300 ms of wall-clock time remain, so the expiry falls at 350 ms on the test clock, ahead of
  // the clock message at 1 s.
  EXPECT_EQ(server->next_due(now), now + 300ms);
  host_ms = 1'000'000;
  EXPECT_EQ(server->next_due(now), now);
  // No time passes: the expiry ends the server at the very instant it was due.
  tick(0ms);
  EXPECT_TRUE(ended);
}

// A dictation host with a recording of its own is polled every tick.
struct BusyDictation : Server {
  bool busy = true;
  void SetUp() override {
    struct Host final : DictationHost {
      explicit Host(const bool& busy) : busy_(busy) {}
      json::Value capabilities() override { return json::Value{{"phase", "capabilities"}}; }
      std::optional<json::Value> handle_message(std::string_view) override { return std::nullopt; }
      std::optional<json::Value> poll() override { return std::nullopt; }
      bool busy() const override { return busy_; }
      // Refers to the fixture's field, so a test can still change the state after the server has
      // taken ownership of the host.
      const bool& busy_;
    };
    // Has to be set before Server::SetUp, which copies the factory into the server's inputs only
    // when there is one.
    dictation = [this](const std::string&) { return std::make_unique<Host>(busy); };
    Server::SetUp();
    open();
  }
};

TEST_F(BusyDictation, ABusyDictationHostWantsEveryTick) {
  EXPECT_FALSE(server->next_due(now));
  // No longer busy, the server names an instant again: now, because the stream's first turn after
  // opening is still to come.
  busy = false;
  EXPECT_EQ(server->next_due(now), now);
}

// --- subscriptions -----------------------------------------------------------------------

struct Subscriptions : Server {
  std::uint64_t generation = 1;
  // Sources by encoded document key. Adding to a map leaves its other elements in place, so the
  // references that source_for() returns stay valid while further documents are added.
  std::map<std::string, DocumentSource> sources;

  void SetUp() override {
    Server::SetUp();
    open();
    negotiate();
    sent.clear();
  }
  DocumentSource& source_for(const Document& d) {
    const std::string key = encode_document_key(d);
    auto it = sources.find(key);
    if (it == sources.end()) it = sources.emplace(key, *new_document_source(generation, kBinding, d)).first;
    return it->second;
  }
  // Answers every waiting sample from the sources, as host administration would.
  int answer_samples() { return answer(taken()); }
  // Each sample gets one of three answers: a refusal, unchanged, or a batch. Other requests are
  // not answered and are destroyed with the argument on return, after settle(), so the server sees
  // them as interrupted in a later pass. Returns how many samples were answered.
  int answer(std::vector<HostRequest> requests) {
    int n = 0;
    for (HostRequest& r : requests) {
      auto* sync = std::get_if<control::Sync>(&r.control);
      if (!sync) continue;
      const auto& sample = std::get<request::Sample>(sync->request);
      // The result has two layers: an error, or an optional that is empty when the viewer's cursor
      // needs nothing new.
      Result<std::optional<Batch>> b = build_subscriber_batch(source_for(sample.document), sample.cursor, sample.lower,
                                                              sample.history);
      if (!b) {
        r.reply.send(reply::SyncSample{reply::Refused{b.error()}});
      } else if (!*b) {
        r.reply.send(reply::SyncSample{reply::Unchanged{}});
      } else {
        r.reply.send(reply::SyncSample{std::move(**b)});
      }
      ++n;
    }
    settle();
    return n;
  }
  // Leaves out the lower bound; tests that need one send the subscribe message themselves.
  void subscribe(const std::string& id, Document d, std::optional<Cursor> cursor = std::nullopt) {
    receive(control::Sync{id, request::Subscribe{std::move(d), std::move(cursor), std::nullopt}});
  }
  // Wakes the server when due until it asks for a sample (the stream's and the clock's
  // turns in between ask for none) and answers it; false when none came.
  bool sampled_when_due() {
    // Bounded, so a server that keeps waking without asking for a sample makes the caller fail
    // instead of hang.
    for (int wakes = 0; wakes < 40 && !ended; ++wakes) {
      tick_when_due();
      std::vector<HostRequest> got = taken();
      if (!got.empty()) return answer(std::move(got)) > 0;
    }
    return false;
  }
  // Subscribes to a document whose first sample delivers it (other subscriptions may be
  // sampled first), and acknowledges that.
  void subscribe_and_ack(const std::string& id, const Document& d) {
    subscribe(id, d);
    for (int i = 0; i < 10 && !server->subscriptions().at(id).outstanding; ++i) ASSERT_TRUE(sampled_when_due());
    ASSERT_TRUE(server->subscriptions().at(id).outstanding);
    // A copy, because the acknowledgement clears outstanding. The acknowledgement has to repeat
    // the delivery number, cursor and lower bound of what was sent.
    const auto out = *server->subscriptions().at(id).outstanding;
    receive(control::Sync{id, request::Ack{out.delivery, out.cursor, out.lower}});
  }
  // Packets of document batches are told from JSON messages by their first four bytes.
  std::vector<std::string> packets() const {
    std::vector<std::string> out;
    for (const auto& m : sent) {
      if (m.bytes.starts_with("AXD1")) out.push_back(m.bytes);
    }
    return out;
  }
};

TEST_F(Subscriptions, SampleBatchAckAndSampleAgain) {
  // Fills the source before the subscription, so that the first sample yields a batch to deliver.
  ASSERT_TRUE(check_document_memory(source_for(doc::Workspace{}), Tree{{"n", 1u}}));
  subscribe("ds-1", doc::Workspace{});
  EXPECT_TRUE(sent.empty());  // nothing now; the sample goes at the next tick
  tick();
  ASSERT_EQ(answer_samples(), 1);
  ASSERT_TRUE(server->subscriptions().at("ds-1").outstanding);
  const auto& out = *server->subscriptions().at("ds-1").outstanding;
  EXPECT_EQ(out.delivery, 1u);
  EXPECT_EQ(packets().size(), 1u);
  // No new sample until the viewer acknowledges.
  tick(1s);
  // A full second is twice the workspace's wait, so it is the missing acknowledgement that holds
  // the sample back.
  EXPECT_EQ(answer_samples(), 0);
  receive(control::Sync{"ds-1", request::Ack{1, out.cursor, out.lower}});
  EXPECT_FALSE(server->subscriptions().at("ds-1").outstanding);
  // A repeated acknowledgement is ignored.
  receive(control::Sync{"ds-1", request::Ack{1, Cursor{"x", 0}, std::nullopt}});
  // The repeated acknowledgement carried a wrong cursor and was still ignored, so for a delivery
  // already acknowledged the cursor does not matter.
  EXPECT_FALSE(ended);
  // Unchanged: a workspace is sampled again after 500 ms.
  tick();
  EXPECT_EQ(answer_samples(), 1);
  tick(450ms);
  // 450 ms is still short of the wait; the next 50 ms complete the 500 ms.
  EXPECT_EQ(answer_samples(), 0);
  tick(50ms);
  EXPECT_EQ(answer_samples(), 1);
}

TEST_F(Subscriptions, AnAckForAnotherDeliveryEndsTheConnection) {
  check_document_memory(source_for(doc::Workspace{}), Tree{{"n", 1u}});
  subscribe("ds-1", doc::Workspace{});
  tick();
  answer_samples();
  const auto out = *server->subscriptions().at("ds-1").outstanding;
  // A number not yet delivered cannot be a late repeat, so it ends the connection where a repeated
  // one is ignored.
  receive(control::Sync{"ds-1", request::Ack{out.delivery + 1, out.cursor, out.lower}});
  EXPECT_TRUE(ended);
}

TEST_F(Subscriptions, AMissedAckDeadlineEndsTheConnection) {
  check_document_memory(source_for(doc::Workspace{}), Tree{{"n", 1u}});
  subscribe("ds-1", doc::Workspace{});
  tick();
  answer_samples();
  tick();  // the transfer is done
  // The deadline is 30 s after the packet left. With the 50 ms tick above, 29.05 s have passed
  // here and 30.05 s after the next tick.
  tick(29s);
  EXPECT_FALSE(ended);
  tick(1s);
  EXPECT_TRUE(ended);
}

// Woken only at its next due instants, the server samples an unchanged document at the
// document's wait, then less often while it stays unchanged, and the stream's turns in
// between sample nothing.
TEST_F(Subscriptions, WokenOnlyWhenDueTheServerSamplesAtTheUnchangedWait) {
  ASSERT_TRUE(check_document_memory(source_for(doc::Workspace{}), Tree{{"n", 1u}}));
  subscribe("ds-1", doc::Workspace{});
  EXPECT_EQ(server->next_due(now), now);  // the first sample is due at once
  tick_when_due();
  // If the server were due at once here, its task would spin until the host answered.
  EXPECT_GT(*server->next_due(now), now);  // a sample in flight waits for its answer
  ASSERT_EQ(answer_samples(), 1);
  const auto out = *server->subscriptions().at("ds-1").outstanding;
  receive(control::Sync{"ds-1", request::Ack{out.delivery, out.cursor, out.lower}});
  const Clock::time_point start = now;
  std::vector<Clock::duration> sampled;
  int wakes = 0;
  while (now < start + 3s && !ended) {
    // Waking at the due instant moves the clock only when the server really waits. The limit turns
    // a server that is always due at once into a failure instead of an endless loop.
    ASSERT_LT(++wakes, 20) << "the server is due again without waiting";
    tick_when_due();
    if (answer_samples() > 0) sampled.push_back(now - start);
  }
  EXPECT_FALSE(ended);
  // 500 ms, the workspace's wait, then the resting second.
  const std::vector<Clock::duration> expected{0ms, 500ms, 1500ms, 2500ms};
  EXPECT_EQ(sampled, expected);
}

// The waits between the samples of a document that stays unchanged: its own wait first,
// then twice the last, up to a second; a document whose own wait is longer keeps it.
TEST_F(Subscriptions, AnUnchangedDocumentIsSampledAtItsWaitThenLessOftenUpToASecond) {
  struct Case {
    Document document;
    std::vector<Clock::duration> waits;
  };
  // A conversation doubles from 150 to 300 to 600, and then 1200 is cut to 1000. Diagnostics and
  // Git changes start above a second, so the limit neither shortens nor doubles their waits.
  const std::vector<Case> cases{
      {doc::Conversation{1}, {150ms, 300ms, 600ms, 1000ms, 1000ms}},
      {doc::Approvals{1}, {150ms, 300ms, 600ms, 1000ms}},
      {doc::Workspace{}, {500ms, 1000ms, 1000ms}},
      {doc::Diagnostics{1}, {2000ms, 2000ms}},
      {doc::GitChanges{}, {5000ms, 5000ms}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "ds-" + std::to_string(++n);
    SCOPED_TRACE(encode_document_key(c.document));
    // Nothing is put into these sources. The first sample still delivers a batch, and every later
    // one finds the document unchanged.
    ASSERT_NO_FATAL_FAILURE(subscribe_and_ack(id, c.document));
    ASSERT_TRUE(sampled_when_due());  // at once after the acknowledgement: unchanged
    std::vector<Clock::duration> waits;
    // Each wait runs from one sample to the next, starting at the unchanged sample just taken, so
    // the first one measured is the document's own.
    for (Clock::time_point last = now; waits.size() < c.waits.size(); last = now) {
      ASSERT_TRUE(sampled_when_due());
      waits.push_back(now - last);
    }
    EXPECT_EQ(waits, c.waits);
    // Ends this subscription so that its samples do not mix with the waits measured for the next
    // document.
    receive(control::Sync{id, request::Unsubscribe{}});
  }
  EXPECT_FALSE(ended);
}

// Once a document changes it is sampled at its own wait again: a conversation that rested
// at a second comes back to 150 ms after its next batch.
TEST_F(Subscriptions, AChangeBringsTheDocumentsOwnWaitBack) {
  DocumentSource& source = source_for(doc::Conversation{1});
  ASSERT_TRUE(check_document_memory(source, Tree{{"n", 1u}}));
  ASSERT_NO_FATAL_FAILURE(subscribe_and_ack("ds-1", doc::Conversation{1}));
  // Every unchanged sample lengthens the wait, so a few of them bring the conversation to rest;
  // the bound only stops a wait that never gets there.
  for (int i = 0; i < 20 && server->subscriptions().at("ds-1").unchanged_wait < kRestingSampleWait; ++i)
    ASSERT_TRUE(sampled_when_due());
  ASSERT_EQ(server->subscriptions().at("ds-1").unchanged_wait, kRestingSampleWait);
  // The change does not wake the server: it is found only when the document is next sampled.
  ASSERT_TRUE(check_document_memory(source, Tree{{"n", 2u}}));
  const Clock::time_point rested = now;
  ASSERT_TRUE(sampled_when_due());  // the next sample, a second on, carries the change
  EXPECT_EQ(now - rested, kRestingSampleWait);
  const auto out = *server->subscriptions().at("ds-1").outstanding;
  receive(control::Sync{"ds-1", request::Ack{out.delivery, out.cursor, out.lower}});
  const Clock::time_point acked = now;
  ASSERT_TRUE(sampled_when_due());  // at once after the acknowledgement: unchanged
  EXPECT_EQ(now, acked);
  ASSERT_TRUE(sampled_when_due());
  // Back at the first step of 150 ms, counted from the unchanged sample taken at the instant of
  // the acknowledgement.
  EXPECT_EQ(now - acked, 150ms);
  EXPECT_FALSE(ended);
}

// The answer to one of the viewer's commands brings every resting document's sample
// forward: what the command did is sampled at once, not up to a second later.
TEST_F(Subscriptions, AnAnsweredCommandSamplesEveryDocumentAtOnce) {
  for (const auto& [id, d] : std::vector<std::pair<std::string, Document>>{{"ds-1", doc::Conversation{1}},
                                                                          {"ds-2", doc::Workspace{}}}) {
    ASSERT_TRUE(check_document_memory(source_for(d), Tree{{"n", 1u}}));
    ASSERT_NO_FATAL_FAILURE(subscribe_and_ack(id, d));
  }
  const auto resting = [&] {
    return server->subscriptions().at("ds-1").unchanged_wait == kRestingSampleWait &&
           server->subscriptions().at("ds-2").unchanged_wait == kRestingSampleWait;
  };
  // Two documents share these samples and reach the resting wait at different times, so the loop
  // goes on until both are there.
  for (int i = 0; i < 40 && !resting(); ++i) ASSERT_TRUE(sampled_when_due());
  ASSERT_TRUE(resting());
  receive(control::ReceiptQuery{"c1"});
  std::vector<HostRequest> command = taken();
  ASSERT_EQ(command.size(), 1u);
  // A little time passes, so that samples at the instant of the answer come from the answer itself
  // and not from a schedule that happened to be due.
  now += 10ms;
  command[0].reply.send(reply::CommandReceipt{"c1", manager::CommandState::Completed, "done"});
  settle();
  const Clock::time_point answered = now;
  std::set<std::string> sampled;
  for (int i = 0; i < 4 && sampled.size() < 2; ++i) {
    tick_when_due();
    // All these wakes have to fall at the instant of the answer. There may be more than two,
    // because other turns can come in between.
    EXPECT_EQ(now, answered);
    for (HostRequest& r : taken()) {
      sampled.insert(std::get<control::Sync>(r.control).id);
      // Answered as unchanged by hand, so that the waits checked at the end have started over
      // because of the command and not because of a new batch.
      r.reply.send(reply::SyncSample{reply::Unchanged{}});
    }
    settle();
  }
  EXPECT_EQ(sampled, (std::set<std::string>{"ds-1", "ds-2"}));
  // Each waits its own wait again.
  EXPECT_EQ(server->subscriptions().at("ds-1").unchanged_wait, 150ms);
  EXPECT_EQ(server->subscriptions().at("ds-2").unchanged_wait, 500ms);
}

// Woken only when due, a viewer that never acknowledges loses its connection at the ack
// deadline, 30 s after the last packet left.
TEST_F(Subscriptions, WokenOnlyWhenDueAMissedAckEndsTheConnectionAtItsDeadline) {
  check_document_memory(source_for(doc::Workspace{}), Tree{{"n", 1u}});
  subscribe("ds-1", doc::Workspace{});
  tick_when_due();
  answer_samples();
  // The packet went out inside answer_samples() without the clock moving, so the 30 s count from
  // now.
  const Clock::time_point deadline = now + 30s;
  for (int wakes = 0; !ended; ++wakes) {
    ASSERT_LT(wakes, 60) << "the server is due again without waiting";
    ASSERT_NO_FATAL_FAILURE(tick_when_due());
  }
  // Exact, not merely past: the server has to name the deadline itself as a due instant, or the
  // wake would come late.
  EXPECT_EQ(now, deadline);
}

TEST_F(Subscriptions, SubscriptionLimitsAndIds) {
  const Document docs[] = {doc::Notifications{}, doc::GitChanges{}, doc::Manager{}, doc::Workspace{}, doc::Plans{},
                           doc::Connections{},   doc::Conversation{1}, doc::Conversation{2}, doc::Conversation{3}};
  // Nine subscriptions are accepted; the tenth, just after, is refused while the connection stays
  // open.
  for (std::size_t i = 0; i < 9; ++i) subscribe("ds-" + std::to_string(i + 1), docs[i]);
  subscribe("ds-10", doc::Conversation{4});
  EXPECT_EQ(texts().back(),
            R"({"type":"document_refused","id":"ds-10","detail":"Document subscription limit or duplicate descriptor"})");
  // The same id and document again: nothing; a duplicate descriptor under another id: refused.
  sent.clear();
  // The different cursor changes nothing, since the subscription already exists.
  subscribe("ds-1", doc::Notifications{}, Cursor{"other", 3});
  EXPECT_TRUE(sent.empty());
  // Frees a place, so that the next refusal can only be for the duplicate document, which ds-3
  // still holds.
  receive(control::Sync{"ds-1", request::Unsubscribe{}});
  subscribe("ds-11", doc::Manager{});
  EXPECT_EQ(texts().back(),
            R"({"type":"document_refused","id":"ds-11","detail":"Document subscription limit or duplicate descriptor"})");
  // After an unsubscribe a new id is accepted; the old one never again.
  subscribe("ds-12", doc::Notifications{});
  EXPECT_TRUE(server->subscriptions().contains("ds-12"));
  EXPECT_FALSE(ended);
  // Makes room again, so that the end below comes from reusing the ID ds-1 and not from the limit.
  // Going over the limit is only refused, while a reused ID ends the connection.
  receive(control::Sync{"ds-2", request::Unsubscribe{}});
  subscribe("ds-1", doc::Folders{"/"});
  EXPECT_TRUE(ended);
}

TEST_F(Subscriptions, ResubscribingWithAnotherDocumentEndsTheConnection) {
  subscribe("ds-1", doc::Manager{});
  subscribe("ds-1", doc::Workspace{});
  // Repeating an ID with its own document is ignored, but giving it another document ends the
  // connection.
  EXPECT_TRUE(ended);
}

TEST_F(Subscriptions, BadIdsAndEpochs) {
  subscribe("ds_1", doc::Manager{});
  EXPECT_TRUE(ended);
  ended = false;
  // Calls the base version, which only builds and starts the server; opening and negotiating are
  // then done here.
  Server::SetUp();
  open();
  negotiate();
  subscribe("ds-1", doc::Manager{}, Cursor{std::string(257, 'e'), 1});
  EXPECT_TRUE(ended);
}

TEST_F(Subscriptions, History) {
  DocumentSource& s = source_for(doc::Conversation{1});
  check_document_memory(s, Tree{{"display_name", "a"}, {"provider", "p"}, {"trimmed", false}});
  // The lower bound of row 5 is what the history requests below are compared with: row 6 lies
  // above it and is ignored, row 4 lies below it and is refused, and only the exact bound is
  // accepted.
  receive(control::Sync{"ds-1", request::Subscribe{doc::Conversation{1}, std::nullopt, RowKey{5, 0, 0, 0}}});
  sent.clear();
  receive(control::Sync{"ds-1", request::History{RowKey{6, 0, 0, 0}}});
  EXPECT_TRUE(sent.empty());
  receive(control::Sync{"ds-1", request::History{RowKey{4, 9, 9, 9}}});
  EXPECT_EQ(texts().back(), R"({"type":"document_refused","id":"ds-1","detail":"History bookmark changed; refresh this document"})");
  receive(control::Sync{"ds-1", request::History{RowKey{5, 0, 0, 0}}});
  EXPECT_TRUE(server->subscriptions().at("ds-1").history_wanted);
  tick();
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  // The wish for history sent nothing by itself; it travels to the host with the next sample.
  EXPECT_TRUE(std::get<request::Sample>(std::get<control::Sync>(got[0].control).request).history);
  // On a manager document without a lower bound it is ignored; with one it is refused.
  receive(control::Sync{"ds-2", request::Subscribe{doc::Manager{}, std::nullopt, std::nullopt}});
  sent.clear();
  receive(control::Sync{"ds-2", request::History{RowKey{1, 0, 0, 0}}});
  EXPECT_TRUE(sent.empty());
}

TEST_F(Subscriptions, OwnerRefusalsAndInterruptions) {
  subscribe("ds-1", doc::Manager{});
  tick();
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  got[0].reply.send(reply::SyncSample{reply::Refused{"Workspace is no longer available"}});
  settle();
  // The owner's reason reaches the viewer word for word under the subscription's ID, and the
  // subscription is removed.
  EXPECT_EQ(texts().back(), R"({"type":"document_refused","id":"ds-1","detail":"Workspace is no longer available"})");
  EXPECT_FALSE(server->subscriptions().contains("ds-1"));
  subscribe("ds-2", doc::Manager{});
  tick();
  taken().clear();  // dropped unanswered
  settle();
  EXPECT_EQ(texts().back(), R"({"type":"document_refused","id":"ds-2","detail":"Document owner response was interrupted"})");
}

TEST_F(Subscriptions, AFullQueueRetriesTheSampleAfter500ms) {
  for (int i = 0; i < 8; ++i) receive(control::ReceiptQuery{"c" + std::to_string(i)});
  subscribe("ds-1", doc::Manager{});
  sent.clear();
  tick();
  EXPECT_TRUE(sent.empty());  // the viewer is told nothing
  // Kept alive on purpose: dropping these requests would interrupt eight replies and make the
  // server send refusals.
  auto held = taken();        // room again
  tick(450ms);
  EXPECT_TRUE(taken().empty());
  tick(50ms);
  // The retry comes 500 ms after the failed attempt and not as soon as the queue has room.
  EXPECT_EQ(taken().size(), 1u);
}

TEST_F(Subscriptions, ABatchLeavesOnePacketAPass) {
  DocumentSource& s = source_for(doc::Workspace{});
  check_document_memory(s, Tree{{"pad", std::string(30000, 'p')}});
  subscribe("ds-1", doc::Workspace{});
  tick();
  for (HostRequest& r : taken()) {
    const auto& sample = std::get<request::Sample>(std::get<control::Sync>(r.control).request);
    // Takes the batch out of both layers unchecked, so the source has to have been filled first.
    r.reply.send(reply::SyncSample{std::move(**build_subscriber_batch(s, sample.cursor, sample.lower, false))});
  }
  // One pass takes the answer, each pass after it one packet.
  std::optional<ServerStep> step = server->pass(now);
  ASSERT_TRUE(step);
  // Taking the answer and sending from it are separate passes, so other work can go between the
  // packets of a large batch.
  EXPECT_TRUE(step->sends.empty());
  for (int i = 0; i < 3; ++i) {
    step = server->pass(now);
    ASSERT_TRUE(step);
    ASSERT_EQ(step->sends.size(), 1u);
    EXPECT_TRUE(step->sends[0].bytes.starts_with("AXD1"));
    EXPECT_TRUE(step->sends[0].limited);
    // Reports each packet as sent before the next pass asks for more.
    take(std::move(*step));
  }
  settle();
  EXPECT_EQ(packets().size(), 3u);
}

TEST_F(Subscriptions, AnUnsubscribeStopsAHalfSentTransfer) {
  DocumentSource& s = source_for(doc::Workspace{});
  check_document_memory(s, Tree{{"pad", std::string(60000, 'p')}});
  subscribe("ds-1", doc::Workspace{});
  tick();
  for (HostRequest& r : taken()) {
    const auto& sample = std::get<request::Sample>(std::get<control::Sync>(r.control).request);
    r.reply.send(reply::SyncSample{std::move(**build_subscriber_batch(s, sample.cursor, sample.lower, false))});
  }
  // Passes are run singly because settle() would send the whole batch before the unsubscribe could
  // arrive.
  take(*server->pass(now));  // the answer
  take(*server->pass(now));  // the first packet
  std::string unsubscribe;
  json::Error e;
  write_client_control(control::Sync{"ds-1", request::Unsubscribe{}}, unsubscribe, e);
  // Handed to the server directly, since receive() would also settle. The loop below then runs
  // only until the subscription is gone.
  server->message_received(unsubscribe);
  while (server->subscriptions().contains("ds-1")) take(*server->pass(now));
  const std::size_t before = packets().size();
  // Some packets may leave before the unsubscribe is handled, so the exact number is left open;
  // fewer than five means that the batch was cut short.
  EXPECT_LT(before, 5u);
  settle();
  EXPECT_EQ(packets().size(), before);
  // Delivery numbers grow across the subscriptions of a connection.
  check_document_memory(source_for(doc::Manager{}), Tree{{"m", 1u}});
  subscribe("ds-2", doc::Manager{});
  tick();
  answer_samples();
  // The transfer that was cut off had used number 1, and that number is not given out again.
  EXPECT_EQ(server->subscriptions().at("ds-2").outstanding->delivery, 2u);
}

}  // namespace
}  // namespace kestrane::sync
