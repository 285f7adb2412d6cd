// The remote workspace connection's data path on loopback: opening a pair of peers (the
// DTLS certificate already made) up to both connected transports, host-to-viewer
// throughput of 256 KiB messages, direct and through coturn, beside the same bytes sent
// over a bare channel with the stack's own flow control, the frame codec, and what sixteen
// idle connections cost.
//
// Run the open benchmarks with --benchmark_repetitions=9 for medians.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "remote/pair_support.h"
#include "remote/webrtc/frames.h"
#include "support/coturn.h"
#include "support/temp_dir.h"

namespace kestrane::remote {
namespace {

namespace asio = boost::asio;

// Runs `body` on a strand of a two-thread io_context, as a runtime does.
template <class Body>
void run(Body body) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  asio::co_spawn(
      asio::make_strand(io),
      [&]() -> Task<void> {
        co_await body();
        io.stop();
      },
      asio::detached);
  // Gated as a runtime is: a wake-up from the WebRTC thread after the body ended must not
  // reach the io_context going with it.
  auto gate = std::make_shared<ExecutionGate>();
  set_current_gate(gate);
  std::thread second([&] {
    set_current_gate(gate);
    io.run();
  });
  io.run();
  second.join();
  gate->close();
  set_current_gate(nullptr);
}

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return 0;
}
long thread_count() {
  long n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void warm_stack() {
  static bool warm = false;
  if (warm) return;
  // One pair opened and closed makes the process's DTLS certificate and loads the plugins.
  run([]() -> Task<void> {
    auto pair = co_await connect_pair();
    if (pair) {
      co_await pair->viewer->close_and_wait();
      co_await pair->host->close_and_wait();
    }
  });
  warm = true;
}

struct Relay {
  kestrane::testing::TempDir dir{"kestrane-bench-turn"};
  kestrane::testing::Coturn turn{dir.path()};
  bool up = turn.start();
};
Relay& relay() {
  static Relay r;
  return r;
}

PairOptions options_for(bool relayed) {
  PairOptions o;
  if (relayed) {
    o.ice_servers_json = relay().turn.ice_servers_json();
    o.force_relay = "1";
  }
  return o;
}

void open_pair(benchmark::State& state, bool relayed) {
  warm_stack();
  if (relayed && !relay().up) return state.SkipWithError("coturn did not start");
  for (auto _ : state) {
    std::chrono::steady_clock::duration took{};
    bool ok = false;
    std::string error;
    run([&]() -> Task<void> {
      const auto started = std::chrono::steady_clock::now();
      auto options = options_for(relayed);
      auto pair = co_await connect_pair(options);
      took = std::chrono::steady_clock::now() - started;
      ok = pair.has_value();
      if (!pair) error = pair.error();
      if (pair) {
        co_await pair->viewer->close_and_wait();
        co_await pair->host->close_and_wait();
      }
    });
    if (!ok) return state.SkipWithError(("the pair did not connect: " + error).c_str());
    state.SetIterationTime(std::chrono::duration<double>(took).count());
  }
}
void BM_OpenPairDirect(benchmark::State& state) { open_pair(state, false); }
void BM_OpenPairRelayed(benchmark::State& state) { open_pair(state, true); }
BENCHMARK(BM_OpenPairDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenPairRelayed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

constexpr int kMessages = 64;
constexpr std::size_t kMessageBytes = 262144;

// 64 messages of 256 KiB (16 MiB) from host to viewer through the product's transport; the
// viewer checks every byte count. The time runs from the first enqueue to the last whole
// message.
Task<std::optional<std::chrono::steady_clock::duration>> product_transfer(bool relayed, const std::string& message) {
  auto options = options_for(relayed);
  auto pair = co_await connect_pair(options);
  if (!pair) co_return std::nullopt;
  auto host = pair->host;
  const auto started = std::chrono::steady_clock::now();
  // The producer enqueues from its own thread as the document server would; a full lane
  // waits for the pump.
  std::thread producer([host, &message] {
    for (int i = 0; i < kMessages; ++i) {
      while (!host->enqueue(sync::SendLane::BulkState, message)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  bool ok = true;
  for (int i = 0; i < kMessages && ok; ++i) {
    auto got = co_await pair->viewer->receive();
    ok = got.has_value() && got->bytes.size() == message.size();
  }
  const auto took = std::chrono::steady_clock::now() - started;
  producer.join();
  co_await pair->viewer->close_and_wait();
  co_await pair->host->close_and_wait();
  if (!ok) co_return std::nullopt;
  co_return took;
}

// The same 16 MiB over the same negotiated channel with none of the transport: 16 KiB
// messages straight into the stack, paused at 1 MiB buffered and resumed on the stack's
// low-mark signal (256 KiB), as the trial of webrtcbin on this machine did.
Task<bool> raw_send(WorkspacePeer& host, std::size_t total) {
  const std::string chunk = pattern(16384, 3);
  const auto bytes = std::span(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
  for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
    if (host.connection->buffered_amount() >= kChannelHighWater) {
      auto low = seen(host.watches->buffered_low());
      if (host.connection->buffered_amount() >= kChannelHighWater &&
          !co_await wait_signal(low, std::chrono::steady_clock::now() + std::chrono::seconds(10))) {
        co_return false;
      }
    }
    if (!host.connection->send(bytes)) co_return false;
  }
  co_return true;
}

Task<std::optional<std::chrono::steady_clock::duration>> raw_transfer(bool relayed) {
  const std::size_t total = static_cast<std::size_t>(kMessages) * kMessageBytes;
  auto options = options_for(relayed);
  auto pair = co_await negotiate_pair(options);
  if (!pair) co_return std::nullopt;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ok = (co_await wait_channel_open(*pair->host.watches, limit)).has_value() &&
            (co_await wait_channel_open(*pair->viewer.watches, limit)).has_value();
  std::optional<std::chrono::steady_clock::duration> took;
  if (ok) {
    const auto started = std::chrono::steady_clock::now();
    auto sent = std::make_shared<Slot<bool>>();
    // Named first: GCC 12 destroys the lambda's captures early when the expression that
    // makes it also holds a co_await (the Slot went before the sender was done with it).
    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(
        asio::make_strand(executor),
        [&pair, total, sent]() -> Task<void> { sent->set(co_await raw_send(pair->host, total)); }, asio::detached);
    std::size_t received = 0;
    auto& watches = *pair->viewer.watches;
    while (received < total && std::chrono::steady_clock::now() < limit) {
      auto mark = seen(watches.events_signal());
      if (auto event = watches.next_event()) {
        if (event->kind == ChannelEventKind::message) received += event->bytes.size();
        continue;
      }
      if (watches.events_ended()) break;
      co_await wait_signal(mark, limit);
    }
    const auto sender = co_await wait_slot(sent, limit);
    const bool sender_ok = sender.value_or(false);
    if (received == total && sender_ok) took = std::chrono::steady_clock::now() - started;
  }
  co_await close_workspace_peer(pair->viewer);
  co_await close_workspace_peer(pair->host);
  co_return took;
}

// The product's transport and the raw channel in one run, alternately, so that the ratio
// holds whatever else the machine does. Peak RSS growth is over the whole run.
void throughput(benchmark::State& state, bool relayed) {
  warm_stack();
  if (relayed && !relay().up) return state.SkipWithError("coturn did not start");
  const std::string message = pattern(kMessageBytes, 5);
  const long peak_before = status_kib("VmHWM:");
  std::int64_t bytes = 0;
  double product_seconds = 0, raw_seconds = 0;
  for (auto _ : state) {
    std::optional<std::chrono::steady_clock::duration> product, raw;
    run([&]() -> Task<void> { product = co_await product_transfer(relayed, message); });
    run([&]() -> Task<void> { raw = co_await raw_transfer(relayed); });
    if (!product) return state.SkipWithError("the transfer failed");
    if (!raw) return state.SkipWithError("the raw transfer failed");
    product_seconds += std::chrono::duration<double>(*product).count();
    raw_seconds += std::chrono::duration<double>(*raw).count();
    state.SetIterationTime(std::chrono::duration<double>(*product).count());
    bytes += static_cast<std::int64_t>(kMessages) * static_cast<std::int64_t>(kMessageBytes);
  }
  state.SetBytesProcessed(bytes);
  const double megabytes = static_cast<double>(bytes) / 1e6;
  state.counters["product_MB_per_s"] = megabytes / product_seconds;
  state.counters["raw_MB_per_s"] = megabytes / raw_seconds;
  state.counters["product_over_raw"] = raw_seconds / product_seconds;
  state.counters["peak_rss_growth_MB"] = static_cast<double>(status_kib("VmHWM:") - peak_before) / 1024.0;
}
void BM_ThroughputDirect(benchmark::State& state) { throughput(state, false); }
void BM_ThroughputRelayed(benchmark::State& state) { throughput(state, true); }
BENCHMARK(BM_ThroughputDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ThroughputRelayed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeFrame(benchmark::State& state) {
  sync::TransportFrame frame;
  frame.protocol_version = 1;
  frame.session_id = std::string(32, 's');
  frame.workspace = std::string(32, 'w');
  frame.payload = std::string(16384, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(encode_transport_frame(frame));
  state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_EncodeFrame);

void BM_DecodeFrame(benchmark::State& state) {
  sync::TransportFrame frame;
  frame.protocol_version = 1;
  frame.session_id = std::string(32, 's');
  frame.workspace = std::string(32, 'w');
  frame.payload = std::string(16384, 'x');
  const std::string bytes = *encode_transport_frame(frame);
  for (auto _ : state) benchmark::DoNotOptimize(decode_transport_frame(bytes));
  state.SetBytesProcessed(state.iterations() * 16384);
}
BENCHMARK(BM_DecodeFrame);

// Sixteen connected pairs (both ends in this process) left idle for two seconds: the
// threads and memory they hold and the processor time they use while idle.
void BM_SixteenIdleConnections(benchmark::State& state) {
  warm_stack();
  for (auto _ : state) {
    const long threads_before = thread_count();
    const long rss_before = status_kib("VmRSS:");
    double idle_cpu = 0;
    long threads = 0, rss = 0;
    bool ok = true;
    run([&]() -> Task<void> {
      std::vector<Pair> pairs;
      for (int i = 0; i < 16 && ok; ++i) {
        auto pair = co_await connect_pair();
        ok = pair.has_value();
        if (pair) pairs.push_back(std::move(*pair));
      }
      threads = thread_count() - threads_before;
      rss = status_kib("VmRSS:") - rss_before;
      const double cpu = cpu_seconds();
      co_await sleep_for(std::chrono::seconds(2));
      idle_cpu = (cpu_seconds() - cpu) / 2.0;
      for (auto& p : pairs) {
        co_await p.viewer->close_and_wait();
        co_await p.host->close_and_wait();
      }
    });
    if (!ok) return state.SkipWithError("a pair did not connect");
    state.counters["threads_for_32_peers"] = static_cast<double>(threads);
    state.counters["rss_MB_for_32_peers"] = static_cast<double>(rss) / 1024.0;
    state.counters["idle_cpu_percent"] = idle_cpu * 100.0;
  }
}
BENCHMARK(BM_SixteenIdleConnections)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrane::remote
