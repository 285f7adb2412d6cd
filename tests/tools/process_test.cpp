// The program's two tool modes as real child processes: the one-shot tool client and the
// MCP server, each against a bridge of this test process whose owner plays the window.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "json/record.h"
#include "platform/dirs.h"
#include "support.h"
#include "support/eventually.h"
#include "tools/mcp_server.h"
#include "tools/tool_client.h"

namespace kestrane::tools::testing {
namespace {

// Runs the program as a child process in its one-shot and MCP server modes and checks what it
// writes, how it exits and what reaches the bridge. In most tests start_bridge opens a bridge in
// the test process, an Owner answers its calls through a dispatch function, and child_env hands
// the child the endpoint and token. The Owner has to exist while the child runs, since it answers
// the calls. Other cases point the child at a closed or silent port, or call the client functions
// directly.
std::vector<std::string> child_env(const std::string& endpoint, const std::optional<std::string>& token) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=/nonexistent"};
  if (!endpoint.empty()) env.push_back("VANTORELL_KESTRANE_ENDPOINT=" + endpoint);
  // No token leaves the variable out altogether, which is not the same as an empty value; the
  // missing-credential cases depend on this.
  if (token) env.push_back("VANTORELL_KESTRANE_TOKEN=" + *token);
  return env;
}

// Runs the one-shot mode to its end. Everything after the mode flag comes from rest, so a test can
// also pass too few or too many arguments.
ChildRun tool_client(std::vector<std::string> rest, std::vector<std::string> env, std::string input = "") {
  std::vector<std::string> argv{KESTRANE_EXE, "--kestrane-tool"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return run_child(std::move(argv), std::move(env), std::move(input));
}

// The window's part: the tool list, and kestrane_plan answered with what it was asked.
std::optional<BridgeOutcome> fake_dispatch(const BridgeCall& call) {
  if (call.tool == "kestrane_mcp_tools") return mcp_tools_outcome(true);
  if (call.tool == "kestrane_plan")
    return format_bridge_outcome(json::Value{{"plans", json::Value::array()}, {"asked", call.arguments}});
  return format_bridge_outcome(std::unexpected(ToolFailure{"unknown tool", OutcomeClass::refused_no_effect}));
}

TEST(ToolClientMode, CarriesOneCallAndPrintsTheReply) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  const auto env = child_env(started.endpoint(), started.token());
  // fake_dispatch echoes the arguments, which shows that they arrived whole. In the output b
  // stands before operation because keys are written in sorted order.
  ChildRun run = tool_client({"kestrane_plan", "{\"operation\":\"list\",\"b\":1}", "req-7"}, env);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "{\"result\":{\"asked\":{\"b\":1,\"operation\":\"list\"},\"plans\":[]},\"success\":true}\n\n");
  // A single dash makes the client read the arguments from standard input. Spaces around the JSON
  // are accepted, and the value need not be an object.
  ChildRun from_stdin = tool_client({"kestrane_plan", "-", "req-8"}, env, "  \"just text\"  ");
  EXPECT_EQ(from_stdin.code, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, "{\"result\":{\"asked\":\"just text\",\"plans\":[]},\"success\":true}\n\n");
  auto calls = owner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request_id, "req-7");
  EXPECT_EQ(calls[1].request_id, "req-8");
}

TEST(ToolClientMode, RefusalsOfTheBridgeArePrintedWithExitCodeZero) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  // A refusal is still a reply from the bridge, so it goes to standard output with code 0. A
  // caller has to read the success member, as the exit code does not show the refusal.
  ChildRun run = tool_client({"kestrane_plan", "{}", "r"}, child_env(started.endpoint(), "not-the-token"));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "{\"error\":\"Local tool authentication failed\",\"success\":false}\n\n");
}

TEST(ToolClientMode, FailuresGoToStandardErrorWithExitCodeOne) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  const std::string token = started.token();
  struct Case {
    std::vector<std::string> rest;
    std::vector<std::string> env;
    // The oversized input is 65537 spaces. Its size is checked on the bytes as read, so the gate
    // answers before the JSON parser can complain about an empty document.
    std::string input;
    std::string err;
  } cases[] = {
      {{"kestrane_plan", "{}"}, child_env(started.endpoint(), token), "",
       "Usage: --kestrane-tool TOOL JSON_ARGUMENTS REQUEST_ID (reuse request ID on retries)\n"},
      {{"a", "{}", "r", "extra"}, child_env(started.endpoint(), token), "",
       "Usage: --kestrane-tool TOOL JSON_ARGUMENTS REQUEST_ID (reuse request ID on retries)\n"},
      {{"kestrane_plan", "{}", "r"}, child_env("", std::nullopt), "",
       "Launch this agent from Kestrane to use app tools\n"},
      {{"kestrane_plan", "{}", "r"}, child_env(started.endpoint(), std::nullopt), "",
       "Missing Kestrane session credential\n"},
      {{"kestrane_plan", "-", "r"}, child_env(started.endpoint(), token), std::string(65537, ' '),
       "refused, no effect: bridge_arguments gate limit=65536 actual=65537\n"},
      {{"kestrane_plan", "-", "r"}, child_env(started.endpoint(), token), "\"\xff\"",
       "stream did not contain valid UTF-8\n"},
      {{"kestrane_plan", "{} {}", "r"}, child_env(started.endpoint(), token), "",
       "trailing characters at line 1 column 4\n"},
      {{"kestrane_plan", "{}", "r"}, child_env("localhost:80", token), "", "Invalid local tool endpoint\n"},
      {{"kestrane_plan", "{}", "r"}, child_env("10.1.2.3:80", token), "", "Kestrane tool endpoint must be loopback\n"},
  };
  for (const auto& c : cases) {
    ChildRun run = tool_client(c.rest, c.env, c.input);
    EXPECT_EQ(run.code, 1) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(owner.calls().empty());
}

TEST(ToolClientMode, ClosedPortsAndSilentBridgesAreFailures) {
  auto listener = platform::listen_loopback();
  ASSERT_TRUE(listener);
  const std::string silent = platform::local_address(*listener)->text();
  // Accept one connection and close it without answering.
  std::thread closer([&] {
    // Polls in steps of 1 ms and gives up after 5000 tries, so the join below returns even if the
    // child never connects.
    for (int i = 0; i < 5000; ++i) {
      auto accepted = platform::accept_pending(*listener);
      // The request line is read before the connection closes, so the client fails while waiting
      // for a reply, not while sending.
      if (accepted && *accepted) {
        (void)platform::read_line_bounded(**accepted, 1 << 20);
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  // The request had gone out, so the tool may have run. The message therefore says uncertain and
  // asks for the same request ID, instead of reporting a plain failure.
  ChildRun run = tool_client({"kestrane_plan", "{}", "r"}, child_env(silent, "t"));
  closer.join();
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "uncertain, effect may exist: bridge_response_line gate limit=262144 actual=0; reuse the same request ID "
            "and read kestrane_result\n");
  // Closing comes after the join, as the thread still uses the listener. From here on the
  // connection itself fails, nothing is sent, and the plain system error is enough.
  listener->reset();
  ChildRun refused = tool_client({"kestrane_plan", "{}", "r"}, child_env(silent, "t"));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Connection refused (os error 111)\n");
}

TEST(ToolClient, ArgumentAndEnvelopeGates) {
  // Arguments of 65,536 compact bytes pass the first gate and fail the envelope's.
  json::Value arguments = std::string(65534, 'a');
  // 65534 letters and two quotes are 65536 bytes, the most the first gate takes. The envelope adds
  // 57 bytes for this token, tool and ID, giving 65593 against a limit of 65535.
  auto refused = call_local_tool_bridge("127.0.0.1:1", "tok", "t", arguments, "id");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "refused, no effect: bridge_request_envelope gate limit=65535 actual=65593; arguments=65536 envelope=57");
  auto too_big = call_local_tool_bridge("127.0.0.1:1", "tok", "t", json::Value(std::string(65535, 'a')), "id");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "refused, no effect: bridge_arguments gate limit=65536 actual=65537");
  for (auto endpoint : {"127.0.0.2:1", "[::1]:1"}) {
    auto passed = call_local_tool_bridge(endpoint, "tok", "t", json::Value::object(), "id");
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error(), "Connection refused (os error 111)") << endpoint;
  }
}

// Splits at newlines and drops them. A last line without a newline counts as well, a carriage
// return stays, and a closing newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(McpServerMode, ServesInitializeToolsListAndToolsCallOverTheBridge) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  // Seven frames and a blank line lead to five answers, as the notification and the blank line get
  // none. The list request ends in CRLF and the last frame has no newline; both are served.
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "   \n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\r\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"\xff\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"c\",\"method\":\"tools/call\",\"params\":{\"name\":\"kestrane_plan\","
      "\"arguments\":{\"operation\":\"list\"}}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"resources/list\"}";
  ChildRun run = run_child({KESTRANE_EXE, "--mcp-server"}, child_env(started.endpoint(), started.token()), input);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;

  auto first = json::read_json_value(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], 1);
  EXPECT_EQ((*first)["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ((*first)["result"]["capabilities"], (json::Value{{"tools", {{"listChanged", true}}}}));

  auto list = json::read_json_value(lines[1]);
  ASSERT_TRUE(list);
  const auto& tools = (*list)["result"]["tools"];
  // Built in this process with the same flag that fake_dispatch uses, so the child's list has to
  // match it in names, order and schemas.
  const auto expected = mcp_tool_list(true);
  ASSERT_EQ(tools.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(tools[i]["name"], expected[i]["name"]);
    EXPECT_FALSE(tools[i].contains("type"));
    EXPECT_EQ(tools[i]["inputSchema"], expected[i]["inputSchema"]);
  }

  // A line that is not UTF-8 is answered with its own id and serving goes on.
  EXPECT_EQ(lines[2], "{\"error\":{\"code\":-32700,\"message\":\"Frame is not valid JSON\"},\"id\":3,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(lines[3],
            "{\"id\":\"c\",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{\\\"result\\\":{\\\"asked\\\":{"
            "\\\"operation\\\":\\\"list\\\"},\\\"plans\\\":[]},\\\"success\\\":true}\",\"type\":\"text\"}],"
            "\"isError\":false}}");
  EXPECT_EQ(lines[4],
            "{\"error\":{\"code\":-32601,\"message\":\"This server implements initialize, tools/list and "
            "tools/call\"},\"id\":4,\"jsonrpc\":\"2.0\"}");

  auto calls = owner.calls();
  // Five answers but two bridge calls: initialize, the unreadable frame and resources/list are
  // settled in the server itself. The list request has a fixed ID, while a tool call gets one made
  // by McpCallIds.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tool, "kestrane_mcp_tools");
  EXPECT_EQ(calls[0].request_id, "mcp-tools-list");
  EXPECT_EQ(calls[1].tool, "kestrane_plan");
  EXPECT_TRUE(calls[1].request_id.starts_with("mcp-")) << calls[1].request_id;
  EXPECT_EQ(calls[1].request_id.size(), 20u);
}

// The agent gains a manager role while its MCP server runs: the window announces the
// change on the bridge, the client is sent notifications/tools/list_changed, and the list
// it reads again is the manager's. A watch with a wrong token is refused and never tells.
TEST(McpServerMode, AToolListChangeReachesTheClientAsANotification) {
  auto started = start_bridge();
  std::atomic<bool> manager{false};
  Owner owner(*started.bridge, [&](const BridgeCall& call) -> std::optional<BridgeOutcome> {
    if (call.tool == "kestrane_mcp_tools") return mcp_tools_outcome(manager.load());
    return fake_dispatch(call);
  });
  // Without this, writing to a child that had already ended could kill the test process by SIGPIPE
  // instead of making send return false.
  platform::block_sigpipe_on_this_thread();
  platform::SpawnOptions options;
  options.argv = {KESTRANE_EXE, "--mcp-server"};
  options.env = child_env(started.endpoint(), started.token());
  auto child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error().text();
  std::mutex mutex;
  std::string out;
  // The thread owns the read end and keeps emptying it, so the child does not stall on a full
  // pipe. It stops at end of file or on a read error, and is joined before its result is checked
  // for the last time.
  std::thread reader([fd = std::move(child->stdout_fd()), &mutex, &out]() mutable {
    char buffer[4096];
    for (;;) {
      auto n = platform::read_some(fd.get(), buffer);
      if (!n || *n == 0) break;
      std::lock_guard lock(mutex);
      out.append(buffer, *n);
    }
  });
  // Only whole lines: a long reply arrives in several reads, and its first part is no line.
  const auto lines = [&] {
    std::lock_guard lock(mutex);
    // With no newline yet, rfind gives npos, and npos + 1 wraps to 0, so the result is empty.
    return lines_of(out.substr(0, out.rfind('\n') + 1));
  };
  platform::UniqueFd in = std::move(child->stdin_fd());
  const auto send = [&](std::string_view line) { return platform::write_all(in.get(), line).has_value(); };
  ASSERT_TRUE(send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
                   "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                   "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n"));
  ASSERT_TRUE(kestrane::testing::eventually([&] { return lines().size() >= 2; }));
  EXPECT_EQ((*json::read_json_value(lines()[0]))["result"]["capabilities"]["tools"]["listChanged"], true);
  EXPECT_EQ((*json::read_json_value(lines()[1]))["result"]["tools"].size(), mcp_tool_list(false).size());

  // The flag must change before the announcement: a client that reads the list as soon as it is
  // notified could otherwise get the old one.
  manager = true;
  started.bridge->announce_tools_changed();
  ASSERT_TRUE(kestrane::testing::eventually([&] { return lines().size() >= 3; })) << lines().size();
  EXPECT_EQ(lines()[2], "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}");
  ASSERT_TRUE(send("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n"));
  ASSERT_TRUE(kestrane::testing::eventually([&] { return lines().size() >= 4; }));
  EXPECT_EQ((*json::read_json_value(lines()[3]))["result"]["tools"].size(), mcp_tool_list(true).size());
  // End of input is what tells the server to stop; with the pipe left open, the wait below would
  // not return. Joining the reader afterwards makes sure that out is complete.
  in.reset();
  auto status = child->wait();
  reader.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(lines().size(), 4u) << out;

  // A watch the bridge refuses ends at once and calls nothing.
  std::atomic<int> told{0};
  // start succeeds even with a wrong token, so a value here does not mean that the bridge took the
  // watch.
  auto refused = ToolListWatch::start(started.endpoint(), "not-the-token", "w-1", [&] { ++told; });
  ASSERT_TRUE(refused) << refused.error();
  started.bridge->announce_tools_changed();
  auto accepted = ToolListWatch::start(started.endpoint(), started.token(), "w-2", [&] { told += 10; });
  ASSERT_TRUE(accepted) << accepted.error();
  // Announces again at each poll, so the test does not depend on a single announcement falling
  // after the watch is in place.
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    started.bridge->announce_tools_changed();
    return told.load() >= 10;
  }));
  accepted->reset();
  refused->reset();
  EXPECT_EQ(told.load() % 10, 0) << "the refused watch reported a change";
}

// Frames a client may send that are no request the server can serve, each followed by a
// ping: every one is answered as JSON-RPC and the MCP schema ask (or not at all), none
// with a null id, and the ping after it is still answered.
TEST(McpServerMode, RawFramesAreAnsweredAndServingGoesOn) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  const std::string not_json = R"({"error":{"code":-32700,"message":"Frame is not valid JSON"},"jsonrpc":"2.0"})";
  const std::string not_request =
      R"({"error":{"code":-32600,"message":"Frame is not a request object; batches are not supported"},"jsonrpc":"2.0"})";
  const std::string big(70000, 'x');
  struct Case {
    std::string what;
    std::string frame;
    std::optional<std::string> reply;  // none: no answer at all
  } cases[] = {
      {"malformed", "not json", not_json},
      {"malformed, cut short", R"({"method":"ping","params":{)", not_json},
      {"malformed with a readable id", R"({"id":5,"method":"ping",)",
       R"({"error":{"code":-32700,"message":"Frame is not valid JSON"},"id":5,"jsonrpc":"2.0"})"},
      {"invalid UTF-8", "\"\xff\xfe\"", not_json},
      {"invalid UTF-8 with a readable id", "{\"id\":6,\"method\":\"\xc3\x28\"}",
       R"({"error":{"code":-32700,"message":"Frame is not valid JSON"},"id":6,"jsonrpc":"2.0"})"},
      {"oversized, not JSON", big, not_json},
      {"oversized notification", R"({"method":"notifications/x","params":")" + big + R"("})", std::nullopt},
      {"oversized request", R"({"id":7,"method":"tools/call","params":")" + big + R"("})",
       R"({"error":{"code":-32600,"message":"Frame exceeds the Kestrane bridge request bound"},"id":7,"jsonrpc":"2.0"})"},
      {"batch", R"([{"jsonrpc":"2.0","id":8,"method":"ping"}])", not_request},
      {"empty batch", "[]", not_request},
      {"bare value", "42", not_request},
      {"bare null", "null", not_request},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"A request ID is a string or a number, never null"},"jsonrpc":"2.0"})"},
      {"client response", R"({"jsonrpc":"2.0","id":9,"result":{}})", std::nullopt},
      {"client error response", R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"no"}})", std::nullopt},
      {"unknown tool", R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"kestrane_nothing"}})",
       R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"That name is not a Kestrane tool.","type":"text"}],"isError":true}})"},
  };
  std::string input;
  std::vector<std::string> expected;
  // Each frame is followed by a ping with its own ID, so expected gets two entries for an answered
  // frame and one for a silent one. The oversized notification has index 6, so p5 is followed
  // directly by p6.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    input += cases[i].frame + "\n{\"jsonrpc\":\"2.0\",\"id\":\"p" + std::to_string(i) + "\",\"method\":\"ping\"}\n";
    if (cases[i].reply) expected.push_back(*cases[i].reply);
    expected.push_back("{\"id\":\"p" + std::to_string(i) + "\",\"jsonrpc\":\"2.0\",\"result\":{}}");
  }
  ChildRun run = run_child({KESTRANE_EXE, "--mcp-server"}, child_env(started.endpoint(), started.token()), input);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto lines = lines_of(run.out);
  EXPECT_EQ(lines, expected);
  // Repeats the comparison case by case to say which frame went wrong. The index moves on by two
  // for an answered frame and by one for a silent one.
  for (std::size_t i = 0, line = 0; i < std::size(cases) && line < lines.size(); ++i) {
    if (cases[i].reply) {
      EXPECT_EQ(lines[line++], *cases[i].reply) << cases[i].what;
    }
    EXPECT_NE(lines[line++].find("\"p" + std::to_string(i) + "\""), std::string::npos) << "ping after " << cases[i].what;
  }
  // Where no ID can be read, or the client sent null, the answer leaves the member out.
  for (const auto& line : lines) EXPECT_EQ(line.find("\"id\":null"), std::string::npos) << line;
  EXPECT_TRUE(owner.calls().empty());  // not even the unknown tool reached the window
}

TEST(McpServerMode, AClosedStandardOutputEndsTheServerWithAMessage) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  platform::block_sigpipe_on_this_thread();
  platform::SpawnOptions options;
  options.argv = {KESTRANE_EXE, "--mcp-server"};
  options.env = child_env(started.endpoint(), started.token());
  auto child = platform::spawn(options);
  ASSERT_TRUE(child) << child.error().text();
  child->stdout_fd().reset();  // the client has gone before the first answer
  std::string err;
  std::thread drain([fd = std::move(child->stderr_fd()), &err]() mutable {
    char buffer[4096];
    for (;;) {
      auto n = platform::read_some(fd.get(), buffer);
      if (!n || *n == 0) break;
      err.append(buffer, *n);
    }
  });
  {
    // The inner block closes standard input at its end. The write result is ignored because the
    // child may stop before it has read both pings.
    platform::UniqueFd in = std::move(child->stdin_fd());
    (void)platform::write_all(in.get(), "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  }
  auto status = child->wait();
  drain.join();
  ASSERT_TRUE(status);
  // The failed write must come back as an error (EPIPE, 32) and not as SIGPIPE, or the server
  // would die without its message. Exit code 1 sets this apart from the normal end of input.
  EXPECT_FALSE(status->signal) << "ended by signal " << status->signal;
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(err, "Could not write to standard output: Broken pipe (os error 32); the client has closed it\n");
}

TEST(McpServerMode, ARefusedToolListIsAnError) {
  auto started = start_bridge();
  Owner owner(*started.bridge, fake_dispatch);
  // The token is judged by the bridge, not at start-up, so the server runs, reports the refusal as
  // a JSON-RPC error for this one request, and still exits with 0.
  ChildRun run = run_child({KESTRANE_EXE, "--mcp-server"}, child_env(started.endpoint(), "wrong-token"),
                           "{\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"error\":{\"code\":-32603,\"message\":\"Local tool authentication failed\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n");
}

TEST(McpServerMode, FramesAreBoundedAndBridgeFailuresKeepServing) {
  // Listening and closing again yields a port that nothing should be serving, so the bridge calls
  // below are refused.
  auto listener = platform::listen_loopback();
  ASSERT_TRUE(listener);
  const std::string closed = platform::local_address(*listener)->text();
  listener->reset();
  std::string exact = "{\"id\":1,\"method\":\"x\",\"p\":\"";
  // The opening part is 26 bytes and the closing quote and brace are 2, so 65508 letters fill the
  // frame to 65536.
  exact += std::string(65536 - exact.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  // The first frame is exactly at the bound, and the spaces around it do not count. The second is
  // one byte over and no longer valid JSON, yet it is reported as too large, with its id still
  // found.
  const std::string input = "  " + exact + "  \n" + exact + "a\n" +
                            "{\"id\":2,\"method\":\"tools/list\"}\n"
                            "{\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"kestrane_plan\"}}\n";
  ChildRun run = run_child({KESTRANE_EXE, "--mcp-server"}, child_env(closed, "t"), input);
  EXPECT_EQ(run.code, 0) << run.err;
  auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_NE(lines[0].find("-32601"), std::string::npos);
  EXPECT_EQ(lines[1],
            "{\"error\":{\"code\":-32600,\"message\":\"Frame exceeds the Kestrane bridge request bound\"},\"id\":1,"
            "\"jsonrpc\":\"2.0\"}");
  // The same connection failure takes two shapes: a JSON-RPC error for the list, but a normal
  // result with isError for a tool call, which the model using the tool can read.
  EXPECT_EQ(lines[2], "{\"error\":{\"code\":-32603,\"message\":\"Connection refused (os error 111)\"},\"id\":2,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(lines[3],
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"Connection refused (os error 111)\","
            "\"type\":\"text\"}],\"isError\":true}}");
}

TEST(McpServerMode, MissingCredentialsEndTheModeBeforeAnyInput) {
  // The endpoint is given, so the token is all that is missing. The mode ends with nothing on
  // standard output, although an initialize frame is waiting.
  ChildRun run = run_child({KESTRANE_EXE, "--mcp-server"}, child_env("127.0.0.1:1", std::nullopt),
                           "{\"id\":1,\"method\":\"initialize\"}\n");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Missing Kestrane session credential\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace kestrane::tools::testing
