// The three selection rules the engine keeps inline: which worker templates a room
// manager may name, which open event a new note of a manager reuses, and which tasks a
// manager's run takes on. One table of edge cases each.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "manager/engine/events.h"

namespace kestrane::manager {
namespace {

using testing::kManager;
using testing::kRoom;
using testing::kRoomManager;
using testing::kWorkspace;
using testing::role;
using testing::standard_workspace;

// --- templates of a room ------------------------------------------------------------------

TEST(CollectionRules, TemplatesARoomManagerMayName) {
  // Each row gives the one template that is added, while the policy in the loop always names
  // template 50.
  struct Case {
    const char* what;
    WorkerTemplate template_;
    const char* expected;  // "" for accepted
  };
  // Each refused row differs from the accepted one in a single field. An ID that does not match
  // gets the same text as a template in the wrong place, so the caller cannot tell the two apart.
  const Case cases[] = {
      {"this workspace and room", {50, kWorkspace, kRoom, "t"}, ""},
      {"another workspace", {50, kWorkspace + 1, kRoom, "t"}, "Template is outside this room"},
      {"another room", {50, kWorkspace, 11, "t"}, "Template is outside this room"},
      {"another id", {51, kWorkspace, kRoom, "t"}, "Template is outside this room"},
  };
  for (const Case& c : cases) {
    // A new snapshot for each row keeps an accepted change of policy from reaching the next row.
    ManagerSnapshot s = standard_workspace();
    s.templates.push_back(c.template_);
    RoleRequest r;
    r.operation = RoleOperation::Configure;
    r.room = "Backend";
    // The revision is read from the role itself, so the request agrees with the role's current
    // state and the template rule decides the outcome.
    r.expected_revision = role(s, kRoomManager).role_revision;
    // Only the list of templates is replaced; the rest of the policy is one the role already
    // holds.
    ManagerPolicy policy = role(s, kRoomManager).policy;
    policy.allowed_templates = {50};
    r.policy = policy;
    auto done = administer_room_manager(s, kManager, r);
    EXPECT_EQ(done ? std::string() : done.error(), c.expected) << c.what;
  }
}

// --- coalescing of manager notes ----------------------------------------------------------

TEST(CollectionRules, ANoteReusesOnlyAnOpenNoteOfTheSameManagerAndText) {
  // The manager, summary and acknowledged flag describe the first note. The second note is the
  // same in every row, apart from whether it may coalesce.
  struct Case {
    const char* what;
    AgentId manager;
    const char* summary;
    bool acknowledged;
    bool coalesce;
    bool reused;
  };
  const Case cases[] = {
      {"same manager and text", kManager, "Launch failed", false, true, true},
      {"acknowledged", kManager, "Launch failed", true, true, false},
      {"another manager", kRoomManager, "Launch failed", false, true, false},
      {"another text", kManager, "Launch failed!", false, true, false},
      {"a byte apart in case", kManager, "launch failed", false, true, false},
      {"coalescing off", kManager, "Launch failed", false, false, false},
  };
  for (const Case& c : cases) {
    ManagerSnapshot s = standard_workspace();
    // Coalescing is off here, so the first note is a new event whatever the snapshot already
    // holds.
    auto first = push_manager_event(s, c.manager, c.summary, false);
    ASSERT_TRUE(first) << first.error();
    if (c.acknowledged) {
      // The event is looked up by the returned ID, so the test does not depend on where it was
      // stored.
      for (auto& e : s.pending_events) {
        if (e.id == *first) e.acknowledged = true;
      }
    }
    // Counted after the first note, so the difference shows only what the second one added.
    const std::size_t before = s.pending_events.size();
    auto again = push_manager_event(s, kManager, "Launch failed", c.coalesce);
    ASSERT_TRUE(again) << again.error();
    // Reuse must show in two ways: the second call returns the first event's ID, and the list does
    // not grow.
    EXPECT_EQ(*again == *first, c.reused) << c.what;
    EXPECT_EQ(s.pending_events.size(), before + (c.reused ? 0 : 1)) << c.what;
  }
}

// --- the tasks of a manager's run -------------------------------------------------------

TEST(CollectionRules, ARunTakesTheLiveTasksInsideItsScope) {
  // The two flags are separate because the scopes differ: a task in another room of the workspace
  // belongs to the workspace manager's run but not to the room manager's.
  struct Case {
    const char* what;
    GroupId room;
    WorkspaceId workspace;
    ManagedTaskState state;
    bool workspace_manager_takes;
    bool room_manager_takes;
  };
  const Case cases[] = {
      {"running, this room", kRoom, kWorkspace, ManagedTaskState::Running, true, true},
      {"another room of the workspace", 11, kWorkspace, ManagedTaskState::Todo, true, false},
      {"another workspace", kRoom, kWorkspace + 1, ManagedTaskState::Todo, false, false},
      {"blocked", kRoom, kWorkspace, ManagedTaskState::Blocked, true, true},
      {"uncertain", kRoom, kWorkspace, ManagedTaskState::Uncertain, true, true},
      {"cancelling", kRoom, kWorkspace, ManagedTaskState::Cancelling, true, true},
      {"awaiting review", kRoom, kWorkspace, ManagedTaskState::AwaitingReview, true, true},
      {"done", kRoom, kWorkspace, ManagedTaskState::Done, false, false},
      {"failed", kRoom, kWorkspace, ManagedTaskState::Failed, false, false},
      {"cancelled", kRoom, kWorkspace, ManagedTaskState::Cancelled, false, false},
  };
  // Unlike the tables above, all rows share this snapshot, so each run has to pick its tasks out
  // of the whole mixture.
  ManagerSnapshot s = standard_workspace();
  // An empty task list gives an empty run.
  ASSERT_TRUE(update_manager_run_state(s, kManager, true));
  EXPECT_TRUE(role(s, kManager).run_task_ids.empty());
  std::vector<TaskId> workspace_run, room_run;
  TaskId id = 900;
  for (const Case& c : cases) {
    ManagedTask t;
    // The first row gets 901, so the row number gives the ID: 902 is in the other room and 904 is
    // the blocked task, which the objective checks below rely on.
    t.id = ++id;
    t.workspace_id = c.workspace;
    t.group_id = c.room;
    t.title = c.what;
    t.state = c.state;
    s.tasks.push_back(t);
    if (c.workspace_manager_takes) workspace_run.push_back(t.id);
    if (c.room_manager_takes) room_run.push_back(t.id);
  }
  // The run was already set to an empty list above, so this call also shows that the list is built
  // anew. The comparison covers order too: 901, 902, 904, 905, 906, 907 for the workspace and the
  // same without 902 for the room.
  ASSERT_TRUE(update_manager_run_state(s, kManager, true));
  EXPECT_EQ(role(s, kManager).run_task_ids, workspace_run);
  ASSERT_TRUE(update_manager_run_state(s, kRoomManager, true));
  EXPECT_EQ(role(s, kRoomManager).run_task_ids, room_run);
  // An objective must be one of them.
  role(s, kRoomManager).policy.mode = ManagerMode::UntilComplete;
  role(s, kRoomManager).policy.objective_task_id = 902;  // another room
  EXPECT_EQ(update_manager_run_state(s, kRoomManager, true).error(),
            "Objective must be a live task inside this manager's scope");
  role(s, kRoomManager).policy.objective_task_id = 904;  // blocked, this room
  // A blocked task still counts as live, so it can be an objective.
  EXPECT_TRUE(update_manager_run_state(s, kRoomManager, true));
}

}  // namespace
}  // namespace kestrane::manager
