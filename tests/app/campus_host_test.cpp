// The campus in the window application: the desk cards and indexes it is fed, frames in
// which a click on a desk selects its occupant, and the window's handling of the canvas's
// requests, including saves that fail.
#include "app/campus_host.h"
#include "app/manager_host.h"
#include "app/host_commands.h"
#include "campus/link_details.h"
#include "ui/editor_state.h"

#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/room_occupants.h"
#include "support/save_failure.h"

namespace kestrane::app::testing {
namespace {

using campus::CampusAction;
namespace act = campus::action;
using namespace std::chrono_literals;

store::ConversationProfile saved_campus_agent(std::string name, store::AgentId id, std::size_t room) {
  store::ConversationProfile p;
  p.name = std::move(name);
  p.agent_id = id;
  p.workspace = 0;
  p.group = room;
  return p;
}

TEST(CampusDeskCards, CarryTheCardsTextsKindAndStatus) {
  AgentCard terminal;
  terminal.id = 3;
  terminal.name = "sh";
  terminal.status = "Running";
  terminal.bubble = "Terminal running · activity unavailable";
  terminal.color = {248, 161, 113, 255};
  terminal.state = Status::Terminal;
  const campus::DeskCard d = desk_card(terminal);
  EXPECT_EQ(d.display_name, "sh");
  EXPECT_EQ(d.status_text, std::optional<std::string>("Running"));
  EXPECT_EQ(d.activity_text, "Terminal running · activity unavailable");
  EXPECT_EQ(d.desk_key, 3u);
  EXPECT_EQ(d.colour, ui::Color::rgb(248, 161, 113));
  EXPECT_EQ(d.status_code, 9);
  EXPECT_EQ(d.kind, 0);
  EXPECT_FALSE(d.needs_account_switch);

  struct Case {
    Role role;
    Status state;
    std::uint8_t kind, code;
  };
  for (const Case c : {Case{Role::GroupManager, Status::Working, 1, 2},
                       Case{Role::WorkspaceManager, Status::Approval, 2, 4},
                       Case{Role::Worker, Status::Complete, 0, 3}}) {
    AgentCard card;
    card.role = c.role;
    card.state = c.state;
    const campus::DeskCard got = desk_card(card);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.status_code, c.code);
    EXPECT_FALSE(got.status_text);  // an empty status takes the code's label
  }
}

TEST(CampusDeskCards, TheViewAndIndexesKeepPositionsOfTheRoomTheAgentIsInNow) {
  Harness h;
  App& app = *h.app;
  app.saving_enabled = false;
  app.terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, true, 0));
  app.conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  app.settings.conversations.push_back(saved_campus_agent("Idle", 94, 1));
  store::Workspace& w = app.settings.workspaces[0];
  w.collaboration.positions[91] = store::Placement{w.group_ids[0], 100, 200};
  w.collaboration.positions[94] = store::Placement{w.group_ids[0], 5, 6};  // saved for another room
  w.collaboration.specialties[91] = {store::Specialty::Reviewer, store::Specialty::Planner};

  const auto rooms = collect_room_cards(app, 0, 0, w.groups.size());
  const campus::CollaborationView view = collaboration_view(app, 0, rooms);
  EXPECT_EQ(view.workspace_key, "local:" + std::to_string(w.id));
  EXPECT_EQ(view.revision, fingerprint_workspace(w));
  EXPECT_FALSE(view.editable);  // saving is off
  ASSERT_EQ(view.agents.size(), 2u);  // the terminal holds no agent
  EXPECT_EQ(view.agents[0].id, 91u);
  EXPECT_EQ(view.agents[0].desk_key, 64u);
  EXPECT_EQ(view.agents[1].id, 94u);
  EXPECT_EQ(view.agents[1].room, 1u);
  campus::CollaborationIndexes ix;
  campus::build_collaboration_indexes(ix, view, w.group_ids);
  EXPECT_EQ(ix.editor_desks, (std::set<std::uint64_t>{64, 100000}));  // terminals stay put
  ASSERT_EQ(ix.desk_positions.size(), 1u);
  EXPECT_EQ(ix.desk_positions.at(64), (campus::DeskPosition{100, 200}));
  EXPECT_EQ(ix.desk_roles.at(64), (std::vector<std::uint8_t>{1, 4}));
  EXPECT_EQ(ix.role_labels.at(64), "Planner + Reviewer");
  EXPECT_FALSE(ix.route_editor_open());
}

// A frame refills the room cards, desks and collaboration view over the last frame's
// storage: each refill must equal a fresh build, whatever changed in between.
TEST(CampusDeskCards, ARefillOverTheLastFramesCardsFollowsEveryChange) {
  Harness h;
  App& app = *h.app;
  app.saving_enabled = false;
  auto terminal = std::make_unique<FakeTerminal>("a shell with a long name", 0, true, 0);
  FakeTerminal& shell = *terminal;
  app.terminals.push_back(std::move(terminal));
  app.conversations.push_back(idle_conversation("Scout of the northern rooms", 91, 0, 0));
  app.conversations.push_back(idle_conversation("Bea", 92, 0, 1));
  app.settings.conversations.push_back(saved_campus_agent("An idle saved agent", 94, 1));
  const std::size_t room_count = app.settings.workspaces[0].groups.size();
  std::vector<std::vector<AgentCard>> kept;
  std::vector<std::vector<campus::DeskCard>> desks;
  campus::CollaborationView view;
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    collect_room_cards_into(app, 0, 0, room_count, kept);
    const auto fresh = collect_room_cards(app, 0, 0, room_count);
    EXPECT_EQ(kept, fresh);
    desks.resize(kept.size());
    for (std::size_t r = 0; r < kept.size(); ++r) {
      desks[r].resize(kept[r].size());
      for (std::size_t k = 0; k < kept[r].size(); ++k) {
        fill_desk_card(desks[r][k], kept[r][k]);
        const campus::DeskCard made = desk_card(fresh[r][k]);
        EXPECT_EQ(desks[r][k].display_name, made.display_name);
        EXPECT_EQ(desks[r][k].status_text, made.status_text);
        EXPECT_EQ(desks[r][k].activity_text, made.activity_text);
        EXPECT_EQ(desks[r][k].desk_key, made.desk_key);
        EXPECT_EQ(desks[r][k].status_code, made.status_code);
      }
    }
    collaboration_view_into(app, 0, kept, view);
    const campus::CollaborationView made = collaboration_view(app, 0, fresh);
    ASSERT_EQ(view.agents.size(), made.agents.size());
    for (std::size_t k = 0; k < made.agents.size(); ++k) {
      EXPECT_EQ(view.agents[k].name, made.agents[k].name);
      EXPECT_EQ(view.agents[k].id, made.agents[k].id);
      EXPECT_EQ(view.agents[k].desk_key, made.agents[k].desk_key);
      EXPECT_EQ(view.agents[k].room_name, made.agents[k].room_name);
    }
    EXPECT_EQ(view.revision, made.revision);
    EXPECT_EQ(view.selected_agent, made.selected_agent);
  };
  check("the first frame");
  shell.activity_note() = "compiling module 7 of 12";
  check("the terminal's note");
  shell.end();
  check("the terminal exited");
  as_structured(app.conversations[0].get())->conversation().display_name = "S";
  check("a conversation renamed shorter");
  app.selected_agent = 1;
  check("an agent selected");
  app.conversations.erase(app.conversations.begin() + 1);
  app.selected_agent.reset();
  check("a conversation went away");
  app.settings.workspaces[0].groups[1] = "A room renamed with a long name";
  check("a room renamed");
  app.settings.conversations.clear();
  check("the saved agent was removed");
  app.terminals.clear();
  check("no terminal is left");
}

// A desk written over another keeps none of its texts: an empty status takes the code's
// label again and the agent is the new card's.
TEST(CampusDeskCards, ADeskWrittenOverAnotherKeepsNothingOfIt) {
  AgentCard running;
  running.id = 3;
  running.name = "a shell with a long name";
  running.status = "Running";
  running.bubble = "Terminal running · activity unavailable";
  running.state = Status::Terminal;
  campus::DeskCard d = desk_card(running);
  d.agent = 7;
  AgentCard next;
  next.id = 64;
  next.name = "Ada";
  next.state = Status::Working;
  fill_desk_card(d, next);
  const campus::DeskCard fresh = desk_card(next);
  EXPECT_EQ(d.display_name, "Ada");
  EXPECT_FALSE(d.status_text);
  EXPECT_EQ(d.activity_text, "");
  EXPECT_FALSE(d.agent);
  EXPECT_EQ(d.desk_key, fresh.desk_key);
  EXPECT_EQ(d.kind, fresh.kind);
  EXPECT_EQ(d.status_code, fresh.status_code);
}

class CampusActions : public ::testing::Test {
 protected:
  CampusActions() { h.frame(); }
  App& app() { return *h.app; }
  Harness h;
};

TEST_F(CampusActions, AMovedRoomIsSavedAndAFailedSaveChangesNothing) {
  const store::RoomFrame frame{10, 20, 500, 700};
  apply_campus_action(app(), act::PlaceRoom{1, frame});
  EXPECT_EQ(app().status, "");
  EXPECT_EQ(app().settings.workspaces[0].room_frames.at(1), frame);
  ASSERT_FALSE(h.file->saved.empty());
  EXPECT_EQ(h.file->saved.back(), app().settings);

  const store::Settings before = app().settings;
  const std::size_t saves = h.file->saved.size();
  h.file->save_error = "disk full";
  apply_campus_action(app(), act::PlaceRoom{1, {40, 50, 600, 800}});
  EXPECT_EQ(app().status, "Could not save workspace: disk full");
  EXPECT_EQ(app().settings, before);
  EXPECT_EQ(h.file->saved.size(), saves);
  // The line's cause was the write: once a later save succeeds it goes, and the move
  // stays undone.
  h.file->save_error.reset();
  app().save_settings_reporting();
  EXPECT_EQ(h.file->saved.size(), saves + 1);
  EXPECT_EQ(app().status, "");
  EXPECT_EQ(h.file->saved.back(), before);

  // A room that is gone is refused.
  h.file->save_error.reset();
  apply_campus_action(app(), act::PlaceRoom{9, frame});
  EXPECT_EQ(app().status, "Room no longer exists");
  EXPECT_EQ(app().settings, before);
}

TEST_F(CampusActions, ADeskPlacedInItsRoomIsSavedForItsAgent) {
  // Membership is the manager's record of the agent, made by the frame that finds the
  // conversation (a conversation alone is no member).
  app().settings.next_identity = 1000;  // the agent's identity is committed
  app().conversations.push_back(idle_conversation("Scout", 91, 0, 1));
  ASSERT_TRUE(h.frames_until([&] {
    return manager::find_workspace_agent(manager_runtime(app()).snapshot, app().settings.workspaces[0].id, 91);
  }));
  apply_campus_action(app(), act::PlaceDesk{64, 1, {300, 65535}, 91});
  const store::Workspace& w = app().settings.workspaces[0];
  EXPECT_EQ(app().status, "");
  EXPECT_EQ(w.collaboration.positions.at(91), (store::Placement{w.group_ids[1], 300, 65535}));
  EXPECT_EQ(h.file->saved.back(), app().settings);

  const store::Settings before = app().settings;
  h.file->save_error = "disk full";
  apply_campus_action(app(), act::PlaceDesk{64, 1, {0, 0}, 91});
  EXPECT_EQ(app().status, "Could not save settings: disk full");
  EXPECT_EQ(app().settings, before);
  h.file->save_error.reset();
  // A desk without an agent, or an agent that left, is refused.
  apply_campus_action(app(), act::PlaceDesk{2, 1, {0, 0}, std::nullopt});
  EXPECT_EQ(app().status, campus_text::kAgentGone);
  apply_campus_action(app(), act::PlaceDesk{64, 1, {0, 0}, 77});
  EXPECT_EQ(app().status, campus_text::kAgentGone);
  // Another room than the agent's: the executor's text.
  apply_campus_action(app(), act::PlaceDesk{64, 0, {0, 0}, 91});
  EXPECT_EQ(app().status, "Placement target is not in this workspace room");
  EXPECT_EQ(app().settings, before);
}

TEST_F(CampusActions, AConversationRemovedMidDragStillPlacesTheDraggedAgent) {
  app().settings.next_identity = 1000;  // the agents' identities are committed
  app().conversations.push_back(idle_conversation("Ada", 91, 0, 0));
  app().conversations.push_back(idle_conversation("Bob", 92, 0, 0));
  // The manager records both agents (their membership) before the drag starts.
  ASSERT_TRUE(h.frames_until([&] {
    const auto& records = manager_runtime(app()).snapshot;
    const store::WorkspaceId ws = app().settings.workspaces[0].id;
    return manager::find_workspace_agent(records, ws, 91) && manager::find_workspace_agent(records, ws, 92);
  }));
  const ImVec2 from = campus::last_campus_frame(0)->desk_screen_rects.at(65).GetCenter();
  h.frame({ui::MouseMoveEvent{from.x, from.y}});
  h.frame({ui::MouseButtonEvent{0, true, from.x, from.y}});
  h.frame({ui::MouseMoveEvent{from.x + 15, from.y + 25}});
  // Ada goes while Bob is held: Bob's desk now has the first conversation's key.
  app().conversations.erase(app().conversations.begin());
  h.frame({ui::MouseMoveEvent{from.x + 30, from.y + 50}});
  h.frame({ui::MouseButtonEvent{0, false, from.x + 30, from.y + 50}});
  h.frame();
  const store::Workspace& w = app().settings.workspaces[0];
  EXPECT_TRUE(w.collaboration.positions.contains(92)) << app().status << " from " << from.x << "," << from.y
      << " 64 at " << campus::last_campus_frame(0)->desk_screen_rects.at(64).Min.x;
  EXPECT_FALSE(w.collaboration.positions.contains(91));
}

TEST_F(CampusActions, ARuleDraftEditedBeforeARoomRenameIsRefusedAndStays) {
  app().settings.next_identity = 1000;
  app().conversations.push_back(idle_conversation("Ada", 91, 0, 0));
  app().conversations.push_back(idle_conversation("Bob", 92, 0, 1));
  const store::Link link{91, 92, "", store::LinkKind::Handoff, {}, {}};
  app().settings.workspaces[0].collaboration.links = {link};
  const std::string key = ui::local_workspace_key(app().settings.workspaces[0].id);
  h.frame();
  campus::request_link_details(key, link);
  h.frame();
  ASSERT_TRUE(campus::link_details_open_for(key));
  campus::link_details_state()->draft_rule.text = "my words";
  apply_campus_action(app(), act::RenameRoom{0, "Forge"});  // the document is replaced
  ASSERT_EQ(app().settings.workspaces[0].groups[0], "Forge") << app().status;
  h.frame();
  const std::size_t rooms_count = app().settings.workspaces[0].groups.size();
  auto rooms = collect_room_cards(app(), 0, 0, rooms_count);
  const auto view = collaboration_view(app(), 0, rooms);
  const auto refused = campus::check_link_rule_editable(view, *campus::link_details_state());
  ASSERT_FALSE(refused) << app().status;
  EXPECT_EQ(refused.error(),
            "Workspace changed or editing access is unavailable. Reopen the link to edit its current rule.");
  EXPECT_EQ(campus::link_details_state()->draft_rule.text, "my words");
  // At the same revision, without the link: gone.
  campus::LinkDetailsState fresh = *campus::link_details_state();
  fresh.revision = view.revision;
  app().settings.workspaces[0].collaboration.links.clear();
  rooms = collect_room_cards(app(), 0, 0, rooms_count);
  const auto without = collaboration_view(app(), 0, rooms);
  fresh.revision = without.revision;
  EXPECT_EQ(campus::check_link_rule_editable(without, fresh).error(), "This link no longer exists.");
  campus::link_details_state().reset();
}

TEST_F(CampusActions, RenamesFollowTheRoomNameRule) {
  apply_campus_action(app(), act::RenameRoom{0, "  Forge  "});
  EXPECT_EQ(app().settings.workspaces[0].groups[0], "Forge");
  const store::Settings before = app().settings;
  for (const char* name : {"   ", "Review"}) {
    apply_campus_action(app(), act::RenameRoom{0, name});
    EXPECT_EQ(app().status, "Choose a unique room name (1–100 bytes).") << name;
    EXPECT_EQ(app().settings, before);
  }
}

// A room renamed on a full disk (the file's place taken by a folder, whose rename over it
// fails as a full disk fails it) keeps its name and says why. Once there is room, the
// next rename is saved and takes that line out, as does any save that succeeds after it;
// a refusal for another cause, a name taken, stays after a save that succeeds.
TEST(CampusRoomRename, AWriteFailedRenameSaysSoUntilASaveSucceeds) {
  namespace fs = std::filesystem;
  HarnessOnDisk disk("kestrane-rename-full-disk");
  const fs::path& file = disk.file;
  App& app = *disk.h.app;
  ASSERT_TRUE(app.saving_enabled);
  disk.h.frame();
  const auto on_disk = [&] { return disk.on_disk(); };
  struct Later {
    const char* how;
    std::function<void(const std::string& name)> save;  // a save that succeeds
  };
  const Later laters[] = {
      {"the rename made again", [&](const std::string& name) { apply_campus_action(app, act::RenameRoom{0, name}); }},
      {"a save of another change", [&](const std::string&) {
         app.settings.campus_reduced_motion = !app.settings.campus_reduced_motion;
         app.save_settings_reporting();
       }},
  };
  int n = 0;
  for (const Later& later : laters) {
    SCOPED_TRACE(later.how);
    const std::string kept = app.settings.workspaces[0].groups[0];
    const std::string name = "Forge " + std::to_string(++n);
    kestrane::testing::fail_next_save(file);
    apply_campus_action(app, act::RenameRoom{0, name});
    EXPECT_TRUE(app.status.starts_with("Could not save workspace: ")) << app.status;
    EXPECT_EQ(app.settings.workspaces[0].groups[0], kept);
    fs::remove_all(file);
    later.save(name);
    EXPECT_EQ(app.status, "");
    EXPECT_EQ(on_disk(), app.settings);
    // A second save that succeeds leaves the line as it is now.
    apply_campus_action(app, act::RenameRoom{0, name + " again"});
    EXPECT_EQ(app.status, "");
    EXPECT_EQ(on_disk().workspaces[0].groups[0], name + " again");
  }
  // A name taken: the refusal stays, also after a write that failed and one that succeeds.
  const std::string taken = app.settings.workspaces[0].groups[1];
  kestrane::testing::fail_next_save(file);
  app.save_settings_reporting();
  apply_campus_action(app, act::RenameRoom{0, taken});
  const std::string refusal = "Choose a unique room name (1–100 bytes).";
  EXPECT_EQ(app.status, refusal);
  fs::remove_all(file);
  apply_campus_action(app, act::RenameRoom{0, "Forge at last"});
  EXPECT_EQ(on_disk().workspaces[0].groups[0], "Forge at last");
  EXPECT_EQ(app.status, refusal);
}

TEST_F(CampusActions, OtherRequestsOpenTheirWindowsOrAreRefusedPlainly) {
  apply_campus_action(app(), act::DeleteRoom{2});
  ASSERT_TRUE(app().forms.room_deletion_request);
  EXPECT_EQ(app().forms.room_deletion_request->room, 2u);

  const store::Settings before = app().settings;
  // The manager slots open the Managers page with the scope chosen and no agent.
  const store::Workspace& ws = app().settings.workspaces[0];
  auto& panel = app().manager->views.panel_of(ws.id);
  panel.assign_agent = 7;
  apply_campus_action(app(), act::AssignRoomManager{1});
  EXPECT_EQ(app().workspace_view, 5);
  EXPECT_EQ(panel.assign_scope, ws.group_ids[1]);
  EXPECT_EQ(panel.assign_agent, 0u);
  app().workspace_view = 0;
  apply_campus_action(app(), act::AssignWorkspaceManager{});
  EXPECT_EQ(app().workspace_view, 5);
  EXPECT_FALSE(panel.assign_scope);
  app().status.clear();
  apply_campus_action(app(), act::AssignRoomManager{99});
  EXPECT_EQ(app().status, action_text::kRoomGone);
  // No conversation sits at desk 64: the switch window stays closed.
  app().status.clear();
  apply_campus_action(app(), act::OfferAccountSwitch{64});
  EXPECT_EQ(app().status, "");
  EXPECT_FALSE(app().account_switch_dialog_agent);
  apply_campus_action(app(), act::OpenAgent{70});
  EXPECT_EQ(app().status, campus_text::kAgentGone);
  EXPECT_EQ(app().settings, before);

  app().settings.workspaces[0].room_frames[0] = {1, 2, 400, 700};
  apply_campus_action(app(), act::ResetArrangement{});
  EXPECT_TRUE(app().settings.workspaces[0].room_frames.empty());
  EXPECT_TRUE(app().campus_view_requested);
}

// Every campus action ends the terminal's keyboard capture, also one that is refused or
// changes nothing.
TEST_F(CampusActions, EveryActionEndsTheTerminalsKeyboardCapture) {
  const std::vector<campus::CampusAction> actions = {
      act::PlaceRoom{1, {10, 20, 500, 700}}, act::PlaceRoom{9, {10, 20, 500, 700}},
      act::RenameRoom{0, "Forge"},          act::RenameRoom{0, "   "},
      act::PlaceDesk{2, 1, {0, 0}, std::nullopt},
      act::ResetArrangement{},              act::LaunchProvider{9, 0},
      act::LaunchProvider{1, 0},            act::OpenLauncher{1},
      act::DeleteRoom{2},                   act::AssignWorkspaceManager{},
      act::AssignRoomManager{1},            act::OfferAccountSwitch{64},
      act::OpenAgent{70}};
  for (std::size_t i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    app().terminal_keyboard_captured = true;
    apply_campus_action(app(), actions[i]);
    EXPECT_FALSE(app().terminal_keyboard_captured);
  }
}

TEST_F(CampusActions, TheWheelsChoicesStartAgentsOrOpenTheLauncher) {
  // Claude Code is a terminal provider: the launcher of the room opens.
  apply_campus_action(app(), act::LaunchProvider{2, 1});
  EXPECT_TRUE(app().terminal_launch_dialog_open);
  EXPECT_EQ(app().selected_room, 2u);
  app().terminal_launch_dialog_open = false;
  apply_campus_action(app(), act::OpenLauncher{1});
  EXPECT_TRUE(app().terminal_launch_dialog_open);
  EXPECT_EQ(app().selected_room, 1u);
  app().terminal_launch_dialog_open = false;
  // A room that is gone is refused.
  apply_campus_action(app(), act::OpenLauncher{9});
  EXPECT_EQ(app().status, "Room no longer exists");
  EXPECT_FALSE(app().terminal_launch_dialog_open);
  apply_campus_action(app(), act::LaunchProvider{9, 0});
  EXPECT_EQ(app().status, "Room no longer exists");
  // Codex with no located CLI: the launcher's refusal, and the provider library opens.
  app().provider_installations.clear();
  apply_campus_action(app(), act::LaunchProvider{1, 0});
  EXPECT_TRUE(app().status.starts_with("Install or locate ")) << app().status;
  EXPECT_TRUE(app().conversations.empty());
  EXPECT_EQ(app().selected_room, 1u);

  const auto offered = wheel_providers(app());
  ASSERT_EQ(offered.size(), 5u);
  for (std::size_t k = 0; k < offered.size(); ++k) {
    EXPECT_EQ(offered[k].kind, k);
    EXPECT_FALSE(offered[k].installed);
  }
}

TEST_F(CampusActions, ClickingADeskInTheWindowSelectsItsOccupant) {
  app().terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, true, 1));
  app().conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  h.frame();
  const auto facts = campus::last_campus_frame(0);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->rooms.size(), app().settings.workspaces[0].groups.size());
  // The desk where the window drew it last: an open inspector narrows the campus.
  auto click = [&](std::uint64_t key) {
    const ImVec2 c = campus::last_campus_frame(0)->desk_screen_rects.at(key).GetCenter();
    h.frame({ui::MouseMoveEvent{c.x, c.y}});
    h.frame({ui::MouseButtonEvent{0, true, c.x, c.y}});
    return h.frame({ui::MouseButtonEvent{0, false, c.x, c.y}});
  };
  const ui::FrameOutput opened = click(0);
  EXPECT_EQ(app().selected_terminal, std::optional<std::size_t>(0));
  EXPECT_FALSE(app().selected_agent);
  // The terminal's inspector opened after the campus was drawn: the window asks at once
  // for the frame that draws the campus beside it.
  EXPECT_EQ(opened.repaint_after, std::optional<std::chrono::milliseconds>(0ms));
  h.frame();
  click(64);
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));
  EXPECT_FALSE(app().selected_terminal);
}

TEST_F(CampusActions, TheFitRequestOfTheWorkspaceMenuReachesTheCanvas) {
  campus::set_campus_camera(0, campus::CampusCamera{{40, 30}, {1000, 400}, 2.0f});
  app().campus_view_requested = true;
  h.frame();
  EXPECT_FALSE(app().campus_view_requested);
  const auto camera = campus::campus_camera(0);
  ASSERT_TRUE(camera);
  EXPECT_FLOAT_EQ(camera->zoom, 1.0f);
  EXPECT_FLOAT_EQ(camera->pan.x, 0.0f);
}

}  // namespace
}  // namespace kestrane::app::testing
