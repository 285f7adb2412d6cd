// The remote Campus tab over fake viewer snapshots: each campus event and what it sends
// or chooses (a table), a real click on a running and on a kept agent's desk, and the room
// deletion question, whose "Keep room" sends nothing.
#include <gtest/gtest.h>

#include "campus/campus.h"
#include "remote/window/campus_tab.h"
#include "remote/window/remote_team.h"
#include "remote/window/window.h"
#include "imgui_internal.h"
#include "support/layout_check.h"
#include "window_harness.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using testing::parsed;

// Rooms "Build" (id 11: a running agent 3 at desk 64, a terminal 2 at desk 5) and "Review"
// (id 12: the kept agent 9 at desk 100000), one host account 4 "Work".
sync::SharedTree campus_workspace_document(bool administration, bool placement = true) {
  store::Workspace w;
  w.id = 7;
  w.name = "api-server";
  w.groups = {"Build", "Review"};
  w.group_ids = {11, 12};
  w.seats = {4, 4};
  json::Value doc = testing::workspace_document_of(w, "rev-1");
  doc["agent_placement"] = placement;
  doc["administration"] = administration;
  doc["accounts"] = parsed(R"([{"id":4,"name":"Work"},{"name":"no id"}])");
  doc["kept_agents"] = parsed(R"([{"profile":{"agent_id":9},"revision":"kept-9"},{"profile":{},"revision":"x"}])");
  doc["providers"] = parsed(R"([{"name":"Codex","available":true},{"name":"Claude Code","available":true}])");
  doc["history"] = parsed(R"([{"key":"h-1","session":{"label":"Fix login","session_id":"s-1"}},{"key":"h-2"}])");
  const char* card = R"({"agent":%s,"bubble":"Idle","color":[90,120,200,255],"id":%s,"name":"%s",)"
                     R"("role":"Worker","state":"Ready","status":"Ready","terminal":%s})";
  auto entry = [&](const char* agent, const char* id, const char* name, const char* terminal) {
    char text[400];
    std::snprintf(text, sizeof text, card, agent, id, name, terminal);
    return parsed(text);
  };
  json::Value build = json::Value::array();
  build.push_back(entry("3", "64", "Builder", "null"));
  build.push_back(entry("null", "5", "Shell", "2"));
  json::Value review = json::Value::array();
  review.push_back(entry("9", "100000", "Kept reviewer", "null"));
  json::Value campus = json::Value::array();
  campus.push_back(std::move(build));
  campus.push_back(std::move(review));
  doc["campus"] = std::move(campus);
  return std::make_shared<const sync::Tree>(std::move(doc));
}

// A connected view of that workspace document.
ViewerSnapshot connected_view(bool administration) {
  ViewerSnapshot view;
  view.workspace_key = "ws-api";
  view.status = "Connected directly";
  view.records = std::make_shared<const sync::RecordSet>();
  view.documents[sync::encode_document_key(sync::doc::Workspace{})] = campus_workspace_document(administration);
  return view;
}

constexpr std::uint8_t tab(RemoteTab t) { return static_cast<std::uint8_t>(t); }

TEST(RemoteCampusEvents, EachEventSendsOrChoosesWhatTheHostExpects) {
  using namespace campus::action;
  using actions::Action;
  struct Case {
    const char* name;
    campus::CampusAction event;
    bool administration = true;
    bool placement = true;
    std::vector<Action> sent;
    std::uint8_t tab = 0;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"rename", RenameRoom{1, "QA"}, true, true, {actions::Room{"rev-1", actions::room::Rename{12, "QA"}}}},
      {"rename past the rooms", RenameRoom{2, "QA"}, true, true, {}},
      {"rename without administration", RenameRoom{0, "QA"}, false, true, {}, 0,
       "Host room administration is unavailable"},
      {"tidy", ResetArrangement{}, true, true, {actions::Room{"rev-1", actions::room::Tidy{}}}},
      {"drop in its room", PlaceDesk{64, 0, {120, 40}, 3}, true, true,
       {actions::AgentPlacement{3, 11, 120, 40, "rev-1"}}},
      {"drop in another room", PlaceDesk{64, 1, {120, 40}, 3}, true, true, {}},
      {"drop without the host's placement", PlaceDesk{64, 0, {120, 40}, 3}, true, false, {}, 0,
       "Rebuild and reopen the host to move agents remotely."},
      {"drop without administration", PlaceDesk{64, 0, {120, 40}, 3}, false, true, {}},
      {"start Codex with the default account", LaunchProvider{1, 0}, true, true,
       {actions::StartAgent{12, store::ProviderKind::Codex, std::nullopt, "rev-1"}}},
      {"start Codex without administration", LaunchProvider{1, 0}, false, true, {}},
      {"Claude launches in a host terminal", LaunchProvider{1, 1}, true, true, {}, tab(RemoteTab::Terminals)},
      {"launch in room", OpenLauncher{0}, false, true, {}, tab(RemoteTab::Terminals)},
      {"the workspace's managers", AssignWorkspaceManager{}, false, true, {}, tab(RemoteTab::Managers)},
      {"a room's managers", AssignRoomManager{1}, false, true, {}, tab(RemoteTab::Managers)},
      {"a running agent", OpenAgent{64}, true, true, {}, tab(RemoteTab::History)},
      {"a terminal", OpenAgent{5}, true, true, {}, tab(RemoteTab::Terminals)},
      {"a kept agent restored", OpenAgent{100000}, true, true, {actions::SavedAgent{9, "kept-9", false}}},
      {"a kept agent without administration", OpenAgent{100000}, false, true, {}, tab(RemoteTab::History)},
      {"an entry that is gone", OpenAgent{77}, true, true, {}},
      {"delete asks first", DeleteRoom{1}, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceUiState state;
    state.refreshed_at = std::chrono::steady_clock::time_point{} + 5s;
    const CampusDocument& doc = campus_document(state, campus_workspace_document(c.administration, c.placement));
    std::vector<Action> pending;
    apply_campus_action(state, doc, c.administration, c.event, pending);
    EXPECT_EQ(pending, c.sent);
    EXPECT_EQ(state.current_tab, c.tab);
    EXPECT_EQ(state.status_line, c.status);
  }
  // What the events leave in the state for the other tabs.
  WorkspaceUiState state;
  const CampusDocument& doc = campus_document(state, campus_workspace_document(true));
  std::vector<Action> pending;
  apply_campus_action(state, doc, true, AssignRoomManager{1}, pending);
  EXPECT_EQ(state.tabs.roles.assign_scope, std::optional<store::GroupId>(12));
  apply_campus_action(state, doc, true, AssignRoomManager{5}, pending);
  EXPECT_FALSE(state.tabs.roles.assign_scope);
  apply_campus_action(state, doc, true, OpenLauncher{1}, pending);
  EXPECT_EQ(state.launch_room, std::optional<store::GroupId>(12));
  apply_campus_action(state, doc, true, DeleteRoom{1}, pending);
  EXPECT_EQ(state.pending_room_deletion, (PendingRoomDeletion{12, "rev-1"}));
  apply_campus_action(state, doc, true, OpenAgent{5}, pending);
  EXPECT_EQ(state.terminals.selected, std::optional<std::uint64_t>(2));
  EXPECT_EQ(state.selected_campus_item, std::optional<std::uint64_t>(5));
  EXPECT_FALSE(state.refreshed_at);  // a click asks for the documents at once
  state.default_account = 4;
  apply_campus_action(state, doc, true, LaunchProvider{0, 0}, pending);
  EXPECT_EQ(pending.back(), Action{(actions::StartAgent{11, store::ProviderKind::Codex, 4, "rev-1"})});
  EXPECT_EQ(pending.size(), 1u);  // nothing but the start was sent
}

TEST(RemoteCampusReaders, KeptAgentsAccountsAndPlacementReadWhatTheyCan) {
  WorkspaceUiState state;
  const CampusDocument& doc = campus_document(state, campus_workspace_document(true, false));
  EXPECT_EQ(doc.kept_agents, (std::vector<KeptAgent>{{9, "kept-9"}}));
  EXPECT_EQ(doc.accounts, (std::vector<HostAccount>{{4, "Work"}}));
  EXPECT_FALSE(doc.agent_placement);
  const json::Value odd = parsed(R"({"agent_placement":"true","accounts":{"id":1},"kept_agents":[{"revision":"r"}]})");
  EXPECT_FALSE(read_agent_placement(odd));
  EXPECT_TRUE(read_host_accounts(odd).empty());
  EXPECT_TRUE(read_kept_agents(odd).empty());
  EXPECT_EQ(read_host_accounts(parsed(R"({"accounts":[{"id":2,"name":null}]})")),
            (std::vector<HostAccount>{{2, "Account"}}));
}

struct CampusWindow : testing::ViewHarness {
  explicit CampusWindow(bool administration) { view = connected_view(administration); }
  // One click on a button of the deletion question.
  void click_answer(const char* label) {
    frame();
    const ImGuiID id = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"remote-room-deletion"}, label);
    const auto at = ui::testing::find_item(fixture, id, ImRect(0, 40, 700, 300), 6, [&] { draw(); });
    ASSERT_TRUE(at) << "no " << label;
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
  }
  // One click at the middle of a desk, where the last canvas frame drew it.
  void click_desk(std::uint64_t key) {
    frame();
    frame();
    const auto facts = campus::last_campus_frame(remote_campus_salt("ws-api"));
    ASSERT_TRUE(facts);
    const auto it = facts->desk_screen_rects.find(key);
    ASSERT_NE(it, facts->desk_screen_rects.end()) << "no desk " << key;
    const ImVec2 c = it->second.GetCenter();
    ui::testing::click(fixture, c.x, c.y, [&] { draw(); });
  }
};

TEST(RemoteCampusWindow, DeletingARoomAsksAndKeepRoomSendsNothing) {
  CampusWindow w(true);
  w.state.pending_room_deletion = PendingRoomDeletion{12, "rev-0"};
  w.frame();
  EXPECT_TRUE(w.shows("Delete this room on the host? Occupied rooms and rooms with manager blockers cannot be deleted."));
  w.click_answer("Keep room");
  EXPECT_TRUE(w.sent.empty());
  EXPECT_FALSE(w.state.pending_room_deletion);
  w.frame();
  EXPECT_FALSE(w.shows("Delete this room on the host? Occupied rooms and rooms with manager blockers cannot be deleted."));
  // Confirmed, it sends the revision the question was asked under, once.
  w.state.pending_room_deletion = PendingRoomDeletion{12, "rev-0"};
  w.click_answer("Confirm delete room");
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Room{"rev-0", actions::room::Delete{12}})});
  EXPECT_FALSE(w.state.pending_room_deletion);
}

TEST(RemoteCampusWindow, WithoutAdministrationConfirmingIsDisabledAndKeepRoomStillCloses) {
  CampusWindow w(false);
  w.state.pending_room_deletion = PendingRoomDeletion{12, "rev-1"};
  w.click_answer("Confirm delete room");
  EXPECT_TRUE(w.sent.empty());
  EXPECT_TRUE(w.state.pending_room_deletion);
  w.click_answer("Keep room");
  EXPECT_TRUE(w.sent.empty());
  EXPECT_FALSE(w.state.pending_room_deletion);
}

TEST(RemoteCampusWindow, ADeskClickOpensItsAgentOrRestoresAKeptOne) {
  {
    CampusWindow w(true);
    w.click_desk(64);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(w.state.history.selected_agent, std::optional<std::uint64_t>(3));
    EXPECT_EQ(w.state.side_tab, RemoteTab::History);  // beside the campus
    EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Campus));
  }
  {
    CampusWindow w(true);
    w.click_desk(100000);
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_EQ(w.sent[0], actions::Action{(actions::SavedAgent{9, "kept-9", false})});
    EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Campus));
  }
  {
    CampusWindow w(false);
    w.click_desk(100000);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(w.state.history.selected_agent, std::optional<std::uint64_t>(9));
    EXPECT_EQ(w.state.side_tab, RemoteTab::History);
    EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Campus));
  }
}

TEST(RemoteCampusWindow, TheAccountChooserNamesTheChosenAccount) {
  CampusWindow w(true);
  w.frame();
  EXPECT_TRUE(w.shows("account: Default provider account"));
  w.state.default_account = 4;
  w.frame();
  EXPECT_TRUE(w.shows("account: Account 4"));
}

// The side panel's team of the viewed workspace: one card per campus entry, a click by the
// campus's rule, and the host's recent sessions newest first, resumed by one click.
// (It draws the team, not the view: its frames go through its own `draw`.)
// The outcome lines below the campus, in the central area a laptop's window leaves the
// view (1048 × 617): a few show whole under the canvas; the 64 replies a viewer keeps leave
// the canvas its least height and scroll in a region of their own, where the last one can
// be brought into view. Neither the canvas nor the lines run past the area's bottom.
TEST(RemoteCampusWindow, OutcomeLinesHaveRoomUnderTheCanvasAndScrollPastIt) {
  using kestrane::testing::inside_panel;
  using kestrane::testing::LayoutRects;
  for (const std::size_t replies : {std::size_t{4}, std::size_t{64}}) {
    SCOPED_TRACE(std::to_string(replies) + " replies");
    testing::ViewHarness w(ImVec2(1048, 617));
    w.view = connected_view(true);
    for (std::size_t i = 0; i < replies; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "c-%02zu", i);
      w.view.command_replies[id] =
          sync::reply::CommandReceipt{id, manager::CommandState::Completed, "Host room created " + std::to_string(i)};
    }
    for (int i = 0; i < 4; ++i) w.frame();
    const std::string last = "remote-outcome-" + std::to_string(replies - 1);
    auto rects = [&] {
      LayoutRects out(w.controls.begin(), w.controls.end());
      out["area"] = {0, 0, 1048, 617};
      const auto facts = campus::last_campus_frame(remote_campus_salt("ws-api"));
      if (facts) out["canvas"] = {facts->canvas.Min.x, facts->canvas.Min.y, facts->canvas.GetWidth(),
                                  facts->canvas.GetHeight()};
      return out;
    };
    LayoutRects now = rects();
    ASSERT_TRUE(now.contains("canvas"));
    EXPECT_TRUE(inside_panel(now, "area", {"canvas", "remote-campus-outcomes"}));
    EXPECT_TRUE(kestrane::testing::none_overlap(now, {"canvas", "remote-campus-outcomes"}));
    if (replies == 4) {
      const std::vector<std::string> lines = {"remote-outcome-0", "remote-outcome-1", "remote-outcome-2", last};
      EXPECT_TRUE(inside_panel(now, "area", lines));
      EXPECT_TRUE(inside_panel(now, "remote-campus-outcomes", lines));
      continue;
    }
    EXPECT_GE(now["canvas"][3], campus::kLeastCanvasHeight - kestrane::testing::kLayoutSlack);
    EXPECT_FALSE(inside_panel(now, "remote-campus-outcomes", {last}));
    // The wheel over the lines brings the last one into view.
    const auto& region = now["remote-campus-outcomes"];
    for (int i = 0; i < 40; ++i) {
      w.fixture.mouse(region[0] + region[2] / 2, region[1] + region[3] / 2);
      w.fixture.io().MouseWheel = -5.0f;
      w.fixture.frame([&] { w.draw(); });
    }
    now = rects();
    EXPECT_TRUE(inside_panel(now, "remote-campus-outcomes", {last}));
    EXPECT_TRUE(inside_panel(now, "area", {"canvas", "remote-campus-outcomes"}));
  }
}

struct Team : testing::ViewHarness {
  std::map<std::string, sync::SharedTree> git_documents;

  explicit Team(bool administration) : ViewHarness(ImVec2(400, 900)) { view = connected_view(administration); }
  void draw() {
    lines.clear();
    git::RemoteGitViewer git{"ws-api", &git_documents, {}};
    show_remote_team(io(), state, git);
  }
  void click(ImGuiID id) {
    fixture.frame([&] { draw(); });
    const auto at = ui::testing::find_item(fixture, id, ImRect(0, 0, 400, 900), 5, [&] { draw(); });
    ASSERT_TRUE(at) << "not drawn";
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
  }
  // A card's title block: under the row's number and its title.
  ImGuiID card(int row, const char* title) {
    fixture.frame([&] { draw(); });  // the host window exists
    const ImGuiID scope = ImHashData(&row, sizeof row, ImGui::FindWindowByName("host")->ID);
    return ui::testing::item_id(scope, {title}, "title-job");
  }
  ImGuiID history_row(int index, const char* label) {
    fixture.frame([&] { draw(); });
    return ui::testing::item_id(ImGui::FindWindowByName("host")->ID, index, label);
  }
};

TEST(RemoteTeam, CardsFollowTheCampusRuleAndHistoryRowsResumeOnTheHost) {
  {
    Team t(true);
    t.fixture.frame([&] { t.draw(); });
    EXPECT_EQ(t.lines, (std::vector<std::string>{"team: Team", "team: Builder | Idle", "team: Shell | Idle",
                                                 "team: Kept reviewer | Idle", "history: Conversation",
                                                 "history: Fix login"}));
    t.click(t.card(2, "Kept reviewer"));  // the kept agent: restored on the host
    ASSERT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.sent[0], actions::Action{(actions::SavedAgent{9, "kept-9", false})});
    t.click(t.card(0, "Builder"));  // a running agent: shown, nothing sent
    EXPECT_EQ(t.sent.size(), 1u);
    EXPECT_EQ(t.state.history.selected_agent, std::optional<std::uint64_t>(3));
    t.click(t.history_row(0, "Fix login"));
    ASSERT_EQ(t.sent.size(), 2u);
    EXPECT_EQ(t.sent[1], actions::Action{(actions::ResumeHistory{"h-1"})});
    EXPECT_EQ(t.state.awaited_session, std::optional<std::string>("s-1"));
    EXPECT_EQ(t.state.current_tab, tab(RemoteTab::History));
  }
  {
    Team t(false);
    t.click(t.card(2, "Kept reviewer"));  // without administration the kept agent is only shown
    EXPECT_TRUE(t.sent.empty());
    EXPECT_EQ(t.state.history.selected_agent, std::optional<std::uint64_t>(9));
    t.click(t.history_row(0, "Fix login"));
    EXPECT_TRUE(t.sent.empty());
    EXPECT_TRUE(std::find(t.lines.begin(), t.lines.end(), "history: Fix login (disabled)") != t.lines.end());
  }
  {
    // Until the host's workspace document arrives the team draws nothing.
    Team t(true);
    t.view.documents.clear();
    t.fixture.frame([&] { t.draw(); });
    EXPECT_TRUE(t.lines.empty());
  }
}

}  // namespace
}  // namespace kestrane::remote
