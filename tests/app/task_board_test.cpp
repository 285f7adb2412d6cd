#include "app/task_board.h"

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_fixture.h"
#include "app/rooms_support.h"
#include "store/validation.h"

namespace kestrane::app {
namespace {

using testing::FailingWrites;
using testing::SettingsOnDisk;

constexpr std::string_view kRule =
    "Enter a title up to 200 bytes and instructions up to 16 KiB (500 tasks maximum).";

TEST(TaskBoard, AddRefusesOverlongTitlesAsTypedAndKeepsTheTasks) {
  SettingsOnDisk disk;
  const store::Settings before = disk.settings;
  struct Case {
    std::string title, instructions;
  };
  const Case refused[] = {
      {std::string(201, 't'), ""},
      {" " + std::string(199, 't') + " ", ""},  // 201 bytes as typed, 199 trimmed
      {"   ", ""},
      {"ok", std::string(16 * 1024 + 1, 'i')},
  };
  for (const auto& c : refused) {
    auto r = add_task(disk.settings, disk.storage, 0, c.title, c.instructions);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kRule);
    EXPECT_EQ(disk.settings, before);
  }
  auto ok = add_task(disk.settings, disk.storage, 0, std::string(200, 't'),
                     std::string(16 * 1024, 'i'));
  ASSERT_TRUE(ok) << ok.error();
}

TEST(TaskBoard, TasksSurviveARestart) {
  SettingsOnDisk disk;
  auto first = add_task(disk.settings, disk.storage, 0, "  Write docs ", "  keep spaces \n");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  auto second = add_task(disk.settings, disk.storage, 0, "Review", "");
  ASSERT_TRUE(second);
  ASSERT_TRUE(mark_task_done(disk.settings, disk.storage, *second));

  // A new run reads the document again.
  auto loaded = store::load_settings_file(disk.path, "unused");
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& tasks = loaded->settings.tasks;
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].title, "Write docs");
  EXPECT_EQ(tasks[0].description, "  keep spaces \n");
  EXPECT_EQ(tasks[0].state, store::TaskState::Todo);
  EXPECT_FALSE(tasks[0].assignee);
  EXPECT_EQ(tasks[1].state, store::TaskState::Done);
  EXPECT_EQ(loaded->settings, disk.settings);
}

TEST(TaskBoard, IdsFollowTheLargestAndTheLimitIs500) {
  SettingsOnDisk disk;
  disk.storage.saving_enabled = false;
  for (int i = 0; i < 499; ++i)
    ASSERT_TRUE(add_task(disk.settings, disk.storage, 0, "t" + std::to_string(i), ""));
  auto last = add_task(disk.settings, disk.storage, 0, "last", "");
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, 500u);
  auto over = add_task(disk.settings, disk.storage, 0, "over", "");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kRule);
  ASSERT_TRUE(remove_task(disk.settings, disk.storage, 500));
  auto again = add_task(disk.settings, disk.storage, 0, "again", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 500u);  // removing the newest lets its id be given again
}

TEST(TaskBoard, SendNeedsAnActiveConversationOfTheWorkspace) {
  SettingsOnDisk disk;
  ASSERT_TRUE(add_task(disk.settings, disk.storage, 0, "Fix", "the bug"));
  const std::vector<TaskBoardAgent> agents{{"Other", 1, false}, {"Gone", 0, true},
                                           {"Builder", 0, false}};
  std::vector<std::string> sent;
  SendPrompt send = [&](std::size_t, const std::string& prompt) -> std::expected<void, std::string> {
    sent.push_back(prompt);
    return {};
  };
  for (std::optional<std::size_t> target : {std::optional<std::size_t>(), std::optional<std::size_t>(0),
                                            std::optional<std::size_t>(1), std::optional<std::size_t>(9)}) {
    auto r = send_task(disk.settings, disk.storage, agents, target, 0, 1, send);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Select an active conversation in this workspace");
  }
  EXPECT_TRUE(sent.empty());

  // A conversation that refuses the prompt changes nothing; its reason is the answer.
  std::vector<std::pair<std::size_t, std::string>> status_lines;
  const SetStatusLine status_line = [&](std::size_t i, const std::string& text) {
    status_lines.emplace_back(i, text);
  };
  SendPrompt refuse = [](std::size_t, const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("Agent is starting"));
  };
  auto refused = send_task(disk.settings, disk.storage, agents, 2, 0, 1, refuse, status_line);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Agent is starting");
  EXPECT_EQ(disk.settings.tasks[0].state, store::TaskState::Todo);
  EXPECT_TRUE(status_lines.empty());

  ASSERT_TRUE(send_task(disk.settings, disk.storage, agents, 2, 0, 1, send, status_line));
  EXPECT_EQ(sent, (std::vector<std::string>{"Task: Fix\nthe bug"}));
  EXPECT_EQ(status_lines, (std::vector<std::pair<std::size_t, std::string>>{{2, "Fix"}}));
  EXPECT_EQ(disk.on_disk().tasks[0].state, store::TaskState::Queued);
  EXPECT_EQ(disk.on_disk().tasks[0].assignee, "Builder");
  EXPECT_EQ(task_target_label(agents, 2), "Builder");
  EXPECT_EQ(task_target_label(agents, std::nullopt), "Select a conversation");
}

TEST(TaskBoard, AFailedSaveKeepsTheTasksAsTheFileHasThem) {
  SettingsOnDisk disk;
  ASSERT_TRUE(add_task(disk.settings, disk.storage, 0, "Keep", ""));
  const store::Settings saved = disk.settings;
  {
    FailingWrites failing;
    auto added = add_task(disk.settings, disk.storage, 0, "Lost", "");
    ASSERT_FALSE(added);
    EXPECT_TRUE(added.error().starts_with("Could not save workspace: ")) << added.error();
    EXPECT_FALSE(mark_task_done(disk.settings, disk.storage, 1));
    EXPECT_FALSE(remove_task(disk.settings, disk.storage, 1));
    EXPECT_EQ(disk.settings, saved);
  }
  EXPECT_EQ(disk.on_disk(), disk.settings);
}

TEST(TaskBoard, ColumnsShowTheSelectedWorkspaceInDocumentOrder) {
  SettingsOnDisk disk;
  disk.storage.saving_enabled = false;
  store::Workspace second = disk.settings.workspaces[0];
  second.id = 50;
  second.name = "Second";
  second.group_ids = {51, 52, 53};
  disk.settings.workspaces.push_back(second);
  disk.settings.next_identity = 60;
  ASSERT_TRUE(add_task(disk.settings, disk.storage, 0, "a", ""));
  ASSERT_TRUE(add_task(disk.settings, disk.storage, 1, "b", ""));
  ASSERT_TRUE(add_task(disk.settings, disk.storage, 0, "c", ""));
  auto todo = column_tasks(disk.settings, 0, store::TaskState::Todo);
  ASSERT_EQ(todo.size(), 2u);
  EXPECT_EQ(todo[0].title, "a");
  EXPECT_EQ(todo[1].title, "c");
  EXPECT_TRUE(column_tasks(disk.settings, 0, store::TaskState::Done).empty());
}

// ---- The page in the window ---------------------------------------------------------

// The task board drawn in the window's frames, its controls traced: a button is clicked
// where the trace says it is.
class BoardInTheWindow : public ::testing::Test {
 protected:
  BoardInTheWindow() : h({"kestrane"}, nullptr, [](AppContext& c) { c.env = testing::layout_trace_env; }) {
    app().workspace_view = 1;
    for (std::uint64_t id = 1; id <= 3; ++id) app().settings.tasks.push_back(task(id, "Task " + std::to_string(id)));
    h.frame();
  }
  static store::Task task(std::uint64_t id, std::string title) {
    store::Task t;
    t.id = id;
    t.workspace = 0;
    t.title = std::move(title);
    t.state = store::TaskState::Todo;
    return t;
  }
  App& app() { return *h.app; }
  testing::Harness h;
};

// A button's change that its save refused or failed is undone and said in the status
// line as every other refusal is: one whose cause was the write goes once a later save
// succeeds; one for another cause stays, also where it reads as a write's report (the
// document over its size limit, after a report of a kept change refused alike).
TEST_F(BoardInTheWindow, ARefusedChangeIsSaidAsEveryOtherRefusalIs) {
  const std::string too_large = "Could not save workspace: " + std::string(store::kSettingsTooLarge);
  struct Case {
    const char* name;
    std::string refusal;            // what the file answers a save with the task done
    bool kept_report_first;         // a kept change was refused alike before the click
    std::string line_after;         // the status line once a later save succeeded
  };
  const Case cases[] = {
      {"a full disk", "No space left on device (os error 28)", false, ""},
      {"the size limit", std::string(store::kSettingsTooLarge), false, too_large},
      {"the size limit after a kept change's report", std::string(store::kSettingsTooLarge), true, too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().status.clear();
    bool refuse_all = false;
    h.file->refuse_save = [&](const store::Settings& s) -> std::optional<std::string> {
      if (refuse_all) return c.refusal;
      for (const store::Task& t : s.tasks)
        if (t.id == 1 && t.state == store::TaskState::Done) return c.refusal;
      return std::nullopt;
    };
    if (c.kept_report_first) {
      refuse_all = true;
      app().settings.campus_reduced_motion = !app().settings.campus_reduced_motion;
      app().save_settings_reporting();
      ASSERT_EQ(app().status, "Could not save workspace: " + c.refusal);
      refuse_all = false;
    }
    const store::Settings before = app().settings;
    click_control(h, app(), "todo-1-done");
    EXPECT_EQ(app().status, "Could not save workspace: " + c.refusal);
    EXPECT_EQ(app().settings, before);
    app().settings.campus_reduced_motion = !app().settings.campus_reduced_motion;
    app().save_settings_reporting();
    ASSERT_FALSE(h.file->saved.empty());
    EXPECT_EQ(h.file->saved.back(), app().settings);
    EXPECT_EQ(app().status, c.line_after);
    EXPECT_EQ(app().settings.tasks[0].state, store::TaskState::Todo);
  }
  // A refusal for another cause in its own words stays as well.
  h.file->refuse_save = {};
  click_control(h, app(), "todo-1-send");
  EXPECT_EQ(app().status, "Select an active conversation in this workspace");
  app().save_settings_reporting();
  EXPECT_EQ(app().status, "Select an active conversation in this workspace");
}

// A column's scroll bar and a card's buttons are in the trace while they are drawn, and
// leave it once they are not: a window test does not scroll a bar that is gone, nor click
// a card that moved to another column.
TEST_F(BoardInTheWindow, ABarOrAButtonNotDrawnIsNotInTheTrace) {
  for (std::uint64_t id = 4; id <= 60; ++id) app().settings.tasks.push_back(task(id, "Task " + std::to_string(id)));
  h.frame();
  h.frame();
  ASSERT_TRUE(app().control_rects.contains("todo-column-0-scrollbar"));
  EXPECT_FALSE(app().control_rects.contains("todo-column-2-scrollbar"));
  ASSERT_TRUE(app().control_rects.contains("todo-5-done"));
  app().settings.tasks.resize(3);
  app().settings.tasks[1].state = store::TaskState::Done;
  // The toolkit shows a bar from the content the column had in the frame before.
  h.frame();
  h.frame();
  EXPECT_FALSE(app().control_rects.contains("todo-column-0-scrollbar"));
  EXPECT_FALSE(app().control_rects.contains("todo-5-done"));
  EXPECT_FALSE(app().control_rects.contains("todo-2-done"));  // Done: removed, not marked
  EXPECT_TRUE(app().control_rects.contains("todo-2-remove"));
  EXPECT_TRUE(app().control_rects.contains("todo-1-done"));
  // The board left for the campus: none of its controls is drawn.
  app().workspace_view = 0;
  h.frame();
  for (const auto& [name, rect] : app().control_rects) EXPECT_FALSE(name.starts_with("todo-")) << name;
}

}  // namespace
}  // namespace kestrane::app
