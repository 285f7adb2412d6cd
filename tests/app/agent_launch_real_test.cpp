// Terminal desks started, restarted and traced by the window application with the real
// terminal layer: a fake Codex (a shell script the window locates as Codex, run by
// /bin/sh as an installed Codex is run by node) writes the arguments and the home it got
// to a file, so a check reads what each started process really received; the real Codex
// CLI shows which options it refuses and, against the loopback fake of the model API,
// which of them keep its shell snapshots off. Frames are headless; children and pseudo
// terminals are real.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/terminal_sessions.h"
#include "codex/support.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/fake_codex.h"
#include "support/node_fake.h"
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

// The real Codex CLI refuses a second `--no-daemon` before it acts on `--version` (a
// desk started without the card's key, as typed, shows it): a desk given the card's key
// whose typed arguments have one starts with no other.
TEST_F(RealDesks, ACodexDeskWhoseArgumentsGiveNoDaemonStartsOnce) {
  const std::filesystem::path codex_home = codex::testing::fresh_dir("launch-no-daemon");
  for (auto& [cli, command] : app().provider_installations)
    if (cli == ProviderCli::Codex)
      command = providers::Command{"/usr/bin/env", {"CODEX_HOME=" + codex_home.string(), codex::testing::real_codex_path()}};
  struct Case {
    const char* name;
    std::string key;  // the card's
    std::vector<std::string> typed;
    std::string shown;
    bool success;
  };
  const Case cases[] = {
      {"twice as typed", "", {"--no-daemon", "--no-daemon", "--version"},
       "the argument '--no-daemon' cannot be used multiple times", false},
      {"once typed, with the card's key", "sk-card-no-daemon-0123456789", {"--no-daemon", "--version"}, "codex-cli ",
       true},
  };
  for (const Case& c : cases) {
    app().terminals.clear();
    app().session_provider_keys[0] = c.key;
    std::vector<std::string> arguments = {"CODEX_HOME=" + codex_home.string(), codex::testing::real_codex_path()};
    arguments.insert(arguments.end(), c.typed.begin(), c.typed.end());
    ASSERT_EQ(add_terminal_desk(app(), 0, 0, c.name, "/usr/bin/env", arguments, false), std::nullopt) << c.name;
    ASSERT_TRUE(h->frames_until([&] { return !app().terminals.empty() && app().terminals[0]->exited(); }))
        << c.name << ": " << app().status;
    const std::string shown = terminal::terminal_screen_contents(*terminal_session(app(), 0));
    // Read as one text: the screen breaks a line at its width.
    std::string unbroken = shown;
    std::erase(unbroken, '\n');
    EXPECT_NE(unbroken.find(c.shown), std::string::npos) << c.name << "\n" << shown;
    EXPECT_EQ(app().terminals[0]->exit_text() == "Success", c.success)
        << c.name << ": " << app().terminals[0]->exit_text().value_or("(running)") << "\n" << shown;
  }
}

// How the real Codex CLI reads `arguments` (the located command's, then Codex's own): the
// state its `features list` gives shell_snapshot ("true" or "false"), or what it printed.
std::string cli_snapshot_state(const std::vector<std::string>& arguments) {
  platform::SpawnOptions options;
  options.argv = {"/usr/bin/env"};
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.argv.insert(options.argv.end(), {"features", "list"});
  options.env = platform::current_environment();
  options.pipe_stderr = false;
  auto child = platform::spawn(options);
  if (!child) return child.error().text();
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(child->stdout_fd().get(), buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  const auto status = child->wait();
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("shell_snapshot ", 0) != 0) continue;
    return line.substr(line.find_last_of(' ') + 1);
  }
  return out + (status ? platform::describe_exit_status(*status) : status.error().text());
}

// The forms of "snapshots off" the window takes from typed arguments (adding only what they
// leave out), each run by the real Codex CLI in a desk given the card's key: past its thread
// start and a turn of the loopback fake model that has Codex run a command, and while Codex
// still runs, its home holds no shell snapshot and no file holds the key, and the CLI itself
// reads the snapshots as off. A form the window could take for off while Codex reads it as
// on (a features table followed by a comment that names the setting) is run as typed
// without the card's key: there Codex writes the snapshot with the key of its environment,
// which shows that the check sees one, and with the card's key the window refuses it.
TEST_F(RealDesks, EveryTypedFormOfSnapshotsOffKeepsTheCardsKeyOutOfCodexsHome) {
  kestrane::testing::NodeFake model(codex::testing::fixture("fake_model_api.js"));
  ASSERT_NE(model.port(), 0);
  const std::string key = "sk-card-snapshots-0123456789";
  const std::string commented = "features={ shell_snapshot = true } # shell_snapshot=false";
  struct Case {
    const char* name;
    std::vector<std::string> typed;
    bool keyed = true;  // the card's key; else Codex gets the key from its environment
  };
  const Case cases[] = {
      {"nothing typed", {}},
      {"-c", {"-c", "features.shell_snapshot=false"}},
      {"-c=", {"-c=features.shell_snapshot=false"}},
      {"-c attached", {"-cfeatures.shell_snapshot=false", "--no-daemon"}},
      {"--config", {"--config", "features.shell_snapshot=false"}},
      {"--config= with blanks", {"--config= features.shell_snapshot = false"}},
      {"--disable", {"--disable", "shell_snapshot", "--no-daemon"}},
      {"--disable=", {"--disable=shell_snapshot"}},
      {"disabled over enabled", {"--enable=shell_snapshot", "--disable=shell_snapshot"}},
      {"disabled before enabled", {"--disable=shell_snapshot", "--enable=shell_snapshot"}},
      {"disabled over a -c on", {"--disable", "shell_snapshot", "-c", "features.shell_snapshot=true"}},
      {"the features table", {"-c", "features={ shell_snapshot = false }"}},
      {"the features table, quoted keys",
       {"-c", "features={ \"shell_snapshot\" = false, 'shell_snapshot_v2' = false }"}},
      {"the features table, a comma at its end", {"-c", "features={shell_snapshot=false,}"}},
      {"a table replacing an earlier -c on",
       {"-c", "features.shell_snapshot=true", "-c", "features={ shell_snapshot = false }"}},
      {"a commented table, without the card's key", {"--no-daemon", "-c", commented}, false},
  };
  std::size_t row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().terminals.clear();
    const std::filesystem::path home = codex::testing::fresh_dir("desk-snapshots-" + std::to_string(row));
    const std::filesystem::path ran = root / ("ran-" + std::to_string(row++));
    std::ofstream(home / "config.toml") << kestrane::testing::fake_codex_config(model.port());
    providers::Command located{"/usr/bin/env",
                               {"CODEX_HOME=" + home.string(), "FAKE_API_KEY=sk-fake-model-unused"}};
    if (!c.keyed) located.args.push_back("OPENAI_API_KEY=" + key);
    located.args.push_back(codex::testing::real_codex_path());
    for (auto& [cli, command] : app().provider_installations)
      if (cli == ProviderCli::Codex) command = located;
    app().session_provider_keys[0] = c.keyed ? key : "";
    std::vector<std::string> arguments = located.args;
    arguments.insert(arguments.end(), c.typed.begin(), c.typed.end());
    // The fake model has Codex run this at once (no approval asked): a turn ran.
    arguments.insert(arguments.end(),
                     {"--dangerously-bypass-approvals-and-sandbox", "run in the sandbox: touch " + ran.string()});
    ASSERT_EQ(add_terminal_desk(app(), 0, 0, c.name, "/usr/bin/env", arguments, false), std::nullopt);
    const std::vector<std::string> started = app().terminal_launches.back().started_arguments;
    const auto snapshots = [&] {
      std::vector<std::string> found;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(home / "shell_snapshots", ec), end; !ec && it != end;
           it.increment(ec))
        found.push_back(it->path().filename().string());
      return found;
    };
    const auto screen = [&] {
      terminal::TerminalSession* session = app().terminals.empty() ? nullptr : terminal_session(app(), 0);
      return session ? terminal::terminal_screen_contents(*session) : std::string("(no terminal yet)");
    };
    // Without the card's key the snapshot is what the check waits for: Codex writes it
    // beside the turn, not before it.
    ASSERT_TRUE(h->frames_until([&] {
      return std::filesystem::exists(ran) && (c.keyed || !snapshots().empty());
    })) << "Codex ran no command" << (c.keyed ? "" : " or wrote no snapshot") << ": " << app().status << "\n"
        << screen();
    ASSERT_FALSE(app().terminals[0]->exited()) << screen();
    const std::vector<std::string> holding = codex::testing::files_holding({home}, key);
    // Codex's reading of the same arguments, less the prompt.
    const std::string state = cli_snapshot_state({started.begin(), started.end() - 1});
    if (c.keyed) {
      EXPECT_EQ(snapshots(), std::vector<std::string>{});
      EXPECT_EQ(holding, std::vector<std::string>{});
      EXPECT_EQ(state, "false");
    } else {
      ASSERT_EQ(holding.size(), 1u) << ::testing::PrintToString(holding);
      EXPECT_NE(holding[0].find("/shell_snapshots/"), std::string::npos) << holding[0];
      EXPECT_EQ(state, "true");
    }
  }
  app().terminals.clear();
  // The same commented table with the card's key is refused: nothing starts.
  const providers::Command located{"/usr/bin/env", {"CODEX_HOME=" + (root / "unused").string(),
                                                    codex::testing::real_codex_path()}};
  for (auto& [cli, command] : app().provider_installations)
    if (cli == ProviderCli::Codex) command = located;
  app().session_provider_keys[0] = key;
  std::vector<std::string> arguments = located.args;
  arguments.insert(arguments.end(), {"-c", commented});
  const std::size_t queued = app().terminal_launches.size();
  EXPECT_EQ(add_terminal_desk(app(), 0, 0, "commented", "/usr/bin/env", arguments, false),
            std::optional<std::string>(launch_text::kKeyIntoSnapshots));
  EXPECT_EQ(app().terminal_launches.size(), queued);
}

}  // namespace
}  // namespace kestrane::app::testing
