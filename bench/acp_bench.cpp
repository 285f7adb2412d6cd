// One dispatcher pass of an ACP session over 128 session/update frames, the most one
// window frame takes from a busy agent: streamed agent message chunks of about 8 KiB of
// the running turn (live pass: reply text and console events; state pass: recent
// messages), and a mix of small tool-call, tool-update, plan and usage updates. It must
// stay well inside 16 ms. Building the session and its frames is not timed.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <deque>
#include <memory>

#include <nlohmann/json.hpp>

#include "acp/dispatch.h"
#include "acp/session.h"
#include "platform/clock.h"
#include "replay_transport.h"

namespace {

using kestrane::acp::AcpSession;
using json = nlohmann::json;

using kestrane::bench::ReplayTransport;

json update(json body) {
    return {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "ses"}, {"update", std::move(body)}}}};
}

std::vector<json> chunk_frames() {
    std::string text;
    while (text.size() < 8 * 1024) text += "Streaming reply text with ordinary words and punctuation. ";
    text.resize(8 * 1024);
    std::vector<json> frames;
    for (int i = 0; i < 128; ++i)
        frames.push_back(update({{"sessionUpdate", "agent_message_chunk"},
                                 {"messageId", "msg_1"},
                                 {"content", {{"type", "text"}, {"text", text}}}}));
    return frames;
}

std::vector<json> mixed_frames() {
    std::vector<json> frames;
    for (int i = 0; i < 128; ++i) {
        const std::string id = "call_" + std::to_string(i / 4);
        switch (i % 4) {
            case 0: frames.push_back(update({{"sessionUpdate", "tool_call"}, {"toolCallId", id}, {"title", "Read src/main.cpp"}, {"kind", "read"}})); break;
            case 1: frames.push_back(update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", "in_progress"}})); break;
            case 2: frames.push_back(update({{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", "completed"}, {"output", std::string(512, 'o')}})); break;
            default: frames.push_back(update({{"sessionUpdate", "plan"}, {"entries", json::array({1, 2, 3})}})); break;
        }
    }
    return frames;
}

void dispatch_pass(benchmark::State& state, const std::vector<json>& frames, std::size_t bytes) {
    kestrane::platform::SystemClock clock;
    for (auto _ : state) {
        AcpSession session;
        auto transport = std::make_unique<ReplayTransport>();
        transport->frames.assign(frames.begin(), frames.end());
        session.process = std::move(transport);
        session.clock = &clock;
        session.started_at = clock.now();
        session.initialized = true;
        session.session_id = "ses";
        session.busy = true;
        session.active_turn.emplace().turn_ref = 1;
        kestrane::acp::PromptRequest prompt;
        prompt.turn_ref = 1;
        session.pending_requests[5] = prompt;

        // Only the pass itself is timed, not building the session and its frames.
        auto begin = std::chrono::steady_clock::now();
        kestrane::acp::dispatch_acp_message(session);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session.event_queue.size());
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_AcpDispatchPass128Chunks8KiB(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    static const std::vector<json> frames = chunk_frames();
    dispatch_pass(state, frames, 128 * 8 * 1024);
}
BENCHMARK(BM_AcpDispatchPass128Chunks8KiB)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_AcpDispatchPass128MixedUpdates(benchmark::State& state) {
    static const std::vector<json> frames = mixed_frames();
    dispatch_pass(state, frames, 0);
}
BENCHMARK(BM_AcpDispatchPass128MixedUpdates)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
