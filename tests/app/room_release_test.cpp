// Whether the manager lets a room go, as a table over the manager state: each kind of
// manager work that names the room, in the order of its refusals, and the work that
// names another room or workspace or is over.
#include "app/room_release.h"

#include <gtest/gtest.h>

#include <functional>

#include "manager/formats/snapshot.h"
#include "store/defaults.h"

namespace kestrane::app {
namespace {

using manager::DeliveryState;
using manager::ManagedTaskState;
namespace release_text = room_release_text;

// Default settings and a fresh manager state, to which the helpers append records. Room arguments
// of the helpers are group ids, while check takes an index, and room() turns one into the other.
// Ids are derived from the list's size, so tasks get 100, 101 and so on without clashing.
struct ReleaseFixture {
  store::Settings settings = store::default_settings("/work");
  manager::ManagerSnapshot s = manager::fresh_manager_snapshot();
  store::WorkspaceId ws() const { return settings.workspaces[0].id; }
  store::GroupId room(std::size_t i) const { return settings.workspaces[0].group_ids[i]; }
  // Room 1 is the one asked about unless a test says otherwise, which leaves rooms 0 and 2 to
  // stand for other rooms. An empty result means the room may go; otherwise it holds the refusal's
  // text.
  std::optional<std::string> check(std::size_t room_index = 1) const {
    return check_room_manager_released(settings, s, 0, room_index);
  }
  void agent(manager::AgentId id, store::GroupId group) {
    manager::AgentRecord a;
    a.id = id;
    a.workspace_id = ws();
    a.group_id = group;
    s.agents.push_back(a);
  }
  void task(ManagedTaskState state, store::GroupId group) {
    manager::ManagedTask t;
    t.id = 100 + s.tasks.size();
    t.workspace_id = ws();
    t.group_id = group;
    t.state = state;
    s.tasks.push_back(t);
  }
  // A delivery names an agent and no room, so its room is found through the agent's record. The
  // workspace is passed separately to let a test make it disagree with that of the agent.
  void delivery(DeliveryState state, manager::AgentId target, store::WorkspaceId workspace) {
    manager::Delivery d;
    d.id = 200 + s.deliveries.size();
    d.workspace_id = workspace;
    d.target_agent_id = target;
    d.state = state;
    s.deliveries.push_back(d);
  }
  void templ(std::uint64_t id, store::GroupId group) {
    manager::WorkerTemplate t;
    t.id = id;
    t.workspace_id = ws();
    t.group_id = group;
    s.templates.push_back(t);
  }
  void launch(DeliveryState state, manager::CommandEffect effect) {
    manager::LaunchIntent l;
    l.id = 300 + s.launches.size();
    l.state = state;
    l.effect = std::move(effect);
    s.launches.push_back(l);
  }
};

TEST(RoomRelease, AnEmptyStateOrFinishedWorkLetsTheRoomGo) {
  ReleaseFixture f;
  EXPECT_FALSE(f.check());
  for (auto state : {ManagedTaskState::Done, ManagedTaskState::Failed, ManagedTaskState::Cancelled})
    f.task(state, f.room(1));
  // Added before the deliveries are checked so that they do lead to room 1; without this record
  // they could pass for having no known room instead of for being finished.
  f.agent(5, f.room(1));
  for (auto state : {DeliveryState::Finished, DeliveryState::Failed, DeliveryState::Cancelled})
    f.delivery(state, 5, f.ws());
  // The template belongs to room 0, since one of room 1 would itself keep the room and hide what
  // the launches do.
  f.templ(7, f.room(0));
  // An uncertain launch counts as over, whereas an uncertain delivery or task still keeps the
  // room, as the tests below show.
  for (auto state : {DeliveryState::Finished, DeliveryState::Failed, DeliveryState::Cancelled,
                     DeliveryState::Uncertain})
    f.launch(state, manager::LaunchWorkerEffect{7, f.room(1), "W", std::nullopt});
  EXPECT_FALSE(f.check());
  // Indexes that name no room ask nothing.
  EXPECT_FALSE(check_room_manager_released(f.settings, f.s, 0, 9));
  EXPECT_FALSE(check_room_manager_released(f.settings, f.s, 4, 0));
}

TEST(RoomRelease, EachKindOfOpenWorkKeepsTheRoom) {
  struct Case {
    const char* what;
    std::function<void(ReleaseFixture&)> add;
    // Empty when the room is let go in spite of the added record.
    std::optional<std::string_view> refusal;
  };
  const std::vector<Case> cases = {
      {"a manager role of the room",
       [](ReleaseFixture& f) { f.s.managers.push_back({5, manager::GroupScope{f.ws(), f.room(1)}}); },
       release_text::kManagerRole},
      {"a manager role of another room",
       [](ReleaseFixture& f) { f.s.managers.push_back({5, manager::GroupScope{f.ws(), f.room(0)}}); }, std::nullopt},
      {"a manager role of the same room id in another workspace",
       [](ReleaseFixture& f) { f.s.managers.push_back({5, manager::GroupScope{f.ws() + 999, f.room(1)}}); },
       std::nullopt},
      {"the workspace's manager", [](ReleaseFixture& f) { f.s.managers.push_back({5, manager::WorkspaceScope{f.ws()}}); },
       std::nullopt},
      {"a worker template of the room", [](ReleaseFixture& f) { f.templ(7, f.room(1)); }, release_text::kTemplates},
      {"a delivery to an agent of the room, uncertain",
       [](ReleaseFixture& f) {
         // Uncertain means open here: the delivery may still have reached the agent, so it refuses
         // just as a queued one does.
         f.agent(5, f.room(1));
         f.delivery(DeliveryState::Uncertain, 5, f.ws());
       },
       release_text::kDeliveries},
      {"a queued delivery to an agent of the room",
       [](ReleaseFixture& f) {
         f.agent(5, f.room(1));
         f.delivery(DeliveryState::Queued, 5, f.ws());
       },
       release_text::kDeliveries},
      {"a delivery of another workspace",
       [](ReleaseFixture& f) {
         // The agent does sit in the room, so the delivery's own workspace is the one thing that
         // lets the room go.
         f.agent(5, f.room(1));
         f.delivery(DeliveryState::Queued, 5, f.ws() + 999);
       },
       std::nullopt},
      {"a delivery to an agent of another room",
       [](ReleaseFixture& f) {
         f.agent(5, f.room(2));
         f.delivery(DeliveryState::Sent, 5, f.ws());
       },
       std::nullopt},
      {"a reserved launch into the room, of another room's template",
       [](ReleaseFixture& f) {
         // The room in the launch effect decides, not that of the template, which is room 0 and
         // would not keep room 1.
         f.templ(7, f.room(0));
         f.launch(DeliveryState::Dispatching, manager::LaunchWorkerEffect{7, f.room(1), "W", std::nullopt});
       },
       release_text::kLaunch},
      {"a reserved launch elsewhere of another room's template",
       [](ReleaseFixture& f) {
         f.templ(7, f.room(0));
         f.launch(DeliveryState::Queued, manager::LaunchWorkerEffect{7, f.room(2), "W", std::nullopt});
       },
       std::nullopt},
      {"a manager role and a template: the role is named",
       [](ReleaseFixture& f) {
         // The template is added first and the role is still the one named, so the refusal follows
         // the order of the checks and not the order in which records arrived.
         f.templ(7, f.room(1));
         f.s.managers.push_back({5, manager::GroupScope{f.ws(), f.room(1)}});
       },
       release_text::kManagerRole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each case, as records left from an earlier one could cause the refusal.
    ReleaseFixture f;
    c.add(f);
    const auto refused = f.check();
    if (c.refusal) {
      // Ends the test when there is no refusal, so the next line never reads an empty optional.
      ASSERT_TRUE(refused);
      EXPECT_EQ(*refused, *c.refusal);
    } else {
      // The streamed text is evaluated only when the expectation fails, which is when there is a
      // refusal to read.
      EXPECT_FALSE(refused) << *refused;
    }
  }
}

TEST(RoomRelease, EveryUnfinishedTaskStateKeepsTheRoom) {
  for (auto state : {ManagedTaskState::Todo, ManagedTaskState::Queued, ManagedTaskState::Running,
                     ManagedTaskState::AwaitingReview, ManagedTaskState::ChangesRequested,
                     ManagedTaskState::Blocked, ManagedTaskState::Cancelling, ManagedTaskState::Uncertain}) {
    SCOPED_TRACE(static_cast<int>(state));
    ReleaseFixture f;
    f.task(state, f.room(1));
    EXPECT_EQ(f.check(), std::string(release_text::kTasks));
    // The same unfinished task in room 1 must not hold room 0.
    EXPECT_FALSE(f.check(0)) << "another room's task";
  }
}

// A launch reserved for the room is named in every state that may still seat a worker.
TEST(RoomRelease, AReservedLaunchKeepsTheRoomUntilItEnds) {
  for (auto state : {DeliveryState::Queued, DeliveryState::Dispatching, DeliveryState::Sent,
                     DeliveryState::Accepted, DeliveryState::Cancelling}) {
    SCOPED_TRACE(static_cast<int>(state));
    ReleaseFixture f;
    // With the template in room 0, the launch is the only record that names room 1, so no template
    // refusal can come first.
    f.templ(7, f.room(0));
    f.launch(state, manager::LaunchWorkerEffect{7, f.room(1), "W", std::nullopt});
    EXPECT_EQ(f.check(), std::string(release_text::kLaunch));
  }
  // A dispatch or an attention effect names no room.
  ReleaseFixture f;
  // Both effects are queued, a state that keeps a room in the loop above; what lets the room go is
  // the kind of effect.
  f.launch(DeliveryState::Queued, manager::DispatchEffect{5});
  f.launch(DeliveryState::Queued, manager::NeedsAttentionEffect{std::nullopt, "look"});
  EXPECT_FALSE(f.check());
}

}  // namespace
}  // namespace kestrane::app
