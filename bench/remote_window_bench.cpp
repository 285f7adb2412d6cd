// The remote workspace window's work on the host's documents: rebuilding a hosted
// terminal's screen from a terminal document of 1 MiB of screen bytes at 100 × 240 (the
// bound a document may carry), the host's own redraws of a plain and of a mosaic
// screen: reading the byte array, replaying it into a fresh emulator and taking the
// screen.
#include <benchmark/benchmark.h>

#include <string>

#include "remote/window/terminal_screen.h"
#include "terminal/vt_format.h"

namespace {

namespace remote = kestrane::remote;

// What a host sends: its screen written back by vt_format (a full reset, then the
// cells), here redrawn until the bytes reach 1 MiB.
std::string host_bytes(std::string_view output) {
  kestrane::terminal::Screen host(100, 240, 0);
  host.feed(output);
  const std::string one = kestrane::terminal::format_screen(host.snapshot());
  std::string out;
  while (out.size() < remote::kMaxScreenBytes) out += one;
  out.resize(remote::kMaxScreenBytes);
  return out;
}

// Every 8 cells in a new foreground and background, every other group bold.
std::string mosaic_output() {
  std::string out;
  for (unsigned i = 0; i < 100 * 240 / 8; ++i) {
    out += "\x1b[38;5;" + std::to_string(16 + i % 216) + ";48;5;" + std::to_string(232 + i % 24) + "m";
    out += (i % 2) ? "\x1b[1m" : "\x1b[22m";
    out += "build-" + std::to_string(i % 10) + "!";
  }
  return host_bytes(out);
}

std::string plain_output() {
  std::string out;
  for (unsigned i = 0; i < 99; ++i) out += "compiling src/module_" + std::to_string(i) + ".cpp ... ok\r\n";
  return host_bytes(out);
}

kestrane::json::Value document_of(const std::string& bytes) {
  kestrane::json::Value d = kestrane::json::Value::object();
  d["size"] = kestrane::json::Value::array({100, 240});
  d["scroll"] = 0;
  kestrane::json::Value screen = kestrane::json::Value::array();
  for (const char b : bytes) screen.push_back(static_cast<std::uint64_t>(static_cast<unsigned char>(b)));
  d["screen"] = std::move(screen);
  d["exited"] = nullptr;
  d["activity"] = "";
  return d;
}

void apply_document(benchmark::State& state, const std::string& bytes) {
  const kestrane::json::Value document = document_of(bytes);
  for (auto _ : state) {
    kestrane::terminal::RemoteTerminalView view;
    auto applied = remote::apply_remote_terminal_screen(view, document);
    if (!applied) state.SkipWithError(applied.error().c_str());
    benchmark::DoNotOptimize(view.screen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The replay alone: the same bytes fed to a fresh emulator, the screen taken.
void replay(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    kestrane::terminal::Screen screen(100, 240, 0);
    screen.feed(bytes);
    benchmark::DoNotOptimize(screen.snapshot());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ReplayOnly_Mosaic(benchmark::State& state) { replay(state, mosaic_output()); }
BENCHMARK(BM_ReplayOnly_Mosaic)->Unit(benchmark::kMillisecond);

void BM_ApplyRemoteTerminalScreen_Plain(benchmark::State& state) { apply_document(state, plain_output()); }
void BM_ApplyRemoteTerminalScreen_Mosaic(benchmark::State& state) { apply_document(state, mosaic_output()); }

BENCHMARK(BM_ApplyRemoteTerminalScreen_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyRemoteTerminalScreen_Mosaic)->Unit(benchmark::kMillisecond);

}  // namespace
