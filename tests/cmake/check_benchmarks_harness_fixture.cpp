// A benchmark program of the window harness for the benchmark check's own test
// (check_benchmarks_test.py), with the main such benchmarks get (bench/harness_main.cpp):
// its one benchmark starts a stand-in program through RunningProgram and waits for its end.
// CHECK_BENCHMARKS_FIXTURE picks the stand-in: "crash" is ended by SIGSEGV at its end,
// "status" exits with status 1, "report" has a child, its output piped, leave a sanitizer's
// report in the run's folder; any other exits 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gui/gui_harness.h"

namespace {

std::string stand_in_script() {
  const char* mode = std::getenv("CHECK_BENCHMARKS_FIXTURE");
  const std::string_view chosen = mode ? mode : "";
  if (chosen == "crash") return "ulimit -c 0; kill -SEGV $$";
  if (chosen == "status") return "exit 1";
  if (chosen == "report")
    return R"(sh -c 'case $ASAN_OPTIONS in *log_path=/*) )"
           R"(echo "==46==ERROR: AddressSanitizer: heap-use-after-free on address" >"${ASAN_OPTIONS##*log_path=}.$$";; esac' )"
           R"(2>&1 | cat >/dev/null; exit 0)";
  return "exit 0";
}

void BM_StandInProgram(benchmark::State& state) {
  for (auto _ : state) {
    kestrane::testing::RunningProgram program({"/bin/sh", "-c", stand_in_script()});
    if (!program.wait_exit(std::chrono::seconds(30))) state.SkipWithError("the stand-in did not end within 30 s");
  }
}
BENCHMARK(BM_StandInProgram)->Iterations(1);

}  // namespace
