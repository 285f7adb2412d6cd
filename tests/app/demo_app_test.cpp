// The offline demonstration in headless frames on a test clock, its agents our real
// fixture provider (demo_agent.py, run by python3), which logs what reaches it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/app_fixture.h"
#include "app/demo_host.h"
#include "app/demo_script.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "git/view/git_changes_view.h"
#include "manager/engine/roles.h"
#include "platform/dirs.h"
#include "store/operations.h"
#include "ui/editor_state.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using kestrane::testing::TempDir;

// A demo run of the application under an isolated profile, its fixture agents in a
// scratch folder of their own and logging what they receive.
struct DemoRun {
  // The environment variable is set before the application is built, because the agents get this
  // process's environment and learn their log folder from it. The harness supplies the settings
  // file, the captured output lines and the starting time, and the application built from the
  // adjusted context is then put in it.
  explicit DemoRun(std::vector<std::string> args = {"kestrane", "--demo-smoke"},
                   std::map<std::string, std::string> env = {}, fs::path script = KESTRANE_DEMO_AGENT)
      : h({"kestrane"}) {
    ::setenv("KESTRANE_DEMO_AGENT_LOG", logs.path().c_str(), 1);
    AppContext context = test_context(std::move(args), h.file, h.lines, h.start);
    // Lookups go to the map the test passed in, so a variable set in the real process can't switch
    // a demo feature on by accident. A name not in the map reads as unset.
    context.env = [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    // The script plays only in an isolated candidate profile. Without this flag it stops at stage
    // 0, as WithoutAnIsolatedProfileTheScriptStopsBeforeItBegins shows.
    context.candidate_active = true;
    context.default_workspace_directory = scratch.path().string();
    context.demo_agent_script = std::move(script);
    // The ACP agents' environment is the provider profile's: this process's, log folder included.
    context.provider_profile = [] {
      // The environment is read when this function is called, not when it is defined, so it holds
      // the log folder set at the top of the constructor.
      providers::ProviderProfile profile;
      profile.environment = platform::current_environment();
      return profile;
    };
    h.app = build_app(std::move(context));
  }
  // The explicit reset also ends the application before the variable is unset; the members
  // themselves go only after this body has run.
  ~DemoRun() {
    h.app.reset();  // its agents end before their log folder goes
    ::unsetenv("KESTRANE_DEMO_AGENT_LOG");
  }

  App& app() { return *h.app; }
  DemoHost& demo() { return *h.app->demo; }

  // One frame `by` later on the test clock.
  ui::FrameOutput later(std::chrono::steady_clock::duration by) {
    // Time moves only here or where a test assigns the clock itself, so a step's wait can't run
    // out while a test is checking something.
    h.now += by;
    return h.frame();
  }
  // Frames 100 ms apart on the test clock until the script reaches `stage`; the agents
  // answer in real time.
  bool play_to(std::uint64_t stage) {
    // The test is "at least", so a script that is already past the stage counts as having reached
    // it. A false result means the stage was not reached within the bound, and callers assert on
    // it.
    return kestrane::testing::step_until([&] { later(100ms); }, [&] { return demo().stage >= stage; },
                                         std::chrono::milliseconds(2), std::chrono::seconds(90));
  }
  // An unknown name gives the number of conversations, much as end() would. The removal test
  // relies on that to see that Forge is gone, while id_of and conversation pass the index to at(),
  // which throws std::out_of_range for it.
  std::size_t index_of(std::string_view name) const {
    for (std::size_t i = 0; i < h.app->conversations.size(); ++i)
      if (h.app->conversations[i]->name() == name) return i;
    return h.app->conversations.size();
  }
  // The reference belongs to the conversation found now. Look it up again after frames that may
  // remove an agent, since indices shift and the object may be gone.
  console::AgentConversation& conversation(std::string_view name) {
    return as_structured(h.app->conversations.at(index_of(name)).get())->conversation();
  }
  store::AgentId id_of(std::string_view name) const { return h.app->conversations.at(index_of(name))->agent_id(); }
  // The match is by prefix, so a caller picks how wide it is: "NATIVE_DEMO" finds stage, stop and
  // frame gap lines together, while "NATIVE_DEMO_STAGE" leaves the stop lines out.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const auto& line : h.lines->err)
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }
  // The prompts that reached an agent: the texts of its turn/start or session/prompt lines.
  std::vector<std::string> prompts_of(std::string_view name) const {
    // Each agent logs to a file under its own name. A log that doesn't exist reads as an empty
    // stream, so an agent that received nothing and one that never wrote a log both give an empty
    // list.
    std::ifstream in(logs.path() / (std::string(name) + ".log"));
    std::vector<std::string> prompts;
    for (std::string line; std::getline(in, line);) {
      // The fixture can be reached through either of two protocols, each with its own method name
      // for a prompt. Other traffic, such as the handshake, is skipped.
      if (line.find("\"turn/start\"") == std::string::npos && line.find("\"session/prompt\"") == std::string::npos)
        continue;
      // The marker is 8 characters long, so the text starts at at + 8 and runs to the next quote:
      // for "text":"Hi" at position 0 the closing quote is at 10, and 10 - 0 - 8 = 2 characters
      // are taken. Expected prompts therefore can't contain a double quote. A line with no text is
      // kept whole, so a comparison shows it instead of losing it.
      const auto at = line.find("\"text\":\"");
      prompts.push_back(at == std::string::npos ? line : line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    return prompts;
  }

  // Members are destroyed in reverse order, so both folders must be declared before the harness to
  // outlive whatever it still holds.
  TempDir logs{"kestrane-demo-logs"};
  TempDir scratch{"kestrane-demo-scratch"};
  Harness h;
};

// A document with more than the demo keeps: a second workspace with a saved agent and
// a launch profile, a saved agent in the first workspace's third room, an account.
store::Settings crowded_settings() {
  store::Settings s = store::default_settings("/work");
  s.accounts.push_back({true, 7, "Mine", store::ProviderKind::Cursor});
  // Starting from a copy of the first workspace keeps the fields not set below valid; the name,
  // the identities and the rooms are then replaced. Groups, group identities and seats are
  // parallel lists, so each gets exactly one entry.
  store::Workspace other = s.workspaces.front();
  other.id = store::next_identity(s);
  other.name = "Other";
  other.groups = {"Only"};
  other.group_ids = {store::next_identity(s)};
  other.seats = {4};
  s.workspaces.push_back(other);
  s.profiles.push_back({"tool", 1, 0, "/bin/true", {}});
  store::ConversationProfile saved;
  saved.agent_id = store::next_identity(s);
  saved.name = "Elsewhere";
  // The saved agent is placed both by index and by identity, and the two must agree: index 2 is
  // the third room, and group_ids[2] is that room's identity. The demo keeps only the first room,
  // so this agent has to be dropped even though its workspace stays.
  saved.workspace = 0;
  saved.group = 2;
  saved.workspace_id = s.workspaces[0].id;
  saved.group_id = s.workspaces[0].group_ids[2];
  s.conversations.push_back(saved);
  return s;
}

TEST(DemoSeed, OneWorkspaceOneRoomThreeAccountsAndAstraAndNothingIsWritten) {
  DemoRun r;
  const store::Settings before = crowded_settings();
  // The run's constructor has already built one application over the harness's own document. The
  // crowded one must be in place before the second build, which is when settings are loaded.
  r.h.file->load_result = MemorySettingsFile::Loaded{before, false};
  // Built again over the crowded document.
  AppContext context = test_context({"kestrane", "--demo-smoke"}, r.h.file, r.h.lines, r.h.start);
  context.candidate_active = true;
  context.default_workspace_directory = r.scratch.path().string();
  context.demo_agent_script = KESTRANE_DEMO_AGENT;
  r.h.app = build_app(std::move(context));
  App& app = r.app();

  ASSERT_EQ(app.settings.workspaces.size(), 1u);
  const store::Workspace& w = app.settings.workspaces.front();
  EXPECT_EQ(w.name, "Launch workspace · DEMO");
  EXPECT_EQ(w.groups, std::vector<std::string>{"Build"});
  // The room keeps the identity it had in the loaded document, so the seed renames the first room
  // instead of creating a new one.
  EXPECT_EQ(w.group_ids, std::vector<store::GroupId>{before.workspaces[0].group_ids[0]});
  EXPECT_EQ(w.seats, std::vector<std::size_t>{4});
  EXPECT_EQ(w.room_frames, (std::map<std::size_t, store::RoomFrame>{{0, {20, 20, 820, 820}}}));
  EXPECT_TRUE(w.collaboration.links.empty());
  // What belonged to the dropped workspace and room went with them.
  EXPECT_TRUE(app.settings.profiles.empty());
  EXPECT_TRUE(app.settings.conversations.empty());
  ASSERT_EQ(app.settings.accounts.size(), 3u);
  const std::pair<store::AccountId, const char*> accounts[] = {
      {900, "Personal · Demo"}, {901, "Studio · Demo"}, {902, "Research · Demo"}};
  // These identities replace the loaded account 7, and none of the three carries an API key, which
  // fits a demonstration that stays offline.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(app.settings.accounts[i].id, accounts[i].first);
    EXPECT_EQ(app.settings.accounts[i].name, accounts[i].second);
    EXPECT_EQ(app.settings.accounts[i].provider, store::ProviderKind::Codex);
    EXPECT_FALSE(app.settings.accounts[i].api_key);
  }

  ASSERT_EQ(app.conversations.size(), 1u);
  EXPECT_EQ(app.conversations[0]->name(), "Astra");
  EXPECT_EQ(app.selected_agent, std::optional<std::size_t>(0));
  EXPECT_EQ(app.workspace_view, 0);
  EXPECT_FALSE(app.provider_discovery);
  // A self-check run: no update check, nothing restored, nothing saved.
  EXPECT_TRUE(app.smoke_started);
  const manager::ManagerRuntime& rt = manager_runtime(app);
  EXPECT_EQ(rt.notice, "Offline demonstration; orchestration execution disabled");
  // The demonstration is no storage fault: the pages say the notice and nothing else, and
  // a manager action is refused with it.
  EXPECT_TRUE(rt.demonstration);
  EXPECT_EQ(rt.storage_error, "");
  // The actions are called directly, as the pages would call them, and the refusal is compared
  // with the notice itself so that the two texts can't drift apart.
  LocalTaskActions tasks(r.app());
  EXPECT_EQ(tasks.archive_completed_work(w.id), std::optional<std::string>(rt.notice));
  LocalPanelActions panel(r.app(), 0);
  EXPECT_EQ(panel.apply_workspace_manager_action(manager::view_action::Role{
                manager::WorkspaceScope{w.id}, 0, app.conversations[0]->agent_id(), std::nullopt}),
            std::optional<std::string>(rt.notice));
  ASSERT_EQ(rt.snapshot.groups.size(), 1u);
  EXPECT_EQ(rt.snapshot.groups[0].display_name, "Build");
  EXPECT_EQ(rt.snapshot.groups[0].id, w.group_ids[0]);
  ASSERT_EQ(rt.snapshot.managers.size(), 1u);
  EXPECT_EQ(rt.snapshot.managers[0].agent_id, app.conversations[0]->agent_id());
  EXPECT_TRUE(std::holds_alternative<manager::WorkspaceScope>(rt.snapshot.managers[0].scope));

  // Astra comes up and the window runs; the profile's files are never written.
  ASSERT_TRUE(kestrane::testing::step_until([&] { r.later(50ms); }, [&] {
    return r.conversation("Astra").acp || (r.conversation("Astra").codex && r.conversation("Astra").codex->thread_id);
  })) << r.conversation("Astra").error;
  // A save is asked for outright, so the empty list below proves that saving is refused and not
  // merely that nothing happened to trigger it.
  r.app().save_settings_reporting();
  EXPECT_TRUE(r.h.file->saved.empty());
  EXPECT_FALSE(fs::exists(r.h.file->where.parent_path() / "manager-state.json"));
  EXPECT_FALSE(fs::exists(r.h.file->where.parent_path() / "plans-index.json"));
  EXPECT_TRUE(r.lines_starting("NATIVE_DEMO_STOPPED").empty());
}

TEST(DemoSeed, OnlyTheExactFlagSeedsTheDemo) {
  // One variant adds a value, one changes the case and one adds a suffix, which rules out prefix
  // matching and case folding.
  for (const char* arg : {"--demo-smoke=1", "--Demo-Smoke", "--demo-smoke-x"}) {
    DemoRun r({"kestrane", arg});
    EXPECT_FALSE(r.app().demo) << arg;
    EXPECT_EQ(r.app().settings.workspaces.front().name, "MARROWFEN") << arg;
    // Five seconds is well past the first step's two, so a script wrongly started would have
    // printed a stage line by now.
    r.later(5s);
    EXPECT_TRUE(r.app().conversations.empty()) << arg;
    EXPECT_TRUE(r.lines_starting("NATIVE_DEMO").empty()) << arg;
  }
}

TEST(DemoSeed, WithoutAnIsolatedProfileTheScriptStopsBeforeItBegins) {
  MemorySettingsFile* file = nullptr;
  Harness h({"kestrane"});
  file = h.file.get();
  // The candidate flag is left as test_context gives it, which is the one condition this test is
  // about.
  AppContext context = test_context({"kestrane", "--demo-smoke"}, h.file, h.lines, h.start);
  h.app = build_app(std::move(context));
  // The stop is reported while the application is being built, before any frame has run.
  EXPECT_EQ(h.lines->err.back(),
            "NATIVE_DEMO_STOPPED 0: the demo runs only in an isolated candidate profile");
  EXPECT_TRUE(h.app->conversations.empty());
  // The first step would be due after 2 s; at 10 s the stage is still 0, so the stop is final and
  // not a delay.
  h.frame_at(10s);
  EXPECT_EQ(h.app->demo->stage, 0u);
  EXPECT_TRUE(file->saved.empty());
}

TEST(DemoScript, TheFirstStepWaitsTwoSecondsAndEachStepGetsAScreenshotOneAndAHalfSecondsIn) {
  DemoRun r;
  // Times are set from the start, not added up, so a frame can land exactly on either side of a
  // limit. Calls must go forward in time.
  const auto at = [&](std::chrono::milliseconds since) {
    r.h.now = r.h.start + since;
    return r.h.frame();
  };
  EXPECT_FALSE(at(1499ms).screenshot_path);
  EXPECT_EQ(at(1500ms).screenshot_path, std::optional<std::string>("target/kestrane-native-demo.png"));
  EXPECT_FALSE(at(1600ms).screenshot_path);  // one a step
  at(1999ms);
  EXPECT_TRUE(r.lines_starting("NATIVE_DEMO_STAGE").empty());
  EXPECT_EQ(r.conversation("Astra").console.draft, "");
  // The wait is inclusive: the frame at exactly 2000 ms takes the step, and the draft appears in
  // that same frame.
  at(2000ms);
  EXPECT_EQ(r.lines_starting("NATIVE_DEMO_STAGE"), std::vector<std::string>{"NATIVE_DEMO_STAGE 1"});
  EXPECT_EQ(r.conversation("Astra").console.draft,
            "Bring in a planner, then spawn a builder and a reviewer. Build the launch page and review it before "
            "moving on.");
  // The next step's screenshot is due 1.5 s after it began, overwriting the first.
  EXPECT_FALSE(at(3499ms).screenshot_path);
  EXPECT_EQ(at(3500ms).screenshot_path, std::optional<std::string>("target/kestrane-native-demo.png"));
}

TEST(DemoScript, AStepThatNamesAnAgentWaitsForItsReplyHoweverLong) {
  // The fixture cannot start here (its script is missing), so Astra never answers.
  DemoRun r({"kestrane", "--demo-smoke"}, {}, fs::path("/nonexistent/demo_agent.py"));
  // Stage 2 is reached with no reply from Astra, so the steps up to there wait on time alone. The
  // next one needs an answer.
  ASSERT_TRUE(r.play_to(2));
  // Sixty frames a minute apart make an hour on the test clock, far beyond any step's delay, and
  // the script neither moves on nor gives up.
  for (int i = 0; i < 60; ++i) r.later(1min);
  EXPECT_EQ(r.demo().stage, 2u);
  EXPECT_EQ(r.app().conversations.size(), 1u);
  EXPECT_TRUE(r.lines_starting("NATIVE_DEMO_STOPPED").empty());
}

TEST(DemoScript, RecordingReportsFrameGapsAndTakesNoScreenshot) {
  DemoRun r({"kestrane", "--demo-smoke"}, {{"CORVANE_DEMO_RECORDING", ""}});
  EXPECT_EQ(r.later(10ms).repaint_after, std::optional<std::chrono::milliseconds>(16ms));
  // 150.9 ms is cut to 150 whole milliseconds, which is not above the limit. The next gap, 151 ms,
  // is the smallest that gets reported.
  r.later(std::chrono::microseconds(150900));
  EXPECT_TRUE(r.lines_starting("NATIVE_DEMO_FRAME_GAP_MS").empty());
  r.later(151ms);
  EXPECT_EQ(r.lines_starting("NATIVE_DEMO_FRAME_GAP_MS"),
            std::vector<std::string>{"NATIVE_DEMO_FRAME_GAP_MS 151 stage=0"});
  bool screenshot = false;
  // The 40 frames add 4 s to the 311.9 ms already gone, which passes both times a screenshot would
  // be due, 1.5 s after the start and 1.5 s after the first step. The 100 ms spacing stays under
  // the gap limit.
  for (int i = 0; i < 40; ++i) screenshot = screenshot || r.later(100ms).screenshot_path.has_value();
  EXPECT_FALSE(screenshot);
  EXPECT_EQ(r.demo().stage, 1u);
}

TEST(DemoScript, PlaysAllEighteenStepsWithTheFixtureAgents) {
  DemoRun r;
  App& app = r.app();
  ASSERT_TRUE(r.play_to(3)) << r.h.lines->err.back();
  EXPECT_EQ(r.conversation("Astra").console.draft, "");  // taken and sent by step 1

  // A desk the user moves is put back by the next step.
  ASSERT_TRUE(r.play_to(4));
  const store::AgentId forge = r.id_of("Forge");
  // This refers to the live map, so writing to it below moves the desk in the application itself,
  // as a user's drag would.
  auto& positions = app.settings.workspaces.front().collaboration.positions;
  EXPECT_EQ(positions.at(forge).x, 9000);
  positions[forge].x = 1234;
  ASSERT_TRUE(r.play_to(5));
  EXPECT_EQ(positions.at(forge).x, 9000);
  EXPECT_EQ(positions.at(forge).y, 12000);

  // Step 14 types into Astra's composer while it waits, twelve characters a second.
  ASSERT_TRUE(r.play_to(14));
  // Steps count from 0 and the stage is the number taken, so at stage 14 step 14 is the one
  // waiting. Its starting time is copied because the frames below are placed relative to it, finer
  // than the 100 ms of play_to.
  const auto started = *r.demo().stage_started;
  const auto at = [&](std::chrono::milliseconds t) {
    r.h.now = started + t;
    r.h.frame();
    return r.conversation("Astra").console.draft;
  };
  EXPECT_EQ(at(1000ms), "");
  // Typing begins after one second, so at 1500 ms there have been 0.5 s of it: 0.5 * 12 = 6
  // characters. At 6900 ms, 5.9 * 12 = 70.8 is cut to 70, the full sentence.
  EXPECT_EQ(at(1500ms), "Explor");
  EXPECT_EQ(at(6900ms), "Explore the best approach, make a plan, and ask the team to review it.");
  EXPECT_EQ(r.demo().stage, 14u);

  // Step 14: the task with its journal, on the Workspace manager's page, nothing selected.
  at(9000ms);
  ASSERT_EQ(r.demo().stage, 15u);
  EXPECT_EQ(r.conversation("Astra").console.draft, "");
  const store::Workspace& w = app.settings.workspaces.front();
  // These are references, so the checks on managers, rooms and deliveries further down read the
  // state at the end of the script, not the state at step 14.
  const manager::ManagerSnapshot& s = manager_runtime(app).snapshot;
  ASSERT_EQ(s.tasks.size(), 1u);
  EXPECT_EQ(s.tasks[0].id, 7001u);
  EXPECT_EQ(s.tasks[0].title, "Build the launch experience");
  EXPECT_EQ(s.tasks[0].state, manager::ManagedTaskState::Running);
  EXPECT_EQ(s.tasks[0].assignee_id, std::optional<manager::AgentId>(forge));
  EXPECT_EQ(s.tasks[0].reviewer_id, std::optional<manager::AgentId>(r.id_of("Prism")));
  EXPECT_EQ(s.tasks[0].group_id, w.group_ids[0]);
  ASSERT_EQ(s.task_step_journals.size(), 1u);
  const auto& journal = s.task_step_journals[0];
  EXPECT_EQ(journal.reported_by, forge);
  ASSERT_EQ(journal.steps.size(), 5u);
  const manager::TaskStepState states[] = {manager::TaskStepState::Done, manager::TaskStepState::Done,
                                           manager::TaskStepState::Done, manager::TaskStepState::InProgress,
                                           manager::TaskStepState::NotStarted};
  // The times are fixed values, 1000 to 5000 ms, independent of the test clock, and even the step
  // not started has one.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(journal.steps[i].state, states[i]) << i;
    EXPECT_EQ(journal.steps[i].changed_at_ms, std::optional<std::uint64_t>(1000 * (i + 1)));
  }
  EXPECT_EQ(app.manager->views.tasks_of(w.id).selected_task, std::optional<manager::TaskId>(7001));
  EXPECT_EQ(app.workspace_view, 3);
  EXPECT_FALSE(app.selected_agent);

  // Step 15 holds the Team panel on "File changes" and selects Forge; step 16 lets go.
  const std::string key = ui::local_workspace_key(w.id);
  ASSERT_TRUE(r.play_to(16));
  EXPECT_EQ(app.workspace_view, 0);
  EXPECT_EQ(app.selected_agent, std::optional<std::size_t>(r.index_of("Forge")));
  EXPECT_TRUE(git::history_or_changes(key));
  // At stage 16 the choice is set again on the next frame, so the user's pick doesn't last. The
  // same pick at stage 17 does, which shows the hold ends with the step and isn't left behind.
  git::set_history_or_changes(key, false);  // the user picks "History"
  r.later(100ms);
  EXPECT_TRUE(git::history_or_changes(key));
  ASSERT_TRUE(r.play_to(17));
  EXPECT_EQ(app.selected_agent, std::optional<std::size_t>(r.index_of("Astra")));
  git::set_history_or_changes(key, false);
  r.later(100ms);
  EXPECT_FALSE(git::history_or_changes(key));

  // Finished: nothing more happens, however long the window stays open.
  ASSERT_TRUE(r.play_to(18));
  for (int i = 0; i < 30; ++i) r.later(1s);
  EXPECT_EQ(r.demo().stage, 18u);
  std::vector<std::string> expected_stages;
  // Comparing the whole list proves that each stage is printed once and in order, with none
  // skipped or repeated after the end.
  for (int n = 1; n <= 18; ++n) expected_stages.push_back("NATIVE_DEMO_STAGE " + std::to_string(n));
  EXPECT_EQ(r.lines_starting("NATIVE_DEMO_STAGE"), expected_stages);
  EXPECT_TRUE(r.lines_starting("NATIVE_DEMO_STOPPED").empty());

  // The cast, in order, in its rooms; four rooms framed by their index; four links.
  const char* cast[] = {"Astra", "Atlas", "Forge", "Prism", "Scout", "Lens",
                        "Lyra",  "Nova",  "Sage",  "Iris",  "Vega",  "Orbit"};
  ASSERT_EQ(app.conversations.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(app.conversations[i]->name(), cast[i]);
  EXPECT_EQ(w.groups, (std::vector<std::string>{"Build", "Build II", "Research", "Review"}));
  EXPECT_EQ(w.room_frames.at(1), (store::RoomFrame{910, 20, 820, 820}));
  EXPECT_EQ(w.room_frames.at(2), (store::RoomFrame{20, 910, 820, 820}));
  EXPECT_EQ(w.room_frames.at(3), (store::RoomFrame{910, 910, 820, 820}));
  const std::pair<const char*, std::size_t> rooms[] = {{"Astra", 0}, {"Lens", 0}, {"Lyra", 1}, {"Nova", 1},
                                                       {"Sage", 2},  {"Vega", 2}, {"Iris", 3}, {"Orbit", 3}};
  for (const auto& [name, room] : rooms) EXPECT_EQ(app.conversations[r.index_of(name)]->room(), room) << name;
  struct Link {
    const char* from;
    const char* to;
    store::LinkKind kind;
  };
  const Link links[] = {{"Atlas", "Forge", store::LinkKind::Handoff},
                        {"Forge", "Prism", store::LinkKind::Handoff},
                        {"Forge", "Scout", store::LinkKind::Collaborate},
                        {"Prism", "Lens", store::LinkKind::Collaborate}};
  // Links are compared by position, so the order in which the script creates them matters here as
  // well as their ends and kinds.
  ASSERT_EQ(w.collaboration.links.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(w.collaboration.links[i].from, r.id_of(links[i].from));
    EXPECT_EQ(w.collaboration.links[i].to, r.id_of(links[i].to));
    EXPECT_EQ(w.collaboration.links[i].kind, links[i].kind);
  }
  // Advisor is added to Builder and doesn't replace it, in keeping with Forge's second prompt.
  EXPECT_EQ(w.collaboration.specialties.at(forge),
            (store::SpecialtySet{store::Specialty::Builder, store::Specialty::Advisor}));
  // The workspace's manager and the four room managers.
  EXPECT_EQ(s.managers.size(), 5u);
  const manager::ManagerRecord* astra = manager::find_manager_role(s, r.id_of("Astra"));
  ASSERT_NE(astra, nullptr);
  EXPECT_EQ(astra->scope, manager::ManagerScope(manager::WorkspaceScope{w.id}));
  for (const char* name : {"Atlas", "Lyra", "Sage", "Iris"}) {
    const manager::ManagerRecord* m = manager::find_manager_role(s, r.id_of(name));
    ASSERT_NE(m, nullptr) << name;
    // get_if gives null when the scope is a whole workspace, so a room manager recorded with the
    // wrong kind of scope fails here by name.
    const auto* group = std::get_if<manager::GroupScope>(&m->scope);
    ASSERT_NE(group, nullptr) << name;
    // An agent's room is an index into the workspace's group identities: Lyra sits in room 1, so
    // she must manage group_ids[1].
    EXPECT_EQ(*group, (manager::GroupScope{w.id, w.group_ids[app.conversations[r.index_of(name)]->room()]}));
  }

  // Only the script's prompts reached the agents: no control turn, no delivery.
  EXPECT_TRUE(s.deliveries.empty());
  // All twelve agents are listed, the silent ones with an empty list, so an unexpected prompt to
  // anyone fails. The sentence typed in step 14 is absent from Astra's list because it is only
  // shown in the composer and never sent.
  const std::map<std::string, std::vector<std::string>> prompts = {
      {"Astra", {"Bring in a planner, then spawn a builder and a reviewer. Build the launch page and review it before "
                 "moving on."}},
      {"Atlas", {"Plan the launch page before implementation begins."}},
      {"Forge", {"The plan is ready. Implement the launch page, then hand the finished result to Prism.",
                 "Keep your Builder role and also advise the team on reuse and implementation strategy."}},
      {"Prism", {"Forge has finished. Review the completed changes against Atlas's plan."}},
      {"Scout", {"Find implementation context for Forge's next task."}},
      {"Lens", {"Gather independent review context for Prism."}},
      {"Lyra", {}},
      {"Nova", {"Prepare an independent second implementation stream."}},
      {"Sage", {}},
      {"Iris", {}},
      {"Vega", {"Investigate the next feature in the research room."}},
      {"Orbit", {"Prepare the next review in the review room."}},
  };
  for (const auto& [name, texts] : prompts) EXPECT_EQ(r.prompts_of(name), texts) << name;
  // The profile's own settings were never written.
  EXPECT_TRUE(r.h.file->saved.empty());
}

TEST(DemoScript, AnAgentTheUserRemovedStopsTheScriptAndTheWindowGoesOn) {
  DemoRun r;
  ASSERT_TRUE(r.play_to(4));
  // Removal is only requested here; the next frame carries it out, after which looking up the name
  // finds nothing.
  r.conversation("Forge").remove_requested = true;
  r.later(100ms);
  ASSERT_EQ(r.index_of("Forge"), r.app().conversations.size());
  // The script doesn't notice the loss at once. It stops when it next needs Forge, and the number
  // in its line is the stage it had reached.
  ASSERT_TRUE(kestrane::testing::step_until([&] { r.later(100ms); },
                                            [&] { return !r.lines_starting("NATIVE_DEMO_STOPPED").empty(); }));
  EXPECT_EQ(r.lines_starting("NATIVE_DEMO_STOPPED"),
            std::vector<std::string>{"NATIVE_DEMO_STOPPED 4: demo agent Forge is gone"});
  for (int i = 0; i < 30; ++i) r.later(1s);
  EXPECT_EQ(r.demo().stage, 4u);
  EXPECT_EQ(r.lines_starting("NATIVE_DEMO_STAGE").size(), 4u);
  EXPECT_EQ(r.lines_starting("NATIVE_DEMO_STOPPED").size(), 1u);
  // The window is the user's again: a prompt typed to Prism goes straight to it.
  console::AgentConversation& prism = r.conversation("Prism");
  // The prompt goes in as the composer would leave it: a queued row in the console, plus the text
  // with the row it belongs to. Setting only one would leave the display and the pending prompt
  // out of step.
  prism.pending_prompt_row = console::push_queued_prompt(prism.console, "Still there?");
  prism.pending_prompt = "Still there?";
  // Comparing with the full list also shows that the stopped script had sent Prism nothing of its
  // own.
  ASSERT_TRUE(kestrane::testing::step_until([&] { r.later(100ms); }, [&] {
    return r.prompts_of("Prism") == std::vector<std::string>{"Still there?"};
  }));
}

}  // namespace
}  // namespace kestrane::app::testing
