// The main window's share of the agents: inline renames and the saved records they carry,
// desk removal and the indices it moves, the pending terminal move, the chat inspector's
// panel (paused work, accounts, editors of the same workspace, roles), the removal of a
// stopped agent, and the side panel's Team cards.
#include <SDL_scancode.h>
#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/campus_host.h"
#include "app/chat_inspector.h"
#include "app/conversations.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/team_cards.h"
#include "platform/clock.h"
#include "support/imgui_text_capture.h"
#include "support/layout_check.h"
#include "campus/collaboration.h"
#include "campus/figure.h"
#include "manager/formats/snapshot.h"
#include "store/graph.h"
#include "text/white_space.h"
#include "ui/editor_state.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::capture_text;

const platform::SystemClock& test_clock() {
  static const platform::SystemClock clock;
  return clock;
}

// A Codex agent: with a thread its session is ready and idle, without one it is starting.
console::AgentConversation& add_agent(App& app, std::string name, std::size_t workspace,
                                      std::optional<std::string> thread = std::nullopt, std::size_t room = 0) {
  console::AgentConversation c;
  c.console = console::new_conversation_console();
  c.display_name = std::move(name);
  c.group = {workspace, room};
  c.auto_start = false;
  c.agent_id = 1000 + app.conversations.size();
  if (thread) {
    auto& s = c.codex.emplace();
    s.clock = &test_clock();
    s.ready = s.ever_ready = true;
    s.thread_id = *thread;
  }
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), workspace));
  return as_structured(app.conversations.back().get())->conversation();
}

void add_terminal(App& app, std::string name, std::size_t workspace, bool running) {
  app.terminals.push_back(std::make_unique<FakeTerminal>(std::move(name), workspace, running));
}

// A second workspace beside the first start's.
void add_workspace(App& app) {
  store::Workspace w = app.settings.workspaces[0];
  w.id = 90;
  w.name = "Second";
  w.group_ids = {91, 92, 93};
  app.settings.workspaces.push_back(w);
}

// One frame drawing `body` in a plain window, returning the text it drew.
std::string draw(const std::function<void()>& body) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1380, 850);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(480, 850));
  ImGui::Begin("test-panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  std::string text = capture_text(body);
  ImGui::End();
  ImGui::Render();
  return text;
}

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// ---- Renames --------------------------------------------------------------------------

// Types `typed` into the agent's field and commits, as the views do.
std::string commit_rename(App& app, AgentKind kind, std::size_t index, const std::string& typed) {
  const std::string before =
      kind == AgentKind::Terminal ? app.terminals[index]->name() : app.conversations[index]->name();
  begin_agent_rename(app, kind, index, before);
  if (kind == AgentKind::Terminal)
    app.terminals[index]->set_name(typed);
  else
    as_structured(app.conversations[index].get())->conversation().display_name = typed;
  app.status.clear();
  finish_agent_rename(app, true, kind, index);
  return kind == AgentKind::Terminal ? app.terminals[index]->name() : app.conversations[index]->name();
}

TEST(AgentRename, NameLengthsCountBytes) {
  struct Case {
    std::string typed;
    bool accepted;
  };
  std::string e_acute_50, e_acute_51;
  for (int i = 0; i < 50; ++i) e_acute_50 += "é";
  e_acute_51 = e_acute_50 + "é";
  const Case cases[] = {
      {std::string(100, 'x'), true},
      {std::string(101, 'x'), false},
      {e_acute_50, true},   // 100 bytes
      {e_acute_51, false},  // 102 bytes
      {"   ", false},       // empty once trimmed
      {"  Planner  ", true},
  };
  for (const Case& c : cases) {
    for (AgentKind kind : {AgentKind::Terminal, AgentKind::Conversation}) {
      Harness h;
      App& app = *h.app;
      add_terminal(app, "Shell", 0, true);
      add_agent(app, "Codex 5", 0);
      const std::size_t saves = h.file->saved.size();
      const std::string old = kind == AgentKind::Terminal ? "Shell" : "Codex 5";
      const std::string shown = commit_rename(app, kind, 0, c.typed);
      if (c.accepted) {
        EXPECT_EQ(shown, std::string(text::trim_white_space(c.typed)));
        EXPECT_TRUE(app.status.empty()) << app.status;
        EXPECT_EQ(h.file->saved.size(), saves + 1);
      } else {
        EXPECT_EQ(shown, old) << c.typed;
        EXPECT_EQ(app.status, rename_text::kNameLength);
        EXPECT_EQ(h.file->saved.size(), saves);
      }
      EXPECT_FALSE(app.rename_edit);
    }
  }
}

TEST(AgentRename, NamesAreUniqueAcrossTerminalsAndAgentsOfOneWorkspace) {
  Harness h;
  App& app = *h.app;
  add_workspace(app);
  add_terminal(app, "Shell", 0, true);
  add_agent(app, "Codex 5", 0);
  add_agent(app, "Elsewhere", 1);

  EXPECT_EQ(commit_rename(app, AgentKind::Conversation, 0, "Shell"), "Codex 5");
  EXPECT_EQ(app.status, rename_text::kNameTaken);
  EXPECT_EQ(commit_rename(app, AgentKind::Terminal, 0, "Codex 5"), "Shell");
  EXPECT_EQ(app.status, rename_text::kNameTaken);
  // Names compare byte for byte: another case is another name.
  EXPECT_EQ(commit_rename(app, AgentKind::Terminal, 0, "codex 5"), "codex 5");
  // The same name in another workspace is free.
  EXPECT_EQ(commit_rename(app, AgentKind::Conversation, 1, "Codex 5"), "Codex 5");
  EXPECT_TRUE(app.status.empty());
}

TEST(AgentRename, ATerminalStillStartingHoldsItsName) {
  Harness h;
  App& app = *h.app;
  add_workspace(app);
  add_terminal(app, "Shell", 0, true);
  add_agent(app, "Codex 5", 0);
  TerminalLaunch launch;
  launch.name = "Builder";
  launch.workspace = 0;
  app.terminal_launches.push_back(launch);
  launch.name = "Elsewhere";
  launch.workspace = 1;
  app.terminal_launches.push_back(launch);

  EXPECT_EQ(commit_rename(app, AgentKind::Conversation, 0, "Builder"), "Codex 5");
  EXPECT_EQ(app.status, rename_text::kNameTaken);
  EXPECT_EQ(commit_rename(app, AgentKind::Terminal, 0, "Builder"), "Shell");
  EXPECT_EQ(app.status, rename_text::kNameTaken);
  // A start-up of another workspace does not hold the name here.
  EXPECT_EQ(commit_rename(app, AgentKind::Conversation, 0, "Elsewhere"), "Elsewhere");
  EXPECT_TRUE(app.status.empty());
}

TEST(AgentRename, TheSameTextSkipsTheUniquenessCheckAndStillSaves) {
  Harness h;
  App& app = *h.app;
  add_agent(app, "Twin", 0);
  add_agent(app, "Twin", 0);  // an earlier duplicate is not the rename's business
  const std::size_t saves = h.file->saved.size();
  EXPECT_EQ(commit_rename(app, AgentKind::Conversation, 0, " Twin "), "Twin");
  EXPECT_TRUE(app.status.empty());
  EXPECT_EQ(h.file->saved.size(), saves + 1);
}

TEST(AgentRename, SavedRecordsFollowTheName) {
  Harness h;
  App& app = *h.app;
  auto& agent = add_agent(app, "Codex 5", 0, "thread-a");
  (void)agent;
  add_agent(app, "Codex 6", 0);  // no session key: matched by workspace and name
  add_terminal(app, "Shell", 0, true);
  auto& s = app.settings;
  store::ConversationProfile p;
  p.name = "Old label";
  p.thread_id = "thread-a";
  s.conversations = {p, p};
  p.thread_id.clear();
  p.name = "Codex 6";
  s.conversations.push_back(p);
  p.name = "Codex 6";
  p.workspace = 1;  // another workspace's agent of that name
  s.conversations.push_back(p);
  store::Task task;
  task.assignee = "Codex 5";
  s.tasks = {task};
  store::LaunchProfile shell;
  shell.name = "Shell";
  shell.executable = "sh";
  s.profiles = {shell, shell};

  commit_rename(app, AgentKind::Conversation, 0, "Reviewer");
  EXPECT_EQ(s.conversations[0].name, "Reviewer");  // both profiles of the thread
  EXPECT_EQ(s.conversations[1].name, "Reviewer");
  EXPECT_EQ(s.tasks[0].assignee, "Reviewer");
  commit_rename(app, AgentKind::Conversation, 1, "Planner");
  EXPECT_EQ(s.conversations[2].name, "Planner");
  EXPECT_EQ(s.conversations[3].name, "Codex 6");
  commit_rename(app, AgentKind::Terminal, 0, "Build shell");
  EXPECT_EQ(s.profiles[0].name, "Build shell");  // only the first
  EXPECT_EQ(s.profiles[1].name, "Shell");
  EXPECT_EQ(h.file->saved.back(), s);
}

TEST(AgentRename, AFailedSavePutsEverythingBack) {
  Harness h;
  App& app = *h.app;
  add_terminal(app, "Shell", 0, true);
  store::LaunchProfile shell;
  shell.name = "Shell";
  app.settings.profiles = {shell};
  const store::Settings before = app.settings;
  h.file->save_error = "disk full";
  EXPECT_EQ(commit_rename(app, AgentKind::Terminal, 0, "Build shell"), "Shell");
  EXPECT_EQ(app.status, "Could not save workspace: disk full");
  EXPECT_EQ(app.settings, before);
  // The line's cause was the write: a later save that succeeds takes it out, and holds no
  // rename.
  h.file->save_error.reset();
  app.save_settings_reporting();
  ASSERT_EQ(h.file->saved.size(), 1u);
  EXPECT_EQ(app.status, "");
  EXPECT_EQ(h.file->saved[0], before);
}

TEST(AgentRename, SavingRulesOfTheRun) {
  {  // Saving disabled: the rename stays in memory.
    Harness h;
    h.app->saving_enabled = false;
    add_terminal(*h.app, "Shell", 0, true);
    const std::size_t saves = h.file->saved.size();
    EXPECT_EQ(commit_rename(*h.app, AgentKind::Terminal, 0, "Build shell"), "Build shell");
    EXPECT_EQ(h.file->saved.size(), saves);
  }
  {  // A self-check run still saves a rename.
    Harness h({"kestrane", "--smoke-check"});
    ASSERT_TRUE(h.app->smoke_started);
    add_terminal(*h.app, "Shell", 0, true);
    const std::size_t saves = h.file->saved.size();
    commit_rename(*h.app, AgentKind::Terminal, 0, "Build shell");
    EXPECT_EQ(h.file->saved.size(), saves + 1);
  }
}

TEST(AgentRename, CancelRestoresTheNameAndOtherEditsAreLeftAlone) {
  Harness h;
  App& app = *h.app;
  add_terminal(app, "Shell", 0, true);
  auto& agent = add_agent(app, "Codex 5", 0);
  begin_agent_rename(app, AgentKind::Conversation, 0, "Codex 5");
  agent.display_name.clear();  // the field was emptied
  finish_agent_rename(app, false, AgentKind::Terminal, 0);  // not this edit
  ASSERT_TRUE(app.rename_edit);
  finish_agent_rename(app, false, AgentKind::Conversation, 0);
  EXPECT_EQ(agent.display_name, "Codex 5");
  EXPECT_FALSE(app.rename_edit);
  // An edit whose agent went away is dropped.
  begin_agent_rename(app, AgentKind::Terminal, 5, "Gone");
  finish_agent_rename(app, true, AgentKind::Terminal, 5);
  EXPECT_FALSE(app.rename_edit);
  EXPECT_TRUE(app.status.empty());
}

TEST(AgentRename, TheFrameCommitsTheRenameOfAnAgentNoLongerSelected) {
  Harness h;
  App& app = *h.app;
  add_terminal(app, "Shell", 0, true);
  app.selected_terminal = 0;
  begin_agent_rename(app, AgentKind::Terminal, 0, "Shell");
  app.terminals[0]->set_name("Build shell");
  h.frame();
  EXPECT_TRUE(app.rename_edit);  // still selected: still editing
  app.selected_terminal.reset();
  h.frame();
  EXPECT_FALSE(app.rename_edit);
  EXPECT_EQ(app.terminals[0]->name(), "Build shell");
}

TEST(AgentRename, SavedRecordsNeverTakeAHalfTypedName) {
  Harness h;
  App& app = *h.app;
  auto& agent = add_agent(app, "Codex 5", 0, "thread-a");
  app.selected_agent = 0;
  h.frame();  // the agent is saved under its name
  ASSERT_EQ(app.settings.conversations.size(), 1u);
  EXPECT_EQ(app.settings.conversations[0].name, "Codex 5");
  begin_agent_rename(app, AgentKind::Conversation, 0, "Codex 5");
  agent.display_name.clear();  // an empty name would make the document invalid
  const std::size_t saves = h.file->saved.size();
  h.frame();
  EXPECT_EQ(agent.display_name, "");
  EXPECT_EQ(app.settings.conversations[0].name, "Codex 5");
  EXPECT_EQ(h.file->saved.size(), saves);
  agent.display_name = "Reviewer";
  finish_agent_rename(app, true, AgentKind::Conversation, 0);
  EXPECT_EQ(app.settings.conversations[0].name, "Reviewer");
}

// The manager knows an agent by its committed name. Typed in the inspector's field letter
// by letter, through an empty field, a rename reaches the agent's manager record once, when
// it is committed; a refused or cancelled one never does, and no half-typed name is ever
// an observation the manager refuses (which the Tasks page would show).
TEST(AgentRename, TheManagerTakesTheNameOnceItIsCommitted) {
  Harness h({"kestrane"}, nullptr, [](AppContext& context) {
    context.env = layout_trace_env;
  });
  App& app = *h.app;
  ASSERT_TRUE(h.settle_discovery());
  auto& agent = add_agent(app, "Codex 5", 0, "thread-a");
  app.selected_agent = 0;
  const manager::ManagerRuntime& rt = manager_runtime(app);
  const auto record_name = [&] {
    const manager::AgentRecord* a = manager::find_agent(rt.snapshot, agent.agent_id);
    return a ? std::optional<std::string>(a->display_name) : std::nullopt;
  };
  ASSERT_TRUE(h.frames_until([&] { return record_name() == "Codex 5"; })) << rt.notice;
  ASSERT_TRUE(app.control_rects.contains("identity-name"));

  // Each name the record took, frame by frame.
  std::vector<std::string> names{"Codex 5"};
  const auto frame = [&](std::vector<ui::InputEvent> events = {}) {
    h.frame(std::move(events));
    const auto name = record_name();
    ASSERT_TRUE(name);
    if (*name != names.back()) names.push_back(*name);
    EXPECT_EQ(rt.notice.find("Invalid structured agent observation"), std::string::npos) << rt.notice;
  };
  // Frames until the manager has saved what it took, so that it takes what comes next.
  const auto settle = [&] {
    ASSERT_TRUE(kestrane::testing::eventually([&] {
      frame();
      return manager::accepts_changes(rt) && !rt.dirty;
    }, std::chrono::milliseconds(1)));
  };
  const auto key = [&](int scancode) {
    ui::KeyEvent down;
    down.scancode = scancode;
    down.down = true;
    ui::KeyEvent up = down;
    up.down = false;
    frame({down});
    frame({up});
  };
  // A click in the field, the name deleted key by key, `typed` typed letter by letter and
  // the edit ended with `end`; the manager may take what it sees after each.
  const auto rename = [&](const std::string& typed, int end) {
    settle();
    const auto& r = app.control_rects.at("identity-name");
    const float x = r[0] + r[2] / 2, y = r[1] + r[3] / 2;
    frame({ui::MouseMoveEvent{x, y}});
    frame({ui::MouseButtonEvent{0, true, x, y}});
    frame({ui::MouseButtonEvent{0, false, x, y}});
    ASSERT_TRUE(app.rename_edit);
    for (std::size_t i = agent.display_name.size() + 2; i > 0; --i) key(SDL_SCANCODE_BACKSPACE);
    ASSERT_EQ(agent.display_name, "") << "the field was emptied";
    settle();
    for (char letter : typed) {
      frame({ui::TextEvent{std::string(1, letter)}});
      settle();
    }
    ASSERT_EQ(agent.display_name, typed);
    app.status.clear();
    key(end);
    EXPECT_FALSE(app.rename_edit);
    settle();
  };

  rename("Reviewer", SDL_SCANCODE_RETURN);
  EXPECT_EQ(agent.display_name, "Reviewer");
  EXPECT_EQ(names, (std::vector<std::string>{"Codex 5", "Reviewer"})) << "one change, at the commit";

  rename("", SDL_SCANCODE_RETURN);  // refused
  EXPECT_EQ(app.status, rename_text::kNameLength);
  EXPECT_EQ(agent.display_name, "Reviewer");
  rename("Planner", SDL_SCANCODE_ESCAPE);  // cancelled
  EXPECT_EQ(agent.display_name, "Reviewer");
  EXPECT_EQ(names, (std::vector<std::string>{"Codex 5", "Reviewer"})) << "neither reached the manager";
}

// ---- Desk removal ---------------------------------------------------------------------

TEST(DeskRemoval, RefusalsChangeNothing) {
  Harness h;
  App& app = *h.app;
  add_terminal(app, "Shell", 0, true);
  EXPECT_EQ(remove_terminal_desk(app, 0), rename_text::kTerminalRunning);
  EXPECT_EQ(remove_terminal_desk(app, 1), rename_text::kTerminalGone);
  EXPECT_EQ(app.terminals.size(), 1u);
}

TEST(DeskRemoval, IndicesMoveWithTheTerminals) {
  struct Case {
    std::size_t removed;
    std::optional<std::size_t> selected_before, selected_after;
    bool captured_after;
  };
  const Case cases[] = {
      {1, 1, std::nullopt, false},  // the selected terminal goes: selection and capture go
      {0, 2, 1, true},              // one before the selected: the same terminal, one index down
      {2, 1, 1, true},              // one after: unchanged
      {1, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    Harness h;
    App& app = *h.app;
    for (const char* name : {"a", "b", "c"}) add_terminal(app, name, 0, false);
    store::LaunchProfile profile;
    profile.name = "b";
    app.settings.profiles = {profile};
    app.selected_terminal = c.selected_before;
    app.terminal_keyboard_captured = true;
    app.desk_removal_request = 2;
    app.terminal_restart_request = 2;
    app.rename_edit = RenameEdit{AgentKind::Terminal, 2, "c"};
    ASSERT_EQ(remove_terminal_desk(app, c.removed), std::nullopt);
    EXPECT_EQ(app.terminals.size(), 2u);
    EXPECT_EQ(app.selected_terminal, c.selected_after) << c.removed;
    EXPECT_EQ(app.terminal_keyboard_captured, c.captured_after) << c.removed;
    if (c.removed == 2) {
      EXPECT_FALSE(app.desk_removal_request);
      EXPECT_FALSE(app.terminal_restart_request);
      EXPECT_FALSE(app.rename_edit);
    } else {
      EXPECT_EQ(app.desk_removal_request, 1u);
      EXPECT_EQ(app.terminal_restart_request, 1u);
      EXPECT_EQ(app.rename_edit->index, 1u);
      EXPECT_EQ(app.terminals[app.rename_edit->index]->name(), "c");
    }
    EXPECT_EQ(app.settings.profiles.size(), 1u);  // nothing is unsaved or saved
  }
  // A conversation's rename is untouched.
  Harness h;
  add_terminal(*h.app, "a", 0, false);
  h.app->rename_edit = RenameEdit{AgentKind::Conversation, 0, "x"};
  remove_terminal_desk(*h.app, 0);
  EXPECT_EQ(h.app->rename_edit, (RenameEdit{AgentKind::Conversation, 0, "x"}));
}

TEST(DeskRemoval, TheFrameCarriesOutTheRequestAndReportsARefusal) {
  Harness h;
  App& app = *h.app;
  add_terminal(app, "a", 0, true);
  app.desk_removal_request = 0;
  h.frame();
  EXPECT_FALSE(app.desk_removal_request);
  EXPECT_EQ(app.status, rename_text::kTerminalRunning);
  static_cast<FakeTerminal&>(*app.terminals[0]).end();
  app.desk_removal_request = 0;
  h.frame();
  EXPECT_TRUE(app.terminals.empty());
}

// ---- Chat inspector -------------------------------------------------------------------

TEST(ChatInspector, PausedWorkAndItsHandoff) {
  Harness h;
  App& app = *h.app;
  auto& agent = add_agent(app, "Codex 5", 0, "thread-a");
  agent.restore_idle = true;
  std::string text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_TRUE(has(text, kAgentPaused));
  EXPECT_TRUE(has(text, kEnableQueuedWork));
  EXPECT_FALSE(has(text, kSavedHandoff));
  EXPECT_FALSE(has(text, kRemoveStoppedAgent));

  agent.switch_settings.handoff = "Continue the migration.";
  text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_TRUE(has(text, kSavedHandoff));

  agent.restore_idle = false;
  agent.stopped = true;
  text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_FALSE(has(text, kAgentPaused));
  EXPECT_TRUE(has(text, kRemoveStoppedAgent));
}

// The card's role tiles are drawn disabled while saving is off (the settings did not load):
// a line above them says why, and none while the graph can be changed.
TEST(ChatInspector, TheRoleTilesSayWhyTheyAreDisabledWhileSavingIsOff) {
  Harness h;
  App& app = *h.app;
  add_agent(app, "Codex 5", 0, "thread-a");
  app.saving_enabled = false;
  std::string text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_TRUE(has(text, kCollaborationSavingOff)) << text;
  app.saving_enabled = true;
  text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_FALSE(has(text, kCollaborationSavingOff)) << text;
}

// The card's editor controls, its eight role tiles and "Links · N", are traced in the
// frame that draws them, under their own names, whatever page lies beside the inspector:
// the campus (whose editors' controls are taken before the inspector is drawn), the Tasks
// page and "Processes & conversations". They are traced where the inspector drew them in
// the frame it opens, drawn disabled with the line that says why while saving is off, and
// gone in the frame it closes; and nothing of them is left over for the next frame's take
// of the editors' controls, which a view of another computer's workspace traces under
// "remote-" names.
TEST(ChatInspector, TheCardsEditorControlsAreTracedInTheFrameThatDrawsThem) {
  struct Case {
    const char* page;
    int view;
    bool saving;
  };
  for (const Case c : {Case{"campus", 0, true}, Case{"tasks", 3, true}, Case{"processes", 2, true},
                       Case{"campus with saving off", 0, false}}) {
    SCOPED_TRACE(c.page);
    Harness h({"kestrane"}, nullptr, [](AppContext& context) { context.env = layout_trace_env; });
    App& app = *h.app;
    add_agent(app, "Codex 5", 0, "thread-a");
    app.saving_enabled = c.saving;
    app.workspace_view = c.view;
    h.frame();
    h.frame();
    std::vector<std::string> controls = {"links-open"};
    for (int k = 0; k < campus::kRoleCount; ++k)
      controls.push_back("role-tile-" + std::string(store::specialty_name(static_cast<store::Specialty>(k))));

    app.selected_agent = 0;
    h.frame();
    ASSERT_TRUE(app.control_rects.contains("chat-inspector")) << "the inspector was not drawn";
    const auto panel = app.control_rects.at("chat-inspector");
    for (const std::string& name : controls) {
      const auto found = app.control_rects.find(name);
      if (found == app.control_rects.end()) {
        ADD_FAILURE() << name << " was not traced in the frame that drew it";
        continue;
      }
      EXPECT_TRUE(kestrane::testing::rect_inside(found->second, panel)) << name << " is traced outside the inspector";
      if (name == "links-open") continue;
      const auto disabled = app.disabled_controls.find(name);
      if (c.saving) {
        EXPECT_EQ(disabled, app.disabled_controls.end()) << name << " is traced disabled";
      } else if (disabled == app.disabled_controls.end()) {
        ADD_FAILURE() << name << " is not traced disabled while saving is off";
      } else {
        EXPECT_EQ(disabled->second, kCollaborationSavingOff) << name;
      }
    }
    for (const auto& [name, rect] : app.control_rects) EXPECT_FALSE(name.starts_with("remote-")) << name;

    app.selected_agent.reset();
    h.frame();
    EXPECT_FALSE(app.control_rects.contains("chat-inspector"));
    for (const std::string& name : controls)
      EXPECT_FALSE(app.control_rects.contains(name)) << name << " is traced in a frame that did not draw it";

    app.selected_agent = 0;
    h.frame();
    EXPECT_TRUE(campus::take_editor_controls().empty()) << "the card's controls are left for the next frame";
  }
}

TEST(ChatInspector, AccountLabel) {
  Harness h;
  App& app = *h.app;
  auto& agent = add_agent(app, "Codex 5", 0, "thread-a");
  agent.account_id = 42;  // deleted from the settings
  std::string text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_TRUE(has(text, kExistingProviderLogin));
  app.settings.accounts.push_back(store::ProviderAccount{false, 42, "Work account", store::ProviderKind::Codex});
  text = draw([&] { show_chat_inspector(app, 0); });
  EXPECT_TRUE(has(text, "Work account"));
  EXPECT_FALSE(has(text, kExistingProviderLogin));

  EXPECT_EQ(inspector_account_label(app.settings, std::nullopt), kExistingProviderLogin);
  app.settings.accounts.push_back(store::ProviderAccount{true, 43, "Kiro", store::ProviderKind::Kiro});
  EXPECT_EQ(provider_accounts(app.settings, store::ProviderKind::Codex),
            (std::vector<std::pair<std::uint64_t, std::string>>{{42, "Work account"}}));
}

TEST(ChatInspector, AnEditorOfTheSameWorkspaceSwitchesToTheCampus) {
  Harness h;
  App& app = *h.app;
  add_workspace(app);
  add_agent(app, "Codex 5", 0, "thread-a");
  app.selected_agent = 0;
  app.workspace_view = 2;
  auto open_for = [](std::uint64_t workspace) {
    campus::RouteEditorState state;
    state.workspace_key = ui::local_workspace_key(workspace);
    campus::open_route_editor(state);
  };
  open_for(90);  // another workspace's
  h.frame();
  EXPECT_EQ(app.workspace_view, 2);
  open_for(1);
  h.frame();
  EXPECT_EQ(app.workspace_view, 0);
  campus::route_editor_state().reset();
  app.workspace_view = 4;
  campus::link_details_state() = campus::LinkDetailsState{ui::local_workspace_key(1), "", {}, {}, ""};
  h.frame();
  EXPECT_EQ(app.workspace_view, 0);
  campus::link_details_state().reset();
}

TEST(ChatInspector, RoleKinds) {
  const store::WorkspaceId ws = 1;
  const store::GroupId build = 2, review = 3;
  auto role = [&](std::vector<ManagerRole> roles, std::optional<store::GroupId> room) {
    ManagerFacts facts;
    facts.roles = std::move(roles);
    return inspector_role(facts, ws, room, 7);
  };
  EXPECT_EQ(role({}, build), (InspectorRole{0, false}));
  EXPECT_EQ(role({{7, ws, std::nullopt}}, build), (InspectorRole{2, true}));
  EXPECT_EQ(role({{7, ws, build}}, build), (InspectorRole{1, false}));
  EXPECT_EQ(role({{7, ws, review}}, build), (InspectorRole{0, false}));  // another room's manager
  EXPECT_EQ(role({{7, 99, std::nullopt}}, build), (InspectorRole{0, false}));  // another workspace
  EXPECT_EQ(role({{8, ws, build}}, build), (InspectorRole{0, false}));  // another agent
  EXPECT_EQ(role({{7, ws, build}, {7, ws, std::nullopt}}, build), (InspectorRole{2, true}));
  EXPECT_EQ(manager_robot_variant(2), 2);
  EXPECT_EQ(manager_robot_variant(1), 1);
  EXPECT_EQ(manager_robot_variant(0), 0);
}

TEST(ChatInspector, RemovingAStoppedAgentMovesTheIndices) {
  Harness h;
  App& app = *h.app;
  add_agent(app, "A", 0);
  add_agent(app, "B", 0);
  add_agent(app, "C", 0);
  as_structured(app.conversations[1].get())->conversation().stopped = true;
  app.selected_agent = 1;
  app.rename_edit = RenameEdit{AgentKind::Conversation, 2, "C"};
  remove_stopped_agent(app, 1);
  ASSERT_EQ(app.conversations.size(), 2u);
  EXPECT_EQ(app.conversations[1]->name(), "C");
  EXPECT_FALSE(app.selected_agent);
  EXPECT_EQ(app.rename_edit->index, 1u);
  app.rename_edit = RenameEdit{AgentKind::Conversation, 0, "A"};
  remove_stopped_agent(app, 0);
  EXPECT_FALSE(app.rename_edit);
}

TEST(ChatInspector, TheTaskBoardNeverSendsToTheAgentThatTookTheRemovedOnesPlace) {
  Harness h;
  App& app = *h.app;
  add_agent(app, "A", 0, "thread-a");
  add_agent(app, "B", 0, "thread-b");
  as_structured(app.conversations[0].get())->conversation().stopped = true;
  app.forms.task_target = 0;  // the board's choice: A
  remove_stopped_agent(app, 0);
  ASSERT_EQ(app.conversations.size(), 1u);
  EXPECT_FALSE(app.forms.task_target);
}

int display_position(const char* name) {
  for (int i = 0; i < GImGui->Windows.Size; ++i)
    if (std::string_view(GImGui->Windows[i]->Name) == name) return i;
  return -1;
}

TEST(ChatInspector, ThePanelLiesOverTheRightOfTheCentralArea) {
  Harness h;
  add_agent(*h.app, "A", 0, "thread-a");
  h.app->selected_agent = 0;
  h.frame();
  h.frame();
  const ImGuiWindow* panel = ImGui::FindWindowByName("##chat-inspector");
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(panel->Pos.x + panel->Size.x, 1380.0f);
  EXPECT_FLOAT_EQ(panel->Size.x, 430.0f);
  EXPECT_GT(display_position("##chat-inspector"), display_position("##central"));
  const ImGuiWindow* tab = ImGui::FindWindowByName("##chat-inspector-close-0");
  ASSERT_NE(tab, nullptr);
  EXPECT_FLOAT_EQ(tab->Pos.x, panel->Pos.x - 37.0f);
}

TEST(ChatInspector, ClosingAndInvalidSelections) {
  Harness h;
  App& app = *h.app;
  add_agent(app, "A", 0, "thread-a");
  app.selected_agent = 3;  // stale
  h.frame();
  EXPECT_FALSE(app.selected_agent);
  app.selected_agent = 0;
  h.frame();
  EXPECT_EQ(app.selected_agent, 0u);
}

// ---- Team cards -----------------------------------------------------------------------

TEST(TeamCards, StatusWords) {
  Harness h;
  App& app = *h.app;
  auto& starting = add_agent(app, "A", 0);
  EXPECT_EQ(team_status_word(starting), "Starting");
  auto& ready = add_agent(app, "B", 0, "thread-b");
  EXPECT_EQ(team_status_word(ready), "Ready");
  ready.codex->thread_id.reset();
  EXPECT_EQ(team_status_word(ready), "Setup");
  ready.codex->current_turn_request = codex::TurnRequest{};
  EXPECT_EQ(team_status_word(ready), "Working");
  ready.codex->interactive_requests.push_back({"item/fileChange/requestApproval", 1, {}});
  EXPECT_EQ(team_status_word(ready), "Needs input");
  ready.codex->ready = ready.codex->ever_ready = false;
  EXPECT_EQ(team_status_word(ready), "Connecting");
  ready.stopped = true;
  EXPECT_EQ(team_status_word(ready), "Stopped");
}

TEST(TeamCards, TextsOfTheSelectedWorkspace) {
  Harness h;
  App& app = *h.app;
  add_workspace(app);
  add_terminal(app, "Shell", 0, true);
  add_terminal(app, "Old shell", 0, false);
  add_terminal(app, "Far shell", 1, true);
  add_agent(app, "Connecting agent", 0).auto_start = true;
  add_agent(app, "Ready agent", 0, "thread-r");
  auto& finished = add_agent(app, "Finished agent", 0, "thread-f");
  finished.console.last_turn_outcome = console::TurnOutcome::Completed;
  auto& working = add_agent(app, "Working agent", 0, "thread-w");
  working.codex->current_turn_request = codex::TurnRequest{};
  add_agent(app, "Far agent", 1, "thread-x");
  store::ConversationProfile saved;
  saved.agent_id = 77;
  saved.name = "Saved planner";
  app.settings.conversations = {saved};

  const std::string text = draw([&] { show_team_cards(app); });
  for (const char* part : {"Shell", "Running", "Old shell", "Exited", "Connecting agent", "Connecting", "Ready agent",
                           "Ready", "Finished agent", "Turn finished", "Working agent", "Working", "Saved planner",
                           ui::kSavedNotRunning})
    EXPECT_TRUE(has(text, part)) << part;
  EXPECT_FALSE(has(text, "Far shell"));
  EXPECT_FALSE(has(text, "Far agent"));

  // A saved agent that runs is listed once, as the running agent.
  app.settings.conversations[0].agent_id = app.conversations[1]->agent_id();
  EXPECT_FALSE(has(draw([&] { show_team_cards(app); }), ui::kSavedNotRunning));
}

TEST(TeamCards, StartupChangesAreCheckedAgainstTheProfileTheCardSaw) {
  Harness h;
  App& app = *h.app;
  store::ConversationProfile saved;
  saved.agent_id = 77;
  saved.workspace_id = 1;
  saved.name = "Saved planner";
  app.settings.conversations = {saved};
  const std::string revision = conversation_profile_revision(saved);
  const ui::StartupChange change = ui::startup_change_for(77, ui::SavedProfileFacts{revision, false});
  EXPECT_FALSE(change.enabled);  // the opposite of the current state

  EXPECT_EQ(apply_startup_change(app, 0, ui::StartupChange{"stale", 77, false}), team_text::kStartupStale);
  h.file->save_error = "disk full";
  EXPECT_EQ(apply_startup_change(app, 0, change), "Could not save settings: disk full");
  EXPECT_FALSE(app.settings.conversations[0].runtime.startup_disabled);
  h.file->save_error.reset();
  EXPECT_EQ(apply_startup_change(app, 0, change), std::nullopt);
  EXPECT_TRUE(app.settings.conversations[0].runtime.startup_disabled);
  EXPECT_EQ(h.file->saved.back(), app.settings);
  // The card saw the old profile: a second click from that view is refused.
  EXPECT_EQ(apply_startup_change(app, 0, change), team_text::kStartupStale);
  EXPECT_TRUE(ui::startup_change_for(77, ui::SavedProfileFacts{"r", true}).enabled);

  app.saving_enabled = false;
  EXPECT_EQ(apply_startup_change(app, 0, change), team_text::kStorageUnavailable);
}

}  // namespace
}  // namespace kestrane::app::testing
