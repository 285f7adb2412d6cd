// Console throughput: the measure pass over a full console (2,000 rows, 2 MiB of text),
// and 50 MB of command output streamed in 4 KiB chunks through the console's event
// handling with one frame's measure pass per 64 KiB received. Glyph metrics are fixed
// (the measure pass counts lines from the stored statistics; only the rows on screen
// are laid out), so the figures are the console's own work per frame. The last one wraps
// a huge row with the real font.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/events.h"
#include "console/console_view.h"
#include "console/measure.h"
#include "headless_imgui.h"

namespace {

using namespace kestrane::console;

class FixedMetrics final : public TextMetrics {
public:
    float glyph_width(RowFont, float, char) const override { return 8.0f; }
    void wrap(RowFont, float, std::string_view text, float width, std::vector<std::shared_ptr<const std::string>>& segments,
              std::vector<std::size_t>& starts) const override {
        std::size_t per = std::max<std::size_t>(1, static_cast<std::size_t>(width / 8));
        starts.assign(1, 0);
        std::size_t chars = 0, col = 0;
        for (char c : text) {
            if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
            if (c == '\n') {
                starts.push_back(chars + 1);
                col = 0;
            } else if (++col > per) {
                starts.push_back(chars);
                col = 1;
            }
            ++chars;
        }
        segments.assign(starts.size(), std::make_shared<const std::string>());
    }
};

ConversationConsole full_console() {
    ConversationConsole console = new_conversation_console();
    // 2,000 rows of 1,048 bytes: 2,096,000 bytes, just under the 2 MiB budget.
    std::string line(130, 'w');
    std::string text;
    for (int i = 0; i < 8; ++i) text += line + "\n";
    text.resize(1'048, 'z');
    for (int i = 0; i < 2'000; ++i) push_console_row(console, "agent", text, Author::Agent, Severity::Neutral);
    return console;
}

void BM_MeasureFullConsole(benchmark::State& state) {
    ConversationConsole console = full_console();
    FixedMetrics metrics;
    bool toggle = false;
    for (auto _ : state) {
        // Alternate widths so that the on-screen rows are laid out again every pass.
        toggle = !toggle;
        float width = toggle ? 900.0f : 880.0f;
        auto range = visible_row_range(console, console.row_offsets.back() - 800, console.row_offsets.back());
        benchmark::DoNotOptimize(measure_console_rows(console, metrics, width, range));
    }
    state.counters["rows"] = static_cast<double>(console.rows.size());
}
BENCHMARK(BM_MeasureFullConsole)->Unit(benchmark::kMillisecond);

void BM_StreamCommandOutput(benchmark::State& state) {
    const std::size_t total = 50'000'000;
    const std::size_t chunk = 4'096;
    const std::size_t per_frame = 16;  // 64 KiB of output per frame
    std::string piece(chunk - 1, 'o');
    piece += '\n';
    FixedMetrics metrics;
    double worst_ms = 0;
    for (auto _ : state) {
        ConversationConsole console = full_console();
        ProviderEvent start;
        start.turn = 1;
        start.payload = ToolStartedEvent{"cmd", "cat big.log", "commandExecution"};
        apply_console_event(console, start);
        ProviderEvent out;
        out.turn = 1;
        out.payload = CommandOutputEvent{"cmd", piece};
        std::size_t sent = 0;
        while (sent < total) {
            auto frame_start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < per_frame && sent < total; ++i, sent += chunk) apply_console_event(console, out);
            float bottom = console.row_offsets.back();
            measure_console_rows(console, metrics, 900.0f, visible_row_range(console, bottom - 800, bottom));
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frame_start).count();
            worst_ms = std::max(worst_ms, ms);
        }
        benchmark::DoNotOptimize(console.revision);
    }
    state.counters["worst_frame_ms"] = worst_ms;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
BENCHMARK(BM_StreamCommandOutput)->Unit(benchmark::kMillisecond)->Iterations(1);

// One row of 256 KiB of prose wrapped at 600 points in the console's own font (DejaVu
// Sans at 14.5 points, the real atlas built headless): the work of laying out a huge row
// once, which must stay well inside one frame.
void BM_WrapHugeRowWithTheRealFont(benchmark::State& state) {
    kestrane::bench::HeadlessImGui imgui;
    std::string text;
    const std::string words = "the quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve r\xC3\xB4le ";
    while (text.size() < 256 * 1024) text += words;
    text.resize(256 * 1024);
    std::vector<std::shared_ptr<const std::string>> segments;
    std::vector<std::size_t> starts;
    for (auto _ : state) {
        wrap_console_text(RowFont::Proportional, 14.5f, text, 600.0f, segments, starts);
        benchmark::DoNotOptimize(starts.data());
    }
    state.counters["lines"] = static_cast<double>(starts.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WrapHugeRowWithTheRealFont)->Unit(benchmark::kMillisecond);

}  // namespace
