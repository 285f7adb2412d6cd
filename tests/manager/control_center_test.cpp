// The control-center projection over inspection snapshots: goldens of an empty and of a
// busy workspace, the classification rules that carry judgement (legacy agent words,
// blockers, review wording, delivery acknowledgement, attention order), the tiers and
// their byte budget, and a workspace at every bound fitting the last tier.
//
// Regenerate the golden files after an intended change with
//   KESTRANE_REGENERATE_GOLDEN=1 ./manager_view_test --gtest_filter='ControlCenterGolden*'
// and review the diff.
#include <gtest/gtest.h>

#include "json/record.h"
#include "manager/control_snapshots.h"
#include "manager/tools/control_center.h"
#include "support/golden.h"

namespace kestrane::manager {
namespace {

using json::Value;
using testing::busy_workspace_snapshot;
using testing::maximal_workspace_snapshot;

// The tests feed hand-built JSON snapshots to the projection and compare either the whole result
// with a golden file or single fields with expected values. Most go through project, which
// supplies this fixed time and unwraps the result. The revision test also calls
// project_control_center itself to vary the time, the budget test uses classify_control_center to
// measure a result in one chosen tier, and the acknowledgement test calls control_delivery_record
// on single records. The time must stay constant because generated_at_ms follows it and would
// otherwise change the golden text on each run.
constexpr std::uint64_t kNow = 1767225600123;

// A failed write yields a fixed word, so the golden comparison shows a difference instead of
// reading an empty result.
std::string pretty(const Value& value) {
  auto text = json::write_json(value, json::Style::indented);
  return text ? *text + "\n" : std::string("unwritable");
}

// Counts the bytes of the compact form, since that is the measure compared with the budget;
// indentation would inflate it.
std::size_t compact_size(const Value& value) { return json::write_json(value)->size(); }

// An error is recorded by a non-fatal check and the caller then gets a null Value, so a test that
// needs a real object has to assert that itself. Leaving since unset means that no revision is
// requested.
Value project(const Value& snapshot, std::optional<std::string_view> since = std::nullopt) {
  auto out = project_control_center(snapshot, since, kNow);
  EXPECT_TRUE(out) << (out ? "" : out.error());
  return out ? *out : Value();
}

// Items of a bounded list whose "kind" is the given one.
std::vector<Value> of_kind(const Value& list, std::string_view kind) {
  std::vector<Value> out;
  for (const auto& item : list["items"])
    if (item["kind"] == kind) out.push_back(item);
  return out;
}

TEST(ControlCenterGolden, AnEmptySnapshot) {
  const Value out = project(Value::object());
  EXPECT_EQ(out.size(), 19u);  // sixteen keys and the three stamps
  EXPECT_EQ(out["status_quality"], "legacy");
  EXPECT_EQ(out["omitted"]["reason"], "none");
  // With no requested revision there is nothing to compare, so changed is null rather than false
  // and no reset is asked for.
  EXPECT_EQ(out["changed_since"], (Value{{"requested_revision", nullptr},
                                         {"changed", nullptr},
                                         {"delta_supported", false},
                                         {"reset_required", false}}));
  kestrane::testing::expect_golden("manager/control_center", "empty.json", pretty(out));
}

TEST(ControlCenterGolden, ABusyWorkspace) {
  kestrane::testing::expect_golden("manager/control_center", "busy.json", pretty(project(busy_workspace_snapshot())));
}

TEST(ControlCenter, ATodoTaskWaitingOnARunningTaskIsAMediumBlocker) {
  const Value snapshot{{"tasks", Value::array({{{"id", 5}, {"state", "running"}},
                                               {{"id", 6}, {"state", "todo"}, {"dependencies", {5}}}})}};
  const Value out = project(snapshot);
  ASSERT_EQ(out["blocked"]["items"].size(), 1u);
  const Value& blocker = out["blocked"]["items"][0];
  EXPECT_EQ(blocker["subject_id"], 6);
  EXPECT_EQ(blocker["reason"], "Dependencies are not done: 5 (running)");
  EXPECT_EQ(blocker["severity"], "medium");
  EXPECT_EQ(blocker["action"], "Inspect the exact task record and decide whether to unblock, revise, retry, or cancel.");
  EXPECT_EQ(blocker["blocking_dependencies"]["items"][0]["follow_up"], (Value{{"section", "tasks"}, {"id", 5}, {"offset", 0}}));
  // Waiting on work in progress belongs under blocked alone and must not also ask for attention.
  EXPECT_TRUE(out["needs_me"]["items"].empty());
}

TEST(ControlCenter, TheRevisionFollowsTheContentAndTheRequestedRevisionIsComparedExactly) {
  const Value snapshot = busy_workspace_snapshot();
  // Only the time differs between these calls, 1 against 2. If it entered the revision, unchanged
  // content would look changed on each request.
  auto first = project_control_center(snapshot, std::nullopt, 1);
  auto second = project_control_center(snapshot, std::nullopt, 2);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["revision"], (*second)["revision"]);
  EXPECT_NE((*first)["generated_at_ms"], (*second)["generated_at_ms"]);
  const std::string revision = (*first)["revision"];
  const Value same = project(snapshot, revision);
  EXPECT_EQ(same["changed_since"]["changed"], false);
  EXPECT_EQ(same["changed_since"]["reset_required"], false);
  EXPECT_TRUE(same["changed_since"].contains("detail"));
  std::string upper = revision;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // If the revision held no lowercase letter, the copy would equal it and the checks below would
  // prove nothing about exact comparison.
  ASSERT_NE(upper, revision);
  const Value stale = project(snapshot, upper);
  EXPECT_EQ(stale["changed_since"]["changed"], true);
  EXPECT_EQ(stale["changed_since"]["reset_required"], true);
  EXPECT_EQ(stale["changed_since"]["requested_revision"], upper);
}

TEST(ControlCenter, LegacyAgentsAreWordedByTheirFlagsAndAttributedWork) {
  struct Case {
    Value agent;
    Value tasks;
    Value deliveries;
    std::string phase;
    std::string quality;
    bool alert;
    // Expected number of busy_without_attributed_work items in needs_me. It is separate from
    // alert: an inactive agent with a queued task alerts but adds no such item.
    std::size_t busy_items;
  };
  const Value running_task = Value::array({{{"id", 1}, {"state", "running"}, {"assignee_id", 3}}});
  const Value queued_task = Value::array({{{"id", 1}, {"state", "queued"}, {"assignee_id", 3}}});
  auto delivery = [](const char* state) {
    return Value::array({{{"id", 9}, {"state", state}, {"kind", "assignment"}, {"target_agent_id", 3}}});
  };
  // The first two rows differ only in the running task: with it, busy agent 3 has attributed work
  // and stays quiet; without it, the agent alerts and adds one item. A sent delivery counts as
  // attributed work and gives queued_legacy, while an uncertain one does not and leaves the agent
  // ready_legacy. In the last row revision 3 makes the status canonical, so the busy flag no
  // longer decides the phase, and a status without a phase reads as stopped.
  const Case cases[] = {
      {{{"id", 3}, {"active", true}, {"busy", true}}, running_task, Value::array(), "busy_legacy", "legacy_task_or_delivery", false, 0},
      {{{"id", 3}, {"active", true}, {"busy", true}}, Value::array(), Value::array(), "busy_legacy", "none_found_legacy", true, 1},
      {{{"id", 3}, {"active", false}, {"busy", true}}, Value::array(), Value::array(), "unknown_inconsistent_legacy", "none_found_legacy", true, 1},
      {{{"id", 3}, {"active", false}}, queued_task, Value::array(), "inactive_legacy", "legacy_task_or_delivery", true, 0},
      {{{"id", 3}, {"active", true}}, Value::array(), delivery("sent"), "queued_legacy", "legacy_task_or_delivery", false, 0},
      {{{"id", 3}, {"active", true}}, Value::array(), delivery("uncertain"), "ready_legacy", "none_found_legacy", false, 0},
      // A status never observed is legacy, whatever phase it names.
      {{{"id", 3}, {"active", true}, {"status", {{"status_revision", 0}, {"phase", "ready"}}}}, Value::array(), Value::array(), "ready_legacy", "none_found_legacy", false, 0},
      {{{"id", 3}, {"active", true}, {"busy", true}, {"status", {{"status_revision", 3}, {"current_work", {{"label", "x"}}}}}},
       Value::array(), Value::array(), "stopped", "canonical_status", true, 0},
  };
  for (const auto& c : cases) {
    // Each row gets its own snapshot, so work from one case cannot be attributed to the agent of
    // another.
    const Value out = project(Value{{"agents", Value::array({c.agent})}, {"tasks", c.tasks}, {"deliveries", c.deliveries}});
    const Value& entry = out["agents"]["items"][0];
    EXPECT_EQ(entry["phase"], c.phase) << c.agent;
    EXPECT_EQ(entry["attributed_work_quality"], c.quality) << c.agent;
    EXPECT_EQ(entry["alert"], c.alert) << c.agent;
    EXPECT_EQ(of_kind(out["needs_me"], "busy_without_attributed_work").size(), c.busy_items) << c.agent;
  }
}

// The answers have three values: true and false are claims backed by the record, and null means
// that it does not settle the question.
TEST(ControlCenter, DeliveryAcknowledgementSaysOnlyWhatTheRecordProves) {
  struct Case {
    Value delivery;
    Value sent;
    Value started;
  };
  // A failed delivery counts as sent only with a non-null request_id: "r" gives true, while null
  // or a missing field gives false. The two answers are independent, as the cancelling row shows:
  // its turn id proves a start, yet sent stays null.
  const Case cases[] = {
      {{{"state", "accepted"}}, true, true},
      {{{"state", "finished"}}, true, nullptr},
      {{{"state", "failed"}}, false, nullptr},
      {{{"state", "failed"}, {"request_id", nullptr}}, false, nullptr},
      {{{"state", "failed"}, {"request_id", "r"}}, true, nullptr},
      {{{"state", "cancelling"}, {"provider_turn_id", "t"}}, nullptr, true},
      {{{"state", "queued"}}, false, false},
      {Value::object(), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const Value ack = control_delivery_record(c.delivery)["acknowledgement"];
    EXPECT_EQ(ack["provider_request_sent"], c.sent) << c.delivery;
    EXPECT_EQ(ack["provider_turn_started"], c.started) << c.delivery;
    EXPECT_EQ(ack["handled"], nullptr);
  }
  // Presence of the timestamp decides, not its size, so 0 still means included. A missing one
  // gives null, not false.
  EXPECT_EQ(control_delivery_record(Value{{"context_included_at_ms", 0}})["acknowledgement"]["context_included"], true);
  EXPECT_EQ(control_delivery_record(Value::object())["acknowledgement"]["context_included"], nullptr);
}

TEST(ControlCenter, AttentionIsOrderedBySeverityKindAndIds) {
  // Task 1 has the lowest id but must come last, so ids cannot be the leading sort key. Task 4 is
  // listed because its assignee, agent 2, is inactive, and event 13 adds nothing because it is
  // acknowledged.
  const Value snapshot{
      {"agents", Value::array({{{"id", 2}, {"active", false}}})},
      {"tasks", Value::array({{{"id", 4}, {"state", "queued"}, {"assignee_id", 2}},
                              {{"id", 3}, {"state", "uncertain"}},
                              {{"id", 1}, {"state", "changes_requested"}}})},
      {"deliveries", Value::array({{{"id", 8}, {"state", "failed"}}})},
      {"events", Value::array({{{"id", 12}, {"summary", "look"}}, {{"id", 13}, {"acknowledged", true}}})}};
  const Value out = project(snapshot);
  std::vector<std::string> kinds;
  for (const auto& item : out["needs_me"]["items"]) kinds.push_back(item["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"uncertain_task", "failed_delivery", "inactive_assignee",
                                             "pending_manager_event", "changes_requested"}));
  const Value event = of_kind(out["needs_me"], "pending_manager_event")[0];
  EXPECT_EQ(event["subject_id"], 12);
  EXPECT_EQ(event["subject_type"], "event");
  // The event carries no count, and a missing count is reported as 0.
  EXPECT_EQ(event["occurrence_count"], 0);
  EXPECT_EQ(event["reason"], "look");
}

TEST(ControlCenter, AResultOfExactlyTheBudgetStaysInItsTier) {
  // One named agent, so the first tier (with names) differs from the second.
  auto snapshot_of = [](std::size_t padding) {
    return Value{{"agents", Value::array({{{"id", 1}, {"display_name", "abc"}}})},
                 {"workspace", std::string(padding, 'w')}};
  };
  // Measures everything except the padding. Each 'w' needs no JSON escape and adds exactly one
  // byte, so the remaining budget is also the number of padding characters.
  const std::size_t base = compact_size(classify_control_center(snapshot_of(0), kProjectionTiers[0]));
  const std::size_t exact = kControlCenterBudget - base;
  // Confirms that the workspace text is carried over in full; if it were shortened, the two checks
  // below would not sit on the boundary.
  ASSERT_EQ(compact_size(classify_control_center(snapshot_of(exact), kProjectionTiers[0])), kControlCenterBudget);
  EXPECT_TRUE(project(snapshot_of(exact))["agents"]["items"][0].contains("name"));
  // One byte over the budget moves the result to a later tier, seen here by the missing name.
  EXPECT_FALSE(project(snapshot_of(exact + 1))["agents"]["items"][0].contains("name"));
}

TEST(ControlCenter, AWorkspaceAtEveryBoundFitsTheLastTier) {
  const Value snapshot = maximal_workspace_snapshot();
  const Value out = project(snapshot);
  // Stops here on a failed projection, whose null Value has none of the fields read below.
  ASSERT_TRUE(out.is_object());
  EXPECT_LE(compact_size(out), kControlCenterBudget + 400);  // the stamps come on top
  const Value& agents = out["agents"];
  // The total counts the agents in the snapshot, not those shown. Shown and omitted must add up to
  // it: if 40 were shown, 472 would be omitted.
  EXPECT_EQ(agents["total_count"], 512);
  EXPECT_EQ(agents["truncated"], true);
  EXPECT_EQ(out["omitted"]["agent_count"], 512 - agents["shown_count"].get<std::uint64_t>());
  EXPECT_EQ(out["omitted"]["reason"], "deterministic category limit or response budget");
  // The alerting agents come first.
  EXPECT_EQ(agents["items"][0]["alert"], true);
}

}  // namespace
}  // namespace kestrane::manager
