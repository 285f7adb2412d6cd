// The main of a benchmark program that links the WebRTC stack: Google Benchmark's own, then
// the stack settled before the program returns, as the window program does (a thread of
// the stack still at work would meet the libraries' cleanup at exit).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "support/webrtc_settle.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (const std::string left = kestrane::testing::settle_webrtc_stack_at_end(); !left.empty()) {
    std::fprintf(stderr, "%s\n", left.c_str());
    return 1;
  }
  return 0;
}
