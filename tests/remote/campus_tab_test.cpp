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
// (id 12: the kept agent 9 at desk 100000), one host account 4 "Work"; with `research`, an
// empty third room "Research" (id 13), as the window tests' host has.
sync::SharedTree campus_workspace_document(bool administration, bool placement = true, bool research = false,
                                           store::Graph graph = {}) {
  store::Workspace w;
  w.collaboration = std::move(graph);
  w.id = 7;
  w.name = "api-server";
  w.groups = {"Build", "Review"};
  w.group_ids = {11, 12};
  w.seats = {4, 4};
  if (research) {
    w.groups.push_back("Research");
    w.group_ids.push_back(13);
    w.seats.push_back(4);
  }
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
  if (research) campus.push_back(json::Value::array());
  doc["campus"] = std::move(campus);
  return std::make_shared<const sync::Tree>(std::move(doc));
}

// A connected view of that workspace document.
ViewerSnapshot connected_view(bool administration, bool research = false) {
  ViewerSnapshot view;
  view.workspace_key = "ws-api";
  view.status = "Connected directly";
  view.records = std::make_shared<const sync::RecordSet>();
  view.documents[sync::encode_document_key(sync::doc::Workspace{})] =
      campus_workspace_document(administration, true, research);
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
  // Drawn disabled, the confirmation says why above its buttons.
  w.frame();
  const auto reason = w.controls.find("remote-room-delete-reason");
  ASSERT_NE(reason, w.controls.end()) << "the disabled confirmation says nothing";
  const ImGuiID confirm =
      ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"remote-room-deletion"}, "Confirm delete room");
  const auto at = ui::testing::find_item(w.fixture, confirm, ImRect(0, 40, 700, 300), 6, [&] { w.draw(); });
  ASSERT_TRUE(at);
  EXPECT_LT(reason->second[1] + reason->second[3], at->y) << "the reason stands above the buttons";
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

// Without the host's administration the collaboration editors draw disabled over the
// host's graph; each says why in a line above it, with the window's own reason: the host's
// switch when its document says it is off, else that the host is offline or its
// administration unknown. With administration there is no line.
TEST(RemoteCampusWindow, TheEditorsDrawnDisabledSayWhyAboveThem) {
  using store::Specialty;
  const store::Link link{3, 9, "", store::LinkKind::Handoff, Specialty::Planner, Specialty::Reviewer};
  store::Graph graph;
  graph.specialties = {{3, {Specialty::Planner}}, {9, {Specialty::Reviewer}}};
  graph.links = {link};
  struct Case {
    const char* name;
    std::string status;
    bool host_switch;
    std::string_view why;  // empty: no line
  } const cases[] = {
      {"administration on", "Connected directly", true, {}},
      {"the host's switch off", "Connected directly", false, window_text::kAdministrationDisabled},
      {"the host offline", "Reconnecting", true, "Host is offline or administration is disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ViewHarness w;
    w.view = connected_view(c.host_switch);
    w.view.status = c.status;
    w.view.documents[sync::encode_document_key(sync::doc::Workspace{})] =
        campus_workspace_document(c.host_switch, true, false, graph);
    w.frame();
    // The view the card's role tiles and the canvas's editors are drawn with.
    const CampusDocument& doc = w.state.campus;
    ASSERT_TRUE(doc.workspace);
    campus::CollaborationView view;
    collaboration_view_into("ws-api", *doc.workspace, doc, w.state, view_connected(c.status) && c.host_switch, view);
    EXPECT_EQ(view.editable, c.why.empty());
    EXPECT_EQ(view.disabled_reason, c.why);

    // The link's rules, opened from the canvas.
    (void)campus::take_editor_controls();
    (void)campus::take_editor_texts();
    campus::request_link_details("remote:ws-api", link);
    w.frame();
    w.frame();
    ASSERT_TRUE(campus::link_details_open_for("remote:ws-api"));
    const std::map<std::string, ImRect> controls = campus::take_editor_controls();
    const std::map<std::string, std::string> texts = campus::take_editor_texts();
    campus::link_details_state().reset();
    ASSERT_EQ(controls.contains("link-rules-disabled-reason"), !c.why.empty());
    if (c.why.empty()) continue;
    EXPECT_EQ(texts.at("link-rules-disabled-reason"), c.why);
    ASSERT_TRUE(controls.contains("edit-rule"));
    EXPECT_LE(controls.at("link-rules-disabled-reason").Max.y, controls.at("edit-rule").Min.y)
        << "the line stands above the rules";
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

// The host's replies under the view, oldest first by id, each "Completed: Host room
// created {n}" but the newest, a refusal.
void put_replies(ViewerSnapshot& view, std::size_t replies) {
  for (std::size_t i = 0; i < replies; ++i) {
    const std::string id = "c-" + std::to_string(100 + i);
    const bool newest = i + 1 == replies;
    view.command_replies[id] = sync::reply::CommandReceipt{
        id, newest ? manager::CommandState::Refused : manager::CommandState::Completed,
        newest ? std::string("Workspace changed; refresh first") : "Host room created " + std::to_string(i)};
  }
}

// The area a 1280 × 720 window leaves the view (1000 × 513 within the page's margins;
// 555 wide beside the side panel), the host's three rooms, under a few, 12 and 20 of its
// replies: the lines stand in a region of at most four rows along the foot of the area,
// the newest in view as it came, without scrolling; the canvas keeps a height at which
// each room's "•••" and "Add agent" buttons are big enough for a pointer aimed at their
// middle, and the rooms' "Assign room manager" texts keep to their rooms; one click on a
// room's "•••" opens that room's editor and nothing else.
TEST(RemoteCampusWindow, TheLinesScrollInAFewRowsAndTheRoomsControlsStayClickable) {
  using kestrane::testing::inside_panel;
  using kestrane::testing::LayoutRects;
  using kestrane::testing::none_overlap;
  const int salt = remote_campus_salt("ws-api");
  struct Case {
    float width;
    std::size_t replies;
  };
  for (const Case c : {Case{1000, 3}, Case{1000, 12}, Case{1000, 20}, Case{555, 12}, Case{555, 20}}) {
    const std::size_t replies = c.replies;
    SCOPED_TRACE(std::to_string(replies) + " replies, " + std::to_string(static_cast<int>(c.width)) + " wide");
    testing::ViewHarness w(ImVec2(c.width, 513));
    w.view = connected_view(true, true);
    // The view opens before the replies come, which then arrive together.
    for (int i = 0; i < 3; ++i) w.frame();
    put_replies(w.view, replies);
    w.frame();
    (void)campus::take_editor_controls();
    w.frame();
    LayoutRects now(w.controls.begin(), w.controls.end());
    now["area"] = {0, 0, c.width, 513};
    for (const auto& [name, r] : campus::take_editor_controls())
      now["campus-" + name] = {r.Min.x, r.Min.y, r.GetWidth(), r.GetHeight()};
    const auto facts = campus::last_campus_frame(salt);
    ASSERT_TRUE(facts);
    now["canvas"] = {facts->canvas.Min.x, facts->canvas.Min.y, facts->canvas.GetWidth(), facts->canvas.GetHeight()};

    const std::string newest = "remote-outcome-" + std::to_string(replies - 1);
    EXPECT_TRUE(inside_panel(now, "area", {"canvas", "remote-outcomes"}));
    EXPECT_TRUE(none_overlap(now, {"canvas", "remote-outcomes"}));
    EXPECT_TRUE(inside_panel(now, "remote-outcomes", {newest}));
    EXPECT_TRUE(w.shows("Refused: Workspace changed; refresh first"));
    const float row = now["remote-outcome-0"][3] + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_LE(now["remote-outcomes"][3], kOutcomeRows * row) << "rows of " << row;
    if (replies <= kOutcomeRows)
      EXPECT_TRUE(inside_panel(now, "remote-outcomes", {"remote-outcome-0"}));
    else
      EXPECT_FALSE(inside_panel(now, "remote-outcomes", {"remote-outcome-0"}));

    ASSERT_EQ(facts->rooms.size(), 3u);
    std::vector<std::string> texts;
    for (std::size_t r = 0; r < 3; ++r) {
      SCOPED_TRACE("room " + std::to_string(r));
      const auto edit = now.find("campus-room-edit-" + std::to_string(r));
      ASSERT_TRUE(edit != now.end()) << "no \"•••\" button drawn";
      EXPECT_GE(edit->second[2], campus::kLeastRoomControl);
      EXPECT_GE(edit->second[3], campus::kLeastRoomControl);
      EXPECT_GE(facts->add_agent_buttons[r].GetHeight(), campus::kLeastRoomControl);
      ASSERT_TRUE(facts->room_texts[r] && facts->room_texts[r]->assign) << "no \"Assign room manager\"";
      const ImRect room(facts->origin + facts->rooms[r].Min * facts->scale,
                        facts->origin + facts->rooms[r].Max * facts->scale);
      const ImRect& assign = *facts->room_texts[r]->assign;
      const std::string name = "assign-" + std::to_string(r), room_name = "room-" + std::to_string(r);
      now[name] = {assign.Min.x, assign.Min.y, assign.GetWidth(), assign.GetHeight()};
      now[room_name] = {room.Min.x, room.Min.y, room.GetWidth(), room.GetHeight()};
      EXPECT_TRUE(inside_panel(now, room_name, {name}));
      texts.push_back(name);
    }
    EXPECT_TRUE(none_overlap(now, texts));

    // One click on Review's "•••": its editor opens, and nothing else happens.
    const auto& edit = now["campus-room-edit-1"];
    ui::testing::click(w.fixture, edit[0] + edit[2] / 2, edit[1] + edit[3] / 2, [&] { w.draw(); });
    EXPECT_TRUE(campus::close_room_editor(salt)) << "no room editor opened";
    EXPECT_TRUE(w.sent.empty());
    EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Campus));
    EXPECT_FALSE(w.state.side_tab);
  }
}

// The side panel's team of the viewed workspace: one card per campus entry, a click by the
// campus's rule, and the host's recent sessions newest first, resumed by one click.
// (It draws the team, not the view: its frames go through its own `draw`.)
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
