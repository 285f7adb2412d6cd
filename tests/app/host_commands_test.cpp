// The host command executor's collaboration commands on a real settings file: gates,
// revision tokens, the graph's rules, and that a refused or failed command leaves the
// workspace as it was in memory and on disk.
#include "app/host_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/rooms_support.h"

namespace kestrane::app {
namespace {

using testing::FailingWrites;
using testing::SettingsOnDisk;
using S = store::Specialty;
namespace act = actions;

struct Fixture {
  SettingsOnDisk disk;
  store::WorkspaceId ws = 0;
  store::GroupId build = 0, review = 0;
  std::vector<WorkspaceAgent> agents;

  Fixture() {
    const store::Workspace& w = disk.settings.workspaces[0];
    ws = w.id;
    build = w.group_ids[0];
    review = w.group_ids[1];
    agents = {{11, build}, {12, build}, {13, review}};
  }
  const store::Workspace& workspace() const { return disk.settings.workspaces[0]; }
  std::string revision() const { return fingerprint_workspace(workspace()); }
  DispatchResult run(const actions::Action& a) {
    return execute_collaboration_command(disk.settings, disk.storage, agents, ws, a);
  }
};

store::Graph linked_graph() {
  store::Graph g;
  g.specialties = {{11, {S::Planner}}, {13, {S::Reviewer}}};
  g.links = {store::Link{11, 13, "Plan review", store::LinkKind::Handoff, S::Planner, S::Reviewer}};
  return g;
}

TEST(HostCommands, SuccessesSaveAndSayWhatHappened) {
  Fixture f;
  DispatchResult r = f.run(act::AgentSpecialties{11, {S::Builder, S::Planner, S::Builder}, f.revision()});
  EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied, "Agent roles saved; permissions unchanged"}));
  EXPECT_EQ(f.workspace().collaboration.specialties.at(11), (store::SpecialtySet{S::Planner, S::Builder}));

  r = f.run(act::AgentPlacement{12, f.build, 100, 65535, f.revision()});
  EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied, "Agent position saved"}));
  EXPECT_EQ(f.workspace().collaboration.positions.at(12), (store::Placement{f.build, 100, 65535}));

  store::Graph g = linked_graph();
  g.positions = f.workspace().collaboration.positions;
  r = f.run(act::Collaboration{f.revision(), g});
  EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied,
                               "Specialties and collaboration links saved; permissions unchanged"}));
  EXPECT_EQ(f.workspace().collaboration, g);
  EXPECT_EQ(f.disk.on_disk(), f.disk.settings);

  // An empty list removes the agent's roles.
  r = f.run(act::AgentSpecialties{13, {}, f.revision()});
  EXPECT_TRUE(r.applied()) << r.text;
  EXPECT_FALSE(f.workspace().collaboration.specialties.contains(13));
}

TEST(HostCommands, RefusalsChangeNothing) {
  using Make = std::function<actions::Action(const Fixture&)>;
  auto graph_with = [](std::function<void(store::Graph&, const Fixture&)> edit) {
    return [edit](const Fixture& f) -> actions::Action {
      store::Graph g = linked_graph();
      edit(g, f);
      return act::Collaboration{f.revision(), g};
    };
  };
  struct Case {
    const char* name;
    Make action;
    std::string_view text;
    bool saving = true;
    bool fill_specialties = false;
  } cases[] = {
      {"gate: roles", [](const Fixture& f) -> actions::Action { return act::AgentSpecialties{11, {S::Planner}, f.revision()}; },
       "Host settings storage is unavailable", false},
      {"gate: placement", [](const Fixture& f) -> actions::Action { return act::AgentPlacement{11, f.build, 0, 0, f.revision()}; },
       "Host settings storage is unavailable", false},
      {"gate: graph", [](const Fixture& f) -> actions::Action { return act::Collaboration{f.revision(), {}}; },
       "Host settings storage is unavailable", false},
      {"stale roles", [](const Fixture&) -> actions::Action { return act::AgentSpecialties{11, {S::Planner}, "0123"}; },
       "Workspace changed; refresh before changing roles"},
      {"stale placement", [](const Fixture& f) -> actions::Action { return act::AgentPlacement{11, f.build, 0, 0, ""}; },
       "Workspace changed; refresh before placing the agent"},
      {"stale graph", [](const Fixture&) -> actions::Action { return act::Collaboration{std::string(64, 'a'), {}}; },
       "Workspace changed; reload the collaboration graph before saving"},
      {"outsider", [](const Fixture& f) -> actions::Action { return act::AgentSpecialties{99, {S::Planner}, f.revision()}; },
       "Selected agent is not in this workspace"},
      {"513th entry", [](const Fixture& f) -> actions::Action { return act::AgentSpecialties{12, {S::Planner}, f.revision()}; },
       "Limit: 512 specialty entries per workspace", true, true},
      {"another room", [](const Fixture& f) -> actions::Action { return act::AgentPlacement{11, f.review, 0, 0, f.revision()}; },
       "Placement target is not in this workspace room"},
      {"no such room", [](const Fixture& f) -> actions::Action { return act::AgentPlacement{11, 987654, 0, 0, f.revision()}; },
       "Placement target is not in this workspace room"},
      {"outsider in the graph", graph_with([](store::Graph& g, const Fixture&) { g.specialties[99] = {S::Writer}; }),
       "Specialty target is not in this workspace"},
      {"self link in the graph", graph_with([](store::Graph& g, const Fixture&) { g.links[0].to = 11; }),
       "Choose two different agents; combine specialties on a single agent instead"},
      {"attempt limit in the graph", graph_with([](store::Graph& g, const Fixture&) {
         g.rules = {store::LinkRule{g.links[0], "t", store::RuleTrigger::Approved, 0}};
       }),
       "Attempt limit must be between 1 and 100"},
      {"moved position in the graph",
       graph_with([](store::Graph& g, const Fixture& f) { g.positions[13] = store::Placement{f.build, 1, 1}; }),
       "Agent moved to another room; refresh before placing it"},
      // The ledger carries these out in the manager state; none reaches the host's executor.
      {"archive", [](const Fixture&) -> actions::Action { return act::ArchiveCompleted{}; },
       "Operation does not have an external dispatcher"},
      {"message", [](const Fixture&) -> actions::Action { return act::Message{11, 1, "hi"}; },
       "Operation does not have an external dispatcher"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.disk.storage.saving_enabled = c.saving;
    if (c.fill_specialties) {
      for (store::AgentId a = 1000; a < 1000 + store::kMaxSpecialtyEntries; ++a) {
        f.disk.settings.workspaces[0].collaboration.specialties[a] = {S::Writer};
        f.agents.push_back({a, f.build});
      }
    }
    const actions::Action action = c.action(f);
    const store::Settings before = f.disk.settings;
    const store::Settings on_disk = f.disk.on_disk();
    const DispatchResult r = f.run(action);
    EXPECT_EQ(r, (DispatchResult{DispatchKind::Refused, std::string(c.text)})) << c.name;
    EXPECT_EQ(f.disk.settings, before) << c.name;
    EXPECT_EQ(f.disk.on_disk(), on_disk) << c.name;
  }
}

TEST(HostCommands, AnUnchangedPositionIsNotCheckedAgainstTheAgentsRoom) {
  Fixture f;
  f.disk.settings.workspaces[0].collaboration.positions[13] = store::Placement{f.build, 5, 5};
  store::Graph g = linked_graph();
  g.positions[13] = store::Placement{f.build, 5, 5};  // agent 13 sits in Review now
  EXPECT_TRUE(f.run(act::Collaboration{f.revision(), g}).applied());
}

TEST(HostCommands, AFailedSaveLeavesTheWorkspaceAsItWas) {
  Fixture f;
  const store::Settings before = f.disk.settings;
  const std::string revision = f.revision();
  const actions::Action actions[] = {
      act::AgentSpecialties{11, {S::Planner}, revision},
      act::AgentPlacement{11, f.build, 1, 2, revision},
      act::Collaboration{revision, linked_graph()},
  };
  for (const actions::Action& a : actions) {
    DispatchResult r;
    {
      FailingWrites failing;
      r = f.run(a);
    }
    EXPECT_EQ(r.kind, DispatchKind::Refused) << actions::action_name(a);
    EXPECT_FALSE(r.text.empty());
    EXPECT_EQ(f.disk.settings, before) << actions::action_name(a);
    EXPECT_EQ(f.disk.on_disk(), before) << actions::action_name(a);
  }
}

TEST(HostCommands, WorkspaceDigestCoversTheWholeRecordAndIsCachedByValue) {
  Fixture f;
  store::Workspace w = f.workspace();
  const std::string first = fingerprint_workspace(w);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(cached_workspace_fingerprint(w), first);
  w.groups[0] = "Renamed";
  EXPECT_NE(cached_workspace_fingerprint(w), first);
  EXPECT_EQ(cached_workspace_fingerprint(w), fingerprint_workspace(w));
  w.groups[0] = f.workspace().groups[0];
  EXPECT_EQ(cached_workspace_fingerprint(w), first);
  // Two workspaces digested in turn each keep their own digest, and each edit shows.
  store::Workspace other = w;
  other.id = w.id + 1;
  other.name = "Other";
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cached_workspace_fingerprint(w), first);
    EXPECT_EQ(cached_workspace_fingerprint(other), fingerprint_workspace(other));
    other.groups[0] += "!";
  }
  EXPECT_NE(fingerprint_workspace(other), first);
}

}  // namespace
}  // namespace kestrane::app
