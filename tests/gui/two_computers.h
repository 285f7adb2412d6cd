// Two real programs of one account under Xvfb, each on its own candidate profile and both
// on one throw-away keyring (the test program runs under tests/fixtures/signin/with-keyring.sh):
// the host computer shares a workspace, the viewer computer opens it from its side panel.
// Both sign in to the fake account service (headless Chromium), which serves the fake
// discovery service; the fake signalling gateway follows what they enrolled and
// registered, and ICE gathers on loopback alone.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/discovery_support.h"
#include "gui/secret_scan.h"
#include "gui/signin_scene.h"
#include "gui/trace.h"
#include "gui/window_session.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "remote/gateway_support.h"

namespace kestrane::testing::two_computers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

struct Started : WindowSession {
  explicit Started(const SignInScene& scene) : WindowSession(scene.args(), scene.env, kCandidateTitle) {}
};

inline std::string text_of(const RunningProgram& p, const std::string& key) { return trace_text(p, key).value_or(""); }

// Waits until the newest text under `key` holds every one of `texts` and none of `gone`:
// a text the key held before and has left does not count, so a state that went and came
// back is seen only once it is back.
inline bool shows(const RunningProgram& p, const std::string& key, const std::vector<std::string>& texts,
                  std::chrono::milliseconds bound, const std::vector<std::string>& gone = {}) {
  return newest_text_holds(p, key, texts, bound, gone);
}

// Signed in (the account entry's panel says so) and sharing this computer's workspaces:
// each step is taken in every window before waiting on any.
inline void sign_in_and_share(const std::vector<WindowSession*>& windows) {
  for (WindowSession* s : windows) {
    s->input->raise();
    ASSERT_TRUE(s->click("account-entry")) << s->log();
  }
  for (WindowSession* s : windows) {
    ASSERT_TRUE(shows(s->program, "signin-panel", {"| Signed in"}, 90s)) << s->log();
    ASSERT_TRUE(shows(s->program, "discovery-view", {"Local work continues normally while sharing is off."}, 60s))
        << text_of(s->program, "discovery-view");
  }
  for (WindowSession* s : windows) {
    s->input->raise();
    ASSERT_TRUE(s->click("discovery-availability")) << s->log();
  }
  for (WindowSession* s : windows)
    ASSERT_TRUE(shows(s->program, "discovery-view", {"Discovery is live"}, 60s)) << text_of(s->program, "discovery-view");
}

// The account's two computers: "Host box" shares "alpha-repo" (rooms Build, Review and
// Research) with administration on, "Viewer box" shares "gamma-site" (rooms Build and
// Review: a count of rooms tells the two apart); both profiles exist and name the fakes. The host's
// program gets `host_env` besides; both get `ice`, the ICE servers and relay policy (by
// default no ICE server: they connect directly).
struct TwoComputers {
  fs::path tmp;
  signin::testing::FakeAccountService fake;
  remote::testing::FakeGateway gateway;
  std::vector<std::string> ice_env;
  SignInScene host, viewer;

  explicit TwoComputers(const std::string& name, const std::vector<std::string>& host_env = {},
                        std::vector<std::string> ice = {"CORVANE_WORKSPACE_ICE_SERVERS_JSON=[]"})
      : tmp(make_tmp(name)),
        fake(tmp),
        gateway(remote::testing::GatewayDirectory{fake.issuer(), fake.ca_file(), fake.ca_file(), fake.key_file()}),
        ice_env(std::move(ice)),
        host(name + "-host", fake, joined(env("Host box"), host_env)),
        viewer(name + "-viewer", fake, env("Viewer box")) {
    // Leases of ten minutes: a host killed stays listed online, as it would for a while.
    discovery::testing::discovery_knobs(fake, R"({"lease_ms":600000,"heartbeat_after_ms":590000})");
    {
      // The first start makes each profile.
      Started first_host(host), first_viewer(viewer);
      EXPECT_TRUE(first_host.geometry) << first_host.log();
      EXPECT_TRUE(first_viewer.geometry) << first_viewer.log();
    }
    for (SignInScene* scene : {&host, &viewer}) {
      scene->name_the_service(fake);
      std::ofstream(scene->root / "config" / "remote-network.json") << R"({"ice_local_addresses":["127.0.0.1"]})";
    }
    std::ofstream(host.root / "config" / "workspaces.json")
        << workspaces_document(host.base / "projects", {{1, "alpha-repo"}}, true);
    std::ofstream(viewer.root / "config" / "workspaces.json")
        << workspaces_document(viewer.base / "projects", {{1, "gamma-site"}}, false, {"Build", "Review"});
  }
  ~TwoComputers() {
    std::error_code ec;
    fs::remove_all(host.base, ec);
    fs::remove_all(viewer.base, ec);
    fs::remove_all(tmp, ec);
  }

  std::vector<std::string> env(const std::string& computer) const {
    return joined({"CORVANE_COMPUTER_NAME=" + computer, "CORVANE_WORKSPACE_GATEWAY_URL=" + gateway.address()},
                  ice_env);
  }
  static std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  static fs::path make_tmp(const std::string& name) {
    const fs::path p = fs::path(KESTRANE_BINARY_DIR) / "gui-tests" / (name + "-fake-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
  }

  // The directory's id of the host's workspace, once the host registered it.
  std::string hosted_workspace_id() const {
    const auto state = nlohmann::json::parse(discovery::testing::fake_call(fake, "GET", "/test/discovery/state"),
                                             nullptr, false);
    if (!state.is_object()) return {};
    for (const auto& [subject, account] : state.items())
      for (const auto& w : account["workspaces"])
        if (w["displayName"] == "alpha-repo" && w["published"] == true) return w["id"].get<std::string>();
    return {};
  }

  // The viewer's side panel offers the host's workspace; one click opens its view.
  void open_view(WindowSession& v) {
    const std::string id = hosted_workspace_id();
    ASSERT_FALSE(id.empty()) << discovery::testing::fake_call(fake, "GET", "/test/discovery/state");
    v.input->raise();
    ASSERT_TRUE(shows(v.program, "discovery-side-panel", {"alpha-repo \xC2\xB7 Host box"}, 60s,
                      {"alpha-repo \xC2\xB7 Host box (disabled)"}))
        << text_of(v.program, "discovery-side-panel");
    ASSERT_TRUE(v.click("remote-row-" + id)) << v.log();
  }
};

inline const std::string kDirect = "Connected directly";
inline const std::string kConnected = "Remote \xC2\xB7 " + kDirect;

// The statuses the viewer's trace wrote for its views, in order ("key: status").
inline std::vector<std::string> traced_statuses(const RunningProgram& p) {
  std::vector<std::string> out;
  for (const auto& line : trace_lines(p))
    if (line.rfind("text remote-status ", 0) == 0) out.push_back(line.substr(19));
  return out;
}

// What no program may write to its standard error (gui/secret_scan.h), the secrets read
// from the keyring both programs keep theirs in, which the test set up.
inline void expect_no_secrets(const std::string& err) {
  const std::vector<std::string> secrets = secret_scan::keyring_secrets();
  EXPECT_FALSE(secrets.empty()) << "the keyring held no secret to look for";
  secret_scan::expect_clean(err, secrets);
}

// Both programs signed in and sharing; the viewer opens the host's workspace with one
// click on its side-panel row and sees the host's rooms over `route`.
inline void connect(TwoComputers& computers, WindowSession& host, WindowSession& viewer,
                    const std::string& route = kDirect) {
  ASSERT_TRUE(host.geometry) << host.log();
  ASSERT_TRUE(viewer.geometry) << viewer.log();
  ASSERT_NO_FATAL_FAILURE(sign_in_and_share({&host, &viewer}));
  ASSERT_NO_FATAL_FAILURE(computers.open_view(viewer));
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"Remote \xC2\xB7 " + route, "| Team"}, 60s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(shows(viewer.program, "remote-view",
                    {"alpha-repo | " + route + " | Room: Build | Room: Review | Room: Research"}, 30s))
      << text_of(viewer.program, "remote-view");
  // The view synchronized the host's records before it said it was connected.
  const auto statuses = traced_statuses(viewer.program);
  const auto at = [&](const std::string& status) {
    return std::find_if(statuses.begin(), statuses.end(),
                        [&](const std::string& s) { return s.ends_with(": " + status + "\""); });
  };
  const auto synchronizing = at("Synchronizing\xE2\x80\xA6");
  EXPECT_NE(synchronizing, statuses.end()) << ::testing::PrintToString(statuses);
  EXPECT_LT(synchronizing, at(route)) << ::testing::PrintToString(statuses);
  EXPECT_LT(at("Connecting\xE2\x80\xA6"), synchronizing) << ::testing::PrintToString(statuses);
  // The viewer holds one of the host's sessions.
  ASSERT_TRUE(shows(host.program, "remote-viewers", {"host sessions=1"}, 30s)) << text_of(host.program, "remote-viewers");
}

// What a two-computer test sets before its programs start: the host program's environment
// besides, both programs' ICE servers and relay policy, the route the view comes up over,
// and what it puts in place once both profiles exist (files, PATH, fake agents).
struct Options {
  std::vector<std::string> host_env;
  std::vector<std::string> ice{"CORVANE_WORKSPACE_ICE_SERVERS_JSON=[]"};
  std::string route = kDirect;
  std::function<void(TwoComputers&)> prepare;
};

// How every two-computer window test opens: under the display and the keyring it needs,
// the two computers made, both programs started, signed in and sharing, and the viewer's
// view of the host's workspace open. Each step asserts (call it in ASSERT_NO_FATAL_FAILURE);
// a test may stop either program and start it again on its computer.
struct Connected {
  std::optional<TwoComputers> computers;
  std::optional<Started> host, viewer;

  // The computers alone, for a test that starts its programs itself.
  void make(const std::string& name, const Options& options = {}) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
    computers.emplace(name, options.host_env, options.ice);
    if (options.prepare) {
      ASSERT_NO_FATAL_FAILURE(options.prepare(*computers));
    }
  }
  void open(const std::string& name, const Options& options = {}) {
    ASSERT_NO_FATAL_FAILURE(make(name, options));
    host.emplace(computers->host);
    viewer.emplace(computers->viewer);
    ASSERT_NO_FATAL_FAILURE(connect(*computers, *host, *viewer, options.route));
  }
};

// Gives the host's program the scripted ACP agent as its OpenCode (a program of that name
// first on its PATH), playing `scenario`; `env` (as "NAME=value ") goes before it. Returns
// the agent's log. Fails the test when node is missing.
inline void install_fake_opencode(TwoComputers& computers, const std::string& scenario, fs::path& agent_log,
                                  const std::string& env = "") {
  const auto node = platform::find_executable(
      "node", platform::env_block_value(platform::current_environment(), "PATH").value_or("/usr/bin:/bin"));
  ASSERT_TRUE(node) << "node is missing";
  const fs::path bin = computers.tmp / "bin";
  agent_log = computers.tmp / "acp.log";
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "opencode");
    script << "#!/bin/sh\n" << env << "exec '" << node->string() << "' '" << KESTRANE_SOURCE_DIR
           << "/tests/fixtures/acp/fake_acp_agent.js' " << scenario << " '" << agent_log.string() << "' acp\n";
  }
  fs::permissions(bin / "opencode", fs::perms::owner_all);
  for (std::string& e : computers.host.env)
    if (e.rfind("PATH=", 0) == 0) e = "PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin";
}

// The host starts an agent of `provider` (its launcher name, as "codex") in its first
// room, Build, with one click each, once the program has located the provider's CLI.
inline void start_agent_in_first_room(WindowSession& host, const std::string& provider) {
  host.input->raise();
  ASSERT_TRUE(host.click("header-campus")) << host.log();
  ASSERT_TRUE(wait_for_trace(host.program, [&](const std::string& l) {
    return l.rfind("located ", 0) == 0 && l.find(provider) != std::string::npos;
  }, std::chrono::seconds(30))) << host.log();
  ASSERT_TRUE(host.click("add-agent")) << host.log();
  ASSERT_TRUE(host.click("launcher-" + provider)) << host.log();
  ASSERT_TRUE(shows(host.program, "campus-agents", {" @ Build"}, 60s)) << text_of(host.program, "campus-agents");
}

// Where a control counts as in sight: below `top` and more than `bottom` above the
// window's foot; the wheel turns at `x` (the window's middle when negative).
struct SightLines {
  float top = 0;
  float bottom = 0;
  float x = -1;
};

// A panel taller than the window: as a person would, turns the wheel until the control
// lies in sight, each turn waiting until it moved.
inline bool scroll_into_sight(WindowSession& w, const std::string& control, const SightLines& sight) {
  const std::string prefix = "control " + control + " ";
  const float height = static_cast<float>(w.geometry->height);
  for (int turn = 0; turn < 30; ++turn) {
    auto rect = wait_for_control(w.program, control, std::chrono::seconds(20));
    if (!rect) return false;
    const float top = (*rect)[1], bottom = top + (*rect)[3];
    if (top > sight.top && bottom < height - sight.bottom) return true;
    const std::optional<std::string> placed = wait_for_newest_trace(
        w.program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, std::chrono::seconds(1));
    const int x = sight.x < 0 ? w.geometry->width / 2 : static_cast<int>(sight.x);
    const int y = sight.x < 0 ? w.geometry->height / 2
                              : static_cast<int>(std::clamp((*rect)[1], sight.top + 30, height - sight.bottom - 40));
    if (top <= sight.top) w.input->scroll_up(x, y, 2);
    else w.input->scroll_down(x, y, 2);
    (void)wait_for_newest_trace(
        w.program, [&](const std::string& l) { return l.rfind(prefix, 0) == 0 && l != placed.value_or(""); },
        std::chrono::seconds(5));
  }
  return false;
}

// How long a step took, in the test's output and its XML report (no bound: the waits carry
// the generous ones a loaded machine needs).
inline void report_seconds(const char* name, std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("%s=%.2f\n", name, seconds);
  ::testing::Test::RecordProperty(name, std::to_string(seconds));
}

}  // namespace kestrane::testing::two_computers
