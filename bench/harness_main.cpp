// The main of a benchmark program that starts programs through the window harness
// (tests/gui/gui_harness.h): Google Benchmark's own, then a failure when a program a
// benchmark started ended otherwise than expected or left a sanitizer's report. The harness
// said each on standard error as it found it (outside a test there is no test to fail); the
// exit status is what makes it fail the benchmark check (scripts/check-benchmarks).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>

#include "gui/gui_harness.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (const std::size_t failed = kestrane::testing::programs_failed_outside_tests()) {
    std::fprintf(stderr, "%zu program(s) the benchmarks started ended otherwise than expected or left a sanitizer's report\n",
                 failed);
    return 1;
  }
  return 0;
}
