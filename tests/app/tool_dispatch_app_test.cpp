// The receipt-backed agent tools in the window, headless, with the manager state saved
// beside the settings: Codex conversations over scripted transports call the tools as
// their model would, and the frames carry the calls through the dispatcher, the runtime's
// save gate and the write of manager-state.json.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "app/agent_tools.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/coordination_tools.h"
#include "app/host_commands.h"
#include "app/manager_host.h"
#include "app/tool_dispatch.h"
#include "app/workspace_inspection.h"
#include "codex/start.h"
#include "codex/support.h"
#include "json/digest.h"
#include "json/record.h"
#include "manager/engine/deliveries.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/runtime/field_moves.h"
#include "manager/runtime/runtime.h"
#include "plans/plans.h"
#include "support/temp_dir.h"
#include "tools/catalogue.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using json::Value;
using kestrane::testing::TempDir;

struct ManagedTools : ::testing::Test {
  TempDir root{"kestrane-tool-dispatch"};
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;
  std::vector<codex::testing::FakeTransport*> fakes;

  void SetUp() override {
    std::filesystem::create_directories(root / "project" / "plans");
    std::filesystem::create_directories(root / "config");
    std::ofstream(root / "project" / "plans" / "road-map.md") << "# Road map\n";
    file->where = root / "config" / "workspaces.json";
    file->load_result = MemorySettingsFile::Loaded{store::default_settings((root / "project").string()), false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    ASSERT_TRUE(app().manager);
    ASSERT_EQ(rt().storage_error, "");
    ASSERT_TRUE(h->settle_discovery());
  }
  void TearDown() override {
    if (h) h->app.reset();
  }
  App& app() { return *h->app; }
  manager::ManagerRuntime& rt() { return app().manager->runtime; }
  store::WorkspaceId workspace_id() { return app().settings.workspaces[0].id; }
  store::GroupId room_id() { return app().settings.workspaces[0].group_ids[0]; }

  // A ready Codex conversation (its thread exists) of the first room.
  std::size_t add_codex(const std::string& name, store::AgentId id, bool coordination = false) {
    codex::testing::FakeTransport* fake = nullptr;
    codex::CodexSessionOptions options;
    options.launcher = [&](const codex::LaunchCommand&, const std::string&, const codex::EnvPairs&)
        -> std::expected<std::unique_ptr<codex::CodexTransport>, std::string> {
      auto transport = std::make_unique<codex::testing::FakeTransport>();
      transport->capacity = 100000;
      fake = transport.get();
      return transport;
    };
    options.agent_tools = codex_agent_tools;
    auto session = codex::initialize_codex_session(codex::LaunchCommand{"/codex", {}}, (root / "project").string(),
                                                   {}, options);
    EXPECT_TRUE(session) << session.error();
    session->thread_id = "thread-" + std::to_string(id);
    session->ready = true;
    session->ever_ready = true;
    console::AgentConversation c;
    c.display_name = name;
    c.agent_id = id;
    c.coordination = coordination;
    c.codex.emplace(std::move(*session));
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
    fakes.push_back(fake);
    return app().conversations.size() - 1;
  }
  console::AgentConversation& conv(std::size_t i) { return as_structured(app().conversations[i].get())->conversation(); }

  bool frames_until(const std::function<bool()>& done) { return h->frames_until(done); }
  // Frames until the runtime recorded the conversation's session (its namespace exists).
  void until_namespace(std::size_t i) {
    ASSERT_TRUE(frames_until([&] { return caller_namespace(app(), tool_caller_of(app(), i)).has_value(); }));
  }
  void make_manager(store::AgentId agent, bool running = true) {
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
    auto made = manager::save_gated_mutation(rt(), [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
      if (auto set = manager::set_manager_role(s, manager::WorkspaceScope{workspace_id()}, agent, std::nullopt,
                                               std::nullopt);
          !set)
        return set;
      if (running) return manager::update_manager_run_state(s, agent, true);
      return {};
    });
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  }
  // "Lead", ready and the workspace's running manager.
  std::size_t add_manager(store::AgentId agent) {
    const std::size_t lead = add_codex("Lead", agent);
    until_namespace(lead);
    make_manager(agent);
    return lead;
  }
  // Gives the agent the first room's manager role, running.
  void make_room_manager(store::AgentId agent) {
    auto made = manager::save_gated_mutation(rt(), [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
      if (auto set = manager::set_manager_role(s, manager::GroupScope{workspace_id(), room_id()}, agent, std::nullopt,
                                               std::nullopt);
          !set)
        return set;
      return manager::update_manager_run_state(s, agent, true);
    });
    ASSERT_TRUE(made) << made.error();
  }
  // Frames until the dispatch cycle sent the worker its assignment (after its save); then
  // the worker's turn begins, as its provider would tell.
  void begin_assigned_turn(store::AgentId worker) {
    manager::DeliveryId sent_id = 0;
    ASSERT_TRUE(frames_until([&] {
      for (const auto& d : rt().snapshot.deliveries)
        if (d.target_agent_id == worker && d.state == manager::DeliveryState::Sent) sent_id = d.id;
      return sent_id != 0 && manager::is_settled(rt());
    }));
    auto started = manager::save_gated_mutation(rt(), [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
      auto begun = manager::apply_agent_session_event(s, {worker, 1, manager::TurnStartedEvent{sent_id, "turn-1"}},
                                                      manager::wall_now_ms());
      if (!begun) return manager::refuse(begun.error());
      return {};
    });
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  }
  // The answer the fake transport of conversation i wrote for the request id.
  std::optional<Value> answer(std::size_t i, int id) {
    for (const auto& w : fakes[i]->written)
      if (w.contains("id") && w["id"] == id && w.contains("result")) return w;
    return std::nullopt;
  }
  Value wait_answer(std::size_t i, int id) {
    std::optional<Value> found;
    EXPECT_TRUE(frames_until([&] { return (found = answer(i, id)).has_value(); })) << "no answer " << id;
    return found.value_or(Value());
  }
  static std::string text_of(const Value& a) { return a.dump(); }
};

Value create_task_arguments(store::GroupId room) {
  return Value{{"command",
                {{"op", "create_task"},
                 {"title", "Parser"},
                 {"description", "Parse the input."},
                 {"acceptance_criteria", "Tests pass."},
                 {"group_id", room},
                 {"reviewer_id", nullptr},
                 {"parent_task_id", nullptr},
                 {"expected_parent_revision", nullptr},
                 {"dependencies", Value::array()}}}};
}

TEST_F(ManagedTools, AManagersCallIsAnsweredOnceItsReceiptIsSavedAndAReplayActsNoMore) {
  const std::size_t lead = add_manager(901);
  conv(lead).codex->tool_calls.push_back({"task-1", "kestrane_task", create_task_arguments(room_id()), 40});
  dispatch_agent_tools(app());
  // Applied, but not answered before the manager state is written.
  EXPECT_EQ(pending_answer_count(app()), 1u);
  EXPECT_FALSE(answer(lead, 40));
  EXPECT_FALSE(manager::is_settled(rt()));
  const Value first = wait_answer(lead, 40);
  EXPECT_EQ(first["result"]["success"], true) << text_of(first);
  EXPECT_NE(text_of(first).find("Created task"), std::string::npos) << text_of(first);
  EXPECT_EQ(rt().snapshot.tasks.size(), 1u);
  EXPECT_EQ(rt().snapshot.receipts.size(), 1u);
  // The same call again (a retry after an uncertain answer) is answered from its receipt.
  conv(lead).codex->tool_calls.push_back({"task-1", "kestrane_task", create_task_arguments(room_id()), 41});
  const Value again = wait_answer(lead, 41);
  EXPECT_EQ(again["result"]["success"], true) << text_of(again);
  EXPECT_EQ(rt().snapshot.tasks.size(), 1u);
}

TEST_F(ManagedTools, APausedManagerIsRefusedItsMessagesButNotItsReports) {
  const std::size_t lead = add_codex("Lead", 902);
  add_codex("Builder", 903);
  until_namespace(lead);
  make_manager(902, false);
  conv(lead).codex->tool_calls.push_back(
      {"m-1", "kestrane_message", Value{{"agent", "Builder"}, {"text", "Start on the parser"}}, 50});
  const Value message = wait_answer(lead, 50);
  EXPECT_EQ(message["result"]["success"], false);
  EXPECT_NE(text_of(message).find("Manager is paused; resume it before performing actions"), std::string::npos)
      << text_of(message);
  conv(lead).codex->tool_calls.push_back(
      {"r-1", "kestrane_report", Value{{"operation", "update_step"}, {"step_index", 0}, {"state", "done"}}, 51});
  const Value report = wait_answer(lead, 51);
  EXPECT_EQ(report["result"]["success"], false);
  EXPECT_EQ(text_of(report).find("Manager is paused"), std::string::npos) << text_of(report);
}

TEST_F(ManagedTools, AStoppedSessionIsRefusedEvenItsResults) {
  const std::size_t lead = add_codex("Lead", 904);
  until_namespace(lead);
  conv(lead).stopped = true;
  auto result = execute_kestrane_tool(app(), lead, manager::ToolCall{"r", "kestrane_result", Value{{"call_id", "x"}}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Agent session is stopped");
}

TEST_F(ManagedTools, AStorageErrorRefusesBeforeAnyEffectAndLeavesNoReceipt) {
  const std::size_t lead = add_manager(905);
  rt().storage_error = "disk full";
  auto refused = execute_kestrane_tool(app(), lead, manager::ToolCall{"t", "kestrane_task", create_task_arguments(room_id())});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), manager::kGateRefusal);
  EXPECT_TRUE(rt().snapshot.tasks.empty());
  EXPECT_TRUE(rt().snapshot.receipts.empty());
  rt().storage_error.clear();
}

// Through the dispatcher the agent hears the same refusal, not an open outcome, and the
// same call ID acts once the state can be saved again.
TEST_F(ManagedTools, UnderAStorageErrorTheAgentHearsTheRefusalAndTheSameIdRunsLater) {
  const std::size_t lead = add_manager(915);
  rt().storage_error = "disk full";
  conv(lead).codex->tool_calls.push_back({"task-1", "kestrane_task", create_task_arguments(room_id()), 46});
  dispatch_agent_tools(app());  // takes the call
  dispatch_agent_tools(app());  // answers it
  rt().storage_error.clear();
  auto refused = answer(lead, 46);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["result"]["success"], false);
  EXPECT_EQ((*refused)["result"]["contentItems"][0]["text"], manager::kGateRefusal) << text_of(*refused);
  EXPECT_TRUE(rt().snapshot.tasks.empty());

  conv(lead).codex->tool_calls.push_back({"task-1", "kestrane_task", create_task_arguments(room_id()), 47});
  const Value later = wait_answer(lead, 47);
  EXPECT_EQ(later["result"]["success"], true) << text_of(later);
  EXPECT_EQ(rt().snapshot.tasks.size(), 1u);
}

TEST_F(ManagedTools, AManagersInspectionIsServedByItsWorkerAndAThirdWaits) {
  const std::size_t lead = add_codex("Lead", 906);
  add_codex("Builder", 907);
  until_namespace(lead);
  make_manager(906);
  conv(lead).codex->tool_calls.push_back({"i-1", "kestrane_inspect", Value::object(), 60});
  const Value inspected = wait_answer(lead, 60);
  EXPECT_EQ(inspected["result"]["success"], true) << text_of(inspected).substr(0, 400);
  EXPECT_EQ(pending_inspection_count(app()), 0u);
  // Admission refuses a third while two are pending, before any other check.
  auto third = start_workspace_inspection(app(), 2, lead, manager::ToolCall{"i-3", "kestrane_inspect", Value::object()});
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), kTwoInspectionsRunning);
  // A worker without a role hears that inspections are for managers.
  auto worker = start_workspace_inspection(app(), 0, 1, manager::ToolCall{"i-4", "kestrane_inspect", Value::object()});
  ASSERT_FALSE(worker);
  EXPECT_TRUE(worker.error() == kInspectionNoManagerRole ||
              worker.error().starts_with("Durable receipt namespace is initializing"))
      << worker.error();
}

TEST_F(ManagedTools, TwentyCallsOfAMillisecondEachAreServedFourAFrameInTurn) {
  for (int i = 0; i < 20; ++i) {
    const std::size_t c = add_codex("Peer " + std::to_string(i), 1000 + i, true);
    // A plan read is answered in the pass that takes it (a listing goes to the plans worker).
    conv(c).codex->tool_calls.push_back(
        {"p", "kestrane_plan", Value{{"operation", "read"}, {"name", "road-map"}}, 70});
  }
  // Each answered call takes a millisecond of the dispatcher's clock.
  const auto base = std::chrono::steady_clock::now();
  auto served = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < 20; ++i) n += answer(i, 70).has_value();
    return n;
  };
  auto clock = [&] { return base + std::chrono::milliseconds(served()); };
  app().tool_dispatch_next = 0;
  EXPECT_TRUE(dispatch_agent_tools(app(), clock));
  EXPECT_EQ(served(), 4u);
  EXPECT_TRUE(answer(3, 70));
  EXPECT_FALSE(answer(4, 70));
  EXPECT_EQ(app().tool_dispatch_next, 4u);
  EXPECT_TRUE(dispatch_agent_tools(app(), clock));
  EXPECT_EQ(served(), 8u);
  EXPECT_TRUE(answer(7, 70));
  for (int frame = 0; frame < 3; ++frame) dispatch_agent_tools(app(), clock);
  EXPECT_EQ(served(), 20u);
  EXPECT_EQ((*answer(19, 70))["result"]["success"], true);
}

TEST_F(ManagedTools, AnOptedInCodexAgentLaunchesCodexWorkersWithoutAManager) {
  const std::size_t caller = add_codex("Coordinator", 950, true);
  app().provider_installations = {{providers::ProviderCli::Codex, providers::Command{"/bin/true", {}}}};
  const std::string room = app().settings.workspaces[0].groups[0];
  conv(caller).codex->tool_calls.push_back(
      {"l-1", "kestrane_launch", Value{{"name", "Helper"}, {"group", room}, {"count", 2}, {"task", "Tidy the docs"}}, 80});
  dispatch_agent_tools(app());
  auto launched = answer(caller, 80);
  ASSERT_TRUE(launched);
  EXPECT_EQ((*launched)["result"]["success"], true) << text_of(*launched);
  EXPECT_NE(text_of(*launched).find("Helper 2"), std::string::npos) << text_of(*launched);
  ASSERT_EQ(app().conversations.size(), 3u);
  EXPECT_EQ(app().conversations[1]->name(), "Helper 1");
  EXPECT_TRUE(conv(1).coordination);
  EXPECT_EQ(conv(1).pending_prompt.value_or(""), "Task delegated by Coordinator (agent-provided task):\nTidy the docs");
  // The same names again are refused before any desk is added.
  const auto seats = app().settings.workspaces[0].seats;
  conv(caller).codex->tool_calls.push_back(
      {"l-2", "kestrane_launch", Value{{"name", "Helper"}, {"group", room}, {"count", 2}, {"task", "Again"}}, 81});
  dispatch_agent_tools(app());
  auto refused = answer(caller, 81);
  ASSERT_TRUE(refused);
  EXPECT_NE(text_of(*refused).find("An agent with that name already exists"), std::string::npos) << text_of(*refused);
  EXPECT_EQ(app().settings.workspaces[0].seats, seats);
  // An ACP worker takes a model as its pending choice; Codex checks it against the caller's list.
  conv(caller).codex->tool_calls.push_back({"l-3", "kestrane_launch",
                                            Value{{"name", "Other"}, {"group", room}, {"model", "no-such-model"},
                                                  {"task", "Go"}},
                                            82});
  dispatch_agent_tools(app());
  auto model = answer(caller, 82);
  ASSERT_TRUE(model);
  EXPECT_NE(text_of(*model).find("Model is not in the provider catalogue"), std::string::npos) << text_of(*model);
  app().provider_installations.push_back({providers::ProviderCli::OpenCode, providers::Command{"/bin/true", {}}});
  conv(caller).codex->tool_calls.push_back({"l-4", "kestrane_launch",
                                            Value{{"provider", "opencode"}, {"name", "Other"}, {"group", room},
                                                  {"model", "no-such-model"}, {"task", "Go"}},
                                            83});
  dispatch_agent_tools(app());
  auto acp = answer(caller, 83);
  ASSERT_TRUE(acp);
  EXPECT_EQ((*acp)["result"]["success"], true) << text_of(*acp);
  ASSERT_EQ(app().conversations.size(), 4u);
  EXPECT_EQ(app().conversations[3]->name(), "Other");
  EXPECT_EQ(conv(3).provider_kind, store::ProviderKind::OpenCode);
  EXPECT_EQ(conv(3).model, "no-such-model");
}

TEST_F(ManagedTools, AStorageErrorBeforeTheWriteLeavesTheAnswerUncertain) {
  const std::size_t lead = add_manager(908);
  conv(lead).codex->tool_calls.push_back({"task-9", "kestrane_task", create_task_arguments(room_id()), 45});
  dispatch_agent_tools(app());
  ASSERT_EQ(pending_answer_count(app()), 1u);
  rt().storage_error = "disk full";
  dispatch_agent_tools(app());
  auto uncertain = answer(lead, 45);
  ASSERT_TRUE(uncertain);
  // The Codex answer points at the receipt, whose outcome is open.
  EXPECT_EQ((*uncertain)["result"]["success"], false);
  EXPECT_NE(text_of(*uncertain).find("\\\"class\\\":\\\"uncertain\\\""), std::string::npos) << text_of(*uncertain);
  rt().storage_error.clear();
}

TEST_F(ManagedTools, AManagersLaunchNeedsTheProviderInstalledAndNeverStopsItself) {
  const std::size_t lead = add_manager(909);
  app().provider_installations.clear();
  const std::string room = app().settings.workspaces[0].groups[0];
  auto kiro = execute_kestrane_tool(
      app(), lead,
      manager::ToolCall{"l", "kestrane_launch",
                        Value{{"provider", "kiro"}, {"name", "K"}, {"group", room}, {"task", "Go"}}});
  ASSERT_FALSE(kiro);
  EXPECT_EQ(kiro.error(), "Kiro CLI is not installed; use Providers & installations");
  auto invalid = execute_kestrane_tool(
      app(), lead, manager::ToolCall{"l2", "kestrane_launch", Value{{"provider", "kiro"}, {"name", "K"}, {"count", 0}}});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().text.find("not installed"), std::string::npos) << invalid.error();
  auto self = execute_kestrane_tool(
      app(), lead,
      manager::ToolCall{"s", "kestrane_agent", Value{{"operation", "stop"}, {"agent", "Lead"}, {"reason", "done"}}});
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error(), "A manager cannot stop or interrupt its own running turn; no effect");
}

TEST_F(ManagedTools, ACollaborationEditAgainstAStaleRevisionChangesNothing) {
  const std::size_t lead = add_codex("Lead", 910);
  add_codex("Builder", 911);
  until_namespace(lead);
  make_manager(910);
  const store::Graph before = app().settings.workspaces[0].collaboration;
  auto stale = execute_kestrane_tool(
      app(), lead,
      manager::ToolCall{"c", "kestrane_collaboration",
                        Value{{"operation", "set_roles"}, {"agent", "Builder"}, {"roles", Value::array({"reviewer"})},
                              {"expected_revision", std::string(64, '0')}}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(),
            "Workspace changed; call kestrane_inspect and retry with its current workspace_configuration_revision");
  EXPECT_EQ(app().settings.workspaces[0].collaboration, before);
}

TEST_F(ManagedTools, TheCoordinationToolsCheckTheirArguments) {
  const std::size_t caller = add_codex("Coordinator", 960, true);
  const std::size_t peer = add_codex("Peer", 961, true);
  conv(peer).codex->ready = true;
  conv(peer).codex->environment_ready = true;
  auto call = [&](std::string tool, Value arguments) {
    return run_coordination_tool(app(), caller, manager::ToolCall{"c", std::move(tool), std::move(arguments)});
  };
  EXPECT_EQ(call("kestrane_inspect", Value{{"x", 1}}).error(), "Inspect takes no arguments");
  EXPECT_EQ(call("kestrane_inspect", nullptr).error(), "Inspect takes no arguments");
  auto looked = call("kestrane_inspect", Value::object());
  ASSERT_TRUE(looked) << looked.error();
  EXPECT_TRUE(looked->contains("agents") && looked->contains("groups") && looked->contains("plans") &&
              looked->contains("workspace"));
  EXPECT_EQ(looked->size(), 4u);
  EXPECT_EQ(call("kestrane_message", Value{{"agent", "Peer"}, {"text", std::string(16385, 'a')}}).error(),
            "Message must be nonempty and at most 16 KiB");
  EXPECT_EQ(call("kestrane_message", Value{{"agent", "Peer"}, {"text", " \n "}}).error(),
            "Message must be nonempty and at most 16 KiB");
  EXPECT_EQ(call("kestrane_message", Value{{"agent", "Coordinator"}, {"text", "hi"}}).error(),
            "An agent cannot message itself");
  EXPECT_EQ(call("kestrane_message", Value{{"agent", "Nobody"}, {"text", "hi"}}).error(),
            "Opted-in recipient not found in this workspace");
  auto sent = call("kestrane_message", Value{{"agent", "Peer"}, {"text", std::string(16384, 'a')}});
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["status"], "queued");
  EXPECT_EQ(call("kestrane_task", Value::object()).error(), "Unknown Kestrane tool");
  // 30 active processes and 3 more are over the limit.
  for (int i = 0; i < 28; ++i) app().conversations.push_back(idle_conversation("Idle " + std::to_string(i), 2000 + i, 0, 0));
  const std::string room = app().settings.workspaces[0].groups[0];
  EXPECT_EQ(call("kestrane_launch", Value{{"name", "W"}, {"group", room}, {"count", 3}, {"task", "t"}}).error(),
            "Requested launch exceeds the 32 active-agent limit");
  EXPECT_EQ(call("kestrane_launch", Value{{"name", "W"}, {"group", "No such room"}, {"count", 2}, {"task", "t"}}).error(),
            "Room does not exist in this workspace");
  EXPECT_EQ(call("kestrane_launch", Value{{"name", "W"}, {"group", room}, {"room_manager", true}, {"task", "t"}}).error(),
            "Only workspace managers can create room managers");
}

TEST_F(ManagedTools, ALaunchWithSavingDisabledLeavesTheSettingsFileAlone) {
  const std::size_t caller = add_codex("Coordinator", 970, true);
  app().provider_installations = {{providers::ProviderCli::Codex, providers::Command{"/bin/true", {}}}};
  app().saving_enabled = false;
  const std::size_t saves = file->saved.size();
  const std::string room = app().settings.workspaces[0].groups[0];
  auto launched = run_coordination_tool(
      app(), caller,
      manager::ToolCall{"l", "kestrane_launch", Value{{"name", "Solo"}, {"group", room}, {"task", "Alone"}}});
  // A launch that fits the room's desks starts unsaved.
  ASSERT_TRUE(launched) << launched.error();
  EXPECT_EQ((*launched)["status"], "starting");
  EXPECT_EQ(file->saved.size(), saves);
  // One that must add desks needs storage: refused, nothing started, no desk added.
  const std::size_t conversations = app().conversations.size();
  const auto seats = app().settings.workspaces[0].seats;
  auto crew = run_coordination_tool(
      app(), caller,
      manager::ToolCall{"l2", "kestrane_launch", Value{{"name", "Crew"}, {"group", room}, {"count", 4}, {"task", "Dig"}}});
  ASSERT_FALSE(crew);
  EXPECT_EQ(crew.error(), "Resolve workspace storage before adding agent slots");
  EXPECT_EQ(app().conversations.size(), conversations);
  EXPECT_EQ(app().settings.workspaces[0].seats, seats);
  EXPECT_EQ(file->saved.size(), saves);
}

// The whole way through: a manager inspects its workspace through the control center,
// launches a worker, creates a task and assigns it; the worker declares its steps against
// a plan, reports one done and submits its result. Every call is sent twice with the same
// request ID, as an agent retries after a lost answer, and acts once. The dispatch cycle
// sends the assignment to the worker's session; the fake provider's turn start is told
// to the runtime by the test.
TEST_F(ManagedTools, AManagerAndItsWorkerCarryATaskThroughOnceEachEvenWhenRetried) {
  const std::size_t lead = add_codex("Lead", 920);
  const std::size_t builder = add_codex("Builder", 921);
  until_namespace(lead);
  until_namespace(builder);
  make_manager(920);
  // Always available: an on-demand run would end once its (empty) run is done.
  ASSERT_TRUE(manager::save_gated_mutation(rt(), [](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
    manager::find_manager_role(s, 920)->policy.mode = manager::ManagerMode::AlwaysAvailable;
    return {};
  }));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  app().provider_installations = {{providers::ProviderCli::Codex, providers::Command{"/bin/true", {}}}};
  int request = 100;
  // Each call twice under one call ID; both answers must be equal.
  auto call_twice = [&](std::size_t who, const std::string& id, const std::string& tool, const Value& arguments) {
    conv(who).codex->tool_calls.push_back({id, tool, arguments, ++request});
    const Value first = wait_answer(who, request);
    conv(who).codex->tool_calls.push_back({id, tool, arguments, ++request});
    const Value second = wait_answer(who, request);
    EXPECT_EQ(first["result"], second["result"]) << tool;
    EXPECT_EQ(first["result"]["success"], true) << text_of(first);
    auto body = json::read_json_value(first["result"]["contentItems"][0]["text"].get<std::string>());
    return body ? *body : Value();
  };
  const std::string room = app().settings.workspaces[0].groups[0];

  // An inspection acts on nothing; once is enough.
  conv(lead).codex->tool_calls.push_back({"look", "kestrane_inspect", Value{{"view", "control_center"}}, ++request});
  const Value center = wait_answer(lead, request);
  EXPECT_EQ(center["result"]["success"], true) << text_of(center).substr(0, 300);
  EXPECT_NE(text_of(center).find("agents"), std::string::npos) << text_of(center).substr(0, 300);

  call_twice(lead, "launch", "kestrane_launch",
             Value{{"provider", "codex"}, {"name", "Helper"}, {"group", room}, {"task", "Write the docs"}});
  EXPECT_EQ(rt().snapshot.launches.size(), 1u);

  const Value created = call_twice(lead, "create", "kestrane_task", create_task_arguments(room_id()));
  ASSERT_EQ(rt().snapshot.tasks.size(), 1u) << created.dump();
  const manager::TaskId task = rt().snapshot.tasks[0].id;
  const Value assign{{"command",
                      {{"op", "assign_task"},
                       {"task_id", task},
                       {"expected_task_revision", rt().snapshot.tasks[0].revision},
                       {"agent_id", 921}}}};
  call_twice(lead, "assign", "kestrane_task", assign);
  std::size_t assignments = 0;
  for (const auto& d : rt().snapshot.deliveries) assignments += d.target_agent_id == 921;
  EXPECT_EQ(assignments, 1u);

  // The dispatch cycle sends the assignment after its save; the worker's turn begins.
  ASSERT_NO_FATAL_FAILURE(begin_assigned_turn(921));

  const auto& t = rt().snapshot.tasks[0];
  call_twice(builder, "steps", "kestrane_report",
             Value{{"operation", "declare_steps"},
                   {"task_id", task},
                   {"attempt", t.attempt},
                   {"expected_task_revision", t.revision},
                   {"steps", Value::array({Value{{"label", "Write the parser"}}})},
                   {"implementation_plan", Value{{"name", "road-map"}}}});
  call_twice(builder, "step-0", "kestrane_report",
             Value{{"operation", "update_step"}, {"step_index", 0}, {"state", "done"}});
  const auto& now = rt().snapshot.tasks[0];
  const Value submitted = call_twice(builder, "submit", "kestrane_report",
                                     Value{{"operation", "submit"},
                                           {"task_id", task},
                                           {"attempt", now.attempt},
                                           {"expected_task_revision", now.revision},
                                           {"summary", "The parser is written."}});
  EXPECT_EQ(submitted["status"], "awaiting_review") << submitted.dump();
  EXPECT_EQ(rt().snapshot.tasks.size(), 1u);
  EXPECT_EQ(rt().snapshot.launches.size(), 1u);
}

// A worker's declare_steps naming its implementation plan: the frame that takes the call
// hands the plan read to the plans worker and answers nothing; the answer comes once the
// plan is read, a missing plan is refused with its text, and the worker's calls behind it
// wait, so its answers keep their order.
TEST_F(ManagedTools, ADeclaredImplementationPlanIsReadOnThePlansWorkerAndTheCallsBehindWait) {
  const std::size_t lead = add_codex("Lead", 960);
  const std::size_t builder = add_codex("Builder", 961);
  until_namespace(lead);
  until_namespace(builder);
  make_manager(960);
  ASSERT_TRUE(execute_kestrane_tool(app(), lead, manager::ToolCall{"t", "kestrane_task", create_task_arguments(room_id())}));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  const manager::TaskId task = rt().snapshot.tasks[0].id;
  ASSERT_TRUE(execute_kestrane_tool(app(), lead,
                                    manager::ToolCall{"a", "kestrane_task",
                                                      Value{{"command",
                                                             {{"op", "assign_task"},
                                                              {"task_id", task},
                                                              {"expected_task_revision", rt().snapshot.tasks[0].revision},
                                                              {"agent_id", 961}}}}}));
  ASSERT_NO_FATAL_FAILURE(begin_assigned_turn(961));

  const auto& t = rt().snapshot.tasks[0];
  auto declare = [&](const std::string& plan) {
    return Value{{"operation", "declare_steps"},
                 {"task_id", task},
                 {"attempt", t.attempt},
                 {"expected_task_revision", t.revision},
                 {"steps", Value::array({Value{{"label", "Write the parser"}}})},
                 {"implementation_plan", Value{{"name", plan}}}};
  };
  auto& calls = conv(builder).codex->tool_calls;
  calls.push_back({"steps-missing", "kestrane_report", declare("no-such-plan"), 300});
  calls.push_back({"steps", "kestrane_report", declare("road-map"), 301});
  calls.push_back({"step-0", "kestrane_report", Value{{"operation", "update_step"}, {"step_index", 0}, {"state", "done"}},
                   302});
  dispatch_agent_tools(app());
  EXPECT_FALSE(answer(builder, 300)) << "the plan was read in the frame that took the call";
  EXPECT_EQ(pending_plan_read_count(app()), 1u);
  EXPECT_EQ(calls.size(), 2u) << "only the first call is taken";

  const Value missing = wait_answer(builder, 300);
  EXPECT_EQ(missing["result"]["success"], false) << text_of(missing);
  EXPECT_NE(text_of(missing).find("Implementation plan was not found; create plans/<name>.md with kestrane_plan or "
                                  "ordinary file tools first"),
            std::string::npos)
      << text_of(missing);
  const Value declared = wait_answer(builder, 301);
  EXPECT_EQ(declared["result"]["success"], true) << text_of(declared);
  const Value updated = wait_answer(builder, 302);
  EXPECT_EQ(updated["result"]["success"], true) << text_of(updated);
  // The plan the worker read is the task's implementation spec, at the file's revision.
  const manager::ManagedTask& now = rt().snapshot.tasks[0];
  ASSERT_EQ(now.plan_links.size(), 1u);
  EXPECT_EQ(now.plan_links[0].name, "road-map");
  EXPECT_EQ(now.plan_links[0].role, plans::PlanLinkRole::ImplementationSpec);
  EXPECT_EQ(now.plan_links[0].pinned_content_revision, plans::plan_revision("# Road map\n"));
  // Answered in the order the calls came.
  std::vector<int> order;
  for (const auto& w : fakes[builder]->written)
    if (w.contains("result") && w.contains("id") && w["id"].is_number() && w["id"].get<int>() >= 300)
      order.push_back(w["id"].get<int>());
  EXPECT_EQ(order, (std::vector<int>{300, 301, 302}));
  EXPECT_EQ(pending_plan_read_count(app()), 0u);
}

TEST_F(ManagedTools, TheTaskFieldToolChecksItsArgumentsAndTheTask) {
  const std::size_t lead = add_manager(930);
  auto field = [&](Value arguments) {
    return execute_kestrane_tool(app(), lead, manager::ToolCall{"f", "kestrane_task_field", std::move(arguments)});
  };
  EXPECT_EQ(field(Value::array()).error(), "kestrane_task_field expects an object");
  EXPECT_EQ(field(Value{{"task_id", 1}}).error(), "Supply action");
  EXPECT_EQ(field(Value{{"action", "reinline"}, {"task_id", 1}, {"expected_task_revision", 1}, {"field", "Description"}})
                .error(),
            "Choose description or acceptance_criteria");
  EXPECT_EQ(field(Value{{"action", "reinline"}, {"task_id", 77}, {"expected_task_revision", 1}, {"field", "description"}})
                .error(),
            "Task not found in this workspace");
}

// A manager's message, queued by the tool as a delivery, is sent by the dispatch cycle
// after its save: the recipient's Codex session is asked to start a turn carrying it.
TEST_F(ManagedTools, AManagersMessageReachesTheRecipientsSession) {
  const std::size_t lead = add_codex("Lead", 946);
  const std::size_t builder = add_codex("Builder", 947);
  until_namespace(lead);
  until_namespace(builder);
  make_manager(946);
  conv(lead).codex->tool_calls.push_back(
      {"m-1", "kestrane_message", Value{{"agent", "Builder"}, {"text", "Start on the parser"}}, 80});
  const Value answered = wait_answer(lead, 80);
  EXPECT_EQ(answered["result"]["success"], true) << text_of(answered);
  auto turn_start = [&]() -> std::optional<Value> {
    for (const auto& w : fakes[builder]->written)
      if (w.value("method", "") == "turn/start" && w.dump().find("Start on the parser") != std::string::npos) return w;
    return std::nullopt;
  };
  ASSERT_TRUE(frames_until([&] { return turn_start().has_value(); })) << "no turn/start for the message";
  bool sent = false;
  for (const auto& d : rt().snapshot.deliveries)
    sent = sent || (d.target_agent_id == 947 && d.state == manager::DeliveryState::Sent);
  EXPECT_TRUE(sent);
  // The sender's own session was not asked for a turn with it.
  for (const auto& w : fakes[lead]->written)
    EXPECT_FALSE(w.value("method", "") == "turn/start" && w.dump().find("Start on the parser") != std::string::npos);
}

// A room manager may not stop a manager of its room; the workspace manager keeps running.
TEST_F(ManagedTools, ARoomManagerCannotStopAManagerInItsRoom) {
  const std::size_t room_lead = add_codex("Room lead", 941);
  const std::size_t lead = add_codex("Lead", 942);
  until_namespace(room_lead);
  until_namespace(lead);
  make_manager(942);
  ASSERT_NO_FATAL_FAILURE(make_room_manager(941));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  auto refused = execute_kestrane_tool(
      app(), room_lead,
      manager::ToolCall{"s", "kestrane_agent", Value{{"operation", "stop"}, {"agent", "Lead"}, {"reason", "done"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Only the workspace manager can stop or interrupt a manager; no effect");
  EXPECT_FALSE(conv(lead).stopped);
}

// A manager's stop and interrupt: the refusals before any effect, an interrupt sent to
// the running turn, a stop that marks the session stopped and is answered from its
// receipt when retried, and a room manager kept to the agents of its room.
TEST_F(ManagedTools, AManagerStopsAndInterruptsAgentsByNameOnceAndOnlyInItsScope) {
  const std::size_t lead = add_codex("Lead", 1101);
  const std::size_t builder = add_codex("Builder", 1102);
  add_codex("Twin", 1103);
  add_codex("Twin", 1104);
  const std::size_t reviewer = add_codex("Reviewer", 1105);
  const std::size_t room_lead = add_codex("Build lead", 1106);
  for (std::size_t i : {lead, builder, reviewer, room_lead}) until_namespace(i);
  make_manager(1101);
  auto control = [&](std::size_t who, const std::string& id, Value arguments) {
    return execute_kestrane_tool(app(), who, manager::ToolCall{id, "kestrane_agent", std::move(arguments)});
  };
  auto request = [](const char* operation, const char* agent, const char* reason) {
    return Value{{"operation", operation}, {"agent", agent}, {"reason", reason}};
  };
  struct Refusal {
    Value arguments;
    std::string text;
  };
  std::vector<Refusal> refusals;
  refusals.push_back({request("stop", "Builder", " \n "),
                      "Supply a durable reason for stopping or interrupting an agent; no effect"});
  refusals.push_back({request("stop", "Nobody", "done"),
                      "No live agent of that name in this workspace; it may already be stopped"});
  refusals.push_back(
      {request("interrupt", "Twin", "done"), "That name matches more than one live agent in this workspace; no effect"});
  refusals.push_back({request("interrupt", "Builder", "Look again"), "Turn not yet acknowledged"});
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    auto refused = control(lead, "r-" + std::to_string(i), refusals[i].arguments);
    ASSERT_FALSE(refused) << i;
    EXPECT_EQ(refused.error(), refusals[i].text) << i;
  }
  auto pause = control(lead, "r-pause", request("pause", "Builder", "done"));
  ASSERT_FALSE(pause);
  EXPECT_NE(pause.error().text.find("pause"), std::string::npos) << pause.error();
  EXPECT_FALSE(conv(builder).stopped);

  // An interrupt goes to the turn that runs.
  conv(builder).codex->turn_id = "turn-7";
  auto interrupted = control(lead, "i-1", request("interrupt", "Builder", "Look again"));
  ASSERT_TRUE(interrupted) << interrupted.error();
  EXPECT_EQ((*interrupted)["status"], "requested");
  EXPECT_EQ((*interrupted)["detail"], "Interrupt sent to the Codex turn");
  EXPECT_EQ(fakes[builder]->written.back()["method"], "turn/interrupt");
  EXPECT_FALSE(conv(builder).stopped);

  // A room manager acts only on its room's agents.
  const store::GroupId review = app().settings.workspaces[0].group_ids[1];
  app().conversations[reviewer]->set_place(0, 1);
  ASSERT_TRUE(frames_until([&] {
    const manager::AgentRecord* record = manager::find_agent(rt().snapshot, 1105);
    return record && record->group_id == review && manager::is_settled(rt());
  }));
  ASSERT_NO_FATAL_FAILURE(make_room_manager(1106));
  auto outside = control(room_lead, "o-1", request("stop", "Reviewer", "done"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Room manager scope does not cover that agent's room; no effect");
  EXPECT_FALSE(conv(reviewer).stopped);

  // A stop is requested once: the retry is answered from its receipt.
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  auto stopped = control(lead, "s-1", request("stop", "Builder", "Done for today"));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["detail"], "Provider session stop requested");
  EXPECT_EQ((*stopped)["completion"],
            "Requested on the provider. This is not a review outcome, it does not change task state, and it is not "
            "proof the provider discarded work it had already performed.");
  EXPECT_TRUE(conv(builder).stopped);
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  const std::size_t receipts = rt().snapshot.receipts.size();
  auto again = control(lead, "s-1", request("stop", "Builder", "Done for today"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *stopped);
  EXPECT_EQ(rt().snapshot.receipts.size(), receipts);
  auto gone = control(lead, "s-2", request("stop", "Builder", "Done for today"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "No live agent of that name in this workspace; it may already be stopped");
}

// An inspection whose caller lost its authority while the worker ran is answered with
// the refusal, not the view.
TEST_F(ManagedTools, AnInspectionWhoseManagerPausedMeanwhileIsRefused) {
  const std::size_t lead = add_manager(943);
  conv(lead).codex->tool_calls.push_back({"i-1", "kestrane_inspect", Value::object(), 70});
  dispatch_agent_tools(app());
  ASSERT_EQ(pending_inspection_count(app()), 1u);
  ASSERT_TRUE(manager::save_gated_mutation(rt(), [](manager::ManagerSnapshot& s) {
    return manager::update_manager_run_state(s, 943, false);
  }));
  const Value answered = wait_answer(lead, 70);
  EXPECT_EQ(answered["result"]["success"], false) << text_of(answered);
  EXPECT_NE(text_of(answered).find(kInspectionCallerChanged), std::string::npos) << text_of(answered);
}

// What collection checks of an inspection's caller: the same conversation, session,
// generation and workspace, and the same running manager role. Each change alone is seen.
TEST_F(ManagedTools, AnInspectionsCallerCheckSeesEachChangeOfSessionOrAuthority) {
  const std::size_t lead = add_manager(944);
  struct Case {
    const char* change;
    std::function<void()> apply;
    std::function<void()> undo;
    bool conversation;
    bool authority;
  };
  const std::vector<Case> cases{
      {"none", [] {}, [] {}, true, true},
      {"session restarted", [&] { conv(lead).codex->thread_id = "thread-944-b"; },
       [&] { conv(lead).codex->thread_id = "thread-944"; }, false, true},
      {"stopped", [&] { conv(lead).stopped = true; }, [&] { conv(lead).stopped = false; }, false, true},
      {"conversation restarted", [&] { ++conv(lead).generation; }, [&] { --conv(lead).generation; }, false, true},
      {"manager paused",
       [&] {
         ASSERT_TRUE(manager::save_gated_mutation(
             rt(), [](manager::ManagerSnapshot& s) { return manager::update_manager_run_state(s, 944, false); }));
       },
       [&] {
         ASSERT_TRUE(manager::save_gated_mutation(
             rt(), [](manager::ManagerSnapshot& s) { return manager::update_manager_run_state(s, 944, true); }));
       },
       true, false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); })) << c.change;
    auto admitted = start_workspace_inspection(app(), 0, lead, manager::ToolCall{"i", "kestrane_inspect", Value::object()});
    ASSERT_TRUE(admitted) << c.change << ": " << admitted.error();
    c.apply();
    const InspectionCaller seen = check_inspection_caller(app(), *admitted);
    EXPECT_EQ(seen.conversation.has_value(), c.conversation) << c.change;
    EXPECT_EQ(seen.authority, c.authority) << c.change;
    c.undo();
    ASSERT_TRUE(frames_until([&] { return poll_inspection(*admitted).has_value(); })) << c.change;
  }
}

// A manager moves a task's description into a new plan file and back: the file starts
// with the journal header, the task holds the pinned reference, a retry under the same
// call ID answers from the receipt and moves nothing again.
TEST_F(ManagedTools, TheTaskFieldToolMovesADescriptionIntoAPlanAndBackOnce) {
  const std::size_t lead = add_manager(931);
  auto call = [&](const std::string& id, const std::string& tool, Value arguments) {
    return execute_kestrane_tool(app(), lead, manager::ToolCall{id, tool, std::move(arguments)});
  };
  ASSERT_TRUE(call("t", "kestrane_task", create_task_arguments(room_id())));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  ASSERT_EQ(rt().snapshot.tasks.size(), 1u);
  const manager::TaskId task = rt().snapshot.tasks[0].id;
  const std::uint64_t revision = rt().snapshot.tasks[0].revision;
  const Value move{{"action", "move_to_plan"},
                   {"task_id", task},
                   {"expected_task_revision", revision},
                   {"field", "description"},
                   {"title", "Parser notes"}};
  auto moved = call("f-1", "kestrane_task_field", move);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["status"], "applied");
  const std::string detail = (*moved)["detail"];
  EXPECT_TRUE(detail.starts_with("Moved task field to plans/parser-notes.md at revision ")) << detail;
  const auto plan = root / "project" / "plans" / "parser-notes.md";
  std::ifstream in(plan, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "<!-- kestrane-field-move-v1 task=" + std::to_string(task) + " revision=" +
                         std::to_string(revision) + " field=Description content_bytes=16 content_digest=" +
                         json::fnv1a64_hex("Parse the input.") + " -->\nParse the input.");
  const manager::ManagedTask& t = rt().snapshot.tasks[0];
  ASSERT_TRUE(t.description_ref);
  EXPECT_EQ(t.description_ref->name, "parser-notes");
  EXPECT_TRUE(t.description.empty());
  EXPECT_EQ(t.revision, revision + 1);
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));

  // The retry is answered from the receipt: the same reply, the task unchanged.
  auto again = call("f-1", "kestrane_task_field", move);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *moved);
  EXPECT_EQ(rt().snapshot.tasks[0].revision, revision + 1);

  // A stale revision writes nothing; the current one brings the text back inline.
  const Value stale{{"action", "reinline"}, {"task_id", task}, {"expected_task_revision", revision},
                    {"field", "description"}};
  EXPECT_EQ(call("f-2", "kestrane_task_field", stale).error(), "Task revision changed");
  Value back = stale;
  back["expected_task_revision"] = revision + 1;
  auto inlined = call("f-3", "kestrane_task_field", back);
  ASSERT_TRUE(inlined) << inlined.error();
  EXPECT_EQ((*inlined)["detail"], "Re-inlined Description from pinned plan parser-notes");
  EXPECT_EQ(rt().snapshot.tasks[0].description, "Parse the input.");
  EXPECT_FALSE(rt().snapshot.tasks[0].description_ref);
  EXPECT_TRUE(std::filesystem::exists(plan));  // the file is kept
}

// Through the dispatcher a task field's file work is the plans worker's: the frame that
// takes the call checks it and writes nothing, a later frame applies the move and answers;
// a move whose manager is paused before it lands leaves its file and says so.
TEST_F(ManagedTools, ATaskFieldCallsPlanFileWorkIsThePlansWorkers) {
  const std::size_t lead = add_manager(934);
  ASSERT_TRUE(execute_kestrane_tool(app(), lead, manager::ToolCall{"t", "kestrane_task", create_task_arguments(room_id())}));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  const manager::TaskId task = rt().snapshot.tasks[0].id;
  auto field_call = [&](const std::string& action, const std::string& field, const std::string& title) {
    Value v{{"action", action},
            {"task_id", task},
            {"expected_task_revision", rt().snapshot.tasks[0].revision},
            {"field", field}};
    if (!title.empty()) v["title"] = title;
    return v;
  };
  const auto plans_dir = root / "project" / "plans";
  struct Step {
    std::string id, action, field, title;
    bool applied;
  };
  int request = 400;
  for (const Step& step : {Step{"m", "move_to_plan", "description", "Parser notes", true},
                           Step{"r", "reinline", "description", "", true},
                           Step{"x", "move_to_plan", "description", "Parser notes", false}}) {
    const std::uint64_t revision = rt().snapshot.tasks[0].revision;
    conv(lead).codex->tool_calls.push_back(
        {step.id, "kestrane_task_field", field_call(step.action, step.field, step.title), ++request});
    dispatch_agent_tools(app());
    EXPECT_FALSE(answer(lead, request)) << step.id << ": answered in the frame that took it";
    EXPECT_EQ(pending_plan_read_count(app()), 1u) << step.id;
    EXPECT_EQ(rt().snapshot.tasks[0].revision, revision) << step.id << ": the task changed in the frame that took it";
    const Value answered = wait_answer(lead, request);
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
    EXPECT_EQ(answered["result"]["success"], step.applied) << text_of(answered);
    if (step.applied) {
      EXPECT_EQ(rt().snapshot.tasks[0].revision, revision + 1) << step.id;
    }
  }
  // The last move's name was taken by the first (kept by the re-inline): refused unwritten.
  EXPECT_NE(text_of(*answer(lead, request)).find("A plan named parser-notes already exists"), std::string::npos);
  EXPECT_EQ(rt().snapshot.tasks[0].description, "Parse the input.");

  // Paused after the frame that took the call: the file is written, the task is not moved.
  conv(lead).codex->tool_calls.push_back(
      {"p", "kestrane_task_field", field_call("move_to_plan", "acceptance_criteria", "Parser criteria"), ++request});
  dispatch_agent_tools(app());
  ASSERT_EQ(pending_plan_read_count(app()), 1u);
  ASSERT_TRUE(manager::save_gated_mutation(rt(), [](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
    return manager::update_manager_run_state(s, 934, false);
  }));
  const Value paused = wait_answer(lead, request);
  EXPECT_EQ(paused["result"]["success"], false);
  EXPECT_NE(text_of(paused).find(R"(\"class\":\"uncertain\")"), std::string::npos) << text_of(paused);
  // Its receipt keeps why: the file stays for the orphan recovery.
  const auto ns = caller_namespace(app(), tool_caller_of(app(), lead));
  ASSERT_TRUE(ns);
  const auto found = manager::find_tool_receipt(rt().snapshot, 934, *ns, "p");
  ASSERT_TRUE(found && std::holds_alternative<const manager::ToolReceipt*>(*found));
  const manager::ToolReceipt& receipt = *std::get<const manager::ToolReceipt*>(*found);
  EXPECT_EQ(receipt.class_, manager::ReceiptClass::Uncertain);
  EXPECT_NE(receipt.body.value_or("").find("uncertain, effect may exist: plan file parser-criteria was created but "
                                           "task state was not admitted; startup orphan recovery will offer it: "
                                           "Manager is paused"),
            std::string::npos)
      << receipt.body.value_or("");
  EXPECT_TRUE(std::filesystem::exists(plans_dir / "parser-criteria.md"));
  EXPECT_FALSE(rt().snapshot.tasks[0].acceptance_criteria_ref);
}

// A move the save gate does not admit leaves its plan file behind, says so, and the
// start-up scan offers the file as an orphan of its task.
TEST_F(ManagedTools, ATaskFieldMoveWhileSavingIsRefusedIsUncertainAndLeavesAnOrphan) {
  const std::size_t lead = add_manager(932);
  ASSERT_TRUE(execute_kestrane_tool(app(), lead, manager::ToolCall{"t", "kestrane_task", create_task_arguments(room_id())}));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  const manager::TaskId task = rt().snapshot.tasks[0].id;
  const std::uint64_t revision = rt().snapshot.tasks[0].revision;
  rt().storage_error = "disk full";
  auto refused = execute_kestrane_tool(
      app(), lead,
      manager::ToolCall{"f", "kestrane_task_field",
                        Value{{"action", "move_to_plan"},
                              {"task_id", task},
                              {"expected_task_revision", revision},
                              {"field", "acceptance_criteria"},
                              {"title", "Criteria"}}});
  rt().storage_error.clear();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "uncertain, effect may exist: plan file criteria was created but task state was not admitted; startup "
            "orphan recovery will offer it: Wait for saving, or resolve the manager storage error");
  EXPECT_EQ(rt().snapshot.tasks[0].acceptance_criteria, "Tests pass.");
  EXPECT_EQ(rt().snapshot.tasks[0].revision, revision);
  EXPECT_TRUE(rt().snapshot.receipts.empty() ||
              rt().snapshot.receipts.back().call_id != "f");  // no applied receipt for it
  const manager::WorkspaceFolder folder{workspace_id(), (root / "project").string()};
  manager::scan_field_move_orphans(rt(), std::span(&folder, 1));
  ASSERT_EQ(rt().field_move_orphans.size(), 1u);
  EXPECT_EQ(rt().field_move_orphans[0].name, "criteria");
  EXPECT_EQ(rt().field_move_orphans[0].task_id, task);
  EXPECT_EQ(rt().field_move_orphans[0].field, manager::TaskField::AcceptanceCriteria);
}

// Under a storage error a stop or an interrupt is refused before the provider hears it,
// since its receipt could not be stored; once the state is writable again the same call
// ID acts, once.
TEST_F(ManagedTools, AnInterruptThatCannotGetItsReceiptIsNeverSent) {
  const std::size_t lead = add_codex("Lead", 1111);
  const std::size_t builder = add_codex("Builder", 1112);
  for (std::size_t i : {lead, builder}) until_namespace(i);
  make_manager(1111);
  conv(builder).codex->turn_id = "turn-3";
  const manager::ToolCall call{"i-1", "kestrane_agent",
                               Value{{"operation", "interrupt"}, {"agent", "Builder"}, {"reason", "Look again"}}};
  const auto interrupts = [&] {
    return std::count_if(fakes[builder]->written.begin(), fakes[builder]->written.end(),
                         [](const Value& w) { return w.contains("method") && w["method"] == "turn/interrupt"; });
  };
  for (const char* operation : {"interrupt", "stop"}) {
    SCOPED_TRACE(operation);
    manager::ToolCall attempt = call;
    attempt.call_id = std::string("early-") + operation;
    attempt.arguments["operation"] = operation;
    rt().storage_error = "disk full";
    auto refused = execute_kestrane_tool(app(), lead, attempt);
    rt().storage_error.clear();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), manager::kGateRefusal);
    EXPECT_EQ(interrupts(), 0);
    EXPECT_FALSE(conv(builder).stopped);
  }
  auto sent = execute_kestrane_tool(app(), lead, call);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(interrupts(), 1);
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  auto again = execute_kestrane_tool(app(), lead, call);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *sent);
  EXPECT_EQ(interrupts(), 1);
}

// A plan edit of an agent outside manager coordination is taken even while the manager
// state is being written, and under a storage error any agent's is: the edit is refused
// before the file is touched, so the agent hears a refusal it may retry under the same
// call ID, never an uncertain outcome with no receipt that a retry would act on again.
TEST_F(ManagedTools, APlanEditThatCannotGetItsReceiptIsRefusedBeforeTheFileIsTouched) {
  const std::size_t writer = add_codex("Writer", 941);
  conv(writer).allow_edits = true;
  until_namespace(writer);
  const std::filesystem::path plans = root / "project" / "plans";
  const auto write = [](std::string id, std::string title) {
    return manager::ToolCall{std::move(id), "kestrane_plan",
                             Value{{"operation", "write"}, {"title", std::move(title)}, {"content", "# Notes\n\nFirst.\n"}}};
  };
  const manager::ToolCall call = write("plan-notes", "Notes");
  for (const std::string gate : {"write in flight", "storage error"}) {
    SCOPED_TRACE(gate);
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
    if (gate == "storage error") {
      rt().storage_error = "disk full";
    } else {
      // An earlier edit's receipt is handed to the writer by the next frame.
      ASSERT_TRUE(execute_kestrane_tool(app(), writer, write("plan-first", "First")));
      h->frame();
      ASSERT_TRUE(rt().pending_commit);
    }
    const std::size_t receipts = rt().snapshot.receipts.size();
    auto refused = execute_kestrane_tool(app(), writer, call);
    rt().storage_error.clear();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), manager::kGateRefusal);
    EXPECT_FALSE(std::filesystem::exists(plans / "notes.md"));
    EXPECT_EQ(rt().snapshot.receipts.size(), receipts);
  }
  // Once receipts can be stored, the same call ID writes the plan, and a retry of it is
  // answered from its receipt.
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  auto written = execute_kestrane_tool(app(), writer, call);
  ASSERT_TRUE(written) << written.error();
  EXPECT_TRUE(std::filesystem::exists(plans / "notes.md"));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  std::filesystem::remove(plans / "notes.md");
  auto again = execute_kestrane_tool(app(), writer, call);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *written);
  EXPECT_FALSE(std::filesystem::exists(plans / "notes.md"));
}

// A call made before the agent's provider session exists is told so, as itself, and
// leaves no receipt: once the session is there the same call ID runs and acts.
TEST_F(ManagedTools, ACallBeforeTheSessionIsReadyHearsSoAndTheSameIdRunsLater) {
  const std::size_t lead = add_manager(985);
  // The thread is gone, as while a session starts again.
  conv(lead).codex->thread_id.reset();
  ASSERT_FALSE(tool_caller_of(app(), lead).session_id);
  conv(lead).codex->tool_calls.push_back({"task-1", "kestrane_task", create_task_arguments(room_id()), 90});
  const Value early = wait_answer(lead, 90);
  EXPECT_EQ(early["result"]["success"], false) << text_of(early);
  EXPECT_EQ(early["result"]["contentItems"][0]["text"], "Agent session is not ready") << text_of(early);
  EXPECT_TRUE(rt().snapshot.tasks.empty());
  EXPECT_TRUE(rt().snapshot.receipts.empty());

  conv(lead).codex->thread_id = "thread-985";
  conv(lead).codex->tool_calls.push_back({"task-1", "kestrane_task", create_task_arguments(room_id()), 91});
  const Value later = wait_answer(lead, 91);
  EXPECT_EQ(later["result"]["success"], true) << text_of(later);
  EXPECT_EQ(rt().snapshot.tasks.size(), 1u);
  EXPECT_EQ(rt().snapshot.receipts.size(), 1u);
}

// A room manager acts only on the tasks of its own room: creating a task in another room,
// and assigning, cancelling or moving a field of another room's task, are each refused
// and change nothing.
TEST_F(ManagedTools, ARoomManagerActsOnlyOnTheTasksOfItsOwnRoom) {
  const std::size_t lead = add_codex("Lead", 987);
  const std::size_t room_lead = add_codex("Build lead", 988);
  add_codex("Builder", 989);
  until_namespace(lead);
  until_namespace(room_lead);
  make_manager(987);
  const store::GroupId review = app().settings.workspaces[0].group_ids[1];
  ASSERT_NE(review, room_id());
  ASSERT_NO_FATAL_FAILURE(make_room_manager(988));
  ASSERT_TRUE(execute_kestrane_tool(app(), lead, manager::ToolCall{"t", "kestrane_task", create_task_arguments(review)}));
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  ASSERT_EQ(rt().snapshot.tasks.size(), 1u);
  const manager::ManagedTask before = rt().snapshot.tasks[0];
  const std::size_t receipts = rt().snapshot.receipts.size();
  const std::string outside = "Actor cannot operate outside its manager scope";
  struct Case {
    std::string tool;
    Value arguments;
    std::string refusal;
  };
  std::vector<Case> cases;
  cases.push_back(Case{"kestrane_task", create_task_arguments(review), outside});
  Value assign = Value::object();
  assign["op"] = "assign_task";
  assign["task_id"] = before.id;
  assign["expected_task_revision"] = before.revision;
  assign["agent_id"] = 989;
  cases.push_back(Case{"kestrane_task", Value{{"command", assign}}, outside});
  Value cancel = Value::object();
  cancel["op"] = "cancel_task";
  cancel["task_id"] = before.id;
  cancel["expected_task_revision"] = before.revision;
  cancel["reason"] = "Not needed";
  cancel["recorded_at"] = 0;
  cases.push_back(Case{"kestrane_task", Value{{"command", cancel}}, outside});
  Value field = Value::object();
  field["action"] = "move_to_plan";
  field["task_id"] = before.id;
  field["expected_task_revision"] = before.revision;
  field["field"] = "description";
  field["title"] = "Parser notes";
  cases.push_back(Case{"kestrane_task_field", field, "Task is outside this manager's scope"});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto refused = execute_kestrane_tool(
        app(), room_lead, manager::ToolCall{"r-" + std::to_string(i), cases[i].tool, cases[i].arguments});
    ASSERT_FALSE(refused) << i;
    EXPECT_EQ(refused.error(), cases[i].refusal) << i;
  }
  ASSERT_EQ(rt().snapshot.tasks.size(), 1u);
  EXPECT_EQ(rt().snapshot.tasks[0], before);
  EXPECT_EQ(rt().snapshot.receipts.size(), receipts);
  EXPECT_FALSE(std::filesystem::exists(root / "project" / "plans" / "parser-notes.md"));
}

// A manager moves a live worker to another room once: the session stays, the agent
// record follows, a retry under the call ID moves nothing again, a stale source room is
// refused, and a room without a free desk is refused before anything moves.
TEST_F(ManagedTools, AManagerMovesAWorkerOnceAndNeverIntoARoomWithoutAFreeDesk) {
  const std::size_t lead = add_codex("Lead", 995);
  const std::size_t builder = add_codex("Builder", 996);
  until_namespace(lead);
  until_namespace(builder);
  make_manager(995);
  const auto& groups = app().settings.workspaces[0].groups;
  const Value to_review{{"agent", "Builder"}, {"from_room", groups[0]}, {"room", groups[1]}, {"reason", "Review it"}};
  auto move = [&](const std::string& id) {
    return execute_kestrane_tool(app(), lead, manager::ToolCall{id, "kestrane_move_agent", to_review});
  };
  const std::size_t desks = app().settings.workspaces[0].seats[1];
  app().settings.workspaces[0].seats[1] = 0;
  auto full = move("m-0");
  app().settings.workspaces[0].seats[1] = desks;
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "Agent cannot move to this room under current room capacity or manager role");
  EXPECT_EQ(app().conversations[builder]->room(), 0u);
  EXPECT_EQ(manager::find_agent(rt().snapshot, 996)->group_id, room_id());

  auto moved = move("m-1");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ((*moved)["status"], "applied");
  EXPECT_EQ((*moved)["session_preserved"], true);
  EXPECT_EQ(app().conversations[builder]->room(), 1u);
  EXPECT_FALSE(conv(builder).stopped);
  EXPECT_EQ(manager::find_agent(rt().snapshot, 996)->group_id, app().settings.workspaces[0].group_ids[1]);
  ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  const std::size_t receipts = rt().snapshot.receipts.size();

  auto again = move("m-1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *moved);
  EXPECT_EQ(rt().snapshot.receipts.size(), receipts);
  EXPECT_EQ(app().conversations[builder]->room(), 1u);

  auto stale = move("m-2");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "Agent room changed; inspect and retry with its current from_room");
  EXPECT_EQ(app().conversations[builder]->room(), 1u);
}

// The move goes through the host's agent edit: when its settings save fails the call is
// uncertain, since the room may have changed (the rename's own save undoes itself; the
// room change that follows it stays in memory).
TEST_F(ManagedTools, AMoveWhoseSaveFailsIsUncertain) {
  const std::size_t lead = add_codex("Lead", 1005);
  const std::size_t builder = add_codex("Builder", 1006);
  until_namespace(lead);
  until_namespace(builder);
  make_manager(1005);
  const auto& groups = app().settings.workspaces[0].groups;
  const Value to_review{{"agent", "Builder"}, {"from_room", groups[0]}, {"room", groups[1]}, {"reason", "Review it"}};
  file->save_error = "disk full";
  auto first = execute_kestrane_tool(app(), lead, manager::ToolCall{"u-1", "kestrane_move_agent", to_review});
  file->save_error.reset();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "uncertain, room change may exist: Could not save workspace: disk full");
  EXPECT_EQ(app().conversations[builder]->room(), 0u);

  int saves = 0;
  file->refuse_save = [&](const store::Settings&) -> std::optional<std::string> {
    return ++saves == 2 ? std::optional<std::string>("disk full") : std::nullopt;
  };
  auto second = execute_kestrane_tool(app(), lead, manager::ToolCall{"u-2", "kestrane_move_agent", to_review});
  file->refuse_save = nullptr;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "uncertain, room change may exist: Could not save settings: disk full");
  EXPECT_EQ(app().conversations[builder]->room(), 1u);
  EXPECT_FALSE(conv(builder).stopped);
}

// A collaboration edit whose settings save fails puts the workspace back as it was and
// says why; with the save working the same edit applies.
TEST_F(ManagedTools, ACollaborationEditWhoseSaveFailsRestoresTheWorkspace) {
  const std::size_t lead = add_codex("Lead", 990);
  const std::size_t builder = add_codex("Builder", 991);
  until_namespace(lead);
  until_namespace(builder);
  make_manager(990);
  const store::Graph before = app().settings.workspaces[0].collaboration;
  const Value edit{{"operation", "set_roles"},
                   {"agent", "Builder"},
                   {"roles", Value::array({"reviewer"})},
                   {"expected_revision", fingerprint_workspace(app().settings.workspaces[0])}};
  file->save_error = "disk full";
  auto refused = execute_kestrane_tool(app(), lead, manager::ToolCall{"c-1", "kestrane_collaboration", edit});
  file->save_error.reset();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "disk full");
  EXPECT_EQ(app().settings.workspaces[0].collaboration, before);
  auto applied = execute_kestrane_tool(app(), lead, manager::ToolCall{"c-2", "kestrane_collaboration", edit});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["status"], "applied");
  EXPECT_NE(app().settings.workspaces[0].collaboration, before);
  EXPECT_EQ(file->saved.back().workspaces[0].collaboration, app().settings.workspaces[0].collaboration);
}

// The table names each of the sixteen tools once, as the catalogue offers them, and from
// it alone follows which calls only read and which leave a receipt when they fail.
TEST_F(ManagedTools, TheToolTableDeclaresEachToolOnceAndItsReceiptsFollowFromIt) {
  std::vector<std::string> offered;
  for (const Value& tool : tools::build_agent_tool_catalogue()) offered.push_back(tool["name"].get<std::string>());
  for (const char* application : {"application_connections", "application_actions", "application_observe",
                                  "application_invoke"})
    if (std::find(offered.begin(), offered.end(), application) == offered.end()) offered.push_back(application);
  std::vector<std::string> declared;
  for (const AgentTool& tool : agent_tools()) declared.emplace_back(tool.name);
  EXPECT_EQ(declared.size(), 16u);
  std::vector<std::string> sorted_declared = declared, sorted_offered = offered;
  std::sort(sorted_declared.begin(), sorted_declared.end());
  std::sort(sorted_offered.begin(), sorted_offered.end());
  EXPECT_EQ(sorted_declared, sorted_offered);
  EXPECT_EQ(std::adjacent_find(sorted_declared.begin(), sorted_declared.end()), sorted_declared.end());

  const std::size_t lead = add_manager(1301);
  struct Case {
    std::string tool;
    Value arguments;
    bool effectful;
    bool failed_receipt;  // a failing call leaves a failed receipt
  };
  const Case cases[] = {
      {"kestrane_inspect", Value::object(), false, false},
      {"kestrane_result", Value{{"call_id", 7}}, false, false},
      {"kestrane_report", Value{{"operation", "read_feedback"}, {"task_id", 999}}, false, true},
      {"kestrane_report", Value{{"operation", "update_step"}, {"step_index", 0}, {"state", "done"}}, true, true},
      {"kestrane_plan", Value{{"operation", "read"}, {"name", "missing"}}, false, false},
      {"kestrane_plan", Value{{"operation", "list"}, {"limit", "x"}}, false, false},
      {"kestrane_plan", Value{{"operation", "delete"}, {"name", "missing"}}, true, true},
      {"kestrane_message", Value{{"agent", "Nobody"}, {"text", "hi"}}, true, true},
      {"kestrane_task", Value{{"command", Value::object()}}, true, true},
      {"kestrane_manager", Value::object(), true, true},
      {"kestrane_launch", Value{{"count", 0}}, true, true},
      {"kestrane_agent", Value::object(), true, true},
      {"kestrane_task_field", Value::object(), true, true},
      {"kestrane_collaboration", Value::object(), true, true},
      {"kestrane_move_agent", Value::object(), true, true},
      {"application_connections", Value::object(), false, false},
      {"application_actions", Value::object(), false, false},
      {"application_observe", Value::object(), false, false},
      {"application_invoke", Value::object(), true, true},
      {"kestrane_nothing", Value::object(), false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const manager::ToolCall call{"walk-" + std::to_string(++n), c.tool, c.arguments};
    EXPECT_EQ(is_effectful_call(call), c.effectful) << c.tool << " " << c.arguments.dump();
    if (c.tool == "kestrane_inspect") continue;  // served by the inspection worker
    auto result = execute_kestrane_tool(app(), lead, call);
    ASSERT_FALSE(result) << c.tool << " " << c.arguments.dump();
    record_bridge_call_outcome(app(), tool_caller_of(app(), lead), call, result.error());
    const bool recorded = manager::find_tool_receipt(rt().snapshot, 1301, *caller_namespace(app(), tool_caller_of(app(), lead)),
                                                     call.call_id)
                              .has_value();
    EXPECT_EQ(recorded, c.failed_receipt) << c.tool << ": " << result.error().text;
    ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); }));
  }
  auto unknown = execute_kestrane_tool(app(), lead, manager::ToolCall{"u", "kestrane_nothing", Value::object()});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNotAKestraneTool);
}

// A refusal made before anything could act settles as failed with its own text and no
// receipt, even while the manager state cannot be saved; only what may have acted is
// left uncertain.
TEST_F(ManagedTools, UnderAStorageErrorRefusalsBeforeAnyEffectSettleAsFailedWithTheirOwnText) {
  const std::size_t lead = add_manager(1302);
  const ToolCaller caller = tool_caller_of(app(), lead);
  auto settle = [&](const manager::ToolCall& call, const manager::ToolReply& result) {
    return manager::settle_tool_call_outcome(rt().snapshot, rt().storage_error, caller.agent, *caller.session_id,
                                             call.call_id, manager::canonical_tool_call_digest(call),
                                             is_effectful_call(call), false, result);
  };
  struct Case {
    manager::ToolCall call;
    std::string text;
  };
  const Case cases[] = {
      {{"l-1", "kestrane_launch", Value{{"count", "many"}}}, ""},
      {{"l-2", "kestrane_launch", Value{{"provider", "codex"}, {"name", "Worker"}, {"count", 99}}}, ""},
      {{"t-1", "kestrane_task", create_task_arguments(room_id())}, std::string(manager::kGateRefusal)},
      {{"a-1", "kestrane_agent", Value{{"operation", "stop"}, {"agent", "Nobody"}, {"reason", " "}}},
       "Supply a durable reason for stopping or interrupting an agent; no effect"},
      {{"x-1", "kestrane_nothing", Value::object()}, std::string(kNotAKestraneTool)},
  };
  rt().storage_error = "disk full";
  for (const Case& c : cases) {
    auto result = execute_kestrane_tool(app(), lead, c.call);
    ASSERT_FALSE(result) << c.call.tool;
    if (!c.text.empty()) {
      EXPECT_EQ(result.error(), c.text);
    }
    record_bridge_call_outcome(app(), caller, c.call, result.error());
    const manager::ToolCallOutcome settled = settle(c.call, result);
    EXPECT_EQ(settled.outcome_class, "failed") << c.call.tool << ": " << result.error().text;
    EXPECT_EQ(settled.detail, result.error().text);
    EXPECT_EQ(settled.receipt_id, "") << c.call.tool;
    EXPECT_FALSE(manager::find_tool_receipt(rt().snapshot, caller.agent, *caller_namespace(app(), caller), c.call.call_id));
  }
  // Without its manager state the window refuses every call the same way.
  auto held = std::exchange(app().manager, nullptr);
  auto no_state = execute_kestrane_tool(app(), lead, manager::ToolCall{"m-1", "kestrane_task", create_task_arguments(room_id())});
  app().manager = std::move(held);
  ASSERT_FALSE(no_state);
  EXPECT_EQ(no_state.error(), "Manager state is unavailable");
  EXPECT_EQ(no_state.error().kind, manager::ToolFailureKind::Obstacle);
  EXPECT_EQ(settle(manager::ToolCall{"m-1", "kestrane_task", create_task_arguments(room_id())}, no_state).outcome_class,
            "failed");
  // A call that succeeded, or a failure that says it may have acted, stays open.
  const manager::ToolCall done{"d-1", "kestrane_task", create_task_arguments(room_id())};
  EXPECT_EQ(settle(done, Value::object()).outcome_class, "uncertain");
  EXPECT_EQ(settle(done, std::unexpected(manager::tool_uncertain("uncertain, room moved"))).outcome_class, "uncertain");
  rt().storage_error.clear();
}

}  // namespace
}  // namespace kestrane::app::testing
