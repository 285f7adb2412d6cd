#include <gtest/gtest.h>

#include "app/app_fixture.h"
#include "app/campus_host.h"
#include "app/connections_host.h"
#include "app/manager_dispatch.h"
#include "app/manager_host.h"
#include "app/settings_saves.h"
#include "app/terminal_sessions.h"
#include "app/window_run.h"
#include "manager/engine/engine.h"
#include "manager/formats/snapshot.h"
#include "manager/runtime/persistence.h"
#include "platform/clock.h"
#include "store/settings_file.h"
#include "support/allocation_count.h"
#include "support/save_failure.h"
#include "ui/control_trace.h"
#include "connections/host.h"
#include "imgui_internal.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;

// An application connection host whose workers never start running: what it is given to
// do stays pending for as long as the test likes.
struct HeldConnections {
  std::shared_ptr<std::vector<std::function<void()>>> held = std::make_shared<std::vector<std::function<void()>>>();
  std::shared_ptr<kestrane::testing::TempDir> config = std::make_shared<kestrane::testing::TempDir>("kestrane-connections");
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  std::function<void(AppContext&)> adjust() const {
    return [held = held, config = config, clock = clock](AppContext& context) {
      context.connections = [held, config, clock](std::vector<store::WorkspaceId> workspaces) {
        connections::HostOptions o;
        o.workspaces = std::move(workspaces);
        o.store_path = config->path() / "application-connections-v1.json";
        o.clock = clock;
        o.start_worker = [held](std::function<void()> body) -> std::optional<std::string> {
          held->push_back(std::move(body));
          return std::nullopt;
        };
        return o;
      };
    };
  }
};

// A stored connection of the harness's first workspace; its write is left pending.
void add_connection(Harness& h) {
  const json::Value config = {{"workspaceId", h.app->settings.workspaces[0].id},
                              {"connectionId", "crm"},
                              {"displayName", "CRM"},
                              {"rerariKey", "fake:crm"}};
  ASSERT_EQ(app::add_connection(*h.app, config, false), std::nullopt);
}

bool window_shown(const char* title) {
  ImGuiWindow* window = ImGui::FindWindowByName(title);
  return window && window->Active;
}

std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& line : lines)
    if (line.starts_with(prefix)) ++n;
  return n;
}

TEST(Readiness, PrintedOnceAndAgainOnlyWhenItChanges) {
  Harness h;
  for (int i = 0; i < 50; ++i) h.frame_at(i * 16ms);
  ASSERT_EQ(count_prefix(h.lines->err, "Workspace host readiness: "), 1u);
  EXPECT_EQ(h.lines->err[0],
            "Workspace host readiness: storage=Unselected session=SignedOut operation=None "
            "auth_error=None discovery=NotConfigured discovery_error=Some(ConfigurationRequired) listener=false "
            "local_workspaces=1");
  h.app->settings.workspaces.push_back(h.app->settings.workspaces[0]);
  h.frame_at(1s);
  h.frame_at(2s);
  ASSERT_EQ(count_prefix(h.lines->err, "Workspace host readiness: "), 2u);
  EXPECT_TRUE(h.lines->err[1].ends_with("local_workspaces=2"));
}

TEST(CloseRequest, RunningWorkAsksAndKeepsTheWindowOpen) {
  Harness h;
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  auto out = h.frame({ui::CloseRequestEvent{}});
  EXPECT_FALSE(out.close);
  EXPECT_TRUE(h.app->exit_dialog_open);
  // The dialog shows from the same frame on and stays while nothing is chosen.
  EXPECT_TRUE(window_shown("Stop agents and exit?"));
  out = h.frame_at(100ms);
  EXPECT_FALSE(out.close);
  EXPECT_TRUE(window_shown("Stop agents and exit?"));
  // A running terminal repaints every 100 ms.
  ASSERT_TRUE(out.repaint_after);
  EXPECT_EQ(*out.repaint_after, 100ms);
}

TEST(CloseRequest, NothingRunningClosesAtOnce) {
  Harness h;
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, false));
  const auto out = h.frame({ui::CloseRequestEvent{}});
  EXPECT_TRUE(out.close);
  EXPECT_FALSE(h.app->exit_dialog_open);
  EXPECT_FALSE(window_shown("Stop agents and exit?"));
}

TEST(CloseRequest, EachBusyConditionAsks) {
  const std::function<void(App&)> conditions[] = {
      [](App& a) {
        TerminalLaunch pending;
        pending.result = TerminalStartupChannel::create(1);  // its worker never reports
        a.terminal_launches.push_back(std::move(pending));
      },
      [](App& a) { a.install_state = 0; },
  };
  for (const auto& make_busy : conditions) {
    Harness h;
    make_busy(*h.app);
    EXPECT_FALSE(h.frame({ui::CloseRequestEvent{}}).close);
    EXPECT_TRUE(h.app->exit_dialog_open);
  }
  // Application connection work still pending: here a metadata write.
  HeldConnections held;
  Harness h({"kestrane"}, nullptr, held.adjust());
  add_connection(h);
  EXPECT_FALSE(h.frame({ui::CloseRequestEvent{}}).close);
  EXPECT_TRUE(h.app->exit_dialog_open);
}

TEST(CloseRequest, PeriodicPollsAloneAreNoWorkToAskAbout) {
  HeldConnections held;
  Harness h({"kestrane"}, nullptr, held.adjust());
  add_connection(h);
  (*held.held->begin())();  // the write of the new connection
  held.held->clear();
  h.frame();
  held.clock->advance(1s);
  h.frame_at(1s);  // an owner poll starts, and its worker never reports
  ASSERT_EQ(h.app->application_host->host->polls_in_flight(), 1u);
  EXPECT_TRUE(h.frame_at(1100ms, {ui::CloseRequestEvent{}}).close);
}

TEST(CloseRequest, ASelfCheckRunClosesWithoutAsking) {
  Harness h({"kestrane", "--smoke-check"});
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  EXPECT_TRUE(h.frame({ui::CloseRequestEvent{}}).close);
  EXPECT_FALSE(h.app->exit_dialog_open);
}

TEST(ExitPath, ClosesOnceTheHostHasStoppedAndLetsTheNextCloseThrough) {
  Harness h;
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  h.frame({ui::CloseRequestEvent{}});
  shut_down_application_connections(*h.app);
  const auto out = h.frame_at(16ms);
  EXPECT_TRUE(out.close);
  EXPECT_TRUE(h.app->exit_confirmed);
  EXPECT_TRUE(h.frame_at(32ms, {ui::CloseRequestEvent{}}).close);
}

TEST(ExitPath, BusyHostQueuesCloseTheWindowAfterTenSeconds) {
  HeldConnections held;
  Harness h({"kestrane"}, nullptr, held.adjust());
  add_connection(h);
  (*held.held->begin())();  // the write lands; the disconnect of the exit never reports
  held.held->clear();
  h.frame();
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  h.frame({ui::CloseRequestEvent{}});
  ASSERT_TRUE(h.app->exit_dialog_open);
  shut_down_application_connections(*h.app);
  ASSERT_FALSE(held.held->empty());  // the disconnect, beside the owner poll that never reports
  for (auto t : {16ms, 5000ms, 9999ms}) {
    const auto out = h.frame_at(t);
    EXPECT_FALSE(out.close) << t.count();
    ASSERT_TRUE(out.repaint_after);
    EXPECT_LE(*out.repaint_after, 50ms);
  }
  EXPECT_EQ(count_prefix(h.lines->err, "Application connections were still busy"), 0u);
  EXPECT_TRUE(h.frame_at(10s).close);
  EXPECT_EQ(count_prefix(h.lines->err,
                         "Application connections were still busy 10 seconds after Stop and "
                         "exit; closing the window anyway."),
            1u);
}

TEST(ExitPath, AQueuedMetadataWriteIsNeverCutOff) {
  HeldConnections held;
  Harness h({"kestrane"}, nullptr, held.adjust());
  add_connection(h);  // its write is held
  h.frame({ui::CloseRequestEvent{}});
  ASSERT_TRUE(h.app->exit_dialog_open);
  shut_down_application_connections(*h.app);
  for (std::chrono::milliseconds t : {16ms, 10000ms, 60000ms}) EXPECT_FALSE(h.frame_at(t).close) << t.count();
  // The write lands and reports; the disconnect the exit queued is still held.
  (*held.held->begin())();
  h.frame_at(61s);
  EXPECT_TRUE(h.frame_at(62s).close);
}

TEST(ExitPath, AMarkedUpdateWithoutAVerifiedInstallerKeepsTheWindowOpen) {
  Harness h;
  h.app->update_state.available = updates::Release{"0.2.0", "Notes", {}};
  h.app->update_state.install_requested = true;
  h.app->exit_dialog_open = true;
  shut_down_application_connections(*h.app);
  EXPECT_FALSE(h.frame().close);
  EXPECT_FALSE(h.app->exit_dialog_open);
  EXPECT_FALSE(h.app->update_state.install_requested);
  EXPECT_EQ(h.app->update_state.last_error, "Verified installer is missing");
  // The update window reopens with why, and the stopped host is usable again.
  EXPECT_TRUE(h.app->update_state.dialog_open);
  EXPECT_TRUE(window_shown("Update Corvane"));
  EXPECT_FALSE(application_host_shutting_down(*h.app));
  EXPECT_EQ(h.app->status,
            "The update was not installed: Verified installer is missing. Corvane stays open; application "
            "connections can be used again.");
}

// A stop signal has nobody to answer "Stop agents and exit?": with work running it stops
// as "Stop and exit" does and the window closes, where a close of the window asks.
TEST(StopRequest, EndsTheRunAsStopAndExitDoesWhereACloseAsks) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool running;
    bool shuts_down;  // the connections are shut down, as by "Stop and exit"
  };
  const Case cases[] = {
      {"work running", {"kestrane"}, true, true},
      {"nothing running", {"kestrane"}, false, false},
      {"self-check run", {"kestrane", "--smoke-check"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(c.args);
    h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, c.running));
    const auto out = h.frame({ui::StopRequestEvent{}});
    EXPECT_TRUE(out.close);
    EXPECT_EQ(application_host_shutting_down(*h.app), c.shuts_down);
    EXPECT_EQ(h.app->exit_confirmed, c.shuts_down);
  }
  // The dialog a close opened is answered by the signal that follows.
  Harness h;
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  EXPECT_FALSE(h.frame({ui::CloseRequestEvent{}}).close);
  ASSERT_TRUE(window_shown("Stop agents and exit?"));
  EXPECT_FALSE(application_host_shutting_down(*h.app));
  EXPECT_TRUE(h.frame_at(16ms, {ui::StopRequestEvent{}}).close);
  EXPECT_TRUE(h.app->exit_confirmed);
}

// A second signal while the stop waits for the connections changes nothing: the window
// closes once they are down, and the ten-second bound still holds.
TEST(StopRequest, ASecondSignalDuringTheStopChangesNothing) {
  HeldConnections held;
  Harness h({"kestrane"}, nullptr, held.adjust());
  add_connection(h);
  (*held.held->begin())();  // the write lands; the disconnect of the exit never reports
  held.held->clear();
  h.frame();
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  EXPECT_FALSE(h.frame({ui::StopRequestEvent{}}).close);
  ASSERT_TRUE(application_host_shutting_down(*h.app));
  EXPECT_TRUE(window_shown("Stop agents and exit?"));  // saying what it waits for
  EXPECT_FALSE(h.frame_at(16ms, {ui::StopRequestEvent{}}).close);
  EXPECT_FALSE(h.frame_at(5s, {ui::StopRequestEvent{}}).close);
  EXPECT_TRUE(h.frame_at(10s).close);
}

// An installer that cannot be started keeps the window open after "Stop and exit", but
// not after a stop signal: the program must end all the same.
TEST(StopRequest, AMissingInstallerDoesNotKeepTheProgramRunning) {
  Harness h;
  h.app->terminals.push_back(std::make_unique<FakeTerminal>("Agent 1", 0, true));
  h.app->update_state.available = updates::Release{"0.2.0", "Notes", {}};
  h.app->update_state.install_requested = true;
  EXPECT_TRUE(h.frame({ui::StopRequestEvent{}}).close);
  EXPECT_EQ(h.app->update_state.last_error, "Verified installer is missing");
}

TEST(SelfCheck, PassesAtTheFirstFrameAtOrAfterTwoSeconds) {
  auto lines = std::make_shared<Lines>();
  auto file = std::make_shared<MemorySettingsFile>();
  ImGuiScope imgui;
  const auto start = std::chrono::steady_clock::time_point(1000s);
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(start);
  AppContext context = test_context({"kestrane", "--smoke-check"}, file, lines, start);
  context.smoke_checks = [now, start] {
    SmokeChecks c;
    c.terminal = *now - start >= 500ms;
    return c;
  };
  auto app = build_app(std::move(context));
  ASSERT_TRUE(app->smoke_started);
  std::optional<std::string> screenshot;
  for (auto t : {0ms, 500ms, 1000ms, 1500ms, 1900ms, 1999ms}) {
    *now = start + t;
    ui::FrameInput input{*now, 0.1f, 1380, 850, 1380, 850, false, {}};
    const auto out = run_frame(*app, input);
    EXPECT_FALSE(out.close) << t.count();
    ASSERT_TRUE(out.repaint_after);
    EXPECT_EQ(*out.repaint_after, 100ms);
    if (out.screenshot_path) {
      EXPECT_FALSE(screenshot) << "one screenshot per run";
      EXPECT_EQ(t, 1000ms);
      screenshot = out.screenshot_path;
    }
  }
  EXPECT_EQ(screenshot, "target/kestrane-smoke.png");
  EXPECT_TRUE(lines->out.empty());
  *now = start + 2100ms;
  ui::FrameInput input{*now, 0.1f, 1380, 850, 1380, 850, false, {}};
  EXPECT_TRUE(run_frame(*app, input).close);
  ASSERT_EQ(lines->out.size(), 1u);
  EXPECT_EQ(lines->out[0],
            "KESTRANE_SMOKE_PASS: GUI updated; terminal=true, conversation=false, acp=false, "
            "managers=false, providers=false, coordination=false");
  EXPECT_TRUE(smoke_passed());
  EXPECT_EQ(count_prefix(lines->err, "KESTRANE_SMOKE_FAILED"), 0u);
}

TEST(SelfCheck, FailsAtNineSecondsWithTheStatusText) {
  auto file = std::make_shared<MemorySettingsFile>();
  file->load_result = std::unexpected(std::string("File is larger than 1 MiB"));
  Harness h({"kestrane", "--conversation-smoke"}, file);
  // The run's fixture agent may well answer on a machine that has the default folder;
  // here the checks never hold, so the run must fail at nine seconds.
  h.app->context.smoke_checks = [] { return SmokeChecks{}; };
  for (auto t : {0s, 1s, 2s, 5s, 8s}) EXPECT_FALSE(h.frame_at(t).close) << t.count();
  EXPECT_EQ(count_prefix(h.lines->err, "KESTRANE_SMOKE_FAILED"), 0u);
  EXPECT_TRUE(h.frame_at(9s).close);
  EXPECT_EQ(count_prefix(h.lines->err,
                         "KESTRANE_SMOKE_FAILED: Settings were not loaded: File is larger than 1 "
                         "MiB. Saving and manager actions are disabled to preserve the original "
                         "file."),
            1u);
  EXPECT_TRUE(h.lines->out.empty());
  EXPECT_EQ(h.app->screenshot_file, "target/kestrane-conversation-smoke.png");
}

TEST(SelfCheck, ManagerRunOpensTheTaskPageAndNamesItsScreenshot) {
  Harness h({"kestrane", "--conversation-smoke", "--manager-smoke"});
  EXPECT_TRUE(h.app->smoke_started);
  EXPECT_EQ(h.app->workspace_view, 3);
  EXPECT_EQ(h.app->screenshot_file, "target/kestrane-manager-smoke.png");
}

TEST(Construction, DamagedSettingsRunOnDefaultsWithoutSaving) {
  auto file = std::make_shared<MemorySettingsFile>();
  file->load_result = std::unexpected(std::string("expected value at line 1 column 1"));
  Harness h({"kestrane"}, file);
  EXPECT_EQ(h.app->status,
            "Settings were not loaded: expected value at line 1 column 1. Saving and manager "
            "actions are disabled to preserve the original file.");
  EXPECT_FALSE(h.app->saving_enabled);
  EXPECT_FALSE(h.app->manager_persistence);
  EXPECT_FALSE(h.app->discovery_allowed);
  EXPECT_EQ(h.app->settings, store::default_settings("/work"));
  h.app->save_settings_reporting();
  h.frame();
  EXPECT_TRUE(file->saved.empty());
}

TEST(Construction, RepairedDocumentIsSavedAtOnce) {
  auto file = std::make_shared<MemorySettingsFile>();
  file->load_result = SettingsFile::Loaded{store::default_settings("/repo"), true};
  Harness saved({"kestrane"}, file);
  EXPECT_EQ(file->saved.size(), 1u);
  EXPECT_TRUE(saved.app->saving_enabled);
  EXPECT_TRUE(saved.app->status.empty());

  auto failing = std::make_shared<MemorySettingsFile>();
  failing->load_result = SettingsFile::Loaded{store::default_settings("/repo"), true};
  failing->save_error = "Permission denied (os error 13)";
  Harness refused({"kestrane"}, failing);
  EXPECT_FALSE(refused.app->saving_enabled);
  EXPECT_EQ(refused.app->status,
            "Identity migration could not be committed: Permission denied (os error 13). "
            "Manager actions and saving are disabled.");
  EXPECT_EQ(refused.app->settings, store::default_settings("/repo"));
}

TEST(Construction, OnlyExactSelfCheckFlagsSwitchPersistenceAndDiscoveryOff) {
  struct Case {
    std::vector<std::string> args;
    bool self_check;
  };
  const Case cases[] = {
      {{"kestrane"}, false},
      {{"/home/me/smoke/kestrane"}, false},
      {{"kestrane", "--workspace=/srv/smoke-tests"}, false},
      {{"kestrane", "--smoke-check"}, true},
      {{"kestrane", "--provider-library-smoke"}, true},
      {{"kestrane", "--acp-conversation-smoke"}, true},
  };
  for (const auto& c : cases) {
    Harness h(c.args);
    EXPECT_EQ(h.app->manager_persistence, !c.self_check) << c.args.back();
    EXPECT_EQ(h.app->discovery_allowed, !c.self_check) << c.args.back();
    EXPECT_EQ(h.app->smoke_started.has_value(), c.self_check) << c.args.back();
  }
}

TEST(Construction, StartValues) {
  Harness h;
  App& a = *h.app;
  EXPECT_EQ(a.launch_name, "Agent 1");
  EXPECT_EQ(a.launch_arguments, "[]");
  EXPECT_EQ(a.launch_terminal_count, 1u);
  EXPECT_TRUE(a.launch_save_profile);
  EXPECT_EQ(a.new_workspace_folder, "/work");
  EXPECT_EQ(a.discovery_journal, h.file->where.parent_path() / "workspace-discovery.json");
  EXPECT_EQ(a.update_state.next_check_at - h.start, 8s);
  EXPECT_FALSE(a.smoke_started);
}

TEST(Frame, AnIdleFirstStartAsksForNoRepaintOnceProviderDiscoveryReported) {
  Harness h;
  ASSERT_TRUE(h.app->provider_discovery);
  EXPECT_EQ(h.app->provider_installations.size(), 5u);
  // While the worker looks, frames come every 100 ms; its one report ends that.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto out = h.frame();
  while (h.app->provider_discovery->pending() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(out.repaint_after);
    EXPECT_EQ(*out.repaint_after, 100ms);
    std::this_thread::sleep_for(5ms);
    out = h.frame();
  }
  ASSERT_FALSE(h.app->provider_discovery->pending());
  ASSERT_EQ(h.app->provider_installations.size(), 5u);
  EXPECT_EQ(h.app->provider_installations[0].first, providers::ProviderCli::Codex);
  EXPECT_EQ(h.app->provider_installations[4].first, providers::ProviderCli::OpenCode);
  for (const auto& [cli, located] : h.app->provider_installations) EXPECT_FALSE(located);
  out = h.frame_at(16ms);
  EXPECT_FALSE(out.repaint_after);
  EXPECT_FALSE(h.frame_at(32ms).repaint_after);
  EXPECT_TRUE(h.app->status.empty());
}

// Frames until the manager has saved what changed and the frame asks for no repaint.
bool manager_at_rest(Harness& h) {
  const manager::ManagerRuntime& rt = manager_runtime(*h.app);
  const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
  for (;;) {
    const auto out = h.frame();
    if (!out.repaint_after && manager::is_settled(rt)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(out.repaint_after.value_or(10ms), 50ms));
  }
}

// A manager change is checked for automatic handoffs in the next second on the window's
// own wake (a check left to the next input started its save as the user pointed at a
// control), and once checked nothing more is asked. A runtime that cannot save, the
// demonstration's, never checks and so asks for nothing.
TEST(Frame, AManagerChangeWakesTheWindowForItsHandoffCheckOnlyWhereTheManagerSaves) {
  Harness h;
  ASSERT_TRUE(h.settle_discovery());
  manager::ManagerRuntime& rt = manager_runtime(*h.app);
  ASSERT_TRUE(rt.persistence);
  ASSERT_TRUE(manager_at_rest(h));
  manager::note_live_change(rt);
  const auto asked = h.frame().repaint_after;
  ASSERT_TRUE(asked);
  EXPECT_LE(*asked, 1000ms);
  EXPECT_TRUE(manager_at_rest(h));

  rt.persistence.reset();
  rt.demonstration = true;
  manager::note_live_change(rt);
  rt.dirty = false;
  EXPECT_FALSE(h.frame().repaint_after);
  EXPECT_FALSE(h.frame().repaint_after);
}

// The manager's steps as the frame runs them, each after the wait the manager asked (the
// agent below has no provider process, so the frame keeps it on the clock), until it has
// saved what changed and asks for nothing sooner than `beyond`.
bool manager_asks_nothing(App& app, std::chrono::milliseconds beyond = 0ms) {
  const manager::ManagerRuntime& rt = manager_runtime(app);
  const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
  for (;;) {
    const auto asked = run_manager_dispatch(app);
    if ((!asked || *asked > beyond) && manager::is_settled(rt)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(asked.value_or(10ms), 50ms));
  }
}

// An idle Codex agent ready for work, with no provider process behind it.
console::AgentConversation& add_idle_agent(App& app, manager::AgentId id, std::string name) {
  static const platform::SystemClock clock;
  console::AgentConversation c;
  c.console = console::new_conversation_console();
  c.display_name = std::move(name);
  c.group = {0, 0};
  c.auto_start = false;
  c.agent_id = id;
  auto& session = c.codex.emplace();
  session.clock = &clock;
  session.ready = session.ever_ready = true;
  session.thread_id = "thread-" + std::to_string(id);
  app.conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
  return as_structured(app.conversations.back().get())->conversation();
}

// A save's acknowledgement that comes while a run is under way is left to the next run.
// Taken by the run's own step, it left the runtime settled while what that run saw (the
// agent renamed while a save was written) was never recorded, and a check that waited for
// a settled runtime read the record before the change. The runs follow one another with
// no pause, so that the writer's acknowledgements land inside them.
TEST(Frame, AManagerSettledAfterARunHasRecordedWhatThatRunSaw) {
  Harness h;
  ASSERT_TRUE(h.settle_discovery());
  App& app = *h.app;
  manager::ManagerRuntime& rt = manager_runtime(app);
  ASSERT_TRUE(rt.persistence);
  console::AgentConversation& builder = add_idle_agent(app, 7, "Builder");
  // Each settling has a deadline of its own: a round's two saves may be slow on a busy
  // disk, and a round that would pass alone passes after a hundred others.
  const auto settle = [&] {
    const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
    do (void)run_manager_dispatch(app);
    while (!manager::is_settled(rt) && std::chrono::steady_clock::now() < give_up);
    return manager::is_settled(rt);
  };
  ASSERT_TRUE(settle());
  for (int round = 0; round < 100; ++round) {
    // The first name is recorded and handed to the writer; the second comes while it writes.
    builder.display_name = "Builder " + std::to_string(round);
    (void)run_manager_dispatch(app);
    ASSERT_TRUE(rt.pending_commit) << "round " << round << ": no save for the rename";
    builder.display_name = "Renamed " + std::to_string(round);
    ASSERT_TRUE(settle()) << "round " << round;
    const manager::AgentRecord* record = manager::find_agent(rt.snapshot, 7);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->display_name, builder.display_name) << "round " << round << ": settled with a stale name";
  }
}

// A manager whose saved state is as large as its size gate lets it be, with a task
// assigned to an idle agent: the step's dispatching of the assignment would pass the gate,
// so it is put back and waits in every frame that runs. Put back, it is no change to check
// for handoffs: once checked the window asks for no wake (it woke every second for ever,
// measuring the whole state each time), and a frame that comes a second later for any
// other reason asks for none either. (The handoff run that does not fit either waits a
// minute for its retry: that wake is the only one.)
TEST(Frame, AManagerWhoseWorkWaitsForRoomInItsSavedStateAsksForNoWakeOnceChecked) {
  Harness h;
  ASSERT_TRUE(h.settle_discovery());
  App& app = *h.app;
  manager::ManagerRuntime& rt = manager_runtime(app);
  ASSERT_TRUE(rt.persistence);
  add_idle_agent(app, 7, "Builder");
  h.frame();
  ASSERT_TRUE(manager_asks_nothing(app));
  const manager::AgentRecord* builder = manager::find_agent(rt.snapshot, 7);
  ASSERT_TRUE(builder && builder->active && !builder->busy && builder->session_id) << "an agent that takes work";

  manager::DeliveryId assignment = 0;
  auto filled = manager::save_gated_mutation(rt, [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
    const manager::GroupId room = app.settings.workspaces[0].group_ids[0];
    manager::CreateTaskCommand create;
    create.title = "Filler";
    create.description = "Filler";
    create.acceptance_criteria = "None";
    create.group_id = room;
    if (auto made = manager::apply_manager_command(s, std::nullopt, create, manager::wall_now_ms()); !made)
      return std::unexpected(made.error());
    manager::ManagedTask model = s.tasks.back();
    model.description.assign(65000, 'a');
    s.tasks.back() = model;
    const auto size = [&] { return manager::gate_snapshot_candidate(s).value(); };
    create.title = "Build";
    if (auto made = manager::apply_manager_command(s, std::nullopt, create, manager::wall_now_ms()); !made)
      return std::unexpected(made.error());
    const manager::ManagedTask build = s.tasks.back();
    if (auto assigned = manager::apply_manager_command(
            s, std::nullopt, manager::AssignTaskCommand{build.id, build.revision, 7}, manager::wall_now_ms());
        !assigned)
      return std::unexpected(assigned.error());
    assignment = s.deliveries.back().id;
    const std::uint64_t start = size();
    model.id = manager::next_manager_id(s);
    s.tasks.push_back(model);
    const std::uint64_t each = size() - start;
    for (std::uint64_t n = (manager::kSnapshotGateLimit - start) / each; n > 3; --n) {
      model.id = manager::next_manager_id(s);
      s.tasks.push_back(model);
    }
    while (size() + each <= manager::kSnapshotGateLimit) {
      model.id = manager::next_manager_id(s);
      s.tasks.push_back(model);
    }
    // A last one takes what is left to the limit, to the byte.
    model.id = manager::next_manager_id(s);
    model.description = "x";
    s.tasks.push_back(model);
    const std::uint64_t now = size();
    if (now > manager::kSnapshotGateLimit) return std::unexpected(std::string("overfilled"));
    s.tasks.back().description.append(manager::kSnapshotGateLimit - now, 'a');
    return {};
  });
  ASSERT_TRUE(filled) << filled.error();
  ASSERT_TRUE(rt.measured_size);
  ASSERT_EQ(rt.measured_size->bytes, manager::kSnapshotGateLimit);

  const auto waiting = [&] {
    const manager::Delivery* d = manager::find_delivery(rt.snapshot, assignment);
    return d && d->state == manager::DeliveryState::Queued && rt.storage_error.empty() &&
           rt.notice.starts_with("Manager work waits for room in the saved state");
  };
  ASSERT_TRUE(manager_asks_nothing(app, 3s)) << "the manager kept waking the window: " << rt.notice;
  ASSERT_TRUE(waiting()) << rt.notice << rt.storage_error;
  for (int second = 0; second < 3; ++second) {
    const std::uint64_t checked = rt.last_handoff_check;
    ASSERT_TRUE(kestrane::testing::eventually([&] { return manager::wall_now_seconds() != checked; }, 10ms, 5s));
    const auto asked = run_manager_dispatch(app);
    EXPECT_TRUE(!asked || *asked > 3s) << "second " << second << ": " << asked->count() << " ms";
    EXPECT_NE(rt.last_handoff_check, checked) << "the frame did not check again";
    EXPECT_TRUE(waiting()) << rt.notice;
  }
}

TEST(Settings, AFailedSaveIsReportedAndKeepsTheChange) {
  Harness h;
  h.file->save_error = "No space left on device (os error 28)";
  h.app->settings.campus_reduced_motion = true;
  h.app->save_settings_reporting();
  EXPECT_EQ(h.app->status, "Could not save workspace: No space left on device (os error 28)");
  EXPECT_TRUE(h.app->settings.campus_reduced_motion);
  h.file->save_error.reset();
  h.app->status.clear();
  h.app->save_settings_reporting();
  EXPECT_TRUE(h.app->status.empty());  // success leaves the status line alone
  ASSERT_EQ(h.file->saved.size(), 1u);
  EXPECT_TRUE(h.file->saved[0].campus_reduced_motion);
}

// A save that fails for real (a folder stands where "workspaces.json" goes, and the rename
// over it fails as a full disk fails it) says so in the status line, and memory keeps the
// change. Once the folder is gone, the next change that saves writes it too and takes that
// line away, whether it was saved at once or by the writer's thread: the user is not told
// that a save failed after one succeeded. A refusal that reports a failed write, its change
// undone, goes too. Every other status line is kept by a save that succeeds, as the status
// line's rule is: a refusal for another cause above all, also when it reads as a report.
TEST(Settings, ASaveThatSucceedsTakesAReportOfAnEarlierFailedSaveOutOfTheStatusLine) {
  namespace fs = std::filesystem;
  HarnessOnDisk disk("kestrane-status-after-save");
  const fs::path& file = disk.file;
  Harness& h = disk.h;
  App& app = *h.app;
  ASSERT_TRUE(app.saving_enabled);
  const auto flip = [](App& a) { a.settings.campus_reduced_motion = !a.settings.campus_reduced_motion; };
  struct Save {
    const char* how;
    std::function<void()> change;  // one change, saved
  };
  const Save saves[] = {
      {"at once", [&] {
         flip(app);
         app.save_settings_reporting();
       }},
      {"by the writer's thread", [&] {
         // A change kept in memory when its write fails, which says so.
         flip(app);
         defer_settings_save(app, DeferredSettingsChange{{}, [&app](const SettingsSaveOutcome& outcome) {
                                                           if (!outcome) app.report_unsaved_write(outcome.error().text);
                                                         }});
         flush_settings_saves(app);
         ASSERT_TRUE(h.frames_until([&] { return app.settings_writer->outstanding() == 0; }));
         h.frame();
       }},
  };
  for (const Save& save : saves) {
    SCOPED_TRACE(save.how);
    kestrane::testing::fail_next_save(file);
    save.change();
    EXPECT_TRUE(app.status.starts_with("Could not save workspace: ")) << app.status;
    fs::remove_all(file);
    save.change();
    EXPECT_EQ(app.status, "");
    EXPECT_EQ(disk.on_disk().campus_reduced_motion,
              app.settings.campus_reduced_motion);
  }
  // What a save that succeeds leaves as it is.
  for (const char* other : {"Select an active conversation in this workspace",
                            "Manager save failed; dispatch stopped: No space left on device (os error 28)",
                            "Could not create room: Is a directory (os error 21)"}) {
    app.status = other;
    for (const Save& save : saves) save.change();
    EXPECT_EQ(app.status, other);
  }
  // A refusal that reports the write which just failed, its change undone (as a room's
  // rename is), goes as well once a save succeeds: its cause was the write. One for
  // another cause stays, also in the words of a write's report.
  const std::string too_large = "Could not save workspace: " + std::string(store::kSettingsTooLarge);
  for (const Save& save : saves) {
    SCOPED_TRACE(save.how);
    kestrane::testing::fail_next_save(file);
    save.change();
    const std::string report = app.status;
    ASSERT_TRUE(report.starts_with("Could not save workspace: ")) << report;
    app.report_refusal(report);
    fs::remove_all(file);
    save.change();
    EXPECT_EQ(app.status, "");
    app.report_refusal(too_large);
    save.change();
    EXPECT_EQ(app.status, too_large);
    // After a write that failed, too: the refusal is not that write's report.
    kestrane::testing::fail_next_save(file);
    save.change();
    app.report_refusal(too_large);
    fs::remove_all(file);
    save.change();
    EXPECT_EQ(app.status, too_large);
  }
}

// The report of a failed write against the saves that succeed around it, in the order
// their tickets were taken and their reports came in. A success takes the line out only
// when its document was handed over after the failure: then it holds the change memory
// kept, or shows the write works again where the change was undone. An older document's
// success, reported after the failure, holds no kept change: memory has it and the file
// does not, so the line stays, else quitting would lose it with nothing said.
namespace report_order {

enum class Step {
  Hand,         // a change in memory handed to the writer's thread; its write ends, its report waits
  Collect,      // the frames take the writer's reports
  AtOnce,       // a change saved at once, kept in memory when the save fails
  UndoneAtOnce, // a room's rename saved at once, undone when the save fails
  Full,         // from now on every write fails, as on a full disk
  Free,         // the space is freed
  Hold,         // from now on each write of the writer's thread waits inside the file for a Pass
  Held,         // waits until a write of the writer's thread is held
  Pass,         // the held write goes on; waits until it has ended
  Take,         // one frame takes the reports in so far
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  bool line_stays;  // "Could not save workspace: …" is still the status line at the end
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReportOrder : public ::testing::TestWithParam<Case> {};

TEST_P(ReportOrder, ASuccessTakesTheReportOutOnlyWhenItsDocumentCameAfterTheFailure) {
  constexpr const char* kFull = "No space left on device (os error 28)";
  struct Disk {
    std::atomic<bool> full{false};
    std::atomic<int> writer_writes{0};  // writes the writer's thread ended
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int held = 0;    // writes of the writer's thread waiting inside the file
    int passes = 0;  // held writes let go and not yet gone on
  };
  const auto disk = std::make_shared<Disk>();
  Harness h;
  App& app = *h.app;
  h.frame();
  h.file->refuse_save = [disk, ui = std::this_thread::get_id()](const store::Settings&) -> std::optional<std::string> {
    const bool writer = std::this_thread::get_id() != ui;
    if (writer) {
      std::unique_lock lock(disk->mutex);
      ++disk->held;
      disk->changed.notify_all();
      disk->changed.wait(lock, [&] { return !disk->holding || disk->passes > 0; });
      if (disk->holding) --disk->passes;
      --disk->held;
    }
    const bool full = disk->full;
    if (writer) ++disk->writer_writes;
    if (full) return std::string(kFull);
    return std::nullopt;
  };
  const auto hold = [&](bool on) {
    std::lock_guard lock(disk->mutex);
    disk->holding = on;
    disk->changed.notify_all();
  };
  // Held writes are let go whatever the test ends with: the writer's thread, ended with
  // the harness, finishes the write under way first.
  struct Released {
    std::function<void()> release;
    ~Released() { release(); }
  } released{[&] { hold(false); }};
  const auto write_held = [&] {
    std::unique_lock lock(disk->mutex);
    return disk->changed.wait_for(lock, std::chrono::seconds(30), [&] { return disk->held > 0; });
  };
  int changes = 0;
  for (Step step : GetParam().steps) {
    const std::string change = "Change " + std::to_string(++changes);
    switch (step) {
      case Step::Hand: {
        const int writes = disk->writer_writes;
        app.settings.workspaces[0].groups[1] = change;
        defer_settings_save(app, DeferredSettingsChange{{}, [&app](const SettingsSaveOutcome& outcome) {
                                                          if (!outcome) app.report_unsaved_write(outcome.error().text);
                                                        }});
        flush_settings_saves(app);
        // While writes are held, its write waits (Held, Pass).
        if (disk->holding) break;
        // Its report waits in the channel until a frame takes it.
        ASSERT_TRUE(kestrane::testing::eventually([&] { return disk->writer_writes > writes; }));
        break;
      }
      case Step::Collect:
        ASSERT_TRUE(h.frames_until([&] { return app.settings_writer->outstanding() == 0; }));
        break;
      case Step::AtOnce:
        app.settings.workspaces[0].groups[1] = change;
        app.save_settings_reporting();
        break;
      case Step::UndoneAtOnce: {
        const store::Settings before = app.settings;
        apply_campus_action(app, campus::action::RenameRoom{2, change});
        if (disk->full) {
          ASSERT_EQ(app.settings, before);
        }
        break;
      }
      case Step::Full: disk->full = true; break;
      case Step::Free: disk->full = false; break;
      case Step::Hold: hold(true); break;
      case Step::Held:
        ASSERT_TRUE(write_held()) << "no write of the writer's thread is under way";
        break;
      case Step::Take: h.frame(); break;
      case Step::Pass: {
        ASSERT_TRUE(write_held()) << "no write of the writer's thread is under way";
        const int writes = disk->writer_writes;
        {
          std::lock_guard lock(disk->mutex);
          ++disk->passes;
          disk->changed.notify_all();
        }
        ASSERT_TRUE(kestrane::testing::eventually([&] { return disk->writer_writes > writes; }))
            << "the held write did not end";
        break;
      }
    }
  }
  const std::string line = std::string("Could not save workspace: ") + kFull;
  if (GetParam().line_stays) {
    EXPECT_EQ(app.status, line);
  } else {
    EXPECT_EQ(app.status, "");
    // What the line no longer says is true: the file holds what memory does.
    std::lock_guard lock(h.file->saved_mutex);
    ASSERT_FALSE(h.file->saved.empty());
    EXPECT_EQ(h.file->saved.back(), app.settings);
  }
}

using enum Step;
INSTANTIATE_TEST_SUITE_P(
    Tickets, ReportOrder,
    ::testing::Values(
        // The order: T1 handed over, T2 fails at once, T1's success comes in.
        Case{"OlderSuccessAfterAFailureAtOnce", {Hand, Full, AtOnce, Free, Collect}, true},
        Case{"TwoOlderSuccessesAfterAFailureAtOnce", {Hand, Hand, Full, AtOnce, Free, Collect}, true},
        Case{"OlderSuccessAfterAnUndoneFailure", {Hand, Full, UndoneAtOnce, Free, Collect}, true},
        Case{"OlderSuccessBeforeAFailureAtOnce", {Hand, Collect, Full, AtOnce, Free}, true},
        Case{"LaterDocumentAfterAFailureAtOnce", {Full, AtOnce, Free, Hand, Collect}, false},
        Case{"LaterDocumentAfterAnUndoneFailure", {Full, UndoneAtOnce, Free, Hand, Collect}, false},
        Case{"OlderSuccessThenASaveAtOnce", {Hand, Full, AtOnce, Free, Collect, AtOnce}, false},
        Case{"OlderSuccessThenAnotherDocument", {Hand, Full, AtOnce, Free, Collect, Hand, Collect}, false},
        Case{"LaterDocumentHandedBeforeTheOlderSuccessCameIn", {Hand, Full, AtOnce, Free, Hand, Collect}, false},
        Case{"FailureOnTheWritersThreadThenALaterDocument", {Full, Hand, Collect, Free, Hand, Collect}, false},
        Case{"FailureOnTheWritersThreadThenASaveAtOnce", {Full, Hand, Collect, Free, AtOnce}, false},
        Case{"FailureOnTheWritersThreadAlone", {Full, Hand, Collect, Free}, true},
        // The writer writes T1; a save at once (T2) is written beside it, its second write
        // T3 queued; T4 is handed over the next frame, while T3 is written. T3 fails and T4
        // succeeds: T4 holds T2's change and every later one. T3's report is taken while T4
        // is still written (the writer's thread sends its reports before it takes the next
        // document), as in a pass that takes both when T4's write ends between them.
        Case{"ASecondWriteFailsAndALaterDocumentSucceeds",
             {Hold, Hand, Held, AtOnce, Pass, Held, Full, Hand, Pass, Held, Take, Free, Pass, Collect}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace report_order

// A control drawn greyed and then not drawn leaves the trace with its state. The remote
// view's campus takes the state noted under a name for its own control ("remote-" and the
// name): a local control of that name that the frame does not draw is not traced enabled
// for it.
TEST(ControlTrace, AGreyedControlNotDrawnLeavesTheTraceAndIsNotTracedEnabled) {
  Harness h({"kestrane"}, nullptr, [](AppContext& c) { c.env = layout_trace_env; });
  App& app = *h.app;
  ASSERT_TRUE(h.settle_discovery());  // nothing located: the dialog greys every CLI's button
  const std::string name = "launch-cli-0";
  const std::string line = "agent-trace control " + name + " ";
  const auto traced_since = [&](std::size_t from) {
    std::vector<std::string> found;
    for (std::size_t i = from; i < h.lines->err.size(); ++i)
      if (h.lines->err[i].starts_with(line)) found.push_back(h.lines->err[i]);
    return found;
  };
  app.terminal_launch_dialog_open = true;
  h.frame();
  h.frame();
  ASSERT_TRUE(app.control_rects.contains(name));
  ASSERT_TRUE(app.disabled_controls.contains(name));
  const std::vector<std::string> greyed = traced_since(0);
  ASSERT_FALSE(greyed.empty());
  EXPECT_NE(greyed.back().find(" disabled"), std::string::npos) << greyed.back();

  app.terminal_launch_dialog_open = false;
  h.frame();
  EXPECT_FALSE(app.control_rects.contains(name));
  EXPECT_FALSE(app.disabled_controls.contains(name));
  // What the remote view's campus does to the state under the name, between the frames.
  {
    ui::DisabledControlsScope scope(&app.disabled_controls);
    ui::move_control_state(name, "remote-" + name);
  }
  const std::size_t from = h.lines->err.size();
  h.frame();
  h.frame();
  EXPECT_EQ(traced_since(from), std::vector<std::string>{});
  EXPECT_FALSE(app.control_rects.contains(name));

  // Drawn greyed again: it is in the trace, and nothing the trace says of it since calls
  // it enabled.
  app.terminal_launch_dialog_open = true;
  h.frame();
  h.frame();
  EXPECT_TRUE(app.control_rects.contains(name));
  EXPECT_TRUE(app.disabled_controls.contains(name));
  for (const std::string& said : traced_since(from)) EXPECT_NE(said.find(" disabled"), std::string::npos) << said;
}

// The trace says which text field has the keyboard and what it holds, by the name of the
// control noted over it, so that a window test types only once the field took the keys and
// reads back what they wrote; a key's field shows "*" for each character, as on the screen,
// and the key never reaches the trace. Escape lets the field go.
TEST(ControlTrace, TheFieldLineNamesTheFieldThatHasTheKeyboardAndWhatItHolds) {
  Harness h({"kestrane"}, nullptr, [](AppContext& c) { c.env = layout_trace_env; });
  App& app = *h.app;
  ASSERT_TRUE(h.settle_discovery());
  const auto field_lines = [&](std::size_t from) {
    std::vector<std::string> found;
    for (std::size_t i = from; i < h.lines->err.size(); ++i)
      if (h.lines->err[i].starts_with("agent-trace field ")) found.push_back(h.lines->err[i]);
    return found;
  };
  const auto newest_field = [&] {
    const std::vector<std::string> lines = field_lines(0);
    return lines.empty() ? std::string() : lines.back();
  };
  h.frame();
  EXPECT_EQ(newest_field(), "agent-trace field -");

  app.terminal_launch_dialog_open = true;
  h.frame();
  h.frame();
  ASSERT_NO_FATAL_FAILURE(click_control(h, app, "launch-executable"));
  EXPECT_EQ(newest_field(), "agent-trace field launch-executable \"\"");
  h.frame({ui::TextEvent{"/bin/sh"}});
  h.frame();
  EXPECT_EQ(newest_field(), "agent-trace field launch-executable \"/bin/sh\"");
  ASSERT_NO_FATAL_FAILURE(tap_escape(h));
  h.frame();
  EXPECT_EQ(newest_field(), "agent-trace field -");
  app.terminal_launch_dialog_open = false;

  // A window tall enough for a provider's key field to lie in view.
  h.height = 2400;
  app.show_application_settings = true;
  h.frame();
  h.frame();
  std::string key_field;
  for (const auto& [name, rect] : app.control_rects)
    if (name.starts_with("provider-key-") && rect[1] + rect[3] < h.height && key_field.empty()) key_field = name;
  ASSERT_FALSE(key_field.empty()) << "no key field in view on the settings page";
  const std::size_t from = h.lines->err.size();
  ASSERT_NO_FATAL_FAILURE(click_control(h, app, key_field));
  h.frame({ui::TextEvent{"sk-left-out"}});
  h.frame();
  EXPECT_EQ(newest_field(), "agent-trace field " + key_field + " \"***********\"");
  for (std::size_t i = from; i < h.lines->err.size(); ++i)
    EXPECT_EQ(h.lines->err[i].find("sk-left-out"), std::string::npos) << h.lines->err[i];
}

// A dialog's parts noted where it is drawn (the dialog frame's, through the trace's one
// path) leave the trace in the frame that no longer draws it, as the controls noted in it
// do: no test finds a closed dialog where it stood.
TEST(ControlTrace, AClosedDialogsPartsLeaveTheTrace) {
  struct Case {
    const char* dialog;
    bool App::*open;
  };
  for (const Case c : {Case{"exit-dialog", &App::exit_dialog_open}, Case{"workspace-settings", &App::workspace_settings_open}}) {
    SCOPED_TRACE(c.dialog);
    Harness h({"kestrane"}, nullptr, [](AppContext& context) { context.env = layout_trace_env; });
    App& app = *h.app;
    const std::string name = c.dialog;
    const std::vector<std::string> parts = {name, name + "-visible", name + "-body", name + "-content"};
    app.*c.open = true;
    h.frame();
    h.frame();
    for (const std::string& part : parts) ASSERT_TRUE(app.control_rects.contains(part)) << part << " was not noted";
    app.*c.open = false;
    h.frame();
    for (const auto& [traced, rect] : app.control_rects)
      EXPECT_FALSE(traced.starts_with(name)) << traced << " is traced after the dialog closed";
  }
}

// A control noted again, however long its name, costs no allocation, by each path that
// notes into the trace (a control's, its rectangle alone, a view's note through
// ui::note_control_rect) and the trace's pass.
TEST(ControlTrace, AControlNotedBeforeIsNotedAgainWithoutAnAllocation) {
  Harness h({"kestrane"}, nullptr, [](AppContext& context) { context.env = layout_trace_env; });
  App& app = *h.app;
  h.frame();
  const std::string name = "a-control-whose-name-is-longer-than-a-short-string";
  const std::string names[] = {name, name + "-place", name + "-view"};
  const ImRect rect(10, 20, 110, 40);
  ui::DisabledControlsScope scope(&app.disabled_controls, &app.control_rects, &app.control_passes);
  const auto note_each = [&] {
    note_control(app, names[0], rect);
    note_control_rect(app, names[1], rect);
    ui::note_control_rect(app.control_rects, names[2], std::optional<ImRect>(rect));
  };
  note_each();
  for (const std::string& noted : names) ASSERT_TRUE(app.control_rects.contains(noted)) << noted;
  ASSERT_EQ(kestrane::testing::counted_known_allocations(), kestrane::testing::kKnownAllocations);
  kestrane::testing::CountedAllocations counted;
  for (int pass = 0; pass < 2; ++pass) {
    note_each();
    ui::forget_undrawn_controls(app.control_rects, app.disabled_controls, app.control_passes);
  }
  EXPECT_EQ(counted.so_far(), 0u);
  for (const std::string& noted : names) EXPECT_TRUE(app.control_rects.contains(noted)) << noted;
}

TEST(CreateWorkspace, RefusalsKeepTheDialogAndTheDocument) {
  struct Case {
    std::string name, folder;
    const char* status;
  };
  const std::string existing = Harness().app->settings.workspaces[0].name;
  std::string lower = existing;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"   ", "/p", "Enter a workspace name up to 100 bytes"},
      {std::string(101, 'a'), "/p", "Enter a workspace name up to 100 bytes"},
      {"  " + lower + " ", "/p", "A workspace with that name already exists"},
      {"Fresh", "  ", "Choose a project folder"},
  };
  for (const auto& c : cases) {
    Harness h;
    const store::Settings before = h.app->settings;
    h.app->create_workspace_dialog_open = true;
    h.app->new_workspace_name = c.name;
    h.app->new_workspace_folder = c.folder;
    h.app->create_workspace_confirmed();
    EXPECT_EQ(h.app->forms.create_workspace_error, c.status) << c.name;
    EXPECT_EQ(h.app->status, "") << c.name;
    EXPECT_TRUE(h.app->create_workspace_dialog_open);
    EXPECT_EQ(h.app->new_workspace_name, c.name);
    EXPECT_EQ(h.app->settings, before);
    EXPECT_TRUE(h.file->saved.empty());
  }
}

TEST(CreateWorkspace, AppendsDefaultRoomsSelectsAndSaves) {
  Harness h;
  h.app->create_workspace_dialog_open = true;
  h.app->new_workspace_name = std::string(100, 'w');
  h.app->new_workspace_folder = " /srv/project ";
  h.app->create_workspace_confirmed();
  ASSERT_EQ(h.app->settings.workspaces.size(), 2u);
  const auto& ws = h.app->settings.workspaces[1];
  EXPECT_EQ(ws.directory, "/srv/project");
  EXPECT_EQ(ws.groups, (std::vector<std::string>{"Build", "Review", "Research"}));
  EXPECT_EQ(ws.seats, (std::vector<std::size_t>{4, 4, 6}));
  EXPECT_EQ(h.app->selected_workspace, 1u);
  EXPECT_FALSE(h.app->create_workspace_dialog_open);
  EXPECT_TRUE(h.app->new_workspace_name.empty());
  ASSERT_EQ(h.file->saved.size(), 1u);
  EXPECT_EQ(h.file->saved[0], h.app->settings);

  // A failed save puts the document back and keeps the dialog open.
  h.file->save_error = "Read-only file system (os error 30)";
  const store::Settings before = h.app->settings;
  h.app->create_workspace_dialog_open = true;
  h.app->new_workspace_name = "Second";
  h.app->create_workspace_confirmed();
  EXPECT_EQ(h.app->settings, before);
  EXPECT_EQ(h.app->forms.create_workspace_error, "Could not create workspace: Read-only file system (os error 30)");
  EXPECT_TRUE(h.app->create_workspace_dialog_open);
  // Closing the dialog clears its refusal.
  h.app->create_workspace_dialog_open = false;
  h.frame();
  EXPECT_EQ(h.app->forms.create_workspace_error, "");
}

}  // namespace
}  // namespace kestrane::app::testing
