// The MCP server mode under the official MCP SDK client (npm @modelcontextprotocol/sdk):
// the client spawns `kestrane --mcp-server` against a bridge of this test process, whose
// owner plays the window's dispatcher and records the request IDs it is sent.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "json/record.h"
#include "support.h"
#include "tools/mcp_server.h"

namespace kestrane::tools::testing {
namespace {

const std::string kModules = std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules";
const std::string kScript = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/tools/mcp_sdk_client.cjs";

struct SdkRun {
  int code = -1;
  std::vector<json::Value> lines;
  std::string err;
  json::Value client_errors;  // what the client's onerror saw
};

SdkRun run_sdk(const StartedBridge& bridge, const json::Value& steps, std::optional<std::string> token = {}) {
  ChildRun run = run_child({"/usr/bin/node", kScript, kModules, KESTRANE_EXE, compact_json(steps)},
                           {"PATH=/usr/bin:/bin", "HOME=/nonexistent",
                            "VANTORELL_KESTRANE_ENDPOINT=" + bridge.endpoint(),
                            "VANTORELL_KESTRANE_TOKEN=" + token.value_or(bridge.token())},
                           "");
  SdkRun out{run.code, {}, run.err};
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);)
    if (auto value = json::read_json_value(line)) out.lines.push_back(std::move(*value));
  if (!out.lines.empty() && out.lines.back().contains("client_errors")) {
    out.client_errors = out.lines.back()["client_errors"];
    out.lines.pop_back();
  }
  return out;
}

// The window's side: the tool list for a manager or another agent, and effectful calls
// answered applied, except the first of each request ID for kestrane_launch, which is
// left unanswered so that the bridge gives up on it.
struct FakeWindow {
  bool manager = false;
  std::mutex mutex;
  std::vector<std::string> ids;  // of every call but the tool list
  std::map<std::string, int> seen;
  std::optional<BridgeOutcome> operator()(const BridgeCall& call) {
    if (call.tool == "kestrane_mcp_tools") return mcp_tools_outcome(manager);
    std::lock_guard lock(mutex);
    ids.push_back(call.request_id);
    if (call.tool == "kestrane_launch" && seen[call.request_id]++ == 0) return std::nullopt;
    return format_bridge_outcome(json::Value{{"acted", call.request_id}});
  }
};

TEST(McpSdkClient, ListsTheToolsOfTheCallersRole) {
  auto started = start_bridge();
  FakeWindow window;
  Owner owner(*started.bridge, [&](const BridgeCall& c) { return window(c); });
  const json::Value steps = json::Value::array({{{"op", "listTools"}}});
  auto worker = run_sdk(started, steps);
  ASSERT_EQ(worker.code, 0) << worker.err;
  ASSERT_EQ(worker.lines.size(), 2u);
  EXPECT_EQ(worker.lines[0]["ok"]["server"]["name"], "vantorell-kestrane");
  EXPECT_EQ(worker.lines[1]["ok"], (json::Value{"kestrane_message", "kestrane_report", "kestrane_task",
                                                "kestrane_result", "kestrane_plan", "application_connections",
                                                "application_actions", "application_observe", "application_invoke"}));
  window.manager = true;
  auto manager = run_sdk(started, steps);
  ASSERT_EQ(manager.lines.size(), 2u) << manager.err;
  EXPECT_EQ(manager.lines[1]["ok"].size(), mcp_tool_list(true).size());
}

TEST(McpSdkClient, PingAnswersAndARefusedToolListIsAnErrorTheClientSees) {
  auto started = start_bridge();
  FakeWindow window;
  Owner owner(*started.bridge, [&](const BridgeCall& c) { return window(c); });
  auto run = run_sdk(started, json::Value::array({{{"op", "ping"}}, {{"op", "listTools"}}}), "wrong-token");
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1]["ok"], json::Value::object());
  EXPECT_EQ(run.lines[2]["error"]["code"], -32603);
  EXPECT_NE(run.lines[2]["error"]["message"].get<std::string>().find("Local tool authentication failed"),
            std::string::npos);
}

TEST(McpSdkClient, ARepeatedCallActsAgainAfterADefiniteAnswerAndReplaysAfterAnOpenOne) {
  BridgeOptions timings;
  timings.answer_slice = 20ms;
  timings.answer_slices = 10;
  auto started = start_bridge(timings);
  FakeWindow window;
  Owner owner(*started.bridge, [&](const BridgeCall& c) { return window(c); });
  const json::Value same{{"b", 2}, {"a", 1}};
  auto call = [](std::string name, json::Value args) {
    return json::Value{{"op", "callTool"}, {"name", std::move(name)}, {"arguments", std::move(args)}};
  };
  auto run = run_sdk(started, json::Value::array({call("kestrane_message", same), call("kestrane_message", same),
                                                  call("kestrane_launch", same), call("kestrane_launch", same)}));
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 5u);
  EXPECT_EQ(run.lines[1]["ok"]["isError"], false);
  EXPECT_EQ(run.lines[2]["ok"]["isError"], false);
  EXPECT_EQ(run.lines[3]["ok"]["isError"], true);
  EXPECT_NE(run.lines[3]["ok"]["content"][0]["text"].get<std::string>().find(
                "Tool outcome not confirmed; retry only with the SAME request ID"),
            std::string::npos);
  EXPECT_EQ(run.lines[4]["ok"]["isError"], false);
  std::lock_guard lock(window.mutex);
  ASSERT_EQ(window.ids.size(), 4u);
  EXPECT_NE(window.ids[0], window.ids[1]);  // applied, then asked again: a second call
  EXPECT_EQ(window.ids[2], window.ids[3]);  // not confirmed, then retried: the same call
}

TEST(McpSdkClient, ACallOverTheFrameBoundIsAnsweredNotLeftHanging) {
  auto started = start_bridge();
  FakeWindow window;
  Owner owner(*started.bridge, [&](const BridgeCall& c) { return window(c); });
  auto run = run_sdk(started, json::Value::array({{{"op", "callTool"},
                                                   {"name", "kestrane_message"},
                                                   {"arguments", {{"text", std::string(70000, 'x')}}}},
                                                  {{"op", "ping"}}}));
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1]["error"]["code"], -32600);
  EXPECT_EQ(run.lines[2]["ok"], json::Value::object());
  std::lock_guard lock(window.mutex);
  EXPECT_TRUE(window.ids.empty());
}

// Lines a faulty client may write (here beside the official client's own requests): each
// is answered in a form the client's schema reads, or not at all, and the session goes on;
// a name outside the catalogue is a tool error, never a protocol one.
TEST(McpSdkClient, ABadLineLeavesTheSessionUsable) {
  auto started = start_bridge();
  FakeWindow window;
  Owner owner(*started.bridge, [&](const BridgeCall& c) { return window(c); });
  auto raw = [](std::string text) { return json::Value{{"op", "raw"}, {"text", std::move(text)}}; };
  const json::Value ping{{"op", "ping"}};
  auto run = run_sdk(started, json::Value::array({raw("not json"), ping, raw("[1,2]"), ping, raw("\"\xff\""), ping,
                                                  raw(std::string(70000, 'x')), ping,
                                                  raw(R"({"jsonrpc":"2.0","id":77,"result":{}})"), ping,
                                                  {{"op", "callTool"}, {"name", "kestrane_nothing"}, {"arguments", {}}},
                                                  ping}));
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 13u) << run.err;
  for (std::size_t i = 2; i <= 12; i += 2) EXPECT_EQ(run.lines[i]["ok"], json::Value::object()) << "ping at " << i;
  EXPECT_EQ(run.lines[11]["ok"]["isError"], true);
  EXPECT_EQ(run.lines[11]["ok"]["content"][0]["text"], "That name is not a Kestrane tool.");
  // Four answers without an id (no request of the client's), none that the client's schema
  // refuses, and nothing for the client's stray response.
  ASSERT_EQ(run.client_errors.size(), 4u) << run.client_errors.dump();
  for (const auto& error : run.client_errors)
    EXPECT_TRUE(error.get<std::string>().starts_with("Received a response for an unknown message ID")) << error;
  std::lock_guard lock(window.mutex);
  EXPECT_TRUE(window.ids.empty());
}

}  // namespace
}  // namespace kestrane::tools::testing
