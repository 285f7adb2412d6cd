/*
 * Checks the headless workspace, room, desk and terminal-move actions against a settings document
 * and its stored copy. Each test builds its own fixture, calls actions on the in-memory settings
 * through the storage state, then compares the result, the memory and often the file. Accepted
 * changes are expected in both places when saving is on, and refused ones must leave the document
 * as it was. Who occupies a desk and which manager work is open are passed in separately, as live
 * places and manager facts, because the settings document does not hold them. Workspaces, rooms
 * and agents are addressed by index in the actions but also carry permanent ids, so removals must
 * renumber indices and keep the ids matching.
 */
#include "app/workspace_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "app/rooms_support.h"
#include "store/operations.h"
#include "store/validation.h"

namespace kestrane::app {
namespace {

using testing::FailingWrites;
using testing::SettingsOnDisk;

// ---- Creating and renaming workspaces -------------------------------------------------

TEST(CreateWorkspace, TakesConsecutiveIdsAndTheDefaultRoomsAndSaves) {
  SettingsOnDisk disk;
  // Read before the call, because creating a workspace advances the counter. One id goes to the
  // workspace and one to each of its three default rooms, so the counter ends four higher.
  const auto first_id = disk.settings.next_identity;
  auto index = create_workspace(disk.settings, disk.storage, "  Alpha ", " /work/alpha ");
  ASSERT_TRUE(index) << index.error();
  // The fixture starts with one workspace at index 0, so the first one added lands at index 1.
  ASSERT_EQ(*index, 1u);
  const store::Workspace& w = disk.settings.workspaces[1];
  EXPECT_EQ(w.name, "Alpha");
  EXPECT_EQ(w.directory, "/work/alpha");
  EXPECT_EQ(w.id, first_id);
  EXPECT_EQ(w.group_ids, (std::vector<store::GroupId>{first_id + 1, first_id + 2, first_id + 3}));
  EXPECT_EQ(w.groups, (std::vector<std::string>{"Build", "Review", "Research"}));
  EXPECT_EQ(w.seats, (std::vector<std::size_t>{4, 4, 6}));
  EXPECT_TRUE(w.room_frames.empty());
  EXPECT_EQ(w.collaboration, store::Graph{});
  EXPECT_EQ(disk.settings.next_identity, first_id + 4);
  EXPECT_EQ(disk.on_disk(), disk.settings);
}

TEST(CreateWorkspace, RefusalsLeaveTheDocumentAlone) {
  SettingsOnDisk disk;
  ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "Alpha", "/a"));
  const store::Settings before = disk.settings;
  struct Case {
    std::string name, folder, text;
  };
  // The first two names collide with "Alpha" only after trimming and ignoring case. The blank name
  // shows that the length is judged after trimming, and 101 bytes is one past the limit.
  const Case cases[] = {
      {" alpha ", "/b", "A workspace with that name already exists"},
      {"ALPHA", "/b", "A workspace with that name already exists"},
      {"   ", "/b", "Enter a workspace name up to 100 bytes"},
      {std::string(101, 'n'), "/b", "Enter a workspace name up to 100 bytes"},
      {"Beta", "  ", "Choose a project folder"},
  };
  for (const auto& c : cases) {
    auto r = create_workspace(disk.settings, disk.storage, c.name, c.folder);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    EXPECT_EQ(disk.settings, before);
  }
  // Exactly 100 bytes is accepted, which fixes the other side of the limit. It runs after the loop
  // because it changes the document that the loop compares with its earlier copy.
  EXPECT_TRUE(create_workspace(disk.settings, disk.storage, std::string(100, 'n'), "/b"));
}

TEST(CreateWorkspace, TheWorkspaceLimitIsCheckedBeforeAddingEvenWithoutSaving) {
  SettingsOnDisk disk;
  disk.storage.saving_enabled = false;  // a failed load: nothing is saved, all is in memory
  // Counting starts at 1 because the fixture already holds one workspace: 127 additions bring the
  // total to 128.
  for (std::size_t i = 1; i < store::kMaxWorkspaces; ++i)
    ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "W" + std::to_string(i), "/w"));
  ASSERT_EQ(disk.settings.workspaces.size(), 128u);
  const store::Settings full = disk.settings;
  auto r = create_workspace(disk.settings, disk.storage, "One too many", "/w");
  ASSERT_FALSE(r);
  // The refusal carries the document validation text, with no "Could not create workspace" prefix,
  // since no write was attempted.
  EXPECT_EQ(r.error(), store::validation_text::kVersionOrLimits);
  EXPECT_EQ(disk.settings, full);
  EXPECT_EQ(disk.save_calls, 0);
}

TEST(CreateWorkspace, SelfCheckRunsKeepTheWorkspaceInMemoryOnly) {
  SettingsOnDisk disk;
  disk.storage.self_check = true;
  ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "Alpha", "/a"));
  EXPECT_EQ(disk.save_calls, 0);
  // The file still holds just the fixture's first workspace, while memory has two.
  EXPECT_EQ(disk.on_disk().workspaces.size(), 1u);
}

TEST(UpdateWorkspace, NamesStayUniqueButTheOwnNameMayChangeCase) {
  SettingsOnDisk disk;
  ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "Alpha", "/a"));
  const store::Settings before = disk.settings;
  // This name belongs to the workspace at index 0. A taken name and a blank folder give the same
  // message, so a caller cannot tell from the text which field was refused.
  auto taken = update_workspace(disk.settings, disk.storage, 1, "marrowfen", "/a");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Choose a unique workspace name (1–100 bytes) and project folder");
  auto blank_folder = update_workspace(disk.settings, disk.storage, 1, "Gamma", "   ");
  ASSERT_FALSE(blank_folder);
  EXPECT_EQ(blank_folder.error(), taken.error());
  EXPECT_EQ(disk.settings, before);

  // The uniqueness check has to skip the workspace being edited. Otherwise "ALPHA" would collide
  // with its own current name "Alpha", and changing only the case would be impossible.
  ASSERT_TRUE(update_workspace(disk.settings, disk.storage, 1, " ALPHA ", " /elsewhere "));
  EXPECT_EQ(disk.settings.workspaces[1].name, "ALPHA");
  EXPECT_EQ(disk.settings.workspaces[1].directory, "/elsewhere");
  EXPECT_EQ(disk.on_disk(), disk.settings);
}

// ---- Failed saves -----------------------------------------------------------------------

TEST(FailedSave, EveryActionLeavesMemoryEqualToTheFile) {
  SettingsOnDisk disk;
  ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "Alpha", "/a"));
  // Taken after a successful save and before writes start to fail, so it stands for both the
  // memory and the file. Each action below must bring memory back to exactly this state.
  const store::Settings saved = disk.settings;
  LivePlaces live;
  ManagerFacts manager;
  std::vector<std::string> texts;
  {
    FailingWrites failing;
    // Takes the result by value so that decltype gives the plain expected type and the comparison
    // below can match. Room deletion returns a RoomRefusal with a text field, while the other
    // actions return the text itself.
    auto note = [&](auto result) {
      // A failed assertion here leaves only the lambda, not the test. The missing text is then
      // caught by the size comparison after the block.
      ASSERT_FALSE(result);
      if constexpr (std::is_same_v<decltype(result), std::expected<void, RoomRefusal>>)
        texts.push_back(result.error().text);
      else
        texts.push_back(result.error());
      EXPECT_EQ(disk.settings, saved);
    };
    // The arguments are all acceptable in themselves, so the write is the only thing that can
    // fail. For example, room 2 is empty and not the last one, and 9 desks is within 1–128. The
    // order must match the prefixes listed below.
    note(create_workspace(disk.settings, disk.storage, "Beta", "/b"));
    note(update_workspace(disk.settings, disk.storage, 1, "Beta", "/b"));
    note(create_room(disk.settings, disk.storage, 1, "Lab"));
    note(delete_room(disk.settings, disk.storage, live, manager, std::nullopt, 1, 2));
    note(set_desk_count(disk.settings, disk.storage, live, manager, 1, 0, 9));
    note(rename_room(disk.settings, disk.storage, 1, 0, "Forge"));
    note(place_room(disk.settings, disk.storage, 1, 0, {1, 2, 400, 300}));
    note(reset_arrangement(disk.settings, disk.storage, 1));
    note(delete_workspace(disk.settings, disk.storage, live, manager, 1));
  }
  EXPECT_EQ(disk.on_disk(), disk.settings);
  // Matched to the calls by position. Renaming and placing a room share the prefix used for
  // updating a workspace, so those entries repeat.
  const char* prefixes[] = {"Could not create workspace: ", "Could not save workspace: ",
                            "Could not create room: ",      "Could not delete room: ",
                            "Could not save desk count: ",  "Could not save workspace: ",
                            "Could not save workspace: ",   "Could not reset arrangement: ",
                            "Could not delete workspace: "};
  ASSERT_EQ(texts.size(), std::size(prefixes));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(texts[i].starts_with(prefixes[i])) << texts[i];
    // Strictly longer than the prefix, so an action that dropped the underlying cause would fail
    // here.
    EXPECT_GT(texts[i].size(), std::string_view(prefixes[i]).size()) << "the save error follows";
  }
}

// ---- Rooms ----------------------------------------------------------------------------

TEST(CreateRoom, AddsFourDesksAndKeepsTheStoreLimits) {
  SettingsOnDisk disk;
  auto index = create_room(disk.settings, disk.storage, 0, " Lab ");
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, 3u);
  EXPECT_EQ(disk.settings.workspaces[0].groups[3], "Lab");
  EXPECT_EQ(disk.settings.workspaces[0].seats[3], 4u);
  EXPECT_EQ(disk.on_disk(), disk.settings);

  auto taken = create_room(disk.settings, disk.storage, 0, "lab");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "A room with that name already exists");
  // Rooms 0 to 3 exist by now, so indices 4 to 63 fill the workspace to 64. "Room 64" is a new
  // name, which leaves the limit as the only ground for the refusal that follows.
  for (std::size_t i = 4; i < 64; ++i)
    ASSERT_TRUE(create_room(disk.settings, disk.storage, 0, "Room " + std::to_string(i)));
  const store::Settings full = disk.settings;
  auto over = create_room(disk.settings, disk.storage, 0, "Room 64");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Each workspace supports up to 64 rooms");
  EXPECT_EQ(disk.settings, full);
}

TEST(DeleteRoom, RefusesWhileAnAgentHoldsADeskAndExplainsWhy) {
  SettingsOnDisk disk;
  LivePlaces live;
  live.terminals.push_back({0, 1, /*running=*/false});  // an exited terminal keeps its desk
  ManagerFacts manager;
  const store::Settings before = disk.settings;
  auto r = delete_room(disk.settings, disk.storage, live, manager, std::nullopt, 0, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "Move or stop every occupied or reserved agent before deleting this room.");
  EXPECT_FALSE(r.error().show_manager_page);
  EXPECT_EQ(disk.settings, before);

  live.terminals.clear();
  // The caller passes the manager's refusal in as text. It is returned unchanged, and the flag is
  // set so that the window can open the manager page; the desk refusal above leaves that flag off.
  auto refused = delete_room(disk.settings, disk.storage, live, manager,
                             std::string("Release the room's manager first"), 0, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Release the room's manager first");
  EXPECT_TRUE(refused.error().show_manager_page);

  // The fixture's rooms have indices 0 to 2, so 7 stands for a request that outlived its room.
  auto gone = delete_room(disk.settings, disk.storage, live, manager, std::nullopt, 0, 7);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "Room no longer exists");
  EXPECT_EQ(disk.settings, before);
}

TEST(DeleteRoom, MovesTheWorkspaceManagersSavedAgentAndRemovesTheRest) {
  SettingsOnDisk disk;
  auto& s = disk.settings;
  // Writes the place twice, as indices and as permanent ids. The two must agree, which the
  // validation below confirms before the deletion is tried.
  auto agent = [&](store::AgentId id, std::size_t room, std::string name) {
    store::ConversationProfile c;
    c.agent_id = id;
    c.workspace = 0;
    c.group = room;
    c.workspace_id = s.workspaces[0].id;
    c.group_id = s.workspaces[0].group_ids[room];
    c.name = std::move(name);
    c.thread_id = "t" + std::to_string(id);
    s.conversations.push_back(c);
  };
  // Set above the agent ids 10 to 12, so that an identity handed out later cannot repeat one of
  // them.
  s.next_identity = 20;
  agent(10, 0, "manager");
  agent(11, 0, "worker");
  agent(12, 2, "researcher");
  ASSERT_TRUE(store::validate_settings(s));
  ManagerFacts manager;
  // An empty room scope makes agent 10 the manager of the whole workspace rather than of one room.
  manager.roles.push_back({10, s.workspaces[0].id, std::nullopt});
  LivePlaces live;
  live.conversations.push_back({0, 0, 10, false});  // the manager's seat holds no desk
  EXPECT_EQ(room_occupancy(live, manager, 0, 0), 0u);
  // Occupancy and saved references are counted differently: agents 10 and 11 are both saved in
  // room 0, though the live count for that room is zero.
  EXPECT_EQ(saved_room_references(s, 0, 0), 2u);

  // Removing room 0 drops the worker saved there, but the manager moves to the new room 0,
  // "Review". The researcher keeps the same room, whose index falls from 2 to 1.
  ASSERT_TRUE(delete_room(s, disk.storage, live, manager, std::nullopt, 0, 0));
  EXPECT_EQ(s.workspaces[0].groups, (std::vector<std::string>{"Review", "Research"}));
  ASSERT_EQ(s.conversations.size(), 2u);
  EXPECT_EQ(s.conversations[0].name, "manager");
  EXPECT_EQ(s.conversations[0].group, 0u);
  // The index is 0 before and after, but the room behind it is another one, so the saved room id
  // must be rewritten too.
  EXPECT_EQ(s.conversations[0].group_id, s.workspaces[0].group_ids[0]);
  EXPECT_EQ(s.conversations[1].name, "researcher");
  EXPECT_EQ(s.conversations[1].group, 1u);
  EXPECT_EQ(disk.on_disk(), s);

  // The action changes the saved document; live places are renumbered by this separate step.
  // Indices above the removed room drop by one, and index 0 stays at 0 even when room 0 itself was
  // removed.
  shift_rooms_after_removal(live, 0, 0);
  EXPECT_EQ(live.conversations[0].room, 0u);
  EXPECT_EQ(room_after_removal(2, 0), 1u);
  EXPECT_EQ(room_after_removal(0, 1), 0u);
}

TEST(DeleteRoom, TheLastRoomIsKept) {
  SettingsOnDisk disk;
  LivePlaces live;
  ManagerFacts manager;
  // Deleting from the highest index down keeps the remaining indices valid for the next call.
  ASSERT_TRUE(delete_room(disk.settings, disk.storage, live, manager, std::nullopt, 0, 2));
  ASSERT_TRUE(delete_room(disk.settings, disk.storage, live, manager, std::nullopt, 0, 1));
  const store::Settings one = disk.settings;
  auto r = delete_room(disk.settings, disk.storage, live, manager, std::nullopt, 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Keep at least one room in each workspace");
  EXPECT_EQ(disk.settings, one);
}

TEST(DeskCount, KeepsOneTo128AndNeverBelowTheOccupants) {
  SettingsOnDisk disk;
  LivePlaces live;
  // One terminal, one pending launch and one conversation in room 0 take a desk each. That makes
  // three the lowest count allowed, so 2 is refused although it lies within 1–128.
  live.terminals.push_back({0, 0, true});
  live.launches.push_back({0, 0});
  live.conversations.push_back({0, 0, 77, false});
  ManagerFacts manager;
  const store::Settings before = disk.settings;
  struct Case {
    std::size_t desks;
    const char* text;
  };
  for (const Case c : {Case{0, "Each room keeps 1–128 desks"}, Case{129, "Each room keeps 1–128 desks"},
                       Case{2, "This room needs at least 3 desks for occupied or reserved agents"}}) {
    auto r = set_desk_count(disk.settings, disk.storage, live, manager, 0, 0, c.desks);
    ASSERT_FALSE(r) << c.desks;
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(disk.settings, before);
  }
  ASSERT_TRUE(set_desk_count(disk.settings, disk.storage, live, manager, 0, 0, 128));
  EXPECT_EQ(disk.on_disk().workspaces[0].seats[0], 128u);
  // Room 1 has no occupants, so the general minimum of one desk applies.
  ASSERT_TRUE(set_desk_count(disk.settings, disk.storage, live, manager, 0, 1, 1));
  EXPECT_EQ(disk.settings.workspaces[0].seats[1], 1u);

  // Not gated: with saving off the change is made in memory.
  disk.storage.saving_enabled = false;
  ASSERT_TRUE(set_desk_count(disk.settings, disk.storage, live, manager, 0, 1, 5));
  EXPECT_EQ(disk.settings.workspaces[0].seats[1], 5u);
  EXPECT_EQ(disk.on_disk().workspaces[0].seats[1], 1u);
}

TEST(RoomChanges, RenamePlaceAndResetAreGatedByTheStorageState) {
  SettingsOnDisk disk;
  disk.storage.saving_enabled = false;
  const store::Settings before = disk.settings;
  // The three calls run while the list is being built, before the first check. The 100 × 100 frame
  // is also too small, yet the storage message comes back, which shows that the gate is tested
  // before the placement rules.
  for (auto r : {rename_room(disk.settings, disk.storage, 0, 0, "Forge"),
                 place_room(disk.settings, disk.storage, 0, 0, {0, 0, 100, 100}),
                 reset_room_arrangement(disk.settings, disk.storage, 0)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Room changes unavailable: local settings storage needs repair.");
  }
  EXPECT_EQ(disk.settings, before);

  // Saving is still disabled here, so the self-check flag alone is enough to open the gate.
  disk.storage.self_check = true;  // made, but kept in memory only
  ASSERT_TRUE(place_room(disk.settings, disk.storage, 0, 1, {5, 6, 300, 250}));
  EXPECT_EQ(disk.settings.workspaces[0].room_frames.at(1), (store::RoomFrame{5, 6, 300, 250}));
  EXPECT_EQ(disk.save_calls, 0);
  // The document's own placement rules still hold: a frame under 300 × 250 is refused.
  auto small = place_room(disk.settings, disk.storage, 0, 1, {5, 6, 299, 250});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), "Invalid room placement");
}

TEST(RoomChanges, RenameTrimsAndComparesWithoutCase) {
  SettingsOnDisk disk;
  ASSERT_TRUE(rename_room(disk.settings, disk.storage, 0, 0, " BUILD "));
  EXPECT_EQ(disk.settings.workspaces[0].groups[0], "BUILD");
  // "review" collides with room 1 without regard to case, the second name is empty once trimmed,
  // and the third is one byte too long. All of them share one message.
  for (const std::string& bad : {std::string("review"), std::string("  "), std::string(101, 'r')}) {
    auto r = rename_room(disk.settings, disk.storage, 0, 0, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Choose a unique room name (1–100 bytes).");
  }
  // 100 bytes counted with their multi-byte characters.
  std::string hundred;
  // Each "é" takes two bytes in UTF-8, so 50 of them make exactly 100 bytes. Adding "x" gives 101
  // and is refused, though that is only 51 characters.
  for (int i = 0; i < 50; ++i) hundred += "é";
  ASSERT_TRUE(rename_room(disk.settings, disk.storage, 0, 0, hundred));
  EXPECT_FALSE(rename_room(disk.settings, disk.storage, 0, 0, hundred + "x"));
  EXPECT_EQ(disk.on_disk(), disk.settings);
}

// ---- Deleting workspaces ----------------------------------------------------------------

TEST(DeleteWorkspace, SavesWheneverSavingIsEnabledEvenDuringASelfCheckRun) {
  SettingsOnDisk disk;
  ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "Alpha", "/a"));
  // Set only after the workspace is created, because creation in a self-check run would not reach
  // the file. Deletion differs: it goes by whether saving is enabled and writes even now.
  disk.storage.self_check = true;
  LivePlaces live;
  ManagerFacts manager;
  const int saves = disk.save_calls;
  ASSERT_TRUE(delete_workspace(disk.settings, disk.storage, live, manager, 0));
  EXPECT_EQ(disk.save_calls, saves + 1);
  EXPECT_EQ(disk.settings.workspaces.size(), 1u);
  // Deleting index 0 moves "Alpha" down from index 1.
  EXPECT_EQ(disk.settings.workspaces[0].name, "Alpha");
  EXPECT_EQ(disk.on_disk(), disk.settings);

  auto last = delete_workspace(disk.settings, disk.storage, live, manager, 0);
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error(), "Keep at least one workspace");
}

TEST(DeleteWorkspace, ManagerWorkAndProcessesRefuseFirst) {
  SettingsOnDisk disk;
  ASSERT_TRUE(create_workspace(disk.settings, disk.storage, "Alpha", "/a"));
  // Manager facts name a workspace by its permanent id, while live places use its index, so the
  // cases below need both forms.
  const store::WorkspaceId alpha = disk.settings.workspaces[1].id;
  const store::Settings before = disk.settings;
  const std::string manager_text =
      "Remove manager roles/templates and resolve pending tasks, deliveries, or launches "
      "before deleting this workspace.";
  ManagerFacts m;
  LivePlaces live;
  // Returns an empty string when the deletion succeeds, so a wrongly accepted case fails the text
  // comparison. It also checks that a refusal changed nothing.
  auto refused = [&](const ManagerFacts& facts, const LivePlaces& places) {
    auto r = delete_workspace(disk.settings, disk.storage, places, facts, 1);
    EXPECT_EQ(disk.settings, before);
    return r ? std::string() : r.error();
  };
  m.roles.push_back({5, alpha, 9});
  EXPECT_EQ(refused(m, live), manager_text);
  m = {};
  m.worker_templates.push_back(alpha);
  EXPECT_EQ(refused(m, live), manager_text);
  m = {};
  m.unsettled_launch_intents = 1;  // any workspace's launch intent blocks
  EXPECT_EQ(refused(m, live), manager_text);
  m = {};
  // A delivery of workspace 0 does not hold back workspace 1, so the check moves on to processes
  // and the pending launch gives the refusal.
  m.unsettled_deliveries.push_back(disk.settings.workspaces[0].id);  // another workspace's
  live.launches.push_back({1, 0});
  EXPECT_EQ(refused(m, live), "Stop every process in this workspace before deleting it.");
  live = {};
  // An ended conversation and an exited terminal do not block a workspace. This differs from
  // deleting a room, where an exited terminal still holds its desk.
  live.conversations.push_back({1, 0, 40, /*ended=*/true});
  live.terminals.push_back({1, 0, /*running=*/false});
  EXPECT_TRUE(delete_workspace(disk.settings, disk.storage, live, m, 1));
}

TEST(DeleteWorkspace, SelectionFollowsTheRemainingItems) {
  // Terminals of workspaces 0, 1, 2, 1; conversations of 1, 2.
  const std::vector<std::size_t> terminals{0, 1, 2, 1};
  const std::vector<std::size_t> conversations{1, 2};
  Selection s;
  s.workspace = 2;
  s.room = 3;
  s.terminal = 2;
  s.agent = 1;
  s.task_target = 1;
  // Removing workspace 1 takes out terminals 1 and 3 and conversation 0. Terminal 2 has one
  // removed entry before it and becomes 1; conversation 1 becomes 0 for both the agent and the
  // task target. Workspace 2 becomes 1, and the room stays because its workspace survives.
  Selection after = selection_after_workspace_removal(s, 1, terminals, conversations, 2);
  EXPECT_EQ(after.workspace, 1u);
  EXPECT_EQ(after.room, 3u);
  EXPECT_EQ(after.terminal, 1u);
  EXPECT_EQ(after.agent, 0u);
  EXPECT_EQ(after.task_target, 0u);

  s.workspace = 1;
  s.terminal = 3;  // a terminal of the removed workspace
  // Now the selected workspace is the one removed. Index 1 no longer exists with one workspace
  // left, so the selection falls to 0 and the room starts again at 0. The task target is cleared
  // even though its conversation, index 1, belongs to workspace 2.
  after = selection_after_workspace_removal(s, 1, terminals, conversations, 1);
  EXPECT_EQ(after.workspace, 0u);
  EXPECT_EQ(after.room, 0u);
  EXPECT_FALSE(after.terminal);
  EXPECT_FALSE(after.task_target);
}

// ---- Terminal moves ---------------------------------------------------------------------

TEST(MoveTerminal, RechecksTheFreeDeskThenPointsTheProfileAtTheRoom) {
  SettingsOnDisk disk;
  store::LaunchProfile p;
  p.name = "Agent 1";
  p.executable = "/bin/sh";
  disk.settings.profiles.push_back(p);
  // Puts the profile in the file first, so that the later read shows the move's own change.
  ASSERT_TRUE(disk.storage.save(disk.settings));
  LivePlaces live;
  live.terminals.push_back({0, 0, true});
  // Four terminals fill the four desks of room 1, so only its flag is false.
  for (int i = 0; i < 4; ++i) live.terminals.push_back({0, 1, true});
  ManagerFacts manager;
  EXPECT_EQ(room_free_desk_flags(disk.settings, live, manager, 0),
            (std::vector<bool>{true, false, true}));

  auto full = move_terminal_room(disk.settings, disk.storage, live, manager, 0, "Agent 1", 0, 1);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Add a desk before moving an agent into this room");
  EXPECT_EQ(disk.settings.profiles[0].group, 0u);

  auto moved = move_terminal_room(disk.settings, disk.storage, live, manager, 0, "Agent 1", 0, 2);
  ASSERT_TRUE(moved);
  // The value tells whether a saved profile was updated. "Other" matches no profile, so that call
  // succeeds with false: having nothing to save is not an error.
  EXPECT_TRUE(*moved);
  EXPECT_EQ(disk.on_disk().profiles[0].group, 2u);

  auto unsaved = move_terminal_room(disk.settings, disk.storage, live, manager, 0, "Other", 0, 2);
  ASSERT_TRUE(unsaved);
  EXPECT_FALSE(*unsaved);
}

}  // namespace
}  // namespace kestrane::app
