// The host's application connections administered from the viewer computer's window: the
// host runs the build's sidecar bundle with the test Loomwright module; the viewer opens
// the host's workspace, then its Connections tab, and adds, pairs, disconnects and tries a
// wrong token there, one click per control. Each step is answered by a host receipt, and
// the connection lands in the host's connection file without any token.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/sidecar_bundle.h"
#include "gui/two_computers.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

const std::string kCard = "connections.card.crm.";
const std::string kApplied =
    "Completed: Host application owner operation completed and its metadata persistence settled";

// Waits until the viewer's newest window text holds `text` at least `times` times.
bool shows_times(const RunningProgram& p, const std::string& text, std::size_t times, std::chrono::milliseconds bound) {
  return wait_for_newest_text(p, "remote-window", [&](const std::string& t) { return count(t, text) >= times; }, bound)
      .has_value();
}

// The panel is taller than the window: as a person would, scrolls the wheel over it until
// the control lies inside the panel's visible part (beneath the tab strip, above the
// receipts and the status bar), each turn waiting until the control moved.
bool scroll_to(WindowSession& w, const std::string& control) { return scroll_into_sight(w, control, {180, 170}); }

// One click on a control of the panel, once it is in sight.
bool press(WindowSession& w, const std::string& control) { return scroll_to(w, control) && w.click(control); }

// Types into a field of the panel, once it is in sight (type_into_field).
bool type_into(WindowSession& w, const std::string& control, const std::string& text,
               const std::optional<std::string>& holds = std::nullopt) {
  return press(w, control) && type_into_field(w, control, text, holds);
}

// The host's stored record of "crm", once there is one.
nlohmann::json stored_crm(const fs::path& store) {
  nlohmann::json found;
  eventually(
      [&] {
        auto document = nlohmann::json::parse(read_file(store), nullptr, false);
        if (!document.is_object() || !document["connections"].is_array()) return false;
        for (const auto& c : document["connections"])
          if (c.value("connectionId", "") == "crm") {
            found = c;
            return true;
          }
        return false;
      },
      100ms);
  return found;
}

TEST(RemoteConnectionsWindow, AViewerAddsPairsAndDisconnectsAHostConnection) {
  const fs::path bundle_base =
      fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / ("remote-connections-bundle-" + std::to_string(getpid()));
  fs::remove_all(bundle_base);
  const fs::path bundle = make_sidecar_bundle(bundle_base, true);
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-connections", {.host_env = sidecar_bundle_env(bundle)}));
  const fs::path store = two.computers->host.root / "config" / "application-connections-v1.json";
  Started& host = *two.host;
  Started& viewer = *two.viewer;
  const RunningProgram& v = viewer.program;

  ASSERT_TRUE(viewer.click("remote-tab-connections")) << viewer.log();
  ASSERT_TRUE(shows(v, "remote-window", {"Packaged sidecar and Loomwright are ready"}, 30s)) << text_of(v, "remote-window");

  // Added from the viewer, listed from the host's document.
  ASSERT_TRUE(type_into(viewer, "connections.add.connection-id", "crm")) << viewer.log();
  ASSERT_TRUE(type_into(viewer, "connections.add.display-name", "CRM")) << viewer.log();
  ASSERT_TRUE(type_into(viewer, "connections.add.rerari-key", "fake:crm")) << viewer.log();
  ASSERT_TRUE(type_into(viewer, "connections.add.capabilities", " read, ,write, read")) << viewer.log();
  ASSERT_TRUE(press(viewer, "connections.add.submit")) << viewer.log();
  ASSERT_TRUE(shows(v, "remote-window",
                    {"Queued: Host registered disconnected connection metadata", "| CRM |", "| disconnected |",
                     "| 0 active session(s) |", "requested capabilities: read, write, read"},
                    60s))
      << text_of(v, "remote-window");
  const nlohmann::json added = stored_crm(store);
  ASSERT_TRUE(added.is_object()) << read_file(store);
  EXPECT_EQ(added.size(), 12u);
  EXPECT_EQ(added["displayName"], "CRM");
  EXPECT_EQ(added["requestedCapabilities"], nlohmann::json({"read", "write", "read"}));

  // Paired with the module's token: the host's sidecar accepts it.
  ASSERT_TRUE(press(viewer, kCard + "pair-section")) << viewer.log();
  ASSERT_TRUE(type_into(viewer, kCard + "endpoint", "https://host.example/pair")) << viewer.log();
  ASSERT_TRUE(type_into(viewer, kCard + "token", "loom-token-1", hidden("loom-token-1"))) << viewer.log();
  ASSERT_TRUE(press(viewer, kCard + "pair")) << viewer.log();
  ASSERT_TRUE(shows(v, "remote-window", {kApplied, "| connected |", "crm \xC2\xB7 accepted \xC2\xB7 Application pair completed"},
                    60s))
      << text_of(v, "remote-window");
  ASSERT_TRUE(press(viewer, kCard + "pair-section")) << viewer.log();  // folded away again

  // Disconnected, then a wrong token is refused by the host's sidecar.
  ASSERT_TRUE(press(viewer, kCard + "disconnect")) << viewer.log();
  ASSERT_TRUE(shows_times(v, kApplied, 2, 60s)) << text_of(v, "remote-window");
  ASSERT_TRUE(shows(v, "remote-window", {"| disconnected |"}, 30s)) << text_of(v, "remote-window");
  ASSERT_TRUE(press(viewer, kCard + "pair-section")) << viewer.log();
  ASSERT_TRUE(type_into(viewer, kCard + "token", "planted-pair-token-5150", hidden("planted-pair-token-5150"))) << viewer.log();
  ASSERT_TRUE(press(viewer, kCard + "pair")) << viewer.log();
  EXPECT_TRUE(shows(v, "remote-window", {"Refused: loom/pairing_rejected: Pairing token was not accepted",
                                       "| Application sidecar rejected connection |", "| failed |"}, 60s))
      << text_of(v, "remote-window");
  EXPECT_TRUE(viewer.screenshot("remote-connections-gui.png"));

  // Neither token is in either program's error output, trace included, nor in the file.
  for (const std::string& token : {std::string("loom-token-1"), std::string("planted-pair-token-5150")}) {
    EXPECT_EQ(host.log().find(token), std::string::npos) << token;
    EXPECT_EQ(viewer.log().find(token), std::string::npos) << token;
    EXPECT_EQ(read_file(store).find(token), std::string::npos) << token;
  }
  expect_no_secrets(host.log());
  expect_no_secrets(viewer.log());
  fs::remove_all(bundle_base);
}

}  // namespace
}  // namespace kestrane::testing
