// The agent tools' costs: one call over the loopback bridge (connect, request line,
// hand-over to the owner thread, answer, reply line), the catalogue build, and the MCP
// tool list the window answers for every tools/list.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/socket.h"

#include "tools/bridge.h"
#include "tools/catalogue.h"
#include "tools/mcp_server.h"
#include "tools/tool_client.h"

namespace {

using namespace kestrane;

void BM_BridgeRoundTrip(benchmark::State& state) {
  tools::EnvPairs env;
  auto bridge = tools::start_local_tool_bridge(env);
  if (!bridge) {
    state.SkipWithError(bridge.error().c_str());
    return;
  }
  std::atomic<bool> done{false};
  // The owner drains as the window does, but without a frame's wait between takes.
  std::thread owner([&] {
    while (!done) {
      if (auto call = (*bridge)->try_take())
        call->answer(tools::format_bridge_outcome(json::Value{{"plans", json::Value::array()}}));
      else
        std::this_thread::yield();
    }
  });
  const json::Value arguments{{"operation", "list"}};
  for (auto _ : state) {
    auto reply = tools::call_local_tool_bridge(env[0].second, env[1].second, "kestrane_plan", arguments, "bench");
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(reply->size());
  }
  done = true;
  owner.join();
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Calls per second of eight clients calling at once, each its own connection per call;
// with Arg 1 a ninth client trickles its request line a byte every 100 ms the whole time
// (reconnecting when the bridge drops it at its 2 s deadline) and must hold no one back.
void BM_BridgeEightClients(benchmark::State& state) {
  using namespace std::chrono_literals;
  tools::EnvPairs env;
  auto bridge = tools::start_local_tool_bridge(env);
  if (!bridge) {
    state.SkipWithError(bridge.error().c_str());
    return;
  }
  std::atomic<bool> done{false};
  std::thread owner([&] {
    while (!done) {
      if (auto call = (*bridge)->try_take())
        call->answer(tools::format_bridge_outcome(json::Value{{"plans", json::Value::array()}}));
      else
        std::this_thread::yield();
    }
  });
  std::thread trickler;
  if (state.range(0) == 1) {
    trickler = std::thread([&] {
      auto address = platform::parse_socket_address(env[0].second);
      if (!address) return;
      const std::string line = "{\"token\":\"" + env[1].second + "\",\"request_id\":\"slow\"}";
      while (!done) {
        auto slow = platform::connect_tcp(*address, 2000ms);
        if (!slow) return;
        for (std::size_t i = 0; i < line.size() && !done; ++i) {
          if (!platform::send_all(*slow, line.substr(i, 1))) break;
          std::this_thread::sleep_for(100ms);
        }
      }
    });
  }
  constexpr int kClients = 8;
  constexpr int kCallsEach = 100;
  const json::Value arguments{{"operation", "list"}};
  std::int64_t calls = 0;
  for (auto _ : state) {
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        for (int i = 0; i < kCallsEach; ++i) {
          auto reply = tools::call_local_tool_bridge(env[0].second, env[1].second, "kestrane_plan", arguments,
                                                     "bench-" + std::to_string(c) + "-" + std::to_string(i));
          if (!reply) ++failures;
        }
      });
    for (auto& client : clients) client.join();
    if (failures) state.SkipWithError("a call failed");
    calls += kClients * kCallsEach;
  }
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate);
  done = true;
  owner.join();
  if (trickler.joinable()) trickler.join();
}
BENCHMARK(BM_BridgeEightClients)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tools::build_agent_tool_catalogue());
}
BENCHMARK(BM_BuildCatalogue)->Unit(benchmark::kMicrosecond);

void BM_McpToolsOutcomeReply(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(tools::compact_json(tools::bridge_outcome_to_reply(tools::mcp_tools_outcome(true))));
}
BENCHMARK(BM_McpToolsOutcomeReply)->Unit(benchmark::kMicrosecond);

}  // namespace
