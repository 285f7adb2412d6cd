// The manager dispatch cycle in the window application's frames, against real provider
// sessions: the real Codex CLI (an isolated CODEX_HOME pointed at our loopback fake of
// the model API) as a workspace manager, the real OpenCode (its own home and the fake
// chat API) as a worker, and the scripted fake ACP agent for a cancelled assignment.
// Roles are given by the test, as the managers page would.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "acp/dispatch.h"
#include "acp/requests.h"
#include "acp/opencode_support.h"
#include "acp/session.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/manager_dispatch.h"
#include "app/manager_host.h"
#include "app/test_files.h"
#include "codex/turns.h"
#include "console/conversation.h"
#include "manager/engine/brief.h"
#include "manager/engine/deliveries.h"
#include "manager/decision_form.h"
#include "manager/engine/roles.h"
#include "manager/records/commands_json.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/persistence.h"
#include "manager/runtime/state_file.h"
#include "manager/runtime/turn_context.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "providers/provider_process.h"
#include "store/operations.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"
#include "support/save_failure.h"
#include "sync/remote_gated.h"
#include "sync/remote_ledger.h"
#include "tools/bridge.h"
#include "tools/tool_client.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string codex_cli() { return std::string(KESTRANE_SOURCE_DIR) + "/.deps/npm/node_modules/.bin/codex"; }
std::string node() {
  auto path = platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin");
  auto found = platform::find_executable("node", path);
  return found ? found->string() : "/usr/bin/node";
}

// A profile whose one workspace works in a folder of the build tree (Codex refuses the
// system's temporary folder).
struct Scene {
  fs::path base = fs::path(KESTRANE_BINARY_DIR) / "manager-dispatch" /
                  (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(getpid()));
  fs::path project = base / "project";
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;

  Scene() {
    fs::remove_all(base);
    fs::create_directories(project);
    file->load_result = MemorySettingsFile::Loaded{store::default_settings(project.string()), false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
  }
  ~Scene() {
    h.reset();
    fs::remove_all(base);
  }
  App& app() { return *h->app; }
  manager::ManagerRuntime& rt() { return app().manager->runtime; }
  manager::WorkspaceId workspace() { return app().settings.workspaces[0].id; }
  manager::GroupId room() { return app().settings.workspaces[0].group_ids[0]; }

  console::AgentConversation& add(console::AgentConversation c, store::AgentId id) {
    c.agent_id = id;
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(c), 0));
    return as_structured(app().conversations.back().get())->conversation();
  }

  // Frames until done() or the bound.
  bool frames_until(const std::function<bool()>& done, std::chrono::seconds bound = 90s) {
    return h->frames_until(done, bound);
  }

  // Frames until nothing waits for the writer, and it stays so for a few frames.
  bool settled() {
    int quiet = 0;
    return frames_until([&] {
      quiet = manager::accepts_changes(rt()) && !rt().dirty ? quiet + 1 : 0;
      return quiet >= 5;
    }, 20s);
  }

  const manager::AgentRecord* record(manager::AgentId id) { return manager::find_agent(rt().snapshot, id); }
  bool live(manager::AgentId id) {
    const auto* a = record(id);
    return a && a->active && a->session_id && !a->busy;
  }
  // Frames until the agent is live, or its conversation stopped.
  bool started(manager::AgentId id, const console::AgentConversation& c, std::chrono::seconds bound = 90s) {
    return frames_until([&] { return live(id) || c.stopped; }, bound);
  }

  // The scripted fake ACP agent as a desk of the first room; it writes what it is sent to `log`.
  console::AgentConversation& add_fake_acp(std::string name, store::AgentId id, const fs::path& log,
                                           std::string scenario = "basic") {
    return add(console::start_acp_conversation(
                   std::move(name), {0, 0}, store::ProviderKind::OpenCode,
                   {node(), {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_acp_agent.js",
                             std::move(scenario), log.string(), "acp"}},
                   project.string(), {}),
               id);
  }

  // Gives the agent the workspace's manager role, running or paused, as the managers page would.
  manager::Outcome<void> make_manager(manager::AgentId agent, bool running) {
    return manager::save_gated_mutation(rt(), [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
      if (auto set = manager::set_manager_role(s, manager::WorkspaceScope{workspace()}, agent, std::nullopt,
                                               std::nullopt);
          !set)
        return set;
      return manager::update_manager_run_state(s, agent, running);
    });
  }

  // A task of the first room created, saved, then assigned to `agent`: its id, or none
  // with the refusal reported.
  std::optional<manager::TaskId> assigned_task(std::string title, std::string description, std::string criteria,
                                               manager::AgentId agent) {
    manager::CreateTaskCommand create;
    create.title = std::move(title);
    create.description = std::move(description);
    create.acceptance_criteria = std::move(criteria);
    create.group_id = room();
    auto created = manager::apply_manager_command_gated(rt(), std::nullopt, create);
    if (!created) {
      ADD_FAILURE() << created.error();
      return std::nullopt;
    }
    const manager::TaskId task = rt().snapshot.tasks.back().id;
    if (!settled()) {
      ADD_FAILURE() << "the created task was not saved";
      return std::nullopt;
    }
    auto assigned = manager::apply_manager_command_gated(
        rt(), std::nullopt, manager::AssignTaskCommand{task, manager::find_task(rt().snapshot, task)->revision, agent});
    if (!assigned) {
      ADD_FAILURE() << assigned.error();
      return std::nullopt;
    }
    return task;
  }

  // The latest delivery of the kind; 0 when there is none.
  manager::DeliveryId last_delivery(manager::DeliveryKind kind) {
    manager::DeliveryId id = 0;
    for (const auto& d : rt().snapshot.deliveries)
      if (d.kind == kind) id = d.id;
    return id;
  }
  // Frames until an assignment was accepted by its agent.
  bool assignment_accepted() {
    return frames_until([&] {
      for (const auto& x : rt().snapshot.deliveries)
        if (x.kind == manager::DeliveryKind::Assignment && x.state == manager::DeliveryState::Accepted) return true;
      return false;
    }, 30s);
  }

  // The fake ACP agent as "Worker", live and busy with an accepted assignment whose turn
  // holds until it is cancelled.
  struct BusyWorker {
    console::AgentConversation* conversation = nullptr;
    manager::TaskId task = 0;
  };
  void start_busy_worker(store::AgentId id, const fs::path& log, BusyWorker& out) {
    console::AgentConversation& worker = add_fake_acp("Worker", id, log);
    ASSERT_TRUE(started(id, worker, 30s)) << worker.error;
    ASSERT_TRUE(settled());
    const auto held = assigned_task("hold until told", "Wait: hold", "Nothing", id);
    ASSERT_TRUE(held);
    ASSERT_TRUE(assignment_accepted());
    ASSERT_TRUE(settled());
    out = {&worker, *held};
  }

  // A released launch of the worker template into the first room, queued and saved: its id.
  std::optional<std::uint64_t> queue_launch(std::uint64_t template_id) {
    std::uint64_t launch = 0;
    auto saved = manager::save_gated_mutation(rt(), [&](manager::ManagerSnapshot& s) -> manager::Outcome<void> {
      manager::LaunchIntent l;
      l.id = manager::next_manager_id(s);
      l.effect = manager::LaunchWorkerEffect{template_id, room(), "Helper 1", std::nullopt};
      launch = l.id;
      s.launches.push_back(std::move(l));
      return {};
    });
    if (!saved) return std::nullopt;
    return launch;
  }
};

const console::ConsoleEntry* row_where(const console::ConversationConsole& console,
                                       const std::function<bool(const console::ConsoleEntry&)>& f) {
  for (const auto& row : console.rows)
    if (f(row)) return &row;
  return nullptr;
}

std::string describe(const console::ConversationConsole& console) {
  std::string out;
  for (const auto& r : console.rows)
    out += r.name + " [" + r.status.value_or("") + "] " + std::string(r.output()) + "\n";
  return out;
}

TEST(ManagerDispatch, ARealCodexWorkspaceManagerAnswersAnInstructionTypedInItsConsole) {
  ASSERT_TRUE(fs::exists(codex_cli())) << "the Codex CLI is missing; run scripts/install-deps";
  Scene scene;
  kestrane::testing::NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js");
  ASSERT_NE(api.port(), 0);
  const fs::path home = scene.base / "codex-home";
  fs::create_directories(home);
  std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(api.port());
  codex::CodexSessionOptions options;
  options.provider_environment = [home](const codex::EnvPairs& pairs) -> std::expected<codex::EnvPairs, std::string> {
    codex::EnvPairs out = pairs;
    out.emplace_back("CODEX_HOME", home.string());
    out.emplace_back("FAKE_API_KEY", "fake-secret-key-for-tests");
    return out;
  };
  constexpr store::AgentId kLead = 101;
  console::AgentConversation& lead =
      scene.add(console::start_codex_conversation("Lead", {0, 0}, {codex_cli(), {}}, scene.project.string(),
                                                  codex::EnvPairs{}, options),
                kLead);
  ASSERT_TRUE(scene.started(kLead, lead)) << lead.error;
  ASSERT_FALSE(lead.stopped) << lead.error;
  ASSERT_TRUE(scene.settled()) << "a live agent does not keep the writer busy";

  // The test gives the agent the workspace's manager role, as the managers page would.
  ASSERT_TRUE(scene.make_manager(kLead, true));
  ASSERT_TRUE(scene.frames_until([&] { return lead.managed; }, 10s));

  // An instruction typed into its composer: a queued row, then a control turn.
  lead.console.draft = "What is on the board?";
  console::accept_composer_text(lead, "What is on the board?");
  const auto instruction = [&] {
    return row_where(lead.console, [](const console::ConsoleEntry& r) {
      return r.author == console::Author::User && r.output() == "What is on the board?";
    });
  };
  ASSERT_NE(instruction(), nullptr);
  EXPECT_EQ(instruction()->status, "queued");
  const auto reply = [&] {
    return row_where(lead.console, [](const console::ConsoleEntry& r) {
      return r.name == "manager" && r.output().starts_with("Manager here: read decision-");
    });
  };
  ASSERT_TRUE(scene.frames_until([&] { return reply() != nullptr; })) << describe(lead.console);
  EXPECT_EQ(instruction()->status, "sent") << describe(lead.console);
  EXPECT_NE(reply()->output().find("with 1 events"), std::string::npos) << "the model saw the context line";
  EXPECT_NE(row_where(lead.console, [](const console::ConsoleEntry& r) {
              return r.name == "manager" && r.output() == "Working on the workspace request.";
            }),
            nullptr);
  EXPECT_FALSE(manager::find_manager_role(scene.rt().snapshot, kLead)->active_decision_id) << "the turn closed";
  // The desk's caption is the console row's short form, never the control prompt's opening.
  EXPECT_EQ(lead.activity, std::optional<std::string>("Working on the workspace request."));
  ASSERT_TRUE(scene.frames_until([&] { return !scene.rt().pending_commit && !scene.rt().dirty; }, 20s));

  // What a restart loads: the role, the control delivery and the acknowledged event.
  const manager::DeliveryId control = scene.last_delivery(manager::DeliveryKind::Control);
  ASSERT_NE(control, 0u);
  auto saved = manager::read_manager_state_file(scene.file->where.parent_path() / "manager-state.json", sync::validate_remote_command_ledger);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_NE(manager::find_manager_role(saved->snapshot, kLead), nullptr);
  const manager::Delivery* persisted = manager::find_delivery(saved->snapshot, control);
  ASSERT_NE(persisted, nullptr);
  EXPECT_EQ(persisted->state, manager::DeliveryState::Finished);
  const auto event = std::find_if(saved->snapshot.pending_events.begin(), saved->snapshot.pending_events.end(),
                                  [](const auto& e) { return e.summary == "User instruction: What is on the board?"; });
  ASSERT_NE(event, saved->snapshot.pending_events.end());
  EXPECT_TRUE(event->acknowledged);
  EXPECT_EQ(event->control_delivery_id, control);
}

TEST(ManagerDispatch, ARealOpenCodeWorkerGetsItsAssignmentAsAPromptTurn) {
  if (!acp::testing::opencode_installed()) GTEST_FAIL() << "OpenCode is missing; run scripts/install-deps";
  Scene scene;
  acp::testing::FakeChatApi api;
  ASSERT_NE(api.port(), 0);
  constexpr store::AgentId kBuilder = 102;
  console::AgentConversation& builder = scene.add(
      console::start_acp_conversation("Builder", {0, 0}, store::ProviderKind::OpenCode,
                                      {acp::testing::opencode_executable(), {}}, scene.project.string(),
                                      acp::testing::opencode_home(scene.base / "opencode-home", api.port())),
      kBuilder);
  ASSERT_TRUE(scene.started(kBuilder, builder)) << builder.error;
  ASSERT_FALSE(builder.stopped) << console::conversation_error_text(builder).value_or("");
  ASSERT_TRUE(scene.settled());

  ASSERT_TRUE(scene.assigned_task("Say hello", "Greet the team.", "A greeting", kBuilder));
  const manager::DeliveryId d = scene.last_delivery(manager::DeliveryKind::Assignment);
  ASSERT_NE(d, 0u);
  std::vector<manager::DeliveryState> seen;
  ASSERT_TRUE(scene.frames_until([&] {
    const auto* x = manager::find_delivery(scene.rt().snapshot, d);
    if (x && (seen.empty() || seen.back() != x->state)) seen.push_back(x->state);
    return x && x->state == manager::DeliveryState::Finished;
  })) << describe(builder.console);
  EXPECT_NE(std::find(seen.begin(), seen.end(), manager::DeliveryState::Accepted), seen.end());
  EXPECT_NE(row_where(builder.console, [](const console::ConsoleEntry& r) { return r.name == "assignment"; }), nullptr);
  // Captioned by the task's title, not "Kestrane managed assignment".
  EXPECT_EQ(builder.activity, std::optional<std::string>("Assignment: Say hello"));
  EXPECT_NE(row_where(builder.console,
                      [](const console::ConsoleEntry& r) { return r.output() == "Hello from the fake model"; }),
            nullptr)
      << describe(builder.console);
}

TEST(ManagerDispatch, ACancelledAssignmentCancelsTheAgentsPromptTurn) {
  Scene scene;
  const fs::path log = scene.base / "agent.log";
  Scene::BusyWorker busy;
  ASSERT_NO_FATAL_FAILURE(scene.start_busy_worker(103, log, busy));
  const manager::TaskId task = busy.task;
  ASSERT_TRUE(manager::apply_manager_command_gated(
      scene.rt(), std::nullopt,
      manager::CancelTaskCommand{task, manager::find_task(scene.rt().snapshot, task)->revision, "not needed",
                                 manager::wall_now_seconds()}));
  ASSERT_TRUE(scene.frames_until([&] { return slurp(log).find("session/cancel") != std::string::npos; }, 30s))
      << slurp(log);
  ASSERT_TRUE(scene.frames_until([&] {
    return manager::find_task(scene.rt().snapshot, task)->state == manager::ManagedTaskState::Cancelled;
  }, 30s));
}

// A worker whose queued work is paused (a setting error, an account switch) gets no
// assignment until the user lets it go on; what the user types still reaches it.
TEST(ManagerDispatch, APausedWorkerTakesOnlyTheUsersInstructions) {
  Scene scene;
  const fs::path log = scene.base / "agent.log";
  constexpr store::AgentId kWorker = 105;
  console::AgentConversation& worker = scene.add_fake_acp("Worker", kWorker, log);
  ASSERT_TRUE(scene.started(kWorker, worker, 30s)) << worker.error;
  ASSERT_TRUE(scene.settled());
  ASSERT_TRUE(scene.assigned_task("Tidy the notes", "Sort the notes file.", "Sorted", kWorker));
  const manager::DeliveryId assignment = scene.last_delivery(manager::DeliveryKind::Assignment);
  ASSERT_NE(assignment, 0u);
  // The agent pauses before the assignment leaves, as a failed setting pauses it.
  worker.restore_idle = true;
  ASSERT_TRUE(scene.settled());
  EXPECT_EQ(manager::find_delivery(scene.rt().snapshot, assignment)->state, manager::DeliveryState::Queued);
  EXPECT_EQ(scene.record(kWorker)->status.phase, manager::AgentPhase::Paused);
  EXPECT_EQ(slurp(log).find("Sort the notes file."), std::string::npos) << slurp(log);

  console::accept_composer_text(worker, "What is on your desk?");
  manager::DeliveryId instruction = 0;
  ASSERT_TRUE(scene.frames_until([&] {
    for (const auto& x : scene.rt().snapshot.deliveries)
      if (x.kind == manager::DeliveryKind::UserInstruction && x.state == manager::DeliveryState::Finished)
        instruction = x.id;
    return instruction != 0;
  }, 30s)) << describe(worker.console);
  EXPECT_EQ(manager::find_delivery(scene.rt().snapshot, assignment)->state, manager::DeliveryState::Queued);

  worker.restore_idle = false;  // "Enable queued work"
  ASSERT_TRUE(scene.frames_until([&] {
    const auto* d = manager::find_delivery(scene.rt().snapshot, assignment);
    return d && (d->state == manager::DeliveryState::Accepted || d->state == manager::DeliveryState::Finished);
  }, 30s)) << describe(worker.console);
  EXPECT_NE(slurp(log).find("Sort the notes file."), std::string::npos);
}

// An agent held after an account switch stays held, unless it manages the workspace and its
// manager role is paused: the role's pause holds it then, and resuming the role goes on.
TEST(ManagerDispatch, AnAccountSwitchHoldEndsWhenTheAgentsManagerRoleIsPaused) {
  struct Case {
    const char* name;
    bool manager;
    bool role_running;
    bool released;
  };
  const Case cases[] = {
      {"a worker", false, false, false},
      {"a running manager", true, true, false},
      {"a paused manager", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    constexpr store::AgentId kAgent = 107;
    scene.app().conversations.push_back(idle_conversation("Held", kAgent, 0, 0));
    console::AgentConversation& held = as_structured(scene.app().conversations.back().get())->conversation();
    ASSERT_TRUE(scene.settled());
    if (c.manager) {
      ASSERT_TRUE(scene.make_manager(kAgent, c.role_running));
    }
    ASSERT_TRUE(scene.settled());
    held.paused_after_switch = held.restore_idle = true;
    scene.h->frame();
    EXPECT_EQ(held.paused_after_switch, !c.released);
    EXPECT_EQ(held.restore_idle, !c.released);
  }
}

// A viewer on another device sends a busy worker an instruction through host
// administration: its console shows it queued under the viewer's record id once the host
// saved it, and marks that same row sent when the worker is free again.
TEST(ManagerDispatch, AViewersInstructionShowsInTheConsoleAndIsSentOnce) {
  Scene scene;
  const fs::path log = scene.base / "agent.log";
  constexpr store::AgentId kWorker = 106;
  // The worker is busy with a turn that holds until it is cancelled.
  Scene::BusyWorker busy;
  ASSERT_NO_FATAL_FAILURE(scene.start_busy_worker(kWorker, log, busy));
  console::AgentConversation& worker = *busy.conversation;
  const manager::TaskId task = busy.task;

  // What host administration does for the viewer: register, then carry out.
  sync::RemoteAuthority viewer;
  viewer.principal = "user-1";
  viewer.device = "laptop";
  viewer.remote_workspace = "remote-ws";
  viewer.incarnation = "inc-1";
  viewer.workspace = scene.workspace();
  const std::uint64_t now = manager::wall_now_ms();
  viewer.expires_at_ms = now + 3600000;
  const std::string text = "From the laptop: check the logs";
  manager::RemoteCommand command;
  command.version = 2;
  command.id = std::to_string(now + 60000) + "-m";
  command.workspace = "remote-ws";
  command.incarnation = "inc-1";
  command.action = actions::Message{kWorker, worker.generation, text};
  auto registered = sync::remote_command_gated(scene.rt(), viewer, command, now, true);
  ASSERT_TRUE(registered) << registered.error();
  ASSERT_TRUE(scene.settled());
  auto executed = sync::execute_registered_command_gated(scene.rt(), viewer, command.id, now + 1, true, true);
  ASSERT_TRUE(executed) << executed.error();
  ASSERT_EQ(executed->outcome, manager::CommandState::Queued) << executed->detail;
  const std::string record = sync::remote_record_id(*executed);
  auto rows_with_text = [&] {
    std::vector<const console::ConsoleEntry*> out;
    for (const auto& r : worker.console.rows)
      if (r.author == console::Author::User && r.output() == text) out.push_back(&r);
    return out;
  };
  ASSERT_TRUE(scene.settled());
  ASSERT_EQ(rows_with_text().size(), 1u) << describe(worker.console);
  EXPECT_EQ(rows_with_text().front()->id, record);
  EXPECT_EQ(rows_with_text().front()->status, std::optional<std::string>("queued"));

  ASSERT_TRUE(manager::apply_manager_command_gated(
      scene.rt(), std::nullopt,
      manager::CancelTaskCommand{task, manager::find_task(scene.rt().snapshot, task)->revision, "not needed",
                                 manager::wall_now_seconds()}));
  ASSERT_TRUE(scene.frames_until([&] {
    const auto rows = rows_with_text();
    return rows.size() == 1 && rows.front()->status == std::optional<std::string>("sent");
  }, 30s)) << describe(worker.console);
  ASSERT_TRUE(scene.settled());
  EXPECT_EQ(rows_with_text().size(), 1u) << describe(worker.console);
  EXPECT_EQ(rows_with_text().front()->id, record);
  EXPECT_NE(slurp(log).find(text), std::string::npos);

  // After a restart the first look shows only instructions still waiting: this one left.
  const std::uint64_t generation = worker.generation;
  scene.h.reset();
  scene.h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, scene.file);
  ASSERT_NE(sync::find_receipt(scene.rt().snapshot.remote_commands, viewer, command.id), nullptr);
  scene.app().conversations.push_back(idle_conversation("Worker", kWorker, 0, 0));
  console::AgentConversation& back = as_structured(scene.app().conversations.back().get())->conversation();
  back.generation = generation;
  ASSERT_TRUE(scene.settled());
  for (const auto& r : back.console.rows) EXPECT_NE(r.output(), text) << describe(back.console);
}

// A window with nothing to draw sleeps until input; work of the manager's that only time
// brings (here a failed handoff's retry) wakes it at its second.
TEST(ManagerDispatch, WorkThatTimeBringsWakesAnIdleWindow) {
  Scene scene;
  ASSERT_TRUE(scene.settled());
  std::optional<std::chrono::milliseconds> asked = 0ms;
  ASSERT_TRUE(scene.frames_until([&] {
    asked = scene.h->frame().repaint_after;
    return !asked;
  }, 30s)) << "a settled window with no agent asks for no frame";
  scene.rt().handoff_retry_after = manager::wall_now_ms() / 1000 + 30;
  asked = scene.h->frame().repaint_after;
  ASSERT_TRUE(asked);
  EXPECT_GT(*asked, 28s);
  EXPECT_LE(*asked, 30s);
}

TEST(ManagerDispatch, APeerMessageCarriesTheReplyHeader) {
  Scene scene;
  // A desk whose provider has not started: registered, but never ready to take a prompt.
  scene.app().conversations.push_back(idle_conversation("Idle", 104, 0, 0));
  ASSERT_TRUE(scene.frames_until([&] { return scene.record(104) != nullptr; }, 10s));
  manager::Delivery d;
  d.id = 77;
  d.workspace_id = scene.workspace();
  d.target_agent_id = 104;
  d.process_generation = 1;
  d.kind = manager::DeliveryKind::Message;
  d.payload = "peer note";
  d.sender_agent_id = 104;
  d.correlation_id = "c-1";
  const std::string prompt = compose_delivery_prompt(scene.app(), d);
  EXPECT_TRUE(prompt.starts_with("Incoming peer delivery 77 from Idle. To return findings, call kestrane_message with "
                                 "agent Idle, correlation_id c-1, and reply_to_delivery_id 77. Reply when useful; do "
                                 "not create acknowledgement loops.\n"))
      << prompt;
  EXPECT_TRUE(prompt.ends_with("peer note"));
}

// A workspace manager whose control turns are decision turns (each queued turn put into the
// decision form before it leaves, as a stored state may hold it), answered by the scripted
// fake app-server: a decision of three commands whose second is refused is reported
// command by command; the next answer, not JSON, is repaired once; a repair answer over
// 64 KiB leaves the manager needing attention.
TEST(ManagerDispatch, DecisionTurnsAnsweredByTheFakeAppServer) {
  Scene scene;
  const fs::path log = scene.base / "app-server.log";
  const auto command = [](std::string id, manager::ManagerCommand c) {
    json::Value v = json::to_value(c).value();
    v["id"] = std::move(id);
    return v;
  };
  manager::CreateTaskCommand first;
  first.title = "First";
  first.description = "Do the first thing";
  first.acceptance_criteria = "Done";
  first.group_id = scene.room();
  manager::CreateTaskCommand third = first;
  third.title = "Third";
  json::Value answers = json::Value::array();
  answers.push_back(json::Value::array({command("c1", first), command("c2", manager::AssignTaskCommand{999, 1, 101}),
                                        command("c3", third)}));
  answers.push_back("I would rather not.");
  answers.push_back(std::string(65537, ' '));
  codex::CodexSessionOptions options;
  const std::string answers_text = answers.dump();
  options.provider_environment = [answers_text](const codex::EnvPairs& pairs) -> std::expected<codex::EnvPairs, std::string> {
    codex::EnvPairs out = pairs;
    out.emplace_back("FAKE_DECISION_ANSWERS", answers_text);
    return out;
  };
  constexpr store::AgentId kLead = 101;
  console::AgentConversation& lead = scene.add(
      console::start_codex_conversation(
          "Lead", {0, 0},
          {node(), {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_app_server.js", "decision", log.string()}},
          scene.project.string(), codex::EnvPairs{}, options),
      kLead);
  ASSERT_TRUE(scene.started(kLead, lead, 30s)) << lead.error;
  ASSERT_FALSE(lead.stopped) << lead.error;
  ASSERT_TRUE(scene.settled());
  ASSERT_TRUE(scene.make_manager(kLead, true));
  ASSERT_TRUE(scene.frames_until([&] { return lead.managed; }, 10s));
  const auto in_decision_form = [&](std::function<bool()> done) {
    return [&scene, done] {
      manager::testing::queue_in_decision_form(scene.rt(), kLead);
      return done();
    };
  };

  console::accept_composer_text(lead, "Plan the work");
  const auto reply = [&](std::string_view start) {
    return row_where(lead.console,
                     [&](const console::ConsoleEntry& r) { return r.name == "manager" && r.output().starts_with(start); });
  };
  ASSERT_TRUE(scene.frames_until(in_decision_form([&] { return reply("Planned the work") != nullptr; }), 30s))
      << describe(lead.console);
  const std::string report(reply("Planned the work")->output());
  const auto lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << report;
  EXPECT_TRUE(lines[1].starts_with("\u2713 ")) << report;
  EXPECT_TRUE(lines[2].starts_with("Failed \u00b7 ")) << report;
  EXPECT_TRUE(lines[3].starts_with("\u2713 ")) << report;
  std::size_t made = 0;
  for (const auto& t : scene.rt().snapshot.tasks) made += t.title == "First" || t.title == "Third";
  EXPECT_EQ(made, 2u);

  // The review turn that follows is answered with prose: repaired once, then over 64 KiB.
  ASSERT_TRUE(scene.frames_until(in_decision_form([&] {
    const auto* role = manager::find_manager_role(scene.rt().snapshot, kLead);
    return role && role->state == manager::ManagerRunState::NeedsAttention;
  }), 30s)) << describe(lead.console);
  EXPECT_NE(slurp(log).find("Repair this decision once. Previous response was invalid: "), std::string::npos);
  EXPECT_NE(reply("Manager response could not be applied: Manager decision exceeds 64 KiB"), nullptr)
      << describe(lead.console);
  const auto& events = scene.rt().snapshot.pending_events;
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const manager::PendingManagerEvent& e) {
    return e.manager_id == kLead && e.summary == "Needs attention: Manager decision exceeds 64 KiB";
  }));
}

// A Codex desk whose session is ready on a thread, with no process behind it: the cycle
// sees it live and idle.
console::AgentConversation ready_codex(std::string name) {
  console::AgentConversation c;
  c.display_name = std::move(name);
  c.console = console::new_conversation_console();
  c.codex.emplace();
  c.codex->ready = true;
  c.codex->environment_ready = true;
  c.codex->thread_id = "thread-" + c.display_name;
  return c;
}

// What the cycle refuses before anything reaches a provider: a composed prompt over
// 64 KiB is not sent and not counted as attempted, and a launch past 32 active agents
// fails with the global capacity text.
TEST(ManagerDispatch, WhatIsRefusedBeforeAProviderSeesIt) {
  Scene scene;
  constexpr store::AgentId kBuilder = 105;
  scene.add(ready_codex("Builder"), kBuilder);
  // A specialty gives the prompt a head before the payload.
  scene.app().settings.workspaces[0].collaboration.specialties[kBuilder] = {store::Specialty::Builder};
  ASSERT_TRUE(scene.frames_until([&] { return scene.live(kBuilder); }, 10s));
  ASSERT_TRUE(scene.settled());

  auto routed = manager::send_user_instruction_gated(scene.rt(), kBuilder, std::string(manager::kMaxPayloadBytes, 'x'));
  ASSERT_TRUE(routed) << routed.error();
  const manager::DeliveryId d = std::stoull(routed->substr(std::string("delivery-").size()));
  ASSERT_TRUE(scene.frames_until([&] {
    const auto* x = manager::find_delivery(scene.rt().snapshot, d);
    return x && x->state == manager::DeliveryState::Failed;
  }, 20s));
  const manager::Delivery* failed = manager::find_delivery(scene.rt().snapshot, d);
  EXPECT_EQ(failed->last_error, "Composed prompt exceeds 64 KiB; request was not sent");
  EXPECT_FALSE(failed->request_id) << "nothing was sent";
  EXPECT_FALSE(console::conversation_turn_running(
      as_structured(scene.app().conversations.back().get())->conversation()));
  ASSERT_TRUE(scene.settled());
  EXPECT_TRUE(manager::accepts_changes(scene.rt()));

  // 32 active agents: a released launch fails without starting anything.
  for (store::AgentId id = 200; scene.app().conversations.size() < kLaunchCapacity; ++id)
    scene.app().conversations.push_back(idle_conversation("Desk " + std::to_string(id), id, 0, 0));
  const std::size_t before = scene.app().conversations.size();
  auto made = manager::create_worker_template_gated(
      scene.rt(), {scene.workspace(), scene.room(), "Helper", store::ProviderKind::Codex, "", false});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(scene.settled());
  const auto queued = scene.queue_launch(*made);
  ASSERT_TRUE(queued);
  const std::uint64_t launch = *queued;
  ASSERT_TRUE(scene.frames_until([&] {
    for (const auto& l : scene.rt().snapshot.launches)
      if (l.id == launch) return l.state == manager::DeliveryState::Failed;
    return false;
  }, 20s));
  for (const auto& l : scene.rt().snapshot.launches) {
    if (l.id == launch) {
      EXPECT_EQ(l.error, "Global agent capacity reached");
    }
  }
  EXPECT_EQ(scene.app().conversations.size(), before) << "no desk was taken";
}

// A failed save stops the manager until the next start. An instruction the user types
// into a managed agent's console meanwhile is not left queued for good: its row says it
// was not sent, the text is back in the composer, and the composer takes the next one.
TEST(ManagerDispatch, AfterAFailedSaveAManagedConsoleGivesTheInstructionBack) {
  Scene scene;
  constexpr store::AgentId kLead = 108;
  console::AgentConversation& lead = scene.add(ready_codex("Lead"), kLead);
  ASSERT_TRUE(scene.frames_until([&] { return scene.live(kLead); }, 10s));
  ASSERT_TRUE(scene.settled());
  ASSERT_TRUE(scene.make_manager(kLead, true));
  ASSERT_TRUE(scene.settled());
  ASSERT_TRUE(lead.managed);

  // A folder where the state file goes: the next save cannot replace it.
  const fs::path state = scene.file->where.parent_path() / "manager-state.json";
  const fs::path in_the_way = kestrane::testing::fail_next_save(state);
  manager::CreateTaskCommand create;
  create.title = "Anything";
  create.description = "Something to save.";
  create.acceptance_criteria = "Saved";
  create.group_id = scene.room();
  auto created = manager::apply_manager_command_gated(scene.rt(), std::nullopt, create);
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(scene.frames_until([&] { return !scene.rt().storage_error.empty(); }, 20s));
  EXPECT_TRUE(scene.rt().storage_error.starts_with(manager::kSaveFailedPrefix)) << scene.rt().storage_error;
  EXPECT_EQ(scene.app().status, scene.rt().storage_error);
  ASSERT_TRUE(lead.managed);

  for (const std::string text : {"Where are we?", "Anything new?"}) {
    SCOPED_TRACE(text);
    scene.app().status.clear();
    lead.console.draft = text;
    console::accept_composer_text(lead, text);
    const auto row = [&] {
      return row_where(lead.console, [&](const console::ConsoleEntry& r) {
        return r.author == console::Author::User && r.output() == text;
      });
    };
    ASSERT_NE(row(), nullptr) << "the composer took it";
    scene.h->frame();
    EXPECT_EQ(row()->status, "not sent \u00b7 draft retained") << describe(lead.console);
    EXPECT_EQ(row()->severity, console::Severity::Bad);
    EXPECT_EQ(lead.console.draft, text);
    EXPECT_FALSE(lead.pending_prompt) << "the composer is free for the next text";
    EXPECT_EQ(scene.app().status, scene.rt().storage_error) << "the status line says why";
    EXPECT_FALSE(console::conversation_turn_running(lead));
    lead.console.draft.clear();
  }
  EXPECT_TRUE(fs::is_directory(in_the_way)) << "nothing was written over it";
}

// A session that lost a turn refuses every prompt before writing anything until the
// provider confirms. A delivery that meets it is not sent, and is not left uncertain as
// if it might have been: it fails with the session's notice and its row says "not sent".
TEST(ManagerDispatch, ADeliveryToASessionThatLostATurnIsNotSentAndSaysWhy) {
  struct Case {
    const char* provider;
    std::string_view notice;
  };
  for (const Case& c : {Case{"acp", acp::kLostTurnNotice}, Case{"codex", codex::kLostTurnNotice}}) {
    SCOPED_TRACE(c.provider);
    Scene scene;
    const fs::path log = scene.base / "agent.log";
    constexpr store::AgentId kWorker = 109;
    const bool is_acp = std::string_view(c.provider) == "acp";
    console::AgentConversation& worker =
        is_acp ? scene.add_fake_acp("Worker", kWorker, log, "lost")
               : scene.add(console::start_codex_conversation(
                               "Worker", {0, 0},
                               {node(),
                                {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_app_server.js",
                                 "lost_frame", log.string()}},
                               scene.project.string(), codex::EnvPairs{}, {}),
                           kWorker);
    ASSERT_TRUE(scene.started(kWorker, worker, 30s)) << worker.error;
    ASSERT_TRUE(scene.settled());
    // The user's own prompt gets a line that is not JSON: the session gives the turn up.
    console::accept_composer_text(worker, "Start on the notes");
    const auto lost = [&] {
      return is_acp ? worker.acp && !worker.acp->lost_turn_notice.empty()
                    : worker.codex && !worker.codex->lost_turn_notice.empty();
    };
    ASSERT_TRUE(scene.frames_until([&] { return lost() && scene.live(kWorker); }, 30s)) << describe(worker.console);
    ASSERT_TRUE(scene.settled());

    auto routed = manager::send_user_instruction_gated(scene.rt(), kWorker, "Then sort them");
    ASSERT_TRUE(routed) << routed.error();
    const manager::DeliveryId d = std::stoull(routed->substr(std::string("delivery-").size()));
    ASSERT_TRUE(scene.frames_until([&] {
      const auto* x = manager::find_delivery(scene.rt().snapshot, d);
      return x && x->state != manager::DeliveryState::Queued && x->state != manager::DeliveryState::Dispatching;
    }, 20s));
    ASSERT_TRUE(lost()) << "the provider has not confirmed";
    const manager::Delivery* failed = manager::find_delivery(scene.rt().snapshot, d);
    EXPECT_EQ(failed->state, manager::DeliveryState::Failed);
    std::string notice(c.notice);
    notice.pop_back();  // its full stop
    EXPECT_EQ(failed->last_error, notice + "; request was not sent");
    EXPECT_FALSE(failed->request_id) << "nothing was sent";
    const auto* row = row_where(worker.console, [](const console::ConsoleEntry& r) {
      return r.author == console::Author::User && r.output() == "Then sort them";
    });
    ASSERT_NE(row, nullptr) << describe(worker.console);
    EXPECT_EQ(row->status, "not sent") << describe(worker.console);
    EXPECT_EQ(slurp(log).find("Then sort them"), std::string::npos) << slurp(log);
  }
}

// A released launch whose provider process cannot start leaves nothing behind: the desk
// it added to a full room is given back, no conversation stays, and the launch fails.
TEST(ManagerDispatch, ALaunchWhoseProcessFailsAtOnceGivesItsDeskBack) {
  Scene scene;
  ASSERT_TRUE(scene.frames_until([&] { return !scene.app().provider_discovery->pending(); }, 20s));
  bool located = false;
  for (auto& [cli, command] : scene.app().provider_installations) {
    if (cli != providers::ProviderCli::OpenCode) continue;
    command = providers::Command{(scene.base / "missing" / "opencode").string(), {}};
    located = true;
  }
  ASSERT_TRUE(located);
  // The first room is full, so the launch adds a desk.
  const std::size_t desks = scene.app().settings.workspaces[0].seats[0];
  for (std::size_t i = 0; i < desks; ++i) {
    const store::AgentId id = store::next_identity(scene.app().settings);
    scene.app().conversations.push_back(idle_conversation("Desk " + std::to_string(id), id, 0, 0));
  }
  ASSERT_TRUE(scene.settled());
  const std::size_t before = scene.app().conversations.size();
  auto made = manager::create_worker_template_gated(
      scene.rt(), {scene.workspace(), scene.room(), "Helper", store::ProviderKind::OpenCode, "", false});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(scene.settled());
  const auto queued = scene.queue_launch(*made);
  ASSERT_TRUE(queued);
  const std::uint64_t launch = *queued;
  const manager::LaunchIntent* ended = nullptr;
  ASSERT_TRUE(scene.frames_until([&] {
    for (const auto& l : scene.rt().snapshot.launches)
      if (l.id == launch && l.state != manager::DeliveryState::Queued && l.state != manager::DeliveryState::Dispatching)
        ended = &l;
    return ended != nullptr;
  }, 20s));
  EXPECT_EQ(ended->state, manager::DeliveryState::Failed);
  EXPECT_EQ(ended->error, "Provider process could not start");
  EXPECT_EQ(scene.app().conversations.size(), before);
  EXPECT_EQ(scene.app().settings.workspaces[0].seats[0], desks) << "the added desk is given back";
}

// The same launch when the desk cannot be given back because the settings cannot be
// saved: memory keeps the desk the file has, and the launch's failure says so.
TEST(ManagerDispatch, ADeskThatCannotBeGivenBackStaysInMemoryAsInTheFile) {
  Scene scene;
  ASSERT_TRUE(scene.frames_until([&] { return !scene.app().provider_discovery->pending(); }, 20s));
  for (auto& [cli, command] : scene.app().provider_installations)
    if (cli == providers::ProviderCli::OpenCode) command = providers::Command{(scene.base / "missing" / "opencode").string(), {}};
  const std::size_t desks = scene.app().settings.workspaces[0].seats[0];
  for (std::size_t i = 0; i < desks; ++i) {
    const store::AgentId id = store::next_identity(scene.app().settings);
    scene.app().conversations.push_back(idle_conversation("Desk " + std::to_string(id), id, 0, 0));
  }
  ASSERT_TRUE(scene.settled());
  auto made = manager::create_worker_template_gated(
      scene.rt(), {scene.workspace(), scene.room(), "Helper", store::ProviderKind::OpenCode, "", false});
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(scene.settled());
  bool raised = false;
  scene.file->refuse_save = [&](const store::Settings& s) -> std::optional<std::string> {
    if (s.workspaces[0].seats[0] > desks) raised = true;
    if (raised && s.workspaces[0].seats[0] == desks) return std::string("disk full");
    return std::nullopt;
  };
  const auto queued = scene.queue_launch(*made);
  ASSERT_TRUE(queued);
  const manager::LaunchIntent* ended = nullptr;
  ASSERT_TRUE(scene.frames_until([&] {
    for (const auto& l : scene.rt().snapshot.launches)
      if (l.id == *queued && l.state != manager::DeliveryState::Queued && l.state != manager::DeliveryState::Dispatching)
        ended = &l;
    return ended != nullptr;
  }, 20s));
  EXPECT_EQ(ended->state, manager::DeliveryState::Failed);
  EXPECT_EQ(ended->error, "Provider process could not start; its desk could not be given back: disk full");
  ASSERT_FALSE(scene.file->saved.empty());
  EXPECT_EQ(scene.app().settings.workspaces[0].seats[0], desks + 1);
  EXPECT_EQ(scene.file->saved.back().workspaces[0].seats, scene.app().settings.workspaces[0].seats)
      << "memory and the file agree";
}

// The dispatch cycle writes its rooms and agent observations over last frame's: what it
// writes is what a fresh gathering holds, whatever the reused storage held before.
TEST(ManagerDispatch, InputsWrittenOverLastFramesEqualFreshOnes) {
  Scene scene;
  App& app = scene.app();
  auto conversation = [&](std::size_t i) -> console::AgentConversation& {
    return as_structured(app.conversations[i].get())->conversation();
  };
  std::vector<manager::AgentObservation> observations;
  std::vector<manager::GroupRecord> rooms;
  auto same_as_fresh = [&](std::string_view step) {
    std::vector<manager::AgentObservation> fresh;
    manager_observations(app, 5000, fresh);
    manager_observations(app, 5000, observations);
    ASSERT_EQ(observations.size(), fresh.size()) << step;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      EXPECT_TRUE(manager::same_apart_from_time(observations[i], fresh[i])) << step << ", observation " << i;
      EXPECT_EQ(observations[i].observation.observed_at_ms, 5000u) << step;
    }
    std::vector<manager::GroupRecord> fresh_rooms;
    manager_rooms(app, fresh_rooms);
    manager_rooms(app, rooms);
    EXPECT_EQ(rooms, fresh_rooms) << step;
  };
  app.conversations.push_back(idle_conversation("First", 201, 0, 0));
  app.conversations.push_back(idle_conversation("Second", 202, 0, 1));
  conversation(0).saved_session_id = "a-session-id-longer-than-the-short-string-buffer";
  conversation(0).provider_kind = store::ProviderKind::OpenCode;
  conversation(0).tool_bridge = std::make_shared<int>(1);
  conversation(0).generation = 3;
  same_as_fresh("two agents");
  EXPECT_EQ(observations[0].observation.native_tools, manager::NativeToolsReport::Yes);
  EXPECT_EQ(observations[0].observation.session_id, conversation(0).saved_session_id);

  // The first goes: the second is written over its element, which held more.
  app.conversations.erase(app.conversations.begin());
  conversation(0).provider_kind = store::ProviderKind::OpenCode;
  same_as_fresh("one left");
  EXPECT_EQ(observations[0].observation.agent_id, 202u);
  EXPECT_EQ(observations[0].observation.session_id, std::nullopt);
  EXPECT_EQ(observations[0].observation.native_tools, manager::NativeToolsReport::Keep);

  conversation(0).stopped = true;
  conversation(0).display_name = "Renamed";
  app.settings.workspaces[0].groups[0] = "A room renamed with a name longer than the short buffer";
  same_as_fresh("stopped, renamed, a room renamed");
  EXPECT_TRUE(observations[0].observation.process_stopped);

  app.settings.workspaces[0].groups.pop_back();
  app.conversations.clear();
  same_as_fresh("no agents, a room fewer");
  EXPECT_TRUE(observations.empty());
}

// The frame's room check compares the settings with the manager's rooms in place: it
// tells every difference a fresh gathering would show (a name, an identity, a workspace,
// a room more or fewer, a name without its identity), and the dispatch cycle then brings
// the manager's rooms to the settings.
TEST(ManagerDispatch, RoomCheckFindsEveryDifferenceAFreshGatheringShows) {
  Scene scene;
  App& app = scene.app();
  store::Workspace second = app.settings.workspaces[0];
  second.id = app.settings.workspaces[0].id + 1000;
  for (auto& id : second.group_ids) id += 1000;
  app.settings.workspaces.push_back(second);
  ASSERT_TRUE(scene.settled());
  const std::pair<const char*, std::function<void(store::Settings&)>> edits[] = {
      {"nothing", [](store::Settings&) {}},
      {"a room renamed", [](store::Settings& s) { s.workspaces[1].groups.back() += " (renamed)"; }},
      {"a room's identity", [](store::Settings& s) { s.workspaces[0].group_ids[0] += 7; }},
      {"a workspace's identity", [](store::Settings& s) { s.workspaces[1].id += 1; }},
      {"a room more",
       [](store::Settings& s) {
         s.workspaces[0].groups.push_back("Extra");
         s.workspaces[0].group_ids.push_back(99999);
       }},
      {"a room fewer",
       [](store::Settings& s) {
         s.workspaces[1].groups.pop_back();
         s.workspaces[1].group_ids.pop_back();
       }},
      {"a name without its identity", [](store::Settings& s) { s.workspaces[0].groups.push_back("Unnumbered"); }},
      {"a workspace gone", [](store::Settings& s) { s.workspaces.pop_back(); }},
      {"no workspaces", [](store::Settings& s) { s.workspaces.clear(); }},
  };
  for (const auto& [what, edit] : edits) {
    std::vector<manager::GroupRecord> before;
    manager_rooms(app, before);
    EXPECT_TRUE(manager_rooms_match(app, before)) << what;
    edit(app.settings);
    std::vector<manager::GroupRecord> after;
    manager_rooms(app, after);
    EXPECT_EQ(manager_rooms_match(app, before), before == after) << what;
    EXPECT_TRUE(manager_rooms_match(app, after)) << what;
    EXPECT_TRUE(scene.frames_until([&] { return scene.rt().snapshot.groups == after; }, 30s))
        << what << ": the manager's rooms follow the settings";
  }
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

// The prompts a restored manager and worker find in their saved history, made by the same
// code that sent them live: the control turn comes back as the user's instruction and the
// manager's "working" row, the assignment as its brief under "assignment", and a prompt
// the user typed as the user's row.
TEST(ManagerDispatch, RestoredPromptsBecomeTheRowsTheyWereLive) {
  Scene scene;
  manager::ManagerSnapshot& s = scene.rt().snapshot;
  manager::AgentRecord lead;
  lead.id = 7;
  lead.workspace_id = scene.workspace();
  lead.group_id = scene.room();
  lead.display_name = "Lead";
  lead.active = true;
  s.agents.push_back(lead);
  ASSERT_TRUE(manager::set_manager_role(s, manager::WorkspaceScope{scene.workspace()}, 7, std::nullopt, std::nullopt));
  auto routed = manager::route_user_instruction(s, 7, "Build the parser, then stop", 0);
  ASSERT_TRUE(routed) << routed.error();
  const std::vector<manager::PendingManagerEvent> events(s.pending_events.begin(), s.pending_events.end());
  auto control = manager::build_manager_turn_context(s, 7, "decision-9", events, {});
  ASSERT_TRUE(control) << control.error();
  manager::Delivery d;
  d.kind = manager::DeliveryKind::Control;
  d.workspace_id = scene.workspace();
  d.target_agent_id = 7;
  d.payload = *control;
  const auto manager_rows = restored_delivery_rows(compose_delivery_prompt(scene.app(), d));
  ASSERT_TRUE(manager_rows);
  EXPECT_EQ(*manager_rows, (std::vector<console::RestoredRow>{
                               {"You", "Build the parser, then stop", console::Author::User},
                               {"manager", "Working on the workspace request.", console::Author::Local}}));

  manager::ManagedTask task;
  task.id = 12;
  task.title = "Write the parser";
  task.description = "Parse it";
  task.acceptance_criteria = "It parses";
  manager::Delivery assignment;
  assignment.kind = manager::DeliveryKind::Assignment;
  assignment.workspace_id = scene.workspace();
  assignment.target_agent_id = 8;
  assignment.payload = manager::compose_assignment_brief(task, 1, 3, std::nullopt);
  scene.app().settings.workspaces[0].collaboration.specialties[8] = {store::Specialty::Builder};
  const std::string sent = compose_delivery_prompt(scene.app(), assignment);
  ASSERT_NE(sent, assignment.payload) << "the worker's context goes ahead of the brief";
  const auto worker_rows = restored_delivery_rows(sent);
  ASSERT_TRUE(worker_rows);
  EXPECT_EQ(*worker_rows,
            (std::vector<console::RestoredRow>{{"assignment", assignment.payload, console::Author::Local}}));

  EXPECT_FALSE(restored_delivery_rows("Please say hello"));
  EXPECT_FALSE(restored_delivery_rows("{\"decision_id\": \"decision-1\"}")) << "JSON the user typed stays theirs";
}

// The hook in a real restore: a loaded ACP session replays a control turn and the agent's
// answer; the console shows the user's instruction, the manager's row and the answer.
TEST(ManagerDispatch, ALoadedSessionShowsItsControlTurnAsTheInstructionItCarried) {
  Scene scene;
  const fs::path log = scene.base / "agent.log";
  const std::string prompt =
      "You are a manager.\n{\"decision_id\":\"decision-4\",\"selected_event_ids\":[5],\"events\":[{\"id\":5,"
      "\"summary\":\"User instruction: Ship it\"}]}";
  console::AgentConversation started = console::start_acp_conversation(
      "Lead", {0, 0}, store::ProviderKind::OpenCode,
      {node(), {std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_acp_agent.js", "basic", log.string(), "acp"}},
      scene.project.string(), {{"FAKE_ACP_REPLAY_PROMPT", prompt}});
  started.saved_session_id = "ses_fake_1";
  started.restored_prompt_rows = restored_delivery_rows;
  console::AgentConversation& c = scene.add(std::move(started), 31);
  ASSERT_TRUE(scene.frames_until([&] { return c.history_restored || c.stopped; }, 30s)) << c.error;
  std::vector<std::string> rows;
  for (const auto& r : c.console.rows)
    if (r.name == "You" || r.name == "manager" || r.name == "Lead") rows.push_back(r.name + ": " + std::string(r.output()));
  EXPECT_EQ(rows, (std::vector<std::string>{"You: Ship it", "manager: Working on the workspace request.",
                                            "Lead: Earlier answer"}))
      << describe(c.console);
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

// An ACP agent whose session is open and idle needs no clock, and neither does it once
// it holds a manager role: the window sleeps until something arrives. A turn under way
// looks on the clock again.
TEST(ManagerDispatch, AnIdleAcpAgentAndAnIdleManagerAskForNoRepaint) {
  // As in the window: the agent's frames wake it (the wake-up is the window's own there).
  std::atomic<int> wakes{0};
  providers::set_provider_frame_wakeup([&] { ++wakes; });
  struct Reset {
    ~Reset() { providers::set_provider_frame_wakeup({}); }
  } reset;
  Scene scene;
  const fs::path log = scene.base / "agent.log";
  console::AgentConversation& c = scene.add_fake_acp("Lead", 41, log);
  ASSERT_TRUE(scene.started(41, c, 30s)) << c.error;
  ASSERT_TRUE(scene.settled());
  const auto quiet = [&] {
    for (int i = 0; i < 3; ++i) scene.h->frame();
    return !scene.h->frame().repaint_after.has_value();
  };
  ASSERT_TRUE(scene.frames_until(quiet, 20s)) << "an idle ACP agent kept the window on the clock";
  ASSERT_TRUE(scene.make_manager(41, true));
  ASSERT_TRUE(scene.settled());
  ASSERT_TRUE(c.managed);
  EXPECT_TRUE(scene.frames_until(quiet, 20s)) << "an idle manager kept the window on the clock";
  // A prompt under way is looked at on the clock.
  ASSERT_TRUE(acp::send_acp_prompt(*c.acp, "hold"));
  scene.h->frame();
  EXPECT_TRUE(scene.h->frame().repaint_after.has_value());
  EXPECT_GT(wakes.load(), 0) << "the agent's frames woke the window";
}

// What an agent did while the manager's state was being written is taken by the frame
// that ends the save: an agent that went quiet meanwhile (a launched worker that became
// ready) brings no other frame, and would wait for some unrelated event.
TEST(ManagerDispatch, TheFrameThatEndsASaveTakesWhatAgentsDidMeanwhile) {
  Scene scene;
  const fs::path log = scene.base / "agent.log";
  console::AgentConversation& c = scene.add_fake_acp("Lead", 42, log);
  ASSERT_TRUE(scene.started(42, c, 30s)) << c.error;
  ASSERT_TRUE(scene.settled());
  // A save under way, then a change no frame may take until it is written.
  ASSERT_TRUE(scene.make_manager(42, false));
  scene.h->frame();
  ASSERT_TRUE(scene.rt().pending_commit.has_value());
  ASSERT_NE(scene.record(42), nullptr);
  c.display_name = "Renamed lead";
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    scene.h->frame();
    return !scene.rt().pending_commit || scene.record(42)->display_name != "Lead";
  }, 1ms, 20s));
  EXPECT_EQ(scene.record(42)->display_name, "Renamed lead") << "the save ended and nothing took the change";
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

// An OpenCode agent made manager after its session started: its MCP server's watch is
// told that the list changed, and until its client has read the list again its turn
// context names the shell route rather than tools it does not hold.
TEST(ManagerDispatch, AnAcpAgentMadeManagerIsToldItsToolsChanged) {
  Scene scene;
  App& app = scene.app();
  constexpr store::AgentId kLead = 61;
  app.conversations.push_back(idle_conversation("Lead", kLead, 0, 0));
  StructuredAgent& agent = *as_structured(app.conversations.back().get());
  console::AgentConversation& lead = agent.conversation();
  lead.provider_kind = store::ProviderKind::OpenCode;
  tools::EnvPairs env;
  auto bridge = tools::start_local_tool_bridge(env, {});
  ASSERT_TRUE(bridge) << bridge.error();
  lead.tool_bridge = std::shared_ptr<tools::LocalToolBridge>(std::move(*bridge));
  const auto value = [&](std::string_view name) {
    for (const auto& [key, v] : env)
      if (key == name) return v;
    return std::string();
  };
  const std::string endpoint = value(tools::kEndpointVariable), token = value(tools::kTokenVariable);
  std::atomic<int> told{0};
  auto watch = tools::ToolListWatch::start(endpoint, token, "watch-1", [&] { ++told; });
  ASSERT_TRUE(watch) << watch.error();
  // The client lists its tools, as OpenCode does when its session starts: the call is
  // answered in the window's frames.
  const auto list_tools = [&](std::string id) {
    std::optional<std::expected<std::string, std::string>> reply;
    std::thread client([&] {
      reply = tools::call_local_tool_bridge(endpoint, token, "kestrane_mcp_tools", json::Value::object(), id);
    });
    const bool answered = scene.frames_until([&] { return agent.mcp_listed_manager_tools.has_value(); }, 30s);
    client.join();
    return answered && reply && *reply;
  };
  const auto native = [&] {
    std::vector<manager::AgentObservation> observations;
    manager_observations(app, 5000, observations);
    return observations.at(0).observation.native_tools;
  };
  ASSERT_TRUE(list_tools("list-1"));
  EXPECT_EQ(agent.mcp_listed_manager_tools, false);
  ASSERT_TRUE(scene.settled());
  EXPECT_EQ(told.load(), 0) << "no role changed";
  EXPECT_EQ(native(), manager::NativeToolsReport::Yes);

  ASSERT_TRUE(scene.make_manager(kLead, true));
  ASSERT_TRUE(scene.frames_until([&] { return told.load() > 0; }, 30s)) << "the watch was never told";
  EXPECT_EQ(native(), manager::NativeToolsReport::No) << "the client still holds the list without the manager's tools";
  agent.mcp_listed_manager_tools.reset();
  ASSERT_TRUE(list_tools("list-2"));
  EXPECT_EQ(agent.mcp_listed_manager_tools, true);
  EXPECT_EQ(native(), manager::NativeToolsReport::Yes);
  ASSERT_TRUE(scene.settled());
  EXPECT_EQ(told.load(), 1) << "one change of role, one notice";
  watch->reset();
}

}  // namespace
}  // namespace kestrane::app::testing
