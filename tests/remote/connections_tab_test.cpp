// The remote view's Connections tab in real Dear ImGui frames over fake viewer snapshots:
// the host's application connections drawn from its documents, the document asked for
// once a second, and each button, clicked once, sending one host action or saying why not.
#include <gtest/gtest.h>

#include <map>

#include <imgui.h>
#include <imgui_internal.h>

#include "connections/store.h"
#include "json/record.h"
#include "remote/window/window.h"
#include "remote/window_support.h"
#include "store/settings_json.h"
#include "ui/imgui_fixture.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;
using ui::testing::ImGuiFixture;
namespace cx = connections;

using testing::parsed;

using testing::shared;

// With administration false the connection buttons refuse and give that as the reason, even though
// the connections document carries a revision.
sync::SharedTree connections_workspace_document(bool administration) {
  return shared(testing::api_server_workspace(administration));
}

// The host's connections document: "crm", denying agent 9 although the host calls it
// eligible, 40 events, and the revision unless left out.
json::Value connections_document(bool with_revision = true) {
  cx::ConnectionView view;
  view.config = cx::new_connection_config(7, "crm", "CRM", "fake:crm");
  view.config.requested_capabilities = {"read", "write"};
  view.config.denied_agents = {9};
  view.phase = cx::ConnectionPhase::connected;
  view.active_sessions = 1;
  view.eligible = true;
  json::Value doc = json::Value::object();
  doc["connections"] = json::Value::array({cx::write_connection_view(view)});
  doc["events"] = json::Value::array();
  // Forty is more than the panel lists: the drawing test finds events 24 to 39, the newest 16, and
  // not event 23.
  for (int i = 0; i < 40; ++i)
    doc["events"].push_back(cx::write_status_event({7, "crm", cx::OutcomeClass::completed, "event " + std::to_string(i)}));
  doc["pending"] = 2;
  doc["revisions"] = json::Value::object();
  // An action on a connection carries its revision back to the host, so the Deny test can compare
  // this string whole. When it is left out, the revisions object is still there but empty, and the
  // buttons refuse.
  if (with_revision) doc["revisions"]["crm"] = std::string(64, 'c');
  return doc;
}

// Plays the viewer around the tab. The base supplies the snapshot in `view`, the clock `now`, and
// the records of what was drawn, requested and sent; this type fills the snapshot, draws frames
// from it and clicks controls by the names the view gives them.
struct Tab : testing::RecordingView {
  ImGuiFixture fixture{ImVec2(1100, 1400), true};
  WorkspaceUiState state;
  std::map<std::string, ImRect> controls;

  // Passing nullopt leaves the Connections key out of the snapshot altogether, which is not the
  // same as a document that lists no connections.
  explicit Tab(bool administration = true, std::optional<json::Value> connections = connections_document()) {
    view.workspace_key = "ws-api";
    view.status = "Connected directly";
    view.records = std::make_shared<const sync::RecordSet>();
    view.documents[sync::encode_document_key(sync::doc::Workspace{})] = connections_workspace_document(administration);
    view.documents[sync::encode_document_key(sync::doc::Manager{})] = shared(parsed(
        R"({"agents":[{"id":4,"display_name":"Builder","active":false},{"id":9,"display_name":"Scout","active":true}]})"));
    if (connections) set_connections(std::move(*connections));
    state.current_tab = static_cast<std::uint8_t>(RemoteTab::Connections);
  }
  void set_connections(json::Value doc) {
    view.documents[sync::encode_document_key(sync::doc::Connections{})] = shared(std::move(doc));
  }
  void draw() {
    // Emptied first, so that `lines` describes the latest draw and text from an earlier one cannot
    // satisfy or spoil a check.
    lines.clear();
    RemoteWindowIo io = io_of();
    // Dear ImGui's GetItemRect calls speak of the item submitted last, so the view has to name a
    // control straight after drawing it. Entries are overwritten but not erased: a name in
    // `controls` means the control was drawn at some time, not that it is still on screen.
    io.note_control = [this](std::string_view name) {
      controls[std::string(name)] = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    };
    show_remote_workspace(io, state);
  }
  // One click in the middle of the control, where the last frame drew it.
  void click(const std::string& name) {
    // This frame brings the positions up to date, and the one after the click draws its result, so
    // that a message it caused can be read. A missing name ends this function but not the calling
    // test, which is why callers check `sent` themselves.
    fixture.frame([&] { draw(); });
    auto it = controls.find(name);
    ASSERT_NE(it, controls.end()) << name;
    const ImVec2 at = it->second.GetCenter();
    ui::testing::click(fixture, at.x, at.y, [&] { draw(); });
    fixture.frame([&] { draw(); });
  }
  // Reads are matched on the Connections key, so requests for other documents in the same frame do
  // not count.
  std::size_t connection_reads() const {
    const std::string key = sync::encode_document_key(sync::doc::Connections{});
    std::size_t n = 0;
    for (const auto& r : requested)
      if (const auto* read = std::get_if<sync::control::Read>(&r); read && read->id == key) ++n;
    return n;
  }
};

TEST(RemoteConnectionsTab, DrawsTheHostsPanelAndAsksForItsDocumentOnceASecond) {
  Tab t;
  t.fixture.frame([&] { t.draw(); });
  EXPECT_TRUE(t.shows("tab:Connections"));
  EXPECT_EQ(t.connection_reads(), 1u);
  // The clock is moved by hand, so the interval is checked at its edge without waiting: after 999
  // ms there is still one read, and at exactly 1000 ms the second goes out.
  t.now += 999ms;
  t.fixture.frame([&] { t.draw(); });
  EXPECT_EQ(t.connection_reads(), 1u);
  t.now += 1ms;
  t.fixture.frame([&] { t.draw(); });
  EXPECT_EQ(t.connection_reads(), 2u);

  EXPECT_TRUE(t.shows("Packaged sidecar and Loomwright are ready"));
  EXPECT_TRUE(t.shows("Updating application connections…"));
  EXPECT_TRUE(t.shows("CRM"));
  EXPECT_TRUE(t.shows("connected"));
  EXPECT_TRUE(t.shows("1 active session(s)"));
  // The default caller is the first running agent, Scout (9), whom the record denies.
  EXPECT_TRUE(t.shows("Default caller access: not eligible · requested capabilities: read, write"));
  EXPECT_TRUE(t.shows("crm · completed · event 39"));
  EXPECT_TRUE(t.shows("crm · completed · event 24"));
  EXPECT_FALSE(t.shows("crm · completed · event 23"));
  EXPECT_TRUE(t.controls.contains("connections.card.crm.deny"));
}

TEST(RemoteConnectionsTab, WithoutItsDocumentOrAWorkspaceIdTheTabIsEmpty) {
  Tab t(true, std::nullopt);
  t.fixture.frame([&] { t.draw(); });
  // A missing document is still asked for; otherwise the tab could never fill.
  EXPECT_EQ(t.connection_reads(), 1u);
  EXPECT_FALSE(t.shows("Packaged sidecar and Loomwright are ready"));
  EXPECT_FALSE(t.controls.contains("connections.add.submit"));

  Tab other;
  // The id is the string "7" rather than a number, which does not count as a workspace id. The
  // connections document is still in the snapshot, so it is the id that keeps CRM from being
  // drawn.
  other.view.documents[sync::encode_document_key(sync::doc::Workspace{})] =
      shared(parsed(R"({"workspace":{"id":"7"},"administration":true})"));
  other.fixture.frame([&] { other.draw(); });
  EXPECT_FALSE(other.shows("CRM"));

  // Not connected: the kept documents are drawn, nothing is asked for.
  Tab offline;
  offline.view.status = "Reconnecting… Last synchronized view";
  offline.fixture.frame([&] { offline.draw(); });
  EXPECT_EQ(offline.connection_reads(), 0u);
  EXPECT_TRUE(offline.shows("CRM"));
}

TEST(RemoteConnectionsTab, OneClickOnDenyAccessSendsOneConnectionActionWithTheRevision) {
  Tab t;
  t.click("connections.card.crm.deny");
  ASSERT_EQ(t.sent.size(), 1u);
  // Deny names agent 4, which the record does not deny yet, and not the default caller 9, which it
  // does. The revision is the one in the host's document, unchanged.
  EXPECT_EQ(t.sent[0], (actions::Action{actions::Connection{"crm", std::string(64, 'c'), actions::connection::Deny{4}}}));
  EXPECT_FALSE(t.shows("Host registration revision unavailable"));
}

TEST(RemoteConnectionsTab, RefusedButtonsSayWhyAndSendNothing) {
  // Administration is on here and the revision is missing; the second case has the revision and no
  // administration. That ties each message to one cause.
  Tab stale(true, connections_document(false));
  stale.click("connections.card.crm.disconnect");
  EXPECT_TRUE(stale.sent.empty());
  EXPECT_TRUE(stale.shows("Host registration revision unavailable"));

  Tab viewing(false);
  viewing.click("connections.card.crm.reconnect");
  EXPECT_TRUE(viewing.sent.empty());
  EXPECT_TRUE(viewing.shows("Host connection administration is unavailable"));
}

TEST(RemoteConnectionsTab, OneClickOnAddSendsTheRecordAndEmptiesTheForm) {
  Tab t;
  cx::PanelState& form = t.state.connections.panel;
  form.connection_id_input = "erp";
  form.display_name_input = "ERP";
  form.rerari_key_input = "fake:erp";
  // Commas split the list, spaces are trimmed and empty parts dropped, while order and duplicates
  // are kept, so this text becomes read, write, read.
  form.capabilities_input = " read, ,write, read";
  t.click("connections.add.submit");
  ASSERT_EQ(t.sent.size(), 1u);
  const auto* add = std::get_if<actions::RegisterConnection>(&t.sent[0]);
  ASSERT_TRUE(add);
  auto record = cx::read_connection_config(add->config);
  ASSERT_TRUE(record);
  // The workspace id was not entered in the form; the tab supplies it.
  EXPECT_EQ(record->workspace_id, 7u);
  EXPECT_EQ(record->connection_id, "erp");
  EXPECT_EQ(record->requested_capabilities, (std::vector<std::string>{"read", "write", "read"}));
  EXPECT_TRUE(form.connection_id_input.empty());
  EXPECT_TRUE(form.capabilities_input.empty());
}

TEST(RemoteConnectionsTab, PairingSendsTheTokenOnceAndKeepsNoCopy) {
  Tab t;
  // Opens the section with the pairing inputs and button, which have to be drawn before they can
  // be clicked.
  t.click("connections.card.crm.pair-section");
  ASSERT_TRUE(t.controls.contains("connections.card.crm.pair"));
  const cx::PanelKey key{7, "crm"};
  cx::PairingInput& input = t.state.connections.panel.pairing_inputs[key];
  // The last field is the expiry label; left empty, it becomes the nullopt in `expires` below.
  input = {"wss://host.example/pair", "planted-token-5150", ""};
  t.click("connections.card.crm.pair");
  ASSERT_EQ(t.sent.size(), 1u);
  const auto& pair = std::get<actions::connection::Pair>(std::get<actions::Connection>(t.sent[0]).action);
  EXPECT_EQ(pair.token, "planted-token-5150");
  EXPECT_EQ(pair.endpoint, "wss://host.example/pair");
  EXPECT_EQ(pair.expires, std::nullopt);
  EXPECT_TRUE(t.state.connections.panel.pairing_inputs[key].token.empty());
  // The token must not turn up as drawn text either. These lines come from the last draw, made
  // after the pairing was sent.
  for (const auto& line : t.lines) EXPECT_EQ(line.find("planted-token"), std::string::npos) << line;
}

// Whether Dear ImGui's editing state holds `text` anywhere in its buffers' room.
bool editing_state_holds(std::string_view text) {
  const ImGuiInputTextState& s = ImGui::GetCurrentContext()->InputTextState;
  std::string wide_low_bytes;
  // The whole capacity is read, not just the size, because an ImVector that shrinks keeps its
  // allocation and the old characters in it. TextW has one wide character per element, so for
  // ASCII the low bytes give the text back.
  for (int i = 0; i < s.TextW.Capacity; ++i) wide_low_bytes += static_cast<char>(s.TextW.Data[i] & 0xFF);
  // An ImVector that was never filled has a null Data, which std::string must not be built from.
  const auto room = [](const ImVector<char>& v) { return std::string(v.Data ? v.Data : "", v.Data ? v.Capacity : 0); };
  for (const std::string& bytes : {wide_low_bytes, room(s.TextA), room(s.InitialTextA)})
    if (bytes.find(text) != std::string::npos) return true;
  return false;
}

TEST(RemoteConnectionsTab, ATokenLeftForAnotherFieldLeavesNoCopyInTheEditingState) {
  Tab t;
  t.click("connections.card.crm.pair-section");
  const cx::PairingInput& input = t.state.connections.panel.pairing_inputs[cx::PanelKey{7, "crm"}];
  // The characters are just queued here; the focused field takes them when a frame is drawn.
  const auto type = [&](const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    t.fixture.frame([&] { t.draw(); });
    t.fixture.frame([&] { t.draw(); });
  };
  t.click("connections.card.crm.token");
  type("planted-token-5150");
  ASSERT_EQ(input.token, "planted-token-5150");
  // Proves that the search can find the token, without which the later EXPECT_FALSE would mean
  // nothing. It looks for the tail because "soon" written over the start of the same buffer would
  // leave "soon", a zero byte and "ed-token-5150": a search for the full token would miss that.
  ASSERT_TRUE(editing_state_holds("token-5150"));  // being edited
  t.click("connections.card.crm.expiry");
  type("soon");
  EXPECT_EQ(input.expiry_label, "soon");
  EXPECT_FALSE(editing_state_holds("token-5150"));
  EXPECT_EQ(input.token, "planted-token-5150");  // the form keeps it until it is sent
  // Back in the token field, the form's token is edited again.
  t.click("connections.card.crm.token");
  // The field has to be refilled from the form: its 18 characters and then the typed 9. Had the
  // form lost the token along with the editing state, the result would be "9" alone.
  type("9");
  EXPECT_EQ(input.token, "planted-token-51509");
}

}  // namespace
}  // namespace kestrane::remote
