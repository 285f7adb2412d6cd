// The agents' own tools in the window: an ACP agent is launched with a loopback tool
// bridge, and the per-frame dispatcher answers its calls. One agent reaches the plan tool
// the way a real agent does, through the program's MCP server mode; a direct call on the
// bridge shows the dispatcher's answers for the tools this build cannot run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "acp/opencode_support.h"
#include "acp/support.h"
#include "app/agent_tools.h"
#include "codex/start.h"
#include "codex/support.h"
#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "support/eventually.h"
#include "app/conversations.h"
#include "app/tool_dispatch.h"
#include "json/record.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"
#include "support/temp_dir.h"
#include "tools/tool_client.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using providers::ProviderCli;
using store::ProviderKind;

struct AgentToolsInTheWindow : ::testing::Test {
  TempDir root{"kestrane-agent-tools"};
  std::unique_ptr<Harness> h;

  void SetUp() override {
    std::filesystem::create_directories(root / "project" / "plans");
    std::ofstream(root / "project" / "plans" / "road-map.md") << "# Road map\n";
    const providers::ProviderProfile profile = profile_under(root.path(), root / "home");
    auto file = std::make_shared<MemorySettingsFile>();
    file->load_result = SettingsFile::Loaded{store::default_settings((root / "project").string()), false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    context.provider_profile = [profile] { return profile; };
    context.tool_program = KESTRANE_EXE;
    h->app = build_app(std::move(context));
    ASSERT_TRUE(h->settle_discovery());
  }
  void TearDown() override {
    if (h) h->app.reset();
  }
  App& app() { return *h->app; }
  std::string log_path(const std::string& scenario) { return (root / (scenario + ".log")).string(); }
  void launch(const std::string& scenario) {
    for (auto& [entry, command] : app().provider_installations)
      if (entry == ProviderCli::OpenCode)
        command = providers::Command{acp::testing::node_path(), {acp::testing::fixture(), scenario, log_path(scenario)}};
    start_agent_from_launcher(app(), ProviderKind::OpenCode);
    ASSERT_EQ(app().status, "");
    ASSERT_EQ(app().conversations.size(), 1u);
  }
  console::AgentConversation& conversation() { return as_structured(app().conversations.at(0).get())->conversation(); }
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    return h->frames_until(done, limit);
  }
  std::string read_log(const std::string& scenario) {
    std::ifstream in(log_path(scenario));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(AgentToolsInTheWindow, AnAcpAgentCallsThePlanToolThroughTheMcpServer) {
  launch("mcp");
  ASSERT_TRUE(conversation().tool_bridge);
  ASSERT_TRUE(conversation().acp && conversation().acp->tool_bridge);
  EXPECT_EQ(conversation().acp->tool_bridge->executable, KESTRANE_EXE);
  std::string reply;
  ASSERT_TRUE(frames_until([&] {
    std::istringstream lines(read_log("mcp"));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("mcp-final ")) reply = line.substr(10);
    return !reply.empty();
  })) << read_log("mcp");
  auto parsed = json::read_json_value(reply);
  ASSERT_TRUE(parsed) << reply;
  EXPECT_EQ((*parsed)["result"]["isError"], false) << reply;
  auto body = json::read_json_value((*parsed)["result"]["content"][0]["text"].get<std::string>());
  ASSERT_TRUE(body) << reply;
  EXPECT_EQ((*body)["success"], true);
  EXPECT_NE((*body)["result"].dump().find("road-map"), std::string::npos) << reply;
}

TEST_F(AgentToolsInTheWindow, TheDispatcherAnswersDirectBridgeCalls) {
  launch("basic");
  ASSERT_TRUE(conversation().acp && conversation().acp->tool_bridge);
  ASSERT_TRUE(frames_until([&] { return caller_namespace(app(), tool_caller_of(app(), 0)).has_value(); }));
  const auto endpoint = conversation().acp->tool_bridge->endpoint;
  const auto token = conversation().acp->tool_bridge->token;
  struct Call {
    std::string tool;
    json::Value arguments;
    std::string reply;
  };
  std::vector<Call> calls{
      {"kestrane_plan", json::Value{{"operation", "list"}}, ""},
      {"kestrane_task", json::Value{{"command", {{"op", "assign_task"}, {"task_id", 1}, {"expected_task_revision", 2}, {"agent_id", 3}}}}, ""},
      {"kestrane_message", json::Value{{"agent", " "}, {"text", "hi"}}, ""},
      {"kestrane_mcp_tools", json::Value::object(), ""},
      {"kestrane_task", json::Value{{"command", json::Value::array({"assign_task", 1, 2})}}, ""},
      {"kestrane_report", json::Value{{"operation", "update_step"}, {"step_index", 1}, {"state", "Done"}}, ""},
      {"kestrane_collaboration", json::Value{{"operation", "set_roles"}}, ""},
      {"kestrane_manager", json::Value{{"operation", "pause"}, {"room", "Build"}, {"expected_revision", 0}}, ""},
      {"kestrane_nothing", json::Value::object(), ""},
  };
  std::atomic<bool> done{false};
  std::thread agent([&] {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      auto reply = tools::call_local_tool_bridge(endpoint, token, calls[i].tool, calls[i].arguments,
                                                 "call-" + std::to_string(i));
      calls[i].reply = reply ? *reply : "failure: " + reply.error();
    }
    done = true;
  });
  bool answered = frames_until([&] { return done.load(); });
  agent.join();
  ASSERT_TRUE(answered);
  EXPECT_NE(calls[0].reply.find("road-map"), std::string::npos) << calls[0].reply;
  EXPECT_NE(calls[0].reply.find("\"success\":true"), std::string::npos);
  // A plain agent (no role, no task, no link) is refused by the tools that act through
  // the manager; a call that does not read hears what is wrong with it first where the
  // tool reads its arguments before the authority step.
  const std::string no_role =
      "{\"error\":\"This agent has no manager role; only managers can coordinate managed work. Assigned reviewers may "
      "submit their own review_result; otherwise use kestrane_message or kestrane_report.\",\"success\":false}\n";
  EXPECT_EQ(calls[1].reply, no_role);
  EXPECT_EQ(calls[2].reply,
            "{\"error\":\"Supply an agent, message up to 16 KiB, and optional correlation ID up to 128 "
            "bytes\",\"success\":false}\n");
  EXPECT_TRUE(calls[3].reply.starts_with("{\"result\":{\"tools\":[{\"description\":")) << calls[3].reply.substr(0, 80);
  EXPECT_EQ(calls[4].reply, no_role);
  EXPECT_EQ(calls[5].reply,
            "{\"error\":\"unknown variant `Done`, expected one of `not_started`, `in_progress`, `done`, "
            "`failed`, `skipped`\",\"success\":false}\n");
  EXPECT_EQ(calls[6].reply, no_role);
  EXPECT_EQ(calls[7].reply, no_role);
  // A name outside the catalogue is no tool, whatever the caller's role.
  EXPECT_EQ(calls[8].reply, "{\"error\":\"That name is not a Kestrane tool.\",\"success\":false}\n");
}

// A plan listing reads every plan of the folder: the frame that takes the call hands it
// to the plans worker, and a later frame answers it.
TEST_F(AgentToolsInTheWindow, APlanListingIsReadOnThePlansWorker) {
  launch("basic");
  ASSERT_TRUE(conversation().acp && conversation().acp->tool_bridge);
  ASSERT_TRUE(frames_until([&] { return caller_namespace(app(), tool_caller_of(app(), 0)).has_value(); }));
  const auto endpoint = conversation().acp->tool_bridge->endpoint;
  const auto token = conversation().acp->tool_bridge->token;
  std::string reply;
  std::atomic<bool> done{false};
  std::thread agent([&] {
    auto answer = tools::call_local_tool_bridge(endpoint, token, "kestrane_plan", json::Value{{"operation", "list"}},
                                                "call-list");
    reply = answer ? *answer : "failure: " + answer.error();
    done = true;
  });
  bool handed_over = false;
  const bool answered = frames_until([&] {
    if (pending_plan_read_count(app()) > 0) handed_over = true;
    return done.load();
  });
  agent.join();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(handed_over) << "the listing never waited for the plans worker";
  EXPECT_NE(reply.find("road-map"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"success\":true"), std::string::npos) << reply;
  EXPECT_EQ(pending_plan_read_count(app()), 0u);
}

TEST_F(AgentToolsInTheWindow, AnEndedAgentLosesItsBridge) {
  launch("basic");
  ASSERT_TRUE(conversation().acp && conversation().acp->tool_bridge);
  const auto endpoint = conversation().acp->tool_bridge->endpoint;
  conversation().stopped = true;
  h->frame();
  EXPECT_FALSE(conversation().tool_bridge);
  // The thread ends within a poll interval; a connection caught in the closing
  // listener's backlog is reset, later ones are refused.
  std::string failure;
  kestrane::testing::eventually([&] {
    auto reply = tools::call_local_tool_bridge(endpoint, "x", "kestrane_plan", json::Value::object(), "r");
    failure = reply ? "" : reply.error();
    return failure == "Connection refused (os error 111)";
  }, 10ms);
  EXPECT_EQ(failure, "Connection refused (os error 111)");
}

// The real OpenCode, offline: its custom provider points at the fake chat API, whose model
// calls the program's plan tool through OpenCode's MCP client and answers with what the
// tool returned, so the listing reaches the model in its next request.
TEST_F(AgentToolsInTheWindow, RealOpenCodesModelCallsThePlanToolAndReadsTheListing) {
  if (!acp::testing::opencode_installed()) GTEST_SKIP() << "OpenCode is not installed in .deps";
  acp::testing::FakeChatApi api;
  ASSERT_NE(api.port(), 0);
  console::AcpConversationOptions options;
  options.start_tool_bridge = tool_bridge_starter(app());
  console::AgentConversation c = console::start_acp_conversation(
      "OpenCode 8", {0, 0}, ProviderKind::OpenCode, {acp::testing::opencode_executable(), {}},
      (root / "project").string(), acp::testing::opencode_home(root / "opencode-home", api.port()), std::move(options));
  c.agent_id = 880;
  app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  ASSERT_TRUE(frames_until([&] { return console::conversation_ready_for_prompt(conversation()) || conversation().stopped; }))
      << conversation().error;
  ASSERT_FALSE(conversation().stopped) << console::conversation_error_text(conversation()).value_or("");
  console::accept_composer_text(conversation(), "Please list plans");
  const console::ConsoleEntry* reply = nullptr;
  ASSERT_TRUE(frames_until([&] {
    for (const auto& row : conversation().console.rows)
      if (row.author == console::Author::Agent && row.output().starts_with("Plans: ")) reply = &row;
    return reply != nullptr || conversation().console.last_turn_outcome.has_value();
  })) << "no answer";
  ASSERT_NE(reply, nullptr);
  EXPECT_NE(reply->output().find("road-map"), std::string::npos) << reply->output();
  EXPECT_NE(reply->output().find("\"success\":true"), std::string::npos) << reply->output();
}

// The real Codex CLI, offline: its model provider points at the fake model API, whose
// model calls the dynamic tool kestrane_inspect of an agent opted in to the coordination
// tools, and answers with the tool's output.
TEST_F(AgentToolsInTheWindow, RealCodexCoordinationAgentInspectsItsWorkspace) {
  ASSERT_TRUE(std::filesystem::exists(codex::testing::real_codex_path())) << "run scripts/install-deps";
  kestrane::testing::NodeFake api(codex::testing::fixture("fake_model_api.js"));
  ASSERT_NE(api.port(), 0);
  const auto home = root / "codex-home";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(root / "codex-user-home");
  std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(api.port());
  codex::CodexSessionOptions options;
  const std::string user_home = (root / "codex-user-home").string();
  options.provider_environment = [home, user_home](const codex::EnvPairs& pairs)
      -> std::expected<codex::EnvPairs, std::string> {
    codex::EnvPairs out = pairs;
    out.emplace_back("CODEX_HOME", home.string());
    out.emplace_back("FAKE_API_KEY", "fake-secret-key-for-tests");
    out.emplace_back("HOME", user_home);
    return out;
  };
  options.agent_tools = codex_agent_tools;
  console::AgentConversation c = console::start_codex_conversation(
      "Codex 5", {0, 0}, codex::LaunchCommand{codex::testing::real_codex_path(), {}}, (root / "project").string(), {},
      options);
  c.agent_id = 550;
  c.coordination = true;
  app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  ASSERT_TRUE(frames_until([&] { return console::conversation_ready_for_prompt(conversation()) || conversation().stopped; }))
      << conversation().error;
  ASSERT_FALSE(conversation().stopped) << console::conversation_error_text(conversation()).value_or("");
  console::accept_composer_text(conversation(), "Please inspect workspace");
  std::string reply;
  ASSERT_TRUE(frames_until([&] {
    for (const auto& row : conversation().console.rows)
      if (row.author == console::Author::Agent && row.output().find("Inspect: ") != std::string::npos) reply = std::string(row.output());
    return (!reply.empty() && conversation().console.last_turn_outcome.has_value()) || conversation().stopped;
  })) << "no answer";
  ASSERT_FALSE(reply.empty()) << console::conversation_error_text(conversation()).value_or("");
  const auto json_start = reply.find('{');
  ASSERT_NE(json_start, std::string::npos) << reply;
  auto inspected = json::read_json_value(reply.substr(json_start));
  ASSERT_TRUE(inspected) << reply;
  std::vector<std::string> keys;
  for (const auto& [key, value] : inspected->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agents", "groups", "plans", "workspace"})) << reply;
  EXPECT_EQ((*inspected)["agents"][0]["name"], "Codex 5") << reply;
}

TEST_F(AgentToolsInTheWindow, CodexAgentsAreOfferedTheCatalogueAndTheirToolCallsAreAnswered) {
  // A Codex conversation over a scripted transport, with two dynamic tool calls queued.
  codex::testing::FakeTransport* fake = nullptr;
  codex::CodexSessionOptions options;
  options.launcher = [&](const codex::LaunchCommand&, const std::string&, const codex::EnvPairs&)
      -> std::expected<std::unique_ptr<codex::CodexTransport>, std::string> {
    auto transport = std::make_unique<codex::testing::FakeTransport>();
    fake = transport.get();
    return transport;
  };
  options.agent_tools = codex_agent_tools;
  auto session = codex::initialize_codex_session(codex::LaunchCommand{"/codex", {}}, (root / "project").string(), {},
                                                 options);
  ASSERT_TRUE(session) << session.error();
  codex::merge_agent_tools(*session);
  ASSERT_EQ(session->dynamic_tools.size(), 16u);
  EXPECT_EQ(session->dynamic_tools.back()["name"], "application_invoke");
  session->tool_calls.push_back({"call-plan", "kestrane_plan", json::Value{{"operation", "list"}}, 70});
  session->tool_calls.push_back({"call-task", "kestrane_task", json::Value::object(), 71});
  session->tool_calls.push_back({"call-look", "kestrane_inspect", json::Value::object(), 72});
  console::AgentConversation c;
  c.display_name = "Codex 9";
  c.codex.emplace(std::move(*session));
  app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  // Not opted in: the coordination tools are not open to it.
  dispatch_agent_tools(app());
  ASSERT_FALSE(fake->written.empty());
  EXPECT_EQ(fake->written.back()["id"], 70);
  EXPECT_EQ(fake->written.back()["result"]["success"], false);
  EXPECT_NE(fake->written.back().dump().find("Coordination is not enabled for this agent"), std::string::npos);
  conversation().coordination = true;
  conversation().codex->tool_calls.push_front({"call-plan", "kestrane_plan", json::Value{{"operation", "list"}}, 70});
  // One call per conversation and pass, in order; the plan listing is answered once the
  // plans worker has read the folder, the other calls when they are taken.
  const std::size_t before = fake->written.size();
  dispatch_agent_tools(app());
  EXPECT_EQ(fake->written.size(), before) << "the listing was read in the frame that took it";
  EXPECT_EQ(pending_plan_read_count(app()), 1u);
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    dispatch_agent_tools(app());
    return fake->written.size() > before;
  }));
  // The calls behind the listing waited for it.
  const json::Value first = fake->written[before];
  EXPECT_EQ(first["id"], 70) << first.dump();
  EXPECT_EQ(first["result"]["success"], true);
  EXPECT_NE(first.dump().find("road-map"), std::string::npos) << first.dump();
  // The pass that answered the listing may already take the next call; then one a pass.
  if (fake->written.size() == before + 1) dispatch_agent_tools(app());
  ASSERT_EQ(fake->written.size(), before + 2);
  const json::Value second = fake->written.back();
  EXPECT_EQ(second["id"], 71);
  EXPECT_EQ(second["result"]["success"], false);
  EXPECT_NE(second.dump().find("Unknown Kestrane tool"), std::string::npos) << second.dump();
  dispatch_agent_tools(app());
  ASSERT_EQ(fake->written.size(), before + 3);
  const json::Value third = fake->written.back();
  EXPECT_EQ(third["id"], 72);
  EXPECT_EQ(third["result"]["success"], true) << third.dump();
  EXPECT_NE(third.dump().find("Codex 9"), std::string::npos) << third.dump();
}

}  // namespace
}  // namespace kestrane::app::testing
