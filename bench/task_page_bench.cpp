// The Tasks page headless with the program's fonts: a settled board frame of 1,000
// managed tasks (the snapshot's limit) in one workspace at four columns, the same board's
// layout work alone (filter, sort, group, row cache, anchor, visible rows), and a detail
// frame of a task with 64 amendments and 8 step journals; and the gauge the hosts take
// every frame from a runtime holding an 8 MiB snapshot, unchanged and just changed. The counter "repaints" is how
// many measured frames still asked for another one after the board settled.
#include <benchmark/benchmark.h>

#include <chrono>

#include "headless_imgui.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/runtime.h"
#include "manager/view/task_board_layout.h"
#include "manager/view/task_views.h"

namespace kestrane::manager::view {
namespace {

constexpr WorkspaceId kW = 1;
constexpr std::size_t kTasks = 1000;

class NoActions : public TaskPlanFieldActions {
 public:
  ViewRefusal archive_completed_work(WorkspaceId) override { return "no"; }
  ViewRefusal resolve_field_move_orphan(std::string_view, WorkspaceId, const FieldMoveOrphan&, bool) override {
    return "no";
  }
  ViewRefusal apply_manager_command(ManagerCommand) override { return "no"; }
  ViewRefusal move_task_field_to_plan(std::string_view, TaskId, std::uint64_t, TaskField, std::string) override {
    return "no";
  }
  ViewRefusal reinline_task_field(std::string_view, TaskId, std::uint64_t, TaskField) override { return "no"; }
  ViewRefusal link_plan_to_task(std::string_view, WorkspaceId, TaskId, std::uint64_t, std::string,
                                plans::PlanLinkRole, plans::PlanLinkRequirement) override {
    return "no";
  }
};

ManagerSnapshot board_snapshot() {
  ManagerSnapshot s = fresh_manager_snapshot();
  s.groups.push_back({10, kW, "Build"});
  s.groups.push_back({11, kW, "Review"});
  constexpr ManagedTaskState states[] = {ManagedTaskState::Todo,       ManagedTaskState::Queued,
                                         ManagedTaskState::Running,    ManagedTaskState::AwaitingReview,
                                         ManagedTaskState::Blocked,    ManagedTaskState::Done,
                                         ManagedTaskState::Failed,     ManagedTaskState::Cancelled};
  for (std::size_t i = 0; i < kTasks; ++i) {
    ManagedTask t;
    t.id = i + 1;
    t.workspace_id = kW;
    t.group_id = i % 2 ? 10 : 11;
    t.title = "Task " + std::to_string(i + 1) + " of the board, with a title of ordinary length";
    t.description = "Instructions for the task, a sentence or two long, shown as the card's preview.";
    t.acceptance_criteria = "The change is reviewed.";
    t.state = states[i % std::size(states)];
    t.attempt = 1 + static_cast<std::uint32_t>(i % 3);
    t.revision = 1 + i % 5;
    if (i > 0 && i % 4 == 0) t.dependencies = {static_cast<TaskId>(i)};
    s.tasks.push_back(std::move(t));
  }
  return s;
}

store::Workspace workspace_record() {
  store::Workspace w;
  w.id = kW;
  w.name = "Bench";
  w.directory = "/work/bench";
  w.groups = {"Build", "Review"};
  w.group_ids = {10, 11};
  return w;
}

struct PageRun {
  bench::HeadlessImGui imgui;
  ManagerSnapshot snapshot;
  store::Workspace workspace = workspace_record();
  NoActions actions;
  ManagerViewState view;
  std::optional<std::string> status;
  TaskPageOutcome outcome;

  explicit PageRun(ManagerSnapshot s) : snapshot(std::move(s)) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1480, 1000);  // 4 columns in the board's scroll area
    io.DeltaTime = 1.0f / 60.0f;
    io.MousePos = ImVec2(-100, -100);
  }
  void frame() {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    TaskPageContext context{view, actions, snapshot, workspace, status};
    // The host hands the page the runtime's cached gauge: a value, never a serialisation.
    context.gauge = SnapshotGauge{8000000, false, 8388608};
    context.frame_time = 1.0f / 60.0f;
    outcome = show_task_page(context);
    ImGui::End();
    ImGui::Render();
  }
  void settle() {
    for (int i = 0; i < 10; ++i) frame();
  }
};

void BM_SettledBoardFrame(benchmark::State& state) {
  PageRun run(board_snapshot());
  run.settle();
  std::int64_t repaints = 0;
  for (auto _ : state) {
    run.frame();
    repaints += run.outcome.repaint ? 1 : 0;
  }
  state.counters["tasks"] = static_cast<double>(kTasks);
  state.counters["repaints"] = static_cast<double>(repaints);
}
BENCHMARK(BM_SettledBoardFrame)->Unit(benchmark::kMicrosecond);

// The same frame scrolled to the middle of the board.
void BM_SettledBoardFrameScrolled(benchmark::State& state) {
  PageRun run(board_snapshot());
  run.settle();
  ImGuiWindow* scroll = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find("tasks-board-scroll") != std::string_view::npos) scroll = w;
  if (!scroll) {
    state.SkipWithError("no board scroll area");
    return;
  }
  ImGui::SetScrollY(scroll, scroll->ScrollMax.y / 2);
  run.settle();
  std::int64_t repaints = 0;
  for (auto _ : state) {
    run.frame();
    repaints += run.outcome.repaint ? 1 : 0;
  }
  state.counters["repaints"] = static_cast<double>(repaints);
}
BENCHMARK(BM_SettledBoardFrameScrolled)->Unit(benchmark::kMicrosecond);

// The board's per-frame work without drawing: filter, sort, group, rows, row cache,
// anchor and the visible range.
void BM_BoardLayoutWork(benchmark::State& state) {
  const ManagerSnapshot snapshot = board_snapshot();
  ManagerViewState view;
  view.search_text = "task";
  const BoardColumns columns = board_columns(1412);
  for (auto _ : state) {
    const BoardLayout layout = build_board_layout(snapshot.tasks, kW, view, columns.columns);
    rebuild_row_cache(view.row_heights,
                      estimate_board_rows(layout.rows, snapshot.tasks, layout.empty_groups, 0, columns.card_width,
                                          false));
    const BoardViewport viewport = board_viewport(view.row_heights, 4000, 5000);
    record_board_anchor(view.row_heights, viewport, 180);
    benchmark::DoNotOptimize(take_anchor_restore(view.row_heights));
  }
  state.counters["tasks"] = static_cast<double>(kTasks);
}
BENCHMARK(BM_BoardLayoutWork)->Unit(benchmark::kMicrosecond);

void BM_DetailFrame(benchmark::State& state) {
  ManagerSnapshot s = board_snapshot();
  ManagedTask& task = s.tasks[2];
  task.state = ManagedTaskState::AwaitingReview;
  task.attempt = 9;
  for (std::uint64_t i = 0; i < 64; ++i) {
    TaskAmendmentRecord a;
    a.actor = "user";
    a.reason = "Amendment " + std::to_string(i) + ": the acceptance criteria name one more check";
    a.recorded_at = 1767225600 + i * 60;
    a.prior_revision = i + 1;
    a.new_revision = i + 2;
    a.description_changed = i % 2 == 0;
    a.acceptance_criteria_changed = true;
    a.prior_description_digest = a.new_description_digest = std::string(64, 'a');
    a.prior_acceptance_criteria_digest = a.new_acceptance_criteria_digest = std::string(64, 'b');
    task.amendment_history.push_back(std::move(a));
  }
  task.revision = 66;
  for (std::uint32_t attempt = 1; attempt <= 8; ++attempt) {
    TaskStepJournal j;
    j.task_id = task.id;
    j.attempt = attempt;
    j.reported_by = 3;
    j.declared_task_revision = 66;
    for (int step = 0; step < 6; ++step)
      j.steps.push_back({"Step " + std::to_string(step + 1), TaskStepState::Done, 1767225600000});
    s.task_step_journals.push_back(std::move(j));
  }
  TaskResult result;
  result.summary = "Reviewed the change; two findings listed in the notes.";
  result.provenance = AssigneeSubmitted{3, 9};
  task.result = result;
  const TaskId id = task.id;
  PageRun run(std::move(s));
  run.view.selected_task = id;
  run.settle();
  for (auto _ : state) run.frame();
  state.counters["amendments"] = 64;
  state.counters["journals"] = 8;
}
BENCHMARK(BM_DetailFrame)->Unit(benchmark::kMicrosecond);

// A runtime whose snapshot encodes to about 8 MiB (audit records of 2,000 bytes), with
// its size measured at the current revision, as after a gated change.
ManagerRuntime eight_mib_runtime() {
  ManagerRuntime rt;
  rt.snapshot.groups.push_back({10, kW, "Build"});
  for (std::uint64_t i = 0; i < 4000; ++i) {
    AuditRecord e;
    e.sequence = i + 1;
    e.actor = "Agent(AgentId(2))";
    e.action = "note";
    e.detail = std::string(2000, 'a');
    rt.snapshot.audit.push_back(std::move(e));
  }
  rt.revision = 1;
  rt.measured_size = SizeRecord{1, encode_manager_state_pretty(rt.snapshot).value_or("").size()};
  return rt;
}

// The frame's gauge of an unchanged runtime: a shared value, no serialisation.
void BM_GaugeOfAnUnchanged8MiBSnapshot(benchmark::State& state) {
  ManagerRuntime rt = eight_mib_runtime();
  benchmark::DoNotOptimize(cached_snapshot_gauge(rt));
  for (auto _ : state) benchmark::DoNotOptimize(cached_snapshot_gauge(rt));
  state.counters["snapshot_bytes"] = static_cast<double>(rt.measured_size->bytes);
}
BENCHMARK(BM_GaugeOfAnUnchanged8MiBSnapshot)->Unit(benchmark::kMicrosecond);

// The first frame after a change: the gauge is taken from the size the gate measured.
void BM_GaugeAfterAChangeOfAn8MiBSnapshot(benchmark::State& state) {
  ManagerRuntime rt = eight_mib_runtime();
  for (auto _ : state) {
    rt.revision += 1;
    rt.measured_size->revision = rt.revision;
    benchmark::DoNotOptimize(cached_snapshot_gauge(rt));
  }
}
BENCHMARK(BM_GaugeAfterAChangeOfAn8MiBSnapshot)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrane::manager::view
