// The snapshot's checks in their order with their texts, and the one-pass task graph check
// against a plain transcription of the per-task walk over random graphs.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <unordered_set>

#include "manager/formats/checks.h"
#include "manager/formats/status.h"
#include "manager/samples.h"

namespace kestrane::manager {
namespace {

// Reduces a snapshot's validation to one string, "ok" or the refusal text, which the snapshot
// tests compare exactly. Those tests start from an accepted snapshot, change a field or two, and
// often undo the change before the next one, so the order of statements inside a test matters. The
// validator gives a single text, so where a snapshot carries two faults the text shows which check
// runs first. The graph tests call validate_task_graph directly. They compare it, verdict and
// text, with a slower reference walk over random graphs.
std::string outcome(const ManagerSnapshot& s) {
  auto v = validate_manager_snapshot(s);
  return v ? std::string("ok") : v.error();
}

// The status is left at its default, so the active flag alone decides whether such an agent counts
// as live. LiveAgentLimit relies on this when it clears the flag of the last agent.
AgentRecord agent(AgentId id, bool live) {
  AgentRecord a;
  a.id = id;
  a.workspace_id = 1;
  a.group_id = 5;
  a.display_name = "agent " + std::to_string(id);
  a.active = live;
  return a;
}

// All the text fields are non-blank because the validator refuses a blank description. A snapshot
// test that wants a duplicate ID reported must not trip over the fields instead.
ManagedTask task(TaskId id, std::vector<TaskId> deps = {}, std::optional<TaskId> parent = std::nullopt) {
  ManagedTask t;
  t.id = id;
  t.workspace_id = 1;
  t.group_id = 5;
  t.title = "Task " + std::to_string(id);
  t.description = "d";
  t.acceptance_criteria = "a";
  t.dependencies = std::move(deps);
  t.parent_task_id = parent;
  return t;
}

// No correlation or reply is set, so a record stands on its own. The state stays at its default,
// which the queue check counts as pending; the test with 255 added deliveries depends on that.
Delivery delivery(DeliveryId id, DeliveryKind kind = DeliveryKind::Message) {
  Delivery d;
  d.id = id;
  d.workspace_id = 1;
  d.target_agent_id = 5;
  d.kind = kind;
  d.payload = "p";
  return d;
}

// The other snapshot tests alter one of these two snapshots. If this test fails, their texts say
// little, since the fault may have been there before the change.
TEST(SnapshotChecks, TheSampleAndTheFreshSnapshotPass) {
  EXPECT_EQ(outcome(fresh_manager_snapshot()), "ok");
  EXPECT_EQ(outcome(testing::sample_snapshot()), "ok");
}

TEST(SnapshotChecks, IdentifiersAndCounters) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // The two agents with ID 4 are not neighbours, so comparing adjacent records alone would not
  // find the duplicate.
  s.agents = {agent(4, false), agent(9, false), agent(4, false)};
  EXPECT_EQ(outcome(s), "Manager snapshot has invalid or duplicate agent IDs");
  // Descending IDs are accepted: they must be unique and nonzero, not sorted.
  s.agents = {agent(9, false), agent(4, false)};
  EXPECT_EQ(outcome(s), "ok");
  s.agents.push_back(agent(0, false));
  EXPECT_EQ(outcome(s), "Manager snapshot has invalid or duplicate agent IDs");
  s.agents.pop_back();
  // Tasks and deliveries are both duplicated here. The task text comes out, so tasks are checked
  // first; once the tasks are repaired, the delivery text appears.
  s.tasks = {task(1), task(1)};
  s.deliveries = {delivery(3), delivery(3)};
  EXPECT_EQ(outcome(s), "Manager snapshot has invalid or duplicate task IDs");
  s.tasks = {task(1)};
  EXPECT_EQ(outcome(s), "Manager snapshot has invalid or duplicate delivery IDs");
  s.deliveries.clear();
  // The first value is the ID. A single template with ID 0 is enough for the refusal, without any
  // duplicate.
  s.templates = {WorkerTemplate{0, 1, 5, "t", store::ProviderKind::Codex, "", false}};
  EXPECT_EQ(outcome(s), "Manager snapshot has invalid or duplicate template IDs");
  s.templates.clear();

  // The rows fix the edges: versions 1 and 2 pass and 3 does not, while next_id may be neither 0
  // nor the largest 64-bit value, though one below that is fine. The u and ull suffixes give every
  // tuple the same type, which the braced list needs to compile.
  for (auto [version, next_id, text] : {std::tuple{3u, 1ull, "Unsupported manager snapshot version or ID counter"},
                                        std::tuple{2u, 0ull, "Unsupported manager snapshot version or ID counter"},
                                        std::tuple{2u, 18446744073709551615ull, "Unsupported manager snapshot version or ID counter"},
                                        std::tuple{1u, 18446744073709551614ull, "ok"}}) {
    // Each row works on a copy, so s stays valid for the launch checks after the loop.
    ManagerSnapshot c = s;
    c.version = version;
    c.next_id = next_id;
    EXPECT_EQ(outcome(c), text) << version << " " << next_id;
  }
  LaunchIntent launch;
  launch.id = 2;
  launch.effect = DispatchEffect{1};
  // Exactly 65536 bytes are accepted; the single byte appended below makes the prompt too long.
  launch.initial_prompt = std::string(65536, 'x');
  s.launches = {launch};
  EXPECT_EQ(outcome(s), "ok");
  s.launches[0].initial_prompt->push_back('x');
  EXPECT_EQ(outcome(s), "Launch prompt exceeds the text limit");
}

TEST(SnapshotChecks, LiveAgentLimit) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // IDs 1 to 64 fill the limit exactly, which is still accepted.
  for (AgentId id = 1; id <= 64; ++id) s.agents.push_back(agent(id, true));
  EXPECT_EQ(outcome(s), "ok");
  // A stopped agent whose status was revised does not count, whatever its flag says.
  AgentRecord revised = agent(100, true);
  revised.status.status_revision = 3;
  revised.status.phase = AgentPhase::Stopped;
  s.agents.push_back(revised);
  EXPECT_EQ(outcome(s), "ok");
  // This is the 65th agent that counts, since the stopped one does not.
  s.agents.push_back(agent(65, true));
  EXPECT_EQ(outcome(s), "Manager snapshot exceeds record limits");
  // The last record is agent 65. With its flag cleared the snapshot holds 66 agents of which 64
  // are live, so the limit applies to live agents and not to records.
  s.agents.back().active = false;
  EXPECT_EQ(outcome(s), "ok");
}

TEST(SnapshotChecks, ManagersTasksAndJournals) {
  ManagerSnapshot s = testing::sample_snapshot();
  ManagerSnapshot c = s;
  // Two roles now name the same agent, which is refused even though the roles themselves are
  // separate records.
  c.managers[1].agent_id = c.managers[0].agent_id;
  EXPECT_EQ(outcome(c), "An agent may hold at most one manager role");
  c = s;
  c.managers[1].scope = WorkspaceScope{1};
  EXPECT_EQ(outcome(c), "Workspace has duplicate or invalid manager roles");
  c = s;
  // Switching review off is refused under the general policy text, although that text does not
  // mention review.
  c.managers[0].policy.require_review = false;
  EXPECT_EQ(outcome(c), "Manager policy exceeds instructions, concurrency, turn, retry, schedule, or template limits");

  c = s;
  c.tasks[0].description = "inline";  // the description lives in a plan
  EXPECT_EQ(outcome(c), "Managed task exceeds field or reference limits");
  c = s;
  // A space and a tab count as blank, so a description of whitespace is treated like an empty one.
  c.tasks[1].description = " \t";
  EXPECT_EQ(outcome(c), "Managed task exceeds field or reference limits");
  c = s;
  c.tasks[0].title = std::string(201, 't');
  EXPECT_EQ(outcome(c), "Managed task exceeds field or reference limits");
  c = s;
  c.tasks[0].result->provenance = AssigneeSubmitted{5, 3};  // above the task's attempt
  EXPECT_EQ(outcome(c), "Managed task result provenance is invalid");
  c = s;
  c.tasks[1].result->provenance = SessionHarvested{5, 1, 0};
  EXPECT_EQ(outcome(c), "Managed task result provenance is invalid");
  c = s;
  c.tasks[0].amendment_history[0].new_revision = 3;
  EXPECT_EQ(outcome(c), "Managed task lifecycle history exceeds bounded invariants");
  c = s;
  // Pushing an element of the vector into the same vector is well defined, even when the vector
  // has to grow.
  c.tasks[0].plan_links.push_back(c.tasks[0].plan_links[0]);
  EXPECT_EQ(outcome(c), "Task plan links must be unique by plan name and role");

  c = s;
  c.task_step_journals[0].claims_verified = true;
  EXPECT_EQ(outcome(c), "Task step journal exceeds bounded invariants");
  c = s;
  c.task_step_journals[0].attempt = 3;
  EXPECT_EQ(outcome(c), "Task step journal exceeds bounded invariants");
  c = s;
  c.task_step_journals[0].task_id = 77;
  EXPECT_EQ(outcome(c), "Task step journal refers to a missing task");
  c = s;
  // Task 12 is raised to attempt 2 first, so that journals for attempts 1 and 2 both lie within
  // the attempts it has had.
  c.tasks[1].attempt = 2;
  for (std::uint32_t attempt : {1u, 2u}) {
    // The journal is copied, not referenced: push_back may move the vector's elements, and the
    // sample's own journal must keep its task.
    auto j = c.task_step_journals[0];
    j.attempt = attempt;
    j.task_id = 12;
    c.task_step_journals.push_back(j);
  }
  EXPECT_EQ(outcome(c), "ok");
  auto third = c.task_step_journals[1];  // a third journal of task 12
  third.attempt = 2;
  // The task's attempt rises along with the third journal's. Attempt 3 is then not ahead of the
  // task, which leaves the number of journals as the reason for the refusal: two per task are
  // accepted, three are not.
  c.tasks[1].attempt = 3;
  third.attempt = 3;
  c.task_step_journals.push_back(third);
  EXPECT_EQ(outcome(c), "Task step journal exceeds bounded invariants");
}

TEST(SnapshotChecks, AmendmentsStepsAndCorrelation) {
  // The record goes from revision 4 to revision 5. Its digests are 16 hex digits in lower, upper
  // and mixed case, all of which are accepted.
  TaskAmendmentRecord a{"User", "why", 1, 4, 5, true, false, "0123456789abcdef", "0123456789ABCDEF",
                        "aBcDeF0123456789", "ffffffffffffffff"};
  EXPECT_FALSE(amendment_history_breaks_bounds(std::vector{a}, 5));
  // The second argument is an upper bound on the revisions: a history that reaches 5 cannot belong
  // to something at revision 4.
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{a}, 4));
  auto b = a;
  // The step from 0 to 1 is still a single revision, but revision 0 is not a valid starting point.
  b.prior_revision = 0;
  b.new_revision = 1;
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{b}, 5));
  b = a;
  // This clears the only change flag that was set, leaving an amendment that claims to have
  // changed nothing.
  b.description_changed = false;
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{b}, 5));
  b = a;
  b.actor = "   ";
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{b}, 5));
  b = a;
  b.reason = std::string(2000, 'r');
  EXPECT_FALSE(amendment_history_breaks_bounds(std::vector{b}, 5));
  b.reason.push_back('r');
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{b}, 5));
  b = a;
  // The length is still 16, so the refusal comes from the final g, which is not a hex digit. The
  // next value has only hex digits but is one short.
  b.new_description_digest = "0123456789abcdeg";
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{b}, 5));
  b.new_description_digest = "0123456789abcde";
  EXPECT_TRUE(amendment_history_breaks_bounds(std::vector{b}, 5));

  EXPECT_FALSE(step_labels_break_bounds(std::vector{TaskStep{std::string(120, 'l'), TaskStepState::NotStarted, std::nullopt}}));
  EXPECT_TRUE(step_labels_break_bounds(std::vector{TaskStep{std::string(121, 'l'), TaskStepState::NotStarted, std::nullopt}}));
  EXPECT_TRUE(step_labels_break_bounds(std::vector{TaskStep{"  ", TaskStepState::NotStarted, std::nullopt}}));

  EXPECT_FALSE(correlation_id_breaks_bounds(std::string(128, 'c')));
  EXPECT_TRUE(correlation_id_breaks_bounds(std::string(129, 'c')));
  EXPECT_TRUE(correlation_id_breaks_bounds(""));
  // The text is far below 128 characters, so it is the non-ASCII letter that is refused.
  EXPECT_TRUE(correlation_id_breaks_bounds("caf\u00e9"));
}

TEST(SnapshotChecks, ReceiptsAndDeliveries) {
  ManagerSnapshot s = testing::sample_snapshot();
  ManagerSnapshot c = s;
  c.receipt_tombstones[0].actor_id = 5;  // the namespace exists under actor 4 only
  EXPECT_EQ(outcome(c), "Receipt refers to an unknown durable namespace");
  c = s;
  c.receipt_namespaces.push_back(c.receipt_namespaces[0]);
  EXPECT_EQ(outcome(c), "Receipt namespace identity is invalid or duplicated");
  c = s;
  c.receipt_namespaces[1].actor_id = 5;
  c.receipt_namespaces[1].provider_session_digest = c.receipt_namespaces[0].provider_session_digest;
  EXPECT_EQ(outcome(c), "Receipt namespace identity is invalid or duplicated");

  c = s;
  c.deliveries[0].payload = std::string(65537, 'p');
  EXPECT_EQ(outcome(c), "Delivery exceeds identity or payload limits");
  c = s;
  c.deliveries[1].correlation_hop = 9;
  EXPECT_EQ(outcome(c), "Delivery exceeds identity or payload limits");
  c = s;
  // An absent target and an unsuitable one have separate texts: 99 does not exist, while 21 in the
  // next block exists but is not a message.
  c.deliveries[2].reply_to_delivery_id = 99;
  EXPECT_EQ(outcome(c), "Message reply refers to a missing Delivery");
  c = s;
  c.deliveries[2].reply_to_delivery_id = 21;  // an assignment
  EXPECT_EQ(outcome(c), "Message reply correlation is inconsistent");
  c = s;
  c.deliveries[2].correlation_id.reset();
  EXPECT_EQ(outcome(c), "Message reply correlation is inconsistent");

  c = s;
  // This adds 255 records, IDs 100 to 354. Moving just one of them to Uncertain brings the queue
  // back within 256, so the total was 257 and the sample supplies two pending deliveries itself.
  for (DeliveryId id = 100; id < 355; ++id) c.deliveries.push_back(delivery(id, DeliveryKind::UserInstruction));
  EXPECT_EQ(outcome(c), "Workspace delivery queue exceeds 256 pending records");
  c.deliveries.back().state = DeliveryState::Uncertain;
  EXPECT_EQ(outcome(c), "ok");
  c.pending_events[0].occurrence_count = 1000001;
  EXPECT_EQ(outcome(c), "Manager trigger event exceeds bounded fields");
}

TEST(SnapshotChecks, JournalAndLedgerBoundsComeFirst) {
  ManagerSnapshot s = fresh_manager_snapshot();
  // The bad version stays in place throughout. Whenever its text appears below, the ledger and
  // handoff checks before it have passed.
  s.version = 7;  // would fail later
  s.remote_commands.resize(4097);
  EXPECT_EQ(outcome(s), "Remote command ledger capacity exceeded");
  s.remote_commands.resize(4096);
  HandoffReceipt r;
  r.task_id = 1;
  r.revision = 1;
  r.detail = std::string(65536, 'd');
  s.handoffs.receipts = {r};
  EXPECT_EQ(outcome(s), "Unsupported manager snapshot version or ID counter");
  s.handoffs.receipts[0].detail.push_back('d');
  EXPECT_EQ(outcome(s), "Invalid or duplicate handoff receipt");
  s.handoffs.receipts[0].detail = "x";
  s.handoffs.receipts.push_back(r);
  // The details differ, yet the receipt is a duplicate: task ID and revision identify it. Raising
  // the revision to 2 is enough to make it distinct.
  s.handoffs.receipts.back().detail = "y";
  EXPECT_EQ(outcome(s), "Invalid or duplicate handoff receipt");
  s.handoffs.receipts.back().revision = 2;
  EXPECT_EQ(outcome(s), "Unsupported manager snapshot version or ID counter");
  for (TaskId t = 0; t < 1001; ++t) s.handoffs.cursors[t] = {0, ManagedTaskState::Todo, 0};
  EXPECT_EQ(outcome(s), "Handoff journal capacity exceeded");
  // Removing one of the 1001 cursors restores that limit, so the next capacity refusal can only
  // come from the 4097 receipts. The receipts that resize adds are identical, so the count is
  // tested before the entries.
  s.handoffs.cursors.erase(0);
  s.handoffs.receipts.resize(4097);
  EXPECT_EQ(outcome(s), "Handoff journal capacity exceeded");
}

// --- the task graph ------------------------------------------------------------------------

// The walk as first specified: every task walks its dependencies with a visited set of its own.
Outcome<void> transcribed_task_graph(std::span<const ManagedTask> tasks) {
  // The map points into the span, which must stay unchanged during the walk. With duplicate IDs,
  // emplace keeps the first task.
  std::unordered_map<TaskId, const ManagedTask*> index;
  for (const auto& t : tasks) index.emplace(t.id, &t);
  for (const auto& t : tasks) {
    std::vector<TaskId> stack(t.dependencies.begin(), t.dependencies.end());
    std::unordered_set<TaskId> visited;
    while (!stack.empty()) {
      TaskId id = stack.back();
      stack.pop_back();
      // This comes before the visited test and the lookup, so a task that depends on itself is
      // reported as a cycle at once.
      if (id == t.id) return std::unexpected(std::string("Managed task dependency cycle detected"));
      // Skipping seen IDs ends the walk when it enters a cycle that avoids the starting task. With
      // 1 depending on 2, 2 on 3 and 3 on 2, the walk from 1 sees 2, 3 and 2 again and stops; the
      // walk from 2 then reports the cycle.
      if (!visited.insert(id).second) continue;
      auto found = index.find(id);
      if (found == index.end()) return std::unexpected(std::string("Managed task references a missing dependency"));
      for (TaskId d : found->second->dependencies) stack.push_back(d);
    }
    // The parent is checked after the task's own dependencies but before the next task, so the
    // order of the tasks decides which of several faults is reported.
    if (t.parent_task_id && (*t.parent_task_id == t.id || !index.contains(*t.parent_task_id))) {
      return std::unexpected(std::string("Managed task has an invalid parent"));
    }
  }
  return {};
}

TEST(TaskGraph, TheEdgeCases) {
  auto text = [](std::vector<ManagedTask> tasks) {
    auto r = validate_task_graph(tasks);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(text({task(1, {1})}), "Managed task dependency cycle detected");
  EXPECT_EQ(text({task(1, {2}), task(2, {1})}), "Managed task dependency cycle detected");
  EXPECT_EQ(text({task(1, {}, 1)}), "Managed task has an invalid parent");
  EXPECT_EQ(text({task(1, {}, 9)}), "Managed task has an invalid parent");
  EXPECT_EQ(text({task(1, {3})}), "Managed task references a missing dependency");
  // One task may be both parent and dependency; the two relations are checked separately.
  EXPECT_EQ(text({task(1, {2}, 2), task(2)}), "ok");
  // A cycle that does not pass through the first task is found when one of its members is
  // checked; the first task's bad parent comes before it.
  EXPECT_EQ(text({task(1, {2}, 7), task(2, {3}), task(3, {2})}), "Managed task has an invalid parent");
  EXPECT_EQ(text({task(1, {2}), task(2, {3}), task(3, {2})}), "Managed task dependency cycle detected");
}

TEST(TaskGraph, MatchesTheTranscribedWalkOnRandomGraphs) {
  // The fixed seed repeats the same graphs on each run, so the round number in a failure message
  // is enough to find the graph again.
  std::mt19937 rng(424242);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 12);
    std::vector<ManagedTask> tasks;
    for (int i = 0; i < n; ++i) {
      std::vector<TaskId> deps;
      const int k = static_cast<int>(rng() % 4);
      // IDs run from 1 to n + 2 and the last two belong to no task. The same ID may be drawn
      // twice, and a task may draw itself.
      for (int j = 0; j < k; ++j) deps.push_back(1 + rng() % (n + 2));  // some ids missing
      std::optional<TaskId> parent;
      if (rng() % 4 == 0) parent = 1 + rng() % (n + 1);
      // Mostly acyclic: dependencies on later ids only, unless the round allows cycles.
      if (round % 3 != 0) std::erase_if(deps, [&](TaskId d) { return d <= static_cast<TaskId>(i + 1) && d <= static_cast<TaskId>(n); });
      // In two rounds of three only later or absent IDs remain by now. With n = 5, task 3 drawing
      // 2, 4 and 7 keeps 4 and 7.
      tasks.push_back(task(static_cast<TaskId>(i + 1), deps, parent));
    }
    // The first fault found depends on the task order, so shuffling also tests that both walks
    // visit tasks in the order given. Both receive the same shuffled list.
    std::shuffle(tasks.begin(), tasks.end(), rng);
    auto expected = transcribed_task_graph(tasks);
    auto actual = validate_task_graph(tasks);
    ASSERT_EQ(actual.has_value(), expected.has_value()) << "round " << round;
    if (!expected) {
      // The texts are compared as well as the verdicts, because a graph may hold several faults
      // and both walks must name the same one.
      ASSERT_EQ(actual.error(), expected.error()) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace kestrane::manager
