// ACP agents in the window application, against our scripted ACP agent located as the
// provider's CLI: started from the launcher they reach "Ready" frame by frame and are
// saved with their provider and session; after a restart the saved agent comes back and
// loads its session (session/load), and an isolated account's home reaches the agent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "acp/support.h"
#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/conversations.h"
#include "support/temp_dir.h"

namespace kestrane::app::testing {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using providers::ProviderCli;
using store::ProviderKind;

// Runs the window application against a scripted ACP agent, with config, data and home directories
// inside a temporary root. SetUp builds an app with default settings. A test then points a
// provider's CLI at the agent, starts it, and lets frames_until pump frames until a condition
// holds. The restart test instead discards the harness and calls build again with its own settings
// file.
struct AcpInTheWindow : ::testing::Test {
  TempDir root{"kestrane-acp-app"};
  std::unique_ptr<Harness> h;
  providers::ProviderProfile profile;

  void SetUp() override { build(); }
  void TearDown() override {
    // The app goes first, while the rest of the harness and the temporary directory still exist.
    if (h) h->app.reset();
  }

  // Without a file, the app starts from default settings whose workspace is root/project. An
  // existing harness is kept, so a caller wanting a fresh one must reset h before calling.
  void build(std::shared_ptr<MemorySettingsFile> file = nullptr) {
    std::filesystem::create_directories(root / "project");
    profile.dirs = store::ProfileDirs{root / "config", root / "data", root / "local"};
    profile.home = root / "home";
    // root/bin comes first on PATH, so an executable placed there before build is what discovery
    // can find.
    profile.environment = {"PATH=" + (root / "bin").string() + ":/usr/bin:/bin", "HOME=" + (root / "home").string()};
    if (!file) {
      file = std::make_shared<MemorySettingsFile>();
      file->load_result = SettingsFile::Loaded{store::default_settings((root / "project").string()), false};
    }
    if (!h) h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    h->file = file;
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    // The profile is captured by copy; changing the member after build does not reach this app.
    context.provider_profile = [p = profile] { return p; };
    h->app = build_app(std::move(context));
    // Discovery settles here, before any test replaces entries in provider_installations.
    ASSERT_TRUE(h->settle_discovery());
  }
  App& app() { return *h->app; }

  // Our fake agent located as the CLI of `cli`.
  void locate(ProviderCli cli, const std::string& scenario) {
    for (auto& [entry, command] : app().provider_installations)
      if (entry == cli)
        command = providers::Command{acp::testing::node_path(),
                                     {acp::testing::fixture(), scenario, (root / (scenario + ".log")).string()}};
  }
  // The conversation must already exist, since at() throws on a bad index, and it must be a
  // structured one.
  StructuredAgent& conversation(std::size_t i = 0) { return *as_structured(app().conversations.at(i).get()); }
  bool frames_until(const std::function<bool()>& done) { return h->frames_until(done); }
};

TEST_F(AcpInTheWindow, TheLauncherStartsAnOpenCodeAgentThatReachesReadyAndIsSaved) {
  locate(ProviderCli::OpenCode, "basic");
  start_agent_from_launcher(app(), ProviderKind::OpenCode);
  ASSERT_EQ(app().status, "");
  ASSERT_EQ(app().conversations.size(), 1u);
  EXPECT_EQ(app().selected_agent, std::optional<std::size_t>(0));
  auto& c = conversation();
  EXPECT_TRUE(c.conversation().acp);
  EXPECT_EQ(c.conversation().provider, "OpenCode");
  EXPECT_TRUE(c.name().starts_with("OpenCode "));
  std::vector<std::string> words;
  // Records a status word only when it differs from the last, so repeated frames add nothing and
  // words.front() is the first status seen.
  ASSERT_TRUE(frames_until([&] {
    if (words.empty() || words.back() != c.status_word()) words.push_back(c.status_word());
    return c.status_word() == "Ready";
  })) << console::conversation_error_text(c.conversation()).value_or("");
  EXPECT_EQ(words.front(), "Connecting");
  // Saving is awaited separately from Ready. The emptiness checks run first because back() needs
  // an element.
  ASSERT_TRUE(frames_until([&] { return !h->file->saved.empty() && !h->file->saved.back().conversations.empty(); }));
  const auto& saved = h->file->saved.back().conversations.back();
  EXPECT_EQ(saved.provider, ProviderKind::OpenCode);
  EXPECT_EQ(saved.thread_id, "ses_fake_1");
  EXPECT_EQ(saved.agent_id, c.agent_id());
  ASSERT_FALSE(h->file->saved.back().session_history.empty());
  EXPECT_EQ(h->file->saved.back().session_history.back().provider, ProviderKind::OpenCode);
}

TEST_F(AcpInTheWindow, ASavedAcpAgentLoadsItsSessionAfterARestart) {
  auto settings = store::default_settings((root / "project").string());
  store::ConversationProfile p;
  p.agent_id = 20;
  p.name = "Kiro CLI 20";
  p.provider = ProviderKind::Kiro;
  p.workspace = 0;
  p.workspace_id = settings.workspaces[0].id;
  p.group = 0;
  p.group_id = settings.workspaces[0].group_ids[0];
  p.runtime.restore = true;
  p.thread_id = "ses_fake_1";
  settings.conversations = {p};
  // Stays above the agent id 20 used by the saved conversation, so the next identity handed out
  // does not collide with it.
  settings.next_identity = 21;
  auto file = std::make_shared<MemorySettingsFile>();
  file->load_result = SettingsFile::Loaded{settings, false};
  // Discovery finds the stand-in Kiro CLI on the profile's PATH, then the restore starts it.
  std::filesystem::create_directories(root / "bin");
  {
    // The inner scope closes the stream, so the script is fully written before anything runs it.
    std::ofstream out(root / "bin" / "kiro-cli");
    // exec replaces the shell with the agent, which keeps the same stdin and stdout; "$@" passes
    // on whatever arguments the app adds.
    out << "#!/bin/sh\nexec " << acp::testing::node_path() << " " << acp::testing::fixture() << " basic "
        << (root / "basic.log").string() << " \"$@\"\n";
  }
  std::filesystem::permissions(root / "bin" / "kiro-cli", std::filesystem::perms::owner_all);
  // Dropping the harness makes build create a new one around the prepared file. This has to follow
  // writing the script, because build runs discovery.
  h.reset();
  build(file);
  ASSERT_TRUE(frames_until([&] { return !app().conversations.empty(); })) << app().status;
  auto& c = conversation();
  EXPECT_EQ(c.conversation().saved_session_id, std::optional<std::string>("ses_fake_1"));
  // acp may still be null in early frames, so it is tested before session_loaded is read.
  ASSERT_TRUE(frames_until([&] { return c.conversation().acp && c.conversation().acp->session_loaded; }))
      << console::conversation_error_text(c.conversation()).value_or("");
  EXPECT_EQ(c.status_word(), "Ready");
  EXPECT_EQ(console::active_session_id(c.conversation()), std::optional<std::string>("ses_fake_1"));
  const auto lines = acp::testing::read_log(root / "basic.log");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& l) {
    return l.is_object() && l.value("method", "") == "session/load";
  }));
}

TEST_F(AcpInTheWindow, AnIsolatedKiroAccountGivesTheAgentItsOwnHome) {
  store::ProviderAccount account;
  account.id = 7;
  account.name = "Work";
  account.provider = ProviderKind::Kiro;
  app().settings.accounts.push_back(account);
  // A stand-in Kiro CLI that records its environment, then speaks ACP.
  const auto dump = root / "env.txt";
  // This script sits in root rather than root/bin, so it is off PATH and is wired in through
  // provider_installations below.
  const auto script = root / "kiro-cli";
  {
    std::ofstream out(script);
    // The environment is dumped before exec, so it is the one the agent process inherits.
    out << "#!/bin/sh\nenv > " << dump.string() << "\nexec " << acp::testing::node_path() << " "
        << acp::testing::fixture() << " basic " << (root / "kiro.log").string() << " \"$@\"\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  for (auto& [entry, command] : app().provider_installations)
    if (entry == ProviderCli::KiroCli) command = providers::Command{script.string(), {}};
  auto started = start_agent_process(app(), ProviderKind::Kiro, 0, 0, account.id);
  ASSERT_TRUE(started) << started.error();
  auto& c = conversation();
  EXPECT_EQ(c.conversation().account_id, std::optional<store::AccountId>(7));
  // Ready requires the agent to answer, which happens only after env has finished, so the dump is
  // complete when read.
  ASSERT_TRUE(frames_until([&] { return c.status_word() == "Ready"; }));
  std::ifstream in(dump);
  std::stringstream text;
  text << in.rdbuf();
  // The directory is built from the provider and the account id, not its name: id 7 gives
  // local/accounts/kiro-7, and "Work" appears nowhere.
  const std::string home = (root / "local" / "accounts" / "kiro-7").string();
  EXPECT_NE(text.str().find("KIRO_HOME=" + home), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("VANTORELL_ISOLATED_ACCOUNT=1"), std::string::npos);
  EXPECT_EQ(c.conversation().acp->kiro_home, std::optional<std::string>(home));
}

}  // namespace
}  // namespace kestrane::app::testing
