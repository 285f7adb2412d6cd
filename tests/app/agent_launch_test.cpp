// Agent launch, start and restart, the restore of saved agents and the launch row, run
// against a real App with headless frames. Codex and the terminal layer are replaced by
// launchers of the test's own that record what they were asked to start, so every check
// and the queuing can be seen without a provider.
#include "app/agent_launch.h"
#include "app/manager_host.h"
#include "app/manager_pages.h"
#include "manager/view/task_views.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/accounts_host.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "app/launch_views.h"
#include "campus/campus.h"
#include "console/saved.h"
#include "json/record.h"
#include "providers/keys.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "support/imgui_text_capture.h"
#include "support/temp_dir.h"
#include "ui/chrome.h"
#include "ui/fonts.h"
#include "imgui_internal.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using providers::ProviderCli;
using store::ProviderKind;

// Another kind of structured agent, whose state the test sets.
class FakeConversation final : public Conversation {
 public:
  FakeConversation(std::size_t workspace, bool ended, store::AgentId id = 0)
      : workspace_(workspace), ended_(ended), id_(id) {}
  const std::string& name() const override { return name_; }
  std::size_t workspace() const override { return workspace_; }
  std::size_t room() const override { return room_; }
  void set_place(std::size_t workspace, std::size_t room) override {
    workspace_ = workspace;
    room_ = room;
  }
  store::AgentId agent_id() const override { return id_; }
  bool stopped() const override { return ended_; }
  bool ended() const override { return ended_; }
  bool awaiting_approval() const override { return false; }
  std::string status_word() const override { return ended_ ? "Offline" : "Ready"; }

 private:
  std::string name_ = "fake";
  std::size_t workspace_;
  std::size_t room_ = 0;
  bool ended_;
  store::AgentId id_;
};

// The Codex starts the application asked for; each waits until the test lets it finish,
// then fails (no Codex runs here). Shared with the start-up threads.
struct CodexStarts {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t released = SIZE_MAX;  // how many starts may finish
  std::vector<codex::LaunchCommand> commands;
  std::vector<codex::EnvPairs> environments;

  static codex::CodexLauncher launcher(const std::shared_ptr<CodexStarts>& starts) {
    return [starts](const codex::LaunchCommand& command, const std::string&, const codex::EnvPairs& env)
               -> std::expected<std::unique_ptr<codex::CodexTransport>, std::string> {
      std::unique_lock lock(starts->mutex);
      const std::size_t mine = starts->commands.size();
      starts->commands.push_back(command);
      starts->environments.push_back(env);
      starts->changed.notify_all();
      starts->changed.wait(lock, [&] { return starts->released > mine; });
      return std::unexpected(std::string("no Codex in this test"));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return commands.size();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return commands.size() >= n; });
  }
  void release(std::size_t n) {
    std::lock_guard lock(mutex);
    released = n;
    changed.notify_all();
  }
  codex::EnvPairs environment(std::size_t i) {
    std::lock_guard lock(mutex);
    return environments.at(i);
  }
};

class FakeSession final : public TerminalSession {
 public:
  explicit FakeSession(std::shared_ptr<std::atomic<bool>> ended) : ended_(std::move(ended)) {}
  bool poll_exited() override { return *ended_; }
  bool exited() const override { return *ended_; }

 private:
  std::shared_ptr<std::atomic<bool>> ended_;
};

// The terminal layer's launcher: records each request; sessions run until ended.
struct TerminalStarts {
  std::mutex mutex;
  std::vector<TerminalLaunchRequest> requests;
  std::optional<std::string> failure;
  std::vector<std::shared_ptr<std::atomic<bool>>> sessions;

  static TerminalSessionLauncher launcher(const std::shared_ptr<TerminalStarts>& starts) {
    return [starts](const TerminalLaunchRequest& request) -> TerminalStartResult {
      std::lock_guard lock(starts->mutex);
      starts->requests.push_back(request);
      if (starts->failure) return std::unexpected(*starts->failure);
      auto ended = std::make_shared<std::atomic<bool>>(false);
      starts->sessions.push_back(ended);
      return std::make_unique<FakeSession>(ended);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
};

bool has_pair(const providers::EnvPairs& env, const std::string& name, const std::string& value) {
  return std::find(env.begin(), env.end(), std::pair{name, value}) != env.end();
}
bool has_name(const providers::EnvPairs& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(), [&](const auto& p) { return p.first == name; });
}

// An executable named like the CLI in a folder of its own, for discovery to find.
std::filesystem::path fake_cli(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::create_directories(dir);
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\nexit 1\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// An App whose provider layer works in a temporary profile, whose Codex and terminal
// starts are the test's, and whose workspace folder exists.
struct Launching : ::testing::Test {
  TempDir root{"kestrane-launch"};
  std::shared_ptr<CodexStarts> codex = std::make_shared<CodexStarts>();
  std::shared_ptr<TerminalStarts> terminals = std::make_shared<TerminalStarts>();
  std::unique_ptr<Harness> h;
  providers::ProviderProfile profile;
  bool trace = false;  // the agent trace, which records where the tested controls are

  void SetUp() override { build(); }
  void TearDown() override {
    codex->release(SIZE_MAX);
    if (h) h->app.reset();
  }

  // Builds the application (again) from the settings file's document.
  void build(std::shared_ptr<MemorySettingsFile> file = nullptr) {
    std::filesystem::create_directories(root / "project");
    std::filesystem::create_directories(root / "project-two");
    profile.dirs = store::ProfileDirs{root / "config", root / "data", root / "local"};
    profile.home = root / "home";
    const auto bin = root / "bin";
    fake_cli(bin, "codex");
    profile.environment = {"PATH=" + bin.string()};
    if (!file) {
      file = std::make_shared<MemorySettingsFile>();
      auto settings = store::default_settings((root / "project").string());
      file->load_result = SettingsFile::Loaded{settings, false};
    }
    if (!h) h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    h->file = file;
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    if (trace) context.env = layout_trace_env;
    context.provider_profile = [p = profile] { return p; };
    context.codex_launcher = CodexStarts::launcher(codex);
    context.launch_terminal_session = TerminalStarts::launcher(terminals);
    h->app = build_app(std::move(context));
  }
  App& app() { return *h->app; }

  // Frames until the provider discovery worker has reported.
  void settle_discovery() { ASSERT_TRUE(h->settle_discovery()); }
  providers::Command located_codex() {
    for (const auto& [cli, command] : app().provider_installations)
      if (cli == ProviderCli::Codex && command) return *command;
    return {(root / "bin" / "codex").string(), {}};
  }
  void locate_codex() { app().provider_installations[0] = {ProviderCli::Codex, located_codex()}; }
  // The account's saved key read again on its worker, as at start: launches see what it
  // found without waiting on the store.
  void read_saved_key(store::AccountId id) {
    auto settle = [&] {
      ASSERT_TRUE(kestrane::testing::step_until([&] { accounts_step(app()); },
                                                [&] { return app().accounts->reads_running.empty(); }));
    };
    settle();
    start_key_read(app(), id);
    settle();
  }

  // Adds a second workspace "Other" in project-two with one room of 4 desks.
  void add_second_workspace() {
    store::Workspace w;
    w.id = app().settings.next_identity++;
    w.name = "Other";
    w.directory = (root / "project-two").string();
    w.groups = {"Room"};
    w.group_ids = {app().settings.next_identity++};
    w.seats = {4};
    app().settings.workspaces.push_back(w);
  }
  // Terminal start-ups reported by their workers join the list.
  void drain_startups() {
    kestrane::testing::step_until([&] { poll_terminal_startups(app()); },
                                  [&] { return app().terminal_launches.empty(); });
  }
};

// ---- Limits ---------------------------------------------------------------------------

// 31 active processes leave room for one more start of each kind; 32 refuse each with
// its own sentence. The fillers sit in a workspace that does not exist, so no desk rule
// gets in the way.
TEST_F(Launching, ThirtyOneActiveProcessesAllowOneMoreAndThirtyTwoRefuseEachKind) {
  auto fill = [&](std::size_t active) {
    build();
    locate_codex();
    // An exited terminal of ours to restart, in workspace 0.
    ASSERT_FALSE(add_terminal_desk(app(), 0, 0, "Restartable", "/bin/sh", {}, false));
    drain_startups();
    ASSERT_EQ(app().terminals.size(), 1u);
    // A start-up of the previous round may report after this one's: end every session
    // started so far (ours among them) rather than only the newest.
    {
      std::lock_guard lock(terminals->mutex);
      for (auto& session : terminals->sessions) *session = true;
    }
    for (std::size_t i = 0; i < active; ++i) {
      if (i % 2) app().terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i), 9, true));
      else app().conversations.push_back(std::make_unique<FakeConversation>(9, false));
    }
    // Exited terminals and ended conversations are not active.
    app().terminals.push_back(std::make_unique<FakeTerminal>("gone", 9, false));
    app().conversations.push_back(std::make_unique<FakeConversation>(9, true));
    ASSERT_EQ(active_processes(app()), active);
  };
  struct Case {
    const char* what;
    std::function<std::optional<std::string>(App&)> act;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"start",
       [](App& a) -> std::optional<std::string> {
         auto s = start_agent_process(a, ProviderKind::Codex, 0, 0, std::nullopt);
         return s ? std::nullopt : std::optional(s.error());
       },
       launch_text::kActiveLimit},
      {"terminal", [](App& a) { return add_terminal_desk(a, 0, 1, "Another", "/bin/sh", {}, false); },
       launch_text::kTerminalActiveLimit},
      {"restart", [](App& a) { return restart_terminal(a, 0); }, launch_text::kRestartLimit},
  };
  for (const auto& c : cases) {
    fill(31);
    EXPECT_EQ(c.act(app()), std::nullopt) << c.what;
    fill(32);
    EXPECT_EQ(c.act(app()), std::optional<std::string>(c.refusal)) << c.what;
  }
}

TEST_F(Launching, SixtyFourRetainedTerminalsRefuseAnotherLaunchWhateverRuns) {
  // 62 exited terminals and one start-up under way: 63 retained, one more may go.
  for (int i = 0; i < 62; ++i)
    app().terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i), 9, false));
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "First", "/bin/sh", {}, false), std::nullopt);
  // Conversations never count toward the 64.
  for (int i = 0; i < 5; ++i) app().conversations.push_back(std::make_unique<FakeConversation>(9, false));
  EXPECT_EQ(retained_agents(app()), 63u);
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Second", "/bin/sh", {}, false), std::nullopt);
  EXPECT_EQ(retained_agents(app()), 64u);
  EXPECT_EQ(active_processes(app()), 7u);  // few run
  EXPECT_EQ(add_terminal_desk(app(), 0, 1, "Third", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kRetainedLimit));
  EXPECT_EQ(app().terminal_launches.size(), 2u);
}

// ---- Accounts and keys ----------------------------------------------------------------

TEST_F(Launching, AStaleLauncherAccountIsIgnoredAndTheSessionKeyIsNeverSaved) {
  locate_codex();
  app().settings.accounts.push_back({false, 50, "Kiro work", ProviderKind::Kiro});
  app().launcher_account = 50;  // an account of another provider
  const std::string key = "sk-session-only-0123456789";
  app().session_provider_keys[0] = key;
  start_agent_from_launcher(app(), ProviderKind::Codex);
  ASSERT_EQ(app().status, "");
  ASSERT_EQ(app().conversations.size(), 1u);
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));
  const auto* c = as_structured(app().conversations[0].get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->conversation().account_id, std::nullopt);
  EXPECT_EQ(c->conversation().display_name, "Codex 5");
  ASSERT_TRUE(codex->wait_for(1));
  const auto env = codex->environment(0);
  EXPECT_TRUE(has_pair(env, "OPENAI_API_KEY", key));
  EXPECT_FALSE(has_name(env, "CODEX_HOME"));  // no account home was prepared

  // Frames reconcile and save the saved agent; no saved byte holds the key.
  for (int i = 0; i < 5; ++i) h->frame();
  ASSERT_FALSE(h->file->saved.empty());
  for (const auto& saved : h->file->saved) {
    auto text = json::write_json(saved);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(key), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(root / "data" / "credentials"));
  // An empty session key adds no variable.
  app().session_provider_keys[0].clear();
  EXPECT_TRUE(session_key_environment(app(), ProviderCli::Codex).empty());
  app().session_provider_keys[2] = "cur";
  EXPECT_EQ(session_key_environment(app(), ProviderCli::Cursor), (providers::EnvPairs{{"CURSOR_API_KEY", "cur"}}));
  EXPECT_TRUE(session_key_environment(app(), ProviderCli::KiroCli).empty());
}

TEST_F(Launching, ResolveLaunchAccountRefusalsAndTheKeyOfAnApiKeyAccount) {
  auto& accounts = app().settings.accounts;
  accounts.push_back({true, 60, "Codex key", ProviderKind::Codex});
  accounts.push_back({false, 61, "Kiro login", ProviderKind::Kiro});
  accounts.push_back({true, 62, "Kiro key", ProviderKind::Kiro});
  accounts.push_back({true, 63, "OpenCode key", ProviderKind::OpenCode});
  providers::Command command{"/bin/codex", {}};

  auto missing = resolve_launch_account(app(), 99, ProviderCli::Codex, command);
  EXPECT_EQ(missing, std::unexpected(std::string(launch_text::kAccountMissing)));
  auto mismatch = resolve_launch_account(app(), 61, ProviderCli::Codex, command);
  EXPECT_EQ(mismatch, std::unexpected(std::string(launch_text::kAccountMismatch)));
  EXPECT_TRUE(command.args.empty());

  // No key typed and none saved: while the read runs the launch is asked to wait, then it
  // gets the credential store's own refusal.
  auto reading = resolve_launch_account(app(), 60, ProviderCli::Codex, command);
  EXPECT_EQ(reading, std::unexpected(std::string(kKeyLoading)));
  read_saved_key(60);
  command = {"/bin/codex", {}};
  auto unsaved = resolve_launch_account(app(), 60, ProviderCli::Codex, command);
  EXPECT_EQ(unsaved, std::unexpected(std::string("Reconnect needed: no saved key is available for this account")));
  ASSERT_TRUE(providers::save_provider_api_key(profile, 60, "stored-key"));
  read_saved_key(60);
  command = {"/bin/codex", {}};
  auto stored = resolve_launch_account(app(), 60, ProviderCli::Codex, command);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(has_pair(*stored, "OPENAI_API_KEY", "stored-key"));
  EXPECT_TRUE(has_pair(*stored, "CODEX_HOME", (root / "local" / "accounts" / "codex-60").string()));
  EXPECT_TRUE(std::filesystem::is_directory(root / "local" / "accounts" / "codex-60"));
  EXPECT_EQ(command.args.front(), "-c");
  // A key typed on the account's card wins; an empty one falls back to the saved key.
  app().account_session_keys[60] = "typed-key";
  command = {"/bin/codex", {}};
  auto typed = resolve_launch_account(app(), 60, ProviderCli::Codex, command);
  ASSERT_TRUE(typed);
  EXPECT_TRUE(has_pair(*typed, "OPENAI_API_KEY", "typed-key"));
  EXPECT_FALSE(has_pair(*typed, "OPENAI_API_KEY", "stored-key"));
  app().account_session_keys[60] = "";
  command = {"/bin/codex", {}};
  auto fallback = resolve_launch_account(app(), 60, ProviderCli::Codex, command);
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(has_pair(*fallback, "OPENAI_API_KEY", "stored-key"));
  EXPECT_EQ(app().account_session_keys.at(60), "");  // the saved key is not kept in memory

  // Kiro CLI and OpenCode take no API key: the account home preparation refuses the
  // mode, and no key is looked up even when one was typed.
  app().account_session_keys[62] = "typed-kiro-key";
  for (store::AccountId id : {62, 63}) {
    command = {"/bin/agent", {}};
    const ProviderCli cli = id == 62 ? ProviderCli::KiroCli : ProviderCli::OpenCode;
    auto refused = resolve_launch_account(app(), id, cli, command);
    EXPECT_EQ(refused, std::unexpected(std::string("This provider account authentication mode is not supported.")));
  }
  // A Kiro login account is prepared and takes no key.
  command = {"/bin/kiro", {}};
  auto kiro = resolve_launch_account(app(), 61, ProviderCli::KiroCli, command);
  ASSERT_TRUE(kiro) << kiro.error();
  EXPECT_TRUE(has_pair(*kiro, "KIRO_HOME", (root / "local" / "accounts" / "kiro-61").string()));
  EXPECT_FALSE(has_name(*kiro, "OPENAI_API_KEY"));
}

// ---- Starting structured agents -------------------------------------------------------

TEST_F(Launching, TheIdentityIsSavedBeforeTheProviderStarts) {
  locate_codex();
  h->file->save_error = "disk full";
  const auto before = app().settings;
  auto refused = start_agent_process(app(), ProviderKind::Codex, 0, 0, std::nullopt);
  EXPECT_EQ(refused, std::unexpected(std::string("Could not persist agent identity before launch: disk full")));
  EXPECT_EQ(app().settings, before);
  EXPECT_TRUE(app().conversations.empty());
  EXPECT_EQ(codex->count(), 0u);

  h->file->save_error.reset();
  auto started = start_agent_process(app(), ProviderKind::Codex, 0, 1, std::nullopt);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, 5u);
  ASSERT_EQ(h->file->saved.size(), 1u);
  EXPECT_EQ(h->file->saved[0].next_identity, 6u);
  const auto* c = as_structured(app().conversations.at(0).get());
  EXPECT_EQ(c->conversation().group, (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_TRUE(app().selected_agent == std::nullopt);  // only the launcher selects
}

// The launcher's "Allow edits": off by default, given to the Codex agents started while it
// is ticked, and saved with them.
TEST_F(Launching, TheLaunchersEditChoiceGoesWithTheNewCodexAgentAndIsSaved) {
  locate_codex();
  start_agent_from_launcher(app(), ProviderKind::Codex);
  app().launcher_allow_edits = true;
  start_agent_from_launcher(app(), ProviderKind::Codex);
  start_agent_from_launcher(app(), ProviderKind::Codex);
  ASSERT_EQ(app().conversations.size(), 3u) << app().status;
  const auto edits = [&](std::size_t i) { return as_structured(app().conversations[i].get())->conversation().allow_edits; };
  EXPECT_FALSE(edits(0));
  EXPECT_TRUE(edits(1));
  EXPECT_TRUE(edits(2)) << "the choice is kept for the next launch";
  for (int i = 0; i < 5; ++i) h->frame();
  ASSERT_FALSE(h->file->saved.empty());
  const auto& saved = h->file->saved.back().conversations;
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_FALSE(saved[0].allow_edits);
  EXPECT_TRUE(saved[1].allow_edits);
  EXPECT_TRUE(saved[2].allow_edits);
}

TEST_F(Launching, AgentsThatCannotStartChangeNothing) {
  const auto before = app().settings;
  // An ACP agent whose CLI is not located: refused before an identity is spent.
  const std::vector<std::pair<ProviderKind, std::string>> missing = {
      {ProviderKind::Kiro, "Install or locate Kiro CLI first."},
      {ProviderKind::Cursor, "Install or locate Cursor first."},
      {ProviderKind::OpenCode, "Install or locate OpenCode first."}};
  for (const auto& [kind, text] : missing) {
    auto refused = start_agent_process(app(), kind, 0, 0, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), text);
  }
  // Codex not located: the launcher opens the provider library.
  start_agent_from_launcher(app(), ProviderKind::Codex);
  EXPECT_EQ(app().status, "Install or locate Codex first.");
  EXPECT_TRUE(app().show_application_settings);
  app().install_state = 0;
  EXPECT_EQ(start_agent_process(app(), ProviderKind::Codex, 0, 0, std::nullopt),
            std::unexpected(std::string(launch_text::kWaitForInstall)));
  EXPECT_EQ(app().settings, before);
  EXPECT_TRUE(h->file->saved.empty());
  EXPECT_TRUE(app().conversations.empty());
}

// ---- Desks ----------------------------------------------------------------------------

TEST_F(Launching, AFullRoomGainsADeskThatIsSavedBeforeTheLaunch) {
  // Room 1 keeps 4 desks: four start-ups fill it.
  for (int i = 1; i <= 4; ++i)
    ASSERT_EQ(add_terminal_desk(app(), 0, 1, "Agent " + std::to_string(i), "/bin/sh", {}, false), std::nullopt);
  EXPECT_EQ(room_occupancy(app(), 0, 1), 4u);
  EXPECT_EQ(room_occupancy(app(), 0, 0), 0u);
  EXPECT_TRUE(h->file->saved.empty());  // they fitted

  // The fifth needs a desk; the save fails, so nothing is added or queued.
  h->file->save_error = "disk full";
  EXPECT_EQ(add_terminal_desk(app(), 0, 1, "Agent 5", "/bin/sh", {}, false),
            std::optional<std::string>("Could not save agent slot: disk full"));
  EXPECT_EQ(app().settings.workspaces[0].seats[1], 4u);
  EXPECT_EQ(app().terminal_launches.size(), 4u);
  h->file->save_error.reset();
  EXPECT_EQ(add_terminal_desk(app(), 0, 1, "Agent 5", "/bin/sh", {}, false), std::nullopt);
  ASSERT_EQ(h->file->saved.size(), 1u);
  EXPECT_EQ(h->file->saved[0].workspaces[0].seats[1], 5u);
  EXPECT_EQ(app().settings.workspaces[0].seats[1], 5u);
  EXPECT_EQ(app().terminal_launches.size(), 5u);

  // Saving disabled: a launch that needs a desk is refused, one that fits proceeds.
  app().saving_enabled = false;
  EXPECT_EQ(add_terminal_desk(app(), 0, 1, "Agent 6", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kStorageNeeded));
  EXPECT_EQ(app().settings.workspaces[0].seats[1], 5u);
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Agent 6", "/bin/sh", {}, false), std::nullopt);
  // A room that is gone is the store's refusal.
  EXPECT_EQ(add_room_slots(app(), 0, 7, 1), std::optional<std::string>("Room does not exist"));
  EXPECT_EQ(add_room_slots(app(), 0, 0, SIZE_MAX), std::optional<std::string>(launch_text::kSlotOverflow));
}

// ---- Terminal launches ----------------------------------------------------------------

TEST_F(Launching, TerminalNamesAreTrimmedAndUniqueAmongTheWorkspacesDesks) {
  add_second_workspace();
  app().terminals.push_back(std::make_unique<FakeTerminal>("Builder", 0, false));
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "  Builder ", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kNameTaken));
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, " \t ", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kEnterName));
  EXPECT_EQ(add_terminal_desk(app(), 1, 0, " Builder ", "/bin/sh", {}, false), std::nullopt);
  ASSERT_EQ(app().terminal_launches.size(), 1u);
  EXPECT_EQ(app().terminal_launches[0].name, "Builder");
  // A start-up under way holds its name too.
  EXPECT_EQ(add_terminal_desk(app(), 1, 0, "Builder", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kNameTaken));
  // A conversation's name is not compared here.
  auto conversation = console::AgentConversation{};
  conversation.display_name = "Reviewer";
  app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(conversation), 0));
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Reviewer", "/bin/sh", {}, false), std::nullopt);
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Shell", "  ", {}, false),
            std::optional<std::string>(launch_text::kChooseProvider));
  app().settings.workspaces[0].directory = (root / "missing").string();
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Shell", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kChooseFolder));
  app().install_state = 2;
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Shell", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kTerminalWaitForInstall));
}

TEST_F(Launching, StartUpsJoinTheTerminalsAndRememberTheirSettings) {
  locate_codex();
  app().session_provider_keys[0] = "sk-terminal";
  const auto codex_cli = located_codex();
  auto args = codex_cli.args;
  args.push_back("--full-auto");
  ASSERT_EQ(add_terminal_desk(app(), 0, 2, "Coder", codex_cli.executable, args, true), std::nullopt);
  kestrane::testing::eventually([&] { return terminals->count() != 0; }, 1ms);
  {
    std::lock_guard lock(terminals->mutex);
    terminals->failure = "no pseudo console";
  }
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "Broken", "/bin/sh", {}, false), std::nullopt);
  EXPECT_EQ(app().terminal_launches[0].provider, std::optional(ProviderCli::Codex));
  EXPECT_TRUE(has_pair(app().terminal_launches[0].environment, "OPENAI_API_KEY", "sk-terminal"));
  EXPECT_EQ(app().terminal_launches[1].provider, std::nullopt);
  EXPECT_TRUE(app().terminal_launches[1].environment.empty());
  app().selected_agent = 0;
  drain_startups();
  ASSERT_EQ(app().terminals.size(), 1u);
  EXPECT_EQ(app().terminals[0]->name(), "Coder");
  EXPECT_EQ(app().selected_terminal, std::optional<std::size_t>(0));
  EXPECT_EQ(app().selected_agent, std::nullopt);
  EXPECT_EQ(app().status, "Broken failed to start: no pseudo console");
  ASSERT_EQ(app().settings.profiles.size(), 1u);
  EXPECT_EQ(app().settings.profiles[0],
            (store::LaunchProfile{"Coder", 0, 2, codex_cli.executable, args}));
  ASSERT_FALSE(h->file->saved.empty());
  EXPECT_EQ(h->file->saved.back().profiles, app().settings.profiles);
  // Codex is started with the options that keep the card's key out of its files; the
  // saved settings above and the entry keep the arguments as given.
  const std::vector<std::string> keyed = {"-c", "features.shell_snapshot=false", "--no-daemon", "--full-auto"};
  {
    std::lock_guard lock(terminals->mutex);
    EXPECT_EQ(terminals->requests[0].folder, (root / "project").string());
    EXPECT_EQ(terminals->requests[0].arguments, keyed);
  }
  const auto* entry = dynamic_cast<const TerminalEntry*>(app().terminals[0].get());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->arguments(), args);
  EXPECT_EQ(entry->started_arguments(), keyed);

  // Restart: refused while it runs, then its session is replaced in place.
  EXPECT_EQ(restart_terminal(app(), 0), std::optional<std::string>(launch_text::kStopFirst));
  EXPECT_EQ(restart_terminal(app(), 4), std::optional<std::string>(launch_text::kTerminalGone));
  *terminals->sessions[0] = true;
  terminals->failure.reset();
  const TerminalProcess* before = app().terminals[0].get();
  EXPECT_EQ(restart_terminal(app(), 0), std::nullopt);
  EXPECT_EQ(app().terminals[0].get(), before);
  EXPECT_FALSE(app().terminals[0]->exited());
  EXPECT_EQ(room_occupancy(app(), 0, 2), 1u);
  {
    std::lock_guard lock(terminals->mutex);
    ASSERT_EQ(terminals->requests.size(), 3u);
    EXPECT_TRUE(has_pair(terminals->requests[2].environment, "OPENAI_API_KEY", "sk-terminal"));
    EXPECT_EQ(terminals->requests[2].arguments, keyed);
  }

  // A restart decides with the key of its moment: without one, Codex runs as typed.
  {
    std::lock_guard lock(terminals->mutex);
    *terminals->sessions.back() = true;
  }
  app().session_provider_keys[0].clear();
  EXPECT_EQ(restart_terminal(app(), 0), std::nullopt);
  std::lock_guard lock(terminals->mutex);
  ASSERT_EQ(terminals->requests.size(), 4u);
  EXPECT_FALSE(has_name(terminals->requests[3].environment, "OPENAI_API_KEY"));
  EXPECT_EQ(terminals->requests[3].arguments, args);
  EXPECT_EQ(entry->started_arguments(), args);
}

// Where the options for a key go: only into a command recognised as Codex that is given
// the card's key, right after the located command's own arguments (a script's path), so
// that a subcommand or prompt the user typed still comes after them.
TEST_F(Launching, OnlyACodexTerminalGivenAKeyGetsTheOptionsThatKeepItOutOfCodexsFiles) {
  const std::string node = (root / "bin" / "node").string();
  app().provider_installations[0] = {ProviderCli::Codex, providers::Command{node, {"/opt/codex/codex.js"}}};
  app().provider_installations[1] = {ProviderCli::ClaudeCode, providers::Command{"/opt/claude", {}}};
  app().session_provider_keys = {"sk-openai", "sk-anthropic", ""};
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    bool keyed;  // the card's OpenAI key is set
    std::vector<std::string> started;
  };
  const Case cases[] = {
      {"codex's script with a subcommand", node, {"/opt/codex/codex.js", "resume", "--last"}, true,
       {"/opt/codex/codex.js", "-c", "features.shell_snapshot=false", "--no-daemon", "resume", "--last"}},
      {"codex without a key", node, {"/opt/codex/codex.js", "resume"}, false, {"/opt/codex/codex.js", "resume"}},
      {"node running another script", node, {"/opt/other.js"}, true, {"/opt/other.js"}},
      {"claude code given its own key", "/opt/claude", {"--print"}, true, {"--print"}},
      {"a shell", "/bin/sh", {"-c", "codex"}, true, {"-c", "codex"}},
  };
  for (const Case& c : cases) {
    app().session_provider_keys[0] = c.keyed ? "sk-openai" : "";
    ASSERT_EQ(add_terminal_desk(app(), 0, 0, c.name, c.executable, c.arguments, true), std::nullopt) << c.name;
    const TerminalLaunch& launch = app().terminal_launches.back();
    EXPECT_EQ(launch.arguments, c.arguments) << c.name;
    EXPECT_EQ(launch.started_arguments, c.started) << c.name;
  }
  drain_startups();
  std::lock_guard lock(terminals->mutex);
  for (const Case& c : cases) {
    // The process starts with them, and the saved settings hold what was typed.
    const auto request = std::find_if(terminals->requests.begin(), terminals->requests.end(),
                                      [&](const TerminalLaunchRequest& r) { return r.arguments == c.started; });
    EXPECT_NE(request, terminals->requests.end()) << c.name;
    const auto profile = std::find_if(app().settings.profiles.begin(), app().settings.profiles.end(),
                                      [&](const store::LaunchProfile& p) { return p.name == c.name; });
    ASSERT_NE(profile, app().settings.profiles.end()) << c.name;
    EXPECT_EQ(profile->args, c.arguments) << c.name;
  }
}

// What the user typed already says is not said again (Codex refuses a second `--no-daemon`),
// and arguments that switch Codex's shell snapshots on, which would copy the card's key
// into its home, are refused while a key is given: nothing is queued and no desk added.
TEST_F(Launching, TheOptionsForAKeyAreAddedOnlyWhereTheTypedArgumentsDoNotGiveThem) {
  const std::string node = (root / "bin" / "node").string();
  const std::string script = "/opt/codex/codex.js";
  app().provider_installations[0] = {ProviderCli::Codex, providers::Command{node, {script}}};
  app().session_provider_keys[0] = "sk-openai-typed";
  using Args = std::vector<std::string>;
  struct Case {
    const char* name;
    Args typed;
    std::optional<Args> added;  // none: refused
  };
  const Args both = {"-c", "features.shell_snapshot=false", "--no-daemon"};
  const Case cases[] = {
      {"nothing typed", {}, both},
      {"--no-daemon typed", {"--no-daemon"}, Args{"-c", "features.shell_snapshot=false"}},
      {"--no-daemon after a subcommand", {"resume", "--no-daemon"}, Args{"-c", "features.shell_snapshot=false"}},
      {"snapshots off typed", {"-c", "features.shell_snapshot=false"}, Args{"--no-daemon"}},
      {"snapshots off as --config=", {"--config= features.shell_snapshot = false"}, Args{"--no-daemon"}},
      {"snapshots off attached", {"-cfeatures.shell_snapshot=false", "--no-daemon"}, Args{}},
      {"snapshots disabled", {"--disable", "shell_snapshot", "--no-daemon"}, Args{}},
      {"disabled wins over enabled", {"--enable=shell_snapshot", "--disable=shell_snapshot"}, Args{"--no-daemon"}},
      {"the features table off", {"-c", "features={ shell_snapshot = false }"}, Args{"--no-daemon"}},
      {"the features table with quoted keys",
       {"-c", "features={ \"shell_snapshot\" = false, 'shell_snapshot_v2' = false }"}, Args{"--no-daemon"}},
      {"the features table with a comma at its end", {"-c", "features={shell_snapshot=false,}"}, Args{"--no-daemon"}},
      {"off as -c=", {"-c=features.shell_snapshot=false"}, Args{"--no-daemon"}},
      {"off as --config", {"--config", "features.shell_snapshot=false"}, Args{"--no-daemon"}},
      {"disabled before enabled", {"--disable=shell_snapshot", "--enable=shell_snapshot"}, Args{"--no-daemon"}},
      {"another setting", {"-c", "model=\"o3\"", "--no-daemon"}, Args{"-c", "features.shell_snapshot=false"}},
      {"a prompt naming the option", {"--", "--no-daemon"}, both},
      {"snapshots on typed", {"-c", "features.shell_snapshot=true"}, std::nullopt},
      {"on after off", {"--config", "features.shell_snapshot=false", "-c", "features.shell_snapshot=true"},
       std::nullopt},
      {"snapshots enabled", {"--enable", "shell_snapshot"}, std::nullopt},
      {"enabled over a -c off", {"-c", "features.shell_snapshot=false", "--enable=shell_snapshot"}, std::nullopt},
      {"a features table without it", {"-c", "features={shell_snapshot_v2=false}"}, std::nullopt},
      // Codex reads these tables otherwise than a search for "shell_snapshot=false" would:
      // a comment after the table, a name that only ends so, a setting given twice.
      {"a features table on, then a comment", {"-c", "features={ shell_snapshot = true } # shell_snapshot=false"},
       std::nullopt},
      {"a features table of another name", {"-c", "features={ myshell_snapshot=false }"}, std::nullopt},
      {"a features table naming it twice", {"-c", "features={ shell_snapshot = false, shell_snapshot = true }"},
       std::nullopt},
      {"a features table with a nested table", {"-c", "features={ shell_snapshot = false, x = { y = true } }"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Args arguments = {script};
    arguments.insert(arguments.end(), c.typed.begin(), c.typed.end());
    const std::size_t queued = app().terminal_launches.size();
    const auto desks = app().settings.workspaces[0].seats;
    const auto refused = add_terminal_desk(app(), 0, 0, c.name, node, arguments, true);
    if (!c.added) {
      EXPECT_EQ(refused, std::optional<std::string>(launch_text::kKeyIntoSnapshots)) << c.name;
      EXPECT_EQ(app().terminal_launches.size(), queued) << c.name;
      EXPECT_EQ(app().settings.workspaces[0].seats, desks) << c.name;
      continue;
    }
    ASSERT_EQ(refused, std::nullopt) << c.name;
    Args started = {script};
    started.insert(started.end(), c.added->begin(), c.added->end());
    started.insert(started.end(), c.typed.begin(), c.typed.end());
    EXPECT_EQ(app().terminal_launches.back().started_arguments, started) << c.name;
    EXPECT_EQ(app().terminal_launches.back().arguments, arguments) << c.name;
  }
  // Without a key the same arguments start as typed.
  app().session_provider_keys[0].clear();
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "unkeyed", node, {script, "-c", "features.shell_snapshot=true"}, false),
            std::nullopt);
  EXPECT_EQ(app().terminal_launches.back().started_arguments, (Args{script, "-c", "features.shell_snapshot=true"}));
}

TEST_F(Launching, WithoutTheTerminalLayerLaunchesAreRefusedPlainly) {
  AppContext context = test_context({"kestrane"}, h->file, h->lines, h->now);
  h->app = build_app(std::move(context));
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "Shell", "/bin/sh", {}, false),
            std::optional<std::string>(launch_text::kNoTerminals));
  open_sign_in_terminal(app(), ProviderCli::Codex, {"/bin/codex", {}}, false);
  EXPECT_EQ(app().status, launch_text::kNoTerminals);
  EXPECT_TRUE(app().terminal_launches.empty());
  app().terminal_launch_dialog_open = true;
  h->frame();  // the dialog draws with its Launch disabled
  EXPECT_TRUE(app().terminal_launch_dialog_open);
}

// ---- The launch row ---------------------------------------------------------------------

TEST_F(Launching, TheLaunchRowNamesSeveralTerminalsAndStopsAtTheFirstRefusal) {
  app().launch_name = "Builder";
  app().launch_terminal_count = 3;
  app().launch_executable = "/bin/sh";
  app().launch_arguments = "[\"-c\",\"echo hi\"]";
  app().terminal_launch_dialog_open = true;
  launch_terminals_from_dialog(app());
  ASSERT_EQ(app().terminal_launches.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(app().terminal_launches[i].name, "Builder " + std::to_string(i + 1));
    EXPECT_EQ(app().terminal_launches[i].arguments, (std::vector<std::string>{"-c", "echo hi"}));
  }
  EXPECT_EQ(app().launch_name, "Agent 4");
  EXPECT_FALSE(app().terminal_launch_dialog_open);

  // "[]" launches with no arguments; a command-line text is refused and nothing queued.
  app().launch_name = "Plain";
  app().launch_terminal_count = 1;
  app().launch_arguments = "[]";
  launch_terminals_from_dialog(app());
  ASSERT_EQ(app().terminal_launches.size(), 4u);
  EXPECT_TRUE(app().terminal_launches[3].arguments.empty());
  app().terminal_launch_dialog_open = true;
  app().launch_arguments = "--model o3";
  launch_terminals_from_dialog(app());
  // The refusal shows in the open dialog, and goes when the dialog closes.
  const std::string& refused = app().forms.launch_error;
  EXPECT_EQ(refused.rfind(std::string(kArgumentsRefused), 0), 0u) << refused;
  EXPECT_GT(refused.size(), kArgumentsRefused.size());
  EXPECT_EQ(app().status, "");
  EXPECT_EQ(app().terminal_launches.size(), 4u);
  EXPECT_TRUE(app().terminal_launch_dialog_open);

  // A refusal on the second of three keeps the first and stops.
  app().status.clear();
  app().terminals.push_back(std::make_unique<FakeTerminal>("Tester 2", 0, false));
  app().launch_name = "Tester";
  app().launch_terminal_count = 3;
  app().launch_arguments = "[]";
  launch_terminals_from_dialog(app());
  ASSERT_EQ(app().terminal_launches.size(), 5u);
  EXPECT_EQ(app().terminal_launches[4].name, "Tester 1");
  EXPECT_EQ(app().status, launch_text::kNameTaken);
  EXPECT_FALSE(app().terminal_launch_dialog_open);
  // A refusal shown in the dialog goes when the dialog closes.
  app().forms.launch_error = "Enter an agent name";
  h->frame();
  EXPECT_EQ(app().forms.launch_error, "");
}

TEST_F(Launching, ProviderRowsFillTheLaunchDialogAndOfferTheirSignIns) {
  app().show_application_settings = true;
  use_provider_for_launch(app(), {"/opt/node", {"/opt/codex/bin/codex.js", "quote\"d"}});
  EXPECT_EQ(app().launch_executable, "/opt/node");
  EXPECT_EQ(app().launch_arguments, "[\"/opt/codex/bin/codex.js\",\"quote\\\"d\"]");
  EXPECT_TRUE(app().terminal_launch_dialog_open);
  EXPECT_FALSE(app().show_application_settings);

  using Choices = std::vector<std::string_view>;
  EXPECT_EQ(provider_sign_in_choices(ProviderCli::KiroCli), Choices{});
  EXPECT_EQ(provider_sign_in_choices(ProviderCli::Codex),
            (Choices{"Sign in with subscription", "Use device code instead"}));
  for (auto cli : {ProviderCli::Cursor, ProviderCli::OpenCode, ProviderCli::ClaudeCode})
    EXPECT_EQ(provider_sign_in_choices(cli), Choices{"Sign in with subscription"});

  // Sign-in opens a temporary terminal desk in the selected room.
  settle_discovery();
  open_sign_in_terminal(app(), ProviderCli::Codex, {"/bin/codex", {"--x"}}, true);
  open_sign_in_terminal(app(), ProviderCli::ClaudeCode, {"/bin/claude", {}}, false);
  open_sign_in_terminal(app(), ProviderCli::Codex, {"/bin/codex", {}}, false);
  ASSERT_EQ(app().terminal_launches.size(), 3u);
  EXPECT_EQ(app().terminal_launches[0].name, "Codex sign-in");
  EXPECT_EQ(app().terminal_launches[0].arguments, (std::vector<std::string>{"--x", "login", "--device-auth"}));
  EXPECT_EQ(app().terminal_launches[1].arguments, (std::vector<std::string>{"auth", "login", "--claudeai"}));
  EXPECT_EQ(app().terminal_launches[2].name, "Codex sign-in 2");
  EXPECT_EQ(app().provider_panel_status,
            "Opening Codex\xE2\x80\x99s provider-owned subscription sign-in in a temporary terminal\xE2\x80\xA6");
  // The settings page draws the installations.
  app().show_application_settings = true;
  h->frame();
}

// ---- Resuming saved agents --------------------------------------------------------------

store::ConversationProfile saved_agent(const store::Settings& settings, store::AgentId id, std::size_t room,
                                       std::string name) {
  store::ConversationProfile p;
  p.agent_id = id;
  p.name = std::move(name);
  p.workspace = 0;
  p.workspace_id = settings.workspaces[0].id;
  p.group = room;
  p.group_id = settings.workspaces[0].group_ids[room];
  p.runtime.restore = true;
  p.runtime.model = "gpt-test";
  p.runtime.reasoning_effort = "high";
  p.thread_id = "thread-" + std::to_string(id);
  p.allow_edits = true;
  return p;
}

TEST_F(Launching, ResumeChecksTheRoomTheProviderAndTheCapacity) {
  auto profile = saved_agent(app().settings, 40, 1, "Planner");
  EXPECT_EQ(resume_conversation(app(), profile, true), std::unexpected(std::string(launch_text::kResumeWait)));
  settle_discovery();
  auto moved = profile;
  moved.group_id = 999;
  EXPECT_EQ(resume_conversation(app(), moved, true),
            std::unexpected(std::string("Cannot restore Planner: its saved room is unavailable.")));
  app().provider_installations[0].second.reset();
  EXPECT_EQ(resume_conversation(app(), profile, true),
            std::unexpected(std::string("Locate Codex before resuming.")));
  launch_saved_agent(app(), profile);
  EXPECT_TRUE(app().show_application_settings);
  locate_codex();

  for (int i = 0; i < 31; ++i) app().conversations.push_back(std::make_unique<FakeConversation>(9, false));
  auto resumed = resume_conversation(app(), profile, true);
  ASSERT_TRUE(resumed) << resumed.error();
  ASSERT_EQ(app().conversations.size(), 32u);
  const auto& c = as_structured(app().conversations.back().get())->conversation();
  EXPECT_EQ(c.agent_id, 40u);
  EXPECT_EQ(c.display_name, "Planner");
  EXPECT_EQ(c.saved_session_id, std::optional<std::string>("thread-40"));
  EXPECT_EQ(c.model, "gpt-test");
  EXPECT_EQ(c.reasoning_effort, "high");
  EXPECT_TRUE(c.allow_edits);
  EXPECT_FALSE(c.restore_idle);
  EXPECT_EQ(c.group, (std::pair<std::size_t, std::size_t>{0, 1}));
  // Running already: its id comes back at once, even at full capacity.
  EXPECT_EQ(resume_conversation(app(), profile, true), 40u);
  EXPECT_EQ(app().conversations.size(), 32u);
  auto other = saved_agent(app().settings, 41, 0, "Second");
  EXPECT_EQ(resume_conversation(app(), other, true), std::unexpected(std::string(launch_text::kCapacity)));
}

TEST_F(Launching, ResumeReplacesAStoppedConversationAndLeavesAPendingSessionIdle) {
  settle_discovery();
  locate_codex();
  auto profile = saved_agent(app().settings, 40, 2, "Planner");
  profile.runtime.account_switch.new_session_pending = true;
  profile.runtime.account_switch.rollout_path = "/saved/rollout.jsonl";
  console::AgentConversation stopped;
  stopped.agent_id = 40;
  stopped.stopped = true;
  stopped.group = {0, 2};
  app().conversations.push_back(std::make_unique<FakeConversation>(0, false, 7));
  app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(stopped), 0));
  app().settings.workspaces[0].seats[2] = 2;
  ASSERT_TRUE(resume_conversation(app(), profile, true));
  ASSERT_EQ(app().conversations.size(), 2u);
  const auto& c = as_structured(app().conversations[1].get())->conversation();
  EXPECT_FALSE(c.stopped);
  EXPECT_TRUE(c.restore_idle);
  EXPECT_EQ(c.saved_session_id, std::nullopt);  // a new session is pending: no resume
  EXPECT_EQ(c.rollout_path, std::optional<std::string>("/saved/rollout.jsonl"));
  // The stopped conversation's desk was its own: no desk was added.
  EXPECT_EQ(app().settings.workspaces[0].seats[2], 2u);
}

// Every refusal that a check can make comes before the room is given a desk: with the
// room full, a refused start, terminal launch or resume saves nothing and leaves the
// settings as they were.
TEST_F(Launching, ARefusedLaunchSavesNoDesk) {
  settle_discovery();
  app().settings.workspaces[0].seats[0] = 1;
  app().terminals.push_back(std::make_unique<FakeTerminal>("Occupant", 0, true));
  auto missing_folder = [&] {
    app().settings.workspaces[0].directory = (root / "gone").string();
    return add_terminal_desk(app(), 0, 0, "Shell", "/bin/sh", {}, false);
  };
  struct Case {
    const char* what;
    std::function<std::optional<std::string>()> act;
    std::string refusal;
  };
  const Case cases[] = {
      {"start without the CLI",
       [&]() -> std::optional<std::string> {
         auto r = start_agent_process(app(), ProviderKind::Cursor, 0, 0, std::nullopt);
         return r ? std::nullopt : std::optional<std::string>(r.error());
       },
       "Install or locate Cursor first."},
      {"terminal without an executable",
       [&] { return add_terminal_desk(app(), 0, 0, "Shell", "  ", {}, false); },
       std::string(launch_text::kChooseProvider)},
      {"terminal without its folder", missing_folder, std::string(launch_text::kChooseFolder)},
      {"resume without the CLI",
       [&]() -> std::optional<std::string> {
         auto profile = saved_agent(app().settings, 40, 0, "Planner");
         profile.provider = ProviderKind::OpenCode;
         auto r = resume_conversation(app(), profile, true);
         return r ? std::nullopt : std::optional<std::string>(r.error());
       },
       "Locate OpenCode before resuming."},
      {"resume on a missing account",
       [&]() -> std::optional<std::string> {
         locate_codex();
         auto profile = saved_agent(app().settings, 41, 0, "Planner");
         profile.runtime.account_id = 777;
         auto r = resume_conversation(app(), profile, true);
         return r ? std::nullopt : std::optional<std::string>(r.error());
       },
       std::string(launch_text::kAccountMissing)},
  };
  for (const Case& c : cases) {
    const store::Settings before = app().settings;
    const std::size_t saves = h->file->saved.size();
    EXPECT_EQ(c.act(), c.refusal) << c.what;
    EXPECT_EQ(h->file->saved.size(), saves) << c.what;
    EXPECT_EQ(app().settings.workspaces[0].seats[0], 1u) << c.what;
    app().settings.workspaces[0].directory = before.workspaces[0].directory;
    EXPECT_EQ(app().settings, before) << c.what;
  }
  EXPECT_TRUE(app().terminal_launches.empty());
}

TEST_F(Launching, AResumedAgentReplacingAStoppedOneIsItsNextGenerationAndAcpHasNoCoordination) {
  settle_discovery();
  locate_codex();
  struct Case {
    std::uint64_t stopped_generation;
    std::uint64_t expected;
  };
  for (const Case c : {Case{1, 2}, Case{6, 7}, Case{UINT64_MAX, UINT64_MAX}}) {
    app().conversations.clear();
    console::AgentConversation stopped;
    stopped.agent_id = 40;
    stopped.stopped = true;
    stopped.generation = c.stopped_generation;
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(stopped), 0));
    ASSERT_TRUE(resume_conversation(app(), saved_agent(app().settings, 40, 0, "Planner"), true));
    EXPECT_EQ(as_structured(app().conversations[0].get())->conversation().generation, c.expected);
  }
  // A first start is generation 1.
  ASSERT_TRUE(resume_conversation(app(), saved_agent(app().settings, 41, 0, "Fresh"), true));
  EXPECT_EQ(as_structured(app().conversations.back().get())->conversation().generation, 1u);

  // An agent the manager keeps a record of continues from the record's generation, also
  // over a stopped conversation of an older one: after a restart the record is the only
  // memory of the last process, and an observation below it would be dropped.
  for (const Case c : {Case{3, 4}, Case{UINT64_MAX, UINT64_MAX}}) {
    SCOPED_TRACE(c.stopped_generation);
    app().conversations.clear();
    manager::ManagerSnapshot& s = app().manager->runtime.snapshot;
    std::erase_if(s.agents, [](const manager::AgentRecord& a) { return a.id == 42; });
    manager::AgentRecord record;
    record.id = 42;
    record.workspace_id = app().settings.workspaces[0].id;
    record.group_id = app().settings.workspaces[0].group_ids[0];
    record.generation = c.stopped_generation;
    s.agents.push_back(record);
    console::AgentConversation stopped;
    stopped.agent_id = 42;
    stopped.stopped = true;
    stopped.generation = 1;
    app().conversations.push_back(std::make_unique<StructuredAgent>(std::move(stopped), 0));
    ASSERT_TRUE(resume_conversation(app(), saved_agent(app().settings, 42, 0, "Recorded"), true));
    EXPECT_EQ(as_structured(app().conversations[0].get())->conversation().generation, c.expected);
    app().conversations.clear();
    ASSERT_TRUE(resume_conversation(app(), saved_agent(app().settings, 42, 0, "Recorded"), true));
    EXPECT_EQ(as_structured(app().conversations[0].get())->conversation().generation, c.expected)
        << "without a stopped conversation, as at a start";
  }
  app().manager->runtime.snapshot.agents.clear();

  // Coordination is a Codex thread's option; an ACP agent never gets it.
  const auto opencode = fake_cli(root / "bin", "opencode");
  app().provider_installations[4] = {ProviderCli::OpenCode, providers::Command{opencode.string(), {}}};
  for (const ProviderKind kind : {ProviderKind::Codex, ProviderKind::OpenCode}) {
    auto profile = saved_agent(app().settings, kind == ProviderKind::Codex ? 50 : 51, 0, "Coordinated");
    profile.provider = kind;
    profile.coordination = true;
    ASSERT_TRUE(resume_conversation(app(), profile, true));
    const auto& c = as_structured(app().conversations.back().get())->conversation();
    EXPECT_EQ(c.coordination, kind == ProviderKind::Codex);
    EXPECT_TRUE(c.kept);
  }
}

store::ProviderSessionRecord recent_session(const store::Settings& settings, std::string id, std::string label) {
  store::ProviderSessionRecord r;
  r.provider = ProviderKind::Codex;
  r.session_id = std::move(id);
  r.label = std::move(label);
  r.workspace_id = settings.workspaces[0].id;
  r.model = "gpt-test";
  r.rollout_path = "/saved/rollout-1.jsonl";
  return r;
}

TEST_F(Launching, ARecentSessionOpensAsATemporaryAgentThatIsNeverKept) {
  settle_discovery();
  locate_codex();
  const auto record = recent_session(app().settings, "thr-9", "Earlier work");
  app().settings.session_history.push_back(record);
  const store::AgentId next = app().settings.next_identity;
  const std::size_t saves = h->file->saved.size();
  auto opened = start_recent_session(app(), record);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, next);
  // The identity was saved before anything started.
  ASSERT_EQ(h->file->saved.size(), saves + 1);
  EXPECT_EQ(h->file->saved.back().next_identity, next + 1);
  ASSERT_EQ(app().conversations.size(), 1u);
  const auto& c = as_structured(app().conversations[0].get())->conversation();
  EXPECT_EQ(c.display_name, "Earlier work");
  EXPECT_EQ(c.saved_session_id, std::optional<std::string>("thr-9"));
  EXPECT_EQ(c.rollout_path, std::optional<std::string>("/saved/rollout-1.jsonl"));
  EXPECT_EQ(c.group, (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_FALSE(c.kept);
  EXPECT_FALSE(c.coordination);

  // Open again while it runs: the same agent.
  EXPECT_EQ(start_recent_session(app(), record), next);
  EXPECT_EQ(app().conversations.size(), 1u);

  // The frame's bookkeeping keeps its session in the history and writes no saved agent.
  for (int i = 0; i < 3; ++i) h->frame();
  EXPECT_TRUE(app().settings.conversations.empty());
  for (const auto& saved : h->file->saved) EXPECT_TRUE(saved.conversations.empty());
}

TEST_F(Launching, ARecentSessionRefusesWithoutStorageOrItsWorkspaceAndKeepsTheCounterOnAFailedSave) {
  settle_discovery();
  locate_codex();
  auto record = recent_session(app().settings, "thr-9", "Earlier work");
  const store::AgentId next = app().settings.next_identity;

  h->file->save_error = "disk full";
  EXPECT_EQ(start_recent_session(app(), record), std::unexpected(std::string("Could not allocate temporary agent: disk full")));
  EXPECT_EQ(app().settings.next_identity, next);
  h->file->save_error.reset();

  auto elsewhere = record;
  elsewhere.workspace_id = 999'999;
  EXPECT_EQ(start_recent_session(app(), elsewhere), std::unexpected(std::string(launch_text::kHistoryWorkspaceGone)));

  app().saving_enabled = false;
  EXPECT_EQ(start_recent_session(app(), record), std::unexpected(std::string(launch_text::kHistoryStorage)));
  app().saving_enabled = true;

  // A provider that is not located: the history row says so and opens Application
  // settings, and nothing was saved.
  app().provider_installations[0].second.reset();
  const std::size_t saves = h->file->saved.size();
  app().open_recent_session(record);
  EXPECT_EQ(app().status, "Locate Codex before resuming.");
  EXPECT_TRUE(app().show_application_settings);
  EXPECT_TRUE(app().conversations.empty());
  EXPECT_EQ(h->file->saved.size(), saves);
  EXPECT_EQ(app().settings.next_identity, next);
}

TEST_F(Launching, TheProcessesPageListsTheTerminalsThenTheConversationsOfTheWorkspace) {
  add_second_workspace();
  app().terminals.push_back(std::make_unique<FakeTerminal>("Shell", 0, true));
  app().terminals.push_back(std::make_unique<FakeTerminal>("Elsewhere", 1, true));
  app().terminals.push_back(std::make_unique<FakeTerminal>("Done", 0, false));
  app().conversations.push_back(idle_conversation("Codex 3", 3, 0, 0));
  auto connected = idle_conversation("Codex 4", 4, 0, 0);
  connected->conversation().codex.emplace();
  app().conversations.push_back(std::move(connected));
  app().conversations.push_back(idle_conversation("Other 5", 5, 1, 0));
  auto stopped = idle_conversation("OpenCode 6", 6, 0, 0);
  stopped->conversation().provider_kind = ProviderKind::OpenCode;
  stopped->conversation().stopped = true;
  app().conversations.push_back(std::move(stopped));
  const std::vector<ProcessRow> expected = {
      {"Shell \xC2\xB7 terminal \xC2\xB7 running", true, 0},
      {"Done \xC2\xB7 terminal \xC2\xB7 exited", true, 2},
      {"Codex 3 \xC2\xB7 Codex conversation \xC2\xB7 starting", false, 0},
      {"Codex 4 \xC2\xB7 Codex conversation \xC2\xB7 connected", false, 1},
      {"OpenCode 6 \xC2\xB7 OpenCode conversation \xC2\xB7 stopped", false, 3},
  };
  EXPECT_EQ(process_page_rows(app()), expected);
}

TEST_F(Launching, TheAddAgentMenuStartsALocatedProviderOrOpensTheTerminalDialog) {
  trace = true;
  build();
  settle_discovery();
  // Only OpenCode is located.
  const auto opencode = fake_cli(root / "bin", "opencode");
  for (auto& [cli, command] : app().provider_installations)
    command = cli == ProviderCli::OpenCode ? std::optional<providers::Command>(providers::Command{opencode.string(), {}})
                                           : std::nullopt;
  app().selected_room = 1;
  h->frame();
  click_control(*h, app(), "add-agent");
  ASSERT_TRUE(app().control_rects.contains("launcher-codex"));
  // A disabled provider does nothing.
  const auto menu_open = [] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); };
  for (const char* disabled : {"launcher-codex", "launcher-kiro", "launcher-cursor"}) {
    click_control(*h, app(), disabled);
    EXPECT_TRUE(app().conversations.empty()) << disabled;
    EXPECT_TRUE(menu_open()) << disabled;
  }
  click_control(*h, app(), "launcher-opencode");
  ASSERT_EQ(app().conversations.size(), 1u) << app().status;
  const auto& c = as_structured(app().conversations[0].get())->conversation();
  EXPECT_EQ(c.provider_kind, ProviderKind::OpenCode);
  EXPECT_EQ(c.group, (std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));

  click_control(*h, app(), "add-agent");
  click_control(*h, app(), "launcher-terminal");
  EXPECT_TRUE(app().terminal_launch_dialog_open);
  EXPECT_EQ(app().conversations.size(), 1u);
}

// The header the window draws: the tabs lead to their pages from the application pages too,
// "← campus" leaves a page, and the free strip drags the window only with 12 points free.
TEST_F(Launching, TheDrawnHeaderLeadsFromEveryPageAndDragsOnlyWithRoom) {
  trace = true;
  build();
  const float top = 41.0f;  // the header lies over the central area, right under the top bar
  auto tab_centre = [&](std::size_t tab) {
    std::array<float, 4> widths{};
    for (std::size_t i = 0; i < 4; ++i)
      widths[i] = ui::text_size(ui::FontFamily::Proportional, ui::kTabLabelSize, ui::kWorkspaceTabs[i].label).x;
    const float name = ui::name_plate_width(
        ui::text_size(ui::FontFamily::Proportional, ui::kNamePlateTextSize, app().settings.workspaces[0].name).x);
    const auto lefts = ui::tab_lefts(232.0f, name, widths);
    return ImVec2(lefts[tab] + ui::tab_width(widths[tab]) / 2, top + ui::kTabHeight / 2);
  };
  auto click = [&](ImVec2 p) {
    h->frame({ui::MouseMoveEvent{p.x, p.y}});
    h->frame({ui::MouseButtonEvent{0, true, p.x, p.y}});
    h->frame({ui::MouseButtonEvent{0, false, p.x, p.y}});
    h->frame();
  };
  app().show_application_settings = true;
  h->frame();
  click(tab_centre(1));  // "tasks", from Application settings
  EXPECT_FALSE(app().show_application_settings);
  EXPECT_EQ(app().workspace_view, 3);
  app().show_application_connections = true;
  h->frame();
  click(tab_centre(0));  // "campus", from Application connections
  EXPECT_FALSE(app().show_application_connections);
  EXPECT_EQ(app().workspace_view, 0);

  app().workspace_view = 2;  // diagnostics
  h->frame();
  click_control(*h, app(), "header-campus");
  EXPECT_EQ(app().workspace_view, 0);
  // An application page opened over another computer's workspace: "← campus" leads to
  // this computer's campus, as the tab does, not back to the view the page covered.
  app().remote_view_shown = true;
  app().show_application_settings = true;
  h->frame();
  click_control(*h, app(), "header-campus");
  EXPECT_FALSE(app().show_application_settings);
  EXPECT_EQ(app().workspace_view, 0);
  EXPECT_FALSE(app().remote_view_shown);

  app().show_application_settings = true;
  h->frame();
  ASSERT_TRUE(app().control_rects.contains("header-drag"));
  EXPECT_GE(app().control_rects["header-drag"][2], 12.0f);
  // The window controls leave the header no free strip: the page's chips go below the tabs
  // and the name plate takes what is left of the row, giving up the end of a long name.
  h->width = 1000;
  app().settings.workspaces[0].name = "A workspace whose name is far longer than the header";
  h->frame();
  h->frame();
  EXPECT_FALSE(app().control_rects.contains("header-drag"));
}

// The "⋯" menu after the tabs reaches the panels without a tab: "Processes & conversations"
// brought to the workspace's terminals or to its first conversation, the Application
// connections page, and the workspace settings window; each entry leaves an application page.
TEST_F(Launching, TheMenuAfterTheTabsReachesThePanelsWithoutATab) {
  trace = true;
  build();
  // More terminals than the page shows at once, then one conversation below them.
  constexpr std::size_t kTerminals = 40;
  for (std::size_t i = 0; i < kTerminals; ++i)
    app().terminals.push_back(std::make_unique<FakeTerminal>("t" + std::to_string(i), 0, true));
  app().conversations.push_back(idle_conversation("Scout", 91, 0, 0));
  h->frame();
  const float page_bottom = static_cast<float>(h->height) - 62.0f;  // above the status bar
  auto row_top = [&](std::size_t r) { return app().control_rects.at("process-row-" + std::to_string(r))[1]; };
  auto choose = [&](const char* entry) {
    click_control(*h, app(), "workspace-panels");
    click_control(*h, app(), std::string("workspace-panels-") + entry);
    h->frame();
  };

  app().show_application_settings = true;
  h->frame();
  choose("conversations");
  EXPECT_FALSE(app().show_application_settings);
  EXPECT_EQ(app().workspace_view, 2);
  ASSERT_TRUE(app().control_rects.contains("process-row-" + std::to_string(kTerminals)));
  // The conversation's row (the last) is in view and the first terminals scrolled above it.
  EXPECT_LT(row_top(kTerminals), page_bottom);
  EXPECT_LT(row_top(0), 41.0f);  // above the central area's top

  choose("terminals");
  EXPECT_EQ(app().workspace_view, 2);
  EXPECT_GT(row_top(0), 41.0f);
  EXPECT_GT(row_top(kTerminals), page_bottom);

  choose("application-connections");
  EXPECT_TRUE(app().show_application_connections);
  EXPECT_FALSE(app().workspace_settings_open);

  choose("workspace-settings");
  EXPECT_FALSE(app().show_application_connections);
  EXPECT_TRUE(app().workspace_settings_open);
  EXPECT_EQ(app().workspace_view, 2);
}

TEST_F(Launching, ASavedAgentWithStartUpSwitchedOffStaysSavedAndIsNotStarted) {
  auto file = std::make_shared<MemorySettingsFile>();
  auto settings = store::default_settings((root / "project").string());
  settings.conversations = {saved_agent(settings, 10, 0, "Off"), saved_agent(settings, 11, 1, "On")};
  settings.conversations[0].runtime.startup_disabled = true;
  settings.next_identity = 12;
  ASSERT_TRUE(store::validate_settings(settings));
  file->load_result = SettingsFile::Loaded{settings, false};
  build(file);
  ASSERT_TRUE(h->frames_until([&] { return app().restore_queue && app().restore_queue->empty(); }));
  ASSERT_TRUE(codex->wait_for(1));
  for (int i = 0; i < 5; ++i) h->frame();
  EXPECT_EQ(codex->count(), 1u);
  ASSERT_EQ(app().conversations.size(), 1u);
  EXPECT_EQ(app().conversations[0]->name(), "On");
  ASSERT_EQ(app().settings.conversations.size(), 2u);
  EXPECT_EQ(app().settings.conversations[0].name, "Off");
  // Its card starts it.
  launch_saved_agent(app(), app().settings.conversations[0]);
  ASSERT_EQ(app().conversations.size(), 2u);
  EXPECT_EQ(app().conversations[1]->name(), "Off");
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(1));
}

// Escape closes the one thing in front: an open menu first, then the dialog drawn last.
TEST_F(Launching, EscapeClosesTheMenuOrDialogInFront) {
  trace = true;
  build();
  auto escape = [&] {
    tap_escape(*h);
    h->frame();
  };
  app().create_workspace_dialog_open = true;
  h->frame();
  app().terminal_launch_dialog_open = true;  // opened later: in front
  h->frame();
  h->frame();
  escape();
  EXPECT_FALSE(app().terminal_launch_dialog_open);
  EXPECT_TRUE(app().create_workspace_dialog_open);
  escape();
  EXPECT_FALSE(app().create_workspace_dialog_open);

  // A menu over a dialog: the menu goes, the dialog stays.
  app().workspace_settings_open = true;
  h->frame();
  click_control(*h, app(), "add-agent");
  const auto menu_open = [] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); };
  ASSERT_TRUE(menu_open());
  escape();
  EXPECT_FALSE(menu_open());
  EXPECT_TRUE(app().workspace_settings_open);
  escape();
  EXPECT_FALSE(app().workspace_settings_open);
  escape();  // nothing open: nothing happens
  EXPECT_TRUE(app().conversations.empty());

  // Beneath every window, the campus's add-agent wheel.
  h->frame();
  const auto facts = campus::last_campus_frame(0);
  ASSERT_TRUE(facts);
  const ImRect room = facts->rooms[1];
  const ImVec2 button(facts->origin.x + room.GetCenter().x * facts->scale,
                      facts->origin.y + (room.Max.y - 36) * facts->scale);
  h->frame({ui::MouseMoveEvent{button.x, button.y}});
  h->frame({ui::MouseButtonEvent{0, true, button.x, button.y}});
  h->frame({ui::MouseButtonEvent{0, false, button.x, button.y}});
  ASSERT_EQ(campus::campus_wheel_room(0), std::optional<std::size_t>(1));
  escape();
  EXPECT_FALSE(campus::campus_wheel_room(0));
}

// Escape closes each dialog the user can open, as its own way out does ("Keep task",
// "Later", its close button, "Cancel"), with one press: a table of every window of that
// kind. "Cancel task" closes whether the pointer is away from it, over it, or its reason
// field has the keyboard, and the Tasks page stays behind it.
TEST_F(Launching, EscapeClosesEveryDialogWithOnePress) {
  trace = true;
  build();
  settle_discovery();
  auto escape = [&] {
    tap_escape(*h);
    h->frame();
  };
  const auto window_drawn = [](const std::string& name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    return w && w->WasActive;
  };
  app().conversations.push_back(idle_conversation("Astra", 41, 0, 0));
  const store::Workspace& w = app().settings.workspaces[0];
  manager::CreateTaskCommand task;
  task.title = "Write the guide";
  task.description = "Describe it.";
  task.acceptance_criteria = "It is described.";
  task.group_id = w.group_ids[0];
  const auto saved = [&] { return manager::is_settled(app().manager->runtime) && !app().manager->runtime.dirty; };
  ASSERT_TRUE(h->frames_until(saved));  // the state has loaded
  ASSERT_EQ(LocalTaskActions(app()).apply_manager_command(task), std::nullopt);
  ASSERT_TRUE(h->frames_until(saved));
  ASSERT_EQ(app().manager->runtime.snapshot.tasks.size(), 1u);
  const manager::ManagedTask& created = app().manager->runtime.snapshot.tasks[0];
  manager::ManagerViewState& tasks = app().manager->views.tasks_of(w.id);
  const std::string cancel_window = manager::view::cancel_task_window_id(w.id);

  struct Dialog {
    std::string window;
    std::function<void()> open;
    std::function<bool()> is_open;
  };
  const std::vector<Dialog> dialogs = {
      {"Stop agents and exit?", [&] { app().exit_dialog_open = true; }, [&] { return app().exit_dialog_open; }},
      {"Create workspace", [&] { app().create_workspace_dialog_open = true; },
       [&] { return app().create_workspace_dialog_open; }},
      {"Launch local agent process", [&] { app().terminal_launch_dialog_open = true; },
       [&] { return app().terminal_launch_dialog_open; }},
      {"Workspace settings", [&] { app().workspace_settings_open = true; },
       [&] { return app().workspace_settings_open; }},
      {"Delete workspace?", [&] { app().pending_workspace_action = 0; },
       [&] { return app().pending_workspace_action.has_value(); }},
      {"Delete room?", [&] { app().forms.room_deletion_request = RoomDeletionRequest{0, 1}; },
       [&] { return app().forms.room_deletion_request.has_value(); }},
      {"Choose project folder", [&] { app().forms.folder_chooser = (root / "project").string(); },
       [&] { return app().forms.folder_chooser.has_value(); }},
      {"Switch account and continue", [&] { app().account_switch_dialog_agent = 0; },
       [&] { return app().account_switch_dialog_agent.has_value(); }},
      {"Update Corvane",
       [&] {
         app().update_state.available = updates::Release{"9.9.9", "Faster.", {}};
         app().update_state.dialog_open = true;
       },
       [&] { return app().update_state.dialog_open; }},
      {cancel_window,
       [&] {
         app().workspace_view = 3;
         tasks.cancel_target = manager::CancelTarget{created.id, created.revision};
       },
       [&] { return tasks.cancel_target.has_value(); }},
  };
  for (const Dialog& dialog : dialogs) {
    SCOPED_TRACE(dialog.window);
    dialog.open();
    h->frame();
    h->frame();
    ASSERT_TRUE(window_drawn(dialog.window));
    escape();
    EXPECT_FALSE(dialog.is_open());
    h->frame();
    EXPECT_FALSE(window_drawn(dialog.window));
  }
  EXPECT_EQ(app().conversations.size(), 1u);

  // "Cancel task" with the pointer away, over it, and its reason field holding the keys.
  const auto cancel_rect = [&] {
    const ImGuiWindow* window = ImGui::FindWindowByName(cancel_window.c_str());
    return window ? window->Rect() : ImRect();
  };
  const std::vector<std::pair<const char*, std::function<void()>>> pointers = {
      {"the pointer away", [&] { h->frame({ui::MouseMoveEvent{4.0f, static_cast<float>(h->height) - 4.0f}}); }},
      {"the pointer over it",
       [&] {
         const ImVec2 c = cancel_rect().GetCenter();
         h->frame({ui::MouseMoveEvent{c.x, c.y}});
       }},
      {"the reason typed into",
       [&] {
         click_control(*h, app(), "cancel-reason");
         h->frame({ui::TextEvent{"no"}});
         ASSERT_EQ(tasks.cancel_reason, "no");
         ASSERT_TRUE(ImGui::GetIO().WantTextInput);
       }},
  };
  for (const auto& [how, place] : pointers) {
    SCOPED_TRACE(how);
    tasks.cancel_target = manager::CancelTarget{created.id, created.revision};
    h->frame();
    h->frame();
    ASSERT_TRUE(window_drawn(cancel_window));
    place();
    ASSERT_TRUE(tasks.cancel_target);
    escape();
    EXPECT_FALSE(tasks.cancel_target);
    h->frame();
    EXPECT_FALSE(window_drawn(cancel_window));
    EXPECT_EQ(app().workspace_view, 3);
    EXPECT_EQ(app().manager->runtime.snapshot.tasks[0].state, manager::ManagedTaskState::Todo);
  }
}

// Three saved agents, the second not marked for restore and holding a task: it is dropped
// and saved once, the task stays valid; the first and third launch in different frames,
// the third only once the first has finished starting; the selection stays as it was.
TEST_F(Launching, SavedAgentsRestoreOnePerFrameInOrderAfterARestart) {
  auto file = std::make_shared<MemorySettingsFile>();
  auto settings = store::default_settings((root / "project").string());
  settings.conversations = {saved_agent(settings, 10, 0, "First"), saved_agent(settings, 11, 1, "Second"),
                            saved_agent(settings, 12, 2, "Third")};
  settings.conversations[1].runtime.restore = false;
  settings.next_identity = 13;
  settings.tasks.push_back({1, 0, "Review the plan", "", store::TaskState::Queued, "Second", 11});
  ASSERT_TRUE(store::validate_settings(settings));
  file->load_result = SettingsFile::Loaded{settings, false};
  codex->release(0);  // every Codex start waits
  build(file);
  app().conversations.push_back(std::make_unique<FakeConversation>(0, true, 99));
  app().selected_agent = 0;

  h->frames_until([&] { return codex->count() != 0; });
  ASSERT_TRUE(codex->wait_for(1));
  ASSERT_TRUE(app().restore_queue);
  EXPECT_EQ(app().restore_queue->size(), 1u);
  // The first save is the pruned list (later ones record the session of the first).
  ASSERT_GE(h->file->saved.size(), 1u);
  const store::Settings pruned = h->file->saved[0];
  ASSERT_EQ(pruned.conversations.size(), 2u);
  EXPECT_EQ(pruned.conversations[0].agent_id, 10u);
  EXPECT_EQ(pruned.conversations[1].agent_id, 12u);
  ASSERT_EQ(pruned.tasks.size(), 1u);
  EXPECT_EQ(pruned.tasks[0].assignee, std::optional<std::string>("Second"));
  EXPECT_EQ(pruned.tasks[0].assignee_id, std::nullopt);
  EXPECT_TRUE(store::validate_settings(pruned));
  ASSERT_EQ(app().conversations.size(), 2u);
  EXPECT_EQ(app().conversations[1]->name(), "First");
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));

  // While the first is still starting, nothing more is launched.
  for (int i = 0; i < 5; ++i) h->frame();
  EXPECT_EQ(codex->count(), 1u);
  EXPECT_EQ(app().conversations.size(), 2u);
  codex->release(1);
  ASSERT_TRUE(h->frames_until([&] { return codex->count() >= 2; }));
  ASSERT_EQ(codex->count(), 2u);
  ASSERT_EQ(app().conversations.size(), 3u);
  EXPECT_EQ(app().conversations[2]->name(), "Third");
  EXPECT_TRUE(app().restore_queue->empty());
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));
  codex->release(SIZE_MAX);
  for (int i = 0; i < 20; ++i) h->frame();
  EXPECT_EQ(codex->count(), 2u);  // an empty queue launches nothing more
  EXPECT_EQ(app().status, "");
}

// The restore runs once discovery has answered, maybe after the user selected a terminal:
// neither a launch nor the restore of an agent already running closes its inspector.
TEST_F(Launching, TheRestoreAtStartKeepsATerminalTheUserSelected) {
  auto file = std::make_shared<MemorySettingsFile>();
  auto settings = store::default_settings((root / "project").string());
  settings.conversations = {saved_agent(settings, 10, 0, "First"), saved_agent(settings, 11, 1, "Running")};
  settings.next_identity = 12;
  file->load_result = SettingsFile::Loaded{settings, false};
  codex->release(0);  // the first restore's start waits
  build(file);
  app().conversations.push_back(std::make_unique<FakeConversation>(0, false, 11));  // already running
  app().terminals.push_back(std::make_unique<FakeTerminal>("sh", 0, true, 1));
  app().selected_terminal = 0;

  ASSERT_TRUE(h->frames_until([&] { return codex->count() != 0; }));
  ASSERT_EQ(app().conversations.size(), 2u);
  EXPECT_EQ(app().conversations[1]->name(), "First");
  EXPECT_EQ(app().selected_terminal, std::optional<std::size_t>(0)) << "a launch";
  EXPECT_FALSE(app().selected_agent);

  app().selected_terminal = 0;  // (this half holds or fails on its own)
  codex->release(SIZE_MAX);  // the start fails: the running agent's entry comes next
  ASSERT_TRUE(h->frames_until([&] { return app().restore_queue->empty(); }));
  h->frame();
  EXPECT_EQ(app().conversations.size(), 2u);
  EXPECT_EQ(app().selected_terminal, std::optional<std::size_t>(0)) << "an agent already running";
  EXPECT_FALSE(app().selected_agent);
}

TEST_F(Launching, NoRestoreDuringASelfCheckOrWithoutSaving) {
  auto settings = store::default_settings((root / "project").string());
  settings.conversations = {saved_agent(settings, 10, 0, "First")};
  settings.conversations[0].runtime.restore = false;
  settings.next_identity = 11;
  auto file = std::make_shared<MemorySettingsFile>();
  file->load_result = SettingsFile::Loaded{settings, false};
  build(file);
  app().saving_enabled = false;
  settle_discovery();
  for (int i = 0; i < 3; ++i) h->frame();
  EXPECT_FALSE(app().restore_queue);
  EXPECT_EQ(app().settings.conversations.size(), 1u);
  EXPECT_EQ(codex->count(), 0u);
}

// ---- Removal and recording ------------------------------------------------------------

std::unique_ptr<StructuredAgent> codex_conversation(store::AgentId id, std::string name) {
  console::AgentConversation c;
  c.agent_id = id;
  c.display_name = std::move(name);
  c.auto_start = false;
  return std::make_unique<StructuredAgent>(std::move(c), 0);
}

TEST_F(Launching, RemovingConversationsKeepsTheIndexesPointingAtTheSameAgents) {
  struct Case {
    std::optional<std::size_t> selected, after;
  };
  for (const Case& c : {Case{4, 2}, Case{3, std::nullopt}, Case{0, 0}, Case{std::nullopt, std::nullopt}}) {
    app().conversations.clear();
    for (int i = 0; i < 5; ++i) app().conversations.push_back(codex_conversation(20 + i, "A" + std::to_string(i)));
    as_structured(app().conversations[1].get())->conversation().remove_requested = true;
    as_structured(app().conversations[3].get())->conversation().remove_requested = true;
    app().selected_agent = c.selected;
    app().forms.task_target = c.selected;
    // A rename under way follows its agent too; left behind it would rename the agent
    // that took its place (and hand that agent the tasks of the old name).
    app().rename_edit.reset();
    if (c.selected) app().rename_edit = RenameEdit{AgentKind::Conversation, *c.selected, "A"};
    remove_marked_conversations(app());
    ASSERT_EQ(app().conversations.size(), 3u);
    EXPECT_EQ(app().conversations[2]->agent_id(), 24u);
    EXPECT_EQ(app().selected_agent, c.after);
    EXPECT_EQ(app().forms.task_target, c.after);
    const std::optional<std::size_t> edited =
        app().rename_edit ? std::optional(app().rename_edit->index) : std::nullopt;
    EXPECT_EQ(edited, c.after);
  }
  // A terminal's rename is not moved by the conversations.
  app().rename_edit = RenameEdit{AgentKind::Terminal, 2, "T"};
  as_structured(app().conversations[0].get())->conversation().remove_requested = true;
  remove_marked_conversations(app());
  EXPECT_EQ(app().rename_edit, (RenameEdit{AgentKind::Terminal, 2, "T"}));
}

TEST_F(Launching, ARemovedAgentsTasksStayValidAndTheNextSaveSucceeds) {
  auto& settings = app().settings;
  settings.conversations = {saved_agent(settings, 30, 0, "Writer"), saved_agent(settings, 31, 0, "Reader")};
  settings.next_identity = 32;
  settings.tasks.push_back({1, 0, "Write it", "", store::TaskState::Queued, "Writer", 30});
  settings.tasks.push_back({2, 0, "Read it", "", store::TaskState::Todo, "Reader", 31});
  ASSERT_TRUE(store::validate_settings(settings));
  app().conversations.push_back(codex_conversation(30, "Writer"));
  app().conversations.push_back(codex_conversation(31, "Reader"));
  as_structured(app().conversations[0].get())->conversation().remove_requested = true;
  app().selected_agent = 1;
  h->frame();
  ASSERT_EQ(app().conversations.size(), 1u);
  EXPECT_EQ(app().conversations[0]->agent_id(), 31u);
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));
  ASSERT_FALSE(h->file->saved.empty());
  const auto& saved = h->file->saved.back();
  ASSERT_EQ(saved.conversations.size(), 1u);
  EXPECT_EQ(saved.conversations[0].agent_id, 31u);
  ASSERT_EQ(saved.tasks.size(), 2u);
  EXPECT_EQ(saved.tasks[0].assignee, std::optional<std::string>("Writer"));
  EXPECT_EQ(saved.tasks[0].assignee_id, std::nullopt);
  EXPECT_EQ(saved.tasks[1].assignee_id, std::optional<store::AgentId>(31));
  EXPECT_TRUE(store::validate_settings(saved)) << store::validate_settings(saved).error();
  // The next change saves through the store's own validation.
  app().settings.tasks[1].state = store::TaskState::Done;
  EXPECT_TRUE(store::validate_settings(app().settings));
}

TEST_F(Launching, TheNewSessionOfAnAccountSwitchIsRecordedInItsSavedAgent) {
  auto& settings = app().settings;
  settings.conversations = {saved_agent(settings, 30, 0, "Writer")};
  settings.conversations[0].runtime.account_switch.new_session_pending = true;
  settings.next_identity = 31;
  // Without a saved agent the first is skipped and does not hold back the second.
  app().conversations.push_back(codex_conversation(77, "Unsaved"));
  as_structured(app().conversations[0].get())->conversation().pending_handoff = "other";
  app().conversations.push_back(codex_conversation(30, "Writer"));
  auto& c = as_structured(app().conversations[1].get())->conversation();
  c.saved_session_id = "thread-new";
  c.pending_handoff = "Continue the chapter";
  c.awaiting_new_session = true;
  record_switched_sessions(app());
  EXPECT_EQ(app().settings.conversations[0].thread_id, "thread-new");
  EXPECT_FALSE(app().settings.conversations[0].runtime.account_switch.new_session_pending);
  ASSERT_FALSE(h->file->saved.empty());
  EXPECT_EQ(h->file->saved.back(), app().settings);
  EXPECT_FALSE(c.awaiting_new_session);
  EXPECT_EQ(c.recorded_switch_handoff, "Continue the chapter");
  EXPECT_EQ(c.pending_handoff, std::nullopt);
  EXPECT_EQ(as_structured(app().conversations[0].get())->conversation().pending_handoff,
            std::optional<std::string>("other"));

  // A failed save puts the settings back and keeps the handoff for a later frame.
  c.pending_handoff = "Again";
  c.saved_session_id = "thread-third";
  const auto before = app().settings;
  h->file->save_error = "disk full";
  record_switched_sessions(app());
  EXPECT_EQ(app().settings, before);
  EXPECT_EQ(c.pending_handoff, std::optional<std::string>("Again"));
  EXPECT_EQ(app().status, "Could not save workspace: disk full");
  // The line's cause was the write: a save of something else that succeeds takes it out,
  // and holds no new session, which waits for a later frame.
  h->file->save_error.reset();
  const std::size_t saves = h->file->saved.size();
  app().save_settings_reporting();
  ASSERT_EQ(h->file->saved.size(), saves + 1);
  EXPECT_EQ(app().status, "");
  EXPECT_EQ(h->file->saved.back(), before);
  EXPECT_EQ(c.pending_handoff, std::optional<std::string>("Again"));
}

// ---- The diagnostic trace ---------------------------------------------------------------

TEST_F(Launching, TheTraceWritesEachChangeOnceAndOnlyWhenAsked) {
  app().conversations.push_back(codex_conversation(30, "Writer"));
  h->frame();
  EXPECT_TRUE(std::none_of(h->lines->err.begin(), h->lines->err.end(),
                           [](const std::string& l) { return l.rfind("agent-trace", 0) == 0; }));
  app().context.env = layout_trace_env;
  h->frame();
  h->frame();
  auto count = [&](const std::string& line) {
    return std::count(h->lines->err.begin(), h->lines->err.end(), line);
  };
  EXPECT_EQ(count("agent-trace status 30 Connecting"), 1);
  auto& console = as_structured(app().conversations[0].get())->conversation().console;
  console::append_console_message(console, "notice", "Hello \"there\"");
  h->frame();
  h->frame();
  const std::string id = console.rows.back().id;
  EXPECT_EQ(count("agent-trace row 30 \"" + id + "\" local done \"notice\" \"Hello \\\"there\\\"\""), 1);
}

}  // namespace
}  // namespace kestrane::app::testing

namespace kestrane::app::testing {
namespace {

// The launch dialog's arguments editor: one argument per line, no shell quoting.
TEST(LaunchArgumentsEditor, LinesBecomeArguments) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"--model", {"--model"}},
      {"--model\ngpt-5", {"--model", "gpt-5"}},
      {"--model\r\ngpt-5", {"--model", "gpt-5"}},
      {"--model\n", {"--model", ""}},  // the line after a final line feed is an empty argument
      {"a\n\nb", {"a", "", "b"}},
      {"   ", {"   "}},
      {"two words\n\"quoted\"", {"two words", "\"quoted\""}},
      {"a\rb", {"a\rb"}},  // only a carriage return before a line feed is dropped
  };
  for (const auto& [text, arguments] : cases) EXPECT_EQ(launch_arguments_from_lines(text), arguments) << text;
}

// What the editor shows (the arguments joined by line feeds) reads back unchanged.
TEST(LaunchArgumentsEditor, ShownArgumentsReadBackTheSame) {
  const std::vector<std::string> cases[] = {
      {"--x", ""}, {"--model", "gpt-5"}, {"a", "", "b"}, {"", "x"}, {"--x", "", ""}, {"   "},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    for (std::size_t i = 0; i < arguments.size(); ++i) shown += (i ? "\n" : "") + arguments[i];
    EXPECT_EQ(launch_arguments_from_lines(shown), arguments) << shown;
  }
}

TEST(LaunchArgumentsEditor, AnUnreadableTextIsShownAsSuchAndNeverEdited) {
  Harness h;
  const std::pair<const char*, bool> cases[] = {{"[\"--model\",\"x\"]", false}, {"not json", true}};
  for (const auto& [text, unreadable] : cases) {
    std::string arguments = text;
    h.frame();
    ImGui::NewFrame();
    ImGui::Begin("editor");
    const std::string shown = kestrane::testing::capture_text([&] { show_launch_arguments_editor(arguments); });
    ImGui::End();
    ImGui::Render();
    EXPECT_EQ(shown.find(kArgumentsUnreadable) != std::string::npos, unreadable) << shown;
    EXPECT_NE(shown.find("One argument per line."), std::string::npos) << shown;
    EXPECT_EQ(arguments, text);  // drawing alone never rewrites the text
  }
}

}  // namespace
}  // namespace kestrane::app::testing
