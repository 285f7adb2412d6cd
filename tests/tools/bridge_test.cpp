// The loopback tool bridge over real sockets: calls reach the owner and its answer comes
// back as one reply line; refusals (token, request ID, line size, malformed requests,
// a full queue) never reach the owner; a call nobody answers ends uncertain.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <filesystem>

#include "json/record.h"
#include "support.h"
#include "tools/tool_client.h"

namespace kestrane::tools::testing {
namespace {

BridgeOptions short_wait() {
  BridgeOptions timings;
  timings.answer_slice = 10ms;
  timings.answer_slices = 3;
  return timings;
}

std::string request_line(std::string_view token, std::string_view id, std::string_view arguments = "{}") {
  std::string line = "{\"token\":";
  json::append_escaped(line, token);
  line += ",\"request_id\":";
  json::append_escaped(line, id);
  line += ",\"tool\":\"kestrane_plan\",\"arguments\":" + std::string(arguments) + "}\n";
  return line;
}

std::optional<BridgeOutcome> echo(const BridgeCall& call) {
  return format_bridge_outcome(json::Value{{"tool", call.tool}, {"arguments", call.arguments}});
}

TEST(ToolBridge, StartAppendsEndpointTokenAndProgramInOrder) {
  auto started = start_bridge();
  ASSERT_EQ(started.env.size(), 3u);
  EXPECT_EQ(started.env[0].first, "VANTORELL_KESTRANE_ENDPOINT");
  EXPECT_EQ(started.env[1].first, "VANTORELL_KESTRANE_TOKEN");
  EXPECT_EQ(started.env[2].first, "VANTORELL_KESTRANE_EXE");
  EXPECT_TRUE(started.endpoint().starts_with("127.0.0.1:"));
  EXPECT_EQ(started.token().size(), 64u);
  EXPECT_EQ(started.token().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(started.env[2].second));
  // The program's path is handed on as its own bytes, valid UTF-8 or not.
  BridgeOptions raw;
  raw.program = "/opt/kes\xfftrane";
  auto other = start_bridge(raw);
  EXPECT_EQ(env_value(other.env, kExeVariable), "/opt/kes\xfftrane");
}

TEST(ToolBridge, AGoodCallReachesTheOwnerAndItsAnswerComesBack) {
  auto started = start_bridge();
  Owner owner(*started.bridge, echo);
  auto reply = call_local_tool_bridge(started.endpoint(), started.token(), "kestrane_plan",
                                      json::Value{{"operation", "list"}}, "call-1");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "{\"result\":{\"arguments\":{\"operation\":\"list\"},\"tool\":\"kestrane_plan\"},\"success\":true}\n");
  auto calls = owner.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request_id, "call-1");
}

// The server thread waits on its sockets for a minute at a time: the owner's answer, and
// a call dropped unanswered, wake it at once.
TEST(ToolBridge, AnAnswerOrADroppedCallWakesTheServerAtOnce) {
  BridgeOptions slow;
  slow.poll_interval = std::chrono::milliseconds(60000);
  auto started = start_bridge(slow);
  {
    Owner owner(*started.bridge, echo);
    auto reply = call_local_tool_bridge(started.endpoint(), started.token(), "kestrane_plan",
                                        json::Value{{"operation", "list"}}, "call-1");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_NE(reply->find("\"success\":true"), std::string::npos) << *reply;
  }
  std::thread owner([&] {
    for (;;) {
      if (auto call = started.bridge->try_take()) return;  // dropped unanswered
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(exchange_line(started.endpoint(), request_line(started.token(), "dropped")),
            "{\"error\":\"Kestrane closed; outcome unknown\",\"success\":false}\n");
  owner.join();
}

// A queued call wakes its owner (a window that sleeps between frames takes it at once);
// an owner that goes away stops the idle server thread through its wake pipe, however
// long the thread would sleep.
TEST(ToolBridge, AQueuedCallWakesItsOwnerAndTheOwnersEndStopsTheIdleServer) {
  std::atomic<int> woken{0};
  BridgeOptions options;
  options.on_call = [&] { ++woken; };
  options.poll_interval = std::chrono::milliseconds(60000);
  auto started = start_bridge(options);
  std::thread caller([&] {
    (void)call_local_tool_bridge(started.endpoint(), started.token(), "kestrane_plan", json::Value::object(),
                                 "call-1");
  });
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (woken.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(woken.load(), 1);
  auto call = started.bridge->try_take();
  ASSERT_TRUE(call);
  call->answer(format_bridge_outcome(json::Value::object()));
  caller.join();
  // The listener closes with the server thread: once the owner is gone, a connection is
  // refused (the thread did not sleep on).
  const std::string endpoint = started.endpoint();
  started.bridge.reset();
  const auto closed = std::chrono::steady_clock::now() + 20s;
  bool refused = false;
  while (!refused && std::chrono::steady_clock::now() < closed) {
    auto reply = call_local_tool_bridge(endpoint, started.token(), "kestrane_plan", json::Value::object(), "call-2");
    refused = !reply;
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
}

TEST(ToolBridge, AWrongTokenIsRefusedBeforeTheRequestIdAndNeverReachesTheOwner) {
  auto started = start_bridge();
  Owner owner(*started.bridge, echo);
  std::string wrong = started.token();
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  for (std::string id : {"call-1", ""}) {
    EXPECT_EQ(exchange_line(started.endpoint(), request_line(wrong, id)),
              "{\"error\":\"Local tool authentication failed\",\"success\":false}\n");
  }
  EXPECT_TRUE(owner.calls().empty());
}

TEST(ToolBridge, TwoBridgesHaveTheirOwnPortsAndTokens) {
  auto first = start_bridge();
  auto second = start_bridge();
  EXPECT_NE(first.endpoint(), second.endpoint());
  EXPECT_NE(first.token(), second.token());
  EXPECT_EQ(exchange_line(second.endpoint(), request_line(first.token(), "x")),
            "{\"error\":\"Local tool authentication failed\",\"success\":false}\n");
}

TEST(ToolBridge, RequestIdsAreBoundedInBytes) {
  auto started = start_bridge();
  Owner owner(*started.bridge, echo);
  std::string two_bytes;
  for (int i = 0; i < 64; ++i) two_bytes += "é";
  struct Case {
    std::string id;
    bool accepted;
  } cases[] = {{std::string(128, 'r'), true},
               {std::string(129, 'r'), false},
               {"", false},
               {two_bytes, true},
               {two_bytes + "é", false}};
  for (const auto& c : cases) {
    std::string reply = exchange_line(started.endpoint(), request_line(started.token(), c.id));
    const std::string expected =
        c.accepted ? "" : "{\"error\":\"Provide a stable request ID up to 128 bytes\",\"success\":false}\n";
    if (c.accepted) {
      EXPECT_NE(reply.find("\"success\":true"), std::string::npos) << c.id.size() << ": " << reply;
    } else {
      EXPECT_EQ(reply, expected) << c.id.size();
    }
  }
  EXPECT_EQ(owner.calls().size(), 2u);
}

TEST(ToolBridge, TheRequestLineIsBoundedAt64KiB) {
  auto started = start_bridge();
  Owner owner(*started.bridge, echo);
  // A valid request of exactly 65,536 bytes with its line feed, then one byte more.
  std::string shell = request_line(started.token(), "big", "\"\"");
  std::string exact = request_line(started.token(), "big", "\"" + std::string(65536 - shell.size(), 'x') + "\"");
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_NE(exchange_line(started.endpoint(), exact).find("\"success\":true"), std::string::npos);
  std::string over = request_line(started.token(), "big", "\"" + std::string(65537 - shell.size(), 'x') + "\"");
  EXPECT_EQ(exchange_line(started.endpoint(), over),
            "{\"error\":\"refused, no effect: bridge_request_line gate limit=65536 actual=65537\",\"success\":false}\n");
  EXPECT_EQ(owner.calls().size(), 1u);
}

TEST(ToolBridge, MalformedRequestsAreRefusedAndTheArrayFormIsRead) {
  auto started = start_bridge();
  Owner owner(*started.bridge, echo);
  const std::string token = started.token();
  const std::string invalid = "{\"error\":\"Invalid local tool request\",\"success\":false}\n";
  const std::string cases[] = {
      "\n",
      request_line(token, "a").substr(0, request_line(token, "a").size() - 1) + request_line(token, "b"),
      "{\"token\":\"" + token + "\",\"request_id\":\"a\",\"tool\":\"t\",\"arguments\":{},\"extra\":1}\n",
      "{\"token\":\"" + token + "\",\"request_id\":\"a\",\"request_id\":\"b\",\"tool\":\"t\",\"arguments\":{}}\n",
      "{\"token\":\"" + token + "\",\"request_id\":\"a\",\"tool\":\"t\"}\n",
  };
  for (const auto& line : cases) EXPECT_EQ(exchange_line(started.endpoint(), line), invalid) << line;
  EXPECT_TRUE(owner.calls().empty());
  // The four values as an array, and a last line ended by the end of the data.
  EXPECT_NE(exchange_line(started.endpoint(), "[\"" + token + "\",\"arr\",\"kestrane_plan\",null]", true).find("\"success\":true"),
            std::string::npos);
  ASSERT_EQ(owner.calls().size(), 1u);
  EXPECT_TRUE(owner.calls()[0].arguments.is_null());
}

TEST(ToolBridge, ConnectionsAreServedSideBySide) {
  auto started = start_bridge();
  std::atomic<bool> release{false};
  std::atomic<bool> first_taken{false};
  Owner owner(*started.bridge, [&](const BridgeCall& call) -> std::optional<BridgeOutcome> {
    if (call.request_id == "first") {
      first_taken = true;
      while (!release) std::this_thread::sleep_for(1ms);
    }
    return echo(call);
  });
  std::string first_reply, second_reply;
  std::thread first([&] { first_reply = exchange_line(started.endpoint(), request_line(started.token(), "first")); });
  while (!first_taken) std::this_thread::sleep_for(1ms);
  // While the first call waits for its answer, the second is read and queued.
  std::thread second([&] { second_reply = exchange_line(started.endpoint(), request_line(started.token(), "second")); });
  while (started.bridge->waiting() == 0) std::this_thread::sleep_for(1ms);
  release = true;
  first.join();
  second.join();
  EXPECT_NE(first_reply.find("\"success\":true"), std::string::npos) << first_reply;
  EXPECT_NE(second_reply.find("\"success\":true"), std::string::npos) << second_reply;
  auto calls = owner.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request_id, "first");
  EXPECT_EQ(calls[1].request_id, "second");
}

TEST(ToolBridge, AClientThatTricklesItsLineHoldsNoOneBackAndIsDroppedAtItsDeadline) {
  BridgeOptions timings;
  timings.io_timeout = 600ms;
  auto started = start_bridge(timings);
  Owner owner(*started.bridge, echo);
  auto address = platform::parse_socket_address(started.endpoint());
  ASSERT_TRUE(address);
  auto slow = platform::connect_tcp(*address, 2000ms);
  ASSERT_TRUE(slow);
  (void)platform::set_read_timeout(*slow, 10000ms);
  // A byte every 100 ms would keep a per-read time-out from ever firing.
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    const std::string line = request_line(started.token(), "slow");
    for (std::size_t i = 0; i + 1 < line.size() && trickling; ++i) {
      if (!platform::send_all(*slow, line.substr(i, 1))) break;
      std::this_thread::sleep_for(100ms);
    }
  });
  // Others are served at once meanwhile.
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(exchange_line(started.endpoint(), request_line(started.token(), "quick" + std::to_string(i)))
                  .find("\"success\":true"),
              std::string::npos);
  auto reply = platform::read_line_bounded(*slow, 1 << 16);
  trickling = false;
  trickle.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "{\"error\":\"Resource temporarily unavailable (os error 11)\",\"success\":false}\n");
  EXPECT_EQ(owner.calls().size(), 3u);
}

TEST(ToolBridge, ACallNobodyAnswersEndsUncertain) {
  auto started = start_bridge(short_wait());
  Owner owner(*started.bridge, [](const BridgeCall&) { return std::optional<BridgeOutcome>(); });
  EXPECT_EQ(exchange_line(started.endpoint(), request_line(started.token(), "slow")),
            "{\"error\":\"Tool outcome not confirmed; retry only with the SAME request ID\",\"success\":false}\n");
}

TEST(ToolBridge, ACallDroppedWithoutAnAnswerIsReportedAsClosed) {
  auto started = start_bridge();
  std::thread owner([&] {
    for (;;) {
      if (auto call = started.bridge->try_take()) return;  // dropped unanswered
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(exchange_line(started.endpoint(), request_line(started.token(), "dropped")),
            "{\"error\":\"Kestrane closed; outcome unknown\",\"success\":false}\n");
  owner.join();
}

TEST(ToolBridge, DroppingTheBridgeAnswersTheWaitingCallAndStopsListening) {
  auto started = start_bridge();
  const std::string endpoint = started.endpoint();
  std::string reply;
  std::thread client([&] { reply = exchange_line(endpoint, request_line(started.token(), "waiting")); });
  while (started.bridge->waiting() == 0) std::this_thread::sleep_for(1ms);
  started.bridge.reset();
  client.join();
  EXPECT_TRUE(reply == "{\"error\":\"Provider session closed; inspect outcome before retrying\",\"success\":false}\n" ||
              reply == "{\"error\":\"Kestrane closed; outcome unknown\",\"success\":false}\n")
      << reply;
  // The thread ends and closes its listener.
  std::string after;
  for (int i = 0; i < 200; ++i) {
    // A connection caught in the closing listener's backlog is reset; later ones are refused.
    after = exchange_line(endpoint, "\n");
    if (after == "Connection refused (os error 111)") break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(after, "Connection refused (os error 111)");
}

TEST(ToolBridge, TheNinthWaitingCallFindsTheQueueFull) {
  auto started = start_bridge(short_wait());
  // Nobody takes calls: each of the first eight waits, gives up and stays queued.
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(exchange_line(started.endpoint(), request_line(started.token(), "q" + std::to_string(i))),
              "{\"error\":\"Tool outcome not confirmed; retry only with the SAME request ID\",\"success\":false}\n");
  EXPECT_EQ(exchange_line(started.endpoint(), request_line(started.token(), "ninth")),
            "{\"error\":\"Kestrane tool queue unavailable\",\"success\":false}\n");
}

TEST(ToolClient, AWriteThatFailsAfterItsFirstByteLeavesTheOutcomeOpen) {
  // A peer with a small receive buffer that takes the connection, reads nothing and
  // closes it: the client's write is cut off part way by the reset.
  auto listener = platform::listen_loopback();
  ASSERT_TRUE(listener);
  int small = 2048;
  ASSERT_EQ(::setsockopt(listener->get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  auto address = platform::local_address(*listener);
  ASSERT_TRUE(address);
  std::thread peer([&] {
    for (;;) {
      auto accepted = platform::accept_pending(*listener);
      if (!accepted) return;
      if (*accepted) {
        std::this_thread::sleep_for(300ms);
        return;  // closing with unread data resets the connection
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  const json::Value big = std::string(60000, 'x');
  auto reply = call_local_tool_bridge(address->text(), "token", "kestrane_plan", big, "write-1");
  peer.join();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error() == "Outcome unknown; reuse the same request ID: Connection reset by peer (os error 104)" ||
              reply.error() == "Outcome unknown; reuse the same request ID: Broken pipe (os error 32)")
      << reply.error();
}

}  // namespace
}  // namespace kestrane::tools::testing
