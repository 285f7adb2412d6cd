// Outcomes and reply bodies of the bridge, and the MCP server's envelopes and request
// IDs: everything that can be decided without a socket.
#include <gtest/gtest.h>

#include "json/digest.h"
#include "json/record.h"
#include "tools/bridge.h"
#include "tools/mcp_server.h"

namespace kestrane::tools {
namespace {

using json::Value;

// Checks the parts of the bridge and the MCP server that need no connection. Failure texts and
// tool results become a BridgeOutcome, which is then rendered as the reply a client reads. The
// server side judges whether such a reply is definite, and McpCallIds repeats an ID for equal
// content until answered() is called. Parsed frames go to handle_mcp_request and raw ones to
// McpIdScanner, which can recover an ID without valid JSON. Most replies are compared as exact
// text, so key order and wording matter.
TEST(BridgeOutcomes, FailureTextsChooseTheirClass) {
  struct Case {
    std::string text;
    std::string outcome_class;
  } cases[] = {
      {"refused, no effect: bridge_request_line gate limit=65536 actual=65537", "failed"},
      {"Invalid local tool request", "failed"},
      {"Local tool authentication failed", "failed"},
      {"Kestrane tool queue unavailable", "failed"},
      {"Provider session closed; inspect outcome before retrying", "uncertain"},
      {"Kestrane closed; outcome unknown", "uncertain"},
      {"Tool outcome not confirmed; retry only with the SAME request ID", "uncertain"},
      {"Connection reset by peer (os error 104)", "failed"},
  };
  for (const auto& c : cases) {
    BridgeOutcome outcome = bridge_failure_outcome(c.text, "req");
    EXPECT_EQ(outcome.outcome_class, c.outcome_class) << c.text;
    // The receipt ID is the request ID behind a fixed prefix. Without a request ID it is empty,
    // not a bare prefix, as the check after the loop shows.
    EXPECT_EQ(outcome.receipt_id, "uncommitted:req");
    EXPECT_EQ(outcome.error, c.text);
    // Digest and size cover the raw message without JSON quotes, whereas a string result is
    // measured with its quotes.
    EXPECT_EQ(outcome.digest, json::fnv1a64_hex(c.text));
    EXPECT_EQ(outcome.total_bytes, c.text.size());
  }
  EXPECT_EQ(bridge_failure_outcome("Invalid local tool request", std::nullopt).receipt_id, "");
}

TEST(BridgeOutcomes, ImmediateResultsAndTheirReplies) {
  BridgeOutcome applied = format_bridge_outcome(Value{{"b", 1}, {"a", 2}});
  EXPECT_EQ(applied.outcome_class, "applied");
  EXPECT_EQ(applied.total_bytes, std::string("{\"a\":2,\"b\":1}").size());
  EXPECT_EQ(compact_json(bridge_outcome_to_reply(applied)), "{\"result\":{\"a\":2,\"b\":1},\"success\":true}");

  // Three failure classes become two outcome classes. The reply text names neither, so a client
  // sees the same two members each time.
  for (auto [cls, expected] : {std::pair{OutcomeClass::uncertain, "uncertain"},
                               std::pair{OutcomeClass::refused_no_effect, "failed"},
                               std::pair{OutcomeClass::cancelled, "failed"}}) {
    BridgeOutcome outcome = format_bridge_outcome(std::unexpected(ToolFailure{"no", cls}));
    EXPECT_EQ(outcome.outcome_class, expected);
    EXPECT_EQ(compact_json(bridge_outcome_to_reply(outcome)), "{\"error\":\"no\",\"success\":false}");
  }

  // An applied outcome with neither result nor error must still read as a success, or a caller
  // might repeat an effect that already happened. The reply puts the receipt's data in place of
  // the body.
  BridgeOutcome bodiless;
  bodiless.outcome_class = "applied";
  bodiless.receipt_id = "native:a:b";
  bodiless.digest = "0123456789abcdef";
  bodiless.total_bytes = 7;
  EXPECT_EQ(compact_json(bridge_outcome_to_reply(bodiless)),
            "{\"result\":{\"body_unavailable_inline\":true,\"class\":\"applied\",\"detail\":\"The effect was "
            "applied; read the durable result with kestrane_result.\",\"digest\":\"0123456789abcdef\","
            "\"receipt_id\":\"native:a:b\",\"total_bytes\":7},\"success\":true}");
}

TEST(BridgeOutcomes, ALargeBodyIsReplacedByItsReceipt) {
  // {"result":"<n x>","success":true} is n + 28 bytes.
  auto body_of = [](std::size_t body_bytes) {
    // Works back from the wanted reply size: 11 bytes stand before the x's and 17 after them, so
    // body_of(262143) passes a string of 262115.
    return bridge_outcome_to_reply(format_bridge_outcome(Value(std::string(body_bytes - 28, 'x'))));
  };
  Value inline_body = body_of(262143);
  EXPECT_EQ(compact_json(inline_body).size(), 262143u);
  Value replaced = body_of(262144);
  ASSERT_TRUE(replaced["result"].is_object());
  // The receipt measures the replaced result, not the whole reply: 262116 x's and two quotes make
  // 262118 bytes. The digest covers the same quoted text.
  EXPECT_EQ(replaced["result"]["total_bytes"], 262144u - 26);
  EXPECT_EQ(replaced["result"]["digest"], json::fnv1a64_hex("\"" + std::string(262144 - 28, 'x') + "\""));
  EXPECT_EQ(replaced["success"], true);
}

TEST(BridgeTokens, CompareWholeTexts) {
  EXPECT_TRUE(tokens_equal("abcd", "abcd"));
  EXPECT_FALSE(tokens_equal("abcd", "abce"));
  EXPECT_FALSE(tokens_equal("abcd", "abc"));
  EXPECT_FALSE(tokens_equal("", "a"));
  EXPECT_TRUE(tokens_equal("", ""));
}

TEST(McpEnvelopes, RequestIdsFollowTheCanonicalRequestAndTheDefiniteAnswersItHad) {
  auto a = json::read_json_value("{\"b\":[1,{\"y\":2,\"x\":\"s\"}],\"a\":null}");
  auto b = json::read_json_value("{\"a\":null,\"b\":[1,{\"x\":\"s\",\"y\":2}]}");
  ASSERT_TRUE(a && b);
  // Builds the text handed to McpCallIds. Sorted object keys give a and b, which differ only in
  // key order, the same text; array order still counts.
  auto canonical = [](std::string_view tool, const Value& args) { return compact_json(Value::array({tool, args})); };
  EXPECT_EQ(canonical("kestrane_plan", *a), "[\"kestrane_plan\",{\"a\":null,\"b\":[1,{\"x\":\"s\",\"y\":2}]}]");
  McpCallIds ids{"nonce-1", {}};
  // Asking again before a definite answer gives the same ID, so a retry can be recognised as the
  // same call.
  const std::string first = ids.next(canonical("kestrane_plan", *a));
  EXPECT_EQ(first, ids.next(canonical("kestrane_plan", *b)));
  EXPECT_EQ(first.size(), 20u);
  EXPECT_TRUE(first.starts_with("mcp-"));
  EXPECT_NE(first, ids.next(canonical("kestrane_result", *a)));
  // Keys are quoted: a key holding ":1,b" no longer meets the members a and b.
  auto tricky = json::read_json_value("{\"a:1,b\":2}");
  // Without quotes both objects would read {a:1,b:2} and share an ID, so the second call could
  // pass for a retry of the first.
  auto plain = json::read_json_value("{\"a\":1,\"b\":2}");
  EXPECT_NE(ids.next(canonical("t", *tricky)), ids.next(canonical("t", *plain)));
  // After a definite answer the same content is a new call; another process another id.
  ids.answered(canonical("kestrane_plan", *a));
  EXPECT_NE(ids.next(canonical("kestrane_plan", *a)), first);
  EXPECT_NE((McpCallIds{"nonce-2", {}}.next(canonical("kestrane_plan", *a))), first);
}

TEST(McpEnvelopes, DefiniteRepliesAreAppliedOrFailedWithNoEffect) {
  struct Case {
    std::string reply;
    // True when the reply settles whether the effect happened. An error text is judged by its
    // wording and an error object by its class; a failure without any error settles nothing.
    bool definite;
  };
  const Case cases[] = {
      {R"({"result":{},"success":true})", true},
      {R"({"error":"Task not found in this workspace","success":false})", true},
      {R"({"error":"Tool outcome not confirmed; retry only with the SAME request ID","success":false})", false},
      {R"({"error":"Kestrane closed; outcome unknown","success":false})", false},
      {R"({"error":"uncertain, effect may exist: durable receipt commit failed: disk","success":false})", false},
      {R"({"error":{"class":"failed","detail":"x"},"success":false})", true},
      {R"({"error":{"class":"uncertain","detail":"x"},"success":false})", false},
      {R"({"success":false})", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto parsed = json::read_json_value(c.reply);
    ASSERT_TRUE(parsed) << c.reply;
    EXPECT_EQ(is_definite_bridge_reply(*parsed), c.definite) << c.reply;
  }
}

TEST(McpEnvelopes, RequestsAnsweredWithoutTheBridge) {
  const McpConfiguration config{"127.0.0.1:1", "t", {}};
  McpCallIds ids;
  auto answer = [&](std::string_view frame) {
    auto parsed = json::read_json_value(frame);
    EXPECT_TRUE(parsed) << frame;
    auto response = handle_mcp_request(*parsed, config, ids);
    return response ? compact_json(*response) : std::string("none");
  };
  // Without an id the frame is a notification, which JSON-RPC leaves unanswered, even for a method
  // that would otherwise run a tool.
  EXPECT_EQ(answer("{\"method\":\"tools/call\",\"params\":{\"name\":\"kestrane_plan\"}}"), "none");
  // Batches and bare values are no requests: -32600, with no id to echo.
  for (auto frame : {"[1,2]", "[]", "[{\"id\":1,\"method\":\"ping\"}]", "42", "\"ping\"", "null", "true"})
    EXPECT_EQ(answer(frame),
              "{\"error\":{\"code\":-32600,\"message\":\"Frame is not a request object; batches are not "
              "supported\"},\"jsonrpc\":\"2.0\"}")
        << frame;
  // The client's responses are not answered; a null id is no request ID.
  EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{}}"), "none");
  EXPECT_EQ(answer("{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-1,\"message\":\"no\"}}"), "none");
  EXPECT_EQ(answer("{\"id\":null,\"method\":\"ping\"}"),
            "{\"error\":{\"code\":-32600,\"message\":\"A request ID is a string or a number, never "
            "null\"},\"jsonrpc\":\"2.0\"}");
  // An object id is echoed as it came, unlike null. The frame has no method, result or error and
  // is answered like an unknown method.
  EXPECT_EQ(answer("{\"id\":{\"k\":1}}"),
            "{\"error\":{\"code\":-32601,\"message\":\"This server implements initialize, tools/list and "
            "tools/call\"},\"id\":{\"k\":1},\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(answer("{\"id\":7,\"method\":\"ping\"}"), "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":{}}");
  for (auto params : {"{}", "null", "[]"})
    EXPECT_EQ(answer(std::string("{\"id\":1,\"method\":\"tools/call\",\"params\":") + params + "}"),
              "{\"error\":{\"code\":-32602,\"message\":\"tools/call requires a tool name\"},\"id\":1,\"jsonrpc\":\"2.0\"}");
  // The pseudo-tool and names outside the catalogue never reach the bridge (its endpoint
  // here is a closed port, whose failure would show).
  for (auto name : {"kestrane_mcp_tools", "kestrane_nothing", "Kestrane_plan", ""})
    EXPECT_EQ(answer(std::string("{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"") + name + "\"}}"),
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"That name is not a Kestrane "
              "tool.\",\"type\":\"text\"}],\"isError\":true}}")
        << name;
  // A version the server speaks is kept; any other is answered with the server's own.
  for (auto [params, version] : {std::pair{"{\"protocolVersion\":\"2024-11-05\"}", "2024-11-05"},
                                 std::pair{"{\"protocolVersion\":\"2025-06-18\"}", "2025-06-18"},
                                 std::pair{"{\"protocolVersion\":\"1999-01-01\"}", "2025-11-25"},
                                 std::pair{"{\"protocolVersion\":\"\"}", "2025-11-25"},
                                 std::pair{"{\"protocolVersion\":3}", "2025-11-25"}}) {
    auto parsed = json::read_json_value(std::string("{\"id\":1,\"method\":\"initialize\",\"params\":") + params + "}");
    // A number or an empty string is handled like an unknown version: initialize still succeeds,
    // and the client decides whether it can go on with 2025-11-25.
    auto response = handle_mcp_request(*parsed, config, ids);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["result"]["protocolVersion"], version);
    EXPECT_EQ((*response)["result"]["serverInfo"]["name"], "vantorell-kestrane");
  }
}

TEST(McpEnvelopes, TheIdOfAnUnreadableFrameIsFoundWhereverItStands) {
  struct Case {
    std::string frame;
    std::optional<Value> id;
    // Not the same as a missing ID: {"id":null,"x":1} yields no ID and yet is no notification,
    // because the key is there.
    bool notification;
    bool complete;
  };
  // Longer than the 65536 bytes the server accepts in a frame. In the second case a nested id of 9
  // comes before this text, and the scanner must pass over it to reach the top-level r-1.
  const std::string big(70000, 'x');
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"arguments":{"t":")" + big + R"("}}})", Value(4), false,
       true},
      {R"({"method":"tools/call","params":{"arguments":{"id":9,"t":")" + big + R"("}},"jsonrpc":"2.0","id":"r-1"})",
       Value("r-1"), false, true},
      {"{\"id\":12,\"params\":\"\xff\xfe\"}", Value(12), false, true},
      {R"({"id":5,"params":{"a":)", Value(5), false, false},
      {R"({"method":"notifications/x","params":")" + big + R"("})", std::nullopt, true, true},
      {"not json", std::nullopt, false, false},
      {"[" + big + "]", std::nullopt, false, false},
      {R"({"id":null,"x":1})", std::nullopt, false, true},
      {R"({"i\u0064":3})", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    // A fresh scanner for each frame, which keeps its state between feeds. In the first case the
    // 7-byte pieces start with {"jsonr and then pc":"2., so keys and values are split.
    McpIdScanner scanner;
    // Fed in uneven pieces, as a line arrives.
    for (std::size_t i = 0; i < c.frame.size(); i += 7) scanner.feed(std::string_view(c.frame).substr(i, 7));
    EXPECT_EQ(scanner.id(), c.id) << c.frame.substr(0, 60);
    EXPECT_EQ(scanner.notification(), c.notification) << c.frame.substr(0, 60);
    EXPECT_EQ(scanner.complete(), c.complete) << c.frame.substr(0, 60);
  }
}

TEST(McpEnvelopes, ToolDefinitionsFromCatalogueEntries) {
  // The type member is dropped, and a missing description or schema gets a default, since MCP
  // requires an inputSchema for each tool.
  EXPECT_EQ(mcp_tool_definition(Value{{"name", "x"}, {"type", "function"}}),
            (Value{{"name", "x"}, {"description", ""}, {"inputSchema", {{"type", "object"}}}}));
  // A name that is not a string makes the entry unusable, whereas a schema of the wrong type is
  // copied unchanged.
  EXPECT_FALSE(mcp_tool_definition(Value{{"name", 3}}));
  EXPECT_EQ(mcp_tool_definition(Value{{"name", "x"}, {"description", "d"}, {"inputSchema", 5}}),
            (Value{{"name", "x"}, {"description", "d"}, {"inputSchema", 5}}));
}

}  // namespace
}  // namespace kestrane::tools
