// A Google Benchmark program for the benchmark check's own test (check_benchmarks_test.py).
// Its one benchmark's argument and label are both named ERROR, as a benchmark of log levels
// may name them: a good program prints that word. CHECK_BENCHMARKS_FIXTURE picks a failure:
// "skip" stops the benchmark with an error, as one whose set-up failed does; "helper" has a
// Python helper fail on the way while the benchmark goes on to measure; "crash" has a helper
// the shell runs crash, "crash_mid_line" one whose error output ended mid-line first, and "heap" a
// helper glibc stops at a double free, each printing what the shell and glibc print.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

// A helper process that frees one block twice, without a core file.
bool run_double_free_helper() {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    void* volatile block = std::malloc(16);
    std::free(block);
    std::free(block);
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid;
}

void BM_Level(benchmark::State& state) {
  const char* fail = std::getenv("CHECK_BENCHMARKS_FIXTURE");
  const std::string_view mode = fail ? fail : "";
  if (mode == "skip") state.SkipWithError("the fixture agent did not start");
  if (mode == "helper" &&
      std::system("python3 -c 'raise ValueError(\"no such room\")'") == -1)
    state.SkipWithError("no shell");
  if (mode == "crash" && std::system("sh -c 'ulimit -c 0; kill -SEGV $$'") == -1) state.SkipWithError("no shell");
  if (mode == "crash_mid_line" && std::system("sh -c 'printf \"Workspace trace pid=1\" >&2; ulimit -c 0; kill -SEGV $$'") == -1)
    state.SkipWithError("no shell");
  if (mode == "heap" && !run_double_free_helper()) state.SkipWithError("no helper");
  for (auto _ : state) benchmark::DoNotOptimize(state.range(0));
  state.SetLabel("ERROR");
}
BENCHMARK(BM_Level)->ArgName("ERROR")->Arg(1);

}  // namespace
