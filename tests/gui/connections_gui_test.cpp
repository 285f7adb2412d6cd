// The Application connections page of the real program under Xvfb, tried as a new user
// would: with the build's sidecar bundle and the test Loomwright module, a connection is
// added, paired, refused a wrong token, found disconnected after a restart and forgotten;
// without the module the page says what is missing and pairing is refused. What the page
// shows is read from the program's diagnostic trace; screenshots go to the build tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/sidecar_bundle.h"
#include "gui/trace.h"
#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> env_for(const fs::path& base, const fs::path& bundle) {
  return profile_env(base, sidecar_bundle_env(bundle));
}

// Waits until the page shows `want` under `key` now (what it showed before does not count).
bool shows(WindowSession& w, const std::string& key, const std::string& want) {
  return newest_text_is(w.program, key, nlohmann::json(want).dump(), WindowSession::kBound);
}

// Waits until the page no longer draws `key`.
bool gone(WindowSession& w, const std::string& key) {
  return newest_text_is(w.program, key, "-", WindowSession::kBound);
}

const std::string kCard = "connections.card.crm.";

// Clicks `control` once it lies whole within the page's visible area, turning the wheel over
// the page first while it lies below it, as a person scrolls to a button under the fold: the
// pairing form, once open, ends below the page at the window's size, and a click on what
// the page clips reaches nothing.
bool click_in_page(WindowSession& w, const std::string& control) {
  const auto inside = [&] {
    const auto r = control_rect(w.program, control);
    const auto page = control_rect(w.program, "page-visible");
    return r && page && (*r)[1] >= (*page)[1] && (*r)[1] + (*r)[3] <= (*page)[1] + (*page)[3];
  };
  for (int turn = 0; turn < 20 && !inside(); ++turn) {
    const auto page = control_rect(w.program, "page-visible");
    if (!page) break;
    const auto before = trace_lines(w.program).size();
    w.input->scroll_down(static_cast<int>((*page)[0] + (*page)[2] / 2), static_cast<int>((*page)[1] + (*page)[3] / 2), 1);
    // The next look comes once the window has traced something after the turn (its frame,
    // its controls moved), or after 2 s.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (trace_lines(w.program).size() <= before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!inside()) {
    ADD_FAILURE() << control << " did not come whole into the page's view";
    return false;
  }
  return w.click(control);
}

TEST(ConnectionsWindow, AConnectionIsAddedPairedRefusedKeptAcrossARestartAndForgotten) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("connections-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path work = base / "work";
  fs::create_directories(work);
  const fs::path bundle = make_sidecar_bundle(base, true);
  const fs::path root = base / "root";
  const fs::path store = root / "config" / "application-connections-v1.json";
  const std::vector<std::string> args = {KESTRANE_EXE, "--candidate-profile-root", root.string()};
  {
    WindowSession w(args, env_for(base, bundle), kCandidateTitle, work);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_TRUE(w.click("application-connections")) << w.log();
    ASSERT_TRUE(shows(w, "connections.readiness", "Packaged sidecar and Loomwright are ready")) << w.log();
    ASSERT_TRUE(click_and_type(w, "connections.add.connection-id", "crm")) << w.log();
    ASSERT_TRUE(click_and_type(w, "connections.add.display-name", "CRM")) << w.log();
    ASSERT_TRUE(click_and_type(w, "connections.add.rerari-key", "fake:crm")) << w.log();
    ASSERT_TRUE(click_and_type(w, "connections.add.capabilities", " read, ,write, read")) << w.log();
    ASSERT_TRUE(w.click("connections.add.submit")) << w.log();
    ASSERT_TRUE(shows(w, kCard + "name", "CRM")) << w.log();
    EXPECT_TRUE(shows(w, kCard + "phase", "disconnected"));
    EXPECT_TRUE(shows(w, kCard + "sessions", "0 active session(s)"));
    // Without "Allow workspace agents by default" the desktop's own caller is not eligible.
    EXPECT_TRUE(shows(w, kCard + "access", "Default caller access: not eligible · requested capabilities: read, write, read"));
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (read_file(store).find("\"crm\"") == std::string::npos && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(100ms);
    auto stored = nlohmann::json::parse(read_file(store), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << read_file(store);
    ASSERT_EQ(stored["connections"].size(), 1u);
    EXPECT_EQ(stored["connections"][0].size(), 12u);
    EXPECT_EQ(stored["connections"][0]["requestedCapabilities"], nlohmann::json({"read", "write", "read"}));

    ASSERT_TRUE(w.click(kCard + "pair-section")) << w.log();
    ASSERT_TRUE(click_and_type(w, kCard + "endpoint", "https://host.example/pair")) << w.log();
    ASSERT_TRUE(click_and_type(w, kCard + "token", "loom-token-1", hidden("loom-token-1"))) << w.log();
    ASSERT_TRUE(shows(w, kCard + "token-length", "12")) << w.log();
    // The sidecar holds its answer until the panel has shown the pairing under way: a
    // quick pairing could end between two frames.
    { std::ofstream hold(bundle / "hold-pair"); }
    ASSERT_TRUE(click_in_page(w, kCard + "pair")) << w.log();
    EXPECT_TRUE(shows(w, kCard + "token-length", "0"));
    EXPECT_TRUE(shows(w, "connections.updating", "Updating application connections…")) << w.log();
    fs::remove(bundle / "hold-pair");
    EXPECT_TRUE(shows(w, "connections.outcome.0", "crm · accepted · Application pair completed")) << w.log();
    EXPECT_TRUE(shows(w, kCard + "phase", "connected")) << w.log();
    EXPECT_TRUE(w.screenshot("connections-gui-connected.png"));

    // A wrong token, once the connection is disconnected: refused, and the card says why.
    // The open pairing form pushes the card's buttons below the page's fold: scrolled to first.
    w.input->scroll_down(800, 600, 5);
    ASSERT_TRUE(w.click(kCard + "disconnect")) << w.log();
    ASSERT_TRUE(shows(w, kCard + "phase", "disconnected")) << w.log();
    ASSERT_TRUE(click_and_type(w, kCard + "token", "not-the-token", hidden("not-the-token"))) << w.log();
    ASSERT_TRUE(click_in_page(w, kCard + "pair")) << w.log();
    EXPECT_TRUE(shows(w, kCard + "phase", "failed")) << w.log();
    EXPECT_TRUE(shows(w, kCard + "last-error", "Application sidecar rejected connection"));
    EXPECT_TRUE(newest_text_holds(w.program, "connections.outcome.0", {" · refused · "}, WindowSession::kBound))
        << w.log();
    EXPECT_EQ(read_file(store).find("not-the-token"), std::string::npos);
    EXPECT_EQ(w.log().find("not-the-token"), std::string::npos);
    auto status = w.close(30s);
    ASSERT_TRUE(status) << "the window did not close";
  }
  {
    // After a restart the connection is there, disconnected; paired again, closing the
    // window asks first and "Stop and exit" ends its sidecar.
    WindowSession again(args, env_for(base, bundle), kCandidateTitle, work);
    ASSERT_TRUE(again.geometry) << again.log();
    ASSERT_TRUE(again.click("application-connections")) << again.log();
    EXPECT_TRUE(shows(again, kCard + "phase", "disconnected")) << again.log();
    ASSERT_TRUE(again.click(kCard + "pair-section")) << again.log();
    ASSERT_TRUE(click_and_type(again, kCard + "token", "loom-token-1", hidden("loom-token-1"))) << again.log();
    ASSERT_TRUE(click_in_page(again, kCard + "pair")) << again.log();
    ASSERT_TRUE(shows(again, kCard + "phase", "connected")) << again.log();
    ASSERT_TRUE(again.request_close());
    ASSERT_TRUE(again.click("exit.stop-and-exit")) << again.log();
    EXPECT_TRUE(again.program.wait_exit(30s)) << again.log();
  }
  {
    WindowSession last(args, env_for(base, bundle), kCandidateTitle, work);
    ASSERT_TRUE(last.geometry) << last.log();
    ASSERT_TRUE(last.click("application-connections")) << last.log();
    EXPECT_TRUE(shows(last, kCard + "phase", "disconnected")) << last.log();
    ASSERT_TRUE(last.click(kCard + "forget")) << last.log();
    ASSERT_TRUE(last.click(kCard + "confirm-forget")) << last.log();
    EXPECT_TRUE(gone(last, kCard + "name")) << last.log();
    EXPECT_TRUE(last.screenshot("connections-gui-forgotten.png"));
    EXPECT_TRUE(last.close(30s));
  }
  auto stored = nlohmann::json::parse(read_file(store), nullptr, false);
  EXPECT_TRUE(stored["connections"].empty()) << read_file(store);
  fs::remove_all(base);
}

TEST(ConnectionsWindow, WithoutTheLoomwrightModuleThePageSaysWhatIsMissingAndRefusesToPair) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("connections-bare-" + std::to_string(getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "home");
  const fs::path work = base / "work";
  fs::create_directories(work);
  const fs::path bundle = make_sidecar_bundle(base, false);
  const std::vector<std::string> args = {KESTRANE_EXE, "--candidate-profile-root", (base / "root").string()};
  WindowSession w(args, env_for(base, bundle), kCandidateTitle, work);
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.click("application-connections")) << w.log();
  const std::string missing = "Packaged Loomwright module is missing at " +
                              (bundle / "runtime/node_modules/@vantorell/loomwright/node/persistent.mjs").string() +
                              ". Run the Corvane runtime package preflight or reinstall the desktop artifacts.";
  ASSERT_TRUE(shows(w, "connections.readiness", missing)) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.connection-id", "crm")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.display-name", "CRM")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.rerari-key", "fake:crm")) << w.log();
  ASSERT_TRUE(w.click("connections.add.submit")) << w.log();
  ASSERT_TRUE(shows(w, kCard + "name", "CRM")) << w.log();
  ASSERT_TRUE(w.click(kCard + "pair-section")) << w.log();
  ASSERT_TRUE(click_and_type(w, kCard + "token", "loom-token-1", hidden("loom-token-1"))) << w.log();
  ASSERT_TRUE(click_in_page(w, kCard + "pair")) << w.log();
  EXPECT_TRUE(shows(w, "connections.status", missing)) << w.log();
  EXPECT_TRUE(shows(w, kCard + "phase", "disconnected"));
  EXPECT_TRUE(w.close(30s));
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
