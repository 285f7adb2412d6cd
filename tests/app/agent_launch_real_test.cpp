// Terminal desks started, restarted and traced by the window application with the real
// terminal layer: a fake Codex (a shell script the window locates as Codex, run by
// /bin/sh as an installed Codex is run by node) writes the arguments and the home it got
// to a file, so a check reads what each started process really received; the real Codex
// CLI shows which options it refuses. Frames are headless; children and pseudo terminals
// are real.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/terminal_sessions.h"
#include "codex/support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "terminal/session.h"

namespace kestrane::app::testing {
namespace {

using providers::ProviderCli;

// A fake Codex: each start appends one line to `record` (its arguments, CODEX_HOME, the
// account marker and OPENAI_API_KEY as it got them), prints `shown` (a shell text) and
// exits, or with `stay` waits to be stopped.
std::filesystem::path write_fake_codex(const std::filesystem::path& path, const std::filesystem::path& record,
                                       const std::string& shown = "", bool stay = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n"
                      << "{ printf 'args'; for a in \"$@\"; do printf ' <%s>' \"$a\"; done\n"
                      << "  printf ' home <%s> isolated <%s> key <%s>\\n' \"${CODEX_HOME-unset}\" "
                         "\"${VANTORELL_ISOLATED_ACCOUNT-unset}\" \"${OPENAI_API_KEY-unset}\"; } >> '"
                      << record.string() << "'\n"
                      << shown << "\n"
                      << "echo fake-codex-done\n"
                      << (stay ? "exec sleep 1000\n" : "");
  ::chmod(path.c_str(), 0755);
  return path;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct RealDesks : ::testing::Test {
  kestrane::testing::TempDir root{"kestrane-launch-real"};
  std::unique_ptr<Harness> h;
  providers::ProviderProfile profile;
  std::filesystem::path record = root / "starts.txt";
  std::filesystem::path fake = root / "codex" / "bin" / "codex.sh";

  void SetUp() override { build(); }
  void TearDown() override {
    if (h) h->app.reset();
  }
  void build() {
    std::filesystem::create_directories(root / "project");
    profile = profile_under(root.path(), root / "home");
    auto file = std::make_shared<MemorySettingsFile>();
    file->load_result = SettingsFile::Loaded{store::default_settings((root / "project").string()), false};
    h = std::make_unique<Harness>(std::vector<std::string>{"kestrane"}, file);
    AppContext context = test_context({"kestrane"}, file, h->lines, h->now);
    context.env = layout_trace_env;  // the trace is on: what it writes is read
    context.provider_profile = [p = profile] { return p; };
    context.launch_terminal_session = local_terminal_launcher({});
    h->app = build_app(std::move(context));
    ASSERT_TRUE(h->settle_discovery());
  }
  App& app() { return *h->app; }
  // Codex as the window located it: node running the installed script, here /bin/sh.
  providers::Command located() const { return {"/bin/sh", {fake.string()}}; }
  void locate_fake() {
    for (auto& [cli, command] : app().provider_installations)
      if (cli == ProviderCli::Codex) command = located();
  }
  // Frames until the fake has recorded `n` starts and the terminal has exited.
  bool started_and_exited(std::size_t n) {
    return h->frames_until([&] {
      return lines_of(record).size() >= n && !app().terminals.empty() && app().terminals.back()->exited();
    });
  }
};

// A sign-in terminal restarted after it exited starts as it first did: in the same home,
// with the same account's environment and its options in the same place; the card's key
// typed since is not given to a sign-in whose first start did not have it.
TEST_F(RealDesks, ASignInTerminalRestartsAsItFirstStarted) {
  write_fake_codex(fake, record);
  locate_fake();
  store::ProviderAccount login{false, app().settings.next_identity++, "Work", store::ProviderKind::Codex};
  store::ProviderAccount keyed{true, app().settings.next_identity++, "Billing", store::ProviderKind::Codex};
  app().settings.accounts = {login, keyed};
  app().account_session_keys[keyed.id] = "sk-account-typed-0123456789";
  const auto home = [&](const store::ProviderAccount& a) {
    return (root / "local" / "accounts" / ("codex-" + std::to_string(a.id))).string();
  };
  struct Case {
    const char* name;
    std::optional<store::AccountId> account;
    std::string first;  // what the fake recorded of the first start
  };
  const Case cases[] = {
      {"no account", std::nullopt, "args <login> home <unset> isolated <unset> key <unset>"},
      {"a login account", login.id,
       "args <-c> <cli_auth_credentials_store=\"auto\"> <login> home <" + home(login) +
           "> isolated <1> key <unset>"},
      {"an API-key account", keyed.id,
       "args <-c> <cli_auth_credentials_store=\"ephemeral\"> <-c> <features.shell_snapshot=false> <--no-daemon> "
       "<login> home <" + home(keyed) + "> isolated <1> key <sk-account-typed-0123456789>"},
  };
  std::size_t starts = 0;
  for (const Case& c : cases) {
    app().session_provider_keys[0].clear();
    app().terminals.clear();
    open_sign_in_terminal(app(), ProviderCli::Codex, located(), c.account, false);
    ASSERT_EQ(app().status, "") << c.name;
    ASSERT_TRUE(started_and_exited(++starts)) << c.name << ": the sign-in did not run Codex\n" << app().status;
    ASSERT_EQ(lines_of(record).back(), c.first) << c.name;

    // The card's key typed meanwhile changes nothing for the restart.
    app().session_provider_keys[0] = "sk-card-typed-later-0123456789";
    ASSERT_EQ(restart_terminal(app(), 0), std::nullopt) << c.name;
    ASSERT_TRUE(started_and_exited(++starts))
        << c.name << ": the restarted sign-in did not run Codex: "
        << terminal::terminal_screen_contents(*terminal_session(app(), 0));
    EXPECT_EQ(lines_of(record).back(), c.first) << c.name;
  }

  // A sign-in whose account was removed since is not restarted in the home it left.
  app().terminals.clear();
  open_sign_in_terminal(app(), ProviderCli::Codex, located(), login.id, false);
  ASSERT_TRUE(started_and_exited(++starts)) << "the sign-in did not run Codex\n" << app().status;
  app().settings.accounts = {keyed};
  EXPECT_EQ(restart_terminal(app(), 0), std::string(launch_text::kAccountMissing));
  EXPECT_EQ(lines_of(record).size(), starts) << "the sign-in of a removed account ran again";
}

// A desk given the card's key shows it (as Codex's sign-in does, whole or as much as its
// field is wide, or split over two rows): the trace masks every part of it that shows,
// and still traces the rest.
TEST_F(RealDesks, TheTracedScreenMasksTheKeyItsDeskWasGiven) {
  const std::string key = "sk-card-shown-ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  write_fake_codex(fake, record,
                   "printf 'whole %s\\n' \"$OPENAI_API_KEY\"; printf 'field %.30s|\\n' \"$OPENAI_API_KEY\"\n"
                   "printf 'wrapped %.20s\\n%s\\n' \"$OPENAI_API_KEY\" \"${OPENAI_API_KEY#????????????????????}\"",
                   true);
  locate_fake();
  app().session_provider_keys[0] = key;
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "Codex", "/bin/sh", {fake.string()}, false), std::nullopt);
  const auto& err = h->lines->err;
  const auto traced = [&](const std::string& text) {
    return std::any_of(err.begin(), err.end(), [&](const std::string& l) {
      return l.rfind("agent-trace terminal ", 0) == 0 && l.find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(h->frames_until([&] { return traced("fake-codex-done"); })) << "the desk's screen was not traced";
  EXPECT_TRUE(traced("whole [redacted]\\nfield [redacted]|\\nwrapped [redacted]\\n[redacted]\\n"));
  // No eight bytes of the key in a row anywhere in what the program wrote.
  for (const std::string& line : err)
    for (std::size_t at = 0; at + 8 <= key.size(); ++at)
      ASSERT_EQ(line.find(key.substr(at, 8)), std::string::npos) << line;
  // The screen itself still shows it: the masking is the trace's.
  EXPECT_NE(terminal::terminal_screen_contents(*terminal_session(app(), 0)).find(key), std::string::npos);
}

// A secret the desk's process inherited rather than was given (a GitHub token, a cloud key,
// which no candidate profile removes here) and that its shell prints reaches the trace
// masked, as a structured agent's output is masked against its whole environment.
TEST_F(RealDesks, TheTracedScreenMasksTheSecretsItsDeskInherited) {
  struct Inherited {
    const char* variable;
    const char* label;  // short, so that the line fits the desk's width whole
    const char* value;
  };
  const Inherited secrets[] = {
      {"GH_TOKEN", "gh", "ghp_inheritedGitHubToken0123456789abcdef"},
      {"AWS_SECRET_ACCESS_KEY", "aws", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYinheritedKEY"},
  };
  std::vector<std::unique_ptr<kestrane::testing::ScopedEnv>> set;
  std::string script;
  for (const Inherited& secret : secrets) {
    set.push_back(std::make_unique<kestrane::testing::ScopedEnv>(secret.variable, secret.value));
    script += std::string("printf '") + secret.label + " <%s>\\n' \"$" + secret.variable + "\"; ";
  }
  script += "echo shell-done; exec sleep 1000";
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "Shell", "/bin/sh", {"-c", script}, false), std::nullopt);
  const auto& err = h->lines->err;
  const auto traced = [&](const std::string& text) {
    return std::any_of(err.begin(), err.end(), [&](const std::string& l) {
      return l.rfind("agent-trace terminal ", 0) == 0 && l.find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(h->frames_until([&] { return traced("shell-done"); })) << "the desk's screen was not traced";
  for (const Inherited& secret : secrets) {
    EXPECT_TRUE(traced(std::string(secret.label) + " <[redacted]>")) << secret.variable;
    for (const std::string& line : err)
      EXPECT_EQ(line.find(secret.value), std::string::npos) << secret.variable << " reached the trace: " << line;
  }
  // The shell did print them: the masking is the trace's.
  const std::string shown = terminal::terminal_screen_contents(*terminal_session(app(), 0));
  for (const Inherited& secret : secrets) EXPECT_NE(shown.find(secret.value), std::string::npos) << shown;
}

// A restart that starts with another key (the card's key changed since) keeps only the new
// start's secrets, and masks the new key where the screen shows it.
TEST_F(RealDesks, ARestartKeepsOnlyTheSecretsOfItsOwnStart) {
  // Each start's screen differs (its pid), so the trace writes the restarted one's again.
  write_fake_codex(fake, record, "printf 'whole %s of %s\\n' \"$OPENAI_API_KEY\" \"$$\"");
  locate_fake();
  const std::string first = "sk-card-first-start-0123456789";
  const std::string second = "sk-card-second-start-9876543210";
  app().session_provider_keys[0] = first;
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "Codex", "/bin/sh", {fake.string()}, false), std::nullopt);
  ASSERT_TRUE(started_and_exited(1)) << app().status;
  const auto kept = [&](const std::string& key) {
    const TerminalEntry* entry = terminal_entry(app(), 0);
    const auto& given = entry->given_secrets();
    const auto& masked = terminal_session(app(), 0)->redactor().secrets();
    return std::find(given.begin(), given.end(), key) != given.end() ||
           std::find(masked.begin(), masked.end(), key) != masked.end();
  };
  ASSERT_TRUE(kept(first)) << "the first start's key is not masked";

  app().session_provider_keys[0] = second;
  const auto& err = h->lines->err;
  const std::size_t before = err.size();
  ASSERT_EQ(restart_terminal(app(), 0), std::nullopt);
  ASSERT_TRUE(started_and_exited(2)) << app().status;
  ASSERT_NE(lines_of(record).back().find("key <" + second + ">"), std::string::npos) << lines_of(record).back();
  EXPECT_FALSE(kept(first)) << "the key of the start the restart replaced is still kept";
  EXPECT_TRUE(kept(second));
  EXPECT_TRUE(h->frames_until([&] {
    return std::any_of(err.begin() + static_cast<std::ptrdiff_t>(before), err.end(), [&](const std::string& l) {
      return l.find("screen \"whole [redacted] of ") != std::string::npos;
    });
  })) << "the restarted desk's screen was not traced masked";
  for (const std::string& line : err) EXPECT_EQ(line.find(second), std::string::npos) << line;
}

// The real Codex CLI refuses a second `--no-daemon`: a desk given the card's key whose
// typed arguments have one starts with no other.
TEST_F(RealDesks, ACodexDeskWhoseArgumentsGiveNoDaemonStartsOnce) {
  const std::filesystem::path codex_home = codex::testing::fresh_dir("launch-no-daemon");
  for (auto& [cli, command] : app().provider_installations)
    if (cli == ProviderCli::Codex)
      command = providers::Command{"/usr/bin/env", {"CODEX_HOME=" + codex_home.string(), codex::testing::real_codex_path()}};
  app().session_provider_keys[0] = "sk-card-no-daemon-0123456789";
  ASSERT_EQ(add_terminal_desk(app(), 0, 0, "Codex", "/usr/bin/env",
                              {"CODEX_HOME=" + codex_home.string(), codex::testing::real_codex_path(), "--no-daemon",
                               "--version"},
                              false),
            std::nullopt);
  ASSERT_TRUE(h->frames_until([&] { return !app().terminals.empty() && app().terminals[0]->exited(); }))
      << app().status;
  const std::string shown = terminal::terminal_screen_contents(*terminal_session(app(), 0));
  EXPECT_NE(shown.find("codex-cli "), std::string::npos) << shown;
  EXPECT_EQ(app().terminals[0]->exit_text(), "Success") << shown;
}

}  // namespace
}  // namespace kestrane::app::testing
