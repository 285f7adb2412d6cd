// One dispatcher pass of a Codex session: 128 frames of about 8 KiB each (streamed agent
// message deltas of the current turn), with five secrets to mask in every string. This is
// the work one window frame does for a busy provider; it must stay well inside 16 ms.
// Building the session and its frames is not timed.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <deque>
#include <memory>

#include <nlohmann/json.hpp>

#include "codex/dispatch.h"
#include "codex/session.h"
#include "platform/clock.h"
#include "replay_transport.h"

namespace {

using kestrane::codex::CodexSession;
using json = nlohmann::json;

using kestrane::bench::ReplayTransport;

void dispatch_pass(benchmark::State& state) {
    const std::vector<std::string> secrets = {"sk-live-0123456789abcdef", "ghp_token_abcdefghijkl", "AKIAEXAMPLEKEY1234",
                                              "xoxb-slack-secret-99", "fake-session-token-42"};
    // An 8 KiB delta that carries each secret once among ordinary text.
    std::string delta;
    while (delta.size() < 8 * 1024) {
        delta += "Streaming reply text with ordinary words and punctuation. ";
        if (delta.size() % 1600 < 60) delta += secrets[(delta.size() / 1600) % secrets.size()] + " ";
    }
    delta.resize(8 * 1024);
    json frame = {{"method", "item/agentMessage/delta"},
                  {"params", {{"threadId", "thr"}, {"turnId", "t1"}, {"itemId", "m1"}, {"delta", delta}}}};

    kestrane::platform::SystemClock clock;
    for (auto _ : state) {
        CodexSession session;
        auto transport = std::make_unique<ReplayTransport>();
        for (int i = 0; i < 128; ++i) transport->frames.push_back(frame);
        session.process = std::move(transport);
        session.clock = &clock;
        session.start_instant = clock.now();
        session.ready = session.ever_ready = true;
        session.thread_id = "thr";
        session.turn_id = "t1";
        session.request_in_flight = true;
        session.current_turn_request = kestrane::codex::TurnRequest{std::nullopt, 1, 0};
        session.redaction_list = secrets;

        // Only the pass itself is timed, not building the session and its frames.
        auto begin = std::chrono::steady_clock::now();
        kestrane::codex::dispatch_codex_message(session);
        auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(session.events.size());
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.SetBytesProcessed(state.iterations() * 128 * 8 * 1024);
}
// Every pass starts from fresh memory, so the growing transcript entry and the event
// payloads fault their pages in (expensive on virtual machines).
void BM_DispatchPass128Frames8KiB5Secrets(benchmark::State& state) { dispatch_pass(state); }
BENCHMARK(BM_DispatchPass128Frames8KiB5Secrets)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same pass with the allocator keeping the pages it has touched, as it does in a
// long-running window process: this is the dispatcher's own work.
void BM_DispatchPass128Frames8KiB5SecretsWarm(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    dispatch_pass(state);
}
BENCHMARK(BM_DispatchPass128Frames8KiB5SecretsWarm)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
