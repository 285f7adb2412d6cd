// Application connections in the running window: a connection of the test bundle is
// added and paired; an ACP agent reaches it with the official MCP SDK client through the
// program's MCP server mode and its tool bridge, is denied and granted again by the owner;
// Codex agents are answered when their call finishes, and a restarted one never hears an
// answer meant for its earlier generation.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "acp/support.h"
#include "app/agent_launch.h"
#include "app/agent_tools.h"
#include "app/app_fixture.h"
#include "app/connections_host.h"
#include "app/conversations.h"
#include "app/test_files.h"
#include "connections/bundle_support.h"
#include "console/conversation.h"
#include "json/record.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
namespace cx = connections;

// Looks node up on the test's own PATH, here rather than in the child, because run_sdk starts the
// child with only /usr/bin:/bin. An unset PATH falls back to those two folders and a failed search
// to /usr/bin/node, so a missing node first shows when something tries to start it.
std::string node_executable() {
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto found = platform::find_executable("node", path);
  return found ? found->string() : "/usr/bin/node";
}

// Runs the real connection host inside the harness, with its store in a temporary folder and the
// settings in memory. Members are destroyed in reverse order, so the harness goes before the
// bundle and the folder that its app works with.
struct ConnectionsInTheWindow : ::testing::Test {
  TempDir root{"kestrane-connections-app"};
  cx::testing::TestBundle bundle;
  std::unique_ptr<Harness> h;
  store::WorkspaceId ws = 0;

  void SetUp() override {
    std::filesystem::create_directories(root / "project");
    const providers::ProviderProfile profile = profile_under(root.path(), root / "home");
    auto file = std::make_shared<MemorySettingsFile>();
    file->load_result = SettingsFile::Loaded{store::default_settings((root / "project").string()), false};
    // This harness comes first because the context below borrows its lines and its clock; the app
    // it holds afterwards is the one built from that context.
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    context.provider_profile = [profile] { return profile; };
    context.tool_program = KESTRANE_EXE;
    const auto store_path = root / "config" / "application-connections-v1.json";
    const auto location = bundle.location();
    // The paths are captured by value because the factory is kept in the context and must not
    // refer to locals of SetUp.
    context.connections = [store_path, location](std::vector<store::WorkspaceId> workspaces) {
      cx::HostOptions o;
      o.workspaces = std::move(workspaces);
      o.store_path = store_path;
      o.location = location;
      // The host's lookup sees a fixed PATH and no other variable, so settings of the machine
      // running the test cannot change the outcome through it.
      o.env = [](std::string_view name) -> std::optional<std::string> {
        if (name == "PATH") return std::string("/usr/bin:/bin");
        return std::nullopt;
      };
      return o;
    };
    h->app = build_app(std::move(context));
    ws = app().settings.workspaces[0].id;
    // Discovery is finished before any test body runs; the ACP test then replaces a command in
    // provider_installations.
    ASSERT_TRUE(h->settle_discovery());
  }
  void TearDown() override {
    // The app ends while the bundle and the temporary folder still exist. The harness is null if
    // SetUp failed before making it.
    if (h) h->app.reset();
  }
  App& app() { return *h->app; }
  cx::ApplicationHost& host() { return *app().application_host->host; }
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return h->frames_until(done, limit);
  }
  // Eligibility depends on who asks: the same connection is read as the owner by default, or as an
  // agent by passing its id. The result is a copy taken at the time of the call, so a wait has to
  // call this again on each pass.
  std::optional<cx::ConnectionView> view(const std::string& id, cx::AgentId caller = cx::kOwnerAgent) {
    for (auto& v : host().project_connection_views(ws, caller))
      if (v.config.connection_id == id) return v;
    return std::nullopt;
  }
  // A connection every agent may use, paired with the accepted token.
  void add_connected(const std::string& id, const std::string& key) {
    const json::Value config = {{"workspaceId", ws},
                                {"connectionId", id},
                                {"displayName", "CRM"},
                                {"rerariKey", key},
                                {"requestedCapabilities", {"read", "write"}}};
    // No value means the connection was added; a value here is the failure.
    ASSERT_EQ(add_connection(app(), config, false), std::nullopt);
    auto paired = apply_owner_access_action(
        app(), ws, cx::PairAction{id, "https://host.example/pair", platform::SecretBytes("loom-token-1"), std::nullopt});
    ASSERT_TRUE(paired) << paired.error();
    // A successful pair action does not yet mean a connected phase, which is reached while frames
    // run. The view may be absent at first, so it is tested before its phase is read.
    ASSERT_TRUE(frames_until([&] { return view(id) && view(id)->phase == cx::ConnectionPhase::connected; }))
        << (view(id) ? std::string(cx::phase_name(view(id)->phase)) : "none");
  }
  // Waits for both the host's own work and the calls the window still tracks, so that what a test
  // reads next reflects the finished owner action.
  void settle_host() {
    ASSERT_TRUE(frames_until([&] { return !host().busy() && pending_application_call_count(app()) == 0; }));
  }
  std::string loom_log() { return bundle.read("loomwright-commands.log"); }
};

// The official MCP SDK client against `kestrane --mcp-server`, run beside the frames.
struct SdkRun {
  std::vector<json::Value> lines;  // the connection's line, then one per step
  std::string err;
  json::Value client_errors;  // what the client's own error handler saw
};
// The client runs on a second thread because the app answers its tool calls from frames on this
// one; waiting for the child here would leave both sides stuck. The lambda borrows the arguments
// by reference, which holds because the result is collected before returning.
SdkRun run_sdk(ConnectionsInTheWindow& t, const std::string& endpoint, const std::string& token, const json::Value& steps) {
  auto result = std::async(std::launch::async, [&] {
    platform::SpawnOptions o;
    o.argv = {node_executable(), std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/tools/mcp_sdk_client.cjs",
              std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules", KESTRANE_EXE, cx::compact_value(steps)};
    // The environment is given whole instead of inherited, so the endpoint and token are the only
    // link between the client and the running app.
    o.env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "VANTORELL_KESTRANE_ENDPOINT=" + endpoint,
             "VANTORELL_KESTRANE_TOKEN=" + token};
    o.pipe_stdin = false;
    // Only stdout is piped and drained below; a second pipe that nobody reads could fill up and
    // block the child.
    o.pipe_stderr = false;
    SdkRun run;
    auto child = platform::spawn(o);
    // A failed spawn gives an empty run, which the callers' checks on the number of lines catch.
    if (!child) return run;
    std::string out;
    std::array<char, 4096> buffer;
    // Output is read to its end before the wait, since a child blocked on a full pipe would never
    // exit. A read error ends the loop like end of file.
    for (;;) {
      auto n = platform::read_some(child->stdout_fd().get(), buffer);
      if (!n || *n == 0) break;
      out.append(buffer.data(), *n);
    }
    (void)child->wait();
    std::istringstream in(out);
    // Lines that are not JSON are dropped, so the counts checked by the tests cover parsed lines
    // only.
    for (std::string line; std::getline(in, line);)
      if (auto v = json::read_json_value(line)) run.lines.push_back(std::move(*v));
    // The client's last line is its error handler's record.
    if (!run.lines.empty() && run.lines.back().is_object() && run.lines.back().contains("client_errors")) {
      // Taking the record out leaves the connection's line plus one per step: three steps give
      // four lines, with the first step's answer at index 1.
      run.client_errors = std::move(run.lines.back()["client_errors"]);
      run.lines.pop_back();
    }
    return run;
  });
  // The zero wait only polls, so frames keep running until the client is done. After the limit the
  // expectation fails, but the get below still blocks until the child ends.
  EXPECT_TRUE(t.frames_until([&] { return result.wait_for(0s) == std::future_status::ready; }, 90s));
  return result.get();
}

// The text of a callTool step's answer.
std::string answer_text(const json::Value& line) {
  // A step that failed has no "ok", and its whole line is returned so that the failed expectation
  // prints the error. An "ok" answer must have a text as its first content item.
  if (!line.contains("ok")) return line.dump();
  return line["ok"]["content"][0]["text"].get<std::string>();
}

json::Value call(const std::string& tool, json::Value arguments) {
  return json::Value{{"op", "callTool"}, {"name", tool}, {"arguments", std::move(arguments)}};
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ConnectionsInTheWindow, AnAcpAgentUsesTheConnectionThroughTheMcpSdkAndIsDeniedAndRegranted) {
  add_connected("crm", "fake:crm");
  // The provider's command is swapped for the node fixture before the launch, so the usual
  // launcher path starts the fixture instead of an installed CLI.
  for (auto& [entry, command] : app().provider_installations)
    if (entry == providers::ProviderCli::OpenCode)
      command = providers::Command{acp::testing::node_path(), {acp::testing::fixture(), "basic", (root / "acp.log").string()}};
  start_agent_from_launcher(app(), store::ProviderKind::OpenCode);
  ASSERT_EQ(app().status, "");
  auto& conversation = as_structured(app().conversations.at(0).get())->conversation();
  ASSERT_TRUE(conversation.acp && conversation.acp->tool_bridge);
  const std::string endpoint = conversation.acp->tool_bridge->endpoint;
  const std::string token = conversation.acp->tool_bridge->token;
  const cx::AgentId agent = conversation.agent_id;
  // The client acts with this agent's token, so the host must know the agent's generation before
  // the first call.
  ASSERT_TRUE(frames_until([&] { return host().generation_authorities().contains(agent); }));

  const json::Value invoke = {{"connection_id", "crm"},
                              {"action_name", "crm.note"},
                              {"definition_revision", 1},
                              {"arguments", {{"text", "from the agent"}}}};
  SdkRun first = run_sdk(*this, endpoint, token,
                         json::Value::array({call("application_connections", json::Value::object()),
                                             call("application_actions", {{"connection_id", "crm"}}),
                                             call("application_invoke", invoke)}));
  ASSERT_EQ(first.lines.size(), 4u) << first.err;
  EXPECT_EQ(first.client_errors, json::Value::array()) << first.client_errors.dump();
  const std::string listed = answer_text(first.lines[1]);
  EXPECT_TRUE(has(listed, R"("connectionId":"crm")")) << listed;
  EXPECT_TRUE(has(listed, R"("phase":"connected")")) << listed;
  EXPECT_TRUE(has(listed, R"("eligible":true)")) << listed;
  EXPECT_TRUE(has(answer_text(first.lines[2]), R"("actionName":"crm.note")")) << answer_text(first.lines[2]);
  const std::string invoked = answer_text(first.lines[3]);
  EXPECT_TRUE(has(invoked, R"("class":"completed")")) << invoked;
  EXPECT_TRUE(has(invoked, R"("text":"from the agent")")) << invoked;
  // The completed invoke has left one session open, which the denial below is expected to end.
  ASSERT_TRUE(frames_until([&] { return view("crm")->active_sessions == 1; }));

  // The owner denies the agent: its session ends and its calls are refused.
  ASSERT_TRUE(apply_owner_access_action(app(), ws, cx::DenyAction{"crm", agent}));
  settle_host();
  EXPECT_TRUE(host().connection(ws, "crm")->denied_agents.contains(agent));  // "Explicitly regrant" is enabled
  EXPECT_FALSE(view("crm", agent)->eligible);
  // The same endpoint, token and arguments are used as before, so only the owner's denial differs.
  // Listing still answers, but reports the connection as not eligible.
  SdkRun denied = run_sdk(*this, endpoint, token,
                          json::Value::array({call("application_invoke", invoke),
                                              call("application_connections", json::Value::object())}));
  ASSERT_EQ(denied.lines.size(), 3u) << denied.err;
  EXPECT_TRUE(has(answer_text(denied.lines[1]), "Caller is not eligible for this application connection"))
      << answer_text(denied.lines[1]);
  EXPECT_TRUE(has(answer_text(denied.lines[2]), R"("eligible":false)")) << answer_text(denied.lines[2]);
  // The denial must also reach the stored file. The match includes the line break and eight spaces
  // of indentation, so it depends on the file's layout and on this agent being first in the list.
  EXPECT_TRUE(has(slurp(root / "config" / "application-connections-v1.json"),
                  "\"deniedAgents\": [\n        " + std::to_string(agent)));

  ASSERT_TRUE(apply_owner_access_action(app(), ws, cx::RegrantAction{"crm", agent}));
  settle_host();
  SdkRun again = run_sdk(*this, endpoint, token, json::Value::array({call("application_invoke", invoke)}));
  ASSERT_EQ(again.lines.size(), 2u) << again.err;
  EXPECT_TRUE(has(answer_text(again.lines[1]), R"("class":"completed")")) << answer_text(again.lines[1]);
}

// The catalogue of the program's tools, the application tools among them, as the window
// offers it to its Codex agents.
codex::CodexSessionOptions codex_options() {
  codex::CodexSessionOptions options;
  options.agent_tools = codex_agent_tools;
  return options;
}

// A Codex agent whose fake app-server calls an application tool when its turn starts.
console::AgentConversation& start_codex(ConnectionsInTheWindow& t, store::AgentId agent, const std::string& connection,
                                        const std::filesystem::path& log) {
  const json::Value arguments = {{"connection_id", connection},
                                 {"action_name", "crm.note"},
                                 {"definition_revision", 1},
                                 {"arguments", {{"text", "late"}}}};
  // The fake takes its tool name and arguments from these environment variables and writes what it
  // receives to the log, which answers_in reads later.
  console::AgentConversation c = console::start_codex_conversation(
      "Codex " + std::to_string(agent), {0, 0},
      {node_executable(), {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_app_server.js", "application", log.string()}},
      (t.root / "project").string(),
      codex::EnvPairs{{"FAKE_TOOL", "application_invoke"}, {"FAKE_TOOL_ARGUMENTS", cx::compact_value(arguments)}},
      codex_options());
  // The id is set before the conversation joins the app's list, so no frame sees the agent under
  // another id.
  c.agent_id = agent;
  // The local conversation is moved from here, so the reference is taken again from the stored
  // one. It stays valid when more agents are added, because the list holds pointers.
  t.app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  auto& conversation = as_structured(t.app().conversations.back().get())->conversation();
  // A stopped agent ends the wait early and passes this check; the caller's later waits show that
  // failure.
  EXPECT_TRUE(t.frames_until([&] { return console::conversation_ready_for_prompt(conversation) || conversation.stopped; }));
  return conversation;
}

// The fake's log lines that answer its tool call (id 300).
std::size_t answers_in(const std::filesystem::path& log) {
  std::size_t n = 0;
  std::istringstream in(slurp(log));
  for (std::string line; std::getline(in, line);) {
    auto v = json::read_json_value(line);
    // A JSON-RPC response has an id but no method, so a request that happens to use id 300 is not
    // counted.
    if (v && v->is_object() && v->contains("id") && (*v)["id"] == 300 && !v->contains("method")) ++n;
  }
  return n;
}

TEST_F(ConnectionsInTheWindow, CodexAgentsAreAnsweredWhenTheirCallFinishesAndARestartedOneHearsNothingStale) {
  add_connected("crm", "fake:crm");
  add_connected("slow", "fault:delay:3000:invoke");
  const auto prompt_log = root / "codex-answered.log";
  auto& answered = start_codex(*this, 901, "crm", prompt_log);
  console::accept_composer_text(answered, "Note it");
  ASSERT_TRUE(frames_until([&] { return answers_in(prompt_log) == 1; })) << slurp(prompt_log);
  // The result is JSON text inside a JSON string in the log, so the raw literal matches the
  // backslashes before the quotes.
  EXPECT_TRUE(has(slurp(prompt_log), R"(\"class\":\"completed\")")) << slurp(prompt_log);

  const auto slow_log = root / "codex-restarted.log";
  auto& restarted = start_codex(*this, 902, "slow", slow_log);
  console::accept_composer_text(restarted, "Note it slowly");
  // The invoke has reached the application, which answers only seconds later.
  ASSERT_TRUE(frames_until([&] { return has(loom_log(), "call_app_1:invoke:a902:g1"); })) << loom_log();
  // The agent starts again under its next generation while the call is in flight.
  restarted.generation += 1;
  // Only the generation number was raised; the same fake process keeps running and logging, so a
  // late answer to the old call would be visible in its log.
  ASSERT_TRUE(frames_until([&] { return has(loom_log(), "Desktop owner closed the superseded agent generation"); }))
      << loom_log();
  ASSERT_TRUE(frames_until([&] { return pending_application_call_count(app()) == 0; }));
  // One more frame after the last pending call is gone gives a wrongly kept answer the chance to
  // be sent before the count is taken.
  h->frame();
  EXPECT_EQ(answers_in(slow_log), 0u) << slurp(slow_log);
}

}  // namespace
}  // namespace kestrane::app::testing
