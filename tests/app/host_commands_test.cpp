// The host command executor's workspace, room and collaboration commands on a real
// settings file: gates, revision tokens, the graph's rules, membership from the manager's
// agent records, and that a refused or failed command leaves the workspace as it was in
// memory and on disk (or, for the room layout, is undone and reported uncertain).
#include "app/host_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/rooms_support.h"

namespace kestrane::app {
namespace {

using testing::FailingWrites;
using testing::SettingsOnDisk;
using S = store::Specialty;
namespace act = actions;

// Two agents sit in the first room and one in the second, enough to test wrong-room and
// wrong-member cases. The tests change disk, records and occupancy directly and then go through
// run, which hands the executor those three together.
struct Fixture {
  SettingsOnDisk disk;
  store::WorkspaceId ws = 0;
  store::GroupId build = 0, review = 0;
  // The manager's view of who is a member and in which room. The executor gets a pointer to it, so
  // agents added later count from the next command on.
  manager::ManagerSnapshot records;
  // Agents per room, in the order of the workspace's groups and not by room id. It starts at zero
  // even though three agents are recorded, so a desk limit applies when a test sets a count
  // itself.
  std::vector<std::size_t> occupancy;

  Fixture() {
    const store::Workspace& w = disk.settings.workspaces[0];
    ws = w.id;
    build = w.group_ids[0];
    review = w.group_ids[1];
    occupancy.assign(w.groups.size(), 0);
    add_agent(11, build);
    add_agent(12, build);
    add_agent(13, review);
  }
  // Workspace 0 is not an id here but means the fixture's own workspace. Nothing checks for an id
  // that has been added before.
  void add_agent(store::AgentId id, store::GroupId room, store::WorkspaceId workspace = 0) {
    manager::AgentRecord r;
    r.id = id;
    r.workspace_id = workspace ? workspace : ws;
    r.group_id = room;
    records.agents.push_back(r);
  }
  const store::Workspace& workspace() const { return disk.settings.workspaces[0]; }
  // Computed from the present state at each call. After a command has changed the workspace, a
  // command built with an earlier value is stale and must be built again.
  std::string revision() const { return fingerprint_workspace(workspace()); }
  // Lets a test name the workspace the command is admitted for, including one that does not exist,
  // while settings and facts stay the same.
  DispatchResult run_as(store::WorkspaceId admitted, const actions::Action& a) {
    return execute_workspace_command(disk.settings, disk.storage, WorkspaceFacts{&records, occupancy}, admitted, a);
  }
  DispatchResult run(const actions::Action& a) {
    return execute_workspace_command(disk.settings, disk.storage, WorkspaceFacts{&records, occupancy}, ws, a);
  }
};

// A graph that obeys the rules: both ends of the link are members, they differ, and each holds the
// specialty the link gives it. Tests break one rule at a time from here. It has no positions, so a
// test that wants to keep those must add them.
store::Graph linked_graph() {
  store::Graph g;
  g.specialties = {{11, {S::Planner}}, {13, {S::Reviewer}}};
  g.links = {store::Link{11, 13, "Plan review", store::LinkKind::Handoff, S::Planner, S::Reviewer}};
  return g;
}

TEST(HostCommands, SuccessesSaveAndSayWhatHappened) {
  Fixture f;
  // Builder is given twice and out of order. The roles are kept as a set, so the result has two
  // entries and the repetition is no error.
  DispatchResult r = f.run(act::AgentSpecialties{11, {S::Builder, S::Planner, S::Builder}, f.revision()});
  EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied, "Agent roles saved; permissions unchanged"}));
  EXPECT_EQ(f.workspace().collaboration.specialties.at(11), (store::SpecialtySet{S::Planner, S::Builder}));

  // The previous step changed the workspace, so the revision is computed again here. The
  // coordinate 65535 is accepted and stored unchanged.
  r = f.run(act::AgentPlacement{12, f.build, 100, 65535, f.revision()});
  EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied, "Agent position saved"}));
  EXPECT_EQ(f.workspace().collaboration.positions.at(12), (store::Placement{f.build, 100, 65535}));

  store::Graph g = linked_graph();
  // A graph command carries the complete graph, and the check below expects the workspace to hold
  // exactly that. Without this line the position saved one step earlier would be missing from it.
  g.positions = f.workspace().collaboration.positions;
  r = f.run(act::Collaboration{f.revision(), g});
  EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied,
                               "Specialties and collaboration links saved; permissions unchanged"}));
  EXPECT_EQ(f.workspace().collaboration, g);
  EXPECT_EQ(f.disk.on_disk(), f.disk.settings);

  // An empty list removes the agent's roles.
  r = f.run(act::AgentSpecialties{13, {}, f.revision()});
  EXPECT_TRUE(r.applied()) << r.text;
  // The entry itself must go. An empty set left behind would make the workspace differ from one
  // where the agent never had roles, and so give another revision.
  EXPECT_FALSE(f.workspace().collaboration.specialties.contains(13));
}

TEST(HostCommands, RefusalsChangeNothing) {
  using Make = std::function<actions::Action(const Fixture&)>;
  // Returns a builder that takes the valid graph, applies one edit and sends it with the current
  // revision, so the refusal is due to the edit. The edit is captured by copy because the builder
  // is stored in the table and runs later.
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
    // False closes the settings storage before the command runs. The gate cases send a current
    // revision, so the storage is what they are refused for.
    bool saving = true;
    // Fills the workspace up to its limit of specialty entries before the action is built.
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
         // The rule uses the graph's own link and is in order apart from an attempt limit of 0,
         // one below the smallest allowed value.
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
    // A new fixture for each case, so what one case prepares or breaks cannot reach the next.
    Fixture f;
    f.disk.storage.saving_enabled = c.saving;
    if (c.fill_specialties) {
      // Adds 512 entries under ids from 1000 up, clear of agents 11 to 13. Agent 12 has no entry
      // of its own, so giving it a role would make the 513th. The ids are recorded as members too,
      // so that the workspace holds no roles of strangers.
      for (store::AgentId a = 1000; a < 1000 + store::kMaxSpecialtyEntries; ++a) {
        f.disk.settings.workspaces[0].collaboration.specialties[a] = {S::Writer};
        f.add_agent(a, f.build);
      }
    }
    // Built after the filling, because the action takes the revision at this moment; built earlier
    // it would be refused as stale and never reach the limit.
    const actions::Action action = c.action(f);
    const store::Settings before = f.disk.settings;
    // The file is compared with its own earlier content and not with the settings in memory: the
    // filling above changed memory alone, so the two may already differ.
    const store::Settings on_disk = f.disk.on_disk();
    const DispatchResult r = f.run(action);
    EXPECT_EQ(r, (DispatchResult{DispatchKind::Refused, std::string(c.text)})) << c.name;
    EXPECT_EQ(f.disk.settings, before) << c.name;
    EXPECT_EQ(f.disk.on_disk(), on_disk) << c.name;
  }
}

// A viewer sends back the whole graph, including positions it did not touch. If an old position
// were checked again, an agent that has since changed rooms would block saving anything else in
// the graph.
TEST(HostCommands, AnUnchangedPositionIsNotCheckedAgainstTheAgentsRoom) {
  Fixture f;
  // Written straight into the settings, since a placement command would refuse a room that the
  // agent does not sit in.
  f.disk.settings.workspaces[0].collaboration.positions[13] = store::Placement{f.build, 5, 5};
  store::Graph g = linked_graph();
  g.positions[13] = store::Placement{f.build, 5, 5};  // agent 13 sits in Review now
  EXPECT_TRUE(f.run(act::Collaboration{f.revision(), g}).applied());
}

TEST(HostCommands, AFailedSaveLeavesTheWorkspaceAsItWas) {
  Fixture f;
  const store::Settings before = f.disk.settings;
  // One token serves all three commands, which holds as long as each failed command puts the
  // workspace back exactly.
  const std::string revision = f.revision();
  const actions::Action actions[] = {
      act::AgentSpecialties{11, {S::Planner}, revision},
      act::AgentPlacement{11, f.build, 1, 2, revision},
      act::Collaboration{revision, linked_graph()},
  };
  for (const actions::Action& a : actions) {
    DispatchResult r;
    {
      // Writes fail while this object lives. The inner block ends it before the checks, so the
      // comparison with the file runs under normal conditions again.
      FailingWrites failing;
      r = f.run(a);
    }
    EXPECT_EQ(r.kind, DispatchKind::Refused) << actions::action_name(a);
    // The text is not pinned here; what matters is that a reason is given at all.
    EXPECT_FALSE(r.text.empty());
    EXPECT_EQ(f.disk.settings, before) << actions::action_name(a);
    EXPECT_EQ(f.disk.on_disk(), before) << actions::action_name(a);
  }
}

// The cached digest must never outlive the value it was computed from, since commands are checked
// against it: a stale one would accept a command for a workspace that has changed.
TEST(HostCommands, WorkspaceDigestCoversTheWholeRecordAndIsCachedByValue) {
  Fixture f;
  store::Workspace w = f.workspace();
  const std::string first = fingerprint_workspace(w);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(cached_workspace_fingerprint(w), first);
  // The id stays the same while the content changes, so a cache that looked at the id alone would
  // return the old digest here.
  w.groups[0] = "Renamed";
  EXPECT_NE(cached_workspace_fingerprint(w), first);
  EXPECT_EQ(cached_workspace_fingerprint(w), fingerprint_workspace(w));
  // Back to the original value gives back the original digest: it depends on the content and not
  // on how many edits led there.
  w.groups[0] = f.workspace().groups[0];
  EXPECT_EQ(cached_workspace_fingerprint(w), first);
  // Two workspaces digested in turn each keep their own digest, and each edit shows.
  store::Workspace other = w;
  other.id = w.id + 1;
  other.name = "Other";
  // The second round matters most: other has gained an exclamation mark by then, so its cached
  // digest must be a new one while that of w must still be the first, although the two were asked
  // for in turn.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(cached_workspace_fingerprint(w), first);
    EXPECT_EQ(cached_workspace_fingerprint(other), fingerprint_workspace(other));
    other.groups[0] += "!";
  }
  EXPECT_NE(fingerprint_workspace(other), first);
}


// Adds the revision of the moment, so an action built by it is current until the workspace changes
// next.
act::Room room(const Fixture& f, actions::RoomAction a) { return act::Room{f.revision(), std::move(a)}; }

TEST(HostCommands, RoomAndWorkspaceRefusalsChangeNothing) {
  using Make = std::function<actions::Action(const Fixture&)>;
  // Comparisons with NaN come out false, so a test of the form below minimum or above maximum
  // would let it through. The case makes sure it is caught all the same.
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    Make action;
    std::string text;
    bool saving = true;
    // The id 987654 belongs to no workspace here and plays the part of one deleted since the
    // viewer last looked.
    store::WorkspaceId admitted = 0;  // 0: the fixture's workspace
  } cases[] = {
      {"stale rooms", [](const Fixture&) -> actions::Action { return act::Room{std::string(64, 'b'), act::room::Tidy{}}; },
       "Workspace configuration changed; refresh before changing rooms"},
      {"rooms gate", [](const Fixture& f) -> actions::Action { return room(f, act::room::Tidy{}); },
       "Host settings storage is not writable", false},
      {"rooms of a workspace gone", [](const Fixture& f) -> actions::Action { return room(f, act::room::Tidy{}); },
       "Workspace is no longer available", true, 987654},
      {"NaN frame", [nan](const Fixture& f) -> actions::Action {
         return room(f, act::room::Place{f.build, {nan, 0, 10, 10}});
       },
       "Invalid room frame"},
      {"frame beyond the campus", [](const Fixture& f) -> actions::Action {
         // Half a unit past the limit. The saving test below accepts exactly -100000, so together
         // they show that the limit itself is allowed.
         return room(f, act::room::Place{f.build, {100000.5f, 0, 10, 10}});
       },
       "Invalid room frame"},
      {"frame without width", [](const Fixture& f) -> actions::Action {
         // A width of zero is refused even though the position is fine.
         return room(f, act::room::Place{f.build, {0, 0, 0, 10}});
       },
       "Invalid room frame"},
      {"rename of a room gone", [](const Fixture& f) -> actions::Action {
         return room(f, act::room::Rename{987654, "Lab"});
       },
       "Room no longer exists"},
      {"blank room name", [](const Fixture& f) -> actions::Action { return room(f, act::room::Rename{f.build, " \t "}); },
       "Choose a unique room name (1–100 bytes)"},
      {"101-byte room name", [](const Fixture& f) -> actions::Action {
         // The spaces around the name are trimmed first, which leaves 101 bytes, one too many.
         // With 100 bytes the same form is accepted in the saving test.
         return room(f, act::room::Rename{f.build, " " + std::string(101, 'r') + " "});
       },
       "Choose a unique room name (1–100 bytes)"},
      {"another room's name", [](const Fixture& f) -> actions::Action {
         // Names are compared without regard to case, so this collides with the second room
         // although the spelling differs.
         return room(f, act::room::Rename{f.build, "rEVIEW"});
       },
       "Choose a unique room name (1–100 bytes)"},
      {"no desks", [](const Fixture& f) -> actions::Action { return room(f, act::room::Seats{f.build, 0}); },
       "Each room keeps 1–128 desks"},
      {"129 desks", [](const Fixture& f) -> actions::Action { return room(f, act::room::Seats{f.build, 129}); },
       "Each room keeps 1–128 desks"},
      {"fewer desks than occupied", [](const Fixture& f) -> actions::Action {
         // The loop sets three occupied places in this room, so two desks are too few while the
         // general range of 1 to 128 is respected.
         return room(f, act::room::Seats{f.build, 2});
       },
       "This room needs at least 3 desks for occupied or reserved agents"},
      {"settings gate", [](const Fixture& f) -> actions::Action {
         return act::WorkspaceSettings{"Lab", "/srv/lab", f.revision()};
       },
       "Host settings storage is unavailable", false},
      {"settings of a workspace gone", [](const Fixture& f) -> actions::Action {
         return act::WorkspaceSettings{"Lab", "/srv/lab", f.revision()};
       },
       "Workspace no longer exists", true, 987654},
      {"stale settings", [](const Fixture&) -> actions::Action { return act::WorkspaceSettings{"Lab", "/srv/lab", "x"}; },
       "Workspace settings changed; refresh before saving"},
      {"another workspace's name", [](const Fixture& f) -> actions::Action {
         // Matches the second workspace, Other, once the spaces are trimmed and case is ignored.
         return act::WorkspaceSettings{"  oTHER ", "/srv/lab", f.revision()};
       },
       "Choose a unique workspace name and project folder"},
      {"no folder", [](const Fixture& f) -> actions::Action { return act::WorkspaceSettings{"Lab", "  ", f.revision()}; },
       "Choose a unique workspace name and project folder"},
      {"deletion elsewhere", [](const Fixture& f) -> actions::Action { return act::DeleteWorkspace{f.revision()}; },
       "Operation does not have an external dispatcher"},
      // Membership is the manager's record of the admitted workspace: an agent recorded in
      // another workspace is no member here.
      {"agent of another workspace", [](const Fixture& f) -> actions::Action {
         return act::AgentSpecialties{21, {S::Planner}, f.revision()};
       },
       "Selected agent is not in this workspace"},
      {"placement of another workspace's agent", [](const Fixture& f) -> actions::Action {
         // The room is right and the agent's record even names it; the record's workspace is what
         // excludes the agent.
         return act::AgentPlacement{21, f.build, 1, 1, f.revision()};
       },
       "Placement target is not in this workspace room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The second workspace is created while saving is still enabled; the case's own setting
    // follows further down. It provides the name that must not be taken and the home of agent 21.
    ASSERT_TRUE(create_workspace(f.disk.settings, f.disk.storage, "Other", (f.disk.root / "other").string()));
    f.add_agent(21, f.build, f.disk.settings.workspaces[1].id);
    // Entry 0 is the room called build in the fixture, and the count leads to the minimum of three
    // desks in the refusal text.
    f.occupancy[0] = 3;
    f.disk.storage.saving_enabled = c.saving;
    const actions::Action action = c.action(f);
    const store::Settings before = f.disk.settings;
    const store::Settings on_disk = f.disk.on_disk();
    // A case without a workspace id of its own runs in the fixture's workspace.
    EXPECT_EQ(f.run_as(c.admitted ? c.admitted : f.ws, action), (DispatchResult{DispatchKind::Refused, c.text}));
    EXPECT_EQ(f.disk.settings, before);
    EXPECT_EQ(f.disk.on_disk(), on_disk);
  }
}

// The steps run one after another on the same workspace, and the final state is checked once. The
// tidy step comes before the placement; the other way round it would remove the frame that is
// expected at the end.
TEST(HostCommands, RoomLayoutAndWorkspaceSettingsAreSaved) {
  Fixture f;
  const std::string hundred(100, 'n');
  struct Step {
    std::function<actions::Action(const Fixture&)> action;
    std::string text;
  } steps[] = {
      {[&](const Fixture& f) -> actions::Action { return room(f, act::room::Rename{f.review, "  " + hundred + "\t"}); },
       "Host room configuration saved"},
      {[](const Fixture& f) -> actions::Action { return room(f, act::room::Tidy{}); }, "Host room configuration saved"},
      {[](const Fixture& f) -> actions::Action {
         return room(f, act::room::Place{f.build, {-100000.0f, 5, 320.5f, 260}});
       },
       "Host room configuration saved"},
      {[](const Fixture& f) -> actions::Action { return room(f, act::room::Seats{f.build, 7}); },
       "Host room configuration saved"},
      {[](const Fixture& f) -> actions::Action {
         // The name ends in an ideographic space, so trimming has to know more than the ASCII
         // blanks. The folder is trimmed as well.
         return act::WorkspaceSettings{"  Lab\u3000", " /srv/lab ", f.revision()};
       },
       "Host workspace settings saved"},
  };
  for (const Step& s : steps) {
    // The action is built just before it runs, because the step before it has moved the revision.
    const DispatchResult r = f.run(s.action(f));
    EXPECT_EQ(r, (DispatchResult{DispatchKind::Applied, s.text})) << r.text;
  }
  const store::Workspace& w = f.workspace();
  EXPECT_EQ(w.groups[1], hundred);
  // Frames are kept under the room's index, here 0, although the command named the room by its id.
  EXPECT_EQ(w.room_frames, (std::map<std::size_t, store::RoomFrame>{{0, {-100000.0f, 5, 320.5f, 260}}}));
  EXPECT_EQ(w.seats[0], 7u);
  EXPECT_EQ(w.name, "Lab");
  EXPECT_EQ(w.directory, "/srv/lab");
  EXPECT_EQ(f.disk.on_disk(), f.disk.settings);
  // Tidying forgets every frame.
  EXPECT_TRUE(f.run(room(f, act::room::Tidy{})).applied());
  EXPECT_TRUE(f.workspace().room_frames.empty());
}

// A failed write gives two answers: room commands report Uncertain, the workspace settings
// Refused. In both cases memory and file must end up as they were.
TEST(HostCommands, AFailedRoomSaveIsUndoneAndReportedUncertain) {
  Fixture f;
  const store::Settings before = f.disk.settings;
  struct Case {
    actions::Action action;
    DispatchKind kind;
  } cases[] = {
      {room(f, act::room::Rename{f.build, "Lab"}), DispatchKind::Uncertain},
      {room(f, act::room::Seats{f.build, 9}), DispatchKind::Uncertain},
      {room(f, act::room::Place{f.build, {1, 2, 300, 250}}), DispatchKind::Uncertain},
      {room(f, act::room::Tidy{}), DispatchKind::Uncertain},
      {act::WorkspaceSettings{"Lab", "/srv/lab", f.revision()}, DispatchKind::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(actions::action_name(c.action));
    DispatchResult r;
    {
      FailingWrites failing;
      r = f.run(c.action);
    }
    EXPECT_EQ(r.kind, c.kind) << r.text;
    EXPECT_TRUE(r.text.starts_with("Could not save settings: ")) << r.text;
    EXPECT_EQ(f.disk.settings, before);
    EXPECT_EQ(f.disk.on_disk(), before);
  }
}

// Off the frame a command's write ends frames after its change, and what changed in the
// workspace since stays: a failed write's undo puts back the parts the command changed,
// and of those only the ones that still hold its value. Each case's later edit (other
// parts of the same workspace, or the command's own part set again) is what the workspace
// holds after the undo, over the workspace as it was before the command.
TEST(HostCommands, AnUndoOffTheFrameTakesBackOnlyTheCommandsOwnChange) {
  using Edit = std::function<void(store::Workspace&)>;
  // Three different frames, so a frame that ends up under the wrong room or is restored from the
  // wrong source shows in the comparison.
  const store::RoomFrame west{1, 2, 300, 250}, east{400, 2, 300, 250}, south{1, 400, 300, 250};
  // setup may be empty and is then skipped; action and later are called for each case and must be
  // given.
  struct Case {
    std::string what;
    Edit setup;  // before the command
    std::function<actions::Action(const Fixture&)> action;
    Edit later;
  };
  // Two cases show the limits of an undo. If the room renamed Forge was renamed Loft meanwhile,
  // the undo finds a value that is not its own and leaves it. If two frames were tidied away and a
  // third placed since, the undo brings back the two and keeps the third.
  const std::vector<Case> cases = {
      {"a room renamed; another room renamed, its desks and its frame since", {},
       [](const Fixture& f) -> actions::Action { return room(f, act::room::Rename{f.build, "Forge"}); },
       [&](store::Workspace& w) {
         w.groups[1] = "Yard";
         w.seats[0] = 9;
         w.room_frames[0] = west;
       }},
      {"a room renamed, and renamed again since", {},
       [](const Fixture& f) -> actions::Action { return room(f, act::room::Rename{f.build, "Forge"}); },
       [](store::Workspace& w) { w.groups[0] = "Loft"; }},
      {"desks set; the room renamed and another's desks since", {},
       [](const Fixture& f) -> actions::Action { return room(f, act::room::Seats{f.review, 8}); },
       [](store::Workspace& w) {
         w.groups[1] = "Yard";
         // Desks of a third room. The undo must restore the count of the one room the command
         // changed and not the whole list of counts.
         w.seats[2] = 2;
       }},
      {"a frame placed; another placed and the workspace renamed since", {},
       [&](const Fixture& f) -> actions::Action { return room(f, act::room::Place{f.build, west}); },
       [&](store::Workspace& w) {
         // The undo removes the frame the command placed, since there was none before, and leaves
         // this one standing.
         w.room_frames[1] = east;
         w.name = "Elsewhere";
       }},
      {"the frames tidied; one placed again since",
       [&](store::Workspace& w) { w.room_frames = {{0, west}, {1, east}}; },
       [](const Fixture& f) -> actions::Action { return room(f, act::room::Tidy{}); },
       [&](store::Workspace& w) { w.room_frames[2] = south; }},
      {"the workspace renamed; its folder changed since", {},
       [](const Fixture& f) -> actions::Action {
         // The folder is sent unchanged, so the name is all this command changes. The undo must
         // then not touch the folder, even though the command carried it.
         return act::WorkspaceSettings{"Lab", f.workspace().directory, f.revision()};
       },
       [](store::Workspace& w) { w.directory = "/srv/elsewhere"; }},
      {"an agent's specialties; another agent's and a position since", {},
       [](const Fixture& f) -> actions::Action { return act::AgentSpecialties{11, {S::Builder}, f.revision()}; },
       [](store::Workspace& w) {
         // Lies in the same collaboration record as the command's change, so putting back the
         // record as a whole would lose it.
         w.collaboration.specialties[13] = {S::Reviewer};
         w.collaboration.positions[12] = store::Placement{w.group_ids[0], 3, 4};
       }},
      {"the graph; another agent's specialties and a position since", {},
       [](const Fixture& f) -> actions::Action { return act::Collaboration{f.revision(), linked_graph()}; },
       [](store::Workspace& w) {
         w.collaboration.specialties[12] = {S::Builder};
         w.collaboration.positions[12] = store::Placement{w.group_ids[0], 3, 4};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (c.setup) c.setup(f.disk.settings.workspaces[0]);
    std::vector<DeferredSave> deferred;
    // With a list given here, the storage adds a pending save to it instead of writing at once.
    // The test takes the place of the code that would later do the write and call undo on failure.
    f.disk.storage.deferred = &deferred;
    // Copied after the setup and before the command: this is the state the undo has to return to,
    // apart from the later edit.
    const store::Workspace before = f.workspace();
    // The command reports success while its write is still pending, which is why an undo is needed
    // at all.
    ASSERT_TRUE(f.run(c.action(f)).applied());
    ASSERT_EQ(deferred.size(), 1u);
    ASSERT_TRUE(deferred[0].undo);
    // Makes sure the command did change something; otherwise an undo that does nothing would pass.
    EXPECT_NE(f.workspace(), before);
    c.later(f.disk.settings.workspaces[0]);
    deferred[0].undo(f.disk.settings);
    // The expected state is built without the command: the old workspace with the later edit
    // applied to it alone.
    store::Workspace expected = before;
    c.later(expected);
    EXPECT_EQ(f.workspace(), expected);
    EXPECT_EQ(f.disk.save_calls, 0) << "saved on the frame";
  }
}

// A kept agent the manager has not recorded is a member by its saved profile, in its
// saved room; the profile of another workspace makes no member here.
TEST(HostCommands, AKeptAgentIsAMemberByItsSavedProfile) {
  // Agent 31 is never added to the manager's records, so its membership can come from nothing but
  // the profile pushed below.
  Fixture f;
  store::ConversationProfile kept;
  kept.agent_id = 31;
  kept.workspace_id = f.ws;
  kept.workspace = 0;
  kept.group_id = f.review;
  kept.group = 1;
  kept.name = "Kept";
  f.disk.settings.conversations.push_back(kept);
  // Raises the identity counter above the id made up here, as if 31 had been handed out normally.
  // Using max keeps it from being lowered.
  f.disk.settings.next_identity = std::max<std::uint64_t>(f.disk.settings.next_identity, 1000);
  // The saved profile also decides the room: the agent is kept in the second one, so a place in
  // the first is refused.
  EXPECT_EQ(f.run(act::AgentPlacement{31, f.build, 1, 1, f.revision()}),
            (DispatchResult{DispatchKind::Refused, "Placement target is not in this workspace room"}));
  const DispatchResult placed = f.run(act::AgentPlacement{31, f.review, 1, 1, f.revision()});
  EXPECT_TRUE(placed.applied()) << placed.text;
  EXPECT_TRUE(f.run(act::AgentSpecialties{31, {S::Reviewer}, f.revision()}).applied());
  // The workspace index in the profile still says 0 and only the id changes, so the refusal shows
  // that membership goes by the id.
  f.disk.settings.conversations.back().workspace_id = f.ws + 1;
  EXPECT_EQ(f.run(act::AgentSpecialties{31, {S::Planner}, f.revision()}),
            (DispatchResult{DispatchKind::Refused, "Selected agent is not in this workspace"}));
}

}  // namespace
}  // namespace kestrane::app
