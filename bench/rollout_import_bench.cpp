// Bringing a saved Codex conversation into another account's session store: the import of
// a 256 MiB rollout itself (MB/s), and the frames of the conversation whose resume waits
// for that import on its worker (the longest frame and how many took 16 ms or more).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "codex/session.h"
#include "console/conversation.h"
#include "platform/clock.h"
#include "providers/codex_environment.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrane;

constexpr std::string_view kThread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
constexpr std::size_t kRolloutBytes = 256u << 20;

// A 256 MiB rollout of conversation kThread (written once per process).
const fs::path& big_rollout() {
  static const fs::path path = [] {
    const fs::path dir = fs::temp_directory_path() / "kestrane-bench-rollout";
    fs::create_directories(dir);
    const fs::path file = dir / ("rollout-2026-01-01T00-00-00-" + std::string(kThread) + ".jsonl");
    if (!fs::exists(file) || fs::file_size(file) < kRolloutBytes) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << R"({"type":"session_meta","payload":{"id":")" << kThread << "\"}}\n";
      const std::string line = R"({"type":"response_item","payload":{"type":"message","role":"assistant","text":")" +
                               std::string(900, 'x') + "\"}}\n";
      for (std::size_t written = 0; written < kRolloutBytes; written += line.size()) out << line;
    }
    return file;
  }();
  return path;
}

void BM_ImportRollout(benchmark::State& state) {
  const fs::path& saved = big_rollout();
  const fs::path store = fs::temp_directory_path() / "kestrane-bench-store";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(store);
    fs::create_directories(store);
    state.ResumeTiming();
    auto imported = providers::load_saved_codex_conversation(store, saved, kThread, nullptr);
    if (!imported) state.SkipWithError(imported.error().c_str());
    benchmark::DoNotOptimize(imported);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(saved)));
  fs::remove_all(store);
}
BENCHMARK(BM_ImportRollout)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A session that is ready and answers nothing: the frames only see the import's channel.
class QuietTransport final : public codex::CodexTransport {
 public:
  std::expected<void, std::string> write(const nlohmann::json&) override { return {}; }
  codex::FramePoll poll() override { return codex::FramesEmpty{}; }
  std::optional<bool> child_ended() override { return false; }
  void terminate() override {}
  std::string stderr_tail() override { return {}; }
};

// Frames of a conversation (one poll each, as the window runs them) from the start of a
// resume until the import of the 256 MiB rollout has finished and thread/resume is sent.
void BM_FramesDuringImport(benchmark::State& state) {
  const fs::path& saved = big_rollout();
  const fs::path store = fs::temp_directory_path() / "kestrane-bench-frames-store";
  static const platform::SystemClock clock;
  double longest_ms = 0;
  std::int64_t slow = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(store);
    fs::create_directories(store);
    console::AgentConversation c;
    c.console = console::new_conversation_console();
    auto& s = c.codex.emplace();
    s.process = std::make_unique<QuietTransport>();
    s.clock = &clock;
    s.ready = s.ever_ready = s.environment_ready = true;
    s.wsl_account_variables = {{"VANTORELL_ISOLATED_ACCOUNT", "1"}, {"CODEX_HOME", store.string()}};
    c.saved_session_id = std::string(kThread);
    c.rollout_path = saved.string();
    c.auto_start = true;
    state.ResumeTiming();
    do {
      const auto start = std::chrono::steady_clock::now();
      console::poll_conversation(c);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      longest_ms = std::max(longest_ms, ms);
      if (ms >= 16.0) ++slow;
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (c.rollout_import);
    if (!c.error.empty()) state.SkipWithError(c.error.c_str());
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["longest_frame_ms"] = longest_ms;
  state.counters["frames_16ms_or_more"] = static_cast<double>(slow);
  fs::remove_all(store);
}
BENCHMARK(BM_FramesDuringImport)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
