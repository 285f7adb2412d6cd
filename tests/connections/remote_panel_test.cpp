// The Application connections panel of a workspace hosted elsewhere, without drawing: what
// it reads of the host's connections document, and the host actions its buttons queue.
#include "connections/remote_panel.h"

#include <gtest/gtest.h>

#include "json/record.h"

namespace kestrane::connections {
namespace {

// A text that fails to parse marks the test failed but does not stop it: the caller then goes on
// with a default-constructed value.
json::Value parsed(std::string_view text) {
  auto value = json::read_json_value(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

// The ID stays "crm" whatever workspace is passed, so crm(8) collides by name with the host's
// record and is refused for its workspace alone.
ConnectionConfig crm(WorkspaceId workspace) {
  ConnectionConfig c = new_connection_config(workspace, "crm", "CRM", "fake:crm");
  c.requested_capabilities = {"read"};
  return c;
}

// The host's document for workspace 7: "crm", whose record denies agent 5 though the host
// calls it eligible, with its revision.
json::Value host_document() {
  ConnectionView view;
  view.config = crm(7);
  view.config.denied_agents = {5};
  view.phase = ConnectionPhase::connected;
  view.active_sessions = 2;
  view.eligible = true;
  view.last_error = "Application sidecar rejected connection";
  json::Value doc = json::Value::object();
  doc["connections"] = json::Value::array({write_connection_view(view)});
  doc["events"] = json::Value::array();
  doc["revisions"] = json::Value::object();
  // The same 64 letters are rebuilt in the owner-action test, where the queued action must carry
  // exactly this revision.
  doc["revisions"]["crm"] = std::string(64, 'a');
  doc["pending"] = 0;
  return doc;
}

// The context points at the two members beside it. An edit to doc is therefore seen by the next
// read, and queued actions appear in outgoing. A copy of this struct would still point into the
// original, so the tests build one in place. The closing true switches administration on.
struct Queue {
  json::Value doc = host_document();
  std::vector<actions::Action> outgoing;
  RemoteConnectionContext context{&doc, &outgoing, 7, true};
};

TEST(RemotePanelReading, CardsAreTheHostsViewsWithTheEligibilityOfThisViewersCaller) {
  Queue q;
  // Workspace 7 seen by agent 5. The host's view says eligible, but the viewer's own eligibility
  // is worked out again from the record, where 5 is denied.
  const auto for_five = read_remote_connections(q.context, 7, 5);
  ASSERT_EQ(for_five.size(), 1u);
  EXPECT_FALSE(for_five[0].eligible);  // denied in the record, whatever the host said
  EXPECT_EQ(for_five[0].phase, ConnectionPhase::connected);
  EXPECT_EQ(for_five[0].active_sessions, 2u);
  EXPECT_EQ(for_five[0].last_error, "Application sidecar rejected connection");
  EXPECT_TRUE(read_remote_connections(q.context, 7, 1)[0].eligible);  // allowed by default
  // With the default allowance off, only the list decides: 3 is on it and becomes eligible, while
  // 1, eligible a moment ago, is not.
  q.doc["connections"][0]["config"]["allowAllWorkspaceAgents"] = false;
  q.doc["connections"][0]["config"]["allowedAgents"] = json::Value::array({3});
  EXPECT_TRUE(read_remote_connections(q.context, 7, 3)[0].eligible);
  EXPECT_FALSE(read_remote_connections(q.context, 7, 1)[0].eligible);

  // Another workspace, a missing list, another form or one bad element: no cards at all.
  EXPECT_TRUE(read_remote_connections(q.context, 8, 1).empty());
  Queue bad;
  // The first element is still well formed, yet it is dropped along with the malformed second one.
  // The list is read as a whole or not at all.
  bad.doc["connections"].push_back(parsed(R"({"config":{},"phase":"connected"})"));
  EXPECT_TRUE(read_remote_connections(bad.context, 7, 1).empty());
  bad.doc["connections"] = json::Value::object();
  EXPECT_TRUE(read_remote_connections(bad.context, 7, 1).empty());
  bad.doc.erase("connections");
  EXPECT_TRUE(read_remote_connections(bad.context, 7, 1).empty());
}

// The pending count falls back to 0 for anything but a non-negative integer, so a text, a
// negative, a fraction and null look the same as an idle host. A problem line that is not a text
// counts as absent.
TEST(RemotePanelReading, PendingCountsOnlyAsANonNegativeIntegerAndProblemsOnlyAsTexts) {
  struct Case {
    const char* pending;
    std::size_t count;
  } const cases[] = {{"3", 3}, {"0", 0}, {"\"3\"", 0}, {"-1", 0}, {"1.5", 0}, {"null", 0}};
  Queue built;
  // The cases below come from the parser instead, so between them the reader is tried on numbers
  // from both sources.
  built.doc["pending"] = 4;  // a signed integer of a document made in memory
  EXPECT_EQ(remote_panel_data(built.context, 7, 1).pending, 4u);
  for (const Case& c : cases) {
    Queue q;
    q.doc["pending"] = parsed(c.pending);
    EXPECT_EQ(remote_panel_data(q.context, 7, 1).pending, c.count) << c.pending;
  }
  Queue q;
  // A number stands where a text belongs. It must not be turned into "5", and it must not spoil
  // the startup error read from the same document.
  q.doc["artifact_error"] = 5;
  q.doc["startup_error"] = "Application connection metadata preserved, not overwritten: BOM";
  const PanelData data = remote_panel_data(q.context, 7, 1);
  EXPECT_FALSE(data.artifact_error);  // the ready line shows
  EXPECT_EQ(data.startup_error, "Application connection metadata preserved, not overwritten: BOM");
}

// Events are numbered 0 to 39 in the order they were appended. Keeping the last 16 leaves 24 to
// 39, and reversing them puts 39 in front and 24 at the back.
TEST(RemotePanelReading, FortyEventsShowTheLastSixteenNewestFirst) {
  Queue q;
  for (int i = 0; i < 40; ++i)
    q.doc["events"].push_back(write_status_event({7, "crm", OutcomeClass::completed, "event " + std::to_string(i)}));
  const auto events = read_remote_connection_events(q.context, 7);
  ASSERT_EQ(events.size(), 40u);
  const auto lines = outcome_lines(events, 7);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.front().text, "crm · completed · event 39");
  EXPECT_EQ(lines.back().text, "crm · completed · event 24");
  EXPECT_TRUE(read_remote_connection_events(q.context, 9).empty());
  // This makes 41 events of which 40 are good, and still none is returned, the same rule as for
  // the cards.
  q.doc["events"].push_back(parsed(R"({"workspace_id":7})"));
  EXPECT_TRUE(read_remote_connection_events(q.context, 7).empty());
}

TEST(RemotePanelQueue, AnAddIsOneRegisterConnectionWithTheStoredRecord) {
  Queue q;
  // An empty optional means the action was queued. A refusal comes back as the text to show.
  EXPECT_EQ(queue_remote_connection_metadata(q.context, crm(7)), std::nullopt);
  ASSERT_EQ(q.outgoing.size(), 1u);
  const auto* add = std::get_if<actions::RegisterConnection>(&q.outgoing[0]);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->config, write_connection_config(crm(7)));
  EXPECT_EQ(add->config.at("workspaceId"), 7u);  // the host targets the record by it

  // Administration is still on here, so the workspace alone causes this refusal. The next one uses
  // the right workspace with administration off, and the final size check shows that neither added
  // anything to the queue.
  EXPECT_EQ(queue_remote_connection_metadata(q.context, crm(8)), "Remote connection workspace changed");
  q.context.administration = false;
  EXPECT_EQ(queue_remote_connection_metadata(q.context, crm(7)), "Host connection administration is unavailable");
  EXPECT_EQ(q.outgoing.size(), 1u);
}

TEST(RemotePanelQueue, EveryOwnerActionCarriesTheConnectionsRevisionOrIsRefused) {
  const std::string revision(64, 'a');
  // What the owner pressed, beside what must travel to the host. The connection ID leaves the
  // action itself and moves to the envelope around it, next to the revision.
  struct Case {
    OwnerAccessAction owner;
    actions::ConnectionAction sent;
  };
  std::vector<Case> cases;
  // The token enters as secret bytes and leaves as plain text inside the queued pairing. The
  // second pairing has no expiry and must stay without one rather than gain an empty text.
  cases.push_back({PairAction{"crm", "wss://host", platform::SecretBytes("one-time"), "tomorrow"},
                   actions::connection::Pair{"wss://host", "one-time", "tomorrow"}});
  cases.push_back({PairAction{"crm", "wss://host", platform::SecretBytes("t"), std::nullopt},
                   actions::connection::Pair{"wss://host", "t", std::nullopt}});
  cases.push_back({ReconnectAction{"crm"}, actions::connection::Reconnect{}});
  cases.push_back({DisconnectAction{"crm"}, actions::connection::Disconnect{}});
  cases.push_back({ForgetAction{"crm"}, actions::connection::Forget{}});
  cases.push_back({CloseSessionAction{"crm", 4}, actions::connection::CloseSession{4}});
  cases.push_back({DenyAction{"crm", 5}, actions::connection::Deny{5}});
  cases.push_back({RemoveAction{"crm", 6}, actions::connection::Remove{6}});
  cases.push_back({RegrantAction{"crm", 7}, actions::connection::Regrant{7}});
  // Not const, because each owner action is moved out into the call. The expected action is a
  // separate member and stays whole for the comparison.
  for (Case& c : cases) {
    Queue q;
    EXPECT_EQ(queue_remote_connection_action(q.context, 7, std::move(c.owner)), std::nullopt);
    ASSERT_EQ(q.outgoing.size(), 1u);
    EXPECT_EQ(q.outgoing[0], (actions::Action{actions::Connection{"crm", revision, c.sent}}));
  }

  // Each row breaks one thing in a fresh queue. The three revision rows differ in where the
  // document falls short (no entry, an entry of the wrong type, no table) but must give the same
  // text.
  struct Refusal {
    const char* what;
    std::function<void(Queue&)> change;
    WorkspaceId workspace;
    std::string_view text;
  } const refusals[] = {
      {"administration off", [](Queue& q) { q.context.administration = false; }, 7,
       "Host connection administration is unavailable"},
      {"another workspace", [](Queue&) {}, 8, "Remote connection workspace changed"},
      {"no revision", [](Queue& q) { q.doc["revisions"].erase("crm"); }, 7, "Host registration revision unavailable"},
      {"a revision not a text", [](Queue& q) { q.doc["revisions"]["crm"] = 3; }, 7,
       "Host registration revision unavailable"},
      {"no revisions", [](Queue& q) { q.doc.erase("revisions"); }, 7, "Host registration revision unavailable"},
  };
  for (const Refusal& r : refusals) {
    Queue q;
    r.change(q);
    // The deny action is valid in itself, so the refusal can only come from the row's change or
    // its workspace.
    EXPECT_EQ(queue_remote_connection_action(q.context, r.workspace, DenyAction{"crm", 5}), r.text) << r.what;
    EXPECT_TRUE(q.outgoing.empty()) << r.what;
  }
}

TEST(RemotePanelQueue, WithoutARevisionTheButtonsAndPairingAreRefusedWhileTheAddStillQueues) {
  Queue q;
  // The table is there but empty, as for a connection whose revision the host has not given.
  q.doc["revisions"] = json::Value::object();
  RemotePanelPort port(q.context);
  PanelState s;
  const PanelKey key{7, "crm"};
  s.pairing_inputs[key] = {"wss://host", "planted-token", "soon"};
  // Pairing needs the revision and is refused. Only the token is wiped from the inputs. The
  // endpoint stays, so the owner has to type just the token again.
  submit_pairing(s, port, 7, "crm");
  EXPECT_EQ(s.status_line, "Host registration revision unavailable");
  EXPECT_TRUE(s.pairing_inputs[key].token.empty());  // gone whether queued or refused
  EXPECT_EQ(s.pairing_inputs[key].endpoint, "wss://host");
  EXPECT_TRUE(q.outgoing.empty());

  s.connection_id_input = "erp";
  s.display_name_input = "ERP";
  s.rerari_key_input = "fake:erp";
  // A new connection has no revision yet, so adding must work without one. Success also clears the
  // earlier refusal from the status line and empties the ID input.
  submit_add_form(s, port, 7);
  EXPECT_TRUE(s.status_line.empty());
  EXPECT_TRUE(s.connection_id_input.empty());
  ASSERT_EQ(q.outgoing.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<actions::RegisterConnection>(q.outgoing[0]));

  // One letter is enough: the panel passes the host's text on without asking for a certain length.
  // The port sees this edit although it was built earlier.
  q.doc["revisions"]["crm"] = "r";
  // The refused attempt emptied the token, so it is set again. The expiry was left in place and
  // reaches the action below as "soon".
  s.pairing_inputs[key].token = "planted-token";
  submit_pairing(s, port, 7, "crm");
  EXPECT_TRUE(s.status_line.empty());
  EXPECT_TRUE(s.pairing_inputs[key].token.empty());
  ASSERT_EQ(q.outgoing.size(), 2u);
  // Index 1, because the add queued above is still at index 0.
  const auto& pair = std::get<actions::connection::Pair>(std::get<actions::Connection>(q.outgoing[1]).action);
  EXPECT_EQ(pair.token, "planted-token");  // it travels only inside the action
  EXPECT_EQ(pair.expires, "soon");
}

// Seven elements go in and three come out: 4, 9 and 2. The negative ID, the missing ID, the
// missing name and the bare text are skipped one by one, unlike the cards, where one bad element
// empties the list.
TEST(RemotePanelAgents, TheManagersAgentsWithAnIdAndANameInTheirOrder) {
  const json::Value agents = parsed(
      R"([{"id":4,"display_name":"Builder","active":false},{"id":9,"display_name":"Scout","active":true},)"
      R"({"id":-1,"display_name":"Bad"},{"display_name":"No id"},{"id":3},"text",{"id":2,"display_name":"Odd","active":"yes"}])");
  const auto list = remote_panel_agents(&agents);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Builder");
  EXPECT_FALSE(list[0].running);
  EXPECT_EQ(list[1].agent_id, 9u);
  EXPECT_TRUE(list[1].running);
  // "yes" is not a boolean, so this agent is kept but counts as not running.
  EXPECT_FALSE(list[2].running);
  // Builder comes first in the list but is not running, so the choice passes over it to Scout.
  EXPECT_EQ(default_caller(list), 9u);
  // No document and a document of another form both give an empty list, so the caller needs no
  // check of its own.
  EXPECT_TRUE(remote_panel_agents(nullptr).empty());
  const json::Value object = json::Value::object();
  EXPECT_TRUE(remote_panel_agents(&object).empty());
}

}  // namespace
}  // namespace kestrane::connections
