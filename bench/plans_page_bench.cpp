// The plans page drawn headless with the program's fonts at 1280 x 720: a folder of 200
// listed plans whose names are too long to be kept inside a string and whose titles are
// too long for the list (each row shortened with "…"), one plan open with its lifecycle
// row and waiver field, drawn with the controls map kept as the window keeps it (and
// without). Counts the heap allocations of a settled frame.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "headless_imgui.h"
#include "imgui.h"
#include "plans/plans_index.h"
#include "plans/plans_state.h"
#include "plans/view/plans_view.h"
#include "support/allocation_count.h"

namespace {

namespace plans = kestrane::plans;
namespace bench = kestrane::bench;

constexpr plans::WorkspaceId kWorkspace = 7;

struct Page {
  plans::PlansState state;
  std::string lifecycle, waiver;
  plans::PlanIndex index;
  std::vector<plans::GroupId> room_ids = {11};
  std::vector<std::string> room_names = {"Design"};
  std::map<std::string, std::array<float, 4>> controls;

  Page() {
    plans::bind_plans_workspace(state, kWorkspace, "/work/ws");
    std::vector<plans::PlanFileEntry> entries;
    for (int i = 0; i < static_cast<int>(plans::kMaxListedPlans); ++i)
      entries.push_back({"release-notes-" + std::to_string(10000 + i), 2048, 1767225000});
    plans::apply_plan_listing(state, entries, true);
    for (const auto& e : entries)
      plans::record_plan_title(state, e.name, "Release checklist for the campus layout review, " + e.name);
    const std::string content = "# Release checklist\n\n- one step\n- another step\n";
    const std::string revision = plans::plan_revision(content);
    (void)plans::observe_plan_metadata(index, kWorkspace, "release-notes-10000", "Release checklist", revision);
    plans::select_plan(state, "release-notes-10000");
    plans::load_plan_document(state, plans::PlanDocument{"release-notes-10000", "Release checklist", revision, content});
  }

  std::vector<plans::PlansPageAction> draw(bool with_controls) {
    plans::PlansView view{state, lifecycle, waiver,
                          plans::PlansViewWorkspace{"/work/ws", kWorkspace, room_ids, room_names},
                          index, {}, true, true, {}, 1767225600};
    if (with_controls) view.controls = &controls;
    return plans::show_workspace_plans(view);
  }
};

void run_frames(benchmark::State& state, bool with_controls) {
  bench::HeadlessImGui imgui;
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60.0f;
  // The counter sees an allocation (so a count of 0 below means none).
  if (kestrane::testing::counted_known_allocations() != kestrane::testing::kKnownAllocations)
    state.SkipWithError("allocations are not counted");
  Page page;
  std::uint64_t counted = 0, frames = 0;
  for (auto _ : state) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("Plans", nullptr, ImGuiWindowFlags_NoDecoration);
    const std::uint64_t before = kestrane::testing::allocations_so_far();
    const auto actions = page.draw(with_controls);
    benchmark::DoNotOptimize(actions);
    // The first frames lay out and grow the toolkit's buffers.
    if (frames > 10) counted += kestrane::testing::allocations_so_far() - before;
    ImGui::End();
    ImGui::Render();
    ++frames;
  }
  if (with_controls && !page.controls.contains("plans/row-text/release-notes-10199")) state.SkipWithError("rows not drawn");
  state.counters["allocations_per_frame"] =
      frames > 11 ? static_cast<double>(counted) / static_cast<double>(frames - 11) : 0.0;
}

// As the window draws it: every control noted in the controls map.
void BM_PlansPageFrame(benchmark::State& state) { run_frames(state, true); }
BENCHMARK(BM_PlansPageFrame)->Unit(benchmark::kMicrosecond);

void BM_PlansPageFrameWithoutControls(benchmark::State& state) { run_frames(state, false); }
BENCHMARK(BM_PlansPageFrameWithoutControls)->Unit(benchmark::kMicrosecond);

}  // namespace
