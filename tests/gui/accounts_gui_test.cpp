// The real program under Xvfb: a person opens Application settings, types an account name
// and clicks "Codex login". The new account is listed under the saved accounts, its card
// is the one new agents use and says "Checking existing login…" until a check of the real
// Codex CLI (from the npm test packages, run with the account's own empty home, so no model
// is ever asked) reports that no account is signed in. A 100-character name keeps 80
// characters, 32 saved accounts add no more, and without working settings storage nothing
// is added. What the page shows is read from the program's trace ("text accounts").
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui/trace.h"
#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

struct Scene {
  fs::path base, root;
  std::vector<std::string> env;
  explicit Scene(const std::string& name) {
    base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-" + std::to_string(getpid()));
    fs::remove_all(base);
    root = base / "root";
    const fs::path home = base / "home";
    fs::create_directories(home);
    const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
    env = profile_env(base, {"PATH=" + bin.string() + ":/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=",
                             "XDG_RUNTIME_DIR=" + base.string()});
  }
  std::vector<std::string> args() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }
};

std::string shown(const RunningProgram& program) { return trace_text(program, "accounts").value_or(""); }

std::optional<std::string> page_with(const RunningProgram& program, const std::string& part,
                                     std::chrono::milliseconds bound = 30s) {
  return wait_for_newest_trace(
      program,
      [&](const std::string& l) { return l.rfind("text accounts ", 0) == 0 && l.find(part) != std::string::npos; },
      bound);
}

// Waits until no connected card is still being checked, so that no result arriving
// moves the page under the pointer.
bool settled(const RunningProgram& program, std::chrono::milliseconds bound = 90s) {
  return wait_for_newest_trace(
             program,
             [](const std::string& l) {
               return l.rfind("text accounts ", 0) == 0 && l.find("card ") != std::string::npos &&
                      l.find("Checking existing login") == std::string::npos;
             },
             bound)
      .has_value();
}

// Scrolls the settings page until the control is inside the window.
bool scroll_to(WindowSession& w, const std::string& control) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    auto rect = wait_for_control(w.program, control, 20s);
    if (!rect) return false;
    if ((*rect)[1] > 100 && (*rect)[1] + (*rect)[3] < w.geometry->height - 150) return true;
    w.input->scroll_down(w.geometry->width / 2, w.geometry->height / 2, 5);
    std::this_thread::sleep_for(400ms);
  }
  return false;
}

// The same, then one click on it.
bool click_on_page(WindowSession& w, const std::string& control) {
  return scroll_to(w, control) && w.click(control);
}

// A start of the program on the scene, with Application settings opened by its entry.
struct Opened : WindowSession {
  explicit Opened(const Scene& scene) : WindowSession(scene.args(), scene.env, kCandidateTitle) {
    if (geometry) click("application-settings");
  }
};

TEST(AccountsWindow, ANewCodexLoginIsSavedSelectedCheckedAndNamedWithinEightyCharacters) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("accounts");
  Opened o(scene);
  ASSERT_TRUE(o.geometry) << o.log();
  ASSERT_TRUE(page_with(o.program, "picker Existing provider login")) << o.log();
  ASSERT_TRUE(settled(o.program)) << shown(o.program);

  ASSERT_TRUE(click_on_page(o, "new-account-name")) << o.log();
  ASSERT_TRUE(type_into_field(o, "new-account-name", "Personal")) << o.log();
  ASSERT_TRUE(click_on_page(o, "add-codex-login")) << o.log();
  std::this_thread::sleep_for(1s);
  o.screenshot("accounts-gui-test-added.png");
  ASSERT_TRUE(page_with(o.program, "row Personal \xC2\xB7 Codex")) << shown(o.program);
  const std::string page = shown(o.program);
  EXPECT_NE(page.find("picker Personal"), std::string::npos) << page;
  EXPECT_NE(page.find("card Personal [selected] Checking existing login"), std::string::npos) << page;
  // Only the new account's card is selected now.
  EXPECT_EQ(page.find("existing login [selected]"), std::string::npos) << page;

  // The first cycle checks Codex's own login; "Refresh accounts" checks the new one too.
  ASSERT_TRUE(page_with(o.program, "card Codex \xC2\xB7 existing login No account reported", 60s))
      << shown(o.program);
  ASSERT_TRUE(click_on_page(o, "refresh-accounts"));
  ASSERT_TRUE(page_with(o.program, "card Personal [selected] No account reported. Use the sign-in controls below.",
                        60s))
      << shown(o.program);
  // Its home is the account's own, never the default login.
  std::ifstream saved(scene.root / "config" / "workspaces.json");
  const std::string settings((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(settings.find("\"Personal\""), std::string::npos);

  // A 100-character name is stored with its first 80 characters.
  const std::string hundred(100, 'n');
  ASSERT_TRUE(click_on_page(o, "new-account-name"));
  ASSERT_TRUE(type_into_field(o, "new-account-name", hundred)) << o.log();
  ASSERT_TRUE(click_on_page(o, "add-opencode-login"));
  ASSERT_TRUE(page_with(o.program, "row " + std::string(80, 'n') + " \xC2\xB7 OpenCode"))
      << shown(o.program);
  EXPECT_EQ(shown(o.program).find(std::string(81, 'n')), std::string::npos);
  // A look at the installation cards.
  ASSERT_TRUE(scroll_to(o, "install-opencode"));
  std::this_thread::sleep_for(500ms);
  o.screenshot("accounts-gui-test-installations.png");
}

TEST(AccountsWindow, ThirtyTwoAccountsAddNoMoreAndWithoutStorageNothingIsAdded) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  Scene scene("accounts-full");
  {
    // A first start makes the profile and saves an account; 32 accounts then take the
    // place of that one in its settings.
    Opened first(scene);
    ASSERT_TRUE(first.geometry) << first.log();
    ASSERT_TRUE(settled(first.program)) << shown(first.program);
    ASSERT_TRUE(click_on_page(first, "new-account-name"));
    ASSERT_TRUE(type_into_field(first, "new-account-name", "Seed")) << first.log();
    ASSERT_TRUE(click_on_page(first, "add-codex-login"));
    ASSERT_TRUE(page_with(first.program, "row Seed")) << shown(first.program);
  }
  const fs::path file = scene.root / "config" / "workspaces.json";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::string accounts = "\"accounts\":[";
  for (int i = 0; i < 32; ++i)
    accounts += std::string(i ? "," : "") + "{\"api_key\":true,\"id\":" + std::to_string(5000 + i) +
                ",\"name\":\"Seat " + std::to_string(i) + "\",\"provider\":\"Cursor\"}";
  accounts += "]";
  const auto at = text.find("\"accounts\": [");
  ASSERT_NE(at, std::string::npos) << text;
  const auto end = text.find(']', at);
  ASSERT_NE(end, std::string::npos) << text;
  text.replace(at, end + 1 - at, accounts);
  std::ofstream(file, std::ios::trunc) << text;

  {
    Opened full(scene);
    ASSERT_TRUE(full.geometry) << full.log();
    ASSERT_TRUE(page_with(full.program, "row Seat 31")) << shown(full.program);
    ASSERT_TRUE(settled(full.program)) << shown(full.program);
    ASSERT_TRUE(click_on_page(full, "new-account-name"));
    ASSERT_TRUE(type_into_field(full, "new-account-name", "Extra")) << full.log();
    // Drawn disabled at the limit: a click adds nothing.
    ASSERT_TRUE(scroll_to(full, "add-codex-login") && full.click_disabled("add-codex-login"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(shown(full.program).find("row Extra"), std::string::npos) << shown(full.program);
  }

  // Settings that cannot be read leave saving off: nothing is added.
  std::ofstream(file, std::ios::trunc) << "{ not json";
  Opened broken(scene);
  ASSERT_TRUE(broken.geometry) << broken.log();
  ASSERT_TRUE(page_with(broken.program, "picker Existing provider login")) << broken.log();
  ASSERT_TRUE(settled(broken.program)) << shown(broken.program);
  ASSERT_TRUE(click_on_page(broken, "new-account-name"));
  ASSERT_TRUE(type_into_field(broken, "new-account-name", "Personal")) << broken.log();
  ASSERT_TRUE(click_on_page(broken, "add-codex-login"));
  auto status = wait_for_trace(
      broken.program, [](const std::string& l) { return l == "message \"Settings storage is unavailable\""; }, 10s);
  EXPECT_TRUE(status) << broken.log();
  EXPECT_EQ(shown(broken.program).find("row Personal"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::testing
