// How a signed-in program ends beside the work its own threads do (tests/gui/two_computers.h):
// closed while the WebRTC stack makes its certificate, or while the discovery worker waits
// for the service, it ends at once without running its exit handlers beside that work (the
// tests' preloaded library, tests/fixtures/exit-hold, holds the call for good and notes
// whether the exit handlers ran while it did); and a viewer's end still sends the close it
// owes the gateway for its open session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gui/two_computers.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

// One call of one thread of the program, held for good by the preloaded library, and what
// the library noted about it.
struct HeldCall {
  fs::path dir;
  std::string call;  // "RSA_generate_key_ex@webrtc-glib"

  HeldCall(const std::string& name, std::string held) : call(std::move(held)) {
    dir = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-hold-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~HeldCall() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::vector<std::string> env() const {
    return {"LD_PRELOAD=" + std::string(EXIT_HOLD_LIBRARY), "KESTRANE_TEST_HOLD=" + call,
            "KESTRANE_TEST_HOLD_DIR=" + dir.string()};
  }
  bool held(std::chrono::milliseconds bound) const {
    return eventually([&] { return fs::exists(dir / "held"); }, 20ms, bound);
  }
  // What the library wrote when the exit handlers or its finaliser ran while it held the
  // call ("atexit", "fini"); empty when they never did.
  std::string exit_handlers_ran() const { return read_file(dir / "exit"); }
};

// Signed in, with "Discovery is live" not waited for: the held call may stand before it.
void sign_in_and_tick_sharing(WindowSession& s) {
  s.input->raise();
  ASSERT_TRUE(s.click("account-entry")) << s.log();
  ASSERT_TRUE(shows(s.program, "signin-panel", {"| Signed in"}, 90s)) << s.log();
  ASSERT_TRUE(shows(s.program, "discovery-view", {"Local work continues normally while sharing is off."}, 60s))
      << text_of(s.program, "discovery-view");
  ASSERT_TRUE(s.click("discovery-availability")) << s.log();
}

struct HeldCase {
  const char* name;
  const char* call;
  // Sharing comes up before the call is made: the WebRTC stack starts with the host
  // binding that follows "Discovery is live".
  bool live_first;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.call; }

class HeldWork : public ::testing::TestWithParam<HeldCase> {};

// The window's close while a thread of the program is in the middle of its outside work:
// the program ends at once with status 0 and no exit handler runs while the work is held.
TEST_P(HeldWork, AProgramClosedMidWayEndsAtOnceWithoutItsExitHandlers) {
  const HeldCase& c = GetParam();
  HeldCall held(c.name, c.call);
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.make(c.name, Options{.host_env = held.env()}));
  Started host(two.computers->host);
  ASSERT_TRUE(host.geometry) << host.log();
  if (c.live_first) {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_share({&host}));
  } else {
    ASSERT_NO_FATAL_FAILURE(sign_in_and_tick_sharing(host));
  }
  // A fresh profile's first start of GStreamer scans every plugin before the certificate.
  ASSERT_TRUE(held.held(120s)) << "the call " << c.call << " was never made\n" << host.log();
  if (!c.live_first) {
    EXPECT_FALSE(newest_text_holds(host.program, "discovery-view", {"Discovery is live"}, 0ms))
        << "the held request is the one the worker waits for";
  }

  const auto asked = std::chrono::steady_clock::now();
  const auto status = host.close(20s);
  ASSERT_TRUE(status) << "the program did not end\n" << host.log();
  report_seconds("close_while_held_s", std::chrono::steady_clock::now() - asked);
  EXPECT_EQ(*status, 0) << host.log();
  EXPECT_EQ(held.exit_handlers_ran(), "") << "the exit handlers ran beside " << c.call;
}

INSTANTIATE_TEST_SUITE_P(
    RemoteExitWindow, HeldWork,
    ::testing::Values(HeldCase{"exit-certificate", "RSA_generate_key_ex@webrtc-glib", true},
                      HeldCase{"exit-discovery", "curl_easy_perform@workspace-disco", false}),
    [](const ::testing::TestParamInfo<HeldCase>& info) {
      return std::string(info.param.live_first ? "TheWebRtcStacksCertificate" : "TheDiscoveryWorkersRequest");
    });

// The gateway's request lines ("REQUEST <ms> <device> <action> <id> <status>") of one
// device's closes.
std::vector<std::string> closes_of(remote::testing::FakeGateway& gateway, const std::string& device) {
  std::vector<std::string> out;
  for (const auto& line : gateway.requests()) {
    std::istringstream words(line);
    std::string w, t, who, action;
    words >> w >> t >> who >> action;
    if (who == device && action == "close") out.push_back(line);
  }
  return out;
}

// The id the account service gave the computer named `name` as it enrolled.
std::string device_id(const TwoComputers& computers, const std::string& name) {
  const auto state = nlohmann::json::parse(
      discovery::testing::fake_call(computers.fake, "GET", "/test/discovery/state"), nullptr, false);
  if (!state.is_object()) return {};
  for (const auto& [subject, account] : state.items())
    for (const auto& d : account["devices"])
      if (d.value("displayName", "") == name) return d["id"].get<std::string>();
  return {};
}

// A viewer's program closed with its view open: before it ends, its viewer runtime sends
// the close it owes the gateway for its session, and the gateway answers it; the program's
// end stays quick.
TEST(RemoteExitWindow, AViewersEndSendsTheCloseOfItsOpenSessionToTheGateway) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("exit-close"));
  TwoComputers& computers = *two.computers;
  const std::string viewer = device_id(computers, "Viewer box");
  ASSERT_FALSE(viewer.empty()) << discovery::testing::fake_call(computers.fake, "GET", "/test/discovery/state");
  const std::size_t before = closes_of(computers.gateway, viewer).size();

  const auto asked = std::chrono::steady_clock::now();
  const auto status = two.viewer->close(20s);
  ASSERT_TRUE(status) << "the viewer did not end\n" << two.viewer->log();
  report_seconds("viewer_close_s", std::chrono::steady_clock::now() - asked);
  EXPECT_EQ(*status, 0) << two.viewer->log();
  // The program has ended: a close it sent is in the gateway's log once read.
  std::vector<std::string> closes;
  EXPECT_TRUE(eventually([&] {
    closes = closes_of(computers.gateway, viewer);
    return closes.size() > before;
  }, 50ms, 10s)) << "no close reached the gateway\n" << two.viewer->log();
  ASSERT_GT(closes.size(), before);
  EXPECT_TRUE(closes.back().ends_with(" 200")) << closes.back();
  EXPECT_EQ(two.viewer->log().find("operation=close elapsed_ms=0 error=Unauthorized"), std::string::npos)
      << two.viewer->log();
  expect_no_secrets(two.viewer->log());
}

}  // namespace
}  // namespace kestrane::testing
