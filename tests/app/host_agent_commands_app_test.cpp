// The host's agent commands inside the window application: each refusal with its text and
// nothing changed (in memory or in workspaces.json), the saves that fail (undone and
// refused, or kept and uncertain), what each command does when it applies, with the
// scripted ACP agent as the provider, and the real Codex CLI started by a viewer's command.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "acp/support.h"
#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/demo_host.h"
#include "app/dispatch_print.h"
#include "app/host_agent_commands.h"
#include "app/host_agent_documents.h"
#include "app/host_commands.h"
#include "app/host_projections.h"
#include "app/host_viewer.h"
#include "app/manager_host.h"
#include "app/record_lookups.h"
#include "app/rooms_support.h"
#include "app/window_run.h"
#include "codex/start.h"
#include "codex/transport.h"
#include "codex/support.h"
#include "console/conversation.h"
#include "manager/runtime/gated.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using kestrane::testing::TempDir;
using providers::ProviderCli;
using store::ProviderKind;
namespace act = actions;


// workspaces.json on disk; from the `fail_from`th save on (counted from 1) every save
// fails for real: the process may not grow a file, so the writer's temporary file cannot
// be written and the file keeps its content.
class WriteLimitedSettingsFile final : public SettingsFile {
 public:
  WriteLimitedSettingsFile(std::filesystem::path where, std::string folder) : file_(where, std::move(folder)), where_(where) {}
  std::expected<Loaded, std::string> load() override { return file_.load(); }
  std::expected<void, std::string> save(const store::Settings& settings) override {
    ++saves;
    if (fail_from && saves >= *fail_from) {
      FailingWrites failing;
      return file_.save(settings);
    }
    return file_.save(settings);
  }
  std::expected<std::filesystem::path, std::string> path() const override { return where_; }
  // Fails the next save and every one after it, or (given n) the nth from now on.
  void fail(int n = 1) { fail_from = saves + n; }
  std::optional<int> fail_from;
  int saves = 0;

 private:
  StoreSettingsFile file_;
  std::filesystem::path where_;
};

store::ProviderAccount account(store::AccountId id, std::string name, ProviderKind provider) {
  store::ProviderAccount a;
  a.id = id;
  a.name = std::move(name);
  a.provider = provider;
  return a;
}

constexpr store::AgentId kBuilder = 11, kResting = 12, kKeeper = 21, kAway = 31, kFar = 32;

struct HostAgentCommands : ::testing::Test {
  TempDir root{"kestrane-agent-commands"};
  std::filesystem::path settings_path;
  std::shared_ptr<WriteLimitedSettingsFile> file;
  std::unique_ptr<Harness> h;
  store::WorkspaceId ws = 0, elsewhere = 0;
  int logs = 0;

  void SetUp() override {
    std::filesystem::create_directories(root / "project");
    std::filesystem::create_directories(root / "config");
    settings_path = root / "config" / "workspaces.json";
    store::Settings s = store::default_settings((root / "project").string());
    s.accounts = {account(1, "Personal", ProviderKind::Codex), account(2, "Work", ProviderKind::Codex),
                  account(3, "Open one", ProviderKind::OpenCode), account(4, "Open two", ProviderKind::OpenCode)};
    store::Workspace other = s.workspaces[0];
    other.id = 900;
    other.name = "Elsewhere";
    other.directory = (root / "elsewhere").string();
    for (auto& id : other.group_ids) id += 900;
    other.collaboration = {};
    s.workspaces.push_back(other);
    // A kept agent of each workspace, not loaded at start-up.
    for (std::size_t w : {0u, 1u}) {
      store::ConversationProfile kept;
      kept.agent_id = w == 0 ? kKeeper : kFar;
      kept.name = w == 0 ? "Keeper" : "Far keeper";
      kept.workspace = w;
      kept.workspace_id = s.workspaces[w].id;
      kept.group = 0;
      kept.group_id = s.workspaces[w].group_ids[0];
      kept.provider = ProviderKind::OpenCode;
      kept.thread_id = "ses_fake_1";
      kept.runtime.restore = true;
      kept.runtime.startup_disabled = true;
      s.conversations.push_back(kept);
      store::ProviderSessionRecord session;
      session.provider = ProviderKind::OpenCode;
      session.session_id = w == 0 ? "ses_earlier" : "ses_far";
      session.label = w == 0 ? "Earlier chat" : "Far chat";
      session.workspace_id = s.workspaces[w].id;
      s.session_history.push_back(session);
    }
    s.next_identity = 1000;
    ASSERT_TRUE(store::save_settings_file(settings_path, s));
    file = std::make_shared<WriteLimitedSettingsFile>(settings_path, (root / "project").string());
    h = std::make_unique<Harness>();
    h->app.reset();
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    const providers::ProviderProfile profile = profile_under(root.path(), root / "home");
    context.provider_profile = [profile] { return profile; };
    h->app = build_app(std::move(context));
    ASSERT_TRUE(h->settle_discovery());
    ASSERT_TRUE(app().saving_enabled);
    ws = app().settings.workspaces[0].id;
    elsewhere = app().settings.workspaces[1].id;
    locate("basic");
  }
  void TearDown() override {
    if (h) h->app.reset();
  }

  App& app() { return *h->app; }
  manager::ManagerRuntime& rt() { return manager_runtime(app()); }
  const store::Workspace& workspace() { return app().settings.workspaces[0]; }
  store::GroupId room(std::size_t i) { return workspace().group_ids[i]; }
  std::string revision() { return cached_workspace_fingerprint(workspace()); }
  bool frames_until(const std::function<bool()>& done) { return h->frames_until(done); }
  void settle() { ASSERT_TRUE(frames_until([&] { return manager::is_settled(rt()); })); }
  DispatchResult run(const act::Action& action) { return execute_host_command(app(), ws, action); }

  // The scripted ACP agent located as OpenCode; returns the log of the next one started.
  std::filesystem::path locate(const std::string& scenario) {
    const auto log = root / ("agent-" + std::to_string(++logs) + ".log");
    for (auto& [entry, command] : app().provider_installations)
      if (entry == ProviderCli::OpenCode)
        command = providers::Command{acp::testing::node_path(), {acp::testing::fixture(), scenario, log.string()}};
    return log;
  }
  void locate_none() {
    for (auto& [entry, command] : app().provider_installations)
      if (entry == ProviderCli::OpenCode) command.reset();
  }

  // The conversation of the agent, if any.
  StructuredAgent* agent(store::AgentId id) {
    for (auto& c : app().conversations)
      if (c->agent_id() == id) return as_structured(c.get());
    return nullptr;
  }
  console::AgentConversation& conversation(store::AgentId id) { return agent(id)->conversation(); }
  // A structured agent at a desk of the workspace (no provider), once the manager records it.
  void seat(std::string name, store::AgentId id, std::size_t workspace_index, std::size_t room_index,
            std::uint64_t generation, bool stopped = false) {
    auto c = idle_conversation(std::move(name), id, workspace_index, room_index);
    c->conversation().generation = generation;
    c->conversation().stopped = stopped;
    app().conversations.push_back(std::move(c));
    const store::WorkspaceId in = app().settings.workspaces[workspace_index].id;
    ASSERT_TRUE(frames_until([&] { return manager::find_workspace_agent(rt().snapshot, in, id) != nullptr; }));
  }
  const store::ConversationProfile* kept(store::AgentId id) {
    for (const auto& p : app().settings.conversations)
      if (p.agent_id == id) return &p;
    return nullptr;
  }
  std::string kept_revision(store::AgentId id) { return conversation_profile_revision(*kept(id)); }
  std::string session_revision(std::string_view session) {
    for (const auto& s : app().settings.session_history)
      if (s.session_id == session) return provider_session_revision(s);
    return {};
  }
  store::Settings on_disk() {
    auto loaded = store::load_settings_file(settings_path, "unused");
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
    return loaded ? loaded->settings : store::Settings{};
  }
};

// Every refusal names the stale or missing thing; none changes the settings, the file or
// the agents.
TEST_F(HostAgentCommands, RefusalsNameWhatChangedAndChangeNothing) {
  seat("Builder", kBuilder, 0, 0, 2);
  seat("Resting", kResting, 0, 0, 1, true);
  seat("Away", kAway, 1, 0, 1);
  settle();
  // A conversation the manager has not recorded is no member, whatever room it sits in.
  app().conversations.push_back(idle_conversation("Visitor", 40, 0, 0));
  ASSERT_EQ(manager::find_workspace_agent(rt().snapshot, ws, 40), nullptr);
  ASSERT_NE(kept(kResting), nullptr);  // the frames saved it as a kept agent

  const std::string rev = revision();
  const store::GroupId build = room(0), review = room(1);
  bool& saving = app().saving_enabled;
  struct Case {
    std::string what;
    act::Action action;
    std::string text;
    std::function<void()> arrange = [] {};
    std::function<void()> undo = [] {};
  };
  const std::vector<Case> cases = {
      {"start, storage closed", act::StartAgent{build, ProviderKind::OpenCode, std::nullopt, rev},
       "Host storage is unavailable", [&] { saving = false; }, [&] { saving = true; }},
      {"start, stale workspace", act::StartAgent{build, ProviderKind::OpenCode, std::nullopt, std::string(64, 'a')},
       "Workspace configuration changed"},
      {"start, no such room", act::StartAgent{9999, ProviderKind::OpenCode, std::nullopt, rev}, "Room no longer exists"},
      {"start, account of another provider", act::StartAgent{build, ProviderKind::OpenCode, 1, rev},
       "Selected host provider account is unavailable"},
      {"start, no such account", act::StartAgent{build, ProviderKind::Codex, 77, rev},
       "Selected host provider account is unavailable"},
      {"start, installing", act::StartAgent{build, ProviderKind::OpenCode, 3, rev}, "Wait for installation to finish.",
       [&] { app().install_state = 4; }, [&] { app().install_state = App::kNoInstallation; }},
      {"history, unknown digest", act::ResumeHistory{std::string(64, 'b')},
       "Saved session changed or is outside this workspace"},
      {"history, another workspace's", act::ResumeHistory{session_revision("ses_far")},
       "Saved session changed or is outside this workspace"},
      {"saved, storage closed", act::SavedAgent{kKeeper, kept_revision(kKeeper), false},
       "Host settings storage is unavailable", [&] { saving = false; }, [&] { saving = true; }},
      {"saved, stale profile", act::SavedAgent{kKeeper, std::string(64, 'c'), false},
       "Saved agent changed or is outside this workspace"},
      {"saved, another workspace's", act::SavedAgent{kFar, kept_revision(kFar), false},
       "Saved agent changed or is outside this workspace"},
      {"saved, removal while not retired", act::SavedAgent{kResting, kept_revision(kResting), true},
       "Retire this agent before removing its startup entry"},
      {"saved, not located", act::SavedAgent{kKeeper, kept_revision(kKeeper), false},
       "Locate OpenCode before resuming.", [&] { locate_none(); }, [&] { locate("basic"); }},
      {"startup, storage closed", act::AgentStartup{kKeeper, kept_revision(kKeeper), true},
       "Host settings storage is unavailable", [&] { saving = false; }, [&] { saving = true; }},
      {"startup, stale profile", act::AgentStartup{kKeeper, std::string(64, 'd'), true},
       "Saved agent changed; refresh before toggling startup"},
      {"presentation, storage closed", act::AgentPresentation{kBuilder, 2, "Builder", "Builder", build, review},
       "Host settings are not writable", [&] { saving = false; }, [&] { saving = true; }},
      {"presentation, older generation", act::AgentPresentation{kBuilder, 1, "Builder", "Builder", build, review},
       "Agent incarnation changed"},
      {"presentation, another workspace's agent", act::AgentPresentation{kAway, 1, "Away", "Away", build, review},
       "Agent incarnation changed"},
      {"presentation, no manager record", act::AgentPresentation{40, 1, "Visitor", "Visitor", build, review},
       "Agent incarnation changed"},
      {"presentation, renamed since", act::AgentPresentation{kBuilder, 2, "Bilder", "Builder", build, review},
       "Agent name or room changed; refresh before editing"},
      {"presentation, moved since", act::AgentPresentation{kBuilder, 2, "Builder", "Builder", review, build},
       "Agent name or room changed; refresh before editing"},
      {"presentation, no such room", act::AgentPresentation{kBuilder, 2, "Builder", "Builder", build, 9999},
       "Destination room no longer exists"},
      {"presentation, destination full", act::AgentPresentation{kBuilder, 2, "Builder", "Builder", build, review},
       "Agent cannot move to this room under current room capacity or manager role",
       [&] { app().settings.workspaces[0].seats[1] = room_occupancy(app(), 0, 1); },
       [&, desks = workspace().seats[1]] { app().settings.workspaces[0].seats[1] = desks; }},
      {"presentation, blank name", act::AgentPresentation{kBuilder, 2, "Builder", "  ", build, build},
       "Agent names must contain 1–100 bytes."},
      {"presentation, name taken", act::AgentPresentation{kBuilder, 2, "Builder", " Resting ", build, build},
       "Another agent in this workspace already uses that name."},
      {"retire, running", act::RetireAgent{kBuilder, 2}, "Stop the agent before removing it from the campus"},
      {"retire, older generation", act::RetireAgent{kResting, 7}, "Agent incarnation changed"},
      {"queued work, stopped", act::EnableQueuedWork{kResting, 1}, "Agent incarnation changed"},
      {"switch, stopped", act::SwitchAccount{kResting, 1, 2}, "Agent incarnation changed"},
      {"switch, account of another provider", act::SwitchAccount{kBuilder, 2, 3},
       "Select an account for the same provider"},
      {"policy, storage closed", act::AccountPolicy{kBuilder, 2, "r", false, false, {}, false},
       "Host settings storage is unavailable", [&] { saving = false; }, [&] { saving = true; }},
      {"policy, stale provider state", act::AccountPolicy{kBuilder, 2, "r", false, false, {}, false},
       "Account state changed; refresh before updating its policy"},
      {"policy, agent of another workspace", act::AccountPolicy{kAway, 1, "r", false, false, {}, false},
       "Agent not in workspace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const store::Settings before = app().settings;
    const std::string bytes = slurp(settings_path);
    const std::size_t conversations = app().conversations.size();
    const DispatchResult r = run(c.action);
    EXPECT_EQ(r, (DispatchResult{DispatchKind::Refused, c.text}));
    EXPECT_EQ(app().settings, before);
    EXPECT_EQ(slurp(settings_path), bytes);
    EXPECT_EQ(app().conversations.size(), conversations);
    c.undo();
  }
  EXPECT_EQ(conversation(kBuilder).display_name, "Builder");
  EXPECT_EQ(agent(kBuilder)->room(), 0u);
  EXPECT_FALSE(conversation(kResting).retired);
}

// A failed save is undone and refused where the command restores its change (the startup
// flag, an identity handed out before a start), and kept and reported uncertain where the
// change of a live agent or the removal of an entry stays in memory; the file on disk
// keeps what it held either way.
TEST_F(HostAgentCommands, FailedSavesAreUndoneOrReportedUncertain) {
  seat("Builder", kBuilder, 0, 0, 2);
  seat("Resting", kResting, 0, 0, 1, true);
  settle();
  const store::GroupId build = room(0), review = room(1);
  struct Case {
    std::string what;
    std::function<act::Action()> action;
    int failing_save;  // the first save of the command that fails
    DispatchKind kind;
    std::string prefix;
    std::function<void(const store::Settings& before)> check;
  };
  const std::vector<Case> cases = {
      {"startup flag", [&] { return act::Action{act::AgentStartup{kKeeper, kept_revision(kKeeper), true}}; }, 1,
       DispatchKind::Refused, "Could not save settings: ",
       [&](const store::Settings& before) { EXPECT_EQ(app().settings, before); }},
      {"start, identity", [&] { return act::Action{act::StartAgent{build, ProviderKind::OpenCode, 3, revision()}}; },
       1, DispatchKind::Refused, "Could not persist agent identity before launch: ",
       [&](const store::Settings& before) {
         EXPECT_EQ(app().settings, before);
         EXPECT_EQ(agent(1000), nullptr);
       }},
      {"history, identity", [&] { return act::Action{act::ResumeHistory{session_revision("ses_earlier")}}; }, 1,
       DispatchKind::Refused, "Could not allocate temporary agent: ",
       [&](const store::Settings& before) { EXPECT_EQ(app().settings.next_identity, before.next_identity); }},
      // The rename's own save: the rename is undone, yet reported uncertain as the host's
      // rename failures that begin "Could not save" are.
      {"rename", [&] { return act::Action{act::AgentPresentation{kBuilder, 2, "Builder", "Mason", build, build}}; }, 1,
       DispatchKind::Uncertain, "Could not save workspace: ",
       [&](const store::Settings& before) {
         EXPECT_EQ(app().settings, before);
         EXPECT_EQ(conversation(kBuilder).display_name, "Builder");
       }},
      // The rename saves, the room change does not: it stays in memory.
      {"move", [&] { return act::Action{act::AgentPresentation{kBuilder, 2, "Builder", "Builder", build, review}}; },
       2, DispatchKind::Uncertain, "Could not save settings: ",
       [&](const store::Settings&) {
         EXPECT_EQ(agent(kBuilder)->room(), 1u);
         EXPECT_EQ(kept(kBuilder)->group_id, review);
       }},
      {"policy",
       [&] {
         return act::Action{act::AccountPolicy{kBuilder, 2, *host_provider_revision(app(), ws, kBuilder), false, true,
                                               {1}, false}};
       },
       1, DispatchKind::Uncertain, "Could not save settings: ",
       [&](const store::Settings&) { EXPECT_EQ(conversation(kBuilder).switch_settings.eligible.size(), 1u); }},
      {"retire", [&] { return act::Action{act::RetireAgent{kResting, 1}}; }, 1, DispatchKind::Uncertain,
       "Could not save settings: ", [&](const store::Settings&) { EXPECT_TRUE(conversation(kResting).retired); }},
      {"startup entry removal", [&] { return act::Action{act::SavedAgent{kResting, kept_revision(kResting), true}}; },
       1, DispatchKind::Uncertain, "Could not save settings: ",
       [&](const store::Settings&) {
         EXPECT_EQ(kept(kResting), nullptr);
         EXPECT_FALSE(conversation(kResting).kept);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settle();  // the manager's own writer is idle while saves fail
    const act::Action action = c.action();
    const store::Settings before = app().settings;
    const std::string bytes = slurp(settings_path);
    file->fail(c.failing_save);
    const DispatchResult r = run(action);
    file->fail_from.reset();
    EXPECT_EQ(r.kind, c.kind) << r.text;
    EXPECT_TRUE(r.text.starts_with(c.prefix)) << r.text;
    if (c.failing_save == 1) {
      EXPECT_EQ(slurp(settings_path), bytes);
    }
    c.check(before);
  }
  // What stayed in memory reaches the file with the next save that works.
  EXPECT_EQ(save_host_settings(app()), (DispatchResult{DispatchKind::Applied, "Host settings saved"}));
  const store::Settings saved = on_disk();
  for (const auto& p : saved.conversations) EXPECT_NE(p.agent_id, kResting);
  bool builder_saved = false;
  for (const auto& p : saved.conversations)
    if (p.agent_id == kBuilder) builder_saved = p.group_id == review;
  EXPECT_TRUE(builder_saved);
}

// Without persistence (the offline demo) a change of a live agent is refused before it is
// made, so a refusal never leaves a change behind.
TEST_F(HostAgentCommands, WithoutPersistenceLiveAgentChangesAreRefusedBeforeTheyAreMade) {
  seat("Builder", kBuilder, 0, 0, 2);
  seat("Resting", kResting, 0, 0, 1, true);
  settle();
  app().demo = std::make_shared<DemoHost>();
  const store::Settings before = app().settings;
  const DispatchResult unavailable{DispatchKind::Refused, "Host settings persistence is unavailable"};
  EXPECT_EQ(run(act::AgentPresentation{kBuilder, 2, "Builder", "Builder", room(0), room(1)}), unavailable);
  EXPECT_EQ(run(act::RetireAgent{kResting, 1}), unavailable);
  EXPECT_EQ(save_host_settings(app()), unavailable);
  app().demo.reset();
  EXPECT_EQ(agent(kBuilder)->room(), 0u);
  EXPECT_FALSE(conversation(kResting).retired);
  EXPECT_EQ(app().settings, before);
}

// Each command as it applies: its text and its effect, kept in workspaces.json.
TEST_F(HostAgentCommands, AppliedCommandsSayWhatTheHostDidAndKeepIt) {
  seat("Builder", kBuilder, 0, 0, 2);
  seat("Resting", kResting, 0, 0, 1, true);
  settle();
  const store::GroupId build = room(0), review = room(1);
  auto ok = [](std::string text) { return DispatchResult{DispatchKind::Applied, std::move(text)}; };

  // Renamed and moved in one command; the kept agent follows on disk.
  EXPECT_EQ(run(act::AgentPresentation{kBuilder, 2, "Builder", "  Mason ", build, review}),
            ok("Host updated agent name and room"));
  EXPECT_EQ(conversation(kBuilder).display_name, "Mason");
  EXPECT_EQ(agent(kBuilder)->room(), 1u);
  const auto saved_builder = [&]() -> std::optional<store::ConversationProfile> {
    for (const auto& p : on_disk().conversations)
      if (p.agent_id == kBuilder) return p;
    return std::nullopt;
  };
  ASSERT_TRUE(saved_builder());
  EXPECT_EQ(saved_builder()->name, "Mason");
  EXPECT_EQ(saved_builder()->group_id, review);
  // Once the manager's record follows the agent into its room, only the name: no desk is
  // asked for, even in a full room.
  ASSERT_TRUE(frames_until([&] { return manager::find_workspace_agent(rt().snapshot, ws, kBuilder)->group_id == review; }));
  app().settings.workspaces[0].seats[1] = 1;
  EXPECT_EQ(run(act::AgentPresentation{kBuilder, 2, "Mason", "Mason Two", review, review}),
            ok("Host updated agent name and room"));

  // Queued work held back after an account switch goes on.
  conversation(kBuilder).restore_idle = conversation(kBuilder).paused_after_switch = true;
  EXPECT_EQ(run(act::EnableQueuedWork{kBuilder, 2}), ok("Host enabled queued work for this agent"));
  EXPECT_FALSE(conversation(kBuilder).restore_idle);
  EXPECT_FALSE(conversation(kBuilder).paused_after_switch);

  // A stopped agent is retired, then its startup entry removed; its history stays.
  EXPECT_EQ(run(act::RetireAgent{kResting, 1}),
            ok("Stopped host agent retired; provider conversation history is retained"));
  EXPECT_TRUE(conversation(kResting).retired);
  EXPECT_EQ(run(act::SavedAgent{kResting, kept_revision(kResting), true}),
            ok("Host removed the inactive startup entry; provider history remains"));
  EXPECT_EQ(kept(kResting), nullptr);
  for (const auto& p : on_disk().conversations) EXPECT_NE(p.agent_id, kResting);
  h->frame();  // the frame's own saving does not bring it back
  EXPECT_EQ(kept(kResting), nullptr);

  // Loading at start-up: switched on and saved, then off, which also takes the agent off
  // the restore list.
  EXPECT_EQ(run(act::AgentStartup{kKeeper, kept_revision(kKeeper), true}),
            ok("Startup preference saved; the current session is unchanged"));
  EXPECT_FALSE(kept(kKeeper)->runtime.startup_disabled);
  app().restore_queue.emplace();
  app().restore_queue->push_back(*kept(kKeeper));
  EXPECT_EQ(run(act::AgentStartup{kKeeper, kept_revision(kKeeper), false}),
            ok("Startup preference saved; the current session is unchanged"));
  EXPECT_TRUE(app().restore_queue->empty());
  for (const auto& p : on_disk().conversations)
    if (p.agent_id == kKeeper) {
      EXPECT_TRUE(p.runtime.startup_disabled);
    }

  // A kept agent is opened: it loads its saved session.
  const auto keeper_log = locate("basic");
  EXPECT_EQ(run(act::SavedAgent{kKeeper, kept_revision(kKeeper), false}),
            ok("Host opened saved agent 21; observe resume readiness"));
  ASSERT_NE(agent(kKeeper), nullptr);
  EXPECT_TRUE(conversation(kKeeper).kept);
  ASSERT_TRUE(frames_until([&] { return slurp(keeper_log).find("session/load") != std::string::npos; }));

  // A session of the history opens as a temporary agent with a new identity; asked again
  // while it runs, the same agent answers.
  const store::AgentId next = app().settings.next_identity;
  const std::string earlier = session_revision("ses_earlier");
  const std::string opened = "Host opened agent " + std::to_string(next) +
                             " for the selected provider session; resume readiness is observed separately";
  locate("basic");
  EXPECT_EQ(run(act::ResumeHistory{earlier}), ok(opened));
  ASSERT_NE(agent(next), nullptr);
  EXPECT_FALSE(conversation(next).kept);
  EXPECT_EQ(conversation(next).display_name, "Earlier chat");
  EXPECT_EQ(run(act::ResumeHistory{earlier}), ok(opened));
}

// The account-switch policy names the provider state the viewer saw, distinct configured
// accounts of the agent's own provider (at most 32), and automatic switching only for
// Codex; it is saved with the kept agent.
TEST_F(HostAgentCommands, TheAccountPolicyIsCheckedAndSavedWithTheKeptAgent) {
  seat("Builder", kBuilder, 0, 0, 2);
  // The settings keep 32 accounts at most: here all of them Codex accounts.
  std::erase_if(app().settings.accounts, [](const auto& a) { return a.provider != ProviderKind::Codex; });
  for (store::AccountId id = 100; id < 130; ++id)
    app().settings.accounts.push_back(account(id, "Codex " + std::to_string(id), ProviderKind::Codex));
  settle();
  auto rev = [&](store::AgentId agent) {
    auto r = host_provider_revision(app(), ws, agent);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::string();
  };
  ASSERT_FALSE(rev(kBuilder).empty());
  std::vector<std::uint64_t> all32 = {1, 2};
  for (store::AccountId id = 100; id < 130; ++id) all32.push_back(id);
  std::vector<std::uint64_t> all33 = all32;
  all33.push_back(3);
  const DispatchResult rule{DispatchKind::Refused, "Select distinct configured accounts for this provider"};
  EXPECT_EQ(run(act::AccountPolicy{kBuilder, 2, rev(kBuilder), true, false, all33, false}), rule);
  EXPECT_EQ(run(act::AccountPolicy{kBuilder, 2, rev(kBuilder), true, false, {1, 2, 1}, false}), rule);
  EXPECT_EQ(run(act::AccountPolicy{kBuilder, 2, rev(kBuilder), true, false, {1, 3}, false}), rule);
  EXPECT_EQ(run(act::AccountPolicy{kBuilder, 2, rev(kBuilder), true, false, {1, 999}, false}), rule);
  EXPECT_EQ(run(act::AccountPolicy{kBuilder, 1, rev(kBuilder), true, false, {}, false}),
            (DispatchResult{DispatchKind::Refused, "Agent incarnation changed"}));
  EXPECT_TRUE(conversation(kBuilder).switch_settings.eligible.empty());

  conversation(kBuilder).switch_settings.attempted = {1};
  EXPECT_EQ(run(act::AccountPolicy{kBuilder, 2, rev(kBuilder), true, true, all32, true}),
            (DispatchResult{DispatchKind::Applied, "Host updated this agent's account-switch policy"}));
  const store::AccountSwitch& policy = conversation(kBuilder).switch_settings;
  EXPECT_TRUE(policy.automatic);
  EXPECT_TRUE(policy.allow_paid);
  EXPECT_EQ(policy.eligible, (std::vector<store::AccountId>(all32.begin(), all32.end())));
  EXPECT_TRUE(policy.attempted.empty());
  bool saved = false;
  for (const auto& p : on_disk().conversations)
    if (p.agent_id == kBuilder)
      saved = p.runtime.account_switch.automatic && p.runtime.account_switch.eligible == policy.eligible;
  EXPECT_TRUE(saved);

  // An ACP agent keeps its policy but never switches by itself.
  const store::AgentId id = app().settings.next_identity;
  ASSERT_TRUE(run(act::StartAgent{room(0), ProviderKind::OpenCode, std::nullopt, revision()}).applied());
  ASSERT_TRUE(frames_until([&] { return manager::find_workspace_agent(rt().snapshot, ws, id) != nullptr; }));
  const std::uint64_t generation = conversation(id).generation;
  EXPECT_EQ(run(act::AccountPolicy{id, generation, rev(id), true, false, {}, false}),
            (DispatchResult{DispatchKind::Refused, "Automatic quota switching is only supported for Codex"}));
  EXPECT_EQ(run(act::AccountPolicy{id, generation, rev(id), false, false, {1}, false}), rule);
  EXPECT_EQ(run(act::AccountPolicy{id, generation, rev(id), false, true, {}, false}),
            (DispatchResult{DispatchKind::Applied, "Host updated this agent's account-switch policy"}));
  EXPECT_TRUE(conversation(id).switch_settings.allow_paid);
}

// A started agent on one account is switched to the other: the switch is started through
// the resume path and the agent comes back as its next generation on the new account.
TEST_F(HostAgentCommands, AStartedAgentSwitchesToAnotherAccount) {
  const store::AgentId id = app().settings.next_identity;
  EXPECT_EQ(run(act::StartAgent{room(0), ProviderKind::OpenCode, 3, revision()}),
            (DispatchResult{DispatchKind::Applied, "Host created agent " + std::to_string(id) +
                                                       "; provider startup and readiness are observed separately"}));
  ASSERT_NE(agent(id), nullptr);
  EXPECT_EQ(conversation(id).account_id, 3u);
  ASSERT_TRUE(frames_until([&] { return console::conversation_ready_for_prompt(conversation(id)); }))
      << conversation(id).error;
  ASSERT_TRUE(frames_until([&] { return manager::find_workspace_agent(rt().snapshot, ws, id) != nullptr; }));
  settle();
  const std::uint64_t generation = conversation(id).generation;
  EXPECT_EQ(run(act::SwitchAccount{id, generation, 4}),
            (DispatchResult{DispatchKind::Applied,
                            "Host account switch initiated through the original-session resume path; observe "
                            "readiness before sending work"}));
  EXPECT_EQ(conversation(id).account_id, 4u);
  EXPECT_EQ(conversation(id).generation, generation + 1);
  // The old generation names nothing now.
  EXPECT_EQ(run(act::EnableQueuedWork{id, generation}),
            (DispatchResult{DispatchKind::Refused, "Agent incarnation changed"}));
}

// A viewer in this process starts an agent of the real Codex CLI on the host's Codex
// account, whose isolated home points at the loopback fake of the model API: the receipt
// completes with the new agent's identity, and the agent runs and answers a prompt.
TEST(HostAgentCommandsRealCodex, AViewersStartAgentCreatesARunningCodexAgent) {
  namespace fs = std::filesystem;
  const fs::path codex = codex::testing::real_codex_path();
  ASSERT_TRUE(fs::exists(codex)) << "the Codex CLI is missing; run scripts/install-deps";
  const fs::path root = codex::testing::fresh_dir("host-start-agent");
  kestrane::testing::NodeFake api(codex::testing::fixture("fake_model_api.js"));
  ASSERT_NE(api.port(), 0);
  const fs::path home = root / "local" / "accounts" / "codex-1";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(api.port());
  fs::create_directories(root / "user-home");
  fs::create_directories(root / "project");
  const providers::ProviderProfile profile = profile_under(root, root / "user-home");
  HostedApp t(root / "project", [&](AppContext& c) {
                c.provider_profile = [profile] { return profile; };
                c.codex_launcher = [root](const codex::LaunchCommand& command, const std::string& folder,
                                          const codex::EnvPairs& env) {
                  codex::EnvPairs pairs = env;
                  pairs.emplace_back("FAKE_API_KEY", "fake-secret-key-for-tests");
                  pairs.emplace_back("HOME", (root / "user-home").string());
                  return codex::launch_codex_process(command, folder, pairs, false);
                };
              });
  App& app = *t.h.app;
  app.settings.accounts = {account(1, "Personal", ProviderKind::Codex)};
  ASSERT_TRUE(t.h.settle_discovery());
  for (auto& [cli, command] : app.provider_installations)
    if (cli == ProviderCli::Codex) command = providers::Command{codex.string(), {}};

  TransportViewer viewer(t);
  const store::AgentId id = app.settings.next_identity;
  const store::Workspace& w = app.settings.workspaces[0];
  const auto receipt = viewer.send(viewer.command(
      "start", act::StartAgent{w.group_ids[0], ProviderKind::Codex, 1, cached_workspace_fingerprint(w)}));
  ASSERT_TRUE(receipt);
  // Queued: the provider's start-up goes on after the command.
  EXPECT_EQ(receipt->outcome, manager::CommandState::Queued);
  EXPECT_EQ(receipt->detail,
            "Host created agent " + std::to_string(id) + "; provider startup and readiness are observed separately");
  StructuredAgent* started = nullptr;
  for (auto& c : app.conversations)
    if (c->agent_id() == id) started = as_structured(c.get());
  ASSERT_NE(started, nullptr);
  console::AgentConversation& c = started->conversation();
  EXPECT_EQ(c.account_id, 1u);
  ASSERT_TRUE(t.h.frames_until([&] { return console::conversation_ready_for_prompt(c) || c.stopped; },
                               std::chrono::seconds(90)))
      << console::conversation_error_text(c).value_or("");
  ASSERT_FALSE(c.stopped) << console::conversation_error_text(c).value_or("");
  console::accept_composer_text(c, "hello from the viewer");
  ASSERT_TRUE(t.h.frames_until(
      [&] { return c.console.last_turn_outcome.has_value() || c.stopped; }, std::chrono::seconds(90)));
  bool answered = false;
  for (const auto& row : c.console.rows) answered = answered || (row.author == console::Author::Agent && !row.output().empty());
  EXPECT_TRUE(answered) << console::conversation_error_text(c).value_or("");
}

}  // namespace
}  // namespace kestrane::app::testing
