// The plan index: observations, completion with waivers, reopening, invalidation, owners,
// drift, task links, the whole-index checks, and the file with its bounds.
#include <gtest/gtest.h>

#include "plans/plans_index.h"
#include "plans/records_json.h"
#include "plans/support.h"

namespace kestrane::plans {
namespace {

using testing::put;
using testing::slurp;
namespace fs = std::filesystem;

using testing::kRev;
// Same shape as kRev, 16 lowercase hex digits, but a different value, so passing it as the current
// content revision means that the file changed.
constexpr std::string_view kRev2 = "fedcba9876543210";

// Gives the tests an index with one entry in workspace 1, Active, at metadata revision 1 and
// content revision kRev. The revision numbers expected further down count up from that 1. The
// check is EXPECT because ASSERT macros cannot be used in a function that returns a value.
PlanIndex observed(std::string_view name = "plan") {
  PlanIndex index;
  EXPECT_TRUE(observe_plan_metadata(index, 1, name, "Title", kRev));
  return index;
}

// Builds a link pinned to content kRev and metadata revision 1, with a linked_at of 100. TaskLinks
// relies on that 100 to tell a kept link from a replaced one.
PlanLink link(std::string name, PlanLinkRole role = PlanLinkRole::Deliverable,
              PlanLinkRequirement req = PlanLinkRequirement::Required, std::string pin = std::string(kRev)) {
  return PlanLink{std::move(name), role, req, std::move(pin), 1, 100};
}

TEST(PlanIndexOps, Observations) {
  PlanIndex index;
  // 500 characters is the longest title accepted, and upper-case hex digits are accepted in a
  // revision. The refused 501-character title after it leaves this entry at metadata revision 1,
  // which the completion below expects.
  EXPECT_EQ(observe_plan_metadata(index, 1, "plan", std::string(500, 't'), "0123456789ABCDEF").value()->metadata_revision, 1u);
  EXPECT_EQ(observe_plan_metadata(index, 1, "plan", std::string(501, 't'), kRev).error(),
            "Observed plan metadata is invalid");
  // Each refused call spoils one argument: workspace 0, then a revision that is not 16 hex digits.
  EXPECT_EQ(observe_plan_metadata(index, 0, "other", "", kRev).error(), "Observed plan metadata is invalid");
  EXPECT_EQ(observe_plan_metadata(index, 1, "other", "", "xyz").error(), "Observed plan metadata is invalid");
  EXPECT_TRUE(observe_plan_metadata(index, 1, "other", "", kRev));  // an empty title is fine
  EXPECT_FALSE(observe_plan_metadata(index, 1, "Bad", "", kRev));

  // Observing an orphaned plan clears the mark and keeps its lifecycle.
  ASSERT_TRUE(complete_plan(index, 1, "plan", 1, "0123456789ABCDEF", "0123456789ABCDEF", "user", 5, "", {}, {}));
  mark_plan_orphaned(index, 1, "plan");
  EXPECT_TRUE(find_plan_metadata(index, 1, "plan")->orphaned);
  ASSERT_TRUE(observe_plan_metadata(index, 1, "plan", "New", kRev2));
  const PlanMetadata* m = find_plan_metadata(index, 1, "plan");
  EXPECT_FALSE(m->orphaned);
  EXPECT_EQ(m->status, PlanStatus::Complete);
  // Only the completion raised the revision, from 1 to 2. Marking the plan orphaned and observing
  // it again with a new title and content did not.
  EXPECT_EQ(m->metadata_revision, 2u);
  EXPECT_EQ(m->last_seen_title, "New");
  EXPECT_EQ(find_plan_metadata(index, 2, "plan"), nullptr);
  // Workspace 2 has no such plan, so the size stays 2: "plan" and "other", both in workspace 1.
  mark_plan_orphaned(index, 2, "plan");  // no entry: nothing happens
  EXPECT_EQ(index.plans.size(), 2u);
}

TEST(PlanIndexOps, CompletionStates) {
  PlanIndex index = observed();
  // A reference to the entry itself and not a copy, so each check below sees what the calls wrote
  // in place.
  const PlanMetadata& m = index.plans[0];
  EXPECT_EQ(plan_completion_state(m, kRev), CompletionState::Active);
  ASSERT_TRUE(complete_plan(index, 1, "plan", 1, kRev, kRev, "user", 5, "done", {}, {}));
  EXPECT_EQ(plan_completion_state(m, kRev), CompletionState::Complete);
  // Stale is worked out by comparing: the completion was recorded at kRev and the content is now
  // kRev2. Nothing in the entry changed between this check and the one before.
  EXPECT_EQ(plan_completion_state(m, kRev2), CompletionState::Stale);
  // The result says whether anything changed. The second call finds the completion already
  // invalidated, returns false and keeps the first reason.
  EXPECT_EQ(*invalidate_plan_completion(index, 1, "plan", "why", 6), true);
  EXPECT_EQ(plan_completion_state(m, kRev), CompletionState::Invalidated);
  EXPECT_EQ(*invalidate_plan_completion(index, 1, "plan", "second", 7), false);
  EXPECT_EQ(m.completion->invalidated->reason, "why");
  // Observed at 1, completed at 2, invalidated at 3. The repeated invalidation adds nothing.
  EXPECT_EQ(m.metadata_revision, 3u);
  // Invalidating does not set the status back to Active: an Active entry without a record reads as
  // Active, as at the start of this test, while this copy without its record reads as Invalidated.
  PlanMetadata bare = m;
  bare.completion.reset();
  EXPECT_EQ(plan_completion_state(bare, kRev), CompletionState::Invalidated);
  EXPECT_EQ(invalidate_plan_completion(index, 1, "nope", "r", 0).error(), "Plan metadata not found");
}

TEST(PlanIndexOps, CompleteChecksInOrder) {
  // Only Build and Docs can block a completion. Extra is unfinished but merely supporting, and
  // Shipped is required but already finished.
  const std::vector<PlanLinkedTask> tasks = {
      {"Build", 1, PlanLinkRequirement::Required, false, PlanLinkRole::Deliverable},
      {"Docs", 2, PlanLinkRequirement::Required, false, PlanLinkRole::Evidence},
      {"Extra", 3, PlanLinkRequirement::Supporting, false, PlanLinkRole::Evidence},
      {"Shipped", 4, PlanLinkRequirement::Required, true, PlanLinkRole::Deliverable},
  };
  struct Case {
    std::string what;
    std::string actor, note;
    std::uint64_t expected_meta;
    std::vector<PlanWaiver> waivers;
    std::string error;  // empty: completes
  };
  // A waiver matches a link by task id and role together, so w1 covers Build as a Deliverable and
  // w2 covers Docs as Evidence.
  const PlanWaiver w1{1, PlanLinkRole::Deliverable, "later", "user", 0};
  const PlanWaiver w2{2, PlanLinkRole::Evidence, "later", "user", 0};
  // Where a case breaks two rules, the expected error tells which check runs first. In "bounds
  // before duplicates" the second waiver repeats task 1 and its role but also has a blank reason,
  // and the blank reason is reported. "supporting waived" includes w1 and w2 so that no unfinished
  // task is left to blame. For the note, 4001 characters are refused and 4000 accepted.
  const std::vector<Case> cases = {
      {"blank actor", "  ", "", 1, {}, "Plan completion actor or note exceeds bounds"},
      {"long note", "user", std::string(4001, 'n'), 1, {}, "Plan completion actor or note exceeds bounds"},
      {"stale metadata", "user", "", 2, {},
       "Plan revision conflict: current metadata=1 content=0123456789abcdef; expected metadata=2 "
       "content=0123456789abcdef"},
      {"unfinished", "user", "", 1, {}, "Required linked tasks are unfinished: Build (1), Docs (2)"},
      {"one waived", "user", "", 1, {w1}, "Required linked tasks are unfinished: Docs (2)"},
      {"supporting waived", "user", "", 1, {w1, w2, {3, PlanLinkRole::Evidence, "x", "u", 0}},
       "A waiver must name an existing required link"},
      {"duplicate", "user", "", 1, {w1, w1}, "Duplicate plan completion waiver"},
      {"bounds before duplicates", "user", "", 1, {w1, {1, PlanLinkRole::Deliverable, " ", "u", 0}},
       "A waiver requires a bounded reason and actor"},
      {"all waived", "user", std::string(4000, 'n'), 1, {w1, w2}, ""},
      {"done task waived too", "user", "", 1, {w1, w2, {4, PlanLinkRole::Deliverable, "x", "u", 0}}, ""},
  };
  for (const auto& c : cases) {
    // A fresh index for each case keeps the metadata revision at 1, the value the cases expect,
    // and stops a completed case from affecting the next.
    PlanIndex index = observed();
    const PlanIndex before = index;
    auto r = complete_plan(index, 1, "plan", c.expected_meta, kRev, kRev, c.actor, 9, c.note, tasks, c.waivers);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // The result is the new metadata revision, 1 + 1.
      EXPECT_EQ(*r, 2u);
      // Waivers are stored as they were passed in: their time stays 0 although the plan is
      // completed at 9.
      EXPECT_EQ(index.plans[0].completion->waivers, c.waivers) << c.what;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
      EXPECT_EQ(index, before) << c.what << ": a refusal changes nothing";
    }
  }
}

TEST(PlanIndexOps, RecompleteReopenAndOwner) {
  PlanIndex index = observed();
  ASSERT_TRUE(complete_plan(index, 1, "plan", 1, kRev, kRev, "user", 5, "", {}, {}));
  ASSERT_TRUE(invalidate_plan_completion(index, 1, "plan", "why", 6));
  // An invalidated plan can be completed again without being reopened. The revision runs 1
  // observed, 2 completed, 3 invalidated, 4 completed again.
  EXPECT_EQ(*complete_plan(index, 1, "plan", 3, kRev, kRev, "user", 7, "", {}, {}), 4u);
  EXPECT_FALSE(index.plans[0].completion->invalidated);

  EXPECT_EQ(reopen_plan(index, 1, "plan", 4, kRev, kRev, "user", 8, " ").error(),
            "Plan reopen requires a bounded actor and reason");
  // Reopens 17 times, one more than the history holds. The plan is still complete on the first
  // pass, so completing is skipped there; each later pass must complete it first, because only a
  // complete plan can be reopened.
  for (int i = 0; i < 17; ++i) {
    const std::uint64_t rev = index.plans[0].metadata_revision;
    if (index.plans[0].status == PlanStatus::Active) {
      ASSERT_TRUE(complete_plan(index, 1, "plan", rev, kRev, kRev, "user", 9, "", {}, {}));
    }
    // The revision is read again here because completing the plan just above has raised it; the
    // earlier value would be a conflict.
    ASSERT_TRUE(reopen_plan(index, 1, "plan", index.plans[0].metadata_revision, kRev, kRev, "user",
                            static_cast<std::uint64_t>(100 + i), "again"));
  }
  const auto& history = index.plans[0].reopen_history;
  ASSERT_EQ(history.size(), 16u);
  // The reopenings carry times 100 to 116. Keeping the last 16 drops 100 and leaves 101 in front.
  EXPECT_EQ(history.front().reopened_at, 101u);  // the oldest was dropped
  EXPECT_EQ(history.back().prior_content_revision, kRev);
  EXPECT_EQ(reopen_plan(index, 1, "plan", index.plans[0].metadata_revision, kRev, kRev, "user", 1, "r").error(),
            "Only a complete plan can be reopened");

  const std::uint64_t rev = index.plans[0].metadata_revision;
  // Setting the owner to the value it already has returns the same revision: clearing an empty
  // owner keeps rev, setting 5 gives rev + 1, setting 5 again keeps rev + 1, and clearing it gives
  // rev + 2.
  EXPECT_EQ(*set_plan_owner(index, 1, "plan", rev, kRev, kRev, std::nullopt), rev);
  EXPECT_EQ(*set_plan_owner(index, 1, "plan", rev, kRev, kRev, 5), rev + 1);
  EXPECT_EQ(*set_plan_owner(index, 1, "plan", rev + 1, kRev, kRev, 5), rev + 1);
  EXPECT_EQ(*set_plan_owner(index, 1, "plan", rev + 1, kRev, kRev, std::nullopt), rev + 2);
  EXPECT_EQ(set_plan_owner(index, 1, "nope", 1, kRev, kRev, 5).error(),
            "Plan metadata not found; refresh the plan list first");

  PlanIndex top = observed();
  // At the largest value the revision stays where it is, even though the owner changes. Wrapping
  // round to 0 would give an entry that validate_plan_index rejects.
  top.plans[0].metadata_revision = UINT64_MAX;
  EXPECT_EQ(*set_plan_owner(top, 1, "plan", UINT64_MAX, kRev, kRev, 3), UINT64_MAX);
}

TEST(PlanIndexOps, Drift) {
  PlanIndex none;
  // With no entry in the index the link counts as drifted, with metadata revision 0, even though
  // the content matches the pin. Without a current content revision it is missing.
  EXPECT_EQ(plan_link_drift(none, 1, link("plan"), std::string(kRev)), (PlanLinkDrift{DriftDrifted{std::string(kRev), 0}}));
  EXPECT_EQ(plan_link_drift(none, 1, link("plan"), std::nullopt), (PlanLinkDrift{DriftMissing{}}));
  PlanIndex index = observed();
  // The link pins metadata revision 1 and the entry is at 9, yet the link is current while the
  // content matches. A change of metadata alone is not drift.
  index.plans[0].metadata_revision = 9;
  EXPECT_EQ(plan_link_drift(index, 1, link("plan"), std::string(kRev)), (PlanLinkDrift{DriftCurrent{}}));
  const auto drifted = plan_link_drift(index, 1, link("plan"), std::string(kRev2));
  EXPECT_EQ(plan_link_drift_text(drifted),
            "Drifted { current_content_revision: \"fedcba9876543210\", current_metadata_revision: 9 }");
  // With an entry in the index, a missing plan still reports the title and content revision last
  // seen.
  EXPECT_EQ(plan_link_drift_text(plan_link_drift(index, 1, link("plan"), std::nullopt)),
            "Missing { last_seen_title: \"Title\", last_seen_content_revision: \"0123456789abcdef\" }");
  EXPECT_EQ(plan_link_drift_text(DriftCurrent{}), "Current");
}

TEST(PlanIndexOps, TaskLinks) {
  std::vector<PlanLink> links;
  PlanLink first = link("plan");
  // The result is true when a link was added and false when an identical one was already there.
  // The time of linking is not compared, and the first time, 100, is kept.
  EXPECT_EQ(*link_plan_to_task(links, first), true);
  PlanLink later = first;
  later.linked_at = 999;
  EXPECT_EQ(*link_plan_to_task(links, later), false);
  EXPECT_EQ(links[0].linked_at, 100u);
  // Plan name and role identify a link, so the same pair with another requirement is an error and
  // not an update. The same plan under another role, as below, is a separate link.
  PlanLink other = first;
  other.requirement = PlanLinkRequirement::Supporting;
  EXPECT_EQ(link_plan_to_task(links, other).error(), "That plan and role are already linked with different settings");
  EXPECT_TRUE(*link_plan_to_task(links, link("plan", PlanLinkRole::Evidence)));
  EXPECT_TRUE(*link_plan_to_task(links, link("plan", PlanLinkRole::ImplementationSpec)));
  // Three links to "plan" under three roles and these five make 8, the limit.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(link_plan_to_task(links, link("p" + std::to_string(i))));
  EXPECT_EQ(link_plan_to_task(links, link("ninth")).error(), "A task may link at most 8 plans");
  EXPECT_EQ(*link_plan_to_task(links, later), false);  // identical re-link still answers
  // The list is full here, yet the error is about the pin, so the pin is checked before the count.
  EXPECT_EQ(link_plan_to_task(links, link("bad", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, "xyz")).error(),
            "Plan link requires valid pinned content and metadata revisions");
  EXPECT_TRUE(validate_task_plan_links(links));
  EXPECT_EQ(unlink_plan_from_task(links, "absent", PlanLinkRole::Deliverable).error(), "Task plan link not found");
  EXPECT_TRUE(*unlink_plan_from_task(links, "plan", PlanLinkRole::Evidence));
  EXPECT_EQ(links.size(), 7u);
  // Removing one link left 7, so this copy makes 8: within the limit, and only the repeated name
  // and role is wrong. The ninth link below breaks both rules, and the limit is reported first.
  links.push_back(links[0]);
  EXPECT_EQ(validate_task_plan_links(links).error(), "Task plan links must be unique by plan name and role");
  links.push_back(link("x"));
  EXPECT_EQ(validate_task_plan_links(links).error(), "A task may link at most 8 plans");
}

TEST(PlanIndexOps, WholeIndexChecks) {
  struct Case {
    std::string what;
    // Spoils one thing in an index that was valid just before, so the error can only come from
    // that change.
    std::function<void(PlanIndex&)> damage;
    std::string error;
  };
  // The last two cases leave the status Active: a completion record is checked whenever it is
  // present, not only on complete plans.
  const std::vector<Case> cases = {
      {"version 2", [](PlanIndex& i) { i.version = 2; }, "Unsupported or oversized plans index"},
      {"duplicate", [](PlanIndex& i) { i.plans.push_back(i.plans[0]); }, "Plans index contains invalid or duplicate metadata"},
      {"workspace 0", [](PlanIndex& i) { i.plans[0].workspace_id = 0; }, "Plans index contains invalid or duplicate metadata"},
      {"revision 0", [](PlanIndex& i) { i.plans[0].metadata_revision = 0; }, "Plans index contains invalid or duplicate metadata"},
      {"17 reopenings", [](PlanIndex& i) { i.plans[0].reopen_history.resize(17); }, "Plans index contains invalid or duplicate metadata"},
      {"bad name", [](PlanIndex& i) { i.plans[0].name = "Bad"; }, "Plan names use lowercase letters, digits and hyphens, start with a letter or digit, and are at most 64 characters: got \"Bad\""},
      {"complete without record", [](PlanIndex& i) { i.plans[0].status = PlanStatus::Complete; }, "A complete plan must retain its completion metadata"},
      {"short completion revision", [](PlanIndex& i) { i.plans[0].completion = PlanCompletion{"u", 0, "abc", "", {}, {}}; }, "Plan completion metadata exceeds bounds"},
      {"blank waiver", [](PlanIndex& i) { i.plans[0].completion = PlanCompletion{"u", 0, std::string(kRev), "", {{1, PlanLinkRole::Evidence, " ", "u", 0}}, {}}; }, "A waiver requires a bounded reason and actor"},
  };
  for (const auto& c : cases) {
    PlanIndex index = observed();
    ASSERT_TRUE(validate_plan_index(index));
    c.damage(index);
    EXPECT_EQ(validate_plan_index(index).error(), c.error) << c.what;
  }
  // An active plan may keep a well-formed completion record. Only the reverse, a complete plan
  // without one, is an error.
  PlanIndex active_with_record = observed();
  active_with_record.plans[0].completion = PlanCompletion{"u", 0, std::string(kRev), "", {}, {}};
  EXPECT_TRUE(validate_plan_index(active_with_record));

  PlanIndex many;
  // 20000 entries is the limit. Empty last-seen titles and content revisions are accepted.
  for (std::uint64_t i = 0; i < 20000; ++i) many.plans.push_back(PlanMetadata{1, "p" + std::to_string(i), PlanStatus::Active, 1, {}, {}, {}, "", "", false});
  EXPECT_TRUE(validate_plan_index(many));
  // The extra entry is in workspace 2, so the limit counts the entries of the whole index and not
  // those of one workspace.
  many.plans.push_back(PlanMetadata{2, "x", PlanStatus::Active, 1, {}, {}, {}, "", "", false});
  EXPECT_EQ(validate_plan_index(many).error(), "Unsupported or oversized plans index");
}

TEST(PlanIndexFile, LoadAndWrite) {
  kestrane::testing::TempDir temp("kestrane-plans-index");
  const auto path = temp / "config" / "plans-index.json";
  // Neither the file nor its folder exists yet. That is not an error: it loads as an empty index.
  auto missing = load_plans_index(path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, PlanIndex{});

  PlanIndex index = observed();
  ASSERT_TRUE(write_plans_index(path, index));  // creates the folder
  EXPECT_EQ(*load_plans_index(path), index);
  EXPECT_EQ(slurp(path), write_plan_index_json(index));

  // An empty file is a parse error, unlike a missing file. A document with only a version loads as
  // an empty index.
  put(path, "");
  EXPECT_EQ(load_plans_index(path).error(), "EOF while parsing a value at line 1 column 0");
  put(path, R"({"version":1})");
  EXPECT_EQ(*load_plans_index(path), PlanIndex{});
  put(path, R"({"version":2})");
  EXPECT_EQ(load_plans_index(path).error(), "Unsupported or oversized plans index");

  // Exactly 2 MiB is read (here white space after a valid document); one byte more is not.
  std::string doc = R"({"version":1})";
  // The document has 13 bytes, so 2097139 spaces bring the file to exactly 2097152. JSON allows
  // white space after the value, which leaves the size as the only thing under test.
  put(path, doc + std::string(kMaxPlanIndexBytes - doc.size(), ' '));
  EXPECT_TRUE(load_plans_index(path));
  put(path, doc + std::string(kMaxPlanIndexBytes - doc.size() + 1, ' '));
  EXPECT_EQ(load_plans_index(path).error(), "Plans index exceeds 2 MiB");

  // An index that does not validate is never written, and the old file stays.
  put(path, write_plan_index_json(index));
  PlanIndex bad = index;
  bad.version = 2;
  EXPECT_EQ(write_plans_index(path, bad).error(), "Unsupported or oversized plans index");
  EXPECT_EQ(*load_plans_index(path), index);
  // A bare file name, with no folder in front of it, is refused.
  EXPECT_EQ(write_plans_index("plans-index.json", index).error(), "Invalid plans index path");

  // create_symlink fails if the path exists, so the file goes first. The target is never created:
  // a link that points nowhere is reported as a link and not taken for a missing file.
  fs::remove(path);
  fs::create_symlink(temp / "elsewhere.json", path);
  EXPECT_EQ(load_plans_index(path).error(), "Plans index is a symbolic link; it was left as it is");
}

TEST(PlanIndexFile, OversizedEncodingIsRefused) {
  kestrane::testing::TempDir temp("kestrane-plans-index");
  PlanIndex index;
  // The titles alone take 4000 * 500 = 2000000 bytes. That leaves under 25 bytes an entry below 2
  // MiB, and the content revision already takes 16. The count is far below 20000, so the index
  // validates and only its encoded size is too large.
  for (int i = 0; i < 4000; ++i)
    index.plans.push_back(PlanMetadata{1, "p" + std::to_string(i), PlanStatus::Active, 1, {}, {}, {},
                                       std::string(500, 't'), std::string(kRev), false});
  ASSERT_TRUE(validate_plan_index(index));
  EXPECT_GT(write_plan_index_json(index).size(), kMaxPlanIndexBytes);
  EXPECT_EQ(write_plans_index(temp / "plans-index.json", index).error(), "Plans index exceeds 2 MiB");
  // The refusal comes before any file is created.
  EXPECT_FALSE(fs::exists(temp / "plans-index.json"));
}

TEST(PlanCompletion, UnfinishedRequiredLinks) {
  const std::vector<PlanLinkedTask> links{
      {"Spec", 1, PlanLinkRequirement::Supporting, false, PlanLinkRole::ImplementationSpec},
      {"Done", 2, PlanLinkRequirement::Required, true, PlanLinkRole::Deliverable},
      {"Waived", 3, PlanLinkRequirement::Required, false, PlanLinkRole::Evidence},
      {"Both", 4, PlanLinkRequirement::Required, false, PlanLinkRole::Deliverable},
      {"Both", 4, PlanLinkRequirement::Required, false, PlanLinkRole::Evidence},
  };
  // Task 4 is linked under two roles and only Evidence is waived, so its Deliverable link still
  // blocks.
  const std::set<std::pair<TaskId, PlanLinkRole>> waived{{3, PlanLinkRole::Evidence}, {4, PlanLinkRole::Evidence}};
  EXPECT_EQ(unfinished_required_links(links, waived), (std::vector<std::string>{"Both (4)"}));
  // The result has one line for each blocking link, in the order of the links, so task 4 appears
  // twice when nothing is waived.
  EXPECT_EQ(unfinished_required_links(links, {}),
            (std::vector<std::string>{"Waived (3)", "Both (4)", "Both (4)"}));
}

}  // namespace
}  // namespace kestrane::plans
