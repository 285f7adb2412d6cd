// The remote workspace window's headless state and its frame over fake viewer snapshots:
// the state made on first use, the documents a view asks for once a second, the outcome
// lines, the workspace document read once per value, and one frame of the Campus tab with
// and without the host's administration, its "Create room" sending one room action.
#include <gtest/gtest.h>

#include "remote/window/details_tab.h"
#include "remote/window/window.h"
#include "window_harness.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using testing::parsed;

// A host's workspace document: rooms "Build" (a Reviewer and a card that does not read)
// and "Review" (empty), administration as given.
sync::SharedTree workspace_document(std::optional<bool> administration) {
  // The ids and the seat counts run beside the group names, one entry for each room in the same
  // order.
  store::Workspace w;
  w.id = 7;
  w.name = "api-server";
  w.groups = {"Build", "Review"};
  w.group_ids = {11, 12};
  w.seats = {4, 4};
  json::Value doc = testing::workspace_document_of(w, "rev-1");
  doc["agent_placement"] = true;
  // With nullopt the key is left out instead of being written as false, so a document that is
  // silent about administration differs from one that turns it off.
  if (administration) doc["administration"] = *administration;
  // Both providers are marked available, so an offer that reads false in a test comes from the
  // administration flag and not from this list.
  doc["providers"] = parsed(R"([{"name":"Codex","available":true},{"name":"Kiro CLI","available":true}])");
  // One inner array for each group, in the order of the group names, so the empty second array is
  // "Review". The "Broken" card also has a plain string as its state where the first card has an
  // object.
  doc["campus"] = parsed(
      R"([[{"agent":0,"bubble":"Idle","color":[255,0,0,128],"id":64,"model_provider":null,"name":"Reviewer",)"
      R"("quota_hit":"true","role":"Worker","state":{"Ready":null},"status":"Ready","summary":null,"terminal":null},)"
      R"({"agent":1,"bubble":"Idle","color":[1,2,3],"id":65,"name":"Broken","role":"Worker","state":"Ready",)"
      R"("status":"Ready"}],[]])");
  return std::make_shared<const sync::Tree>(std::move(doc));
}

// The record set is empty but not null, and a null workspace leaves the documents map empty
// instead of storing a null entry. The fixed key "ws-api" and label "api-server" are what the
// heading and state tests compare with.
ViewerSnapshot snapshot(std::string status, sync::SharedTree workspace = nullptr) {
  ViewerSnapshot v;
  v.workspace_key = "ws-api";
  v.host_incarnation = "inc-1";
  v.label = "api-server";
  v.status = std::move(status);
  v.records = std::make_shared<const sync::RecordSet>();
  // Filed under the encoded form of the document's name, the same string that a read request for
  // the workspace carries as its id.
  if (workspace) v.documents[sync::encode_document_key(sync::doc::Workspace{})] = std::move(workspace);
  return v;
}

TEST(RemoteWorkspaceState, MadeOnFirstUseAndKeptAfter) {
  WorkspaceUiStates states;
  WorkspaceUiState& first = workspace_ui_state_entry(states, "ws-api");
  EXPECT_EQ(first.current_tab, static_cast<std::uint8_t>(RemoteTab::Campus));
  EXPECT_FALSE(first.refreshed_at);
  first.new_room_name = "Draft";
  WorkspaceUiState& again = workspace_ui_state_entry(states, "ws-api");
  // Compares addresses and not contents: a draft written through one reference has to be visible
  // through the next lookup.
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.new_room_name, "Draft");
  // Looking up an unknown key inserts a default state. That makes two entries after three lookups,
  // two of them for "ws-api".
  EXPECT_TRUE(workspace_ui_state_entry(states, "ws-other").new_room_name.empty());
  EXPECT_EQ(states.size(), 2u);
}

TEST(RemoteWorkspaceState, ConnectedIsTheStatusPrefix) {
  // The prefix is the whole word "Connected", case included. "Connecting…" parts from it after
  // "Connect", "Reconnecting…" does not start with it, and the lower-case spelling is refused.
  struct Case {
    std::string_view status;
    bool connected;
  } const cases[] = {{"Connected directly", true},  {"Connected", true},         {"Connecting…", false},
                     {"Synchronizing…", false},    {"Reconnecting… Last synchronized view", false},
                     {"", false},                   {"connected directly", false}};
  for (const Case& c : cases) EXPECT_EQ(view_connected(c.status), c.connected) << c.status;
}

TEST(RemoteWorkspaceState, DocumentsAreAskedForOnceASecondWhileConnected) {
  WorkspaceUiState state;
  // A made-up time, passed in by the caller, so the one-second interval is tested without waiting
  // for a real clock.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  // A call made while disconnected must not use up the interval. It leaves refreshed_at unset, so
  // the connected call at the same t0 is due at once.
  EXPECT_TRUE(due_document_requests(state, false, t0).empty());
  EXPECT_FALSE(state.refreshed_at);
  const auto first = due_document_requests(state, true, t0);
  ASSERT_EQ(first.size(), 2u);
  // These pointers lead into the vector `first`, which therefore has to be a named value that
  // outlives them. get_if gives null for another request type, hence the assertion before they are
  // used.
  const auto* workspace = std::get_if<sync::control::Read>(&first[0]);
  const auto* manager = std::get_if<sync::control::Read>(&first[1]);
  ASSERT_TRUE(workspace && manager);
  EXPECT_EQ(workspace->id, sync::encode_document_key(sync::doc::Workspace{}));
  EXPECT_EQ(workspace->request.document, sync::Document{sync::doc::Workspace{}});
  EXPECT_EQ(workspace->request.offset, 0u);
  EXPECT_EQ(manager->request.document, sync::Document{sync::doc::Manager{}});
  // The interval counts from the last call that returned requests, and its end is included: 999 ms
  // after t0 is too early and exactly 1 s is due. The empty answer must not restart the count, or
  // the next call would be early too.
  EXPECT_TRUE(due_document_requests(state, true, t0 + 999ms).empty());
  EXPECT_EQ(due_document_requests(state, true, t0 + 1s).size(), 2u);
}

TEST(RemoteWorkspaceState, OutcomeLinesInTheirOrder) {
  ViewerSnapshot v = snapshot("Connected directly");
  // Replies are put in as b, a, c and come out as a, b, c, by command id. Document errors follow
  // them and the view's own status line is last. A receipt has false as its second field even when
  // its state is Refused, while a CommandRefused reply has true.
  v.command_replies["b-2"] = sync::reply::CommandReceipt{"b-2", manager::CommandState::Refused, "Workspace changed"};
  v.command_replies["a-1"] = sync::reply::CommandReceipt{"a-1", manager::CommandState::Completed, "Host room created"};
  v.command_replies["c-3"] = sync::reply::CommandRefused{"c-3", "Command exceeds size limit"};
  v.document_errors["{\"surface\":\"plans\"}"] = "Reads are not served by this host";
  WorkspaceUiState state;
  state.status_line = "Remote command queue is full";
  EXPECT_EQ(outcome_lines(v, state), (std::vector<OutcomeLine>{{"Completed: Host room created", false},
                                                                {"Refused: Workspace changed", false},
                                                                {"Command exceeds size limit", true},
                                                                {"Reads are not served by this host", true},
                                                                {"Remote command queue is full", true}}));
  // Completed and Refused already have their words checked in the lines above, so this loop takes
  // the other states and asks only that none is blank.
  for (auto s : {manager::CommandState::Accepted, manager::CommandState::Executing, manager::CommandState::Queued,
                 manager::CommandState::Failed, manager::CommandState::Uncertain})
    EXPECT_FALSE(command_state_text(s).empty());
  EXPECT_EQ(command_state_text(manager::CommandState::Uncertain), "Uncertain");
}

TEST(RemoteWorkspaceState, TheWorkspaceDocumentIsReadOncePerValue) {
  WorkspaceUiState state;
  const sync::SharedTree doc = workspace_document(true);
  const CampusDocument& read = campus_document(state, doc);
  ASSERT_TRUE(read.workspace);
  EXPECT_EQ(read.workspace->groups, (std::vector<std::string>{"Build", "Review"}));
  EXPECT_EQ(read.revision, "rev-1");
  EXPECT_EQ(read.administration, std::optional<bool>(true));
  ASSERT_EQ(read.rooms.size(), 2u);
  ASSERT_EQ(read.rooms[0].size(), 1u);  // the card with three colour channels is skipped
  // The colour is stored premultiplied by its alpha: red 255 at alpha 128 becomes 255 * 128 / 255
  // = 128, while alpha itself stays 128.
  EXPECT_EQ(read.rooms[0][0].color, (std::array<std::uint8_t, 4>{128, 0, 0, 128}));
  EXPECT_EQ(read.offers, (std::vector<ProviderOffer>{{ProviderChoice::Codex, true}, {ProviderChoice::Kiro, true}}));
  // The same value is not read again; an equal new value is.
  state.campus.rooms.clear();
  // The cached rooms were emptied by hand, so an empty list shows that the cached reading was
  // returned. Parsing the document again would have brought two rooms back.
  EXPECT_TRUE(campus_document(state, doc).rooms.empty());
  // The contents are the same but the tree is a new object, and that alone is enough for a fresh
  // reading.
  EXPECT_EQ(campus_document(state, workspace_document(true)).rooms.size(), 2u);
  // Kiro is startable only with the host's administration.
  EXPECT_EQ(campus_document(state, workspace_document(false)).offers,
            (std::vector<ProviderOffer>{{ProviderChoice::Codex, false}, {ProviderChoice::Kiro, false}}));
  // A null document replaces the previous reading, so a workspace read earlier does not linger in
  // the state.
  EXPECT_FALSE(campus_document(state, nullptr).workspace);
}

struct Window : testing::ViewHarness {
  Window() : ViewHarness(ImVec2(1000, 800)) {}
  void click_create_room() {
    // One frame has to be drawn first, because FindWindowByName returns null until the "host"
    // window exists and its ID is read on the next line.
    fixture.frame([&] { draw(); });
    // The id is built from the window, the pushed id and the label. Changing the label or the id
    // scope in the window makes this lookup fail, even if the button looks the same.
    const ImGuiID id = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"remote-create-room"}, "Create room");
    const auto at = ui::testing::find_item(fixture, id, ImRect(200, 40, 420, 200), 6, [&] { draw(); });
    // A failed ASSERT leaves only this helper, not the test that called it. The caller's next
    // expectations still run, after a click that never happened.
    ASSERT_TRUE(at) << "no Create room button";
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
  }
  void click_tab(const char* label) {
    // Draws the strip once so that the "host" window is there to take the id from.
    frame();
    const ImGuiID id = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"##remote-tabs"}, label);
    const auto at = ui::testing::find_item(fixture, id, ImRect(0, 20, 400, 110), 6, [&] { draw(); });
    ASSERT_TRUE(at) << "no tab " << label;
    ui::testing::click(fixture, at->x, at->y, [&] { draw(); });
  }
};

TEST(RemoteWorkspaceWindow, ConnectingWithoutDocumentsShowsOnlyTheHeading) {
  Window w;
  w.view = snapshot(std::string(kConnecting));
  w.fixture.frame([&] { w.draw(); });
  // The whole list is compared, so a tab, a notice or a room button drawn too early would fail
  // here.
  EXPECT_EQ(w.lines, (std::vector<std::string>{"api-server \xC2\xB7 Host", "Remote \xC2\xB7 Connecting…"}));
  EXPECT_TRUE(w.requested.empty());
}

// The heading names the host's workspace and computer, as the side panel's row does.
TEST(RemoteWorkspaceWindow, TheHeadingNamesTheHostsWorkspaceAndComputer) {
  Window w;
  w.view = snapshot("Connected directly", workspace_document(true));
  w.fixture.frame([&] {
    // This body calls the window directly, to change two fields of its input, so it empties the
    // recorded lines itself.
    w.lines.clear();
    RemoteWindowIo io = w.io();
    // Both names differ from the "api-server" and "Host" that the harness shows by default, so the
    // heading cannot pass by falling back to the snapshot's label.
    io.workspace_name = "alpha-repo";
    io.host_name = "Host box";
    show_remote_workspace(io, w.state);
  });
  ASSERT_GE(w.lines.size(), 2u);
  EXPECT_EQ(w.lines[0], "alpha-repo \xC2\xB7 Host box");
  EXPECT_EQ(w.lines[1], "Remote \xC2\xB7 Connected directly");
}

TEST(RemoteWorkspaceWindow, WithoutAdministrationTheHostsRoomsShowAndNothingIsSent) {
  Window w;
  w.view = snapshot("Connected directly", workspace_document(false));
  w.state.new_room_name = "Host room";
  w.fixture.frame([&] { w.draw(); });
  EXPECT_TRUE(w.shows("Remote \xC2\xB7 Connected directly"));
  EXPECT_TRUE(w.shows(window_text::kAdministrationDisabled));
  EXPECT_TRUE(w.shows("tab:Campus"));
  EXPECT_TRUE(w.shows("Team"));
  EXPECT_TRUE(w.shows("Create room (disabled)"));
  EXPECT_TRUE(w.shows("Room: Build | Reviewer"));
  EXPECT_TRUE(w.shows("Room: Review"));
  // Only the tabs this view draws are in the strip, in their order, after the side panel's pages.
  std::vector<std::string> tabs;
  for (const auto& l : w.lines)
    if (l.starts_with("tab:")) tabs.push_back(l);
  EXPECT_EQ(tabs, (std::vector<std::string>{"tab:History", "tab:Terminals", "tab:Campus", "tab:Tasks", "tab:Managers",
                                            "tab:Plans", "tab:Connections", "tab:Details"}));
  // Reading does not depend on administration: the frame still asks for the workspace and manager
  // documents, and only sending is off.
  EXPECT_EQ(w.requested.size(), 2u);
  // The disabled button is still found by its id and really clicked, so the empty list below shows
  // that the click was ignored, not that it missed.
  w.click_create_room();
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.state.new_room_name, "Host room");
}

// "Create room" drawn disabled says why while the pointer rests on it: the host's switch
// when its document says it is off, else that the host is offline or its administration
// unknown. Enabled, it has no note.
TEST(RemoteWorkspaceWindow, ADisabledCreateRoomSaysWhyOnHover) {
  struct Case {
    const char* name;
    std::string status;
    bool host_switch;
    std::optional<std::string_view> why;
  } const cases[] = {
      {"administration on", "Connected directly", true, std::nullopt},
      {"the host's switch off", "Connected directly", false, window_text::kAdministrationDisabled},
      {"the host offline", std::string(kReconnecting), true, "Host is offline or administration is disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so no hover or tooltip carries over from the case before.
    Window w;
    w.view = snapshot(c.status, workspace_document(c.host_switch));
    w.fixture.frame([&] { w.draw(); });
    const ImGuiID id = ui::testing::item_id(ImGui::FindWindowByName("host")->ID, {"remote-create-room"}, "Create room");
    const auto at = ui::testing::find_item(w.fixture, id, ImRect(200, 40, 420, 200), 6, [&] { w.draw(); });
    ASSERT_TRUE(at) << "no Create room button";
    // The pointer is moved before the frame because hovering is worked out while the button is
    // drawn.
    w.fixture.mouse(at->x, at->y);
    w.fixture.frame([&] { w.draw(); });
    const std::optional<std::string> tooltip = ui::testing::shown_tooltip_text();
    // The expected text is stripped of spaces to match the form in which the tooltip is read back.
    // An enabled button has to give nullopt, meaning no tooltip at all, which differs from an
    // empty one.
    EXPECT_EQ(tooltip, c.why ? std::optional<std::string>(ui::testing::without_spaces(*c.why)) : std::nullopt);
  }
}

TEST(RemoteWorkspaceWindow, CreateRoomSendsOneRoomActionAndTheReceiptIsItsOutcome) {
  Window w;
  w.view = snapshot("Connected directly", workspace_document(true));
  w.state.new_room_name = "Host room";
  w.fixture.frame([&] { w.draw(); });
  EXPECT_FALSE(w.shows(window_text::kAdministrationDisabled));
  EXPECT_TRUE(w.shows("Create room"));
  w.click_create_room();
  ASSERT_EQ(w.sent.size(), 1u);
  // The action carries the revision of the document that was on screen, "rev-1", so the host can
  // tell which state the click was made against.
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Room{"rev-1", actions::room::Create{"Host room"}})});
  // An accepted submission empties the draft at once, without waiting for the host's receipt.
  EXPECT_TRUE(w.state.new_room_name.empty());
  // The receipt is placed in the view by hand, as a reply from the host would appear in a later
  // snapshot.
  w.view.command_replies["cmd-1"] =
      sync::reply::CommandReceipt{"cmd-1", manager::CommandState::Completed, "Host room created"};
  w.fixture.frame([&] { w.draw(); });
  EXPECT_TRUE(w.shows("Completed: Host room created"));
}

// The name is the host's to judge: an empty one is sent as typed.
TEST(RemoteWorkspaceWindow, CreateRoomWithAnEmptyNameIsSentForTheHostToRefuse) {
  Window w;
  w.view = snapshot("Connected directly", workspace_document(true));
  w.click_create_room();
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0], actions::Action{(actions::Room{"rev-1", actions::room::Create{""}})});
}

TEST(RemoteWorkspaceWindow, ARefusedSubmissionIsTheStatusLineAndTheNameStays) {
  Window w;
  w.view = snapshot("Connected directly", workspace_document(true));
  w.state.new_room_name = "Host room";
  // Makes the harness turn the submission down with this text, so the action never reaches `sent`
  // and the draft has to survive for another try.
  w.refuse = "Waiting for host state";
  w.click_create_room();
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.state.status_line, "Waiting for host state");
  EXPECT_EQ(w.state.new_room_name, "Host room");
  w.fixture.frame([&] { w.draw(); });
  EXPECT_TRUE(w.shows("Waiting for host state"));
}

TEST(RemoteWorkspaceWindow, AReconnectingViewKeepsDrawingItsDocumentsWithSendingOff) {
  Window w;
  w.view = snapshot(std::string(kReconnecting), workspace_document(true));
  w.state.new_room_name = "Host room";
  w.fixture.frame([&] { w.draw(); });
  EXPECT_TRUE(w.shows("Remote \xC2\xB7 Reconnecting… Last synchronized view"));
  EXPECT_TRUE(w.shows("Room: Build | Reviewer"));
  // The document still says that administration is on. The button is disabled by the connection
  // status alone, which also stops the document requests.
  EXPECT_TRUE(w.shows("Create room (disabled)"));
  EXPECT_TRUE(w.requested.empty());
}

// A tab made current before the strip's first frame, or by a control (a desk opens
// Tasks, which this strip does not draw yet), stays current over the strip's next frames,
// and the strip still answers one click.
TEST(RemoteWorkspaceWindow, TheStripKeepsATabSetByAControlAndStillAnswersAClick) {
  // current_tab and previous_tab are kept as a byte while side_tab is a RemoteTab, so only the
  // first two are compared through this conversion.
  constexpr auto tab = [](RemoteTab t) { return static_cast<std::uint8_t>(t); };
  Window w;
  w.view = snapshot("Connected directly", workspace_document(true));
  w.state.current_tab = tab(RemoteTab::Details);
  // ImGui tab bars can apply a selection a frame late, so a strip that overwrites the current tab
  // might not show it after a single frame.
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Details));
  EXPECT_TRUE(w.shows(std::string(details_text::kSave)));
  // History goes to the side panel; the main view keeps its tab.
  choose_tab(w.state, RemoteTab::History);
  w.frame();
  EXPECT_EQ(w.state.side_tab, RemoteTab::History);
  EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Details));
  choose_tab(w.state, RemoteTab::Tasks);
  for (int i = 0; i < 3; ++i) w.frame();
  EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Tasks));
  // The previous tab is Details and not History: a page that went to the side panel leaves no mark
  // on the main view's tab history.
  EXPECT_EQ(w.state.previous_tab, tab(RemoteTab::Details));
  w.click_tab("Campus");
  EXPECT_EQ(w.state.current_tab, tab(RemoteTab::Campus));
  // A click on the strip moves the old tab into previous_tab just as choose_tab does.
  EXPECT_EQ(w.state.previous_tab, tab(RemoteTab::Tasks));
  w.frame();
  EXPECT_TRUE(w.shows("Team"));
}

// Indices start at zero, so a negative salt cannot meet one whatever the key is, the empty key and
// "local:0" included.
TEST(RemoteWorkspaceWindow, TheCampusSaltNeverEqualsALocalIndex) {
  for (std::string_view key : {"", "ws-api", "local:0", "a-much-longer-workspace-key-for-the-salt"})
    EXPECT_LT(remote_campus_salt(key), 0) << key;
  EXPECT_EQ(remote_campus_salt("ws-api"), remote_campus_salt("ws-api"));
}

}  // namespace
}  // namespace kestrane::remote
