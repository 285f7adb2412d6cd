// Owner samples over the registry of document sources: documents are projected again only
// when they may have changed, the registry stays within 32 sources by reclaiming idle
// ones, a failing sample leaves no source behind, and a projection still waiting for its
// worker answers "unchanged".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/host_documents.h"
#include "app/host_projection.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;

class FakeHost final : public SampleHost {
 public:
  std::optional<std::string> scope_refusal(store::WorkspaceId, const sync::Document&) override { return refusal; }
  Projection project(store::WorkspaceId, const sync::Document& document) override {
    ++projections[sync::encode_document_key(document)];
    if (projection_error) return std::unexpected(*projection_error);
    json::Value d{{"value", value}};
    if (std::holds_alternative<sync::doc::Manager>(document)) {
      d["gauge"] = manager_gauge();
      d["field_move_orphans"] = json::Value::array();
    }
    return d;
  }
  std::uint64_t manager_revision() override { return revision; }
  json::Value manager_gauge() override { return json::Value{{"bytes", gauge}, {"limit", 8388608}, {"pending", false}}; }
  json::Value field_move_orphans(store::WorkspaceId) override { return json::Value::array(); }
  std::optional<std::uint64_t> conversation_generation(store::WorkspaceId, store::AgentId) override {
    return generation;
  }
  sync::Result<void> sync_conversation(store::WorkspaceId, store::AgentId, sync::DocumentSource& source) override {
    ++conversation_syncs;
    source.projected_revision = 1000 + conversation_syncs;  // the console's own revision, as the real sync keeps it
    return sync::check_document_memory(source, json::Value{{"display_name", "A"}});
  }

  std::optional<std::string> refusal;
  std::optional<std::string> projection_error;
  std::uint64_t value = 1, revision = 7, gauge = 100;
  std::optional<std::uint64_t> generation = 1;
  std::map<std::string, int> projections;
  int conversation_syncs = 0;
};

sync::RemoteAuthority viewer(std::string principal = "p") { return {principal, "dev", "rw", "inc", 5, 0}; }

struct Sampler {
  HostSourceRegistry registry;
  FakeHost host;
  Instant now = Instant{} + 1000h;

  sync::reply::SyncSample sample(const sync::Document& document, std::optional<sync::Cursor> cursor = {},
                                 const sync::RemoteAuthority& who = viewer()) {
    return serve_owner_sample(registry, host, who, sync::request::Sample{std::nullopt, document, cursor, false}, now);
  }
  const HostSource& source(const sync::Document& document, const sync::RemoteAuthority& who = viewer()) {
    return registry.sources.at(document_source_key(who, document));
  }
};

const sync::Batch& batch_of(const sync::reply::SyncSample& s) {
  static const sync::Batch none;
  const auto* b = std::get_if<sync::Batch>(&s.outcome);
  EXPECT_NE(b, nullptr);
  return b ? *b : none;
}

std::string refusal_of(const sync::reply::SyncSample& s) {
  const auto* r = std::get_if<sync::reply::Refused>(&s.outcome);
  return r ? r->text : "(not refused)";
}

TEST(OwnerSamples, DocumentsOnAClockAreProjectedOncePerInterval) {
  struct Case {
    sync::Document document;
    std::chrono::milliseconds interval;
  };
  const Case cases[] = {{sync::doc::GitChanges{}, 4000ms},
                        {sync::doc::GitDiff{"a.txt"}, 4000ms},
                        {sync::doc::Plans{}, 1500ms},
                        {sync::doc::Folders{"/"}, 1500ms},
                        {sync::doc::Workspace{}, 100ms},
                        {sync::doc::Terminal{3, 0}, 100ms}};
  for (const Case& c : cases) {
    Sampler s;
    const std::string key = sync::encode_document_key(c.document);
    const sync::Batch first = batch_of(s.sample(c.document));
    EXPECT_EQ(s.host.projections[key], 1) << key;
    s.now += c.interval - 1ms;
    s.host.value = 2;
    // Within the interval the stored state answers: nothing new for a viewer at its cursor.
    EXPECT_TRUE(std::holds_alternative<sync::reply::Unchanged>(s.sample(c.document, first.cursor).outcome)) << key;
    EXPECT_EQ(s.host.projections[key], 1) << key;
    s.now += 1ms;
    const sync::Batch second = batch_of(s.sample(c.document, first.cursor));
    EXPECT_EQ(s.host.projections[key], 2) << key;
    EXPECT_EQ(second.cursor.epoch, first.cursor.epoch) << key;
  }
}

TEST(OwnerSamples, AnUnchangedManagerRefreshesOnlyItsGauge) {
  Sampler s;
  const sync::Document manager = sync::doc::Manager{};
  const sync::Batch first = batch_of(s.sample(manager));
  EXPECT_EQ(s.host.projections.begin()->second, 1);
  EXPECT_EQ(s.source(manager).state.root["gauge"]["bytes"], 100u);

  s.host.gauge = 250;
  s.host.value = 9;  // would show if the manager were projected again
  s.now += 10s;
  const sync::Batch second = batch_of(s.sample(manager, first.cursor));
  EXPECT_EQ(s.host.projections.begin()->second, 1) << "same revision: not projected again";
  EXPECT_EQ(s.source(manager).state.root["gauge"]["bytes"], 250u);
  EXPECT_EQ(s.source(manager).state.root["value"], 1u);
  EXPECT_FALSE(second.changes.empty());

  s.host.revision = 8;
  s.sample(manager, second.cursor);
  EXPECT_EQ(s.host.projections.begin()->second, 2);
  EXPECT_EQ(s.source(manager).state.root["value"], 9u);
}

TEST(OwnerSamples, The33rdSourceNeedsOneIdleForMoreThanFourSeconds) {
  Sampler s;
  for (std::uint64_t i = 0; i < kMaxDocumentSources; ++i) {
    s.sample(sync::doc::Workspace{}, {}, viewer("p" + std::to_string(i)));
    s.now += 100ms;
  }
  ASSERT_EQ(s.registry.sources.size(), kMaxDocumentSources);
  EXPECT_EQ(refusal_of(s.sample(sync::doc::Workspace{}, {}, viewer("late"))),
            "Host document source limit; close inactive views and retry");
  EXPECT_EQ(s.registry.sources.size(), kMaxDocumentSources) << "a refusal drops nothing";
  // A source sampled again is not idle; the others pass 4 s and the oldest is reclaimed.
  s.now += 4s;
  s.sample(sync::doc::Workspace{}, {}, viewer("p0"));
  ASSERT_TRUE(std::holds_alternative<sync::Batch>(s.sample(sync::doc::Workspace{}, {}, viewer("late")).outcome));
  EXPECT_EQ(s.registry.sources.size(), kMaxDocumentSources);
  EXPECT_TRUE(s.registry.sources.contains(document_source_key(viewer("p0"), sync::doc::Workspace{})));
  EXPECT_FALSE(s.registry.sources.contains(document_source_key(viewer("p1"), sync::doc::Workspace{})));

  // Two minutes untouched and a source goes at the next admission, limits or not.
  s.now += 120s;
  s.sample(sync::doc::Notifications{}, {}, viewer("fresh"));
  EXPECT_EQ(s.registry.sources.size(), 1u);
}

TEST(OwnerSamples, AFailedSampleLeavesNoSourceAndTheNextStartsANewGeneration) {
  Sampler s;
  const sync::Document plans = sync::doc::Plans{};
  const std::string first_epoch = batch_of(s.sample(plans)).cursor.epoch;
  EXPECT_EQ(first_epoch, "inc:1");
  s.now += 2s;
  s.host.projection_error = "This workspace has no plans folder yet";
  EXPECT_EQ(refusal_of(s.sample(plans)), "This workspace has no plans folder yet");
  EXPECT_TRUE(s.registry.sources.empty());
  s.host.projection_error.reset();
  EXPECT_EQ(batch_of(s.sample(plans)).cursor.epoch, "inc:2");

  // The scope check refuses before any source is made.
  s.host.refusal = "Agent is no longer in this workspace";
  EXPECT_EQ(refusal_of(s.sample(sync::doc::Diagnostics{4})), "Agent is no longer in this workspace");
  EXPECT_EQ(s.registry.sources.size(), 1u);
}

TEST(OwnerSamples, AProjectionWaitingForItsWorkerAnswersUnchangedUntilItComes) {
  Sampler s;
  const sync::Document folders = sync::doc::Folders{"/srv"};
  s.host.projection_error = std::string(kStillReading);
  const auto waiting = s.sample(folders);
  ASSERT_TRUE(std::holds_alternative<sync::Batch>(waiting.outcome) ||
              std::holds_alternative<sync::reply::Unchanged>(waiting.outcome));
  EXPECT_TRUE(s.source(folders).state.root.is_null()) << "nothing projected yet";
  s.host.projection_error.reset();
  s.now += 1ms;  // the next sample asks again at once: the wait set no refresh time
  s.sample(folders);
  EXPECT_EQ(s.source(folders).state.root["value"], 1u);
}

TEST(OwnerSamples, ANewConversationGenerationStartsANewSourceAndForeignCursorsAreIgnored) {
  Sampler s;
  const sync::Document talk = sync::doc::Conversation{12};
  const sync::Batch first = batch_of(s.sample(talk));
  EXPECT_EQ(s.host.conversation_syncs, 1);
  EXPECT_TRUE(s.host.projections.empty()) << "a conversation follows its console, not a projection";
  s.host.generation = 2;
  const sync::Batch second = batch_of(s.sample(talk, first.cursor));
  EXPECT_NE(second.cursor.epoch, first.cursor.epoch);
  EXPECT_EQ(s.source(talk).conversation_generation, 2u);
  // The same generation again keeps the source, whatever the console's revision.
  s.sample(talk, second.cursor);
  EXPECT_EQ(s.source(talk).state.epoch, second.cursor.epoch);

  // A cursor of the old source reads as none: the viewer gets the whole document again.
  const sync::Batch third = batch_of(s.sample(talk, first.cursor));
  EXPECT_EQ(third.cursor.epoch, second.cursor.epoch);
  EXPECT_FALSE(third.changes.empty());

  s.host.generation.reset();
  EXPECT_EQ(refusal_of(s.sample(talk)), "Agent is no longer in this workspace");
}

TEST(OwnerSamples, AHostPlanChangeIsProjectedAtTheNextSample) {
  // Without it a viewer's saved plan came back only after the refresh interval of its
  // source and the freshness of the read behind it, seconds in all.
  for (const sync::Document& document : {sync::Document{sync::doc::Plans{}}, sync::Document{sync::doc::Plan{"p"}}}) {
    Sampler s;
    const std::string key = sync::encode_document_key(document);
    const sync::Batch first = batch_of(s.sample(document));
    s.host.value = 2;
    s.now += 1ms;
    refresh_plan_sources(s.registry);
    const sync::Batch second = batch_of(s.sample(document, first.cursor));
    EXPECT_EQ(s.host.projections[key], 2) << key;
    EXPECT_NE(second.cursor.sequence, first.cursor.sequence) << key;
  }
  Sampler s;
  const sync::Batch first = batch_of(s.sample(sync::doc::Workspace{}));
  refresh_plan_sources(s.registry);
  EXPECT_TRUE(std::holds_alternative<sync::reply::Unchanged>(s.sample(sync::doc::Workspace{}, first.cursor).outcome));
}

TEST(HostPlanReads, AHostWriteIsAnsweredAtOnceAndAReadTakenBeforeItIsDropped) {
  kestrane::testing::TempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir.path() / "plans");
  { std::ofstream(dir.path() / "plans" / "p.md") << "# Old\n"; }
  HostPlanReads reads;
  const Instant t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(kestrane::testing::eventually([&] { return reads.plan(root, "p", t0) != nullptr; }));
  ASSERT_TRUE(*reads.plan(root, "p", t0));
  EXPECT_EQ((*reads.plan(root, "p", t0))->title, "Old");
  // Stale: a new read of the old file goes to the worker, then the host writes the plan.
  EXPECT_EQ((*reads.plan(root, "p", t0 + 2s))->title, "Old");
  plans::PlanDocument written{"p", "New", "r-new", "# New\n"};
  reads.note_changed(root, "p", plans::Outcome<plans::PlanDocument>(written), t0 + 2s);
  EXPECT_EQ(**reads.plan(root, "p", t0 + 2s), written);
  // The listing is read anew; once it is in, the worker is past the plan's old read, and
  // that read did not take the written plan's place.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return reads.listing(root, t0 + 2s) != nullptr; }));
  reads.collect();
  EXPECT_EQ(**reads.plan(root, "p", t0 + 2s), written);
  // A deleted plan is read from the folder again at the next query.
  std::filesystem::remove(dir.path() / "plans" / "p.md");
  reads.note_changed(root, "p", std::nullopt, t0 + 2s);
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    const auto* read = reads.plan(root, "p", t0 + 2s);
    return read && !*read;
  }));
}

// A viewer may name any plan: the reads held stay at their bound, the least recently
// asked dropped first, while the plan a live subscription keeps asking for stays and is
// still answered once it is read.
TEST(HostPlanReads, DistinctPlanNamesLeaveTheReadsAtTheirBound) {
  kestrane::testing::TempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir.path() / "plans");
  { std::ofstream(dir.path() / "plans" / "live.md") << "# Live\n"; }
  HostPlanReads reads;
  const Instant t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(kestrane::testing::eventually([&] { return reads.plan(root, "live", t0) != nullptr; }));
  std::size_t most = 0;
  for (int i = 0; i < 100000; ++i) {
    (void)reads.plan(root, "missing-" + std::to_string(i), t0);
    if (i % 16 == 0) (void)reads.plan(root, "live", t0);  // the subscription's next sample
    most = std::max(most, reads.size());
  }
  EXPECT_LE(most, HostPlanReads::kMaxEntries);
  EXPECT_EQ(reads.size(), HostPlanReads::kMaxEntries);
  const auto* live = reads.plan(root, "live", t0);
  ASSERT_NE(live, nullptr) << "the live plan kept its read";
  ASSERT_TRUE(*live);
  EXPECT_EQ((*live)->title, "Live");
  // A dropped name is read again when asked for, and its answer is taken.
  { std::ofstream(dir.path() / "plans" / "missing-0.md") << "# Back\n"; }
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    const auto* back = reads.plan(root, "missing-0", t0 + 2s);
    return back && *back && (*back)->title == "Back";
  }));
}

}  // namespace
}  // namespace kestrane::app
