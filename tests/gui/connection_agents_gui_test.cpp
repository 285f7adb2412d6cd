// The agent choice and the reconnect references of the real program's Application
// connections page under Xvfb, one click each: a connection added with both references
// keeps them (the card says they are set, the store holds them), and its "Agent
// access/session" list offers the running agents Builder and Scout; Builder, the first,
// is chosen at first, and a click on Scout's entry makes Scout the one "Deny access" denies. Our fake Codex app-server stands in for Codex, found on PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Waits until the page shows `want` under `key` now (what it showed before does not count).
bool shows(WindowSession& w, const std::string& key, const std::string& want) {
  return newest_text_is(w.program, key, nlohmann::json(want).dump(), WindowSession::kBound);
}

// The stored connection "crm", once `ready` holds of it.
nlohmann::json stored_connection(const fs::path& store, const std::function<bool(const nlohmann::json&)>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    auto stored = nlohmann::json::parse(read_file(store), nullptr, false);
    if (stored.is_object() && stored["connections"].is_array())
      for (const auto& c : stored["connections"])
        if (c.value("connectionId", "") == "crm" && ready(c)) return c;
    if (std::chrono::steady_clock::now() >= give_up) return nullptr;
    std::this_thread::sleep_for(100ms);
  }
}

const std::string kCard = "connections.card.crm.";

TEST(ConnectionAgentsWindow, ReferencesAreKeptAndTheAgentChosenFromTheListIsTheOneDenied) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const fs::path base = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("connection-agents-" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path home = base / "home", project = base / "project", bin = base / "bin";
  for (const auto& dir : {home, project, bin}) fs::create_directories(dir);
  install_fake_codex(bin);
  const fs::path config = home / ".config" / "Vantorell" / "AgentKestrane";
  fs::create_directories(config);
  // The saved agent "Builder" (7) does not start by itself; the past session "Scout" opens as
  // a temporary agent with the next identity (20).
  { std::ofstream(config / "workspaces.json") << kept_agent_settings(project, "Builder", {{"Codex", "thr-old-1", "Scout"}}); }
  const fs::path store = config / "application-connections-v1.json";
  const fs::path bundle = make_sidecar_bundle(base, true);
  std::vector<std::string> env = profile_env(base, {"PATH=" + bin.string() + ":/usr/bin:/bin"});
  for (std::string& v : sidecar_bundle_env(bundle)) env.push_back(std::move(v));
  WindowSession w({KESTRANE_EXE}, env, "Vantorell Crewstead", project);
  ASSERT_TRUE(w.geometry) << w.log();

  // Builder runs, then Scout.
  ASSERT_TRUE(w.traced("located codex", 30s)) << w.log();
  ASSERT_TRUE(w.click("saved-agent-7")) << w.log();
  ASSERT_TRUE(w.traced("status 7 Ready", 60s)) << w.log();
  ASSERT_TRUE(w.click("history-thr-old-1")) << w.log();
  ASSERT_TRUE(w.traced("status 20 Ready", 60s)) << w.log();

  // A connection with both reconnect references, typed into the section's two fields.
  ASSERT_TRUE(w.click("application-connections")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.connection-id", "crm")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.display-name", "CRM")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.rerari-key", "fake:crm")) << w.log();
  ASSERT_TRUE(w.click("connections.add.references")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.discovery-path", "discovery/crm-ref")) << w.log();
  ASSERT_TRUE(click_and_type(w, "connections.add.credential-path", "vault/crm-cred")) << w.log();
  ASSERT_TRUE(w.click("connections.add.submit")) << w.log();
  ASSERT_TRUE(shows(w, kCard + "name", "CRM")) << w.log();
  EXPECT_TRUE(shows(w, kCard + "paths", "Discovery path: set on the host \xC2\xB7 credential reference: set on the host"))
      << w.log();
  const auto added = stored_connection(store, [](const nlohmann::json&) { return true; });
  ASSERT_TRUE(added.is_object()) << read_file(store);
  EXPECT_EQ(added["discoveryPath"], "discovery/crm-ref");
  EXPECT_EQ(added["credentialPath"], "vault/crm-cred");

  // The agent list: one click opens it, one click on Scout's entry chooses Scout.
  EXPECT_TRUE(shows(w, kCard + "regrant", "disabled")) << w.log();
  ASSERT_TRUE(w.click(kCard + "agent")) << w.log();
  ASSERT_TRUE(wait_for_control(w.program, kCard + "agent.7", 20s)) << w.log();
  EXPECT_TRUE(w.screenshot("connection-agents-gui-list.png"));  // "Builder · active", "Scout · active"
  ASSERT_TRUE(w.click(kCard + "agent.20")) << w.log();
  EXPECT_TRUE(w.screenshot("connection-agents-gui-chosen.png"));
  ASSERT_TRUE(w.click(kCard + "deny")) << w.log();
  EXPECT_TRUE(shows(w, kCard + "regrant", "enabled")) << w.log();
  const auto denied = stored_connection(store, [](const nlohmann::json& c) {
    return c["deniedAgents"].is_array() && !c["deniedAgents"].empty();
  });
  ASSERT_TRUE(denied.is_object()) << read_file(store);
  EXPECT_EQ(denied["deniedAgents"], nlohmann::json({20})) << read_file(store);

  // The agents still run: closing asks first, and "Stop and exit" ends it and the sidecar.
  ASSERT_TRUE(w.request_close());
  ASSERT_TRUE(w.click("exit.stop-and-exit")) << w.log();
  EXPECT_TRUE(w.program.wait_exit(30s)) << w.log();
  fs::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
