// The plans page inside the window application, headless: view 4 lists the selected
// workspace's plans folder through the scan worker, the plan index is loaded beside the
// settings file and written by its writer, a damaged index is kept untouched, and the
// agents' plan tool and plans summary work through the application.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/manager_host.h"
#include "app/plans_host.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "plans/index_gate.h"
#include "support/file_contents.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::MemorySettingsFile;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using kestrane::testing::slurp;

// A settings file in a temporary profile, with one workspace whose folder is real.
struct PlansApp {
  kestrane::testing::TempDir temp{"kestrane-plans-app"};
  fs::path workspace = temp / "project";
  fs::path config = temp / "config";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;
  int tick = 0;  // frames advance the clock by 2 s each, never back

  // `trace`: the diagnostic trace is on, and with it the map of where controls were drawn.
  explicit PlansApp(bool settings_load = true, std::string_view index_text = {}, bool trace = false) {
    fs::create_directories(workspace / "plans");
    fs::create_directories(config);
    if (!index_text.empty()) put(config / "plans-index.json", index_text);
    file->where = config / "workspaces.json";
    auto loaded = MemorySettingsFile::Loaded{store::default_settings(workspace.string()), false};
    if (settings_load)
      file->load_result = loaded;
    else
      file->load_result = std::unexpected(std::string("damaged settings"));
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file, [trace](AppContext& c) {
      if (trace)
        c.env = testing::layout_trace_env;
    });
  }
  App& app() { return *h->app; }
  // Frames until `done` holds (the scan and the writer answer on their own threads).
  template <class F>
  bool frames_until(F&& done) {
    return kestrane::testing::step_until([&] { h->frame_at(std::chrono::seconds(2 * ++tick)); }, done);
  }
};

TEST(PlansApp, PageListsTheWorkspaceFolder) {
  PlansApp p(true, {}, true);
  put(p.workspace / "plans" / "roadmap.md", "# Road map\n");
  p.app().workspace_view = 4;
  ASSERT_TRUE(p.frames_until([&] { return !p.app().plans->page.state.entries.empty(); }));
  EXPECT_EQ(p.app().plans->page.state.entries[0].name, "roadmap");
  EXPECT_TRUE(p.app().control_rects.count("plans/row/roadmap"));
  // The first frames may save the state the start reconciled; once saved, changes are taken.
  ASSERT_TRUE(p.frames_until([&] { return manager::is_settled(p.app().manager->runtime); }));
  EXPECT_TRUE(p.app().manager->plan_gate.usable());
  EXPECT_TRUE(plans::load_plans_index(p.config / "plans-index.json")->plans.empty()) << "listing alone records nothing";

  // Selecting the plan reads it; the next listing records its metadata, which the writer saves.
  plans::PlansPageAction select;
  select.kind = plans::PlansPageAction::Kind::Select;
  select.name = "roadmap";
  PlansHost& host = *p.app().plans;
  ASSERT_TRUE(p.frames_until([&] {
    if (!host.page.state.selected) {
      plans::PlansPageContext ctx;
      ctx.workspace_dir = p.workspace.string();
      ctx.workspace_id = p.app().settings.workspaces[0].id;
      ctx.store = &p.app().manager->plan_gate;
      plans::apply_plans_page_actions(host.page, ctx, std::vector<plans::PlansPageAction>{select});
    }
    auto on_disk = plans::load_plans_index(p.config / "plans-index.json");
    return on_disk && !on_disk->plans.empty() && manager::is_settled(p.app().manager->runtime);
  }));
  auto saved = plans::load_plans_index(p.config / "plans-index.json");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->plans.size(), 1u);
  EXPECT_EQ(saved->plans[0].last_seen_title, "Road map");

  // "Open task" switches to the Tasks page with that task focused and its detail open.
  host.page.open_task = 12;
  p.h->frame_at(std::chrono::seconds(2 * ++p.tick));
  EXPECT_EQ(p.app().workspace_view, 3);
  const auto& view = p.app().manager->views.tasks_of(p.app().settings.workspaces[0].id);
  EXPECT_EQ(view.focus_task, 12u);
  EXPECT_EQ(view.selected_task, 12u);
}

// The page notes where it drew its controls only while the trace reads them, as the other
// pages do: without it a frame builds no key for a row.
TEST(PlansApp, ThePageNotesItsControlsOnlyWhileTracing) {
  for (const bool trace : {false, true}) {
    SCOPED_TRACE(trace ? "traced" : "not traced");
    PlansApp p(true, {}, trace);
    put(p.workspace / "plans" / "roadmap.md", "# Road map\n");
    p.app().workspace_view = 4;
    ASSERT_TRUE(p.frames_until([&] { return !p.app().plans->page.state.entries.empty(); }));
    p.h->frame_at(std::chrono::seconds(2 * ++p.tick));
    EXPECT_EQ(p.app().control_rects.contains("plans/row/roadmap"), trace);
    EXPECT_EQ(p.app().control_rects.contains("plans/Refresh"), trace);
  }
}

TEST(PlansApp, DamagedIndexIsShownAndKept) {
  const std::string damaged = "{\"version\":1,\"plans\":[{]";
  PlansApp p(true, damaged);
  put(p.workspace / "plans" / "a.md", "# A\n");
  const std::string& error = p.app().manager->runtime.storage_error;
  EXPECT_TRUE(error.starts_with("Manager state preserved, not overwritten: ")) << error;
  p.app().workspace_view = 4;
  ASSERT_TRUE(p.frames_until([&] { return !p.app().plans->page.state.entries.empty(); }));
  plans::PlansPageContext ctx;
  ctx.workspace_dir = p.workspace.string();
  ctx.workspace_id = p.app().settings.workspaces[0].id;
  ctx.store = &p.app().manager->plan_gate;
  plans::PlansPageAction reopen;
  reopen.kind = plans::PlansPageAction::Kind::CompletePlan;
  reopen.name = "a";
  plans::apply_plans_page_actions(p.app().plans->page, ctx, std::vector<plans::PlansPageAction>{reopen});
  EXPECT_EQ(p.app().plans->page.state.error, "Wait for saving, or resolve the manager storage error");
  for (int i = 0; i < 5; ++i) p.h->frame_at(std::chrono::seconds(2 * ++p.tick));
  EXPECT_EQ(slurp(p.config / "plans-index.json"), damaged);
}

TEST(PlansApp, SettingsThatDidNotLoadMakePlansReadOnly) {
  PlansApp p(false);
  EXPECT_EQ(p.app().manager->runtime.storage_error, "Manager saving disabled while workspace settings need repair");
  EXPECT_FALSE(p.app().saving_enabled);
}

TEST(PlansApp, PlanToolAndSummaryThroughTheApplication) {
  PlansApp p;
  App& app = p.app();
  auto agent = testing::idle_conversation("Writer", 91, 0, 0);
  agent->conversation().allow_edits = true;
  app.conversations.push_back(std::move(agent));
  app.conversations.push_back(testing::idle_conversation("Reader", 92, 0, 0));

  const json::Value write = json::Value::parse(R"({"operation":"write","title":"Ship It","content":"# Ship It\n"})");
  EXPECT_EQ(run_plan_tool(app, 1, write).error(),
            "This conversation is read-only; plans can be read but not written. Ask the user to enable workspace edits.");
  auto created = run_plan_tool(app, 0, write);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->at("name"), "ship-it");
  EXPECT_EQ(slurp(p.workspace / "plans" / "ship-it.md"), "# Ship It\n");
  EXPECT_FALSE(app.plans->page.plans_listed_at) << "the plans page lists the folder again";
  EXPECT_NE(plans::find_plan_metadata(app.manager->runtime.snapshot.plan_index, app.settings.workspaces[0].id, "ship-it"), nullptr);
  EXPECT_EQ(run_plan_tool(app, 5, write).error(), "This conversation's workspace no longer exists");

  json::Value summary = describe_workspace_plans(app, 0);
  EXPECT_EQ(summary.at("count"), 1);
  EXPECT_EQ(summary.at("plans")[0].at("status"), "active");
  EXPECT_EQ(describe_workspace_plans(app, 3).at("error"), "Workspace no longer exists");

  ASSERT_TRUE(p.frames_until([&] {
    auto on_disk = plans::load_plans_index(p.config / "plans-index.json");
    return on_disk && !on_disk->plans.empty() && manager::is_settled(app.manager->runtime);
  }));
  EXPECT_EQ(plans::load_plans_index(p.config / "plans-index.json")->plans.size(), 1u);

  // "links" answers from the manager's tasks: a task that links the plan, with its state.
  manager::ManagerRuntime& rt = app.manager->runtime;
  const store::Workspace& w = app.settings.workspaces[0];
  manager::CreateTaskCommand create;
  create.title = "Ship the release";
  create.description = "Follow plans/ship-it.md";
  create.acceptance_criteria = "Shipped";
  create.group_id = w.group_ids[0];
  ASSERT_TRUE(manager::apply_manager_command_gated(rt, std::nullopt, create));
  const manager::ManagedTask task = rt.snapshot.tasks.back();
  ASSERT_TRUE(p.frames_until([&] { return manager::is_settled(rt); }));
  auto linked = manager::link_read_plan_to_task_gated(rt, w.id, task.id, task.revision,
                                                      plans::plan_revision_if_present(w.directory, "ship-it"),
                                                      plans::PlanLinkRole::Deliverable,
                                                      plans::PlanLinkRequirement::Required);
  ASSERT_TRUE(linked) << linked.error();
  auto links = run_plan_tool(app, 1, json::Value::parse(R"({"operation":"links","name":"ship-it"})"));
  ASSERT_TRUE(links) << links.error();
  ASSERT_EQ(links->at("links").size(), 1u) << links->dump();
  const json::Value& link = links->at("links")[0];
  EXPECT_EQ(link.at("task_id"), task.id);
  EXPECT_EQ(link.at("task_title"), "Ship the release");
  EXPECT_EQ(link.at("task_state"), "todo");
  EXPECT_EQ(link.at("role"), "deliverable");
  EXPECT_EQ(link.at("requirement"), "required");
  EXPECT_EQ(link.at("state"), "current");
  EXPECT_EQ(describe_workspace_plans(app, 0).at("plans")[0].at("linked_tasks"), 1) << describe_workspace_plans(app, 0).dump();
}

}  // namespace
}  // namespace kestrane::app
