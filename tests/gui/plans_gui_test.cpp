// The plans page of the real program under Xvfb, in an isolated candidate profile whose
// saved manager state holds a task linking plans/road-map.md: the page lists the task
// under "Linked tasks" with its state; completing the plan with a waiver reason shows the
// waiver; after a restart both are still there. What the page shows is read from the
// program's diagnostic trace; screenshots go to the build tree for a look.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "manager/engine/engine.h"
#include "manager/runtime/state_file.h"
#include "plans/plans.h"
#include "plans/plans_index.h"
#include "store/defaults.h"
#include "store/settings_file.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// The default workspace (1, rooms 2 to 4) with one task in "Build" that links road-map
// as its required implementation spec, written as the profile's saved manager state.
void seed_manager_state(const fs::path& state, const fs::path& work) {
  using namespace kestrane::manager;
  auto plan = plans::read_plan(work.string(), "road-map");
  ASSERT_TRUE(plan) << plan.error();
  ManagerSnapshot s = fresh_manager_snapshot();
  s.groups = {{2, 1, "Build"}, {3, 1, "Review"}, {4, 1, "Research"}};
  CreateTaskCommand create;
  create.title = "Write the road map";
  create.description = "Follow plans/road-map.md";
  create.acceptance_criteria = "The steps are done";
  create.group_id = 2;
  auto created = apply_manager_command(s, std::nullopt, create, 1767225600000);
  ASSERT_TRUE(created) << created.error();
  const ManagedTask& task = s.tasks.back();
  ASSERT_TRUE(plans::observe_plan_metadata(s.plan_index, 1, "road-map", plan->title, plan->revision));
  PlanLinkCommand link;
  link.action = PlanLinkAction::Add;
  link.task_id = task.id;
  link.expected_task_revision = task.revision;
  link.name = "road-map";
  link.role = plans::PlanLinkRole::ImplementationSpec;
  link.requirement = plans::PlanLinkRequirement::Required;
  link.expected_content_revision = plan->revision;
  link.expected_metadata_revision = plans::find_plan_metadata(s.plan_index, 1, "road-map")->metadata_revision;
  link.recorded_at = 1767225600;
  auto linked = apply_manager_command(s, std::nullopt, link, 1767225600000);
  ASSERT_TRUE(linked) << linked.error();
  auto written = write_manager_state_file(state, s, {});
  ASSERT_TRUE(written) << written.error();
}

// The newest trace text under `key`, decoded; none while there is none or it is gone.
std::optional<std::string> shown(const RunningProgram& program, const std::string& key) {
  auto text = trace_text(program, key);
  if (!text || *text == "-") return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Waits until the newest trace text under `key` satisfies pred; the text.
std::optional<std::string> wait_for_text(const RunningProgram& program, const std::string& key,
                                         const std::function<bool(const std::string&)>& pred) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto text = shown(program, key);
    if (text && pred(*text)) return text;
    if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

const std::string kRow = "Write the road map \u00b7 ImplementationSpec \u00b7 Required \u00b7 task Todo";

// Opens the plans page and the road map; the linked tasks as traced.
std::optional<std::string> open_road_map(WindowSession& w) {
  if (!w.click("tab-plans") || !w.click("plans/row/road-map")) return std::nullopt;
  return wait_for_text(w.program, "plans-linked-tasks", [](const std::string& t) { return !t.empty(); });
}

TEST(PlansWindow, ALinkedTaskAndTheWaiverOfACompletedPlanStayAfterARestart) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("plans-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path work = base / "work";
  fs::create_directories(work / "plans");
  {
    std::ofstream out(work / "plans" / "road-map.md", std::ios::binary);
    out << "# Road map\n\n1. Parse the input.\n2. Print the report.\n";
  }
  const fs::path root = base / "root";
  // The first start makes the candidate profile.
  const std::vector<std::string> args = {KESTRANE_EXE, "--candidate-profile-root", root.string()};
  {
    WindowSession first(args, profile_env(base), kCandidateTitle, work);
    ASSERT_TRUE(first.geometry) << first.log();
    ASSERT_TRUE(first.close());
  }
  // The default settings, saved, with the workspace in the working folder.
  ASSERT_TRUE(store::save_settings_file(root / "config" / "workspaces.json", store::default_settings(work.string())));
  ::chmod((root / "config" / "workspaces.json").c_str(), 0600);
  fs::remove(root / "config" / "manager-state.json");
  fs::remove(root / "config" / "plans-index.json");
  fs::remove(root / "config" / "plans-index.json.prev");
  seed_manager_state(root / "config" / "manager-state.json", work);
  if (::testing::Test::HasFatalFailure()) return;

  {
    WindowSession w(args, profile_env(base), kCandidateTitle, work);
    ASSERT_TRUE(w.geometry) << w.log();
    std::this_thread::sleep_for(1s);  // the layout settles after the first frames
    auto linked = open_road_map(w);
    ASSERT_TRUE(linked) << w.log();
    EXPECT_TRUE(has(*linked, kRow)) << *linked;
    EXPECT_FALSE(has(*linked, "Waived")) << *linked;

    ASSERT_TRUE(wait_for_text(w.program, "plans-manager-ready", [](const std::string& t) { return t == "true"; }))
        << w.log();
    ASSERT_TRUE(click_and_type(w, "plans/waiver", "Covered by the review")) << w.log();
    ASSERT_TRUE(w.click("plans/Complete plan")) << w.log();
    auto waived = wait_for_text(w.program, "plans-linked-tasks", [](const std::string& t) { return has(t, "Waived"); });
    EXPECT_TRUE(w.screenshot("plans-gui-completed.png"));
    ASSERT_TRUE(waived) << w.log();
    EXPECT_TRUE(has(*waived, kRow)) << *waived;
    EXPECT_TRUE(has(*waived, "Waived: Covered by the review")) << *waived;
    EXPECT_TRUE(shown(w.program, "plans-notice")) << w.log();
    EXPECT_FALSE(shown(w.program, "plans-error")) << *shown(w.program, "plans-error");

    // The state on disk once saved: quitting now loses nothing.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!has(read_file(root / "config" / "plans-index.json"), "Covered by the review") &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(100ms);
    auto status = w.close();
    ASSERT_TRUE(status) << "the window did not close";
    EXPECT_EQ(*status, 0) << w.log();
  }
  EXPECT_TRUE(has(read_file(root / "config" / "plans-index.json"), "Covered by the review"));

  WindowSession again(args, profile_env(base), kCandidateTitle, work);
  ASSERT_TRUE(again.geometry) << again.log();
  std::this_thread::sleep_for(1s);
  auto linked = open_road_map(again);
  EXPECT_TRUE(again.screenshot("plans-gui-restarted.png"));
  ASSERT_TRUE(linked) << again.log();
  EXPECT_TRUE(has(*linked, kRow)) << *linked;
  EXPECT_TRUE(has(*linked, "Waived: Covered by the review")) << *linked;
  EXPECT_TRUE(again.close());
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
