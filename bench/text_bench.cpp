// Throughput of the UTF-8 primitives on 64 MiB of mixed text: mostly ASCII prose and code
// with accented Latin, Cyrillic, CJK and emoji spread through it, as agent output is. Then
// a line of that text shortened with "…" to a quarter of its width, by halves against the
// way the console did it (dropping one character and measuring again), each measure as
// long as the piece measured, as a font's is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "text/fit_text.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

const std::string& mixed_text() {
  static const std::string text = [] {
    const std::string_view pieces[] = {
        "fn main() { println!(\"hello\"); }\n",
        "Le caf\xC3\xA9 est pr\xC3\xAAt, na\xC3\xAFve fa\xC3\xA7" "ade. ",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80. ",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88 ",
        "Done \xE2\x9C\x85 tests pass \xF0\x9F\x8E\x89\n",
        "    let total = items.iter().map(|x| x.len()).sum::<usize>();\n",
        "The quick brown fox jumps over the lazy dog while the build runs.\n",
        "src/app/shell.cpp:120: warning: unused variable 'frame' [-Wunused-variable]\n",
    };
    std::string out;
    out.reserve(kSize + 128);
    std::uint32_t state = 12345;
    while (out.size() < kSize) {
      state = state * 1103515245u + 12345u;
      // Mostly the ASCII lines, now and then a line of another script.
      const std::size_t pick = (state >> 16) % 16;
      out += pieces[pick < 8 ? pick : (pick % 3 == 0 ? 0 : pick % 2 == 0 ? 5 : 6 + pick % 2)];
    }
    while (out.size() > kSize) out.pop_back();
    // Never end inside a character.
    out.resize(kestrane::text::utf8_floor(out, out.size()));
    return out;
  }();
  return text;
}

void ValidUtf8(benchmark::State& state) {
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(kestrane::text::valid_utf8(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void DecodeUtf8Lossy(benchmark::State& state) {
  const std::string& text = mixed_text();
  for (auto _ : state) {
    std::string out = kestrane::text::decode_utf8_lossy(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// One broken byte every 4 KiB: the replacement path on top of the copy.
void DecodeUtf8LossyBroken(benchmark::State& state) {
  static const std::string text = [] {
    std::string t = mixed_text();
    for (std::size_t i = 4096; i < t.size(); i += 4096) t[i] = '\xFF';
    return t;
  }();
  for (auto _ : state) {
    std::string out = kestrane::text::decode_utf8_lossy(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A font's advances: 7 for ASCII, 12 for any other character.
float advance_width(std::string_view piece) {
  float w = 0;
  for (std::size_t at = 0; at < piece.size();) {
    const kestrane::text::CodePoint c = kestrane::text::decode_code_point(piece, at);
    w += c.value < 0x80 ? 7.0f : 12.0f;
    at += c.length;
  }
  return w;
}

std::string line_of(std::size_t bytes) {
  std::string line(mixed_text().substr(0, bytes));
  line.resize(kestrane::text::utf8_floor(line, line.size()));
  return line;
}

// Before: the console's row headers dropped one character and measured again.
void ShortenByCharacters(benchmark::State& state) {
  const std::string line = line_of(static_cast<std::size_t>(state.range(0)));
  const float width = advance_width(line) / 4;
  std::size_t measures = 0;
  for (auto _ : state) {
    std::string text = line;
    ++measures;
    if (advance_width(text) > width) {
      while (!text.empty()) {
        text.resize(kestrane::text::utf8_floor(text, text.size() - 1));
        ++measures;
        if (advance_width(text + "\xE2\x80\xA6") <= width) break;
      }
      text += "\xE2\x80\xA6";
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["measures"] = static_cast<double>(measures) / static_cast<double>(state.iterations());
}

// After: the one helper, by halves.
void ShortenByHalves(benchmark::State& state) {
  const std::string line = line_of(static_cast<std::size_t>(state.range(0)));
  const float width = advance_width(line) / 4;
  std::size_t measures = 0;
  const kestrane::text::TextMeasure measure = [&](std::string_view piece) {
    ++measures;
    return advance_width(piece);
  };
  for (auto _ : state) {
    std::string text = kestrane::text::fit_text(line, width, measure, kestrane::text::CutSpaces::Keep);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["measures"] = static_cast<double>(measures) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(ValidUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeUtf8Lossy)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeUtf8LossyBroken)->Unit(benchmark::kMillisecond);
BENCHMARK(ShortenByCharacters)->Arg(200)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShortenByHalves)->Arg(200)->Arg(4096)->Unit(benchmark::kMicrosecond);
