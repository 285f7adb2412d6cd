// The Tasks and Managers page hosts inside the window application, headless: their local
// actions run through the runtime's save gate and what they change is saved; while the
// runtime does not accept changes every action is refused and the snapshot stays as it
// was, byte for byte; the manager rows of the panel assign, pause and save templates; the
// manager smoke fixture's scene.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "app/app_fixture.h"
#include "app/manager_host.h"
#include "app/test_files.h"
#include "app/manager_pages.h"
#include "app/plans_host.h"
#include "manager/formats/encoding.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/runtime.h"
#include "plans/plans.h"
#include "support/eventually.h"
#include "support/save_failure.h"
#include "support/temp_dir.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::MemorySettingsFile;

using testing::slurp;

struct PagesApp {
  kestrane::testing::TempDir temp{"kestrane-manager-pages"};
  fs::path config = temp / "config";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;

  // Traced: the pages tell where their controls are drawn, for a test that clicks them.
  explicit PagesApp(bool traced = false) : traced(traced) {
    fs::create_directories(config);
    fs::create_directories(temp / "w");
    file->where = config / "workspaces.json";
    file->load_result = MemorySettingsFile::Loaded{store::default_settings((temp / "w").string()), false};
    start();
  }
  void start() {
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file, [this](AppContext& context) {
      if (traced)
        context.env = testing::layout_trace_env;
    });
  }
  bool traced;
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

// A "Create task" whose save then fails (as on a full disk; here a folder stands where the
// state file goes) leaves memory as it is on disk, without the task. The title that the
// form emptied goes back to the form, beside the instructions and criteria it kept: no
// typed text is lost. A title typed meanwhile stays.
TEST(ManagerPages, ACreateWhoseSaveFailsGivesItsTitleBackToTheForm) {
  for (const bool typed_meanwhile : {false, true}) {
    SCOPED_TRACE(typed_meanwhile ? "a title typed meanwhile" : "the form's title empty");
    PagesApp p(/*traced=*/true);
    p.app().workspace_view = 3;
    ASSERT_TRUE(p.frames_until_saved());
    manager::TaskDraft& draft = p.app().manager->views.tasks_of(p.workspace().id).task_draft;
    p.h->frame();
    click_control(*p.h, p.app(), "tasks-new-task");
    draft.title = "Write the guide";
    draft.description = "Describe it.";
    draft.acceptance_criteria = "It is described.";
    const fs::path state = p.config / "manager-state.json";
    kestrane::testing::fail_next_save(state);
    if (typed_meanwhile) {
      // Created, and another title typed before the save comes back.
      LocalTaskActions actions(p.app());
      ASSERT_EQ(actions.apply_manager_command(create_task(p.workspace(), "Write the guide")), std::nullopt);
      draft.title = "Typed meanwhile";
    } else {
      p.h->frame();
      click_control(*p.h, p.app(), "task-form-create");
    }
    ASSERT_TRUE(p.h->frames_until([&] { return !p.rt().storage_error.empty() && !p.rt().pending_commit; }));
    EXPECT_TRUE(p.rt().storage_error.starts_with(manager::kSaveFailedPrefix)) << p.rt().storage_error;
    EXPECT_TRUE(p.rt().snapshot.tasks.empty()) << "the task outlived its failed save";
    p.h->frame();
    EXPECT_EQ(draft.title, typed_meanwhile ? "Typed meanwhile" : "Write the guide");
    EXPECT_EQ(draft.description, "Describe it.");
    EXPECT_EQ(draft.acceptance_criteria, "It is described.");
    EXPECT_TRUE(p.app().manager->unsaved_creates.empty());
    EXPECT_EQ(p.app().status, p.rt().storage_error);
  }
}

// The pages drawn disabled as a whole say why in a line above what they disable. A
// manager whose save failed for real (a folder stands where its state file goes, as a
// full disk fails it) stays stopped for the rest of the run, and so does the line: freeing
// the place changes neither. Settings that did not load say that instead. While a save is
// merely under way (the header says "Saving manager state…"), and while the pages take
// changes, there is no line.
TEST(ManagerPages, PagesDrawnDisabledSayWhyAboveWhatTheyDisable) {
  const auto shown = [](PagesApp& p, int view) -> std::optional<std::string> {
    p.app().workspace_view = view;
    p.h->frame();
    p.h->frame();
    const char* key = view == 3 ? "tasks-disabled-reason" : "managers-disabled-reason";
    const auto& texts = p.app().manager->traced_texts;
    const auto text = texts.find(key);
    if (text == texts.end() || text->second == "-") return std::nullopt;
    // Above the first control it disables.
    const auto& rects = p.app().control_rects;
    const auto line = rects.find(key);
    const auto below = rects.find(view == 3 ? "tasks-new-task" : "managers-assign");
    EXPECT_NE(line, rects.end());
    EXPECT_NE(below, rects.end());
    if (line != rects.end() && below != rects.end()) {
      EXPECT_LE(line->second[1] + line->second[3], below->second[1]) << key << " is not above what it disables";
    }
    return text->second;
  };
  const std::string stopped(kManagerChangesStopped);
  {
    PagesApp p(/*traced=*/true);
    ASSERT_TRUE(p.frames_until_saved());
    for (int view : {3, 5}) EXPECT_EQ(shown(p, view), std::nullopt) << view;
    p.rt().pending_commit = 99;  // a save under way
    for (int view : {3, 5}) EXPECT_EQ(shown(p, view), std::nullopt) << view;
    p.rt().pending_commit.reset();

    const fs::path state = p.config / "manager-state.json";
    kestrane::testing::fail_next_save(state);
    LocalTaskActions actions(p.app());
    ASSERT_EQ(actions.apply_manager_command(create_task(p.workspace(), "Write the guide")), std::nullopt);
    ASSERT_TRUE(p.h->frames_until([&] { return !p.rt().storage_error.empty() && !p.rt().pending_commit; }));
    ASSERT_TRUE(p.rt().storage_error.starts_with(manager::kSaveFailedPrefix)) << p.rt().storage_error;
    for (int view : {3, 5}) EXPECT_EQ(shown(p, view), stopped) << view;
    fs::remove_all(state);
    for (int view : {3, 5}) EXPECT_EQ(shown(p, view), stopped) << view;
    EXPECT_TRUE(p.rt().storage_error.starts_with(manager::kSaveFailedPrefix)) << "nothing clears it in the run";
  }
  {
    PagesApp p(/*traced=*/true);
    p.file->load_result = std::unexpected(std::string("Settings file exceeds 8 MiB"));
    p.h.reset();
    p.start();
    ASSERT_FALSE(p.app().saving_enabled);
    for (int view : {3, 5}) EXPECT_EQ(shown(p, view), std::string(kManagerChangesWaitForSettings)) << view;
  }
}

// What the Tasks, Plans and Managers pages note of their controls (their views write the
// window's trace) leaves it in the frame that no longer draws it, with its disabled state:
// a task's card and cut title once a person's filter takes the task off the board, each
// page's controls once the campus is shown instead, and those drawn disabled while the
// settings did not load with their state.
TEST(ManagerPages, WhatThePagesNoLongerDrawLeavesTheTrace) {
  const auto traced = [](PagesApp& p, const std::string& name) { return p.app().control_rects.contains(name); };
  struct Page {
    int view;
    const char* control;
  };
  {
    PagesApp p(/*traced=*/true);
    p.app().workspace_view = 3;
    ASSERT_TRUE(p.frames_until_saved());
    LocalTaskActions actions(p.app());
    ASSERT_EQ(actions.apply_manager_command(create_task(
                  p.workspace(), "Walk every page of the window at a laptop's size and a large screen's, beside the "
                                 "inspector and without it, before the release")),
              std::nullopt);
    ASSERT_TRUE(p.frames_until_saved());
    const std::string id = std::to_string(p.rt().snapshot.tasks.back().id);
    ASSERT_TRUE(p.h->frames_until([&] { return traced(p, "task-title-cut-" + id); })) << "the long title is not cut";
    ASSERT_TRUE(traced(p, "task-card-" + id));
    click_control(*p.h, p.app(), "tasks-chip-done");
    EXPECT_FALSE(traced(p, "task-card-" + id)) << "the filter left the task on the board";
    EXPECT_FALSE(traced(p, "task-title-cut-" + id));

    for (const auto [view, control] : {Page{3, "tasks-new-task"}, Page{4, "plans/list-pane"}, Page{5, "managers-assign"}}) {
      p.app().workspace_view = view;
      ASSERT_TRUE(p.h->frames_until([&] { return traced(p, control); })) << control << " was not drawn";
      p.app().workspace_view = 0;
      p.h->frame();
      EXPECT_FALSE(traced(p, control)) << control << " is traced on the campus";
    }
  }
  {
    PagesApp p(/*traced=*/true);
    p.file->load_result = std::unexpected(std::string("Settings file exceeds 8 MiB"));
    p.h.reset();
    p.start();
    for (const auto [view, control] : {Page{3, "tasks-new-task"}, Page{5, "managers-assign"}}) {
      p.app().workspace_view = view;
      p.h->frame();
      p.h->frame();
      ASSERT_TRUE(traced(p, control)) << control << " was not drawn";
      ASSERT_TRUE(p.app().disabled_controls.contains(control)) << control << " was drawn enabled";
      p.app().workspace_view = 0;
      p.h->frame();
      EXPECT_FALSE(traced(p, control)) << control << " is traced on the campus";
      EXPECT_FALSE(p.app().disabled_controls.contains(control)) << control << " kept its disabled state";
    }
  }
}

// The Tasks page's actions that read or write plan files leave that work to the plans
// worker: the click's frame changes nothing, the task's buttons are busy, and a later
// frame applies the result or shows its refusal.
struct PlanWorkPage : PagesApp {
  fs::path plans_dir = temp / "w" / "plans";
  manager::TaskId task = 0;

  PlanWorkPage() {
    app().workspace_view = 3;
    fs::create_directories(plans_dir);
    std::ofstream(plans_dir / "ship-it.md") << "# Ship it\n";
    EXPECT_TRUE(frames_until_saved());
    LocalTaskActions actions(app());
    EXPECT_EQ(actions.apply_manager_command(create_task(workspace(), "Ship")), std::nullopt);
    EXPECT_TRUE(frames_until_saved());
    task = rt().snapshot.tasks.back().id;
  }
  const manager::ManagedTask& current() { return *manager::find_task(rt().snapshot, task); }
  // Frames until the task's plan work is done and saved.
  bool settle() {
    return h->frames_until([&] { return !LocalTaskActions(app()).plan_work_in_flight(task); }) && frames_until_saved();
  }
};

TEST(ManagerPages, AddLinkReadsThePlanOnThePlansWorkerAndClosesTheFormOnceLinked) {
  PlanWorkPage p;
  manager::PlanLinkForm& form = p.app().manager->views.tasks_of(p.workspace().id).link_form;
  struct Case {
    std::string plan;
    std::string status;  // shown when refused
  };
  for (const Case& c : {Case{"no-such-plan", "Choose an existing plan"}, Case{"ship-it", ""}}) {
    form = manager::PlanLinkForm{true, p.task, c.plan};
    p.app().status.clear();
    LocalTaskActions actions(p.app());
    EXPECT_EQ(actions.link_plan_to_task(p.workspace().directory, p.workspace().id, p.task, p.current().revision, c.plan,
                                        plans::PlanLinkRole::ImplementationSpec, plans::PlanLinkRequirement::Required),
              std::nullopt)
        << c.plan;
    EXPECT_TRUE(actions.plan_work_in_flight(p.task)) << "the plan was read in the click's frame";
    EXPECT_TRUE(p.current().plan_links.empty());
    ASSERT_TRUE(p.settle()) << c.plan;
    EXPECT_EQ(p.app().status, c.status) << c.plan;
    if (!c.status.empty()) {
      EXPECT_TRUE(p.current().plan_links.empty());
      EXPECT_TRUE(form.open) << "a refused link keeps the form open";
      EXPECT_EQ(form.plan_name, c.plan);
      continue;
    }
    ASSERT_EQ(p.current().plan_links.size(), 1u);
    EXPECT_EQ(p.current().plan_links[0].name, "ship-it");
    EXPECT_EQ(p.current().plan_links[0].pinned_content_revision, plans::plan_revision("# Ship it\n"));
    EXPECT_FALSE(form.open);
    EXPECT_TRUE(form.plan_name.empty());
  }
}

TEST(ManagerPages, AFieldMoveWritesAndReadsItsPlanOnThePlansWorker) {
  PlanWorkPage p;
  const fs::path moved = p.plans_dir / "ship-instructions.md";
  LocalTaskActions actions(p.app());
  const std::uint64_t revision = p.current().revision;
  EXPECT_EQ(actions.move_task_field_to_plan(p.workspace().directory, p.task, revision, manager::TaskField::Description,
                                            "Ship instructions"),
            std::nullopt);
  EXPECT_TRUE(actions.plan_work_in_flight(p.task)) << "the plan was written in the click's frame";
  EXPECT_FALSE(p.current().description_ref);
  ASSERT_TRUE(p.settle());
  ASSERT_TRUE(p.current().description_ref) << p.app().status;
  EXPECT_EQ(p.current().description_ref->name, "ship-instructions");
  EXPECT_TRUE(p.current().description.empty());
  EXPECT_TRUE(fs::exists(moved));

  // Back inline: the pinned plan is read by the worker too; the file stays.
  EXPECT_EQ(actions.reinline_task_field(p.workspace().directory, p.task, p.current().revision,
                                        manager::TaskField::Description),
            std::nullopt);
  EXPECT_TRUE(actions.plan_work_in_flight(p.task));
  EXPECT_TRUE(p.current().description_ref) << "the plan was read in the click's frame";
  ASSERT_TRUE(p.settle());
  EXPECT_FALSE(p.current().description_ref) << p.app().status;
  EXPECT_EQ(p.current().description, "Describe it.");
  EXPECT_TRUE(fs::exists(moved));

  // A move the worker cannot make (the name is taken) is refused once it is tried.
  EXPECT_EQ(actions.move_task_field_to_plan(p.workspace().directory, p.task, p.current().revision,
                                            manager::TaskField::Description, "Ship instructions"),
            std::nullopt);
  ASSERT_TRUE(p.settle());
  EXPECT_EQ(p.app().status, "A plan named ship-instructions already exists; supply its expected_revision to replace it");
  EXPECT_FALSE(p.current().description_ref);
}

// A move whose file the worker wrote while a save was being written waits for that save
// and is then applied: a result refused by the save gate would undo a click the user saw
// accepted, for a save they never saw start.
TEST(ManagerPages, PlanWorkDoneWhileASaveIsWrittenIsAppliedOnceTheSaveIsDone) {
  PlanWorkPage p;
  const fs::path moved = p.plans_dir / "ship-instructions.md";
  LocalTaskActions actions(p.app());
  EXPECT_EQ(actions.move_task_field_to_plan(p.workspace().directory, p.task, p.current().revision,
                                            manager::TaskField::Description, "Ship instructions"),
            std::nullopt);
  p.rt().pending_commit = 99;  // a save the writer has not acknowledged yet
  ASSERT_TRUE(p.h->frames_until([&] { return fs::exists(moved); }));
  // Frames go on while the save is written: the result waits rather than being refused.
  (void)p.h->frames_until([&] { return !p.app().status.empty(); }, std::chrono::milliseconds(500));
  EXPECT_EQ(p.app().status, "");
  EXPECT_TRUE(actions.plan_work_in_flight(p.task));
  EXPECT_FALSE(p.current().description_ref);
  p.rt().pending_commit.reset();
  ASSERT_TRUE(p.settle());
  ASSERT_TRUE(p.current().description_ref) << p.app().status;
  EXPECT_EQ(p.current().description_ref->name, "ship-instructions");
}

// The program ends after the worker wrote a move's plan but before the task took it, twice:
// the next start offers both files as orphans, and their choices run on the worker too.
TEST(ManagerPages, FieldMovesCutShortByAnExitLeaveOrphansThatAreRelinkedOrRemoved) {
  PlanWorkPage p;
  const fs::path acceptance = p.plans_dir / "ship-acceptance.md";
  const fs::path instructions = p.plans_dir / "ship-instructions.md";
  const std::uint64_t revision = p.current().revision;
  // Each move's file is written by the worker while no frame runs; then the program ends.
  auto move_and_exit = [&](manager::TaskField field, const std::string& title, const fs::path& file) {
    LocalTaskActions actions(p.app());
    EXPECT_EQ(actions.move_task_field_to_plan(p.workspace().directory, p.task, revision, field, title), std::nullopt);
    const std::string& body = field == manager::TaskField::Description ? p.current().description
                                                                         : p.current().acceptance_criteria;
    const std::uintmax_t size = manager::field_move_header(p.task, revision, field, body).size() + 1 + body.size();
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      std::error_code ec;
      return fs::file_size(file, ec) == size;
    })) << title;
    p.h.reset();
    p.start();
    p.app().workspace_view = 3;
    ASSERT_TRUE(p.frames_until_saved());
  };
  ASSERT_NO_FATAL_FAILURE(move_and_exit(manager::TaskField::AcceptanceCriteria, "Ship acceptance", acceptance));
  ASSERT_NO_FATAL_FAILURE(move_and_exit(manager::TaskField::Description, "Ship instructions", instructions));
  EXPECT_EQ(p.current().revision, revision);
  EXPECT_EQ(p.current().acceptance_criteria, "It is described.");
  std::map<std::string, manager::FieldMoveOrphan> orphans;
  for (const auto& o : p.rt().field_move_orphans) orphans[o.name] = o;
  ASSERT_EQ(orphans.size(), 2u);
  ASSERT_TRUE(orphans.contains("ship-acceptance") && orphans.contains("ship-instructions"));

  LocalTaskActions actions(p.app());
  EXPECT_EQ(actions.resolve_field_move_orphan(p.workspace().directory, p.workspace().id, orphans["ship-acceptance"],
                                              true),
            std::nullopt);
  EXPECT_TRUE(actions.plan_work_in_flight(p.task));
  EXPECT_FALSE(p.current().acceptance_criteria_ref) << "the orphan was read in the click's frame";
  ASSERT_TRUE(p.settle());
  ASSERT_TRUE(p.current().acceptance_criteria_ref) << p.app().status;
  EXPECT_EQ(p.current().acceptance_criteria_ref->name, "ship-acceptance");
  ASSERT_EQ(p.rt().field_move_orphans.size(), 1u);

  // Removing the linked one is refused at once: a task holds its plan.
  EXPECT_EQ(actions.resolve_field_move_orphan(p.workspace().directory, p.workspace().id, orphans["ship-acceptance"],
                                              false),
            "Plan is now linked to a task; stale orphan removal refused");
  EXPECT_FALSE(actions.plan_work_in_flight(p.task));
  EXPECT_TRUE(fs::exists(acceptance));
  // The other goes, file and all, once the worker has checked it against its journal.
  EXPECT_EQ(actions.resolve_field_move_orphan(p.workspace().directory, p.workspace().id, orphans["ship-instructions"],
                                              false),
            std::nullopt);
  EXPECT_EQ(p.rt().field_move_orphans.size(), 1u);
  ASSERT_TRUE(p.settle());
  EXPECT_TRUE(p.rt().field_move_orphans.empty()) << p.app().status;
  EXPECT_FALSE(fs::exists(instructions));
  EXPECT_EQ(p.current().description, "Describe it.");
}

// A notice a manager page put in the status line stays while the user is on that page and
// goes once they leave it; a status the notice was replaced by is left alone.
TEST(ManagerPages, APagesStatusNoticeClearsWhenTheUserLeavesThePage) {
  PagesApp p;
  p.app().workspace_view = 3;
  ASSERT_TRUE(p.frames_until_saved());
  p.app().status = "Manager command contains an empty or oversized field";
  p.app().manager->page_status = std::pair<int, std::string>(3, p.app().status);
  p.h->frame();
  EXPECT_EQ(p.app().status, "Manager command contains an empty or oversized field") << "still on its page";
  p.app().workspace_view = 0;
  p.h->frame();
  EXPECT_EQ(p.app().status, "");
  EXPECT_FALSE(p.app().manager->page_status);

  p.app().workspace_view = 5;
  p.app().manager->page_status = std::pair<int, std::string>(5, "Manager role is no longer available");
  p.app().status = "Something else happened";
  p.app().workspace_view = 3;
  p.h->frame();
  EXPECT_EQ(p.app().status, "Something else happened");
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
