// Plan lifecycle commands of the user over the index: completion waits for required
// links unless waived, the owner room must be the workspace's, a deleted plan refuses
// until observed again.
#include <gtest/gtest.h>

#include "plans/index_gate.h"
#include "plans/plan_lifecycle.h"
#include "plans/support.h"

namespace kestrane::plans {
namespace {

using testing::kRev;

// One gate carries the plan through every step, so the order matters. The metadata revision goes
// from 1 to 2 on completion, 3 on the owner change and 4 on reopening, and each command must name
// the current one.
TEST(PlanLifecycle, UserCommands) {
  testing::MemoryPlanGate gate;
  ASSERT_TRUE(gate.record_plan_metadata(7, "plan", "Plan", kRev));
  // Both tasks require a link to a plan of this name, but the second belongs to workspace 8, so
  // the refusal below lists just Build.
  gate.tasks = {
      PlanTask{1, 7, "Build", "todo", "Todo", false,
               {PlanLink{"plan", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, std::string(kRev), 1, 0}}},
      PlanTask{2, 8, "Elsewhere", "todo", "Todo", false,
               {PlanLink{"plan", PlanLinkRole::Deliverable, PlanLinkRequirement::Required, std::string(kRev), 1, 0}}}};
  gate.rooms = {11, 12};
  PlanStatusCommand complete;
  complete.name = "plan";
  complete.workspace_id = 7;
  complete.expected_content_revision = std::string(kRev);
  complete.expected_metadata_revision = 1;
  complete.recorded_at = 1767225600;
  EXPECT_EQ(gate.apply_plan_status(complete).error(), "Required linked tasks are unfinished: Build (1)");
  // The waiver matches the link by task 1 and role. Its empty actor and zero time are filled in by
  // the command, as the checks on c show.
  complete.waivers = {PlanWaiver{1, PlanLinkRole::Deliverable, "later", "", 0}};
  auto done = gate.apply_plan_status(complete);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Updated plan plan to metadata revision 2");
  const PlanCompletion& c = *gate.index().plans[0].completion;
  EXPECT_EQ(c.actor, "user");
  EXPECT_EQ(c.waivers[0].actor, "user");
  EXPECT_EQ(c.waivers[0].recorded_at, 1767225600u);

  PlanStatusCommand owner = complete;
  owner.action = PlanStatusAction::SetOwner;
  owner.expected_metadata_revision = 2;
  // Room 99 is not among the gate's rooms 11 and 12.
  owner.owner_group_id = 99;
  EXPECT_EQ(gate.apply_plan_status(owner).error(), "Plan owner room is outside the workspace");
  owner.owner_group_id = 12;
  EXPECT_EQ(*gate.apply_plan_status(owner), "Updated plan plan to metadata revision 3");

  ASSERT_TRUE(gate.mark_plan_deleted(7, "plan"));
  PlanStatusCommand reopen = complete;
  reopen.action = PlanStatusAction::Reopen;
  reopen.reason = "scope";
  // Marking the plan deleted and observing it again leave the revision at 3, so the same command
  // that was refused succeeds once the file is seen.
  reopen.expected_metadata_revision = 3;
  EXPECT_EQ(gate.apply_plan_status(reopen).error(), "The plan file is missing; lifecycle mutation is refused");
  ASSERT_TRUE(ensure_plan_metadata(gate, 7, PlanDocument{"plan", "Plan", std::string(kRev), ""}));
  EXPECT_EQ(*gate.apply_plan_status(reopen), "Updated plan plan to metadata revision 4");
  // Re-reading an unchanged plan records nothing.
  const int changes = gate.changes;
  ASSERT_TRUE(ensure_plan_metadata(gate, 7, PlanDocument{"plan", "Plan", std::string(kRev), ""}));
  EXPECT_EQ(gate.changes, changes);
  reopen.name = "other";
  EXPECT_EQ(gate.apply_plan_status(reopen).error(), "Plan metadata not found; refresh plans first");
}

}  // namespace
}  // namespace kestrane::plans
