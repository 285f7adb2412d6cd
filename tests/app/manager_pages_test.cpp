// The Tasks and Managers page hosts inside the window application, headless: their local
// actions run through the runtime's save gate and what they change is saved; while the
// runtime does not accept changes every action is refused and the snapshot stays as it
// was, byte for byte; the manager rows of the panel assign, pause and save templates; the
// manager smoke fixture's scene.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "app/plans_host.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/runtime.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::MemorySettingsFile;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct PagesApp {
  kestrane::testing::TempDir temp{"kestrane-manager-pages"};
  fs::path config = temp / "config";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;

  PagesApp() {
    fs::create_directories(config);
    fs::create_directories(temp / "w");
    file->where = config / "workspaces.json";
    file->load_result = MemorySettingsFile::Loaded{store::default_settings((temp / "w").string()), false};
    start();
  }
  void start() { h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file); }
  App& app() { return *h->app; }
  manager::ManagerRuntime& rt() { return app().manager->runtime; }
  const store::Workspace& workspace() { return app().settings.workspaces[0]; }
  bool frames_until_saved() { return h->frames_until([&] { return manager::is_settled(rt()) && !rt().dirty; }); }
  // An agent record of the workspace's first room, as the dispatch cycle would keep it.
  void add_agent_record(manager::AgentId id, std::string name) {
    manager::AgentRecord agent;
    agent.id = id;
    agent.workspace_id = workspace().id;
    agent.group_id = workspace().group_ids[0];
    agent.display_name = std::move(name);
    agent.generation = 1;
    agent.active = true;
    agent.session_id = "session-" + std::to_string(id);
    rt().snapshot.agents.push_back(agent);
    manager::note_live_change(rt());
  }
};

manager::CreateTaskCommand create_task(const store::Workspace& w, std::string title) {
  manager::CreateTaskCommand c;
  c.title = std::move(title);
  c.description = "Describe it.";
  c.acceptance_criteria = "It is described.";
  c.group_id = w.group_ids[0];
  return c;
}

TEST(ManagerPages, ATaskCreatedOnTheTasksPageIsSavedAndSurvivesARestart) {
  PagesApp p;
  p.app().workspace_view = 3;
  ASSERT_TRUE(p.frames_until_saved());
  LocalTaskActions actions(p.app());
  EXPECT_EQ(actions.apply_manager_command(create_task(p.workspace(), "Write the guide")), std::nullopt);
  ASSERT_EQ(p.rt().snapshot.tasks.size(), 1u);
  ASSERT_TRUE(p.frames_until_saved());
  EXPECT_NE(slurp(p.config / "manager-state.json").find("Write the guide"), std::string::npos);

  p.h.reset();
  p.start();
  ASSERT_EQ(p.rt().snapshot.tasks.size(), 1u);
  EXPECT_EQ(p.rt().snapshot.tasks[0].title, "Write the guide");
  ASSERT_TRUE(p.frames_until_saved());
  // An engine refusal comes back as its text and changes nothing.
  manager::CreateTaskCommand long_title = create_task(p.workspace(), std::string(201, 'x'));
  LocalTaskActions again(p.app());
  EXPECT_EQ(again.apply_manager_command(long_title), "Manager command contains an empty or oversized field");
  EXPECT_EQ(p.rt().snapshot.tasks.size(), 1u);
}

// A page's action runs while the frame is drawn, after that frame's save hand-over; when
// the same frame closes the window no frame follows. The task the page showed created is
// on disk all the same, and the next start has it.
TEST(ManagerPages, ATaskCreatedInTheFrameThatClosesTheWindowIsSaved) {
  PagesApp p;
  p.app().workspace_view = 3;
  ASSERT_TRUE(p.frames_until_saved());
  LocalTaskActions actions(p.app());
  EXPECT_EQ(actions.apply_manager_command(create_task(p.workspace(), "Written as the window closed")), std::nullopt);
  ASSERT_TRUE(p.rt().dirty);
  p.h.reset();
  EXPECT_NE(slurp(p.config / "manager-state.json").find("Written as the window closed"), std::string::npos);
  p.start();
  ASSERT_EQ(p.rt().snapshot.tasks.size(), 1u);
  EXPECT_EQ(p.rt().snapshot.tasks[0].title, "Written as the window closed");
  EXPECT_TRUE(p.rt().storage_error.empty()) << p.rt().storage_error;
}

TEST(ManagerPages, WhileSavingIsNotPossibleEveryActionIsRefusedAndTheSnapshotStaysAsItWas) {
  PagesApp p;
  p.add_agent_record(7, "Codex 7");
  p.app().conversations.push_back(testing::idle_conversation("Codex 7", 7, 0, 0));
  ASSERT_TRUE(p.frames_until_saved());
  for (const char* why : {"commit", "storage"}) {
    if (std::string_view(why) == "commit")
      p.rt().pending_commit = 99;
    else
      p.rt().storage_error = "Could not save manager state: disk full";
    const std::string before = manager::encode_manager_state_pretty(p.rt().snapshot).value();
    LocalTaskActions tasks(p.app());
    LocalPanelActions panel(p.app(), 0);
    const std::string wait(manager::kGateRefusal);
    const manager::WorkspaceId w = p.workspace().id;
    EXPECT_EQ(tasks.apply_manager_command(create_task(p.workspace(), "Refused")), wait) << why;
    EXPECT_EQ(tasks.archive_completed_work(w), wait) << why;
    EXPECT_EQ(tasks.link_plan_to_task(p.workspace().directory, w, 1, 1, "plan", plans::PlanLinkRole::ImplementationSpec,
                                      plans::PlanLinkRequirement::Required),
              wait)
        << why;
    EXPECT_EQ(tasks.resolve_field_move_orphan(p.workspace().directory, w, manager::FieldMoveOrphan{}, false), wait);
    EXPECT_EQ(panel.apply_workspace_manager_action(
                  manager::view_action::Role{manager::WorkspaceScope{w}, 0, manager::AgentId{7}, std::nullopt}),
              wait)
        << why;
    EXPECT_EQ(panel.save_template_from_agent(7, "Fast worker"), wait) << why;
    EXPECT_EQ(panel.queue_agent_message(7, "hello"), wait) << why;
    // The pages still draw, disabled.
    for (int view : {3, 5}) {
      p.app().workspace_view = view;
      p.h->frame();
    }
    EXPECT_EQ(manager::encode_manager_state_pretty(p.rt().snapshot).value(), before) << why;
    p.rt().pending_commit.reset();
    p.rt().storage_error.clear();
  }
}

TEST(ManagerPages, ThePanelAssignsPausesQueuesAndSavesTemplates) {
  PagesApp p;
  p.add_agent_record(7, "Codex 7");
  auto conversation = testing::idle_conversation("Codex 7", 7, 0, 0);
  conversation->conversation().model = "gpt-fixture";
  conversation->conversation().allow_edits = true;
  p.app().conversations.push_back(std::move(conversation));
  LocalPanelActions panel(p.app(), 0);
  const manager::WorkspaceId w = p.workspace().id;

  EXPECT_EQ(panel.apply_workspace_manager_action(
                manager::view_action::Role{manager::WorkspaceScope{w}, 0, manager::AgentId{7}, std::nullopt}),
            std::nullopt);
  ASSERT_EQ(p.rt().snapshot.managers.size(), 1u);
  EXPECT_EQ(p.rt().snapshot.managers[0].agent_id, 7u);
  // Roles as drawn before the assignment: changed since.
  EXPECT_EQ(panel.apply_workspace_manager_action(manager::view_action::PauseWorkspace{}),
            "Workspace manager roles changed; refresh before pausing");
  EXPECT_EQ(panel.queue_agent_message(7, "Plan the release."), std::nullopt);

  EXPECT_EQ(panel.save_template_from_agent(8, "Nobody"), kAgentUnavailable);
  p.app().conversations.push_back(testing::idle_conversation("Codex 9", 9, 0, 0));
  EXPECT_EQ(panel.save_template_from_agent(9, "Unregistered"), kAgentNotRegistered);
  p.add_agent_record(10, "Codex 10");
  p.app().conversations.push_back(testing::idle_conversation("Codex 10", 10, 0, 17));
  EXPECT_EQ(panel.save_template_from_agent(10, "Roomless"), kAgentRoomGone);
  EXPECT_TRUE(p.rt().snapshot.templates.empty());

  EXPECT_EQ(panel.save_template_from_agent(7, "Fast worker"), std::nullopt);
  ASSERT_EQ(p.rt().snapshot.templates.size(), 1u);
  const manager::WorkerTemplate& t = p.rt().snapshot.templates[0];
  EXPECT_EQ(t.name, "Fast worker");
  EXPECT_EQ(t.model, "gpt-fixture");
  EXPECT_EQ(t.workspace_id, w);
  EXPECT_EQ(t.group_id, p.workspace().group_ids[0]);
  EXPECT_TRUE(t.allow_edits);
  EXPECT_EQ(panel.save_template_from_agent(7, "   "), "Invalid worker template or template capacity reached");
}

TEST(ManagerPages, EachWorkspaceKeepsItsOwnManagersPageState) {
  PagesApp p;
  store::Workspace second = p.workspace();
  second.id = 90;
  second.name = "Second";
  second.group_ids = {91, 92, 93};
  p.app().settings.workspaces.push_back(second);
  const store::Workspace first = p.workspace();
  open_managers_page(p.app(), first.group_ids[2]);
  EXPECT_EQ(p.app().workspace_view, 5);
  p.app().manager->views.panel_of(first.id).assign_agent = 7;
  p.app().selected_workspace = 1;
  open_managers_page(p.app(), std::nullopt);
  p.h->frame();
  p.app().selected_workspace = 0;
  p.h->frame();
  const auto& panels = p.app().manager->views.panels;
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels.at(first.id).assign_scope, first.group_ids[2]);
  EXPECT_EQ(panels.at(first.id).assign_agent, 7u);
  EXPECT_FALSE(panels.at(90).assign_scope);
}

TEST(ManagerPages, PlansOpenATaskOnItsOwnWorkspacesBoard) {
  PagesApp p;
  open_task_from_plans(p.app(), 12);
  EXPECT_EQ(p.app().workspace_view, 3);
  const auto& view = p.app().manager->views.tasks_of(p.workspace().id);
  EXPECT_EQ(view.focus_task, 12u);
  EXPECT_EQ(view.selected_task, 12u);
  EXPECT_TRUE(view.scroll_to_focus);
  EXPECT_EQ(p.app().manager->views.tasks.size(), 1u);
}

// The plan catalog lists 200 plans; a linked plan beyond them is summarised too, so the
// task's link is not shown missing.
TEST(ManagerPages, APlanLinkedBeyondTheCatalogsListingIsNotMissing) {
  PagesApp p;
  const fs::path folder = fs::path(p.workspace().directory) / "plans";
  fs::create_directories(folder);
  for (int i = 0; i < 205; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d", i);
    std::ofstream(folder / (std::string(name) + ".md")) << "# Plan " << name << "\n";
  }
  ASSERT_TRUE(p.frames_until_saved());
  LocalTaskActions actions(p.app());
  ASSERT_EQ(actions.apply_manager_command(create_task(p.workspace(), "Follow the last plan")), std::nullopt);
  const manager::ManagedTask& task = p.rt().snapshot.tasks.at(0);
  ASSERT_TRUE(p.frames_until_saved());
  ASSERT_EQ(actions.link_plan_to_task(p.workspace().directory, p.workspace().id, task.id, task.revision, "p204",
                                      plans::PlanLinkRole::ImplementationSpec, plans::PlanLinkRequirement::Required),
            std::nullopt);
  p.app().workspace_view = 3;
  std::shared_ptr<const plans::PlanCatalogSnapshot> listed;
  p.h->frames_until([&] {
    listed = p.app().plans->catalog.published();
    return listed && listed->index.contains("p204") && !p.app().plans->catalog.loading();
  });
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->truncated);
  EXPECT_TRUE(listed->index.contains("p204"));
  EXPECT_FALSE(listed->index.contains("p203"));
  EXPECT_TRUE(plans::catalog_plan_revision(*listed, "p204"));
}

TEST(ManagerPages, TheManagerSmokeSceneShowsTheTasksPageAndPasses) {
  Harness h({"kestrane", "--manager-smoke"});
  App& app = *h.app;
  EXPECT_EQ(app.workspace_view, 3);
  const manager::ManagerSnapshot& s = app.manager->runtime.snapshot;
  ASSERT_EQ(s.managers.size(), 2u) << app.status;
  ASSERT_EQ(s.tasks.size(), 1u);
  EXPECT_EQ(s.tasks[0].title, "Review the workspace changes");
  EXPECT_EQ(s.agents[0].display_name, "Workspace coordinator");
  for (auto t = 0ms; t <= 3000ms; t += 250ms) h.frame_at(t);
  ASSERT_FALSE(h.lines->out.empty()) << app.status;
  EXPECT_EQ(h.lines->out.front(),
            "KESTRANE_SMOKE_PASS: GUI updated; terminal=false, conversation=false, acp=false, managers=true, "
            "providers=false, coordination=false");
}

}  // namespace
}  // namespace kestrane::app
