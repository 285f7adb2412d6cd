// The inspector's diagnostics panel headless with the program's fonts, 326 px wide as
// beside a page at 960×600: a frame showing a provider's error stream at its limit (16 KB)
// written without a line break, as words and as one unbroken run, at the top of its area.
#include <benchmark/benchmark.h>

#include <string>

#include "headless_imgui.h"
#include "inspector/diagnostics.h"

namespace kestrane::inspector {
namespace {

constexpr std::size_t kTailBytes = 16384;

std::string words_tail() {
  std::string tail;
  for (int i = 0; tail.size() < kTailBytes; ++i) tail += "warning:" + std::to_string(i) + " ";
  tail.resize(kTailBytes);
  return tail;
}

void frame(const std::string& tail) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(326, 400));
  ImGui::Begin("inspector", nullptr, ImGuiWindowFlags_NoDecoration);
  show_diagnostics_panel(DiagnosticsState::OutputAvailable, tail, "bench-diagnostics");
  ImGui::End();
  ImGui::Render();
}

void run(benchmark::State& state, const std::string& tail) {
  bench::HeadlessImGui imgui;
  ImGui::GetIO().DisplaySize = ImVec2(960, 600);
  for (int i = 0; i < 4; ++i) frame(tail);
  for (auto _ : state) frame(tail);
  state.counters["bytes"] = static_cast<double>(tail.size());
}

void BM_DiagnosticsOfWords(benchmark::State& state) { run(state, words_tail()); }
BENCHMARK(BM_DiagnosticsOfWords)->Unit(benchmark::kMicrosecond);

void BM_DiagnosticsOfOneRun(benchmark::State& state) { run(state, std::string(kTailBytes, 'x')); }
BENCHMARK(BM_DiagnosticsOfOneRun)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::inspector
