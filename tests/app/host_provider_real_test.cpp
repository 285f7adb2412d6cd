// Real providers administered by a viewer in the same process: the real Codex CLI against
// the loopback fake of the model API, and the real OpenCode against the fake chat API. A
// viewer's `Message` starts a turn; the approval it asks for is read from the approvals
// document and answered by an `Approval`; provider settings are sent through the
// session and move the provider document's revision.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "acp/opencode_support.h"
#include "app/host_agent_documents.h"
#include "app/host_commands.h"
#include "app/host_projections.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "codex/support.h"
#include "console/conversation.h"
#include "manager/formats/snapshot.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HostedApp;
using testing::TransportViewer;

// Each test works in its own folder, named after the test and the process id, so parallel runs do
// not share files.
struct RealProviders : ::testing::Test {
  // Codex works only outside the system's temporary folder.
  fs::path base = fs::path(KESTRANE_BINARY_DIR) / "host-provider-real" /
                  (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
  fs::path project = base / "project";
  std::unique_ptr<HostedApp> t;

  void SetUp() override {
    // A run that died may have left a folder under the same name. The project folder must exist
    // before `HostedApp` is built on it.
    fs::remove_all(base);
    fs::create_directories(project);
    t = std::make_unique<HostedApp>(project);
  }
  void TearDown() override {
    // The app goes first, because it was built on a folder inside `base`, which the next line
    // deletes.
    t.reset();
    fs::remove_all(base);
  }
  App& app() { return *t->h.app; }
  store::WorkspaceId ws() { return app().settings.workspaces[0].id; }
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds bound = 90s) {
    return t->h.frames_until(done, bound);
  }

  // The conversation is moved into an agent the app owns, so callers must use the returned
  // reference and not their argument. The agent sits behind a `unique_ptr`, so growth of the
  // vector does not move it; the reference lasts as long as that agent does.
  console::AgentConversation& add(console::AgentConversation c, store::AgentId id) {
    c.agent_id = id;
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
    return as_structured(app().conversations.back().get())->conversation();
  }
  // Frames until the manager records the agent live, or its conversation stopped.
  bool started(store::AgentId id, const console::AgentConversation& c) {
    // A stopped conversation also ends the wait with true, so that a failed launch does not use up
    // the whole bound. Callers therefore check `c.stopped` separately afterwards. The record is
    // looked up again on each pass, so no pointer into the snapshot is kept between frames.
    return frames_until([&] {
      const manager::AgentRecord* r = manager::find_agent(manager_runtime(app()).snapshot, id);
      return c.stopped || (r && r->active && r->session_id && !r->busy && console::conversation_ready_for_prompt(c));
    });
  }
  // On an error the test is marked as failed but runs on with an empty revision.
  std::string revision(store::AgentId id) {
    auto r = host_provider_revision(app(), ws(), id);
    EXPECT_TRUE(r) << r.error();
    return r.value_or("");
  }
  json::Value approvals(store::AgentId id) {
    auto doc = project_host_agent(app(), ws(), sync::doc::Approvals{id});
    EXPECT_TRUE(doc) << doc.error();
    return doc.value_or(json::Value::array());
  }
  // Frames until the agent asks for an approval (or the bound): the pending requests.
  json::Value await_approval(store::AgentId id, const console::AgentConversation& c) {
    // The array stays empty when the bound passes or the conversation stops without asking, so
    // callers must check for that before they index the first request.
    json::Value pending = json::Value::array();
    frames_until([&] {
      pending = approvals(id);
      return !pending.empty() || c.stopped;
    });
    return pending;
  }
  // Text for failure messages: one entry per console row with its name, status and output.
  static std::string describe(const console::ConversationConsole& console) {
    std::string out;
    for (const auto& r : console.rows) out += r.name + " [" + r.status.value_or("") + "] " + std::string(r.output()) + "\n";
    return out;
  }
};

TEST_F(RealProviders, AViewersMessageStartsACodexTurnWhoseApprovalAViewersApprovalAnswers) {
  ASSERT_TRUE(fs::exists(codex::testing::real_codex_path())) << "run scripts/install-deps";
  // The fake has to be listening before config.toml is written, because its port goes into that
  // file.
  kestrane::testing::NodeFake api(codex::testing::fixture("fake_model_api.js"));
  ASSERT_NE(api.port(), 0);
  const fs::path home = base / "codex-home", user_home = base / "codex-user-home";
  fs::create_directories(home);
  fs::create_directories(user_home);
  std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(api.port());
  codex::CodexSessionOptions options;
  // The paths are captured by value, so the callback does not depend on the test's locals whenever
  // it is called. Both CODEX_HOME and HOME point below `base`, which keeps the developer's own
  // Codex configuration out of the test.
  options.provider_environment = [home, user_home](const codex::EnvPairs& pairs)
      -> std::expected<codex::EnvPairs, std::string> {
    codex::EnvPairs out = pairs;
    out.emplace_back("CODEX_HOME", home.string());
    out.emplace_back("FAKE_API_KEY", "fake-secret-key-for-tests");
    out.emplace_back("HOME", user_home.string());
    return out;
  };
  constexpr store::AgentId kAgent = 550;
  console::AgentConversation& c = add(
      console::start_codex_conversation("Codex 5", {0, 0}, codex::LaunchCommand{codex::testing::real_codex_path(), {}},
                                        project.string(), {}, options),
      kAgent);
  ASSERT_TRUE(started(kAgent, c)) << c.error;
  ASSERT_FALSE(c.stopped) << console::conversation_error_text(c).value_or("");

  TransportViewer viewer(*t);
  const auto message = viewer.send(
      viewer.command("message", actions::Message{kAgent, c.generation, "Please run touch approved.txt"}));
  ASSERT_TRUE(message);
  // Queued only says that the message was taken; the turn itself runs during later frames.
  EXPECT_EQ(message->outcome, manager::CommandState::Queued) << message->detail;

  json::Value pending = await_approval(kAgent, c);
  ASSERT_FALSE(pending.empty()) << describe(c.console);
  EXPECT_EQ(pending[0]["method"], "item/commandExecution/requestApproval");
  // The file must not exist yet: the command has to wait for the decision.
  EXPECT_FALSE(fs::exists(project / "approved.txt"));
  // The request and binding are copied from the approvals document, so the answer names exactly
  // the request that was read there.
  const auto answer = [&](const json::Value& request, std::string choice) {
    return actions::Approval{kAgent, c.generation, request["request"].get<std::string>(),
                             request["binding"].get<std::string>(), std::move(choice)};
  };
  // Choices are case-sensitive. The refused "Accept" must also leave the request pending, because
  // the next command answers the same `pending[0]` with "accept" and has to succeed.
  const auto capital = viewer.send(viewer.command("approve-capital", answer(pending[0], "Accept")));
  ASSERT_TRUE(capital);
  EXPECT_NE(capital->outcome, manager::CommandState::Completed);
  EXPECT_EQ(capital->detail, "Unsupported approval choice");
  const auto accepted = viewer.send(viewer.command("approve", answer(pending[0], "accept")));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->outcome, manager::CommandState::Completed) << accepted->detail;
  EXPECT_EQ(accepted->detail, "Decision sent for the still-pending provider request");

  // Codex may ask again while it runs the command (a retry outside its sandbox); each
  // further approval is accepted until the turn ends.
  ASSERT_TRUE(frames_until([&] {
    // This predicate acts as well as tests: each pass answers whatever is pending at that moment.
    // `approvals` returns its own JSON value, so answering does not change the array being walked.
    for (const json::Value& again : approvals(kAgent))
      EXPECT_EQ(execute_host_command(app(), ws(), answer(again, "accept")).kind, DispatchKind::Applied);
    // The file alone is not enough, since the turn may still be running after the command has
    // created it.
    return (fs::exists(project / "approved.txt") && !console::conversation_turn_running(c)) || c.stopped;
  })) << describe(c.console);
  EXPECT_TRUE(fs::exists(project / "approved.txt"));

  // A model the app-server advertises with its efforts, then one of that model's efforts:
  // each moves the provider revision, and a command naming the old one is refused.
  const codex::CodexModelEntry* entry = nullptr;
  // Without a break, the last model that has efforts is taken. `entry` points into the
  // conversation's list, so the strings needed later are copied before more commands are sent.
  for (const auto& e : c.codex->model_entries)
    if (!e.supported_reasoning_efforts.empty()) entry = &e;
  ASSERT_NE(entry, nullptr) << "the app-server advertised no model with efforts";
  const std::string model = entry->model, effort = entry->supported_reasoning_efforts.back().reasoning_effort;
  const std::string before = revision(kAgent);
  // A refused setting must not move the revision: the next command still names `before` and is
  // accepted.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{kAgent, c.generation, before, "model", "no-such-model"}),
            (DispatchResult{DispatchKind::Refused, "Model is not advertised by this provider"}));
  const auto chosen = viewer.send(
      viewer.command("model", actions::ProviderSetting{kAgent, c.generation, before, "model", model}));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->detail, "Model selected for the next turn; conversation retained");
  // The model change made `before` stale, so the effort command needs the revision read after it.
  const std::string with_model = revision(kAgent);
  const auto set = viewer.send(
      viewer.command("effort", actions::ProviderSetting{kAgent, c.generation, with_model, "effort", effort}));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->outcome, manager::CommandState::Completed) << set->detail;
  EXPECT_EQ(set->detail, "Host session reasoning effort set to " + effort);
  EXPECT_NE(revision(kAgent), with_model);
  // The same command that just succeeded is now refused, because its own success moved the
  // revision past `with_model`.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{kAgent, c.generation, with_model, "effort", effort}),
            (DispatchResult{DispatchKind::Refused, "Provider configuration changed; refresh before changing it"}));
}

TEST_F(RealProviders, AViewersApprovalAnswersOpenCodesPermissionAndOpenCodeTakesOneModeChangeAtATime) {
  // A missing OpenCode skips the test, whereas a missing Codex fails the one above.
  if (!acp::testing::opencode_installed()) GTEST_SKIP() << "OpenCode is not installed in .deps";
  acp::testing::FakeChatApi api;
  ASSERT_NE(api.port(), 0);
  constexpr store::AgentId kAgent = 880;
  console::AgentConversation& c = add(
      console::start_acp_conversation("OpenCode 8", {0, 0}, store::ProviderKind::OpenCode,
                                      {acp::testing::opencode_executable(), {}}, project.string(),
                                      acp::testing::opencode_home(base / "opencode-home", api.port())),
      kAgent);
  ASSERT_TRUE(started(kAgent, c)) << c.error;
  ASSERT_FALSE(c.stopped) << console::conversation_error_text(c).value_or("");
  // The configuration options are read through this pointer further down.
  ASSERT_TRUE(c.acp);
  TransportViewer viewer(*t);
  const auto message = viewer.send(
      viewer.command("message", actions::Message{kAgent, c.generation, "Please run touch opencode.txt"}));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->outcome, manager::CommandState::Queued) << message->detail;
  json::Value asked = await_approval(kAgent, c);
  ASSERT_FALSE(asked.empty()) << describe(c.console);
  std::string allow;
  // The answer must carry the id that OpenCode gave the option, so it is found by its kind instead
  // of being a fixed word such as Codex's "accept".
  for (const json::Value& option : asked[0]["options"])
    if (option["kind"] == "allow_once") allow = option["id"].get<std::string>();
  ASSERT_FALSE(allow.empty()) << asked.dump();
  const auto answered = viewer.send(viewer.command(
      "allow", actions::Approval{kAgent, c.generation, asked[0]["request"].get<std::string>(),
                                 asked[0]["binding"].get<std::string>(), allow}));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->outcome, manager::CommandState::Completed) << answered->detail;
  EXPECT_EQ(answered->detail, "Decision sent for the still-pending provider request");
  // The file can appear before the turn is over, so the end of the turn is awaited separately
  // before any setting is changed.
  ASSERT_TRUE(frames_until([&] { return fs::exists(project / "opencode.txt") || c.stopped; })) << describe(c.console);
  ASSERT_TRUE(frames_until([&] { return !console::conversation_turn_running(c) || c.stopped; })) << describe(c.console);

  // This OpenCode advertises its modes as the configuration option "mode" rather than
  // as a mode list: the mode change is a change of that option.
  const acp::ConfigOption* modes = nullptr;
  for (const auto& option : c.acp->config_options)
    if (option.id == "mode") modes = &option;
  ASSERT_NE(modes, nullptr) << project_host_agent(app(), ws(), sync::doc::Provider{kAgent})->dump();
  std::string mode;
  // Any value other than the current one will do; the last such choice is taken. It and the
  // current value are copied as strings, since `modes` points into a list that an acknowledgement
  // may replace.
  for (const auto& choice : modes->choices)
    if (choice.value != modes->current) mode = choice.value;
  ASSERT_FALSE(mode.empty()) << "OpenCode advertised one mode only";
  const std::string first = modes->current;

  const std::string before = revision(kAgent);
  const std::string not_advertised = "Provider setting is not advertised or is awaiting acknowledgement";
  // The bare name "mode" is refused because this agent has the mode as a configuration option,
  // which is addressed as "config:mode". The refusal leaves the revision alone, so `before` is
  // still good for the next command.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{kAgent, c.generation, before, "mode", mode}),
            (DispatchResult{DispatchKind::Refused, not_advertised}));
  // Applied here means only that the request was sent. The setting remains in `pending_settings`
  // until the wait below sees it gone.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{kAgent, c.generation, before, "config:mode", mode}),
            (DispatchResult{DispatchKind::Applied,
                            "Provider setting request sent; inspect pending settings and acknowledgement for its outcome"}));
  // Sending alone already moves the revision. The second change must name this new one; with
  // `before` it would be refused as stale and would not show that a pending setting blocks
  // another.
  const std::string pending = revision(kAgent);
  EXPECT_NE(pending, before);
  // Before OpenCode acknowledged the first, a second change of the mode is refused.
  EXPECT_EQ(execute_host_command(app(), ws(), actions::ProviderSetting{kAgent, c.generation, pending, "config:mode", first}),
            (DispatchResult{DispatchKind::Refused, not_advertised}));
  ASSERT_TRUE(frames_until([&] { return c.acp->pending_settings.empty(); }, 60s));
  // The acknowledgement may bring a new option list: the option is looked up again.
  std::string current;
  for (const auto& option : c.acp->config_options)
    if (option.id == "mode") current = option.current;
  // An empty pending list does not by itself prove that the mode changed, so the option's current
  // value is compared with the one requested.
  EXPECT_EQ(current, mode) << c.acp->setting_error;
  EXPECT_NE(revision(kAgent), before);
}

}  // namespace
}  // namespace kestrane::app
