// A Google Benchmark program for the benchmark check's own test (check_benchmarks_test.py).
// Its one benchmark's argument and label are both named ERROR, as a benchmark of log levels
// may name them: a good program prints that word. CHECK_BENCHMARKS_FIXTURE picks a failure:
// "skip" stops the benchmark with an error, as one whose set-up failed does; "helper" has a
// Python helper fail on the way while the benchmark goes on to measure.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string_view>

namespace {

void BM_Level(benchmark::State& state) {
  const char* fail = std::getenv("CHECK_BENCHMARKS_FIXTURE");
  const std::string_view mode = fail ? fail : "";
  if (mode == "skip") state.SkipWithError("the fixture agent did not start");
  if (mode == "helper" &&
      std::system("python3 -c 'raise ValueError(\"no such room\")'") == -1)
    state.SkipWithError("no shell");
  for (auto _ : state) benchmark::DoNotOptimize(state.range(0));
  state.SetLabel("ERROR");
}
BENCHMARK(BM_Level)->ArgName("ERROR")->Arg(1);

}  // namespace
