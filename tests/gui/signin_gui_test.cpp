// Product sign-in in the real program under Xvfb: a throw-away gnome-keyring on a private
// bus (this program runs under tests/fixtures/signin/with-keyring.sh), the fake account
// service named by the candidate profile's account-service.json, and the real xdg-open
// handing the authorize address to headless Chromium (a test .desktop file is the https
// handler in the program's own XDG folders). Then: a restart refreshes once, a locked
// keyring is reported and nothing is requested, sign-out revokes and leaves no item, and
// without any bus the sign-in goes to owner-only files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/command_output.h"
#include "support/eventually.h"
#include "gui/trace.h"
#include "gui/window_session.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "gui/signin_scene.h"
#include "signin/fake_service.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

using kestrane::testing::command_output;

using Scene = SignInScene;

std::optional<std::string> panel_with(const RunningProgram& program, const std::string& text,
                                      std::chrono::milliseconds bound = 30s) {
    return wait_for_newest_trace(
        program,
        [&](const std::string& l) { return l.rfind("text signin-panel ", 0) == 0 && l.find(text) != std::string::npos; },
        bound);
}

// The same, among the trace lines written after the first `since` ones (what a click did,
// not what the panel said before it).
std::optional<std::string> panel_since(const RunningProgram& program, std::size_t since, const std::string& text,
                                       std::chrono::milliseconds bound = 30s) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const auto lines = trace_lines(program);
        for (std::size_t i = since; i < lines.size(); ++i)
            if (lines[i].rfind("text signin-panel ", 0) == 0 && lines[i].find(text) != std::string::npos) return lines[i];
        if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

std::string panel(const RunningProgram& program) { return trace_text(program, "signin-panel").value_or(""); }

// Starts the program on the scene (with `extra` variables) and waits for its window.
struct Started : WindowSession {
    Started(const Scene& scene, std::vector<std::string> extra = {})
        : WindowSession(scene.args(), [&] {
              auto env = scene.env;
              env.insert(env.end(), extra.begin(), extra.end());
              return env;
          }(), kCandidateTitle) {}
};

TEST(SignInWindow, SignsInThroughTheBrowserStaysSignedInAndSignsOutLeavingNothing) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
    const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("signin-fake-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    signin::testing::FakeAccountService fake(tmp);
    ASSERT_TRUE(fake.ok());
    Scene scene("signin", fake);
    {
        Started first(scene);  // creates the candidate root
        ASSERT_TRUE(first.geometry) << first.log();
    }
    scene.name_the_service(fake);
    ASSERT_TRUE(fake.knobs(R"({"expires_in":1})"));
    const std::size_t items_before = keyring_items();

    {
        Started s(scene);
        ASSERT_TRUE(s.geometry) << s.log();
        ASSERT_TRUE(newest_text_is(s.program, "signin-entry", "\"Sign in to Corvane\"", 30s))
            << s.log();
        ASSERT_TRUE(s.click("account-entry")) << s.log();
        EXPECT_TRUE(panel_with(s.program, "Waiting for browser authorization\xE2\x80\xA6", 20s)) << panel(s.program);
        ASSERT_TRUE(panel_with(s.program, "| Signed in | Ada Lovelace", 60s)) << panel(s.program) << s.log();
        EXPECT_TRUE(newest_text_is(s.program, "signin-entry", "\"Your Corvane account\"", 10s)) << s.log();
        EXPECT_NE(s.log().find(
                      "storage=NativePersistent session=SignedIn operation=None auth_error=None"),
                  std::string::npos);
        eventually([&] { return read_file(scene.browser_log).find("Authorization received") != std::string::npos; },
                   100ms);
        EXPECT_NE(read_file(scene.browser_log).find("Authorization received. Return to Corvane."), std::string::npos);
        EXPECT_EQ(keyring_items(), items_before + 1)
            << command_output("for i in 1 2 3; do gdbus call --session -d org.freedesktop.secrets -o "
                   "/org/freedesktop/secrets/collection/login/$i -m org.freedesktop.DBus.Properties.Get "
                   "org.freedesktop.Secret.Item Attributes; gdbus call --session -d org.freedesktop.secrets -o "
                   "/org/freedesktop/secrets/collection/login/$i -m org.freedesktop.DBus.Properties.Get "
                   "org.freedesktop.Secret.Item Label; done 2>&1");
        EXPECT_TRUE(s.screenshot("signin-signed-in.png"));
    }
    ASSERT_TRUE(fake.knobs(R"({"expires_in":3600})"));
    std::this_thread::sleep_for(1200ms);  // the access token has expired

    {
        // A restart: signed in after one refresh grant.
        Started s(scene);
        ASSERT_TRUE(s.geometry) << s.log();
        ASSERT_TRUE(s.click("account-entry"));
        ASSERT_TRUE(panel_with(s.program, "| Signed in | Ada Lovelace", 30s)) << panel(s.program);
        EXPECT_EQ(fake.count("\"grant_type\":\"refresh_token\""), 1u);
    }

    {
        // The keyring locked: reported, no token request, the item intact.
        lock_keyring();
        ASSERT_EQ(login_locked(), "(<true>,)");
        const std::size_t tokens_before = fake.count("/oauth/token");
        Started s(scene);
        ASSERT_TRUE(s.geometry) << s.log();
        // Signed out, the entry would start a sign-in: the page opens by its own row.
        ASSERT_TRUE(s.click("application-settings"));
        ASSERT_TRUE(panel_with(s.program, "Protected credential storage is unavailable.", 30s)) << panel(s.program);
        EXPECT_NE(panel(s.program).find("The system keyring is locked; unlock it and retry"), std::string::npos);
        EXPECT_EQ(fake.count("/oauth/token"), tokens_before);
        EXPECT_EQ(login_locked(), "(<true>,)") << "nothing unlocked it";
        EXPECT_EQ(keyring_items(), items_before + 1);
        EXPECT_TRUE(s.screenshot("signin-locked.png"));

        // Unlocked by the user (the daemon replaced with one fed the password): "Check
        // saved sign-in" signs in.
        auto replacement = unlock_keyring();
        ASSERT_TRUE(replacement) << replacement.error();
        ASSERT_EQ(login_locked(), "(<false>,)");
        std::size_t mark = trace_lines(s.program).size();
        ASSERT_TRUE(s.click("signin-check-saved-sign-in")) << s.log();
        ASSERT_TRUE(panel_since(s.program, mark, "| Signed in | Ada Lovelace", 30s)) << panel(s.program);

        // Sign out: the fake logs a revoke and no item is left.
        mark = trace_lines(s.program).size();
        ASSERT_TRUE(s.click("signin-sign-out"));
        ASSERT_TRUE(panel_since(s.program, mark, "| Signed out", 30s)) << panel(s.program);
        EXPECT_EQ(fake.count("\"path\":\"/oauth/revoke\""), 1u);
        EXPECT_EQ(keyring_items(), items_before);
        // The entry said so before "Check saved sign-in" too: only what it says now counts.
        EXPECT_TRUE(newest_text_is(s.program, "signin-entry", "\"Sign in to Corvane\"", 10s)) << s.log();
    }
    {
        Started s(scene);
        ASSERT_TRUE(s.geometry) << s.log();
        // The next start is signed out (the saved check finds nothing) ...
        ASSERT_TRUE(s.click("application-settings"));
        EXPECT_TRUE(panel_with(s.program, "| Signed out", 30s)) << panel(s.program);
        EXPECT_EQ(keyring_items(), items_before);
        // ... and the entry, clicked while signed out, starts a sign-in.
        const std::size_t mark = trace_lines(s.program).size();
        ASSERT_TRUE(s.click("account-entry"));
        EXPECT_TRUE(panel_since(s.program, mark, "Waiting for browser authorization", 30s)) << panel(s.program);
    }
    std::error_code ec;
    fs::remove_all(scene.base, ec);
    fs::remove_all(tmp, ec);
}

// No xdg-open on the PATH: one click on the account entry says why the browser did not
// open and shows the authorization address; the sign-in keeps waiting, and the address
// opened in a browser elsewhere signs in.
TEST(SignInWindow, ABrowserThatCannotOpenSaysWhyAndTheCopiedAddressStillSignsIn) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("signin-nobrowser-fake-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    signin::testing::FakeAccountService fake(tmp);
    ASSERT_TRUE(fake.ok());
    Scene scene("signin-nobrowser", fake);
    // The daemon an earlier test unlocked ends with that test, and the next call starts a
    // locked one: the user unlocks it first, as they would.
    std::optional<platform::Child> unlocked;
    if (login_locked() != "(<false>,)") {
        auto replacement = unlock_keyring();
        ASSERT_TRUE(replacement) << replacement.error();
        unlocked = std::move(*replacement);
    }
    const fs::path empty_bin = scene.base / "empty-bin";
    fs::create_directories(empty_bin);
    {
        Started first(scene);
        ASSERT_TRUE(first.geometry) << first.log();
    }
    scene.name_the_service(fake);
    Scene without = scene;
    for (auto& entry : without.env)
        if (entry.starts_with("PATH=")) entry = "PATH=" + empty_bin.string();
    Started s(without);
    ASSERT_TRUE(s.geometry) << s.log();
    ASSERT_TRUE(newest_text_is(s.program, "signin-entry", "\"Sign in to Corvane\"", 30s))
        << s.log();
    ASSERT_TRUE(s.click("account-entry")) << s.log();
    const auto shown = panel_with(s.program, "The browser could not be opened: xdg-open was not found on the PATH", 30s);
    ASSERT_TRUE(shown) << panel(s.program) << s.log();
    EXPECT_EQ(shown->find("The browser authorization did not complete."), std::string::npos) << *shown;
    EXPECT_NE(shown->find("Open this address in a browser to continue signing in:"), std::string::npos) << *shown;
    EXPECT_NE(shown->find("Waiting for browser authorization"), std::string::npos) << "still waiting: " << *shown;
    // The address follows its label; the issuer alone stands earlier in the panel too.
    const auto at = shown->find(fake.issuer(), shown->find("Open this address in a browser to continue signing in:"));
    ASSERT_NE(at, std::string::npos) << *shown;
    const std::string address = shown->substr(at, shown->find_first_of(" |\"", at) - at);
    EXPECT_NE(address.find("redirect_uri="), std::string::npos) << address;
    EXPECT_TRUE(s.screenshot("signin-no-browser.png"));
    // The user opens the address in a browser of their own.
    RunningProgram browser({"/bin/sh", std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/signin/headless-browser.sh", address},
                           scene.env);
    EXPECT_EQ(browser.wait_exit(60s), 0);
    ASSERT_TRUE(panel_with(s.program, "| Signed in | Ada Lovelace", 60s)) << panel(s.program) << s.log();
    std::error_code ec;
    fs::remove_all(tmp, ec);
}

TEST(SignInWindow, WithoutABusTheSignInIsKeptInOwnerOnlyFiles) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    const fs::path tmp = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("signin-files-fake-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    signin::testing::FakeAccountService fake(tmp);
    ASSERT_TRUE(fake.ok());
    Scene scene("signin-files", fake);
    const fs::path no_bus = scene.base / "run";
    fs::create_directories(no_bus);
    const std::vector<std::string> without_bus = {"DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" + no_bus.string()};
    {
        Started first(scene, without_bus);
        ASSERT_TRUE(first.geometry) << first.log();
    }
    scene.name_the_service(fake);
    Started s(scene, without_bus);
    ASSERT_TRUE(s.geometry) << s.log();
    ASSERT_TRUE(s.click("account-entry"));
    ASSERT_TRUE(panel_with(s.program, "| Signed in | Ada Lovelace", 60s)) << panel(s.program) << s.log();
    EXPECT_NE(panel(s.program).find(
                  "No system keyring answered: the sign-in is kept in files protected by your user's permissions only."),
              std::string::npos);
    const fs::path folder = scene.root / "data" / "credentials";
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("owner.", 0) == 0 || entry.path().filename() == "credentials.lock")
            continue;
        ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
        EXPECT_EQ(entry.path().filename().string().size(), 64u) << entry.path();  // a digest of the target
        ++files;
    }
    EXPECT_EQ(files, 1u);
    std::error_code ec;
    fs::remove_all(scene.base, ec);
    fs::remove_all(tmp, ec);
}

}  // namespace
}  // namespace kestrane::testing
