// What the Application connections panel shows and sends, without drawing it.
#include "connections/panel_model.h"

#include <gtest/gtest.h>

namespace kestrane::connections {
namespace {

// Records what the panel asked for and answers with the refusal the test sets.
struct RecordingPort final : PanelPort {
  std::vector<ConnectionConfig> added;
  std::vector<std::pair<WorkspaceId, OwnerAccessAction>> applied;
  // An empty value stands for acceptance. The same answer goes to both calls until a test changes
  // it, so one port can refuse and later accept.
  std::optional<std::string> refusal;
  std::optional<std::string> add_connection(const ConnectionConfig& c) override {
    added.push_back(c);
    return refusal;
  }
  std::optional<std::string> apply(WorkspaceId w, OwnerAccessAction a) override {
    // Recorded before the answer is returned, so a test can inspect an action that was refused.
    applied.emplace_back(w, std::move(a));
    return refusal;
  }
};

TEST(PanelForm, BuildsTheRecordFromTrimmedTextsAndKeepsRepeatedCapabilities) {
  PanelState s;
  s.connection_id_input = " crm ";
  s.display_name_input = "\tCRM ";
  s.rerari_key_input = " fake:crm";
  // Split at commas this gives " read", " ", "write" and " read". The pieces are trimmed, the
  // blank one is dropped and the second "read" stays, so the order typed is the order requested.
  s.capabilities_input = " read, ,write, read";
  // A path of nothing but spaces must become an absent path, not an empty one.
  s.discovery_path_input = "   ";
  s.credential_path_input = " /c/cred ";
  s.allow_all_input = true;
  const ConnectionConfig c = config_from_form(s, 3);
  EXPECT_EQ(c.connection_id, "crm");
  EXPECT_EQ(c.display_name, "CRM");
  EXPECT_EQ(c.rerari_key, "fake:crm");
  EXPECT_EQ(c.requested_capabilities, (std::vector<std::string>{"read", "write", "read"}));
  EXPECT_FALSE(c.discovery_path);
  EXPECT_EQ(c.credential_path, "/c/cred");
  EXPECT_TRUE(c.allow_all_workspace_agents);
  // No form field supplies this value; the record has it without any input.
  EXPECT_EQ(c.client_name, "Corvane Kestrane");
}

TEST(PanelForm, ARefusedAddKeepsWhatWasTypedAndASuccessEmptiesTheTexts) {
  PanelState s;
  s.connection_id_input = "crm";
  s.capabilities_input = "read";
  s.allow_all_input = true;
  RecordingPort port;
  port.refusal = "Application connection ID already exists in this workspace";
  submit_add_form(s, port, 3);
  EXPECT_EQ(s.status_line, *port.refusal);
  EXPECT_EQ(s.connection_id_input, "crm");
  // The second submit reuses the form exactly as the refusal left it, which shows that nothing has
  // to be typed again to retry.
  port.refusal.reset();
  submit_add_form(s, port, 3);
  EXPECT_TRUE(s.status_line.empty());
  EXPECT_TRUE(s.connection_id_input.empty());
  EXPECT_TRUE(s.capabilities_input.empty());
  // Success empties the texts but leaves this choice as it was set.
  EXPECT_TRUE(s.allow_all_input);
}

TEST(PanelPairing, TheTokenLeavesTheFormWhateverHappensAndFormsAreKeptPerWorkspace) {
  PanelState s;
  // The key joins workspace and connection ID, so "crm" in workspace 3 and "crm" in workspace 4
  // are separate forms.
  s.pairing_inputs[{3, "crm"}] = PairingInput{" https://h/pair ", "tok en", " soon "};
  s.pairing_inputs[{4, "crm"}] = PairingInput{"other", "other-token", ""};
  RecordingPort port;
  port.refusal = "Application runtime is shutting down";
  submit_pairing(s, port, 3, "crm");
  EXPECT_EQ(s.status_line, "Application runtime is shutting down");
  const PairingInput& mine = s.pairing_inputs[PanelKey{3, "crm"}];
  // The port refused, yet the token is gone, while the endpoint still has its outer spaces:
  // trimming is applied to the action that is sent, not to the form.
  EXPECT_TRUE(mine.token.empty());
  EXPECT_EQ(mine.endpoint, " https://h/pair ");
  EXPECT_EQ((s.pairing_inputs[PanelKey{4, "crm"}].token), "other-token");
  const auto& pair = std::get<PairAction>(port.applied[0].second);
  EXPECT_EQ(pair.endpoint, "https://h/pair");
  EXPECT_EQ(pair.token.view(), "tok en");  // as typed
  EXPECT_EQ(pair.expiry_label, "soon");
  submit_pairing(s, port, 4, "crm");
  // The expiry text was empty, so the action carries no label at all.
  EXPECT_FALSE(std::get<PairAction>(port.applied[1].second).expiry_label);
}

TEST(PanelLines, AccessSessionsAndOutcomes) {
  ConnectionView view;
  view.config = new_connection_config(3, "crm", "CRM", "k");
  view.eligible = true;
  EXPECT_EQ(access_line(view), "Default caller access: eligible · requested capabilities: none");
  view.config.requested_capabilities = {"read", "write", "read"};
  view.eligible = false;
  EXPECT_EQ(access_line(view), "Default caller access: not eligible · requested capabilities: read, write, read");
  EXPECT_EQ(sessions_line(view), "0 active session(s)");
  std::vector<StatusEvent> events;
  // Workspace 3 gets these 20 events plus the "last" one below, 21 in all, and 16 lines are shown,
  // newest first: "last", then m19 down to m5. The workspace 4 event must be skipped before
  // counting; if it used up a line, the list would end at m6.
  for (int i = 0; i < 20; ++i) events.push_back({3, "crm", OutcomeClass::completed, "m" + std::to_string(i)});
  events.push_back({4, "crm", OutcomeClass::completed, "other"});
  // An event without a connection ID is labelled "workspace" in its line.
  events.push_back({3, std::nullopt, OutcomeClass::accepted, "last"});
  const auto lines = outcome_lines(events, 3);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0].text, "workspace · accepted · last");
  EXPECT_EQ(lines[1].text, "crm · completed · m19");
  EXPECT_EQ(lines[15].text, "crm · completed · m5");
  EXPECT_TRUE(outcome_lines({}, 3).empty());
}

TEST(PanelAgents, TheDefaultCallerAndEachCardsChoice) {
  EXPECT_EQ(default_caller({}), kOwnerAgent);
  const std::vector<PanelAgent> agents{{"Codex 5", 5, false}, {"Codex 7", 7, true}};
  EXPECT_EQ(default_caller(agents), 7u);
  PanelState s;
  // With no stored choice the card gets 5, the first agent listed, although the default caller for
  // the same list is 7.
  EXPECT_EQ(selected_agent(s, PanelKey{3, "crm"}, agents), 5u);
  s.selected_agents[PanelKey{3, "crm"}] = 99;  // no longer listed: the buttons still act on it
  EXPECT_EQ(selected_agent(s, PanelKey{3, "crm"}, agents), 99u);
  // The stored 99 belongs to workspace 3, so this key has no choice, and an empty list offers none
  // to fall back on.
  EXPECT_EQ(selected_agent(s, PanelKey{4, "crm"}, {}), std::nullopt);
}

}  // namespace
}  // namespace kestrane::connections
