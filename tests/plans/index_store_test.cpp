// The live plan index with its save gate and writer thread, against real files: a damaged
// index is kept and never overwritten, saves go through the writer one at a time, a
// failed save rolls memory back, and lifecycle commands pass the gate.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "plans/index_store.h"
#include "plans/plan_lifecycle.h"
#include "plans/records_json.h"
#include "plans/support.h"

namespace kestrane::plans {
namespace {

namespace fs = std::filesystem;
using testing::put;
using testing::slurp;

// Drives PlanIndexStore through its save cycle: a gated call changes the index in memory, poll()
// returns true when it starts a save, the writer signals through Wakeups, and a later poll() takes
// in the result. Gated calls return kGateRefusal while a save is running, after one has failed,
// and when the index could not be loaded or saving is disabled. A store built without options
// keeps its index in memory only, which is enough for the lifecycle commands.
constexpr std::string_view kRev = "0123456789abcdef";

using testing::Wakeups;

// The tests declare the Wakeups before the store that gets its callback, so it is destroyed after
// the store and is still alive while the store shuts down.
PlanIndexStore::Options options(const fs::path& path, Wakeups& wake) {
  PlanIndexStore::Options o;
  o.path = path;
  o.persist = true;
  o.wakeup = wake.callback();
  return o;
}

PlanDocument doc(std::string name, std::string title, std::string revision) {
  return PlanDocument{std::move(name), std::move(title), std::move(revision), ""};
}

TEST(PlanIndexStore, DamagedIndexIsKeptAndNeverOverwritten) {
  kestrane::testing::TempDir temp("kestrane-plans-store");
  const auto path = temp / "plans-index.json";
  // The text breaks off after the status value with the plan object, the array and the outer
  // object still open. It is 68 characters long, hence column 68 in the expected error.
  const std::string damaged = R"({"version":1,"plans":[{"workspace_id":7,"name":"a","status":"active")";
  put(path, damaged);
  Wakeups wake;
  PlanIndexStore store(options(path, wake));
  EXPECT_EQ(store.storage_error(),
            "Plans index preserved, not overwritten: EOF while parsing an object at line 1 column 68");
  EXPECT_FALSE(store.usable());
  EXPECT_EQ(record_plan_metadata_gated(store, 7, "a", "A", kRev).error(), kGateRefusal);
  EXPECT_EQ(ensure_plan_metadata(store, 7, doc("b", "B", std::string(kRev))).error(), kGateRefusal);
  // The refused calls left nothing to save, so no write is started that could replace the damaged
  // file.
  EXPECT_FALSE(store.poll());
  EXPECT_TRUE(store.index().plans.empty());
  EXPECT_EQ(slurp(path), damaged);
  // The listing also shows that no backup or temporary file was left beside the index.
  EXPECT_EQ(testing::names_in(temp.path()), (std::vector<std::string>{"plans-index.json"}));

  // Valid JSON that fails the index checks is kept the same way.
  put(path, R"({"version":2})");
  PlanIndexStore second(options(path, wake));
  EXPECT_EQ(second.storage_error(), "Plans index preserved, not overwritten: Unsupported or oversized plans index");
  EXPECT_EQ(slurp(path), R"({"version":2})");
}

TEST(PlanIndexStore, ChangesAreWrittenOneAtATime) {
  kestrane::testing::TempDir temp("kestrane-plans-store");
  // The config folder does not exist yet. A missing index loads as an empty, usable one, and the
  // first save creates the folder.
  const auto path = temp / "config" / "plans-index.json";
  Wakeups wake;
  PlanIndexStore store(options(path, wake));
  ASSERT_TRUE(store.usable()) << store.storage_error();
  ASSERT_TRUE(ensure_plan_metadata(store, 7, doc("a", "A", std::string(kRev))));
  ASSERT_TRUE(ensure_plan_metadata(store, 7, doc("b", "B", std::string(kRev))));  // same commit
  EXPECT_TRUE(store.poll());
  EXPECT_TRUE(store.saving());
  // The refused plan must not slip into memory either: after the save both the index and the file
  // hold two plans, a and b.
  EXPECT_EQ(record_plan_metadata_gated(store, 7, "c", "C", kRev).error(), kGateRefusal);
  ASSERT_TRUE(wake.wait_for(1));
  // This call collects the finished save and finds nothing more to write, so it returns false and
  // the store accepts changes again.
  EXPECT_FALSE(store.poll());
  EXPECT_TRUE(store.usable());
  auto on_disk = load_plans_index(path);
  ASSERT_TRUE(on_disk) << on_disk.error();
  EXPECT_EQ(*on_disk, store.index());
  EXPECT_EQ(on_disk->plans.size(), 2u);

  // Re-reading an unchanged plan records nothing and causes no save.
  ASSERT_TRUE(ensure_plan_metadata(store, 7, doc("a", "A", std::string(kRev))));
  EXPECT_FALSE(store.poll());
  // A changed title does.
  ASSERT_TRUE(ensure_plan_metadata(store, 7, doc("a", "A2", std::string(kRev))));
  EXPECT_TRUE(store.poll());
  ASSERT_TRUE(wake.wait_for(2));
  store.poll();
  EXPECT_EQ(load_plans_index(path)->plans[0].last_seen_title, "A2");
}

TEST(PlanIndexStore, FailedSaveRollsBackAndStops) {
  kestrane::testing::TempDir temp("kestrane-plans-store");
  const auto path = temp / "config" / "plans-index.json";
  Wakeups wake;
  PlanIndexStore store(options(path, wake));
  ASSERT_TRUE(store.usable());
  // The folder becomes a file after the (empty) load, so the write cannot succeed.
  put(temp / "config", "a file where the folder should be");
  // The gate is still open here, because the blocked folder only comes to light when the writer
  // tries to save. Until then memory holds one plan that the disk does not.
  ASSERT_TRUE(record_plan_metadata_gated(store, 7, "a", "A", kRev));
  EXPECT_EQ(store.index().plans.size(), 1u);
  EXPECT_TRUE(store.poll());
  ASSERT_TRUE(wake.wait_for(1));
  // The failure reaches the store through this call; the error text and the rollback are checked
  // only after it.
  store.poll();
  EXPECT_TRUE(store.storage_error().starts_with(
      "Plans index save failed; plan changes are refused until restart: "))
      << store.storage_error();
  EXPECT_TRUE(store.index().plans.empty()) << "memory goes back to what is on disk";
  EXPECT_EQ(record_plan_metadata_gated(store, 7, "a", "A", kRev).error(), kGateRefusal);
}

TEST(PlanIndexStore, SavingDisabledAndInMemory) {
  kestrane::testing::TempDir temp("kestrane-plans-store");
  PlanIndex index;
  // The file is prepared with the ungated functions, so there is a saved plan to show before the
  // disabled store opens.
  ASSERT_TRUE(observe_plan_metadata(index, 7, "a", "A", kRev));
  ASSERT_TRUE(write_plans_index(temp / "plans-index.json", index));
  PlanIndexStore::Options o;
  o.path = temp / "plans-index.json";
  o.persist = false;
  PlanIndexStore disabled(std::move(o));
  EXPECT_EQ(disabled.index(), index) << "the saved index is shown";
  EXPECT_EQ(disabled.storage_error(), "Manager saving disabled while workspace settings need repair");
  // Plan a is in the loaded index, so the refusal comes from the gate and not from a failed
  // lookup.
  EXPECT_EQ(update_plan_index_gated(disabled, 7, "a").error(), kGateRefusal);

  PlanIndexStore memory;
  EXPECT_TRUE(memory.usable());
  ASSERT_TRUE(record_plan_metadata_gated(memory, 7, "a", "A", kRev));
  // The change was accepted, yet there is no file to write, so poll() has nothing to start.
  EXPECT_FALSE(memory.poll());
  // Called for a plan already in the index, this marks it orphaned and keeps its entry.
  ASSERT_TRUE(update_plan_index_gated(memory, 7, "a"));
  EXPECT_TRUE(memory.index().plans[0].orphaned);
  // A change that breaks the index is refused and leaves it as it was.
  const PlanIndex before = memory.index();
  // Workspace 0 is what makes this invalid. The error is the index check's own text, not
  // kGateRefusal, so the request got past the gate.
  EXPECT_EQ(record_plan_metadata_gated(memory, 0, "b", "B", kRev).error(), "Observed plan metadata is invalid");
  EXPECT_EQ(memory.index(), before);
}

TEST(PlanLifecycle, UserCommands) {
  PlanIndexStore store;
  ASSERT_TRUE(record_plan_metadata_gated(store, 7, "plan", "Plan", kRev));
  // Both tasks have the same unfinished required link to the plan, but task 2 belongs to workspace
  // 8. The refusal below therefore names only Build (1), and one waiver for task 1 is enough to
  // complete the plan.
  std::vector<PlanTask> tasks(2);
  tasks[0] = PlanTask{1, 7, "Build", "todo", "Todo", false,
                      {PlanLink{"plan", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, std::string(kRev), 1, 0}}};
  tasks[1] = PlanTask{2, 8, "Elsewhere", "todo", "Todo", false,
                      {PlanLink{"plan", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, std::string(kRev), 1, 0}}};
  const std::vector<GroupId> rooms = {11, 12};
  PlanStatusCommand complete;
  complete.name = "plan";
  complete.workspace_id = 7;
  complete.expected_content_revision = std::string(kRev);
  // The expected revision must follow the plan's own. It starts at 1 and each successful command
  // adds one: completing gives 2, setting the owner 3, reopening 4.
  complete.expected_metadata_revision = 1;
  complete.recorded_at = 1767225600;
  EXPECT_EQ(plan_lifecycle_gated(store, tasks, rooms, complete).error(),
            "Required linked tasks are unfinished: Build (1)");
  // The waiver is passed with an empty actor and time 0. The stored copy gets "user" and the
  // command's recorded_at, as the checks below show.
  complete.waivers = {PlanWaiver{1, PlanLinkRole::Deliverable, "later", "", 0}};
  auto done = plan_lifecycle_gated(store, tasks, rooms, complete);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Updated plan plan to metadata revision 2");
  // This refers into the store's index, so it is read only before the next command changes that
  // index.
  const PlanCompletion& c = *store.index().plans[0].completion;
  EXPECT_EQ(c.actor, "user");
  EXPECT_EQ(c.waivers[0].actor, "user");
  EXPECT_EQ(c.waivers[0].recorded_at, 1767225600u);

  PlanStatusCommand owner = complete;
  owner.action = PlanStatusAction::SetOwner;
  owner.expected_metadata_revision = 2;
  owner.owner_group_id = 99;
  EXPECT_EQ(plan_lifecycle_gated(store, tasks, rooms, owner).error(), "Plan owner room is outside the workspace");
  // Room 99 is not in the rooms list, while 12 is. The refused attempt did not use up a revision,
  // so the same command still expects 2.
  owner.owner_group_id = 12;
  EXPECT_EQ(*plan_lifecycle_gated(store, tasks, rooms, owner), "Updated plan plan to metadata revision 3");

  ASSERT_TRUE(update_plan_index_gated(store, 7, "plan"));
  PlanStatusCommand reopen = complete;
  reopen.action = PlanStatusAction::Reopen;
  reopen.reason = "scope";
  // Marking the plan as missing does not raise the metadata revision, and neither does recording
  // it again, so 3 is still right for both attempts.
  reopen.expected_metadata_revision = 3;
  EXPECT_EQ(plan_lifecycle_gated(store, tasks, rooms, reopen).error(),
            "The plan file is missing; lifecycle mutation is refused");
  // Seeing the plan again clears the missing state, and the same reopen command then goes through.
  ASSERT_TRUE(record_plan_metadata_gated(store, 7, "plan", "Plan", kRev));
  EXPECT_EQ(*plan_lifecycle_gated(store, tasks, rooms, reopen), "Updated plan plan to metadata revision 4");
  reopen.name = "other";
  EXPECT_EQ(plan_lifecycle_gated(store, tasks, rooms, reopen).error(), "Plan metadata not found; refresh plans first");
}

}  // namespace
}  // namespace kestrane::plans
