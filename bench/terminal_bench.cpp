// Terminal throughput: 50 MB of coloured command output fed to a session's screen (28 ×
// 90, 500 lines of scrollback) in 4 KiB chunks under the screen lock, as the reader
// thread does; the same 50 MB through a real session (a child writing it on a pseudo
// terminal, read and fed by the session's reader thread); and the copy of the screen a
// view takes for drawing, at the start-up size and at the largest size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "terminal/screen.h"
#include "terminal/session.h"

namespace {

using namespace kestrane::terminal;

constexpr std::size_t kTotal = 50'000'000;
constexpr std::size_t kChunk = 4096;

// About 1 MiB of build-log lines with colours and a progress line rewritten in place.
const std::string& output_pattern() {
    static const std::string pattern = [] {
        std::string out;
        for (int i = 0; out.size() < (1u << 20); ++i) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "\x1b[1;32m  ok\x1b[0m src/module_%04d/file_%03d.cpp \x1b[38;5;244m(%d.%d ms)\x1b[0m\r\n",
                          i % 997, i % 131, i % 50, i % 10);
            out += line;
            if (i % 16 == 0) {
                std::snprintf(line, sizeof line, "\x1b[2K\rBuilding [%3d%%] \x1b[38;2;0;237;255m%.*s\x1b[0m\r", i % 100,
                              i % 40, "########################################");
                out += line;
            }
        }
        return out;
    }();
    return pattern;
}

void BM_FeedScreenInChunks(benchmark::State& state) {
    const std::string& pattern = output_pattern();
    for (auto _ : state) {
        std::mutex lock;
        Screen screen(kInitialRows, kInitialColumns, kScrollbackLines);
        std::size_t fed = 0, at = 0;
        while (fed < kTotal) {
            const std::size_t n = std::min({kChunk, pattern.size() - at, kTotal - fed});
            {
                std::lock_guard guard(lock);
                screen.feed(std::string_view(pattern).substr(at, n));
            }
            fed += n;
            at = (at + n) % pattern.size();
        }
        benchmark::DoNotOptimize(screen.scrollback_size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_FeedScreenInChunks)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SessionOutputOnAPseudoTerminal(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::filesystem::path file = dir / ("kestrane-terminal-bench-" + std::to_string(::getpid()) + ".txt");
    {
        std::ofstream out(file, std::ios::binary);
        for (std::size_t written = 0; written < kTotal; written += output_pattern().size())
            out.write(output_pattern().data(),
                      static_cast<std::streamsize>(std::min(output_pattern().size(), kTotal - written)));
        out << "\r\nend-of-output\r\n";
    }
    for (auto _ : state) {
        auto session = launch_terminal_session("/bin/cat", {file.string()}, dir.string(), {});
        if (!session) {
            state.SkipWithError(session.error().c_str());
            break;
        }
        // Done once the marker written last is on the screen; a cat that never shows it
        // fails the run rather than holding it for good.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (terminal_screen_contents(**session).find("end-of-output") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                state.SkipWithError("the terminal did not show the end of its output within 30 s");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::filesystem::remove(file);
    // The sessions' reapers end what each run's terminal ran; the program's end would cut
    // them short.
    if (!finish_released_sessions(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
        state.SkipWithError("the reapers of the benchmark's terminals were still at work 30 s after their release");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_SessionOutputOnAPseudoTerminal)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// range(2): 1 when output arrived since the last copy (the screen is read afresh), 0
// when nothing changed. `take` is how a frame gets the screen to draw.
template <class Take>
void snapshot_for_drawing(benchmark::State& state, Take take) {
    const auto rows = static_cast<std::uint16_t>(state.range(0));
    const auto columns = static_cast<std::uint16_t>(state.range(1));
    const bool changed = state.range(2) != 0;
    Screen screen(rows, columns, kScrollbackLines);
    const std::string& pattern = output_pattern();
    screen.feed(std::string_view(pattern).substr(0, 256 * 1024));
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            screen.feed("x");
            state.ResumeTiming();
        }
        take(screen);
    }
    state.counters["cells"] = static_cast<double>(rows) * columns;
}

// A full copy each time (an unchanged screen hands out its kept copy).
void BM_SnapshotForDrawing(benchmark::State& state) {
    snapshot_for_drawing(state, [](Screen& screen) {
        ScreenSnapshot copy = screen.snapshot();
        benchmark::DoNotOptimize(copy.cells.data());
    });
}
// The view's way (shared_snapshot): a changed screen is copied once, an unchanged one
// is not copied at all.
void BM_SharedSnapshotForDrawing(benchmark::State& state) {
    snapshot_for_drawing(state, [](Screen& screen) {
        auto shared = screen.shared_snapshot();
        benchmark::DoNotOptimize(shared->cells.data());
    });
}
BENCHMARK(BM_SnapshotForDrawing)
    ->Args({28, 90, 1})
    ->Args({28, 90, 0})
    ->Args({100, 240, 1})
    ->Args({100, 240, 0})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedSnapshotForDrawing)
    ->Args({28, 90, 1})
    ->Args({28, 90, 0})
    ->Args({100, 240, 1})
    ->Args({100, 240, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
