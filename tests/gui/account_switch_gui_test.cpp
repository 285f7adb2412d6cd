// The real program under Xvfb: a person opens the account chooser of a Codex agent's
// inspector and picks another saved account, or clicks "Switch account" on the desk of an
// agent whose turn failed at its usage limit and picks the account in the window; either
// way the "Switch account and continue" window opens, and one click on "Switch and resume"
// saves the agent on the new account, copies the thread's rollout into that account's
// Codex home and resumes the thread there. The Codex CLI on PATH is our scripted
// app-server; the two accounts stand in the settings document before the program starts.
// What the window shows is read from the program's trace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "store/defaults.h"
#include "store/settings_json.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";
// The thread the scripted app-server's "uuid" scenario opens.
const std::string kThread = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

void write_private(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), 0600);
}

// A candidate profile with two saved Codex accounts, Alpha and Beta, whose "codex" on
// PATH is the scripted app-server (each start writes its own log), and the thread's
// rollout where Codex keeps it in the candidate's default Codex home (the agent starts on
// no account).
struct Scene {
  fs::path base, root, rollout, saved;
  std::string rollout_text;
  std::vector<std::string> env, args;
  store::AccountId alpha = 0, beta = 0;

  Scene(const std::string& name, bool usage_limit) {
    base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()));
    fs::remove_all(base);
    const fs::path home = base / "home", bin = base / "bin";
    root = base / "root";
    fs::create_directories(home);
    fs::create_directories(bin);
    rollout = root / "data" / "provider-defaults" / "codex-0" / "sessions" / "2026" / "01" / "01" /
              ("rollout-2026-01-01T00-00-00-" + kThread + ".jsonl");
    rollout_text = R"({"type":"session_meta","payload":{"id":")" + kThread + "\"}}\n" +
                   R"({"type":"response_item","payload":{"type":"message","role":"user"}})" + "\n";
    const fs::path shim = bin / "codex";
    std::ofstream(shim) << "#!/bin/sh\nexport FAKE_ROLLOUT_PATH='" << rollout.string() << "'\n"
                        << (usage_limit ? "export FAKE_USAGE_LIMIT=1\n" : "") << "exec node '" << KESTRANE_SOURCE_DIR
                        << "/tests/fixtures/codex/fake_app_server.js' uuid '" << base.string() << "/server-'$$'.log'\n";
    ::chmod(shim.c_str(), 0755);
    env = profile_env(base, {"PATH=" + bin.string() + ":/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=",
                             "XDG_RUNTIME_DIR=" + base.string()});
    args = {KESTRANE_EXE, "--candidate-profile-root", root.string()};
    saved = root / "config" / "workspaces.json";
  }
  ~Scene() { fs::remove_all(base); }

  // The first start makes the candidate profile; its settings then get the accounts.
  void prepare() {
    {
      WindowSession first(args, env, kCandidateTitle);
      ASSERT_TRUE(first.geometry) << first.log();
      ASSERT_TRUE(first.close());
    }
    store::Settings settings = store::default_settings((root / "scratch").string());
    alpha = settings.next_identity;
    beta = alpha + 1;
    settings.next_identity += 2;
    settings.accounts.push_back({false, alpha, "Alpha", store::ProviderKind::Codex});
    settings.accounts.push_back({false, beta, "Beta", store::ProviderKind::Codex});
    write_private(saved, store::settings_to_json_text(settings));
    make_private_dirs(rollout.parent_path());
    write_private(rollout, rollout_text);
  }

  // "＋ agent", then "Codex": the new agent's id once it is ready.
  std::string launch_codex(WindowSession& w) {
    if (!w.traced("located codex", 30s)) return {};
    if (!w.click("add-agent") || !w.click("launcher-codex")) return {};
    const auto started = wait_for_trace(w.program, [](const std::string& l) { return l.rfind("status ", 0) == 0; }, 20s);
    if (!started) return {};
    const std::string id = started->substr(7, started->find(' ', 7) - 7);
    if (!w.traced("status " + id + " Ready", 60s)) return {};
    return id;
  }

  // What the switch window's trace says while it is open for agent `id` with `account` chosen.
  static std::string window_text(const RunningProgram& program, const std::string& id, const std::string& account) {
    std::string name;
    for (const auto& line : trace_lines(program))
      if (line.rfind("name " + id + " \"", 0) == 0) name = line.substr(("name " + id + " \"").size());
    if (!name.empty()) name.pop_back();  // the closing quote
    return "text account-switch \"" + name + " -> " + account + "\"";
  }

  // After "Switch and resume": saved on Beta, the rollout copied into Beta's Codex home,
  // the thread resumed there, the window closed and the console saying what happened.
  void expect_resumed_on_beta(const RunningProgram& program, const std::string& id) {
    const std::string on_beta = "\"account_id\": " + std::to_string(beta);
    std::string text;
    EXPECT_TRUE(eventually([&] {
      text = read_file(saved);
      return text.find(on_beta) != std::string::npos;
    }, 100ms)) << program.stderr_text();
    const bool resumed = eventually([&] {
      for (const auto& log : fs::directory_iterator(base))
        if (log.path().filename().string().starts_with("server-") &&
            read_file(log.path()).find("\"thread/resume\"") != std::string::npos)
          return true;
      return false;
    }, 100ms);
    EXPECT_TRUE(resumed) << program.stderr_text();
    const fs::path imported = root / "data" / "accounts" / ("codex-" + std::to_string(beta)) / "sessions" /
                              "kestrane" / rollout.filename();
    EXPECT_EQ(read_file(imported), rollout_text) << imported;
    EXPECT_TRUE(wait_for_trace(program, [&](const std::string& l) { return l == "text account-switch -"; }, kPatience))
        << program.stderr_text();
    EXPECT_TRUE(wait_for_trace(program, [&](const std::string& l) {
      return l.rfind("row " + id + " ", 0) == 0 && l.find("\"Account switch\"") != std::string::npos &&
             l.find("Resuming the original Codex conversation") != std::string::npos;
    }, kPatience)) << program.stderr_text();
    EXPECT_EQ(count(program.stderr_text(), "agent-trace error " + id + " \"Provider"), 0u);
  }
};

TEST(AccountSwitchWindow, TheInspectorsAccountChooserOpensTheSwitchWindowAndTheSwitchResumesTheThread) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("switch-inspector", false);
  ASSERT_NO_FATAL_FAILURE(scene.prepare());
  WindowSession w(scene.args, scene.env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  const std::string id = scene.launch_codex(w);
  ASSERT_FALSE(id.empty()) << w.log();

  // The chooser lists the saved accounts; choosing Beta opens the switch window with Beta chosen.
  ASSERT_TRUE(w.click("inspector-account")) << w.log();
  ASSERT_TRUE(w.click("inspector-account-" + std::to_string(scene.beta))) << w.log();
  const std::string shown = Scene::window_text(w.program, id, "Beta");
  EXPECT_TRUE(w.traced(shown, kPatience)) << w.log();
  EXPECT_TRUE(w.screenshot("account-switch-gui-test.png"));
  // Nothing has changed before the click.
  EXPECT_EQ(read_file(scene.saved).find("\"account_id\": " + std::to_string(scene.beta)), std::string::npos);
  ASSERT_TRUE(w.click("switch-and-resume")) << w.log();
  scene.expect_resumed_on_beta(w.program, id);
}

// An agent whose turn fails at its account's usage limit offers "Switch account" on its
// desk; the window it opens has no account chosen until the person picks one.
TEST(AccountSwitchWindow, ADesksSwitchAccountOpensTheSwitchWindowAfterAUsageLimit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("switch-desk", true);
  ASSERT_NO_FATAL_FAILURE(scene.prepare());
  WindowSession w(scene.args, scene.env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  const std::string id = scene.launch_codex(w);
  ASSERT_FALSE(id.empty()) << w.log();
  // No desk offers a switch before the limit.
  EXPECT_FALSE(control_rect(w.program, "desk-switch-" + id));

  std::this_thread::sleep_for(1500ms);  // the inspector's layout once the session is ready
  ASSERT_TRUE(click_composer(w, id)) << w.log();
  ASSERT_TRUE(type_into_field(w, "composer-" + id, "Keep going")) << w.log();
  w.input->key("Return");
  ASSERT_TRUE(wait_for_trace(w.program, [&](const std::string& l) { return l == "status " + id + " Account limit"; },
                             30s))
      << w.log();

  // The pointer over the desk shows the agent's hover card, drawn from its campus record.
  auto desk = wait_for_control(w.program, "desk-" + id, 5s);
  ASSERT_TRUE(desk) << w.log();
  w.input->move(static_cast<int>((*desk)[0] + (*desk)[2] / 2), static_cast<int>((*desk)[1] + (*desk)[3] * 0.9f));
  const auto card = wait_for_newest_trace(
      w.program, [&](const std::string& l) { return l.rfind("text hover-card-" + id + " ", 0) == 0; }, kPatience);
  ASSERT_TRUE(card) << w.log();
  EXPECT_NE(card->find(R"(\"state\":\"Quota\",)"), std::string::npos) << *card;
  EXPECT_NE(card->find(R"(\"quota_hit\":true,)"), std::string::npos) << *card;
  EXPECT_NE(card->find(R"(\"status\":\"Account limit\",)"), std::string::npos) << *card;
  EXPECT_NE(card->find(R"(\"agent\":)" + id + ","), std::string::npos) << *card;
  ASSERT_TRUE(w.click("desk-switch-" + id)) << w.log();
  const std::string unchosen = Scene::window_text(w.program, id, "none");
  EXPECT_TRUE(w.traced(unchosen, kPatience)) << w.log();
  ASSERT_TRUE(w.click("switch-target")) << w.log();
  ASSERT_TRUE(w.click("switch-target-" + std::to_string(scene.beta))) << w.log();
  const std::string chosen = Scene::window_text(w.program, id, "Beta");
  EXPECT_TRUE(w.traced(chosen, kPatience)) << w.log();
  EXPECT_TRUE(w.screenshot("account-switch-desk-gui-test.png"));
  ASSERT_TRUE(w.click("switch-and-resume")) << w.log();
  scene.expect_resumed_on_beta(w.program, id);
}

// A new user's whole way, in the real program: Application settings installs OpenCode
// into the profile (the real npm plan against the registry), adds a second Codex account
// and signs it in from its row (the scripted Codex's "login" leaves its credentials in
// that account's own home), sees what both logins report, then moves a Codex agent whose
// turn failed at its usage limit to the second account from its desk; the conversation
// goes on there with its first prompt and its thread.
TEST(AccountSwitchWindow, ANewUserInstallsSignsInASecondAccountAndMovesAnAgentAtItsLimitToIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("end-to-end-" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path home = base / "home", bin = base / "bin", root = base / "root";
  fs::create_directories(home);
  fs::create_directories(bin);
  const fs::path rollout = root / "data" / "provider-defaults" / "codex-0" / "sessions" / "2026" / "01" / "01" /
                           ("rollout-2026-01-01T00-00-00-" + kThread + ".jsonl");
  const std::string rollout_text = R"({"type":"session_meta","payload":{"id":")" + kThread + "\"}}\n" +
                                   R"({"type":"response_item","payload":{"type":"message","role":"user"}})" + "\n";
  // "codex login" (after the account's own options) signs the account of CODEX_HOME in; a
  // home without that sign-in is the one whose usage limit is spent.
  std::ofstream(bin / "codex") << "#!/bin/sh\n"
                               << "for a in \"$@\"; do if [ \"$a\" = login ]; then\n"
                               << "  printf '{\"fake\":\"signed in\"}\\n' > \"$CODEX_HOME/auth.json\"\n"
                               << "  echo 'Successfully logged in'\n  exit 0\nfi; done\n"
                               << "export FAKE_ROLLOUT_PATH='" << rollout.string() << "'\n"
                               << "if [ -f \"$CODEX_HOME/auth.json\" ]; then export FAKE_ACCOUNT_EMAIL=second@example.com;"
                               << " else export FAKE_USAGE_LIMIT=1; fi\n"
                               << "exec node '" << KESTRANE_SOURCE_DIR << "/tests/fixtures/codex/fake_app_server.js' uuid '"
                               << base.string() << "/server-'$$'.log'\n";
  ::chmod((bin / "codex").c_str(), 0755);
  const std::vector<std::string> env = profile_env(
      base, {"PATH=" + bin.string() + ":/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + base.string()});
  const std::vector<std::string> args = {KESTRANE_EXE, "--candidate-profile-root", root.string()};
  const fs::path saved = root / "config" / "workspaces.json";

  WindowSession w(args, env, kCandidateTitle);
  ASSERT_TRUE(w.geometry) << w.log();
  make_private_dirs(rollout.parent_path());
  write_private(rollout, rollout_text);
  // The settings page as it is now holds `part` (what it held before and left does not count).
  auto page = [&](const std::string& part, std::chrono::milliseconds bound) {
    return wait_for_newest_text(w.program, "accounts", [&](const std::string& t) { return t.find(part) != std::string::npos; },
                                bound);
  };
  // The settings page is taller than the window: scroll until the control is inside it.
  auto on_page = [&](const std::string& control) {
    for (int attempt = 0; attempt < 40; ++attempt) {
      auto rect = wait_for_control(w.program, control, 20s);
      if (!rect) return false;
      if ((*rect)[1] > 100 && (*rect)[1] + (*rect)[3] < w.geometry->height - 150) return w.click(control);
      if ((*rect)[1] <= 100) w.input->scroll_up(w.geometry->width / 2, w.geometry->height / 2, 5);
      else w.input->scroll_down(w.geometry->width / 2, w.geometry->height / 2, 5);
      std::this_thread::sleep_for(400ms);
    }
    return false;
  };

  // OpenCode is not on this computer; its card installs the managed copy.
  ASSERT_TRUE(w.traced("located codex", 30s)) << w.log();
  ASSERT_TRUE(w.click("application-settings")) << w.log();
  ASSERT_TRUE(on_page("install-opencode")) << w.log();
  // Under way for a while only: a line of it at any point counts.
  ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
    return l.starts_with("text accounts ") && l.find("install Installing OpenCode\xE2\x80\xA6") != std::string::npos;
  }, 20s)) << w.log();
  const auto finished = page("install OpenCode installation finished: ", 540s);
  ASSERT_TRUE(finished) << w.log();
  EXPECT_NE(finished->find(". Review output below."), std::string::npos) << *finished;
  EXPECT_TRUE(page("card OpenCode \xC2\xB7 existing login", 60s)) << w.log();

  // A second Codex account, signed in from its row.
  ASSERT_TRUE(on_page("new-account-name")) << w.log();
  ASSERT_TRUE(type_into_field(w, "new-account-name", "Second")) << w.log();
  ASSERT_TRUE(on_page("add-codex-login")) << w.log();
  ASSERT_TRUE(page("row Second \xC2\xB7 Codex", 20s)) << w.log();
  auto settings = store::settings_from_json_text(read_file(saved));
  ASSERT_TRUE(settings) << read_file(saved);
  ASSERT_EQ(settings->accounts.size(), 1u);
  const store::AccountId second = settings->accounts[0].id;
  ASSERT_TRUE(on_page("sign-in-" + std::to_string(second))) << w.log();
  const fs::path second_home = root / "data" / "accounts" / ("codex-" + std::to_string(second));
  EXPECT_TRUE(eventually([&] { return fs::exists(second_home / "auth.json"); }, 100ms)) << w.log();
  EXPECT_FALSE(fs::exists(root / "data" / "provider-defaults" / "codex-0" / "auth.json"));

  // Both logins' status, asked again once the running checks are done (the page ran none
  // for a while before the sign-in, so only what it shows now tells).
  ASSERT_TRUE(w.click("application-settings")) << w.log();
  ASSERT_TRUE(wait_for_newest_text(w.program, "accounts",
                                   [](const std::string& t) { return t != "-" && t.find("checking") == std::string::npos; },
                                   90s))
      << w.log();
  ASSERT_TRUE(on_page("refresh-accounts")) << w.log();
  const auto both = wait_for_newest_text(
      w.program, "accounts",
      [](const std::string& t) {
        return t.find("card Second [selected] \xE2\x97\x8F chatgpt") != std::string::npos &&
               t.find("card Codex \xC2\xB7 existing login No account reported") != std::string::npos;
      },
      120s);
  ASSERT_TRUE(both) << w.log();
  EXPECT_NE(both->find("card OpenCode \xC2\xB7 existing login "), std::string::npos) << *both;
  EXPECT_EQ(both->find("card OpenCode \xC2\xB7 existing login Checking"), std::string::npos) << *both;

  // New agents go back to the computer's own login, whose limit is spent (the picker
  // named it before the second account was added too).
  ASSERT_TRUE(on_page("use-for-new-agents-codex")) << w.log();
  ASSERT_TRUE(page("picker Existing provider login", 20s)) << w.log();
  ASSERT_TRUE(w.click("tab-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus", kPatience)) << w.log();
  ASSERT_TRUE(w.click("add-agent")) << w.log();
  ASSERT_TRUE(w.click("launcher-codex")) << w.log();
  const auto started = wait_for_trace(w.program, [](const std::string& l) { return l.rfind("status ", 0) == 0; }, 20s);
  ASSERT_TRUE(started) << w.log();
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  ASSERT_TRUE(w.traced("status " + id + " Ready", 60s)) << w.log();
  std::this_thread::sleep_for(1500ms);  // the inspector's layout once the session is ready
  ASSERT_TRUE(click_composer(w, id)) << w.log();
  ASSERT_TRUE(type_into_field(w, "composer-" + id, "Keep going")) << w.log();
  w.input->key("Return");
  ASSERT_TRUE(w.traced("status " + id + " Account limit", 30s)) << w.log();

  // The desk offers the switch; the window moves the agent to the second account.
  ASSERT_TRUE(w.click("desk-switch-" + id)) << w.log();
  ASSERT_TRUE(w.click("switch-target")) << w.log();
  ASSERT_TRUE(w.click("switch-target-" + std::to_string(second))) << w.log();
  ASSERT_TRUE(w.click("switch-and-resume")) << w.log();
  const std::string on_second = "\"account_id\": " + std::to_string(second);
  EXPECT_TRUE(eventually([&] { return read_file(saved).find(on_second) != std::string::npos; }, 100ms))
      << w.log();
  const fs::path imported = second_home / "sessions" / "kestrane" / rollout.filename();
  EXPECT_TRUE(eventually([&] { return fs::exists(imported); }, 100ms)) << w.log();
  EXPECT_EQ(read_file(imported), rollout_text);
  // The second account's app-server resumed the original thread from the imported copy.
  fs::path resumed_log;
  EXPECT_TRUE(eventually([&] {
    for (const auto& log : fs::directory_iterator(base)) {
      const std::string text = read_file(log.path());
      if (log.path().filename().string().starts_with("server-") && text.find("\"thread/resume\"") != std::string::npos &&
          text.find(imported.string()) != std::string::npos && text.find(kThread) != std::string::npos)
        resumed_log = log.path();
    }
    return !resumed_log.empty();
  }, 100ms)) << w.log();
  ASSERT_FALSE(resumed_log.empty());

  // The console kept the conversation (the switched agent's rows, traced anew, still
  // hold the first prompt), and the next prompt goes on in the same thread.
  EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
    return l.rfind("row " + id + " ", 0) == 0 && l.find("\"Account switch\"") != std::string::npos;
  }, kPatience)) << w.log();
  const auto lines = trace_lines(w.program);
  const auto limited = std::find(lines.begin(), lines.end(), "status " + id + " Account limit");
  ASSERT_NE(limited, lines.end()) << w.log();
  EXPECT_TRUE(std::any_of(limited, lines.end(), [&](const std::string& l) {
    return l.rfind("row " + id + " ", 0) == 0 && l.find(" user ") != std::string::npos &&
           l.find("Keep going") != std::string::npos;
  })) << w.log();
  std::this_thread::sleep_for(1500ms);  // the inspector's layout after the switch
  ASSERT_TRUE(click_composer(w, id)) << w.log();
  ASSERT_TRUE(type_into_field(w, "composer-" + id, "Carry on")) << w.log();
  w.input->key("Return");
  EXPECT_TRUE(eventually([&] {
    const std::string text = read_file(resumed_log);
    return text.find("\"turn/start\"") != std::string::npos && text.find("Carry on") != std::string::npos;
  }, 100ms)) << w.log();
  EXPECT_TRUE(wait_for_trace(w.program, [&](const std::string& l) {
    return l.rfind("row " + id + " ", 0) == 0 && l.find(" agent ") != std::string::npos &&
           l.find("\"Hi\"") != std::string::npos;
  }, kPatience)) << w.log();
  EXPECT_TRUE(w.screenshot("account-switch-end-to-end-gui-test.png"));
  (void)w.close();
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
