// The agent tools' costs: one call over the loopback bridge (connect, request line,
// hand-over to the owner thread, answer, reply line), the catalogue build, and the MCP
// tool list the window answers for every tools/list.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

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
