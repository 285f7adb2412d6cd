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
#include "app/plans_host.h"
#include "plans/index_store.h"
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

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A settings file in a temporary profile, with one workspace whose folder is real.
struct PlansApp {
  kestrane::testing::TempDir temp{"kestrane-plans-app"};
  fs::path workspace = temp / "project";
  fs::path config = temp / "config";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;
  int tick = 0;  // frames advance the clock by 2 s each, never back

  explicit PlansApp(bool settings_load = true, std::string_view index_text = {}) {
    fs::create_directories(workspace / "plans");
    fs::create_directories(config);
    if (!index_text.empty()) put(config / "plans-index.json", index_text);
    file->where = config / "workspaces.json";
    auto loaded = MemorySettingsFile::Loaded{store::default_settings(workspace.string()), false};
    if (settings_load)
      file->load_result = loaded;
    else
      file->load_result = std::unexpected(std::string("damaged settings"));
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
  }
  App& app() { return *h->app; }
  // Frames until `done` holds (the scan and the writer answer on their own threads).
  template <class F>
  bool frames_until(F&& done) {
    for (int i = 0; i < 400; ++i) {
      h->frame_at(std::chrono::seconds(2 * ++tick));
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST(PlansApp, PageListsTheWorkspaceFolder) {
  PlansApp p;
  put(p.workspace / "plans" / "roadmap.md", "# Road map\n");
  p.app().workspace_view = 4;
  ASSERT_TRUE(p.frames_until([&] { return !p.app().plans->page.state.entries.empty(); }));
  EXPECT_EQ(p.app().plans->page.state.entries[0].name, "roadmap");
  EXPECT_TRUE(p.app().control_rects.count("plans/row/roadmap"));
  EXPECT_TRUE(p.app().plans->index.usable());
  EXPECT_FALSE(fs::exists(p.config / "plans-index.json")) << "listing alone records nothing";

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
      ctx.store = &host.index;
      plans::apply_plans_page_actions(host.page, ctx, std::vector<plans::PlansPageAction>{select});
    }
    return fs::exists(p.config / "plans-index.json") && !host.index.saving();
  }));
  auto saved = plans::load_plans_index(p.config / "plans-index.json");
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->plans.size(), 1u);
  EXPECT_EQ(saved->plans[0].last_seen_title, "Road map");

  // "Open task" switches to the tasks view.
  host.page.open_task = 12;
  p.h->frame_at(std::chrono::seconds(2 * ++p.tick));
  EXPECT_EQ(p.app().workspace_view, 3);
  EXPECT_EQ(host.focused_task, 12u);
}

TEST(PlansApp, DamagedIndexIsShownAndKept) {
  const std::string damaged = "{\"version\":1,\"plans\":[{]";
  PlansApp p(true, damaged);
  put(p.workspace / "plans" / "a.md", "# A\n");
  const std::string& error = p.app().plans->index.storage_error();
  EXPECT_TRUE(error.starts_with("Plans index preserved, not overwritten: ")) << error;
  p.app().workspace_view = 4;
  ASSERT_TRUE(p.frames_until([&] { return !p.app().plans->page.state.entries.empty(); }));
  plans::PlansPageContext ctx;
  ctx.workspace_dir = p.workspace.string();
  ctx.workspace_id = p.app().settings.workspaces[0].id;
  ctx.store = &p.app().plans->index;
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
  EXPECT_EQ(p.app().plans->index.storage_error(), "Manager saving disabled while workspace settings need repair");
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
  EXPECT_NE(plans::find_plan_metadata(app.plans->index.index(), app.settings.workspaces[0].id, "ship-it"), nullptr);
  EXPECT_EQ(run_plan_tool(app, 5, write).error(), "This conversation's workspace no longer exists");

  json::Value summary = describe_workspace_plans(app, 0);
  EXPECT_EQ(summary.at("count"), 1);
  EXPECT_EQ(summary.at("plans")[0].at("status"), "active");
  EXPECT_EQ(describe_workspace_plans(app, 3).at("error"), "Workspace no longer exists");

  ASSERT_TRUE(p.frames_until([&] { return fs::exists(p.config / "plans-index.json") && !app.plans->index.saving(); }));
  EXPECT_EQ(plans::load_plans_index(p.config / "plans-index.json")->plans.size(), 1u);
}

}  // namespace
}  // namespace kestrane::app
