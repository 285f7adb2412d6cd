// The provider accounts of the Application settings page against a real App with
// headless frames: adding accounts, the account for new agents, saved keys reaching a new
// agent, a sign-in in the new account's home, and the installer's watchdog on the frame
// clock with a real terminal. Codex starts are the test's own (they record what they were
// given and fail); the key store is the profile's owner-only files (no session bus here).
#include "app/accounts_host.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/provider_installs.h"
#include "app/terminal_sessions.h"
#include "json/digest.h"
#include "json/record.h"
#include "providers/keys.h"
#include "store/settings_json.h"
#include "support/imgui_text_capture.h"
#include "support/loopback_tls.h"
#include "support/node_fake.h"
#include "support/temp_dir.h"
#include "terminal/session.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using providers::ProviderCli;
using store::ProviderKind;

// Codex starts: each records its environment and fails at once.
struct CodexStarts {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<codex::EnvPairs> environments;
  static codex::CodexLauncher launcher(const std::shared_ptr<CodexStarts>& starts) {
    return [starts](const codex::LaunchCommand&, const std::string&, const codex::EnvPairs& env)
               -> std::expected<std::unique_ptr<codex::CodexTransport>, std::string> {
      std::lock_guard lock(starts->mutex);
      starts->environments.push_back(env);
      starts->changed.notify_all();
      return std::unexpected(std::string("no Codex in this test"));
    };
  }
  std::optional<codex::EnvPairs> wait_first() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, 10s, [&] { return !environments.empty(); })) return std::nullopt;
    return environments.front();
  }
};

std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

std::string value_of(const providers::EnvPairs& env, const std::string& name) {
  for (const auto& [n, v] : env)
    if (n == name) return v;
  return {};
}

struct Accounts : ::testing::Test {
  TempDir root{"kestrane-accounts"};
  std::shared_ptr<CodexStarts> codex = std::make_shared<CodexStarts>();
  std::shared_ptr<MemorySettingsFile> file = std::make_shared<MemorySettingsFile>();
  std::unique_ptr<Harness> h;
  providers::ProviderProfile profile;
  std::vector<TerminalLaunchRequest> terminal_requests;
  std::shared_ptr<std::mutex> terminal_mutex = std::make_shared<std::mutex>();

  void SetUp() override { build(); }
  // Builds the application; `bus` names the session bus the key store asks (none: no bus),
  // `settings` what the settings file holds (none: the defaults).
  void build(std::optional<std::string> bus = std::nullopt, std::optional<store::Settings> settings = std::nullopt) {
    std::filesystem::create_directories(root / "project");
    profile.dirs = store::ProfileDirs{root / "config", root / "data", root / "local"};
    profile.home = root / "home";
    write_script(root / "bin" / "codex", "#!/bin/sh\nexit 1\n");
    profile.environment = {"PATH=" + (root / "bin").string() + ":/usr/bin:/bin"};
    if (bus) {
      profile.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus);
      if (const char* run = std::getenv("XDG_RUNTIME_DIR")) profile.environment.push_back(std::string("XDG_RUNTIME_DIR=") + run);
    }
    file->load_result =
        SettingsFile::Loaded{settings ? *settings : store::default_settings((root / "project").string()), false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    // The diagnostic trace is on: what it writes is checked for keys too.
    context.env = layout_trace_env;
    context.provider_profile = [p = profile] { return p; };
    context.codex_launcher = CodexStarts::launcher(codex);
    // Terminals are real (sign-ins and installers run in them); each request is noted.
    auto real = local_terminal_launcher({});
    context.launch_terminal_session = [this, real](const TerminalLaunchRequest& request) {
      {
        std::lock_guard lock(*terminal_mutex);
        terminal_requests.push_back(request);
      }
      return real(request);
    };
    // No account check runs a process here: the checks' own tests cover them.
    context.account_check_runner = [](inspector::AccountCheckJob) { return true; };
    h->app = build_app(std::move(context));
  }
  void TearDown() override {
    if (h) h->app.reset();
  }
  App& app() { return *h->app; }
  AccountsHost& host() { return *app().accounts; }
  void locate(ProviderCli cli, providers::Command command) {
    for (auto& [entry, located] : app().provider_installations)
      if (entry == cli) located = std::move(command);
  }
  void settle_discovery() { ASSERT_TRUE(h->settle_discovery()); }
  void settle_keys() {
    ASSERT_TRUE(kestrane::testing::step_until([&] { accounts_step(app()); },
                                              [&] { return host().reads_running.empty() && host().saves_running.empty(); }));
  }
  void add(std::string name, const inspector::NewAccountKind& kind) {
    host().new_account_name = std::move(name);
    add_provider_account(app(), kind);
  }
  std::size_t terminal_count() {
    std::lock_guard lock(*terminal_mutex);
    return terminal_requests.size();
  }
};

// A vault in memory whose reads wait until the test lets them through, as a slow keyring
// would.
struct HeldVault : platform::SecretVault {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::map<std::string, std::string> blobs;
  platform::VaultBackend backend() const override { return platform::VaultBackend::Memory; }
  platform::VaultRead read(std::string_view target) override {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return open; });
    auto found = blobs.find(std::string(target));
    if (found == blobs.end()) return {platform::VaultOutcome::Missing, {}};
    return {platform::VaultOutcome::Found, platform::SecretBytes(found->second)};
  }
  platform::VaultOutcome write(std::string_view target, std::string_view blob) override {
    std::lock_guard lock(mutex);
    blobs[std::string(target)] = std::string(blob);
    return platform::VaultOutcome::Found;
  }
  platform::VaultOutcome remove(std::string_view target) override {
    std::lock_guard lock(mutex);
    return blobs.erase(std::string(target)) ? platform::VaultOutcome::Found : platform::VaultOutcome::Missing;
  }
  void let_through() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
};

constexpr const inspector::NewAccountKind& kCodexLogin = inspector::kNewAccountKinds[0];
constexpr const inspector::NewAccountKind& kKiroLogin = inspector::kNewAccountKinds[1];
constexpr const inspector::NewAccountKind& kCodexKey = inspector::kNewAccountKinds[3];

TEST_F(Accounts, AnAddedAccountIsSavedAndBecomesTheAccountForNewAgents) {
  const std::size_t saves = file->saved.size();
  add("  Personal  ", kCodexLogin);
  ASSERT_EQ(app().settings.accounts.size(), 1u);
  const store::ProviderAccount& account = app().settings.accounts[0];
  EXPECT_EQ(account.name, "Personal");
  EXPECT_EQ(account.provider, ProviderKind::Codex);
  EXPECT_FALSE(account.api_key);
  EXPECT_EQ(app().launcher_account, std::optional<store::AccountId>(account.id));
  EXPECT_EQ(host().new_account_name, "");
  ASSERT_EQ(file->saved.size(), saves + 1);
  EXPECT_EQ(file->saved.back().accounts, app().settings.accounts);
  EXPECT_EQ(inspector::saved_account_label(account), "Personal \xC2\xB7 Codex");
  EXPECT_EQ(inspector::launch_account_text(app().settings.accounts, app().launcher_account), "Personal");
  EXPECT_EQ(inspector::launch_account_text(app().settings.accounts, std::nullopt), "Existing provider login");

  // A 100-character name keeps its first 80 characters (characters, not bytes).
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xC3\xA9";
  add(long_name, kCodexLogin);
  EXPECT_EQ(app().settings.accounts.back().name, long_name.substr(0, 160));
}

TEST_F(Accounts, ThirtyTwoAccountsOrABlankNameAddNothing) {
  EXPECT_FALSE(inspector::can_add_account(" \t ", 0));
  for (int i = 0; i < 32; ++i) app().settings.accounts.push_back({false, 900u + i, "A", ProviderKind::Codex});
  EXPECT_FALSE(inspector::can_add_account("Personal", 32));
  EXPECT_TRUE(inspector::can_add_account("Personal", 31));
  const std::size_t saves = file->saved.size();
  add("Personal", kCodexLogin);
  EXPECT_EQ(app().settings.accounts.size(), 32u);
  EXPECT_EQ(file->saved.size(), saves);
}

TEST_F(Accounts, WithoutSavingNothingIsAddedAndAFailedSaveRestoresTheSettings) {
  app().saving_enabled = false;
  add("Personal", kCodexLogin);
  EXPECT_TRUE(app().settings.accounts.empty());
  EXPECT_EQ(app().status, "Settings storage is unavailable");
  EXPECT_EQ(app().launcher_account, std::nullopt);

  app().saving_enabled = true;
  const store::Settings before = app().settings;
  file->save_error = "disk full";
  add("Personal", kCodexLogin);
  EXPECT_EQ(app().settings, before);
  EXPECT_EQ(app().status, "disk full");
  EXPECT_EQ(host().new_account_name, "Personal");  // the typed name is kept
}

TEST_F(Accounts, ASavedKeyReachesANewAgentOfItsAccountAndNothingElse) {
  locate(ProviderCli::Codex, {(root / "bin" / "codex").string(), {}});
  add("Work", kCodexKey);
  const store::AccountId id = app().settings.accounts.at(0).id;
  const std::string planted = "sk-planted-" + std::string(40, 'k');

  // Too long a key is refused before the store is touched.
  app().account_session_keys[id] = std::string(5001, 'x');
  save_account_key(app(), id);
  EXPECT_EQ(app().status, "Enter a key of 1\xE2\x80\x93" "5000 bytes");
  EXPECT_TRUE(host().saves_running.empty());

  app().status.clear();
  app().account_session_keys[id] = planted;
  save_account_key(app(), id);
  settle_keys();
  EXPECT_EQ(app().status, "");
  // The typed key is gone (as after a restart); the saved one is what the agent gets.
  app().account_session_keys[id].clear();
  host().saved_keys.clear();
  start_key_read(app(), id);
  settle_keys();
  ASSERT_TRUE(host().saved_keys.contains(id));

  app().launcher_account = id;
  start_agent_from_launcher(app(), ProviderKind::Codex);
  ASSERT_EQ(app().status, "");
  auto env = codex->wait_first();
  ASSERT_TRUE(env);
  EXPECT_EQ(value_of(*env, "OPENAI_API_KEY"), planted);
  EXPECT_EQ(value_of(*env, "VANTORELL_ISOLATED_ACCOUNT"), "1");

  app().show_application_settings = true;
  for (int i = 0; i < 5; ++i) h->frame();
  // The key is nowhere the application writes.
  for (const auto& saved : file->saved) {
    auto text = json::write_json(saved);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(planted), std::string::npos);
  }
  EXPECT_EQ(app().status.find(planted), std::string::npos);
  for (const auto& line : h->lines->err) EXPECT_EQ(line.find(planted), std::string::npos);
  for (const auto& line : h->lines->out) EXPECT_EQ(line.find(planted), std::string::npos);
  // The fallback store keeps it in a file named by a digest, not in the clear by name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "data"))
    EXPECT_EQ(entry.path().string().find(planted), std::string::npos);
}

// A saved agent of an API-key account is restored at start with its saved key, even when
// the key store answers only after the restore could have begun: the restore waits for
// the key's read instead of failing with "still being read" and leaving the agent unstarted.
TEST_F(Accounts, AnAgentOfAnApiKeyAccountIsRestoredOnceItsSavedKeyIsRead) {
  h->app.reset();
  auto vault = std::make_shared<HeldVault>();
  profile.vault = vault;
  store::Settings settings = store::default_settings((root / "project").string());
  const store::AccountId id = settings.next_identity++;
  settings.accounts.push_back({true, id, "Work", ProviderKind::Codex});
  store::ConversationProfile saved;
  saved.agent_id = settings.next_identity++;
  saved.name = "Codex on Work";
  saved.provider = ProviderKind::Codex;
  saved.thread_id = "thr_saved";
  saved.workspace_id = settings.workspaces.at(0).id;
  saved.group_id = settings.workspaces.at(0).group_ids.at(0);
  saved.runtime.restore = true;
  saved.runtime.account_id = id;
  settings.conversations.push_back(saved);
  const std::string planted = "sk-restored-" + std::string(30, 'r');
  vault->blobs[providers::provider_key_target(id, nullptr)] = planted;
  build(std::nullopt, settings);
  struct Release {
    HeldVault& vault;
    ~Release() { vault.let_through(); }
  } release{*vault};

  settle_discovery();
  for (int i = 0; i < 10; ++i) h->frame();
  EXPECT_NE(app().status, std::string(kKeyLoading));
  {
    std::lock_guard lock(codex->mutex);
    EXPECT_TRUE(codex->environments.empty()) << "nothing starts before the key is known";
  }
  vault->let_through();
  ASSERT_TRUE(h->frames_until([&] {
    std::lock_guard lock(codex->mutex);
    return !codex->environments.empty();
  })) << app().status;
  std::lock_guard lock(codex->mutex);
  EXPECT_EQ(value_of(codex->environments.front(), "OPENAI_API_KEY"), planted);
}

TEST_F(Accounts, KiroLoginOpensTheSignInInTheNewAccountsHomeTheSameFrame) {
  settle_discovery();
  const std::string fake = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/providers/fake_account_cli.py";
  const auto status = root / "kiro-status.txt";
  std::ofstream(status) << "Logged in\n";
  locate(ProviderCli::KiroCli, {"/usr/bin/python3", {fake, "print", status.string()}});

  add("Team", kKiroLogin);
  const store::AccountId id = app().settings.accounts.at(0).id;
  ASSERT_TRUE(host().pending_sign_in);
  // The page carries the pending sign-in out right after the new-account row.
  app().show_application_settings = true;
  h->frame();
  ASSERT_EQ(app().status, "");
  ASSERT_EQ(app().terminal_launches.size() + app().terminals.size(), 1u);
  const TerminalLaunch* launch = app().terminal_launches.empty() ? nullptr : &app().terminal_launches[0];
  const std::filesystem::path home = root / "local" / "accounts" / ("kiro-" + std::to_string(id));
  if (launch) {
    EXPECT_EQ(launch->name, "Kiro CLI sign-in");
    EXPECT_EQ(launch->arguments.back(), "login");
    EXPECT_EQ(value_of(launch->environment, "KIRO_HOME"), home.string());
  }
  // The fake CLI signs in: its marker lands in the account's home, not the default one.
  ASSERT_TRUE(h->frames_until([&] { return std::filesystem::exists(home / "fake-login"); }));
  std::ifstream marker(home / "fake-login");
  const auto recorded = nlohmann::json::parse(marker);
  EXPECT_EQ(recorded["isolated"], "1");
  EXPECT_FALSE(std::filesystem::exists(root / "home" / "fake-login"));
}

TEST_F(Accounts, KiroLoginWhileKiroIsNotLocatedIsSavedAndAsksToLocateIt) {
  add("Team", kKiroLogin);
  app().show_application_settings = true;
  h->frame();
  EXPECT_EQ(app().settings.accounts.size(), 1u);
  EXPECT_EQ(app().status, "Locate Kiro CLI first");
  EXPECT_EQ(terminal_count(), 0u);
}

TEST_F(Accounts, TheWatchdogStopsAnInstallerAtSixHundredSecondsNotFiveHundredNinetyNine) {
  settle_discovery();
  const auto installer = write_script(root / "bin" / "slow-installer", "#!/bin/sh\necho installing\nexec sleep 1000\n");
  TerminalStartResult started = app().context.launch_terminal_session(
      TerminalLaunchRequest{installer.string(), {}, (root / "project").string(), {}});
  ASSERT_TRUE(started) << started.error();
  terminal::TerminalSession* session = (*started)->terminal();
  ASSERT_NE(session, nullptr);
  const pid_t pid = session->pid();
  host().installs.installer = std::move(*started);
  app().install_state = 0;  // Codex
  app().installer_started_at = h->start;

  h->frame_at(599s);
  EXPECT_EQ(app().install_state, 0);
  EXPECT_EQ(::kill(pid, 0), 0);
  h->frame_at(600s);
  EXPECT_EQ(app().install_state, App::kNoInstallation);
  EXPECT_EQ(app().installer_started_at, std::nullopt);
  EXPECT_EQ(host().installs.status,
            "Codex installation timed out after 10 minutes and was stopped. Check the installer output below, then "
            "retry.");
  // No child left, once the reaper (the caller never waits) has reaped it.
  EXPECT_TRUE(kestrane::testing::eventually([&] { return ::kill(pid, 0) != 0; }));
  // Later frames report nothing more.
  h->frame_at(601s);
  EXPECT_EQ(host().installs.status.rfind("Codex installation timed out", 0), 0u);
}

TEST_F(Accounts, AnInstallerThatEndsIsReportedOnceAndStartsARescan) {
  settle_discovery();
  const auto installer = write_script(root / "bin" / "quick-installer", "#!/bin/sh\necho done installing\nexit 3\n");
  TerminalStartResult started = app().context.launch_terminal_session(
      TerminalLaunchRequest{installer.string(), {}, (root / "project").string(), {}});
  ASSERT_TRUE(started) << started.error();
  host().installs.installer = std::move(*started);
  app().install_state = 4;  // OpenCode
  app().installer_started_at = h->start;
  kestrane::testing::step_until([&] { h->frame_at(1s); }, [&] { return app().install_state == App::kNoInstallation; });
  ASSERT_EQ(app().install_state, App::kNoInstallation);
  const std::string reported = host().installs.status;
  EXPECT_EQ(reported.rfind("OpenCode installation finished: ", 0), 0u) << reported;
  EXPECT_NE(reported.find("3"), std::string::npos) << reported;
  EXPECT_TRUE(reported.ends_with(". Review output below.")) << reported;
  EXPECT_TRUE(app().provider_discovery->pending());
  settle_discovery();
  h->frame_at(2s);
  EXPECT_EQ(host().installs.status, reported);
}

TEST_F(Accounts, ARunningCodexAgentDisablesOnlyCodexsInstallButton) {
  EXPECT_EQ(inspector::provider_busy_note(ProviderCli::Codex),
            "Stop running Codex sessions before updating this provider.");
  // A running Codex terminal makes Codex's card busy, and only Codex's.
  app().terminals.push_back(std::make_unique<FakeTerminal>("Codex 1", 0, true, 0, ProviderCli::Codex));
  app().terminals.push_back(std::make_unique<FakeTerminal>("Old", 0, false, 0, ProviderCli::OpenCode));
  app().show_application_settings = true;
  h->frame();
  EXPECT_NE(host().traced.find("busy Codex\n"), std::string::npos) << host().traced;
  EXPECT_EQ(host().traced.find("busy OpenCode"), std::string::npos) << host().traced;
  app().terminals.clear();
  // A launch is refused while an installer runs, and so is a sign-in terminal.
  app().install_state = 4;
  locate(ProviderCli::Codex, {(root / "bin" / "codex").string(), {}});
  start_agent_from_launcher(app(), ProviderKind::Codex);
  EXPECT_EQ(app().status, std::string(launch_text::kWaitForInstall));
  open_sign_in_terminal(app(), ProviderCli::Codex, {(root / "bin" / "codex").string(), {}}, std::nullopt, false);
  EXPECT_EQ(app().status, std::string(launch_text::kSignInWait));
  EXPECT_EQ(terminal_count(), 0u);
}

// "Install / update managed copy" of OpenCode runs the real npm plan against the registry
// in a real installer terminal: its output is live on the page, its end is reported with
// the exit, and the rescan that follows finds the managed copy in the profile.
TEST_F(Accounts, OpenCodesManagedInstallRunsInTheInstallerTerminalAndIsFoundAfterwards) {
  settle_discovery();
  start_provider_install(app(), ProviderCli::OpenCode);
  ASSERT_EQ(app().install_state, 4) << host().installs.status;
  EXPECT_EQ(host().installs.status,
            "Installing OpenCode\xE2\x80\xA6 downloaded installer code runs with your OS user permissions. Review "
            "the live output below.");
  {
    std::lock_guard lock(*terminal_mutex);
    ASSERT_EQ(terminal_requests.size(), 1u);
    const auto& request = terminal_requests[0];
    EXPECT_EQ(request.folder, (root / "local" / "providers" / "opencode").string());
    EXPECT_NE(std::find(request.arguments.begin(), request.arguments.end(), "opencode-ai"), request.arguments.end());
  }
  bool saw_output = false;
  const auto give_up = std::chrono::steady_clock::now() + 540s;
  while (app().install_state != App::kNoInstallation && std::chrono::steady_clock::now() < give_up) {
    h->frame_at(1s);
    inspector::AccountsPageModel model;
    fill_install_model(app(), model);
    if (!model.installer_output.empty() &&
        model.installer_output.find_first_not_of(" \n") != std::string::npos)
      saw_output = true;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(app().install_state, App::kNoInstallation) << "npm did not finish";
  EXPECT_TRUE(saw_output);
  const std::string reported = host().installs.status;
  EXPECT_EQ(reported.rfind("OpenCode installation finished: ", 0), 0u) << reported;
  EXPECT_TRUE(reported.ends_with(". Review output below.")) << reported;
  settle_discovery();
  std::optional<providers::Command> found;
  for (const auto& [cli, command] : app().provider_installations)
    if (cli == ProviderCli::OpenCode) found = command;
  ASSERT_TRUE(found) << reported;
  const std::string managed = (root / "local" / "providers" / "opencode").string();
  const bool inside = found->executable.rfind(managed, 0) == 0 ||
                      (!found->args.empty() && found->args[0].rfind(managed, 0) == 0);
  EXPECT_TRUE(inside) << providers::debug_string(*found);
}

// A link of the page that cannot be opened says so in the status line, with the address
// (so it can be typed into a browser by hand): no xdg-open at all, or one that fails.
TEST_F(Accounts, ALinkThatCannotBeOpenedSaysWhyWithItsAddress) {
  const char* before = std::getenv("PATH");
  const std::string saved_path = before ? before : "";
  struct Case {
    const char* what;
    std::optional<std::string> opener;  // the xdg-open script, none for no opener
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no opener", std::nullopt, "xdg-open is not installed"},
      {"a failing opener", "#!/bin/sh\nexit 3\n", "xdg-open reported a failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto folder = root / "opener" / c.what;
    std::filesystem::create_directories(folder);
    if (c.opener) write_script(folder / "xdg-open", *c.opener);
    ::setenv("PATH", folder.c_str(), 1);
    app().status.clear();
    open_page_link(app(), "https://nodejs.org/en/download");
    EXPECT_TRUE(h->frames_until([&] { return !app().status.empty(); }));
    EXPECT_EQ(app().status, "Could not open https://nodejs.org/en/download: " + c.reason);
  }
  ::setenv("PATH", saved_path.c_str(), 1);
}

// Where keys are kept is said on the page: here no session bus answers, so the owner-only
// files hold them.
TEST_F(Accounts, WithoutASecretServiceThePageSaysKeysAreInOwnerOnlyFiles) {
  app().show_application_settings = true;
  h->frames_until([&] { return !host().key_storage.empty(); });
  EXPECT_EQ(host().key_storage, "Keys are stored in files protected by your user's permissions only");
}

// A credentials folder refused for what it is (open to the group, as a folder made by hand
// under a usual umask is, or a link): the page's storage line says keys last for this
// session only and why, and the read of a saved key and "Save in OS vault" each name the
// folder and what is wrong with it, in the credential storage card's words. Nothing is
// written into the folder or through the link, and the key reaches no text or log.
TEST_F(Accounts, UnderARefusedCredentialsFolderTheKeyTextsNameTheFolderAndWhy) {
  namespace fs = std::filesystem;
  const fs::path folder = root / "data" / "credentials", elsewhere = root / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string wrong;
  };
  const Case cases[] = {
      {"open to the group",
       [&] {
         fs::create_directories(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
       },
       " has permissions other than owner-only (mode 0700); protected storage refuses folders that are not "
       "private to this user."},
      {"a link",
       [&] {
         fs::create_directories(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directories(folder.parent_path());
         fs::create_directory_symlink(elsewhere, folder);
       },
       " is reached through a symbolic link; protected storage refuses linked folders."},
  };
  store::Settings settings = store::default_settings((root / "project").string());
  const store::AccountId id = settings.next_identity++;
  settings.accounts.push_back({true, id, "Work", ProviderKind::Codex});
  const std::string planted = "sk-refused-" + std::string(30, 'z');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h->app.reset();
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    c.spoil();
    const std::string refused = "The credential folder " + folder.string() + c.wrong;
    build(std::nullopt, settings);
    settle_keys();
    ASSERT_TRUE(host().key_failures.contains(id));
    EXPECT_EQ(host().key_failures.at(id), "The key files could not be read. " + refused);

    app().show_application_settings = true;
    ASSERT_TRUE(h->frames_until([&] { return !host().key_storage.empty(); }));
    EXPECT_EQ(host().key_storage, "Keys are kept for this session only. " + refused);

    app().account_session_keys[id] = planted;
    save_account_key(app(), id);
    settle_keys();
    EXPECT_EQ(app().status, "The key files could not save the key. " + refused);
    ASSERT_TRUE(h->frames_until([&] { return !host().storage_report; }));
    EXPECT_EQ(host().key_storage, "Keys are kept for this session only. " + refused);

    EXPECT_TRUE(fs::is_empty(fs::is_symlink(folder) ? elsewhere : folder)) << "written into the refused folder";
    for (const auto& line : h->lines->err) EXPECT_EQ(line.find(planted), std::string::npos);
    for (const auto& line : h->lines->out) EXPECT_EQ(line.find(planted), std::string::npos);
  }
}

// Under tests/fixtures/signin/with-keyring.sh (a private bus with a throw-away, unlocked
// gnome-keyring): the key goes to the system keyring, the page says so, no key file is
// written, and a new agent of the account gets the key back from the keyring.
TEST_F(Accounts, KeyringASavedKeyGoesToTheSystemKeyringAndReachesANewAgent) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!std::getenv("KEYRING_TEST_PASSWORD") || !bus) GTEST_SKIP() << "runs under with-keyring.sh";
  h->app.reset();
  build(std::string(bus));
  app().show_application_settings = true;
  h->frames_until([&] { return !host().key_storage.empty(); });
  EXPECT_EQ(host().key_storage, "Keys are stored in the system keyring");
  locate(ProviderCli::Codex, {(root / "bin" / "codex").string(), {}});
  add("Work", kCodexKey);
  const store::AccountId id = app().settings.accounts.at(0).id;
  const std::string planted = "sk-keyring-" + std::string(30, 'q');
  app().account_session_keys[id] = planted;
  save_account_key(app(), id);
  settle_keys();
  EXPECT_EQ(app().status, "");
  app().account_session_keys[id].clear();
  host().saved_keys.clear();
  start_key_read(app(), id);
  settle_keys();
  app().launcher_account = id;
  start_agent_from_launcher(app(), ProviderKind::Codex);
  ASSERT_EQ(app().status, "");
  auto env = codex->wait_first();
  ASSERT_TRUE(env);
  EXPECT_EQ(value_of(*env, "OPENAI_API_KEY"), planted);
  const auto files = root / "data" / "credentials";
  if (std::filesystem::exists(files)) {
    for (const auto& entry : std::filesystem::directory_iterator(files))
      EXPECT_TRUE(entry.path().filename().string().starts_with("owner.") ||
                  entry.path().filename() == "credentials.lock")
          << entry.path();
  }
}

// The official installer of a vendor CLI comes from a loopback HTTPS fake of the vendor's
// site: its digest is shown before anything runs, a script changed after it was shown is
// refused, and the confirmed one runs in the installer terminal with bash.
TEST_F(Accounts, AVendorInstallerIsShownWithItsDigestAndRunsOnlyUnchangedAfterConfirmation) {
  settle_discovery();
  const auto certificate = kestrane::testing::make_loopback_certificate(root.path());
  ASSERT_TRUE(certificate.ok);
  const auto marker = root / "vendor-installer-ran";
  const auto published = root / "published-install.sh";
  const std::string script = "#!/bin/bash\necho 'Installing Kiro CLI (fake)'\necho ran > '" + marker.string() + "'\n";
  std::ofstream(published) << script;
  kestrane::testing::NodeFake site(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/providers/fake_vendor_site.js",
                                   {certificate.key.string(), certificate.cert.string(), published.string()});
  ASSERT_NE(site.port(), 0);
  // curl trusts the throw-away certificate alone for this run.
  ::setenv("CURL_CA_BUNDLE", certificate.cert.c_str(), 1);
  app().context.installer_addresses.kiro_cli = "https://127.0.0.1:" + std::to_string(site.port()) + "/install";

  auto fetch = [&] {
    start_provider_install(app(), ProviderCli::KiroCli);
    h->frames_until([&] { return !host().installs.download; });
  };
  fetch();
  ASSERT_TRUE(host().installs.review) << host().installs.status;
  const providers::FetchedInstaller fetched = host().installs.review->fetched;
  EXPECT_EQ(fetched.sha256, json::sha256_hex(script));
  EXPECT_NE(fetched.command_line.find("bash"), std::string::npos);
  EXPECT_NE(fetched.command_line.find(fetched.file.filename().string()), std::string::npos);
  EXPECT_EQ(app().install_state, App::kNoInstallation);
  EXPECT_FALSE(std::filesystem::exists(marker));  // nothing ran before the confirmation

  // The file changes after it was shown: it is refused and nothing starts.
  std::ofstream(fetched.file, std::ios::app) << "echo tampered\n";
  run_reviewed_installer(app());
  EXPECT_EQ(host().installs.status, "The installer changed after it was shown; download it again");
  EXPECT_EQ(app().install_state, App::kNoInstallation);
  EXPECT_EQ(terminal_count(), 0u);

  fetch();
  ASSERT_TRUE(host().installs.review) << host().installs.status;
  run_reviewed_installer(app());
  EXPECT_EQ(app().install_state, 2);
  EXPECT_EQ(host().installs.status, installing_text(ProviderCli::KiroCli));
  ASSERT_EQ(terminal_count(), 1u);
  {
    std::lock_guard lock(*terminal_mutex);
    EXPECT_EQ(terminal_requests[0].executable, "/usr/bin/bash");
    EXPECT_EQ(terminal_requests[0].arguments, (std::vector<std::string>{fetched.file.string()}));
  }
  h->frames_until([&] { return app().install_state == App::kNoInstallation; });
  ::unsetenv("CURL_CA_BUNDLE");
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(host().installs.status.rfind("Kiro CLI installation finished: ", 0), 0u) << host().installs.status;
}

}  // namespace
}  // namespace kestrane::app::testing
