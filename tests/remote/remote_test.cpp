// The in-memory data channel and a host serve task with a viewer over it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "async_support.h"
#include "dictation/scripted_service.h"
#include "json/base64.h"
#include "json/digest.h"
#include "remote/host_dictation.h"
#include "remote/host_serve.h"
#include "remote/loopback.h"
#include "remote/memory_transport.h"

namespace kestrane::remote {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The same workspace and incarnation strings stand in the session below. Stream source, viewer and
// admitted session must name the same pair, so change them together.
const sync::StreamBinding kBinding{"ws-1", "inc-7"};

// The expiry is the one field the tests choose. It is in milliseconds on the clock the transport
// reads, so a test with its own now_ms must pass a value on that scale, such as 2000 against a
// clock that starts at 1000.
sync::AdmittedSession session(std::uint64_t expires) {
  return sync::AdmittedSession{"principal:alice", "s-1", "viewer-device", "host-device", "ws-1", "inc-7", 3, 9,
                               expires, 1, 3};
}

using Thread = kestrane::testing::ContextThread;

// Waits, running `viewer` meanwhile, until `done` holds or 20 s pass.
template <class F>
bool wait_until(asio::io_context& viewer, F done) {
  // A bound turns a message that never comes into a failed assertion instead of a hung run. The
  // steady clock keeps it independent of wall clock changes.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Runs at most one handler and waits at most 5 ms for it, so the condition is tested again
    // soon even when the progress happens on the host's thread.
    viewer.run_one_for(5ms);
    // An io_context that runs out of work counts as stopped, and later run calls would return at
    // once without running anything. The restart is needed on each turn.
    viewer.restart();
  }
  return true;
}

// The host end runs on its own thread while wait_until runs the viewer's. The two sends lie on
// either side of the size limit: 262145 bytes are refused, 262144 go through.
TEST(MemoryTransport, CarriesMessagesWholeAndRefusesWhatTheRulesRefuse) {
  Thread host;
  asio::io_context viewer;
  MemoryTransportPair pair = make_memory_transport_pair(host.context.get_executor(), viewer.get_executor(),
                                                        session(platform::clock_now_ms() + 60000));
  // The outer optional says whether the callback has run, the inner one holds the failure. A
  // successful send is therefore a filled outer optional with an empty inner one.
  std::optional<std::optional<TransportFailure>> big, exact;
  pair.host->async_send(std::string(262145, 'x'), sync::SendLane::BulkState, [&](auto f) { big = f; });
  std::string message(262144, 'y');
  // One odd byte among equal ones makes position count: parts put together in the wrong order
  // would no longer compare equal.
  message[100000] = 'z';
  pair.host->async_send(message, sync::SendLane::BulkState, [&](auto f) { exact = f; });
  std::optional<std::expected<ReceivedMessage, TransportFailure>> got;
  pair.viewer->async_receive([&](auto m) { got = std::move(m); });
  // The three callbacks may come in any order, so the wait ends only when all have run.
  ASSERT_TRUE(wait_until(viewer, [&] { return got.has_value() && big && exact; }));
  ASSERT_TRUE(*big);
  EXPECT_EQ((*big)->debug_text(), "Contract(MessageTooLarge { actual: 262145, maximum: 262144 })");
  EXPECT_FALSE(*exact);
  ASSERT_TRUE(*got);
  // The single receive yields the second message, which shows that the refused one put nothing on
  // the channel.
  EXPECT_EQ((*got)->bytes, message);
  EXPECT_EQ((*got)->lane, sync::SendLane::BulkState);
  // A second receive while one waits fails with Closed.
  std::optional<std::expected<ReceivedMessage, TransportFailure>> first, second;
  pair.viewer->async_receive([&](auto m) { first = std::move(m); });
  // Nothing more has been sent, so the first receive is still waiting here. Refusing the second
  // must not disturb it; it ends later, when the host end closes.
  pair.viewer->async_receive([&](auto m) { second = std::move(m); });
  ASSERT_TRUE(wait_until(viewer, [&] { return second.has_value(); }));
  EXPECT_EQ(second->error().debug_text(), "Closed");
  // Closing one end ends the other's receive.
  pair.host->close();
  ASSERT_TRUE(wait_until(viewer, [&] { return first.has_value(); }));
  // The end of the channel arrives as an error in the expected, not as an empty message.
  EXPECT_FALSE(*first);
}

TEST(MemoryTransport, AnExpiredSessionRefusesToSend) {
  Thread host;
  asio::io_context viewer;
  std::uint64_t now = 1000;
  MemoryLinkOptions options;
  // The clock is read through a reference, so assigning to the local moves the transport's time.
  // The pair is made at 1000, while the session is still valid.
  options.now_ms = [&] { return now; };
  MemoryTransportPair pair =
      make_memory_transport_pair(host.context.get_executor(), viewer.get_executor(), session(2000), options);
  // Exactly the expiry, not past it: a session that expires at 2000 is already refused at 2000.
  now = 2000;
  std::optional<std::optional<TransportFailure>> sent;
  pair.viewer->async_send("x", sync::SendLane::Control, [&](auto f) { sent = f; });
  ASSERT_TRUE(wait_until(viewer, [&] { return sent.has_value(); }));
  ASSERT_TRUE(*sent);
  EXPECT_EQ((*sent)->debug_text(), "Contract(Expired)");
}

// Rate and delay add up, because the delay counts from when the link has carried the bytes.
TEST(MemoryTransport, DelayAndRateCap) {
  Thread host;
  asio::io_context viewer;
  MemoryLinkOptions options;
  options.delay = 20ms;
  options.bytes_per_second = 1'000'000;
  MemoryTransportPair pair = make_memory_transport_pair(host.context.get_executor(), viewer.get_executor(),
                                                        session(platform::clock_now_ms() + 60000), options);
  // Taken before the send so that the whole 120 ms is measured. The check asks for 115 ms, which
  // leaves 5 ms for clock rounding, and sets no upper limit because a busy machine may take
  // longer.
  const auto start = std::chrono::steady_clock::now();
  pair.host->async_send(std::string(100000, 'r'), sync::SendLane::BulkState, [](auto) {});
  std::optional<std::expected<ReceivedMessage, TransportFailure>> got;
  pair.viewer->async_receive([&](auto m) { got = std::move(m); });
  ASSERT_TRUE(wait_until(viewer, [&] { return got.has_value(); }));
  ASSERT_TRUE(*got);
  // 100,000 bytes at 1 MB/s take 100 ms on the link, then 20 ms more.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 115ms);
}

TEST(MemoryTransport, AReaderThatReadsNothingHoldsTheSenderAtAReceiveBufferOfUnreadBytes) {
  // Both ends on one context run by the test: poll() leaves nothing that could still move.
  asio::io_context context;
  MemoryTransportPair pair = make_memory_transport_pair(context.get_executor(), context.get_executor(),
                                                        session(platform::clock_now_ms() + 60000));
  constexpr int kMessages = 8;  // 2 MiB, four times the receive buffer
  // One send at a time, as a session sends: the next once the last was taken.
  int sent = 0;
  // A std::function lets the lambda call itself from its own completion. It is captured by
  // reference, so it has to stay alive while sends are pending.
  std::function<void()> send_next = [&] {
    // The fill letter follows the number of completed sends, from 'a' for the first message to 'h'
    // for the eighth, so a lost or swapped message shows up when it is read.
    pair.host->async_send(std::string(sync::kMaxChannelMessage, static_cast<char>('a' + sent)),
                          sync::SendLane::BulkState, [&](std::optional<TransportFailure> f) {
                            // This assertion returns from the callback only. The chain of sends
                            // then stops, and the count at the end falls short.
                            ASSERT_FALSE(f) << f->debug_text();
                            // Counts first, then compares: the seventh completion starts the
                            // eighth send, and the eighth makes the count 8 and starts none.
                            if (++sent < kMessages) send_next();
                          });
  };
  send_next();
  // poll() runs whatever is ready and returns without waiting, so the count is final until
  // somebody reads.
  context.poll();
  // What was carried is held unread: no more than the buffer and the message past it.
  EXPECT_GE(sent, 1);
  // With 2 MiB in eight messages, one message is 256 KiB and the buffer 512 KiB. The limit is then
  // 768 KiB, so at most three sends may have completed.
  EXPECT_LE(static_cast<std::uint64_t>(sent) * sync::kMaxChannelMessage, sync::kMaxBufferedBytes + sync::kMaxChannelMessage);
  // Each message read lets the sender go on; all arrive whole and in order.
  for (int i = 0; i < kMessages; ++i) {
    std::optional<std::expected<ReceivedMessage, TransportFailure>> got;
    pair.viewer->async_receive([&](auto m) { got = std::move(m); });
    // The earlier poll may have left the context stopped for lack of work; without the restart the
    // next poll would run nothing.
    context.restart();
    context.poll();
    // A single poll has to deliver the message, since no other thread could bring it later.
    ASSERT_TRUE(got.has_value()) << "message " << i;
    ASSERT_TRUE(*got) << got->error().debug_text();
    EXPECT_EQ((*got)->bytes, std::string(sync::kMaxChannelMessage, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(sent, kMessages);
}

// A host serve task and a viewer over the in-memory channel, on a test clock moved by hand.
struct Served : ::testing::Test {
  // Members are destroyed in reverse order, so the viewer, the task and the transport pair go
  // before the two contexts whose executors they were given. Keep the contexts first.
  Thread host;
  asio::io_context viewer_context;
  // Keeps run_one_for waiting for the host's messages instead of returning at once.
  asio::executor_work_guard<asio::io_context::executor_type> viewer_work = asio::make_work_guard(viewer_context);
  platform::TestClock clock;
  // Wall time on the host, apart from the test clock. step() does not move it, so the session,
  // which expires 3600000 ms later, stays valid however far the test clock runs.
  std::uint64_t host_ms = 1'767'225'600'000;
  std::shared_ptr<sync::SharedRecordStream> stream = std::make_shared<sync::SharedRecordStream>();
  std::shared_ptr<sync::HostRequestQueue> requests = sync::make_host_request_queue();
  MemoryTransportPair pair;
  std::shared_ptr<ServeTask> task;
  // Atomic because the serve task's finish callback sets it while the test thread polls it.
  std::atomic<bool> finished{false};
  std::unique_ptr<LoopbackViewer> viewer;
  ScriptedOwner owner{kBinding};
  // Empty unless a derived fixture fills it before it calls Served::SetUp.
  sync::DictationHostFactory dictation;

  void SetUp() override {
    stream->source.binding = kBinding;
    // The stream holds a record before the task starts, so there is content to compare with the
    // viewer's replica.
    sync::publish_records(stream->source, sync::RecordSet{{"room:1", sync::record::Room{1, "Lobby"}}});
    MemoryLinkOptions options;
    options.now_ms = [this] { return host_ms; };
    pair = make_memory_transport_pair(host.context.get_executor(), viewer_context.get_executor(),
                                      session(host_ms + 3600'000), options);
    auto context = std::make_shared<sync::HostContext>();
    context->device_id = "host-device";
    context->is_product_signed_in = [] { return true; };
    ServeInputs in;
    // The transport, the server session and the expiry object all get the same end time. They are
    // set separately, so a change to one must be made in all three.
    in.server.session = session(host_ms + 3600'000);
    in.server.expiry = std::make_shared<sync::SessionExpiry>(host_ms + 3600'000);
    in.server.context = context;
    in.server.local_workspace = 1;
    in.server.stream = stream;
    in.server.requests = requests;
    in.server.host_now_ms = [this] { return host_ms; };
    // Without a factory the server input keeps its own default rather than being overwritten with
    // an empty function.
    if (dictation) in.server.dictation = dictation;
    in.transport = pair.host;
    in.clock = &clock;
    in.tick_period = 1ms;
    // The callback writes to the fixture, which is why TearDown waits for it before the members
    // go.
    task = start_serve_task(std::move(in), [this] { finished = true; });
    viewer = std::make_unique<LoopbackViewer>(pair.viewer, viewer_context, clock, kBinding);
  }
  void TearDown() override {
    task->stop();
    // stop() alone does not show that the task has ended. The viewer's context keeps running
    // meanwhile, for up to 20 s, so that closing work on that side can complete.
    wait_until(viewer_context, [&] { return finished.load(); });
  }
  // One step of the world: the clock moves, the viewer ticks, the owner answers.
  void step(std::chrono::milliseconds by = 50ms) {
    // Time moves first, so that the viewer's tick below already sees the new time.
    clock.advance(by);
    viewer->step(true);
    owner.answer(*requests, host_ms);
    // Runs at most one handler, so a long exchange takes many steps. This is real waiting of up to
    // 2 ms, unlike the 50 ms added to the test clock.
    viewer_context.run_one_for(2ms);
    viewer_context.restart();
    // The second call, after the context has run, lets the viewer take in what arrived during this
    // step, so a condition tested next can already see it.
    viewer->step(false);
  }
  template <class F>
  bool steps_until(F done, int most = 2000) {
    // At 50 ms a step, the default 2000 steps cover 100 s of test time. Waiting here also ages
    // documents, so a long wait can let idle ones go.
    for (int i = 0; i < most && !done(); ++i) {
      step();
      if (viewer->failure()) ADD_FAILURE() << *viewer->failure();
      // Once the viewer has failed or the host task has ended, further steps could not reach the
      // condition, so the wait gives up at once.
      if (viewer->failure() || finished) return false;
    }
    return done();
  }
  std::vector<std::string> subscriptions() {
    std::vector<std::string> out;
    for (const auto& [key, e] : viewer->client().entries()) {
      // Entries without a live subscription are left out, so the size of the result counts
      // subscriptions, not known documents. One element reads: ds-1, a blank, then the document
      // key.
      if (e.subscription) out.push_back(*e.subscription + " " + key);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Served, TheProbeThenTheThreeDocumentsOfEveryViewer) {
  viewer->start();
  ASSERT_TRUE(steps_until([&] { return viewer->client().mode() == sync::SyncMode::streaming; }));
  ASSERT_TRUE(steps_until([&] { return subscriptions().size() == 3; }));
  std::vector<std::string> documents;
  std::set<std::string> ids;
  for (const std::string& s : subscriptions()) {
    // Splits at the first blank. The id has none, so the rest is the whole key.
    ids.insert(s.substr(0, s.find(' ')));
    documents.push_back(s.substr(s.find(' ') + 1));
  }
  // Which document gets which id is not fixed. Ids and keys are therefore compared apart, each in
  // sorted order.
  std::sort(documents.begin(), documents.end());
  EXPECT_EQ(ids, (std::set<std::string>{"ds-1", "ds-2", "ds-3"}));
  EXPECT_EQ(documents, (std::vector<std::string>{R"({"surface":"manager"})", R"({"surface":"notifications"})",
                                                 R"({"surface":"workspace"})"}));
  // The record stream is in step and every document shows.
  const bool shown = steps_until([&] { return viewer->documents().published.size() == 3; });
  ASSERT_TRUE(shown);
  EXPECT_EQ(viewer->replica().records, stream->source.records);
  EXPECT_FALSE(viewer->failure());
  EXPECT_FALSE(finished);
}

TEST_F(Served, AConversationIsReadWholeAndKeptInStep) {
  // A reference to the host's own document: the edit made through it further down is what the
  // viewer has to receive.
  sync::DocumentSource& talk = owner.source(sync::doc::Conversation{1});
  sync::check_document_memory(talk, sync::Tree{{"display_name", "Ada"}, {"provider", "Codex"}, {"trimmed", false}});
  for (std::uint64_t n = 1; n <= 100; ++n) {
    // The first number of the key puts the rows in order, and the output of row n is n characters
    // long, so no two rows are alike.
    sync::upsert_source_row(talk, sync::Tree{{"id", "r" + std::to_string(n)}, {"key", sync::Tree::array({n, 0u, 0u, 0u})},
                                             {"output", std::string(n, 'o')}},
                            1);
  }
  viewer->start();
  const std::string key = sync::encode_document_key(sync::doc::Conversation{1});
  viewer->send(sync::control::Read{key, sync::PageRequest{sync::doc::Conversation{1}, std::nullopt, 0, sync::kPageBytes}});
  // Looks the entry up afresh on each call, since steps in between may change the map. The result
  // is null until the viewer knows the document.
  auto held = [&]() -> const sync::SyncedDocument* {
    auto it = viewer->client().entries().find(key);
    return it == viewer->client().entries().end() ? nullptr : &it->second.synced;
  };
  ASSERT_TRUE(steps_until([&] {
    // Opening the document on each turn counts as use. Without it, the copy could be let go as
    // idle after 3 s of test time, which is 60 steps.
    viewer->client().open_document(sync::doc::Conversation{1}, viewer->documents());
    const sync::SyncedDocument* copy = held();
    if (copy && copy->lower && copy->more) {
      // While the copy says that more rows exist, asks for those before its lowest one. The loop
      // goes on until all 100 are held.
      viewer->send(sync::control::Sync{*viewer->client().entries().at(key).subscription, sync::request::History{*copy->lower}});
    }
    return copy && copy->rows.size() == 100;
  })) << (held() ? held()->rows.size() : 0) << " rows, more " << (held() && held()->more);
  // An edit on the host arrives as a row delta.
  sync::Tree changed = *talk.rows.at("r50").row;
  // Only the output differs. The copy keeps id and key, so the upsert replaces row r50 instead of
  // adding a row, and the view still has 100 rows below.
  changed["output"] = "edited";
  sync::upsert_source_row(talk, changed, 2);
  ASSERT_TRUE(steps_until([&] {
    viewer->client().open_document(sync::doc::Conversation{1}, viewer->documents());
    // Equal cursors mean that the viewer has applied everything the host has published, the edit
    // included.
    return held()->cursor == talk.cursor();
  }));
  EXPECT_EQ((*held()->rows.at("r50"))["output"], "edited");
  const auto& view = *viewer->documents().published.at(key);
  EXPECT_EQ(view["rows"].size(), 100u);
  // Rows count from 1 and the array from 0, so r50 stands at index 49. The synced copy and the
  // published view are both checked.
  EXPECT_EQ(view["rows"][49]["output"], "edited");
}

TEST_F(Served, AnIdleDocumentIsLetGoAfterThreeSeconds) {
  viewer->start();
  ASSERT_TRUE(steps_until([&] { return subscriptions().size() == 3; }));
  // Nothing uses the workspace and manager documents any more: they go after 3 s.
  for (int i = 0; i < 70; ++i) step();
  // 70 steps of 50 ms make 3.5 s, just past the idle time. Fewer than 60 steps would not reach it.
  ASSERT_EQ(subscriptions().size(), 1u);
  EXPECT_TRUE(subscriptions()[0].ends_with(R"({"surface":"notifications"})"));
}

TEST_F(Served, ADocumentTheWindowShowsStaysInStepWithoutTheWindowAsking) {
  sync::DocumentSource& workspace = owner.source(sync::doc::Workspace{});
  ASSERT_TRUE(sync::check_document_memory(workspace, sync::Tree{{"name", "Lobby"}}));
  viewer->start();
  ASSERT_TRUE(steps_until([&] { return subscriptions().size() == 3; }));
  sync::declare_shown_documents(viewer->documents(), {sync::doc::Workspace{}});
  const std::string key = sync::encode_document_key(sync::doc::Workspace{});
  // Answers false while the document is unpublished, published as null or still without a name, so
  // it can be polled from the first step.
  auto named = [&](const char* name) {
    auto it = viewer->documents().published.find(key);
    return it != viewer->documents().published.end() && it->second && (*it->second).contains("name") &&
           (*it->second)["name"] == name;
  };
  ASSERT_TRUE(steps_until([&] { return named("Lobby"); }));
  // A document let go and opened again would get another subscription. Comparing ids later shows
  // that this one was held throughout, not merely present at the end.
  const std::string id = viewer->client().entries().at(key).subscription.value_or("");
  // Twice the idle time with no read from the window: the manager document went, the
  // workspace document did not.
  for (int i = 0; i < 120; ++i) step();
  const auto held = subscriptions();
  ASSERT_EQ(held.size(), 2u);
  // The list is sorted by subscription id, so the notifications document may stand in either
  // place.
  EXPECT_TRUE(held[0].ends_with(R"({"surface":"notifications"})") || held[1].ends_with(R"({"surface":"notifications"})"));
  EXPECT_EQ(viewer->client().entries().at(key).subscription, id);
  // A change on the host reaches the viewer by the same subscription.
  ASSERT_TRUE(sync::check_document_memory(workspace, sync::Tree{{"name", "Studio"}}));
  EXPECT_TRUE(steps_until([&] { return named("Studio"); }));
  EXPECT_EQ(viewer->client().entries().at(key).subscription, id);
}

}  // namespace
}  // namespace kestrane::remote

namespace kestrane::remote {
namespace {

// A 2,000-row conversation under 10,000 random edits, read whole with history requests, the
// workspace document and the record stream beside it: after every acknowledgement the
// viewer's view is the host's document at that cursor.
// A scripted dictation viewer over the data channel to a host whose connections get real
// dictation sessions over the dictation service (scripted engines).
struct ServedDictation : Served {
  dictation::ScriptedService speech;

  void SetUp() override {
    // The service and its script must be ready before Served::SetUp, which copies the factory into
    // the server's inputs and starts the task.
    speech.prepare();
    speech.start();
    // The text does not depend on the audio. Its leading blank is absent from the final reply, so
    // the test also covers the trimming.
    speech.whisper->segments = [](std::span<const float>) {
      return std::vector<std::pair<std::string, float>>{{" Dictated on the host.", 0.0f}};
    };
    // The lambda returns a copy of the shared pointer, so a session can hold the service too.
    // TearDown counts on those copies being released.
    dictation = peer_dictation_hosts([this] { return speech.service; });
    Served::SetUp();
    viewer->start();
    ASSERT_TRUE(steps_until([&] { return viewer->client().mode() == sync::SyncMode::streaming; }));
  }
  void TearDown() override {
    // The task has to end first, as its connection may still use the speech service.
    Served::TearDown();
    task.reset();
    // The connection's session lets go of the service before its folder goes.
    EXPECT_TRUE(dictation::eventually([&] { return speech.service.use_count() == 1; }));
    // By now this is the last reference, so the service is destroyed here, while the rest of the
    // fixture still exists.
    speech.service.reset();
  }
  // Sends one packet and waits for the next dictation reply.
  std::string answer(std::string packet) {
    // A reply is matched by position, not by id: the first one after this count is taken as the
    // answer. That holds only while packets are sent one at a time.
    const std::size_t before = viewer->dictation_replies().size();
    viewer->send_text(std::move(packet));
    // The placeholder equals no expected reply, so a missing answer fails the caller's comparison
    // with readable text.
    if (!steps_until([&] { return viewer->dictation_replies().size() > before; })) return "(none)";
    return viewer->dictation_replies()[before];
  }
};

TEST_F(ServedDictation, AViewerDictatesOverTheDataChannelAndItsEndLeavesTheHostsOwnDictation) {
  const std::string id = "00112233445566778899aabbccddeeff";
  const std::string target = R"({"workspace":"ws-1","entity":"7","input":"agent-prompt","generation":"3"})";
  std::string audio(16384, '\0');
  // Fills just the second byte of each pair: sample 5 occupies bytes 10 and 11, which become 0 and
  // 5. The 16384 bytes make exactly two chunks of 8192.
  for (std::size_t i = 0; i < audio.size(); i += 2) audio[i + 1] = static_cast<char>((i / 2) % 64);
  auto bytes = [&](std::size_t from, std::size_t n) {
    return std::span(reinterpret_cast<const unsigned char*>(audio.data()) + from, n);
  };
  auto chunk = [&](std::size_t offset) {
    // The offset counts bytes of raw audio, not of the longer base64 text.
    return R"({"dictation":{"op":"chunk","id":")" + id + R"(","offset":)" + std::to_string(offset) + R"(,"pcm":")" +
           json::base64(bytes(offset, 8192)) + R"("}})";
  };
  std::string probe;
  json::Error error;
  // The probe is an ordinary read with a reserved key, yet its answer comes back as a dictation
  // reply.
  sync::write_client_control(sync::control::Read{std::string(sync::kDictationProbe),
                                                 sync::PageRequest{sync::doc::Workspace{}, std::nullopt, 0, 1}},
                             probe, error);
  viewer->send_text(probe);
  ASSERT_TRUE(steps_until([&] { return !viewer->dictation_replies().empty(); }));
  EXPECT_EQ(viewer->dictation_replies()[0],
            R"({"dictation_reply":{"available":true,"backend":"cpu","chunk_bytes":8192,"detail":"Transcription runs privately on this host","engine":"whisper","id":"corvane-dictation-v1","live":true,"max_seconds":null,"model":"base","phase":"capabilities","sample_rate":16000,"silence_seconds":15,"stream_version":2,"version":1}})");

  EXPECT_EQ(answer(R"({"dictation":{"op":"begin","id":")" + id + R"(","target":)" + target + R"(,"language":""}})"),
            R"({"dictation_reply":{"id":")" + id +
                R"(","offset":0,"phase":"recording","target":{"entity":"7","generation":"3","input":"agent-prompt","workspace":"ws-1"}}})");
  // The offset in the reply is where the next chunk must start: 0 + 8192, then 8192 + 8192 =
  // 16384.
  EXPECT_EQ(answer(chunk(0)), R"({"dictation_reply":{"id":")" + id + R"(","offset":8192,"phase":"uploading"}})");
  EXPECT_EQ(answer(chunk(8192)), R"({"dictation_reply":{"id":")" + id + R"(","offset":16384,"phase":"uploading"}})");
  EXPECT_EQ(answer(R"({"dictation":{"op":"finish","id":")" + id + R"(","bytes":16384,"sha256":")" +
                   json::sha256_hex(audio) + R"("}})"),
            R"({"dictation_reply":{"id":")" + id + R"(","phase":"transcribing"}})");
  // Looks at the latest reply, not at the next one, because other replies may come before the
  // final one.
  ASSERT_TRUE(steps_until([&] {
    const std::string& last = viewer->dictation_replies().back();
    return last.find(R"("phase":"done")") != std::string::npos;
  }));
  EXPECT_EQ(viewer->dictation_replies().back(),
            R"({"dictation_reply":{"detail":"","id":")" + id +
                R"(","phase":"done","target":{"entity":"7","generation":"3","input":"agent-prompt","workspace":"ws-1"},"text":"Dictated on the host."}})");

  std::string too_large = R"({"dictation":{"op":"cancel","id":")" + id + R"("}})";
  // Trailing blanks keep the JSON valid, so size is the only ground for refusal. The packet
  // becomes 16385 bytes long, and the reply carries an empty id.
  too_large.append(16385 - too_large.size(), ' ');
  EXPECT_EQ(answer(too_large), R"({"dictation_reply":{"detail":"Audio packet too large","id":"","phase":"error"}})");
  // Dropping one character leaves an id of 31, which is refused but still echoed in the reply.
  EXPECT_EQ(answer(R"({"dictation":{"op":"cancel","id":")" + id.substr(1) + R"("}})"),
            R"({"dictation_reply":{"detail":"Invalid dictation identity","id":")" + id.substr(1) + R"(","phase":"error"}})");
  const std::string other = "ffeeddccbbaa99887766554433221100";
  EXPECT_EQ(answer(R"({"dictation":{"op":"begin","id":")" + other +
                   R"(","target":{"workspace":"ws-2","entity":"7","input":"agent-prompt","generation":"3"},"language":""}})"),
            R"({"dictation_reply":{"detail":"Dictation target does not belong to this admitted workspace","id":")" + other +
                R"(","phase":"error"}})");

  // The host user dictates; then the viewer's connection ends (a packet with a blank
  // before its brace is no dictation packet and no control message either).
  auto own = speech.service->start_dictation();
  ASSERT_TRUE(own) << own.error();
  const std::size_t replies = viewer->dictation_replies().size();
  viewer->send_text(" " + chunk(0));
  // steps_until would give up once the task has finished, and finishing is what is awaited here.
  // So the viewer is stepped by hand.
  ASSERT_TRUE(wait_until(viewer_context, [&] {
    viewer->step(false);
    return finished.load();
  }));
  EXPECT_EQ(viewer->dictation_replies().size(), replies);
  EXPECT_FALSE((*own)->cancelled.load());
  // The host's own dictation can still be completed after the viewer's connection has gone.
  EXPECT_EQ(speech.finish(*own).state, "done");
}

TEST(Soak, TenThousandEditsOfTwoThousandRows) {
  sync::Result<SyncCheckReport> report = run_workspace_sync_check(10000, 20260101);
  ASSERT_TRUE(report) << report.error();
  // Edits and rows are exact. The other numbers depend on how the run unfolds, so they have lower
  // limits that catch a run which compared almost nothing.
  EXPECT_EQ(report->edits, 10000u);
  EXPECT_EQ(report->rows, 2000u);
  EXPECT_GT(report->acknowledgements, 10u);
  EXPECT_GT(report->views_compared, 100u);
  EXPECT_GT(report->record_cursor, 4u);
}

}  // namespace
}  // namespace kestrane::remote
