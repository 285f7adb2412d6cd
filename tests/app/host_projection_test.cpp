// The host projection routines of remote workspaces: plan entries, ACP configuration
// options and the document source an eviction picks.
#include <gtest/gtest.h>

#include "app/host_projection.h"

namespace kestrane::app {
namespace {

using json::Value;
using namespace std::chrono_literals;

TEST(HostProjection, PlanEntriesInListingOrderWithANullRevision) {
  plans::PlanListing listing;
  // "b.md" comes before "a.md", so a projection that sorted by name would fail the comparison. The
  // missing revision has to appear as an explicit null under its key instead of dropping the key.
  listing.plans = {{"b.md", "Beta", "rev-b", 10, 100}, {"a.md", "Alpha", std::nullopt, 20, 200}};
  EXPECT_EQ(project_plan_entries(listing),
            Value::array({{{"bytes", 10}, {"name", "b.md"}, {"revision", "rev-b"}, {"title", "Beta"}, {"updated", 100}},
                          {{"bytes", 20}, {"name", "a.md"}, {"revision", nullptr}, {"title", "Alpha"}, {"updated", 200}}}));
  // An empty listing still yields an array, not null.
  EXPECT_EQ(project_plan_entries({}), Value::array());
}

TEST(HostProjection, ConfigOptionsKeepTheirChoicesWithTheirDescription) {
  acp::ConfigOption option;
  option.id = "model";
  option.name = "Model";
  option.category = "model";
  option.current = "fast";
  // The second choice has an empty description, which must come out as "" and not be left out.
  option.choices = {{"fast", "Fast", "Quick answers"}, {"deep", "Deep", ""}};
  const std::vector<acp::ConfigOption> options{option};
  EXPECT_EQ(project_config_options(options).value(),
            Value::array({{{"category", "model"},
                           {"choices", Value::array({{{"description", "Quick answers"}, {"name", "Fast"}, {"value", "fast"}},
                                                     {{"description", ""}, {"name", "Deep"}, {"value", "deep"}}})},
                           {"current", "fast"},
                           {"id", "model"},
                           {"name", "Model"}}}));
  EXPECT_EQ(project_config_options({}).value(), Value::array());
}

TEST(HostProjection, TheSourceIdleLongestGoesFirstMetWinningATie) {
  const auto now = std::chrono::steady_clock::time_point(1000s);
  // The `first` source has key 1 and ties with key 2 at 10 s idle, while key 3 has only 2 s. The
  // tie goes to key 1, and without `first` key 2 wins.
  const DocumentSourceUse first{1, now - 10s};
  const std::vector<DocumentSourceUse> rest{{2, now - 10s}, {3, now - 2s}};
  EXPECT_EQ(pick_idle_document_source(rest, now, first)->key, 1u);
  EXPECT_EQ(pick_idle_document_source(rest, now, std::nullopt)->key, 2u);
  const std::vector<DocumentSourceUse> older{{2, now - 10s}, {4, now - 30s}};
  // Being passed separately helps only in a tie: key 4, idle for 30 s, beats key 1 at 10 s.
  EXPECT_EQ(pick_idle_document_source(older, now, first)->key, 4u);
}

TEST(HostProjection, ExactlyFourSecondsIsNotIdleEnough) {
  const auto now = std::chrono::steady_clock::time_point(1000s);
  const std::vector<DocumentSourceUse> rest{{2, now - 4s}, {3, now + 5s}};  // a later use saturates at zero
  // The threshold is strict. Idle times of 4 s, 4 s and 0 s give no candidate, so the result is
  // empty.
  EXPECT_FALSE(pick_idle_document_source(rest, now, DocumentSourceUse{1, now - 4s}));
  // One millisecond more, 4.001 s, makes key 1 the only source that qualifies.
  EXPECT_EQ(pick_idle_document_source(rest, now, DocumentSourceUse{1, now - 4s - 1ms})->key, 1u);
}

}  // namespace
}  // namespace kestrane::app
