// The viewer's document client: subscriptions, transfers, retries, eviction and paging.
#include <gtest/gtest.h>

#include "sync/document_source.h"
#include "sync/stream_fixture.h"
#include "sync/viewer_client.h"

namespace kestrane::sync {
namespace {

using namespace std::chrono_literals;

using testing::kBinding;

struct Viewer : ::testing::Test {
  platform::TestClock clock;
  ViewerDocuments shared;
  ViewerDocumentClient client{clock};

  void SetUp() override { client.bind(kBinding, shared); }

  void stream() {
    ASSERT_EQ(client.handle_reply(reply::SyncCapabilities{std::string(kDocumentSyncProbe), 1}, shared),
              ViewerDocumentClient::ReplyResult::handled);
  }
  std::vector<ClientControl> tick() {
    auto out = client.tick(shared);
    EXPECT_TRUE(out);
    return out ? *out : std::vector<ClientControl>{};
  }
  // Ticks until the queue is empty.
  std::vector<ClientControl> drain() {
    std::vector<ClientControl> all;
    for (int i = 0; i < 20; ++i) {
      auto out = tick();
      if (out.empty()) break;
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  }
  static std::vector<std::string> subscribed(const std::vector<ClientControl>& messages) {
    std::vector<std::string> out;
    for (const ClientControl& m : messages) {
      if (const auto* s = std::get_if<control::Sync>(&m); s && std::holds_alternative<request::Subscribe>(s->request)) {
        out.push_back(s->id + " " + encode_document_key(std::get<request::Subscribe>(s->request).document));
      }
    }
    return out;
  }
  static std::vector<std::string> unsubscribed(const std::vector<ClientControl>& messages) {
    std::vector<std::string> out;
    for (const ClientControl& m : messages) {
      if (const auto* s = std::get_if<control::Sync>(&m); s && std::holds_alternative<request::Unsubscribe>(s->request)) {
        out.push_back(s->id);
      }
    }
    return out;
  }
  std::string id_of(const Document& d) { return client.entries().at(encode_document_key(d)).subscription.value_or(""); }

  // The packets of a reset batch of a workspace document for subscription `id`.
  std::vector<std::string> packets(const std::string& id, std::uint64_t delivery, const Document& d = doc::Workspace{},
                                   std::uint64_t sequence = 1) {
    Batch b;
    b.binding = kBinding;
    b.document = d;
    b.reset = true;
    b.cursor = Cursor{"inc-7:1", sequence};
    b.changes.push_back(delta::Root{Patches{patch::Set{{}, Tree{{"n", delivery}}}}});
    DocumentDelivery prepared = *prepare_document_delivery(id, delivery, b);
    std::vector<std::string> out;
    while (auto p = next_document_packet(prepared)) out.push_back(std::move(*p));
    return out;
  }
};

TEST_F(Viewer, StreamingSubscribesTheDocumentsInUse) {
  // A first-page read is turned into a document in use, even before the host answered.
  EXPECT_EQ(client.intercept(control::Read{"r", PageRequest{doc::Plans{}, std::nullopt, 0, kPageBytes}}, shared),
            ViewerDocumentClient::Intercept::consumed);
  EXPECT_TRUE(drain().empty());  // nothing is subscribed before the host confirmed
  stream();
  auto out = drain();
  // The notifications, workspace and manager documents are always used; documents used at
  // the same moment are subscribed in key order.
  EXPECT_EQ(subscribed(out), (std::vector<std::string>{R"(ds-1 {"surface":"manager"})", R"(ds-2 {"surface":"notifications"})",
                                                       R"(ds-3 {"surface":"plans"})", R"(ds-4 {"surface":"workspace"})"}));
  // Otherwise the most recently used first.
  clock.advance(1ms);
  ASSERT_TRUE(client.open_document(doc::Conversation{1}, shared));
  clock.advance(1ms);
  ASSERT_TRUE(client.open_document(doc::Conversation{2}, shared));
  EXPECT_EQ(subscribed(drain()), (std::vector<std::string>{R"(ds-5 {"surface":"conversation","agent":2})",
                                                           R"(ds-6 {"surface":"conversation","agent":1})"}));
  // The counter carries on across a reset and a new binding.
  client.reset();
  stream();
  EXPECT_EQ(subscribed(drain()).front().substr(0, 4), "ds-7");
  client.bind(StreamBinding{"ws-1", "inc-8"}, shared);
  stream();
  EXPECT_EQ(subscribed(drain()).front().substr(0, 5), "ds-13");
}

TEST_F(Viewer, IdleDocumentsAreUnsubscribedAfterThreeSeconds) {
  stream();
  ASSERT_TRUE(client.open_document(doc::Plans{}, shared));
  drain();
  const std::string id = id_of(doc::Plans{});
  ASSERT_FALSE(id.empty());
  clock.advance(3s);
  ASSERT_TRUE(client.open_document(doc::Workspace{}, shared));  // keeps the others in use
  ASSERT_TRUE(client.open_document(doc::Manager{}, shared));
  EXPECT_TRUE(unsubscribed(drain()).empty());
  clock.advance(1ms);
  EXPECT_EQ(unsubscribed(drain()), std::vector<std::string>{id});
  // The notifications document is never let go.
  clock.advance(10s);
  auto out = drain();
  EXPECT_EQ(out.size(), 2u);  // workspace and manager
  EXPECT_FALSE(id_of(doc::Notifications{}).empty());
}

TEST_F(Viewer, DocumentsTheWindowShowsStaySubscribedWithoutItAsking) {
  stream();
  declare_shown_documents(shared, {doc::Workspace{}, doc::Plans{}});
  drain();
  const std::string plans = id_of(doc::Plans{});
  const std::string workspace = id_of(doc::Workspace{});
  const std::string manager = id_of(doc::Manager{});
  ASSERT_FALSE(plans.empty());
  ASSERT_FALSE(workspace.empty());
  // The window draws nothing for a minute: only the manager document, never shown, goes.
  std::vector<std::string> gone;
  for (int i = 0; i < 1200; ++i) {
    clock.advance(50ms);
    for (const std::string& id : unsubscribed(tick())) gone.push_back(id);
  }
  EXPECT_EQ(gone, std::vector<std::string>{manager});
  EXPECT_EQ(id_of(doc::Plans{}), plans);
  EXPECT_EQ(id_of(doc::Workspace{}), workspace);
  // Shown no more, a document goes 3 s after it was last shown.
  declare_shown_documents(shared, {doc::Workspace{}});
  EXPECT_TRUE(unsubscribed(drain()).empty());
  clock.advance(3s);
  EXPECT_TRUE(unsubscribed(drain()).empty());
  clock.advance(1ms);
  EXPECT_EQ(unsubscribed(drain()), std::vector<std::string>{plans});
  EXPECT_EQ(id_of(doc::Workspace{}), workspace);
  // A shown document the client did not hold yet is opened and subscribed.
  declare_shown_documents(shared, {doc::Workspace{}, doc::Connections{}});
  EXPECT_EQ(subscribed(drain()).size(), 1u);
  EXPECT_FALSE(id_of(doc::Connections{}).empty());
}

// The sync sleeps from one due tick to the next at rest: a tick before the due one has
// nothing to do, the due one has, and nothing comes due while only kept documents remain.
TEST_F(Viewer, TheNextDueTickIsTheFirstWithWorkOfItsOwn) {
  EXPECT_EQ(client.next_due(clock.now()), clock.now());  // the mode is not known yet
  stream();
  declare_shown_documents(shared, {doc::Workspace{}, doc::Plans{}});
  EXPECT_EQ(client.next_due(clock.now()), clock.now());  // the declared documents are not open yet
  drain();
  // The manager document is open but not shown: it is let go 3 s after it was last used.
  const Instant due = client.next_due(clock.now());
  ASSERT_EQ(due, client.entries().at(encode_document_key(doc::Manager{})).last_used + kViewerIdle + 1ms);
  EXPECT_EQ(client.next_due_in(), due - clock.now());
  clock.advance(due - clock.now() - 1ms);
  EXPECT_TRUE(tick().empty());
  clock.advance(1ms);
  EXPECT_EQ(unsubscribed(tick()).size(), 1u);
  // Shown documents and the notifications stay subscribed without any tick.
  EXPECT_EQ(client.next_due(clock.now()), Instant::max());
  // A refused subscription is tried again once its five seconds are over.
  const std::string key = encode_document_key(doc::Plans{});
  ASSERT_EQ(client.handle_reply(reply::DocumentRefused{id_of(doc::Plans{}), "gone"}, shared),
            ViewerDocumentClient::ReplyResult::handled);
  EXPECT_EQ(client.next_due(clock.now()), client.entries().at(key).retry_at);
  clock.advance(client.entries().at(key).retry_at - clock.now());
  EXPECT_EQ(subscribed(tick()).size(), 1u);
  EXPECT_EQ(client.next_due(clock.now()), Instant::max());
  // A batch that arrived is acknowledged on the next tick.
  for (const std::string& p : packets(id_of(doc::Workspace{}), 1)) client.handle_packet(p, shared);
  EXPECT_EQ(client.next_due(clock.now()), clock.now());
  EXPECT_EQ(tick().size(), 1u);
  EXPECT_EQ(client.next_due(clock.now()), Instant::max());
}

TEST_F(Viewer, DocumentsShownFromAHostWithoutDocumentSyncAreReadEachSecond) {
  ASSERT_EQ(client.handle_reply(reply::CommandRefused{std::string(kDocumentSyncProbe), "no"}, shared),
            ViewerDocumentClient::ReplyResult::handled);
  drain();  // the fallback's own reads
  auto reads_of = [](const std::vector<ClientControl>& out) {
    std::vector<std::string> ids;
    for (const ClientControl& m : out)
      if (const auto* r = std::get_if<control::Read>(&m)) ids.push_back(r->id);
    return ids;
  };
  declare_shown_documents(shared, {doc::Plans{}, doc::Notifications{}});
  const std::vector<std::string> plans{R"({"surface":"plans"})"};
  EXPECT_EQ(reads_of(drain()), plans);
  clock.advance(999ms);
  EXPECT_TRUE(drain().empty());
  clock.advance(1ms);
  EXPECT_EQ(reads_of(drain()), plans);
  // A read the window sent itself counts as the second's read.
  clock.advance(500ms);
  EXPECT_EQ(client.intercept(control::Read{plans[0], PageRequest{doc::Plans{}, std::nullopt, 0, kPageBytes}}, shared),
            ViewerDocumentClient::Intercept::pass);
  clock.advance(500ms);
  EXPECT_TRUE(drain().empty());
  clock.advance(500ms);
  EXPECT_EQ(reads_of(drain()), plans);
}

TEST_F(Viewer, NineSubscriptionsAtMost) {
  stream();
  for (std::uint64_t a = 1; a <= 7; ++a) ASSERT_TRUE(client.open_document(doc::Conversation{a}, shared));
  auto out = drain();
  EXPECT_EQ(subscribed(out).size(), 9u);  // 3 fixed + notifications... 7 asked: 9 in all
  clock.advance(100ms);
  ASSERT_TRUE(client.open_document(doc::Conversation{8}, shared));
  EXPECT_TRUE(subscribed(drain()).empty());
  EXPECT_TRUE(id_of(doc::Conversation{8}).empty());
}

TEST_F(Viewer, TheSeventeenthDocumentEvictsTheLeastRecentlyUsed) {
  stream();
  drain();
  for (std::uint64_t a = 1; a <= 13; ++a) {
    clock.advance(1ms);
    ASSERT_TRUE(client.open_document(doc::Conversation{a}, shared));
  }
  ASSERT_EQ(client.entries().size(), 16u);
  // The manager and workspace documents were used first, at one moment: the first in key
  // order goes.
  const std::string manager_id = id_of(doc::Manager{});
  shared.published[encode_document_key(doc::Manager{})] = std::make_shared<const Tree>(1u);
  shared.published_rows[encode_document_key(doc::Manager{})] = std::make_shared<const std::vector<SharedTree>>();
  clock.advance(1ms);
  ASSERT_TRUE(client.open_document(doc::Conversation{14}, shared));
  EXPECT_FALSE(client.entries().contains(encode_document_key(doc::Manager{})));
  EXPECT_TRUE(client.entries().contains(encode_document_key(doc::Workspace{})));
  EXPECT_TRUE(client.entries().contains(encode_document_key(doc::Notifications{})));
  EXPECT_FALSE(shared.published.contains(encode_document_key(doc::Manager{})));
  EXPECT_FALSE(shared.published_rows.contains(encode_document_key(doc::Manager{})));
  EXPECT_EQ(unsubscribed(drain()), std::vector<std::string>{manager_id});
}

TEST_F(Viewer, BatchesAreAppliedPublishedAndAcknowledged) {
  stream();
  drain();
  const std::string id = id_of(doc::Workspace{});
  const std::uint64_t changes = client.changes();
  for (const std::string& p : packets(id, 1)) {
    ASSERT_EQ(client.handle_packet(p, shared), ViewerDocumentClient::PacketResult::consumed);
  }
  EXPECT_EQ(shared.published.at(encode_document_key(doc::Workspace{}))->dump(), R"({"n":1})");
  EXPECT_GT(client.changes(), changes);  // the sync wakes the window for it
  auto out = tick();
  ASSERT_EQ(out.size(), 1u);
  const auto& ack = std::get<request::Ack>(std::get<control::Sync>(out[0]).request);
  EXPECT_EQ(ack.delivery, 1u);
  EXPECT_EQ(ack.cursor, (Cursor{"inc-7:1", 1}));
  // A repeated delivery is acknowledged again without a second application, and changes
  // nothing the window shows.
  const std::uint64_t applied = client.changes();
  for (const std::string& p : packets(id, 1)) client.handle_packet(p, shared);
  EXPECT_EQ(tick().size(), 1u);
  EXPECT_EQ(client.changes(), applied);
  // Not a packet; a packet of a subscription no longer held is dropped.
  EXPECT_EQ(client.handle_packet(R"({"type":"host_clock","now_ms":1})", shared),
            ViewerDocumentClient::PacketResult::not_a_packet);
  EXPECT_EQ(client.handle_packet(packets("ds-99", 1)[0], shared), ViewerDocumentClient::PacketResult::consumed);
  EXPECT_EQ(client.handle_packet("AXD1", shared), ViewerDocumentClient::PacketResult::fatal);
}

TEST_F(Viewer, FailedTransfersAreRetriedWithAResetThreeTimes) {
  stream();
  drain();
  auto fail_once = [&] {
    const std::string id = id_of(doc::Workspace{});
    EXPECT_FALSE(id.empty());
    std::string bad = packets(id, 1)[0];
    bad.back() ^= 1;  // the digest no longer matches
    return client.handle_packet(bad, shared);
  };
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(fail_once(), ViewerDocumentClient::PacketResult::consumed);
    auto out = drain();
    ASSERT_EQ(subscribed(out).size(), 1u) << i;
    const auto& sub = std::get<request::Subscribe>(std::get<control::Sync>(out.back()).request);
    (void)sub;
  }
  EXPECT_EQ(fail_once(), ViewerDocumentClient::PacketResult::fatal);

  // A success in between sets the count back to 0.
  client.reset();
  client.bind(kBinding, shared);
  stream();
  drain();
  ASSERT_EQ(fail_once(), ViewerDocumentClient::PacketResult::consumed);
  drain();
  for (const std::string& p : packets(id_of(doc::Workspace{}), 2, doc::Workspace{}, 2)) client.handle_packet(p, shared);
  drain();
  // Once a copy has a cursor, a retry asks for a reset with the largest sequence.
  ASSERT_EQ(fail_once(), ViewerDocumentClient::PacketResult::consumed);
  auto out = drain();
  const auto& sub = std::get<request::Subscribe>(std::get<control::Sync>(out.back()).request);
  ASSERT_TRUE(sub.cursor);
  EXPECT_EQ(sub.cursor->sequence, UINT64_MAX);
  EXPECT_EQ(client.entries().at(encode_document_key(doc::Workspace{})).failures, 1);
}

TEST_F(Viewer, ARefusedSubscriptionShowsItsErrorAndWaitsFiveSeconds) {
  stream();
  drain();
  const std::string key = encode_document_key(doc::Workspace{});
  const std::string id = id_of(doc::Workspace{});
  shared.published[key] = std::make_shared<const Tree>(1u);
  shared.published_rows[key] = std::make_shared<const std::vector<SharedTree>>();
  ASSERT_EQ(client.handle_reply(reply::DocumentRefused{id, "Workspace is no longer available"}, shared),
            ViewerDocumentClient::ReplyResult::handled);
  EXPECT_EQ(shared.errors.at(key), "Workspace is no longer available");
  EXPECT_FALSE(shared.published.contains(key));
  EXPECT_FALSE(shared.published_rows.contains(key));
  clock.advance(4999ms);
  ASSERT_TRUE(client.open_document(doc::Workspace{}, shared));
  EXPECT_TRUE(subscribed(drain()).empty());
  clock.advance(1ms);
  ASSERT_TRUE(client.open_document(doc::Workspace{}, shared));
  EXPECT_EQ(subscribed(drain()).size(), 1u);
  // Refusals of unknown "ds-" ids are ignored; others are the sync task's.
  EXPECT_EQ(client.handle_reply(reply::DocumentRefused{"ds-77", "x"}, shared), ViewerDocumentClient::ReplyResult::handled);
  EXPECT_EQ(client.handle_reply(reply::DocumentRefused{"r-1", "x"}, shared), ViewerDocumentClient::ReplyResult::not_mine);
}

TEST_F(Viewer, OneHistoryRequestAtATime) {
  stream();
  drain();
  const std::string id = id_of(doc::Workspace{});
  const ClientControl history = control::Sync{id, request::History{RowKey{1, 0, 0, 0}}};
  // A batch arrives and is acknowledged; the window's history request goes behind the
  // acknowledgement, never before it.
  for (const std::string& p : packets(id, 1)) client.handle_packet(p, shared);
  EXPECT_EQ(client.intercept(history, shared), ViewerDocumentClient::Intercept::consumed);
  EXPECT_EQ(client.intercept(history, shared), ViewerDocumentClient::Intercept::consumed);
  auto out = tick();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<request::Ack>(std::get<control::Sync>(out[0]).request));
  EXPECT_TRUE(std::holds_alternative<request::History>(std::get<control::Sync>(out[1]).request));
  // A batch that moves the history window (a reset) clears the pending request.
  for (const std::string& p : packets(id, 2, doc::Workspace{}, 2)) client.handle_packet(p, shared);
  tick();
  EXPECT_EQ(client.intercept(history, shared), ViewerDocumentClient::Intercept::consumed);
  EXPECT_EQ(tick().size(), 1u);
}

TEST_F(Viewer, HostsWithoutDocumentSyncAreReadInPages) {
  EXPECT_EQ(client.handle_reply(reply::SyncCapabilities{std::string(kDocumentSyncProbe), 2}, shared),
            ViewerDocumentClient::ReplyResult::fatal);
  for (std::uint64_t a = 1; a <= 9; ++a) ASSERT_TRUE(client.open_document(doc::Conversation{a}, shared));
  ASSERT_EQ(client.handle_reply(reply::DocumentPage{std::string(kDocumentSyncProbe), Page{doc::Workspace{}}}, shared),
            ViewerDocumentClient::ReplyResult::handled);
  EXPECT_EQ(client.mode(), SyncMode::paging);
  auto out = drain();
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(std::get<control::Read>(out[0]).id, R"({"surface":"conversation","agent":1})");
  // Reads now pass through.
  EXPECT_EQ(client.intercept(control::Read{"r", PageRequest{doc::Plans{}, std::nullopt, 0, kPageBytes}}, shared),
            ViewerDocumentClient::Intercept::pass);
  // With fewer documents the workspace document is read too.
  ViewerDocumentClient other{clock};
  other.bind(kBinding, shared);
  ASSERT_EQ(other.handle_reply(reply::CommandRefused{std::string(kDocumentSyncProbe), "no"}, shared),
            ViewerDocumentClient::ReplyResult::handled);
  auto reads = other.tick(shared);
  ASSERT_EQ(reads->size(), 1u);
  EXPECT_EQ(std::get<control::Read>((*reads)[0]).id, R"({"surface":"workspace"})");
}

}  // namespace
}  // namespace kestrane::sync
