// The Tasks page drawn headless with a real Dear ImGui context and the real fonts, over a
// snapshot that a real engine changes: what a fresh board shows, creating a task from the
// form, the detail's header, the cancellation window with and without dependents, and a
// board that stops asking for frames once it settled.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine_fixture.h"
#include "manager/view/task_views.h"
#include "store/graph.h"
#include "support/imgui_text_capture.h"
#include "support/layout_check.h"
#include "ui/fonts.h"
#include "ui/imgui_fixture.h"

namespace kestrane::manager::view {
namespace {

using kestrane::testing::capture_text;
using manager::testing::kNow;
using ui::testing::ImGuiFixture;

// The engine fixture's standard workspace and its room "Backend".
using manager::testing::kRoom;
using manager::testing::kWorkspace;

// Applies the views' commands to the live snapshot through the engine, as the user; a
// command naming a task in `refused` is refused instead.
class EngineActions : public TaskPlanFieldActions {
 public:
  explicit EngineActions(ManagerSnapshot& live) : live_(live) {}
  std::set<TaskId> refused;
  std::vector<ManagerCommand> applied;

  ViewRefusal archive_completed_work(WorkspaceId workspace) override {
    manager::archive_completed_work(live_, workspace);
    return std::nullopt;
  }
  ViewRefusal resolve_field_move_orphan(std::string_view, WorkspaceId, const FieldMoveOrphan&, bool) override {
    return "not offered here";
  }
  ViewRefusal apply_manager_command(ManagerCommand command) override {
    if (const auto* cancel = std::get_if<CancelTaskCommand>(&command); cancel && refused.contains(cancel->task_id))
      return "Task revision changed";
    const auto done = manager::apply_manager_command(live_, std::nullopt, command, kNow);
    if (!done) return done.error();
    applied.push_back(std::move(command));
    return std::nullopt;
  }
  ViewRefusal move_task_field_to_plan(std::string_view, TaskId task, std::uint64_t, TaskField, std::string) override {
    if (!plan_work_later) return "not offered here";
    ++plan_work;
    busy.insert(task);
    return std::nullopt;
  }
  ViewRefusal reinline_task_field(std::string_view, TaskId, std::uint64_t, TaskField) override {
    return "not offered here";
  }
  ViewRefusal link_plan_to_task(std::string_view, WorkspaceId, TaskId task, std::uint64_t, std::string,
                                plans::PlanLinkRole, plans::PlanLinkRequirement) override {
    if (!plan_work_later) return "not offered here";
    ++plan_work;
    busy.insert(task);
    return std::nullopt;
  }
  bool plan_work_in_flight(TaskId task) const override { return busy.contains(task); }

  // Links and moves accepted and left to finish later, as the window's plans worker does.
  bool plan_work_later = false;
  int plan_work = 0;
  std::set<TaskId> busy;

 private:
  ManagerSnapshot& live_;
};

struct Page {
  explicit Page(ImVec2 display = ImVec2(1280, 900)) : imgui(display, true) {
    workspace.id = kWorkspace;
    workspace.name = "Workspace";
    workspace.directory = "/work/ws";
    workspace.groups = {"Build"};
    workspace.group_ids = {kRoom};
    manager::testing::add_group(live, kRoom, kWorkspace, "Build");
  }
  ImGuiFixture imgui;
  ManagerSnapshot live = fresh_manager_snapshot();
  EngineActions actions{live};
  store::Workspace workspace;
  ManagerViewState view;
  std::optional<std::string> status;
  bool usable = true;
  std::string_view disabled_reason;
  ControlRects controls;
  TraceTexts texts;
  TaskPageOutcome outcome;
  // The band between the window's top bar and its status bar (top, bottom), where
  // windows keep to; none: the whole display.
  std::optional<std::pair<float, float>> band;
  // False: drawn in the host's own window, as the window's page area holds the page.
  bool board_area = true;

  // One frame of the page over a copy of the live snapshot, as the window draws its
  // cached view while the actions change the live state.
  void draw() {
    if (band) {
      // As the main window sets it in every frame (the toolkit resets it in each).
      auto* viewport = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
      viewport->WorkOffsetMin = viewport->BuildWorkOffsetMin = ImVec2(0.0f, band->first);
      viewport->WorkOffsetMax = viewport->BuildWorkOffsetMax = ImVec2(0.0f, band->second - viewport->Size.y);
      viewport->UpdateWorkRect();
    }
    const ManagerSnapshot drawn = live;
    TaskPageContext context{view, actions, drawn, workspace, status};
    context.usable = usable;
    context.disabled_reason = disabled_reason;
    context.gauge = SnapshotGauge{1200, false, 8388608};
    context.frame_time = 1.0f / 60.0f;
    context.controls = &controls;
    context.texts = &texts;
    context.board_area = board_area;
    outcome = show_task_page(context);
  }
  std::string text() {
    imgui.mouse(-100, -100);  // no hover: a tooltip window would end the capture
    std::string out;
    imgui.frame([&] { out = capture_text([&] { draw(); }); });
    imgui.frame([&] { draw(); });
    return out;
  }
  void click(const std::string& control) {
    text();
    const auto it = controls.find(control);
    ASSERT_NE(it, controls.end()) << control;
    const auto r = it->second;
    ui::testing::click(imgui, r[0] + std::min(r[2] / 2, 20.0f), r[1] + r[3] / 2, [&] { draw(); });
    imgui.mouse(-100, -100);
    imgui.frame([&] { draw(); });
  }
  std::string trace(const std::string& key) {
    const auto it = texts.find(key);
    return it == texts.end() ? "(not drawn)" : it->second;
  }
  TaskId create(std::string title, std::vector<TaskId> dependencies = {}) {
    CreateTaskCommand c;
    c.title = std::move(title);
    c.description = "Do it";
    c.acceptance_criteria = "It is done";
    c.group_id = kRoom;
    c.dependencies = std::move(dependencies);
    EXPECT_FALSE(actions.apply_manager_command(c));
    return live.tasks.back().id;
  }
  const ManagedTask& task(TaskId id) { return manager::testing::task(live, id); }
};

TEST(TasksPage, AFreshBoardShowsZeroesAndThreeEmptyGroups) {
  Page page;
  const std::string shown = page.text();
  EXPECT_EQ(page.trace("tasks-chips"),
            "all 0 | not started 0 | started 0 | ✔ done 0 | ✖ failed 0 | ⊘ cancelled 0 | needs me 0");
  EXPECT_EQ(page.trace("tasks-empty"), "No managed tasks in this workspace yet.");
  EXPECT_NE(shown.find("No managed tasks in this workspace yet."), std::string::npos);
  for (int group = 0; group < 3; ++group)
    EXPECT_NE(page.trace("tasks-group-" + std::to_string(group)).find(" 0"), std::string::npos) << group;
  EXPECT_NE(shown.find("Everything else"), std::string::npos);
  EXPECT_NE(shown.find("Manager snapshot: 1200 / 8388608 bytes"), std::string::npos);
}

TEST(TasksPage, CreateTaskPutsACardUnderEverythingElse) {
  Page page;
  page.click("tasks-new-task");
  page.view.task_draft.title = "Review the workspace changes";
  page.view.task_draft.description = "Read the diff";
  page.view.task_draft.acceptance_criteria = "Findings listed";
  page.click("task-form-create");
  ASSERT_EQ(page.live.tasks.size(), 1u) << page.status.value_or("");
  const TaskId id = page.live.tasks[0].id;
  page.text();
  EXPECT_EQ(page.trace("task-card-" + std::to_string(id)),
            "Review the workspace changes | ○ | todo  ·  attempt 1 | Everything else");
  EXPECT_EQ(page.trace("tasks-empty"), "-");
  EXPECT_EQ(page.view.task_draft.title, "");
  EXPECT_EQ(page.view.task_draft.description, "Read the diff");  // the rest stays for the next task
}

// A form emptied by its own success says nothing is required: not at once after the
// create, but once the user types in it again, or clicks "Create task" on it as it is.
TEST(TasksPage, AFormEmptiedByItsCreateSaysNothingRequiredUntilTheUserActs) {
  struct Case {
    const char* then;
    std::function<void(Page&)> act;
    const char* required;
  };
  const Case cases[] = {
      {"nothing", [](Page&) {}, "-"},
      {"typing in the instructions",
       [](Page& page) {
         page.click("task-form-instructions");
         ImGui::GetIO().AddInputCharactersUTF8(".");
         page.text();
         ASSERT_NE(page.view.task_draft.description, "Read the diff") << "the typing did not reach the field";
       },
       "Required: title"},
      {"creating again", [](Page& page) { page.click("task-form-create"); }, "Required: title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("then ") + c.then);
    Page page;
    page.click("tasks-new-task");
    page.view.task_draft.title = "Review the workspace changes";
    page.view.task_draft.description = "Read the diff";
    page.view.task_draft.acceptance_criteria = "Findings listed";
    page.text();
    ASSERT_EQ(page.trace("task-form-required"), "-");
    page.click("task-form-create");
    ASSERT_EQ(page.live.tasks.size(), 1u) << page.status.value_or("");
    ASSERT_EQ(page.view.task_draft.title, "");
    c.act(page);
    page.text();
    EXPECT_EQ(page.trace("task-form-required"), c.required);
  }
}

TEST(TasksPage, AnOversizedTitleShowsItsBytesAndTheEnginesRefusalKeepsTheDraft) {
  Page page;
  page.click("tasks-new-task");
  page.view.task_draft.title = std::string(201, 'x');
  page.view.task_draft.description = "Read the diff";
  page.view.task_draft.acceptance_criteria = "Findings listed";
  page.text();
  EXPECT_EQ(page.trace("task-form-bytes").rfind("Title: 201/200 bytes · ", 0), 0u) << page.trace("task-form-bytes");
  page.click("task-form-create");
  EXPECT_TRUE(page.live.tasks.empty());
  ASSERT_TRUE(page.status);
  EXPECT_EQ(*page.status, "Manager command contains an empty or oversized field: the title is 201 bytes, over 200");
  EXPECT_EQ(page.view.task_draft.title, std::string(201, 'x'));
  // The form itself says why, beside the field, not only the status line.
  page.text();
  EXPECT_EQ(page.trace("task-form-error"), *page.status);
  page.view.task_draft.title = "Short enough";
  page.click("task-form-create");
  page.text();
  EXPECT_EQ(page.trace("task-form-error"), "-") << "a create that succeeds clears it";
}

TEST(TasksPage, ATitleAloneIsRefusedWithTheFieldItLacks) {
  Page page;
  page.click("tasks-new-task");
  page.view.task_draft.title = "Write the release notes";
  page.click("task-form-create");
  EXPECT_TRUE(page.live.tasks.empty());
  ASSERT_TRUE(page.status);
  EXPECT_EQ(*page.status, "Manager command contains an empty or oversized field: the instructions are empty");
  EXPECT_EQ(page.view.task_draft.title, "Write the release notes");
}

TEST(TasksPage, ACardOpensItsDetail) {
  Page page;
  const TaskId id = page.create("Review the workspace changes");
  page.click("task-card-" + std::to_string(id));
  ASSERT_EQ(page.view.selected_task, id);
  const std::string shown = page.text();
  EXPECT_NE(shown.find("lane: not started"), std::string::npos) << shown;
  EXPECT_NE(shown.find("attempt 1 · revision 1"), std::string::npos) << shown;
  EXPECT_EQ(page.trace("task-detail").rfind("Review the workspace changes | todo | lane: not started", 0), 0u)
      << page.trace("task-detail");
  page.click("task-back");
  EXPECT_FALSE(page.view.selected_task);
}

// A task whose title names a plan file, its detail open at every width from a narrow
// page to a large window's, here the page's own (the detail spans it): read back from the
// glyphs drawn, no line of the title ends inside the name but after a '/' or '-' of its
// own, and where the name is broken it starts a line. At 332 and 370, the detail's width
// in a window 1000 and 1100 wide with the agent inspector open, the toolkit's wrap ended
// a line "plans/release-checklist-for-the-deskt"; there the name is wider than a line.
TEST(TasksPage, AFileNameInATasksTitleBreaksOnlyAfterItsOwnSlashOrHyphen) {
  Page page;
  page.board_area = false;
  const TaskId id = page.create("Update plans/release-checklist-for-the-desktop-build.md and its owners");
  page.view.selected_task = id;
  const std::u32string name = U"plans/release-checklist-for-the-desktop-build.md";
  const float line = ui::text_size(ui::FontFamily::Bold, 16.5f, "Update").y;
  std::set<float> broken;  // the widths at which the name is broken
  // From a page whose title lines hold each piece of the name between its marks.
  for (float width = 300; width <= 1300; width += 2) {
    page.imgui.io().DisplaySize = ImVec2(width, 900);
    page.text();
    ASSERT_EQ(page.controls["task-detail-card"][2], width) << "the detail does not span the page";
    const auto glyphs = ui::testing::drawn_glyphs(*page.imgui.last_draw_list());
    const auto ends = ui::testing::line_ends_within(glyphs, name, line);
    ASSERT_TRUE(ends) << "the title is not drawn at a width of " << width;
    EXPECT_EQ(ends->find_first_not_of(U"/-"), std::u32string::npos)
        << "a line of the title ends inside the name at a width of " << width;
    if (ends->empty()) continue;
    broken.insert(width);
    EXPECT_EQ(ui::testing::line_ends_within(glyphs, U"Updateplans", line), std::u32string(U"e"))
        << "the broken name does not start a line at a width of " << width;
  }
  EXPECT_TRUE(broken.contains(332));
  EXPECT_TRUE(broken.contains(370));
}

TEST(TasksPage, CancellationNeedsAReasonAndTrimsIt) {
  Page page;
  const TaskId id = page.create("Review the workspace changes");
  page.view.selected_task = id;
  page.click("task-cancel");
  ASSERT_TRUE(page.view.cancel_target);
  EXPECT_EQ(page.trace("cancel-dependents"), "-");
  page.view.cancel_reason = "   ";
  page.text();
  EXPECT_EQ(page.trace("cancel-confirm-enabled"), "false");
  page.click("cancel-confirm");
  EXPECT_EQ(page.task(id).state, ManagedTaskState::Todo);
  ASSERT_TRUE(page.view.cancel_target);  // a disabled confirmation leaves the window open

  page.view.cancel_reason = " stop ";
  page.click("cancel-confirm");
  EXPECT_FALSE(page.view.cancel_target);
  EXPECT_EQ(page.task(id).state, ManagedTaskState::Cancelled);
  page.text();
  EXPECT_EQ(page.trace("task-cancellation"), "stop");
}

// While changes cannot be submitted "Confirm cancellation" is drawn disabled, and the window
// says why in the row with its buttons, above them: the same line the board shows above
// itself. A page that merely waits (no reason given) and one that takes changes say nothing.
TEST(TasksPage, ACancellationThatCannotBeSubmittedSaysWhyAboveItsButtons) {
  constexpr std::string_view kWhy = "Manager changes stay stopped until Kestrane starts again.";
  Page page;
  const TaskId id = page.create("Review the workspace changes");
  page.view.selected_task = id;
  page.click("task-cancel");
  ASSERT_TRUE(page.view.cancel_target);
  page.view.cancel_reason = "superseded";
  struct Case {
    const char* name;
    bool usable;
    std::string_view reason;
    bool line;
  } const cases[] = {
      {"stopped", false, kWhy, true},
      {"a save under way", false, {}, false},
      {"usable, a reason at hand", true, kWhy, false},
      {"stopped again", false, kWhy, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page.usable = c.usable;
    page.disabled_reason = c.reason;
    for (int i = 0; i < 3; ++i) page.text();  // the window takes the height of its row
    ASSERT_TRUE(page.view.cancel_target);
    EXPECT_EQ(page.trace("cancel-confirm-enabled"), c.usable ? "true" : "false");
    EXPECT_EQ(page.trace("tasks-disabled-reason"), c.line ? std::string(c.reason) : "-");
    EXPECT_EQ(page.trace("cancel-disabled-reason"), page.trace("tasks-disabled-reason")) << "the board's own line";
    ASSERT_EQ(page.controls.contains("cancel-disabled-reason"), c.line);
    if (!c.line) continue;
    using kestrane::testing::layout_rect_text;
    using kestrane::testing::rect_inside;
    const auto& line = page.controls.at("cancel-disabled-reason");
    EXPECT_TRUE(rect_inside(line, page.controls.at("cancel-dialog-visible")))
        << layout_rect_text(line) << " is not within what shows of the window";
    for (const char* below : {"cancel-keep", "cancel-confirm"})
      EXPECT_LE(line[1] + line[3], page.controls.at(below)[1]) << "the line is not above " << below;
  }
  // A click on the greyed confirmation sends nothing and leaves the window open.
  page.click("cancel-confirm");
  EXPECT_EQ(page.task(id).state, ManagedTaskState::Todo);
  EXPECT_TRUE(page.view.cancel_target);
}

// A link or a move whose plan file is read elsewhere keeps its buttons busy until it is
// done: a second click submits nothing, and the link's form stays open meanwhile.
TEST(TasksPage, PlanWorkInFlightKeepsItsButtonsBusy) {
  Page page;
  const TaskId id = page.create("Ship the release");
  page.view.selected_task = id;
  page.view.link_form = PlanLinkForm{true, id, "road-map"};
  page.actions.plan_work_later = true;
  page.text();
  EXPECT_EQ(page.trace("link-form-busy"), "false");
  EXPECT_EQ(page.trace("task-field-busy"), "false");
  page.click("link-form-add");
  EXPECT_EQ(page.actions.plan_work, 1);
  EXPECT_TRUE(page.view.link_form.open) << "the form closed before the link was made";
  EXPECT_EQ(page.view.link_form.plan_name, "road-map");
  EXPECT_EQ(page.trace("link-form-busy"), "true");
  EXPECT_EQ(page.trace("task-field-busy"), "true");
  page.click("link-form-add");
  page.click("task-field-description");
  EXPECT_EQ(page.actions.plan_work, 1) << "a busy button was submitted again";
  page.actions.busy.clear();
  page.click("task-field-description");
  EXPECT_EQ(page.actions.plan_work, 2);
  EXPECT_EQ(page.trace("link-form-busy"), "true");
  EXPECT_FALSE(page.status) << *page.status;
}

TEST(TasksPage, CancellingWithDependentsCancelsThemAfterTheTask) {
  Page page;
  const TaskId a = page.create("A");
  const TaskId b = page.create("B", {a});
  page.view.selected_task = a;
  page.click("task-cancel");
  EXPECT_EQ(page.trace("cancel-dependents"), "Also cancel 1 unfinished dependent tasks");
  page.click("cancel-dependents");
  ASSERT_TRUE(page.view.cancel_dependents);
  page.view.cancel_reason = "superseded";
  page.actions.applied.clear();
  page.click("cancel-confirm");
  ASSERT_EQ(page.actions.applied.size(), 2u);
  EXPECT_EQ(std::get<CancelTaskCommand>(page.actions.applied[0]).task_id, a);
  EXPECT_EQ(std::get<CancelTaskCommand>(page.actions.applied[1]).task_id, b);
  EXPECT_EQ(page.task(a).state, ManagedTaskState::Cancelled);
  EXPECT_EQ(page.task(b).state, ManagedTaskState::Cancelled);
}

TEST(TasksPage, ARefusedCancellationSaysWhereItStopped) {
  Page page;
  const TaskId a = page.create("A");
  const TaskId b = page.create("B", {a});
  page.actions.refused = {b};
  page.view.selected_task = a;
  page.click("task-cancel");
  page.click("cancel-dependents");
  page.view.cancel_reason = "superseded";
  page.click("cancel-confirm");
  EXPECT_EQ(page.task(a).state, ManagedTaskState::Cancelled);
  EXPECT_EQ(page.task(b).state, ManagedTaskState::Todo);
  ASSERT_TRUE(page.status);
  EXPECT_EQ(*page.status, "Cancellation stopped at task " + std::to_string(b) +
                              ": Task revision changed. Earlier requests remain applied; refresh before retrying.");
}

TEST(TasksPage, ASavedAmendmentIsNotTakenForAChangeElsewhere) {
  Page page;
  const TaskId id = page.create("Review the workspace changes");
  page.view.selected_task = id;
  page.click("task-amend");
  ASSERT_TRUE(page.view.amendment_drafts.contains(id));
  page.view.amendment_drafts[id].description = "Read the whole diff";
  page.view.rationale = "clearer";
  page.click("task-amend-save");
  EXPECT_EQ(page.task(id).description, "Read the whole diff");
  EXPECT_EQ(page.task(id).revision, 2u);
  const std::string shown = page.text();
  EXPECT_EQ(shown.find("Task changed on the host"), std::string::npos) << shown;
  EXPECT_EQ(page.view.amendment_drafts.at(id).base_revision, 2u);
  EXPECT_EQ(page.view.amendment_drafts.at(id).description, "Read the whole diff");

  // A change made elsewhere still leaves the draft at its revision, and says so.
  page.view.amendment_drafts[id].description = "My unsaved words";
  AmendTaskCommand other;
  other.task_id = id;
  other.expected_task_revision = 2;
  other.acceptance_criteria = "Every file is read";
  other.reason = "stricter";
  ASSERT_FALSE(page.actions.apply_manager_command(other));
  const std::string stale = page.text();
  EXPECT_NE(stale.find("Task changed on the host; this draft retains its original revision."), std::string::npos)
      << stale;
  EXPECT_EQ(page.view.amendment_drafts.at(id).description, "My unsaved words");
  EXPECT_EQ(page.view.amendment_drafts.at(id).base_revision, 2u);
}

// At 1280 × 720 the window's band between its top bar (41) and its status bar (62) is
// 617 high. A title of many lines (an agent's task may have one) and the list of many
// dependents, opened after the window appeared, make the cancellation window taller than
// the band: it stays within the band, its body scrolls, and "Keep task" and "Confirm
// cancellation" stay in view below the body.
TEST(TasksPage, TheCancellationWindowKeepsItsButtonsInViewAsItGrows) {
  Page page(ImVec2(1280, 720));
  page.band = {41.0f, 658.0f};
  std::string title;
  for (int line = 1; title.size() + 8 <= 200; ++line) title += "Step " + std::to_string(line) + "\n";
  const TaskId a = page.create(title);
  for (int i = 0; i < 14; ++i) page.create("Dependent " + std::to_string(i), {a});
  // As the detail's "Cancel task" opens it (the detail of so long a title scrolls).
  page.view.selected_task = a;
  page.view.cancel_target = CancelTarget{a, page.task(a).revision};
  page.click("cancel-dependents");
  ASSERT_TRUE(page.view.cancel_dependents);
  for (int i = 0; i < 3; ++i) page.text();  // the window takes its new height
  ImGuiWindow* window = ImGui::FindWindowByName(cancel_task_window_id(kWorkspace).c_str());
  ASSERT_NE(window, nullptr);
  using kestrane::testing::LayoutRect;
  using kestrane::testing::layout_rect_text;
  using kestrane::testing::rect_inside;
  const LayoutRect band{0, 41, 1280, 617};
  const LayoutRect placed{window->Pos.x, window->Pos.y, window->Size.x, window->Size.y};
  const ImRect clip = window->InnerClipRect;
  const LayoutRect shown{clip.Min.x, clip.Min.y, clip.GetWidth(), clip.GetHeight()};
  EXPECT_TRUE(rect_inside(placed, band)) << "the window " << layout_rect_text(placed) << " leaves the band";
  for (const char* name : {"cancel-keep", "cancel-confirm"}) {
    ASSERT_TRUE(page.controls.contains(name)) << name;
    const LayoutRect& r = page.controls.at(name);
    EXPECT_TRUE(rect_inside(r, shown) && rect_inside(r, band))
        << name << " " << layout_rect_text(r) << " leaves what shows of the window " << layout_rect_text(shown);
  }
  kestrane::testing::LayoutRects rects = page.controls;
  rects["floating-area"] = band;
  EXPECT_TRUE(kestrane::testing::dialog_keeps_row_in_view(rects, "cancel-dialog", "floating-area",
                                                          {"cancel-keep", "cancel-confirm"}));
  EXPECT_TRUE(rects.contains("cancel-dialog-scrollbar")) << "the body scrolls";
  // Both still act: "Confirm cancellation" cancels the task and its dependents.
  page.view.cancel_reason = "superseded";
  page.click("cancel-confirm");
  EXPECT_FALSE(page.view.cancel_target);
  EXPECT_EQ(page.task(a).state, ManagedTaskState::Cancelled);
}

TEST(TasksPage, AnUnusablePageSendsNothing) {
  Page page;
  page.click("tasks-new-task");
  page.usable = false;
  page.view.task_draft.title = "T";
  page.view.task_draft.description = "D";
  page.view.task_draft.acceptance_criteria = "C";
  page.click("task-form-create");
  EXPECT_TRUE(page.live.tasks.empty());
  EXPECT_FALSE(page.status);
}

TEST(TasksPage, ASettledBoardAsksForNoFrames) {
  Page page;
  for (int i = 0; i < 12; ++i) page.create("Task " + std::to_string(i));
  page.imgui.mouse(-100, -100);
  page.imgui.frame([&] { page.draw(); });
  for (int i = 0; i < 5; ++i) {
    page.imgui.frame([&] { page.draw(); });
    EXPECT_FALSE(page.outcome.repaint) << "frame " << i + 2;
  }
}

TEST(TasksPage, EachWorkspaceKeepsItsOwnBoardState) {
  ManagerViewStates states;
  states.tasks_of(1).search_text = "build";
  states.tasks_of(2).selected_task = 7;
  EXPECT_EQ(states.tasks_of(1).search_text, "build");
  EXPECT_FALSE(states.tasks_of(1).selected_task);
  EXPECT_EQ(states.tasks_of(2).selected_task, 7u);
  states.panel_of(2).assign_agent = 4;
  EXPECT_EQ(states.panel_of(1).assign_agent, 0u);
}

}  // namespace
}  // namespace kestrane::manager::view

namespace kestrane::manager::view {
namespace {

// The small bodies of the board and the task view, drawn alone in a window.
struct Body {
  ImGuiFixture imgui{ImVec2(900, 600), true};
  std::string text(const std::function<void()>& draw) {
    imgui.mouse(-100, -100);
    std::string out;
    imgui.frame([&] { out = capture_text(draw); });
    return out;
  }
};

TEST(TaskBodies, AHandoffCardShowsOnlyWhatItHolds) {
  Body body;
  HandoffReceipt bare;
  bare.state = HandoffState::Delivered;
  bare.detail = "Handed to the reviewer";
  const std::string plain = body.text([&] { show_handoff_card(bare); });
  EXPECT_EQ(plain, "Handoff · Delivered\nHanded to the reviewer") << plain;

  HandoffReceipt full = bare;
  full.state = HandoffState::Escalated;
  store::LinkRule rule;
  rule.link = store::Link{7, 8, "review", store::LinkKind::Handoff, std::nullopt, std::nullopt};
  rule.trigger = store::RuleTrigger::Custom;
  full.rule = rule;
  full.successor = 42;
  const std::string shown = body.text([&] { show_handoff_card(full); });
  const std::string route = store::describe_link(rule.link) + " · " + store::format_rule_trigger_label(rule);
  EXPECT_EQ(shown, "Handoff · Escalated\n" + route + "\nHanded to the reviewer\nNext-stage task 42") << shown;
}

TEST(TaskBodies, AnEarlierJournalShowsItsNoteAndNumbersItsSteps) {
  Body body;
  const std::string note = "A previous attempt's record. It is not current progress and no part of it carries over.";
  EXPECT_EQ(body.text([] { show_earlier_attempt_journal({}); }), note);
  std::vector<TaskStep> steps;
  for (const char* label : {"Read", "Write", "Test", "Ship"}) steps.push_back({label, TaskStepState::Done, std::nullopt});
  steps[3].state = TaskStepState::Failed;
  const std::string shown = body.text([&] { show_earlier_attempt_journal(steps); });
  EXPECT_EQ(shown.rfind(note, 0), 0u) << shown;
  EXPECT_NE(shown.find("1."), std::string::npos) << shown;
  const auto fourth = shown.find("4.");
  ASSERT_NE(fourth, std::string::npos) << shown;
  EXPECT_NE(shown.find("failed", fourth), std::string::npos) << shown;
  EXPECT_NE(shown.find("Ship", fourth), std::string::npos) << shown;
}

// The detail's tinted panel lays its contents out to the width it is given and spans them:
// what cannot be narrower (a row of controls 500 points wide in a 300 point window) lies
// on its background with its inset, not beyond it.
TEST(TaskBodies, TheDetailsPanelSpansWhatItHolds) {
  Body body;
  for (const float wide : {200.0f, 500.0f}) {
    SCOPED_TRACE(wide);
    ImRect panel, held, given;
    body.imgui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 400));
      ImGui::Begin("narrow", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_HorizontalScrollbar);
      given = ImRect(ImGui::GetCursorScreenPos(), ImGui::GetCursorScreenPos() + ImGui::GetContentRegionAvail());
      panel = accent_panel(0x22C55E, [&] {
        ImGui::Dummy(ImVec2(wide, 20));
        held = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      });
      ImGui::End();
    });
    EXPECT_TRUE(panel.Contains(ImRect(held.Min - ImVec2(16, 12), held.Max + ImVec2(16, 12))))
        << "the panel (" << panel.Min.x << ", " << panel.Max.x << ") does not span what it holds (" << held.Min.x
        << ", " << held.Max.x << ")";
    EXPECT_FLOAT_EQ(panel.Min.x, given.Min.x);
    if (wide < given.GetWidth()) {
      EXPECT_FLOAT_EQ(panel.Max.x, given.Max.x) << "a panel of contents that fit is as wide as given";
    }
  }
}

// The title at the head of a task's view is set in the strong face at 16.5 points.
TEST(TaskBodies, TheTitleIsStrongAtSixteenAndAHalfPoints) {
  Body body;
  ManagedTask task;
  task.title = "Write the release notes";
  float height = 0;
  body.imgui.frame([&] {
    show_task_title(task);
    height = ImGui::GetItemRectSize().y;
  });
  EXPECT_FLOAT_EQ(height, ui::text_size(ui::FontFamily::Bold, 16.5f, task.title).y);
  EXPECT_NE(height, ui::text_size(ui::FontFamily::Proportional, 18.0f, task.title).y);
}

}  // namespace
}  // namespace kestrane::manager::view
