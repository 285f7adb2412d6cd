// The viewer's copy of a document: every check of a batch, in order, and its view.
#include <gtest/gtest.h>

#include "json/digest.h"
#include "sync/stream_fixture.h"
#include "sync/synced_document.h"

namespace kestrane::sync {
namespace {

using testing::kBinding;
using testing::row;

Tree tree_of(std::string_view text) { return *json::read_json_value(text); }


Tree conversation_root() { return tree_of(R"({"display_name":"Ada","provider":"Codex","trimmed":false})"); }

Batch reset_batch(std::vector<Delta> rows = {}, std::uint64_t total = 0) {
  Batch b;
  b.binding = kBinding;
  b.document = doc::Conversation{12};
  b.reset = true;
  b.cursor = Cursor{"inc-7:1", 5};
  b.total = total;
  b.changes.push_back(delta::Root{Patches{patch::Set{{}, conversation_root()}}});
  for (Delta& d : rows) b.changes.push_back(std::move(d));
  return b;
}

Batch next_batch(const SyncedDocument& copy) {
  Batch b;
  b.binding = kBinding;
  b.document = copy.document;
  b.base = copy.cursor;
  b.base_lower = copy.lower;
  b.cursor = Cursor{copy.cursor->epoch, copy.cursor->sequence + 1};
  b.lower = copy.lower;
  b.total = copy.total;
  return b;
}

SyncedDocument held_copy() {
  SyncedDocument copy = new_synced_document(kBinding, doc::Conversation{12});
  Result<bool> r = apply_document_batch(copy, reset_batch({delta::Put{row("a", {1, 0, 0, 0}, "x")}}, 1), 1, "d1");
  EXPECT_TRUE(r && *r) << (r ? "" : r.error());
  return copy;
}

// Each case breaks one check and every later one too: the text shows the checks' order.
TEST(ApplyDocumentBatch, ChecksInOrder) {
  struct Case {
    const char* expected;
    void (*spoil)(Batch&, std::uint64_t& delivery, std::string& digest);
  };
  const Case cases[] = {
      {"Wrong document binding",
       [](Batch& b, std::uint64_t& d, std::string&) {
         b.binding.host_incarnation = "inc-8";
         d = 1;
         b.base.reset();
       }},
      {"Conflicting document delivery",
       [](Batch& b, std::uint64_t& d, std::string& g) {
         d = 1;
         g = "other";
         b.base.reset();
         b.cursor.epoch = "";
       }},
      {"Document cursor gap",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.base.reset();
         b.cursor.epoch = "";
       }},
      {"Invalid document batch",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.cursor.epoch = std::string(257, 'e');
       }},
      {"Regressed document cursor",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.cursor.sequence = 4;
         b.changes.push_back(delta::Row{"zz", {}});
       }},
      {"Missing transcript row base",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.changes.push_back(delta::Row{"zz", {}});
         b.changes.push_back(delta::Root{Patches{patch::Set{{}, nullptr}}});
       }},
      {"Transcript identity changed",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.changes.push_back(delta::Row{"a", Patches{patch::Set{{Segment::member("id")}, "b"}}});
         b.changes.push_back(delta::Root{Patches{patch::Set{{}, nullptr}}});
       }},
      {"Invalid transcript metadata",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.changes.push_back(delta::Root{Patches{patch::Set{{Segment::member("trimmed")}, "no"}}});
         b.changes.push_back(delta::Put{row("b", {2, 0, 0, 0})});
       }},
      {"Transcript count mismatch",
       [](Batch& b, std::uint64_t&, std::string&) { b.changes.push_back(delta::Put{row("b", {2, 0, 0, 0})}); }},
      {"Document state exceeds memory limit",
       [](Batch& b, std::uint64_t&, std::string&) {
         b.total = 200;
         for (int i = 0; i < 130; ++i) {
           b.changes.push_back(delta::Put{row("big" + std::to_string(i), {3, 0, 0, 0}, std::string(262400, 'o'))});
         }
       }},
  };
  for (const Case& c : cases) {
    SyncedDocument copy = held_copy();
    const SyncedDocument before = copy;
    Batch b = next_batch(copy);
    std::uint64_t delivery = 2;
    std::string digest = "d2";
    c.spoil(b, delivery, digest);
    Result<bool> r = apply_document_batch(copy, b, delivery, digest);
    ASSERT_FALSE(r) << c.expected;
    EXPECT_EQ(r.error(), c.expected);
    // A refused batch changes nothing.
    EXPECT_EQ(copy.cursor, before.cursor) << c.expected;
    EXPECT_EQ(copy.rows.size(), before.rows.size()) << c.expected;
    EXPECT_EQ(copy.rows.at("a"), before.rows.at("a")) << c.expected;
    EXPECT_EQ(copy.memory, before.memory) << c.expected;
    EXPECT_EQ(copy.deliveries, before.deliveries) << c.expected;
  }
  // The eleventh text belongs to documents without a transcript.
  SyncedDocument workspace = new_synced_document(kBinding, doc::Workspace{});
  Batch b;
  b.binding = kBinding;
  b.document = doc::Workspace{};
  b.reset = true;
  b.cursor = Cursor{"e", 1};
  b.changes.push_back(delta::Root{Patches{patch::Set{{}, Tree::object()}}});
  b.changes.push_back(delta::Put{row("a", {1, 0, 0, 0})});
  EXPECT_EQ(apply_document_batch(workspace, b, 1, "d").error(), "Transcript operations on a non-conversation document");
}

TEST(ApplyDocumentBatch, RedeliveriesAndFailuresAtTheLastDelta) {
  SyncedDocument copy = held_copy();
  for (std::uint64_t d = 2; d <= 64; ++d) {
    Batch b = next_batch(copy);
    b.changes.push_back(delta::Row{"a", Patches{patch::Text{{Segment::member("output")}, 1, 0, "y"}}});
    ASSERT_TRUE(*apply_document_batch(copy, b, d, "d" + std::to_string(d)));
  }
  // Delivery 1 is still among the last 64: applied again it is answered false.
  EXPECT_FALSE(*apply_document_batch(copy, next_batch(copy), 1, "d1"));
  EXPECT_EQ(apply_document_batch(copy, next_batch(copy), 1, "other").error(), "Conflicting document delivery");
  Batch b = next_batch(copy);
  ASSERT_TRUE(*apply_document_batch(copy, b, 65, "d65"));
  // Now delivery 1 is forgotten and read as new (and continuity decides).
  EXPECT_EQ(apply_document_batch(copy, reset_batch(), 1, "d1").error(), "Regressed document cursor");

  // A batch whose last delta fails leaves the copy as it was, rows and root.
  const SyncedDocument before = copy;
  Batch bad = next_batch(copy);
  bad.total = 3;
  bad.changes.push_back(delta::Root{Patches{patch::Set{{Segment::member("display_name")}, "Bob"}}});
  bad.changes.push_back(delta::Put{row("c", {9, 0, 0, 0})});
  bad.changes.push_back(delta::Remove{"a"});
  bad.changes.push_back(delta::Row{"c", Patches{patch::Delete{{Segment::member("nope")}}}});
  EXPECT_EQ(apply_document_batch(copy, bad, 99, "d99").error(), "Missing document member");
  EXPECT_TRUE(trees_equal(*copy.root, *before.root));
  EXPECT_EQ(copy.rows, before.rows);
  EXPECT_EQ(copy.row_sizes, before.row_sizes);
}

TEST(ApplyDocumentBatch, ContinuityAndSharing) {
  SyncedDocument copy = held_copy();
  // A non-reset batch with no base on a copy that has a cursor is a gap; so is one with
  // another lower bound.
  Batch gap = next_batch(copy);
  gap.base.reset();
  EXPECT_EQ(apply_document_batch(copy, gap, 5, "x").error(), "Document cursor gap");
  gap = next_batch(copy);
  gap.base_lower = RowKey{1, 0, 0, 0};
  EXPECT_EQ(apply_document_batch(copy, gap, 5, "x").error(), "Document cursor gap");
  // A reset with an equal cursor passes; rows not touched stay the same shared values.
  Batch same = next_batch(copy);
  same.cursor = *copy.cursor;
  const SharedTree a = copy.rows.at("a");
  same.total = 2;
  same.changes.push_back(delta::Put{row("b", {0, 5, 0, 0})});
  ASSERT_TRUE(*apply_document_batch(copy, same, 6, "x"));
  EXPECT_EQ(copy.rows.at("a"), a);
  // Removing a row the copy lacks is fine.
  Batch remove = next_batch(copy);
  remove.changes.push_back(delta::Remove{"none"});
  EXPECT_TRUE(*apply_document_batch(copy, remove, 7, "y"));
  // The memory is the sizes of the root and every row.
  std::uint64_t expected = *encoded_value_size(*copy.root);
  for (const auto& [id, r] : copy.rows) expected += *encoded_value_size(*r);
  EXPECT_EQ(copy.memory, expected);
}

TEST(SyncedDocumentView, RowsInKeyOrderWithTheSyncState) {
  SyncedDocument copy = new_synced_document(kBinding, doc::Conversation{12});
  Batch b = reset_batch({delta::Put{row("b", {1, 0, 0, 0})}, delta::Put{row("a", {0, 5, 0, 0})},
                         delta::Put{row("d", {0, 5, 0, 0})}, delta::Put{row("c", {0, 5, 0, 0})}},
                        4);
  b.lower = RowKey{0, 5, 0, 0};
  b.more = true;
  ASSERT_TRUE(*apply_document_batch(copy, b, 1, "d"));
  SharedTree view = synced_document_view(copy, "ds-3");
  std::string ids;
  for (const Tree& r : (*view)["rows"]) ids += r["id"].get<std::string>();
  EXPECT_EQ(ids, "acdb");
  EXPECT_EQ((*view)["_sync"].dump(),
            R"({"before":[0,5,0,0],"cursor":{"epoch":"inc-7:1","sequence":5},"id":"ds-3","more":true,"total":4})");
  EXPECT_EQ((*view)["display_name"], "Ada");
}

// The view's rows come beside it as the copy's shared values, in the view's order, so the
// window can tell an unchanged row by identity: a batch that changes one row leaves every
// other the same value.
TEST(SyncedDocumentView, RowsComeAsTheCopysSharedValuesInTheViewsOrder) {
  SyncedDocument copy = new_synced_document(kBinding, doc::Conversation{12});
  ASSERT_TRUE(*apply_document_batch(copy, reset_batch({delta::Put{row("b", {1, 0, 0, 0}, "one")},
                                                       delta::Put{row("a", {0, 5, 0, 0}, "two")}}, 2), 1, "d"));
  std::vector<SharedTree> first;
  SharedTree view = synced_document_view(copy, "ds-3", &first);
  ASSERT_EQ(first.size(), 2u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(trees_equal(*first[i], (*view)["rows"][i])) << i;
  EXPECT_EQ(first[0], copy.rows.at("a"));

  Batch grow = next_batch(copy);
  grow.changes.push_back(delta::Put{row("b", {1, 0, 0, 0}, "one and more")});
  ASSERT_TRUE(*apply_document_batch(copy, grow, 2, "e"));
  std::vector<SharedTree> second = {nullptr};  // what was there before goes
  view = synced_document_view(copy, "ds-3", &second);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], first[0]) << "the unchanged row is the same value";
  EXPECT_NE(second[1], first[1]);
  EXPECT_EQ((*second[1])["output"], "one and more");
  EXPECT_TRUE(trees_equal(*second[1], (*view)["rows"][1]));
}

TEST(Rebind, SameBindingKeepsTheContent) {
  SyncedDocument copy = held_copy();
  rebind_synced_document(copy, kBinding);
  EXPECT_TRUE(copy.deliveries.empty());
  EXPECT_EQ(copy.rows.size(), 1u);
  rebind_synced_document(copy, StreamBinding{"ws-1", "inc-8"});
  EXPECT_TRUE(copy.rows.empty());
  EXPECT_FALSE(copy.cursor);
  EXPECT_EQ(copy.memory, 4u);
}

TEST(PrepareDocumentDelivery, Refusals) {
  Batch b = reset_batch();
  EXPECT_EQ(prepare_document_delivery(std::string(97, 'a'), 1, b).error(), "Invalid subscription identity");
  EXPECT_EQ(prepare_document_delivery("ds_1", 1, b).error(), "Invalid subscription identity");
  Result<DocumentDelivery> d = prepare_document_delivery("ds-1", 1, b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sent, 0u);
  b.changes.push_back(delta::Put{row("x", {0, 0, 0, 0}, std::string(33619968, 'z'))});
  EXPECT_EQ(prepare_document_delivery("ds-1", 1, b).error(), "Document batch exceeds memory limit");
}

// A delivery written piece by piece from its batch sends exactly the packets of the batch's
// whole compact text, and never holds that text.
TEST(PrepareDocumentDelivery, PacketsWrittenFromTheBatchAreTheWholeTextsPackets) {
  struct Case {
    std::string name;
    Batch batch;
  };
  Batch incremental = reset_batch();
  incremental.reset = false;
  incremental.base = Cursor{"inc-7:1", 4};
  incremental.base_lower = RowKey{1, 0, 0, 0};
  incremental.lower = RowKey{1, 0, 0, 0};
  incremental.more = true;
  incremental.changes = {delta::Row{"a", Patches{patch::Text{{Segment::member("output")}, 1, 0, "y\"\u2028"}}},
                         delta::Remove{"b"}, delta::Put{row("c", {2, 0, 0, 0}, "caf\xc3\xa9")}};
  Batch empty = reset_batch();
  empty.changes.clear();
  std::vector<Delta> big;
  // Rows around the chunk size, so pieces and packets end at every kind of boundary.
  for (std::size_t n : {1u, 12287u, 12288u, 12289u, 40000u, 262000u}) {
    big.push_back(delta::Put{row("r" + std::to_string(n), {n, 0, 0, 0}, std::string(n, 'o'))});
  }
  const std::vector<Case> cases = {
      {"reset with one row", reset_batch({delta::Put{row("a", {1, 0, 0, 0}, "x")}}, 1)},
      {"incremental", incremental},
      {"no changes", empty},
      {"rows across chunks", reset_batch(big, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocumentDelivery whole;
    whole.subscription = "ds-1";
    whole.delivery = 3;
    ASSERT_TRUE(write_batch_json(c.batch, whole.json));
    whole.digest = json::sha256_bytes(whole.json);
    Result<DocumentDelivery> pieces = prepare_document_delivery("ds-1", 3, c.batch);
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(pieces->json.empty());
    EXPECT_EQ(pieces->size(), whole.json.size());
    EXPECT_EQ(pieces->digest, whole.digest);
    std::size_t packets = 0;
    for (;;) {
      std::optional<std::string> expected = next_document_packet(whole);
      std::optional<std::string> got = next_document_packet(*pieces);
      ASSERT_EQ(got.has_value(), expected.has_value()) << "packet " << packets;
      if (!expected) break;
      ASSERT_EQ(*got, *expected) << "packet " << packets;
      // What is held is one piece at most: a row, never the text.
      EXPECT_LE(pieces->piece.size(), 262400u + 64u);
      ++packets;
    }
    EXPECT_EQ(packets, (whole.json.size() + kPacketChunkBytes - 1) / kPacketChunkBytes);
  }
}

}  // namespace
}  // namespace kestrane::sync
