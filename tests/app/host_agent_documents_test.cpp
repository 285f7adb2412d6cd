// The documents a host projects about one agent and the provider session commands that
// check their revision, on conversations whose Codex and ACP sessions run over in-memory
// transports: golden files of the four documents, what moves the provider revision, and
// a table of each command family's refusals and sends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "acp/settings.h"
#include "acp/support.h"
#include "app/app_fixture.h"
#include "app/host_agent_documents.h"
#include "app/host_commands.h"
#include "app/host_projections.h"
#include "app/manager_host.h"
#include "app/workspace_actions.h"
#include "app/workspace_windows.h"
#include "acp/requests.h"
#include "codex/turns.h"
#include "json/digest.h"
#include "codex/support.h"
#include "console/console.h"
#include "json/record.h"
#include "manager/formats/snapshot.h"
#include "support/golden.h"

namespace kestrane::app {
namespace {

using testing::Harness;

// Each test gets a fresh app and fills it itself: codex_agent or acp_agent builds a conversation,
// add hands it to the app, and the document and command helpers then look it up by agent id. A
// test that needs an agent without a session adds base alone.
struct AgentDocuments : ::testing::Test {
  Harness h;
  platform::TestClock clock;
  // The two wire pointers do not own anything. The builder sets them before the session takes the
  // transport, so they are null until codex_agent or acp_agent has run, and a second call to the
  // same builder points them at the newer transport. They stay usable while the session keeps its
  // process.
  codex::testing::FakeTransport* codex_wire = nullptr;
  acp::testing::FakeTransport* acp_wire = nullptr;

  App& app() { return *h.app; }
  store::WorkspaceId ws() { return app().settings.workspaces[0].id; }
  // The index is the order of the add calls, not the agent id: after adding 11, 12 and 13,
  // agent(2) is 13. The at call throws on an index out of range, while the result of as_structured
  // is dereferenced unchecked, so the entry must be a structured agent.
  console::AgentConversation& agent(std::size_t i) { return as_structured(app().conversations.at(i).get())->conversation(); }

  // The conversation is moved into a heap-allocated StructuredAgent, so the returned reference
  // still holds when a later add makes the vector grow. Tests rely on this when they keep
  // references to two agents and edit them after both were added. The workspace argument is an
  // index into settings.workspaces, not a workspace id.
  console::AgentConversation& add(console::AgentConversation c, std::size_t workspace = 0) {
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), workspace));
    return agent(app().conversations.size() - 1);
  }

  // A conversation with neither a Codex nor an ACP session. Its generation of 2 is the incarnation
  // that the commands below must carry as their second value; another number there is refused.
  static console::AgentConversation base(std::string name, store::AgentId id) {
    console::AgentConversation c;
    c.display_name = std::move(name);
    c.agent_id = id;
    c.generation = 2;
    c.environment = "Local · Linux";
    c.group = {0, 0};
    c.model = "gpt-a";
    c.account_id = 4;
    c.console.display_name = c.display_name;
    // The console keeps its own copy of the provider name, so a builder that changes the provider
    // afterwards has to set it in both places, as acp_agent does.
    c.console.provider = c.provider;
    return c;
  }

  // Builds a ready Codex session with an open thread, two advertised models and two requests
  // waiting for an answer. Several refusals depend on exactly this state: the thread already
  // exists, gpt-z is not in the list, and the two requests take different kinds of answer.
  console::AgentConversation codex_agent(store::AgentId id) {
    console::AgentConversation c = base("Codex 1", id);
    codex::CodexSession s;
    auto wire = std::make_unique<codex::testing::FakeTransport>();
    // The raw pointer is taken before the move below empties the unique_ptr. The transport object
    // itself does not move, so the pointer stays good.
    codex_wire = wire.get();
    wire->tail = "warning: retrying the model request";
    s.process = std::move(wire);
    s.clock = &clock;
    s.ready = true;
    s.ever_ready = true;
    s.thread_id = "thr_1";
    s.model = "gpt-a";
    s.model_names = {{"gpt-a", "GPT A"}, {"gpt-b", "GPT B"}};
    // The two models share no effort: gpt-a is the default with low and medium, gpt-b has high
    // alone. A test can therefore tell from the efforts which entry was chosen, and low stops
    // being a legal value once gpt-b is selected.
    s.model_entries = {{"gpt-a", true, "medium", {{"low", "Fast"}, {"medium", "Balanced"}}},
                       {"gpt-b", false, std::nullopt, {{"high", "Deep"}}}};
    s.selected_effort = "low";
    s.last_turn_total_tokens = 1200;
    s.model_context_window = 200000;
    s.rate_limits = json::Value{{"primary", {{"used_percent", 12}}}};
    // One request has a number as its id and the other a string, because a provider may use either
    // and the answer has to return the id in the same JSON type.
    s.interactive_requests.push_back(
        {"item/commandExecution/requestApproval", 7, json::Value{{"command", "touch x"}, {"reason", "asked"}}});
    s.interactive_requests.push_back({"item/tool/requestUserInput", "q-1",
                                      json::Value{{"questions", json::Value::array({{{"id", "colour"},
                                                                                     {"question", "Which colour?"}}})}}});
    c.codex = std::move(s);
    c.reasoning_effort = "low";
    return c;
  }

  // Builds an initialized ACP session with an open session id, so session setup is refused as
  // already done. It starts from base and replaces what differs for this provider.
  console::AgentConversation acp_agent(store::AgentId id) {
    console::AgentConversation c = base("OpenCode 1", id);
    c.provider = "OpenCode";
    c.provider_kind = store::ProviderKind::OpenCode;
    c.console.provider = c.provider;
    // Emptied so that the conversation's own model cannot supply a value. When the template test
    // finds fake/fake-model in the new template, it must have come from the session.
    c.model = "";
    acp::AcpSession s;
    auto wire = std::make_unique<acp::testing::FakeTransport>();
    acp_wire = wire.get();
    // The same key appears in the output tail and in secret_values below. The masking in the
    // diagnostics document is tested by that match, so the two strings must be changed together.
    wire->tail = "token sk-test-123 refused";
    s.process = std::move(wire);
    s.secret_values = {"sk-test-123"};
    s.clock = &clock;
    s.flavour = acp::AcpFlavour::OpenCode;
    s.initialized = true;
    s.session_id = "ses_1";
    s.modes = {{"build", "Build"}, {"plan", "Plan"}};
    s.current_mode = "build";
    s.models = {{"fake/fake-model", "Fake Model"}, {"fake/other", "Other"}};
    s.current_model = "fake/fake-model";
    // This option has the id effort and is addressed in commands as config:effort. The plain name
    // effort is refused for this session, which the refusal table checks.
    s.config_options = {{"effort", "Effort", "thought_level", "low", {{"low", "Low", ""}, {"high", "High", "More thought"}}}};
    // Answers name an option by its id, allow or reject. The label Allow differs from the id in
    // case alone, which lets a test show that labels are not accepted.
    s.pending_permissions.push_back(
        {"perm-1", "Run touch x", {{"allow", "Allow", "allow_once"}, {"reject", "Reject", "reject_once"}}});
    s.tool_calls = {{"call_1", "touch x"}};
    s.activity_lines = {"Running touch x"};
    s.used_tokens = 900;
    s.context_size = 100000;
    // JSON has no way to write NaN, so the provider document has to turn this into null instead of
    // failing to be written.
    s.context_percent = std::numeric_limits<double>::quiet_NaN();
    s.metered_credits = 1.5;
    c.acp = std::move(s);
    return c;
  }

  // The error is streamed, and so evaluated, when the expectation fails and not otherwise. After a
  // failure the helper returns an empty string and the test goes on; the comparisons that follow
  // then report their own mismatch.
  std::string revision(store::AgentId id) {
    auto r = host_provider_revision(app(), ws(), id);
    EXPECT_TRUE(r) << r.error();
    return r.value_or("");
  }
  Projection document(sync::Document d) { return project_host_agent(app(), ws(), d); }
  // The newline makes the text end the way a text file does, so it can be compared whole with a
  // golden file.
  std::string pretty(const json::Value& v) { return json::write_json(v, json::Style::indented).value() + "\n"; }
};

// Covers two agents times four documents, eight golden files in all. The file name is joined from
// the two loops: stem codex and name provider give app/host_agent/codex-provider.json.
TEST_F(AgentDocuments, TheFourDocumentsOfACodexAndAnAcpAgentMatchTheirGoldenFiles) {
  console::AgentConversation& codex = add(codex_agent(11));
  // Restored rows give the Codex conversation document one line from the user and one from the
  // agent. The ACP agent gets none, so its golden file covers a conversation without them.
  console::push_restored_row(codex.console, "You", "Please run touch x", console::Author::User);
  console::push_restored_row(codex.console, "Codex", "Done.", console::Author::Agent);
  add(acp_agent(12));
  for (const auto& [id, stem] : {std::pair{11u, "codex"}, std::pair{12u, "acp"}}) {
    SCOPED_TRACE(stem);
    for (const auto& [d, name] : {std::pair<sync::Document, std::string>{sync::doc::Provider{id}, "provider"},
                                  {sync::doc::Approvals{id}, "approvals"},
                                  {sync::doc::Diagnostics{id}, "diagnostics"},
                                  {sync::doc::Conversation{id}, "conversation"}}) {
      auto projected = document(d);
      // Fatal on purpose: the next line dereferences the projection, which is undefined when it
      // holds an error.
      ASSERT_TRUE(projected) << projected.error();
      kestrane::testing::expect_golden("app/host_agent", std::string(stem) + "-" + name + ".json", pretty(*projected));
    }
  }
  // What a viewer's approval card answers with: the id as compact JSON text and the binding.
  const json::Value approvals = *document(sync::doc::Approvals{11});
  // The text is the id written as JSON, so a string id keeps its quotes and the number 7 cannot be
  // confused with the string 7. An Approval command sends this same text back as its request. The
  // entries follow the order of interactive_requests.
  EXPECT_EQ(approvals[0]["request"], "7");
  EXPECT_EQ(approvals[1]["request"], "\"q-1\"");
  // The document's binding equals the one computed directly from the session, which is why the
  // command tests can call codex_request_binding instead of reading the document first.
  EXPECT_EQ(approvals[0]["binding"], codex::codex_request_binding(*codex.codex, 7));
  // The secret the agent's error output carried is masked; the non-finite share is null.
  EXPECT_EQ((*document(sync::doc::Diagnostics{12}))["diagnostics"], "token [REDACTED] refused");
  EXPECT_TRUE((*document(sync::doc::Provider{12}))["state"]["context_percent"].is_null());
}

// Separates two outcomes a viewer must not confuse: an agent outside the workspace is an error,
// while a known agent without a session gives valid documents with nothing in them.
TEST_F(AgentDocuments, AnAgentIsFoundOnlyInItsOwnWorkspaceAndWithoutASessionItsDocumentsAreEmpty) {
  ASSERT_TRUE(create_workspace(app().settings, app_storage(app()), "Other", "/work/other"));
  // Index 1 is the workspace created on the line above. The document helper asks on behalf of
  // workspace 0, so agent 21 exists in the app and still has to be refused.
  add(base("Elsewhere", 21), 1);
  const std::vector<std::pair<sync::Document, std::string>> refusals = {
      {sync::doc::Conversation{21}, "Conversation is not active on this host"},
      {sync::doc::Diagnostics{21}, "Agent not in workspace"},
      {sync::doc::Approvals{21}, "Agent not in workspace"},
      {sync::doc::Provider{21}, "Agent not in workspace"},
      {sync::doc::Provider{999}, "Agent not in workspace"},
  };
  // Comparing with a whole Projection checks both that the call failed and that it gave this text.
  // The conversation document has a wording of its own; an agent of another workspace and an id
  // that does not exist get the same one from the provider document.
  for (const auto& [d, text] : refusals) EXPECT_EQ(document(d), Projection(std::unexpected(text))) << text;

  console::AgentConversation stopped = base("Stopped", 22);
  // Stopped without ever having had a session, which is the case that yields the startup_error
  // text below.
  stopped.stopped = true;
  add(std::move(stopped));
  EXPECT_EQ(*document(sync::doc::Diagnostics{22}), (json::Value{{"diagnostics", ""}}));
  EXPECT_EQ(*document(sync::doc::Approvals{22}), json::Value::array());
  const json::Value provider = *document(sync::doc::Provider{22});
  EXPECT_TRUE(provider["stopped"]);
  // The state key is left out altogether, not written as null, so a reader has to test for its
  // presence before looking inside.
  EXPECT_FALSE(provider.contains("state"));
  EXPECT_EQ(provider["startup_error"], "Provider process stopped before setup completed");
  // Without a session the revision covers null, the switch record and the kept flag.
  json::Value basis = json::Value::array({nullptr, json::to_value(store::AccountSwitch{}).value(), true});
  // The revision is the SHA-256 of the compact JSON text of the basis. A change to the order or
  // form of its elements therefore changes the revision of agents in this state even when none of
  // their settings moved.
  EXPECT_EQ(provider["revision"], json::sha256_hex(json::write_json(basis).value()));
}

// A viewer sends the revision back with its command, so anything that moves it makes a command
// already on its way stale. Progress text must not do that, while a change to what the viewer
// chose from must.
TEST_F(AgentDocuments, TheProviderRevisionMovesWithTheSettingsAndNotWithTheActivityLine) {
  console::AgentConversation& codex = add(codex_agent(11));
  console::AgentConversation& acp = add(acp_agent(12));
  using Change = std::function<void()>;
  // The changes pile up on the same two agents and are never undone. A row expected to move the
  // revision must therefore set a value different from the one left by the rows before it: effort
  // goes from low to medium, and kept from its initial true to false.
  const std::vector<std::tuple<std::string, store::AgentId, Change, bool>> table = {
      {"activity line", 12, [&] { acp.activity = "Reading files"; }, false},
      {"recent activity", 12, [&] { acp.acp->activity_lines.push_back("More"); }, false},
      {"ACP mode", 12, [&] { acp.acp->current_mode = "plan"; }, true},
      {"ACP pending setting", 12, [&] { acp.acp->pending_settings["model"] = "fake/other"; }, true},
      {"ACP option", 12, [&] { acp.acp->config_options[0].current = "high"; }, true},
      {"Codex activity", 11, [&] { codex.activity = "Thinking"; }, false},
      {"Codex effort", 11, [&] { codex.codex->selected_effort = "medium"; }, true},
      {"Codex allow edits", 11, [&] { codex.allow_edits = true; }, true},
      {"Codex resume", 11, [&] { codex.saved_session_id = "thr_0"; }, true},
      {"Codex model", 11, [&] { codex.codex->model = "gpt-b"; }, true},
      {"kept", 11, [&] { codex.kept = false; }, true},
      {"switch", 11, [&] { codex.switch_settings.automatic = true; }, true},
  };
  for (const auto& [what, id, change, moves] : table) {
    // Read again for each row and before its change, so a row is compared with the state the
    // earlier rows left and not with the start of the test.
    const std::string before = revision(id);
    change();
    EXPECT_EQ(revision(id) != before, moves) << what;
  }
}

// A Kiro effort asked for without a level is pending as "": the settings view the viewer
// reads out of the provider document reads back, pending effort and all.
TEST_F(AgentDocuments, APendingKiroEffortWithoutALevelLeavesTheProvidersSettingsViewReadable) {
  // Starts from the OpenCode session and changes provider, kind and flavour together, since the
  // conversation and the session each record which provider they belong to.
  console::AgentConversation kiro = acp_agent(14);
  kiro.provider = "Kiro";
  kiro.provider_kind = store::ProviderKind::Kiro;
  kiro.acp->flavour = acp::AcpFlavour::Kiro;
  // A pending setting can be present without a value. The key has to survive into the document,
  // because its presence tells the viewer that a change is waiting.
  kiro.acp->pending_settings["effort"] = std::nullopt;
  // The local conversation has been moved from at this point, so the comparison below goes through
  // the one the app now holds.
  const console::AgentConversation& added = add(std::move(kiro));
  const json::Value provider = *document(sync::doc::Provider{14});
  EXPECT_EQ(provider["state"]["pending_settings"], (json::Value{{"effort", ""}}));
  const auto view = json::read_value<acp::SettingsView>(provider["state"]["settings"]);
  ASSERT_TRUE(view) << view.error().text();
  // A full round trip: the view is built from the session, written into the document, read back
  // and compared with one built afresh. A field that is lost or altered by the JSON form fails
  // here.
  EXPECT_EQ(*view, acp::build_settings_view(*added.acp));
  EXPECT_EQ(view->pending_settings.at("effort"), "");
}

// The lookup trims the model name and then wants an exact match. The name gpt-b with a trailing
// space finds gpt-b, while GPT-B finds nothing because case counts. A name that is empty after
// trimming, including one made of a no-break space, takes the default entry. An unknown name gets
// no efforts and does not fall back to the default.
TEST_F(AgentDocuments, TheCodexBasisTakesTheTrimmedModelByteForByteOrTheDefaultOne) {
  console::AgentConversation c = codex_agent(11);
  // A reference into c, so each edit below is also seen when the conversation and its session are
  // passed together.
  codex::CodexSession& s = *c.codex;
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> table = {
      {"gpt-b ", {{"high", "Deep"}}},
      {"", {{"low", "Fast"}, {"medium", "Balanced"}}},
      {"\u00a0 ", {{"low", "Fast"}, {"medium", "Balanced"}}},
      {"GPT-B", {}},
      {"unknown", {}},
  };
  for (const auto& [model, efforts] : table) {
    s.model = model;
    EXPECT_EQ(codex_basis_efforts(s), efforts) << model;
  }
  s.model = "gpt-b ";
  s.thread_id.reset();
  // The null is the thread id that was just reset. The model stays in the basis with its trailing
  // space although the efforts were found by the trimmed name, and the selected effort low stays
  // although gpt-b offers high alone: the basis records the state as it is and does not correct
  // it.
  EXPECT_EQ(json::write_json(write_revision_basis(codex_revision_basis(c, s))).value(),
            R"([2,null,"gpt-b ","low",[["high","Deep"]],false,false,false])");
  // An empty name relies on a default entry. With none marked, the result is empty; the first
  // entry is not taken in its place.
  s.model_entries[0].is_default = false;
  s.model = "";
  EXPECT_EQ(codex_basis_efforts(s), (std::vector<std::pair<std::string, std::string>>{}));
}

// The provider session commands given state the viewer no longer sees, or values the
// provider does not offer, refuse before anything is sent.
TEST_F(AgentDocuments, ProviderCommandsRefuseStaleTokensAndUnadvertisedValues) {
  add(codex_agent(11));
  add(acp_agent(12));
  // Agent 13 has no session. It still has a revision, so its commands can carry a current token
  // and are refused for the missing provider.
  add(base("Idle", 13));
  // Taken once and used by the whole table. This works because no row may change an agent; the
  // checks after the loop confirm that the first two tokens are still current.
  const std::string r11 = revision(11), r12 = revision(12), r13 = revision(13);
  // As long as a real digest, so a row using it is refused for a mismatch and not for a malformed
  // token.
  const std::string stale(64, '0');
  const std::string codex_binding = codex::codex_request_binding(*agent(0).codex, 7);
  const std::string question_binding = codex::codex_request_binding(*agent(0).codex, "q-1");
  const std::string acp_binding = acp::acp_permission_binding(*agent(1).acp, "perm-1");
  // Token rows keep the right incarnation and incarnation rows keep the right token, so the text
  // shows which check answered. Values must match the advertised id: Plan is refused where plan is
  // offered. The id perm-1 without quotes is not the JSON text of a string and matches no request.
  // Of the rejected answers, one is cut off, and one is a JSON string of 65,535 letters plus two
  // quotes, 65,537 bytes; an empty object is read but leaves a question open.
  const std::vector<std::pair<actions::Action, std::string>> table = {
      // ProviderSession
      {actions::ProviderSession{11, 2, stale, actions::session::RetryResume{}},
       "Provider session changed; refresh before acting"},
      {actions::ProviderSession{99, 2, r11, actions::session::RetryResume{}}, "Agent not in workspace"},
      {actions::ProviderSession{11, 3, r11, actions::session::RetryResume{}}, "Agent incarnation changed"},
      {actions::ProviderSession{11, 2, r11, actions::session::Create{"gpt-z", false, false}},
       "Provider is no longer ready to create a conversation"},
      {actions::ProviderSession{12, 2, r12, actions::session::AcpRetry{}}, "Provider is no longer ready for session setup"},
      // ProviderSetting
      {actions::ProviderSetting{11, 2, stale, "model", "gpt-b"},
       "Provider configuration changed; refresh before changing it"},
      {actions::ProviderSetting{11, 1, r11, "model", "gpt-b"}, "Provider incarnation changed"},
      {actions::ProviderSetting{11, 2, r11, "model", "gpt-z"}, "Model is not advertised by this provider"},
      {actions::ProviderSetting{11, 2, r11, "mode", "plan"}, "Setting is not supported by this active provider session"},
      {actions::ProviderSetting{12, 2, r12, "effort", "high"}, "Provider setting is not advertised or is awaiting acknowledgement"},
      {actions::ProviderSetting{12, 2, r12, "mode", "Plan"}, "Provider setting is not advertised or is awaiting acknowledgement"},
      {actions::ProviderSetting{12, 2, r12, "model", "fake/none"}, "Provider setting is not advertised or is awaiting acknowledgement"},
      {actions::ProviderSetting{12, 2, r12, "config:", "high"}, "Provider setting is not advertised or is awaiting acknowledgement"},
      {actions::ProviderSetting{12, 2, r12, "config:effort", "max"}, "Provider setting is not advertised or is awaiting acknowledgement"},
      {actions::ProviderSetting{13, 2, r13, "model", "gpt-a"}, "Provider is not ready"},
      // AgentControl
      {actions::AgentControl{11, 5, true}, "Agent incarnation is no longer active"},
      {actions::AgentControl{13, 2, false}, "Provider is not ready"},
      {actions::AgentControl{13, 2, true}, "Provider is not ready"},
      // Approval
      {actions::Approval{11, 9, "7", codex_binding, "accept"}, "Agent incarnation changed"},
      {actions::Approval{11, 2, "7", codex_binding, "Accept"}, "Unsupported approval choice"},
      {actions::Approval{11, 2, "7", std::string(64, 'f'), "accept"}, "Approval is no longer pending for this turn"},
      {actions::Approval{11, 2, "8", codex_binding, "accept"}, "Approval is no longer pending for this turn"},
      {actions::Approval{11, 2, "\"q-1\"", question_binding, "{\"colour\":"}, "Invalid answers"},
      {actions::Approval{11, 2, "\"q-1\"", question_binding, "\"" + std::string(65'535, 'x') + "\""}, "Invalid answers"},
      {actions::Approval{11, 2, "\"q-1\"", question_binding, "{}"}, "Answer every question before sending"},
      {actions::Approval{12, 2, "\"perm-1\"", acp_binding, "Allow"}, "Permission option is not advertised"},
      {actions::Approval{12, 2, "perm-1", acp_binding, "allow"}, "Permission is no longer pending for this turn"},
      {actions::Approval{13, 2, "1", "b", "accept"}, "Provider is not ready"},
      // TemplateFromAgent
      {actions::TemplateFromAgent{11, 2, "From Codex", stale},
       "Provider configuration changed; refresh before saving its template"},
      {actions::TemplateFromAgent{11, 4, "From Codex", r11}, "Agent incarnation changed"},
      {actions::TemplateFromAgent{11, 2, "From Codex", r11}, "Agent not registered"},
  };
  for (const auto& [action, text] : table) {
    SCOPED_TRACE(text);
    // The writes of both transports are added up, so a refused command that reached the wrong
    // provider would show as well.
    const std::size_t written = codex_wire->written.size() + acp_wire->written.size();
    // A copy, not a reference to the live snapshot; otherwise the comparison after the command
    // would compare the snapshot with itself.
    const manager::ManagerSnapshot records = manager_runtime(app()).snapshot;
    EXPECT_EQ(execute_host_command(app(), ws(), action), (DispatchResult{DispatchKind::Refused, text}))
        << actions::action_name(action);
    EXPECT_EQ(codex_wire->written.size() + acp_wire->written.size(), written);
    EXPECT_EQ(manager_runtime(app()).snapshot, records);
  }
  EXPECT_EQ(revision(11), r11);
  EXPECT_EQ(revision(12), r12);
  // Agent 13 was sent a stop that was refused as not ready. A refusal must not leave the agent
  // marked as stopped either.
  EXPECT_FALSE(agent(2).stopped);
}

// What is sent goes to the provider in its protocol message; a second change of the same
// ACP setting waits for the first's acknowledgement.
TEST_F(AgentDocuments, ProviderCommandsSendDecisionsAndSettingsOnce) {
  console::AgentConversation& codex = add(codex_agent(11));
  console::AgentConversation& acp = add(acp_agent(12));
  // Still accepted further down, after two requests have been answered: answering a request does
  // not move the Codex provider revision, so a settings command that was prepared earlier stays
  // usable.
  const std::string r11 = revision(11);
  const auto question = codex::codex_request_binding(*codex.codex, "q-1");
  // Computed while both requests are pending and used after the other one has been answered, so a
  // binding must not depend on which other requests are open.
  const auto approval = codex::codex_request_binding(*codex.codex, 7);
  const std::string sent = "Decision sent for the still-pending provider request";
  EXPECT_EQ(execute_host_command(app(), ws(),
                                 actions::Approval{11, 2, "\"q-1\"", question, R"({"colour":{"answers":["Teal"]}})"}),
            (DispatchResult{DispatchKind::Applied, sent}));
  // The reply goes out under the provider's own request id, here a string, with the viewer's
  // answers placed inside the result.
  EXPECT_EQ(codex_wire->written.back(),
            (json::Value{{"id", "q-1"}, {"result", {{"answers", {{"colour", {{"answers", {"Teal"}}}}}}}}}));
  EXPECT_EQ(execute_host_command(app(), ws(), actions::Approval{11, 2, "7", approval, "decline"}),
            (DispatchResult{DispatchKind::Applied, sent}));
  // A request is taken off the list when its decision is sent, without waiting for the provider.
  // That is what makes the repeated answer below fail.
  EXPECT_TRUE(codex.codex->interactive_requests.empty());
  // Same id and same binding as the decision already sent. Without this refusal, a second viewer
  // could answer accept after decline had gone out.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::Approval{11, 2, "7", approval, "accept"}),
            (DispatchResult{DispatchKind::Refused, "Approval is no longer pending for this turn"}));

  // Codex efforts are matched without regard to case and reported in the advertised spelling, so
  // MEDIUM becomes medium. The ACP settings in the refusal table are stricter.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{11, 2, r11, "effort", "MEDIUM"}),
            (DispatchResult{DispatchKind::Applied, "Host session reasoning effort set to medium"}));
  EXPECT_NE(revision(11), r11);
  // The revision is read anew because the effort change above moved it; r11 would be refused as
  // stale here.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{11, 2, revision(11), "model", "gpt-b"}),
            (DispatchResult{DispatchKind::Applied, "Model selected for the next turn; conversation retained"}));
  // An effort of another model is not one of this model's.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{11, 2, revision(11), "effort", "low"}).kind,
            DispatchKind::Refused);

  const std::string r12 = revision(12);
  const std::string applied = "Provider setting request sent; inspect pending settings and acknowledgement for its outcome";
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{12, 2, r12, "config:effort", "high"}),
            (DispatchResult{DispatchKind::Applied, applied}));
  // The config: prefix belongs to the host's command and is removed before sending, so the
  // provider sees the bare option id effort.
  EXPECT_EQ(acp_wire->last()["params"], (json::Value{{"configId", "effort"}, {"sessionId", "ses_1"}, {"value", "high"}}));
  // A sent setting that still waits for its acknowledgement is part of the revision. Taking the
  // new token here makes the next refusal one about the waiting setting and not about a stale
  // revision.
  const std::string pending = revision(12);
  EXPECT_NE(pending, r12);
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{12, 2, pending, "config:effort", "low"}),
            (DispatchResult{DispatchKind::Refused, "Provider setting is not advertised or is awaiting acknowledgement"}));
  // The wait applies per setting: the mode can change while the effort is still unacknowledged.
  // The same token works because the refused command before it changed nothing.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{12, 2, pending, "mode", "plan"}),
            (DispatchResult{DispatchKind::Applied, applied}));
  EXPECT_EQ(acp_wire->last()["method"], "session/set_mode");

  const auto permission = acp::acp_permission_binding(*acp.acp, "perm-1");
  EXPECT_EQ(execute_host_command(app(), ws(), actions::Approval{12, 2, "\"perm-1\"", permission, "reject"}),
            (DispatchResult{DispatchKind::Applied, sent}));
  EXPECT_TRUE(acp.acp->pending_permissions.empty());

  // The last value selects what is done: true interrupts the running turn and leaves the session
  // active, false stops the session. This is why a stop can still follow the interrupt.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::AgentControl{12, 2, true}),
            (DispatchResult{DispatchKind::Applied, "Provider interrupt request sent; completion is observed separately"}));
  EXPECT_EQ(acp_wire->last()["method"], "session/cancel");
  EXPECT_EQ(execute_host_command(app(), ws(), actions::AgentControl{12, 2, false}),
            (DispatchResult{DispatchKind::Applied, "Host stopped this provider session; prior external effects are not undone"}));
  EXPECT_TRUE(acp.stopped);
  // The incarnation number is still 2, so the refusal comes from the agent being stopped and not
  // from a different generation.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::AgentControl{12, 2, false}),
            (DispatchResult{DispatchKind::Refused, "Agent incarnation is no longer active"}));
  // A send that fails once the provider has gone may have reached it: uncertain.
  codex_wire->terminate();
  // The Codex agent was never stopped by the host, so the command passes the checks and fails in
  // the write itself. Refused would tell the viewer that nothing happened, which the host cannot
  // know at that point.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::AgentControl{11, 2, true}).kind, DispatchKind::Uncertain);
}

TEST_F(AgentDocuments, ATemplateIsTakenFromARegisteredRunningAgentWhileTheManagerStorageIsWritable) {
  console::AgentConversation& acp = add(acp_agent(12));
  // A reference to the live manager state, so the record pushed below registers the agent. Without
  // such a record the command answers that the agent is not registered, as the refusal table
  // shows.
  manager::ManagerSnapshot& snapshot = manager_runtime(app()).snapshot;
  manager::AgentRecord record;
  record.id = 12;
  record.workspace_id = ws();
  // The template must later carry this same room, which ties the record to the workspace the
  // command runs in.
  record.group_id = app().settings.workspaces[0].group_ids[0];
  record.display_name = "OpenCode 1";
  record.provider = store::ProviderKind::OpenCode;
  snapshot.agents.push_back(record);
  acp.allow_edits = true;
  // Settings saving is not needed for a change of the manager state alone.
  app().saving_enabled = false;
  // Saving is switched off and the settings file is made to fail as well. The command can succeed
  // only if it neither asks for permission to save the settings nor tries to.
  h.file->save_error = "disk full";
  // The revision is read inside the call, after allow_edits was changed, so the token describes
  // the agent as the template will record it.
  const DispatchResult r = execute_host_command(app(), ws(), actions::TemplateFromAgent{12, 2, "From OpenCode", revision(12)});
  ASSERT_EQ(r.kind, DispatchKind::Applied) << r.text;
  // Fatal, because back on an empty list is undefined.
  ASSERT_FALSE(manager_runtime(app()).snapshot.templates.empty());
  const manager::WorkerTemplate& made = manager_runtime(app()).snapshot.templates.back();
  EXPECT_EQ(r.text, "Host worker template " + std::to_string(made.id) + " created from the selected agent");
  EXPECT_EQ(made.model, "fake/fake-model");
  EXPECT_EQ(made.provider, store::ProviderKind::OpenCode);
  EXPECT_TRUE(made.allow_edits);
  EXPECT_EQ(made.group_id, record.group_id);
}

}  // namespace
}  // namespace kestrane::app
