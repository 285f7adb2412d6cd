// The host's document sources and the batches built from them.
#include <gtest/gtest.h>

#include "sync/document_source.h"
#include "sync/stream_fixture.h"
#include "sync/synced_document.h"

namespace kestrane::sync {
namespace {

using testing::kBinding;
using testing::row;


DocumentSource source_of(Document d) {
  std::uint64_t generation = 1;
  return *new_document_source(generation, kBinding, std::move(d));
}

Tree meta() { return Tree{{"display_name", "Ada"}, {"provider", "Codex"}, {"trimmed", false}}; }

TEST(DocumentSource, NewSourcesAndGenerations) {
  std::uint64_t generation = 7;
  DocumentSource s = *new_document_source(generation, kBinding, doc::Manager{});
  EXPECT_EQ(s.epoch, "inc-7:7");
  EXPECT_EQ(generation, 8u);
  EXPECT_EQ(s.root_size, 4u);
  generation = UINT64_MAX;
  EXPECT_EQ(new_document_source(generation, kBinding, doc::Manager{}).error(), "Document source generation exhausted");
}

TEST(DocumentSource, RootChanges) {
  DocumentSource s = source_of(doc::Workspace{});
  Tree root = Tree{{"gauge", 1u}, {"name", "w"}};
  ASSERT_TRUE(check_document_memory(s, root));
  EXPECT_EQ(s.sequence, 1u);
  ASSERT_TRUE(check_document_memory(s, root));  // equal: nothing recorded
  EXPECT_EQ(s.sequence, 1u);
  ASSERT_TRUE(check_projection_limits(s, "gauge", 2u));
  EXPECT_EQ(s.sequence, 2u);
  EXPECT_EQ(s.root["gauge"], 2u);
  EXPECT_EQ(s.root_size, *encoded_value_size(s.root));
  const auto& logged = std::get<source_change::Root>(s.log.back().change);
  ASSERT_EQ(logged.patches.size(), 1u);
  EXPECT_EQ(std::get<patch::Set>(logged.patches[0]).path, (Path{Segment::member("gauge")}));
  EXPECT_EQ(check_projection_limits(s, "missing", 1u).error(), "Missing owner projection field");
  DocumentSource not_object = source_of(doc::Workspace{});
  EXPECT_EQ(check_projection_limits(not_object, "gauge", 1u).error(), "Missing owner projection field");
  // A root past 32 MiB is refused and changes nothing.
  Tree huge = Tree{{"gauge", std::string(33554432, 'x')}};
  EXPECT_EQ(check_document_memory(s, huge).error(), "Document state exceeds its memory limit");
  EXPECT_EQ(check_projection_limits(s, "gauge", std::string(33554432, 'x')).error(), "Document memory limit");
  EXPECT_EQ(s.sequence, 2u);
  // An exhausted cursor refuses every change.
  s.sequence = UINT64_MAX;
  EXPECT_EQ(check_projection_limits(s, "gauge", 3u).error(), "Document cursor exhausted");
  EXPECT_EQ(s.root["gauge"], 2u);
}

// The root's size is kept from the parts that change; it must stay the size of the whole
// text, since every memory limit counts it.
TEST(DocumentSource, RootSizeFollowsEachChange) {
  auto nested = [](int depth, std::string_view leaf) {
    std::string text(leaf);
    for (int i = 0; i < depth; ++i) text = R"({"a":)" + text + R"(,"b":[1,"\u00e9"]})";
    return text;
  };
  const std::vector<std::vector<std::string>> sequences = {
      {R"({"a":1,"b":"x"})", R"({"a":22,"b":"x"})", R"({"a":22,"b":"x\"\n"})", R"({"a":-3,"b":1.5})"},
      {R"({"a":{"b":[1,2,3]}})", R"({"a":{"b":[1,2]}})", R"({"a":{"b":[1,"two"]}})", R"({"a":{"c":[1,"two"]}})"},
      {R"({"a":{"b":1},"c":2})", R"({"a":{"b":1}})", R"({"a":{"b":1},"z":{"y":null}})", R"([{"a":1}])"},
      {R"([[true,false],[null]])", R"([[false,false],[{}]])", R"("text")", R"(null)", R"({})"},
      {R"({"x":18446744073709551615,"y":-9223372036854775808})", R"({"x":0,"y":1e300})", R"({"x":0.1,"y":"é😀"})"},
      {nested(120, "1"), nested(120, "\"longer\""), nested(119, "2"), nested(3, "3")},
  };
  for (const auto& sequence : sequences) {
    DocumentSource s = source_of(doc::Workspace{});
    for (const std::string& text : sequence) {
      auto root = json::read_json_value(text);
      ASSERT_TRUE(root) << text;
      ASSERT_TRUE(check_document_memory(s, *root)) << text;
      EXPECT_TRUE(trees_equal(s.root, *root)) << text;
      EXPECT_EQ(s.root_size, *encoded_value_size(s.root)) << text;
    }
  }

  // At the limit the size is exact: a root that just fits is taken, one byte more is refused
  // and leaves the root and its size as they were.
  DocumentSource s = source_of(doc::Workspace{});
  ASSERT_TRUE(check_document_memory(s, Tree{{"a", "xy"}, {"b", Tree::array({1u, 2u})}}));
  ASSERT_EQ(s.root_size, 20u);
  s.rows_memory = kMaxSourceBytes - 22;
  const Tree fits{{"a", "xyzw"}, {"b", Tree::array({1u, 2u})}};
  const Tree too_big{{"a", "xyzw"}, {"b", Tree::array({1u, 22u})}};
  EXPECT_EQ(check_document_memory(s, too_big).error(), "Document state exceeds its memory limit");
  EXPECT_EQ(s.root_size, 20u);
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.root["a"], "xy");
  ASSERT_TRUE(check_document_memory(s, fits));
  EXPECT_EQ(s.root_size, 22u);
  EXPECT_EQ(check_projection_limits(s, "b", Tree::array({1u, 22u})).error(), "Document memory limit");
  EXPECT_EQ(s.root_size, *encoded_value_size(s.root));
}

TEST(DocumentSource, RowsAndTheirLimits) {
  DocumentSource s = source_of(doc::Conversation{1});
  ASSERT_TRUE(upsert_source_row(s, row("a", {1, 0, 0, 0}), 5));
  // A new row is one Set at the empty path with the whole row, previous key none.
  const auto& change = std::get<source_change::Row>(s.log.back().change);
  EXPECT_FALSE(change.previous_key);
  ASSERT_EQ(change.patches.size(), 1u);
  EXPECT_TRUE(std::get<patch::Set>(change.patches[0]).path.empty());
  // An equal row with a new stamp changes only the stamp.
  ASSERT_TRUE(upsert_source_row(s, row("a", {1, 0, 0, 0}), 6));
  EXPECT_EQ(source_row_stamp(s, "a"), 6u);
  EXPECT_EQ(s.sequence, 1u);
  // The cost of a row change: its patches' size, its id's length and 80.
  DocumentSource costs = source_of(doc::Conversation{1});
  const std::string id(10, 'i');
  ASSERT_TRUE(upsert_source_row(costs, row(id, {0, 0, 0, 0}), 1));
  EXPECT_EQ(costs.log.back().cost, *encoded_patches_size(std::get<source_change::Row>(costs.log.back().change).patches) + 90);

  for (int i = 1; i < 2000; ++i) ASSERT_TRUE(upsert_source_row(s, row("r" + std::to_string(i), {2, 0, 0, 0}), 1));
  EXPECT_EQ(upsert_source_row(s, row("one-more", {3, 0, 0, 0}), 1).error(), "Transcript row limit");
  EXPECT_TRUE(upsert_source_row(s, row("a", {1, 0, 0, 0}, "changed"), 7));  // replacing is fine
  // A row that would take root and rows past 32 MiB is refused.
  DocumentSource full = source_of(doc::Conversation{1});
  Tree big_root = meta();
  big_root["display_name"] = std::string(33554432 - 100, 'n');
  ASSERT_TRUE(check_document_memory(full, big_root));
  EXPECT_EQ(upsert_source_row(full, row("a", {1, 0, 0, 0}, std::string(1000, 'x')), 1).error(), "Transcript memory limit");
  EXPECT_TRUE(full.rows.empty());

  // Pruning with an empty live set removes every row, one sequence each, in id order.
  DocumentSource p = source_of(doc::Conversation{1});
  ASSERT_TRUE(upsert_source_row(p, row("b", {1, 0, 0, 0}), 1));
  ASSERT_TRUE(upsert_source_row(p, row("a", {2, 0, 0, 0}), 1));
  ASSERT_TRUE(prune_source_rows(p, {}));
  ASSERT_EQ(p.sequence, 4u);
  EXPECT_EQ(std::get<source_change::Row>(p.log[2].change).id, "a");
  EXPECT_EQ(std::get<source_change::Row>(p.log[3].change).id, "b");
  EXPECT_TRUE(p.rows.empty());
  EXPECT_EQ(p.rows_memory, 0u);
}

TEST(DocumentSource, LogKeepsTheLast256Changes) {
  DocumentSource s = source_of(doc::Workspace{});
  ASSERT_TRUE(check_document_memory(s, Tree{{"n", 0u}}));
  for (std::uint64_t i = 1; i < 257; ++i) ASSERT_TRUE(check_projection_limits(s, "n", i));
  ASSERT_EQ(s.sequence, 257u);
  ASSERT_EQ(s.log.size(), 256u);
  EXPECT_EQ(s.log.front().sequence, 2u);
  EXPECT_EQ(s.log.back().sequence, 257u);
  // An entry costing more than the whole log's bound is dropped too.
  ASSERT_TRUE(check_projection_limits(s, "n", std::string(600000, 'x')));
  EXPECT_TRUE(s.log.empty());
  EXPECT_EQ(s.log_cost, 0u);
}

// Applies a batch to a viewer's copy and checks it equals the source.
void follow(SyncedDocument& copy, const Batch& b, std::uint64_t delivery) {
  Result<bool> r = apply_document_batch(copy, b, delivery, "d" + std::to_string(delivery));
  ASSERT_TRUE(r) << r.error();
}

TEST(SubscriberBatches, ResetAndPages) {
  DocumentSource s = source_of(doc::Conversation{1});
  ASSERT_TRUE(check_document_memory(s, meta()));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(upsert_source_row(s, row("r" + std::to_string(i), {static_cast<std::uint64_t>(i), 0, 0, 0}), 1));
  // No cursor: a reset with the newest 32 rows, "lower" the oldest of them, "more" true.
  std::optional<Batch> b = *build_subscriber_batch(s, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->reset);
  ASSERT_EQ(b->changes.size(), 33u);
  EXPECT_EQ(std::count_if(b->changes.begin(), b->changes.end(), [](const Delta& d) { return std::holds_alternative<delta::Put>(d); }), 32);
  EXPECT_EQ(b->lower, (RowKey{8, 0, 0, 0}));
  EXPECT_TRUE(b->more);
  EXPECT_EQ(b->total, 40u);
  SyncedDocument copy = new_synced_document(kBinding, doc::Conversation{1});
  follow(copy, *b, 1);
  EXPECT_EQ(copy.rows.size(), 32u);
  // Up to date: nothing to send; with history, the next older page.
  EXPECT_FALSE(*build_subscriber_batch(s, copy.cursor, copy.lower, false));
  std::optional<Batch> older = *build_subscriber_batch(s, copy.cursor, copy.lower, true);
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->reset);
  EXPECT_EQ(older->base, older->cursor);
  EXPECT_EQ(older->changes.size(), 8u);
  EXPECT_FALSE(older->lower);
  EXPECT_FALSE(older->more);
  follow(copy, *older, 2);
  EXPECT_EQ(copy.rows.size(), 40u);

  // Five rows: all of them, no lower bound, no more.
  DocumentSource small = source_of(doc::Conversation{1});
  ASSERT_TRUE(check_document_memory(small, meta()));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(upsert_source_row(small, row("r" + std::to_string(i), {1, 0, 0, static_cast<std::uint64_t>(i)}), 1));
  b = *build_subscriber_batch(small, std::nullopt, std::nullopt, false);
  EXPECT_EQ(b->changes.size(), 6u);
  EXPECT_FALSE(b->lower);
  EXPECT_FALSE(b->more);

  // A newest row of 100,000 bytes is a page of its own.
  ASSERT_TRUE(upsert_source_row(small, row("big", {9, 0, 0, 0}, std::string(100000, 'b')), 1));
  b = *build_subscriber_batch(small, std::nullopt, std::nullopt, false);
  ASSERT_EQ(b->changes.size(), 2u);
  EXPECT_EQ(b->lower, (RowKey{9, 0, 0, 0}));
  EXPECT_TRUE(b->more);
}

TEST(SubscriberBatches, IncrementalWhileTheLogReachesBack) {
  DocumentSource s = source_of(doc::Workspace{});
  ASSERT_TRUE(check_document_memory(s, Tree{{"n", 0u}}));
  for (std::uint64_t i = 1; i < 270; ++i) ASSERT_TRUE(check_projection_limits(s, "n", i));
  // The log holds the last 256 of 270.
  ASSERT_EQ(s.log.front().sequence, 15u);
  auto at = [&](std::uint64_t sequence) { return *build_subscriber_batch(s, Cursor{s.epoch, sequence}, std::nullopt, false); };
  EXPECT_FALSE(at(14)->reset);
  EXPECT_EQ(at(14)->changes.size(), 256u);
  EXPECT_TRUE(at(13)->reset);
  EXPECT_TRUE(at(271)->reset);  // a cursor beyond the source asks for a reset
  EXPECT_TRUE((*build_subscriber_batch(s, Cursor{"other", 269}, std::nullopt, false))->reset);
}

TEST(SubscriberBatches, RowsFoldedOncePerRange) {
  DocumentSource s = source_of(doc::Conversation{1});
  ASSERT_TRUE(check_document_memory(s, meta()));
  ASSERT_TRUE(upsert_source_row(s, row("a", {5, 0, 0, 0}, "1"), 1));
  ASSERT_TRUE(upsert_source_row(s, row("m", {6, 0, 0, 0}), 1));
  const Cursor start = s.cursor();
  const RowKey lower{5, 0, 0, 0};
  // "a" changes three times, "b" comes and goes below the window, "m" moves below it.
  ASSERT_TRUE(upsert_source_row(s, row("a", {5, 0, 0, 0}, "12"), 2));
  ASSERT_TRUE(upsert_source_row(s, row("a", {5, 0, 0, 0}, "123"), 3));
  ASSERT_TRUE(upsert_source_row(s, row("a", {5, 0, 0, 0}, "1234"), 4));
  ASSERT_TRUE(upsert_source_row(s, row("b", {1, 0, 0, 0}), 1));
  ASSERT_TRUE(prune_source_rows(s, {"a", "m"}));
  ASSERT_TRUE(upsert_source_row(s, row("m", {2, 0, 0, 0}), 2));
  ASSERT_TRUE(upsert_source_row(s, row("n", {7, 0, 0, 0}), 1));
  std::optional<Batch> b = *build_subscriber_batch(s, start, lower, false);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->changes.size(), 3u);
  const auto& a = std::get<delta::Row>(b->changes[0]);
  EXPECT_EQ(a.id, "a");
  EXPECT_EQ(a.patches.size(), 3u);
  EXPECT_EQ(std::get<delta::Remove>(b->changes[1]).id, "m");
  EXPECT_EQ(std::get<delta::Put>(b->changes[2]).value()["id"], "n");
  EXPECT_TRUE(b->more);
}

TEST(SubscriberBatches, TooManyChanges) {
  DocumentSource s = source_of(doc::Workspace{});
  ASSERT_TRUE(check_document_memory(s, Tree{{"n", 0u}}));
  const Cursor start = s.cursor();
  // The log keeps at most 256 entries, so 16,385 deltas cannot come from it; a source
  // whose log was filled by hand shows the bound all the same.
  for (std::uint64_t i = 0; i < 16385; ++i) {
    s.log.push_back(SourceLogEntry{source_change::Root{}, s.sequence + 1, 0});
    ++s.sequence;
  }
  EXPECT_EQ(build_subscriber_batch(s, start, std::nullopt, false).error(), "Too many document changes");
}

}  // namespace
}  // namespace kestrane::sync
