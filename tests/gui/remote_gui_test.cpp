// Two real programs of one account under Xvfb, each on its own candidate profile and both
// on one throw-away keyring (this program runs under tests/fixtures/signin/with-keyring.sh):
// the host computer shares a workspace, the viewer computer opens it from its side panel.
// Both sign in to the fake account service (headless Chromium), which serves the fake
// discovery service; the fake signalling gateway follows what they enrolled and
// registered, and ICE gathers on loopback alone.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "discovery/discovery_support.h"
#include "gui/signin_scene.h"
#include "gui/trace.h"
#include "gui/window_session.h"
#include "remote/gateway_support.h"
#include "support/coturn.h"
#include "support/temp_dir.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

struct Started : WindowSession {
  explicit Started(const SignInScene& scene) : WindowSession(scene.args(), scene.env, kCandidateTitle) {}
};

std::string text_of(const RunningProgram& p, const std::string& key) { return trace_text(p, key).value_or(""); }

// Waits until the newest text under `key` holds every one of `texts` and none of `gone`.
bool shows(const RunningProgram& p, const std::string& key, const std::vector<std::string>& texts,
           std::chrono::milliseconds bound, const std::vector<std::string>& gone = {}) {
  return wait_for_newest_trace(
             p,
             [&](const std::string& l) {
               if (l.rfind("text " + key + " ", 0) != 0) return false;
               for (const auto& t : texts)
                 if (l.find(t) == std::string::npos) return false;
               for (const auto& t : gone)
                 if (l.find(t) != std::string::npos) return false;
               return true;
             },
             bound)
      .has_value();
}

// Signed in (the account entry's panel says so) and sharing this computer's workspaces:
// each step is taken in every window before waiting on any.
void sign_in_and_share(const std::vector<WindowSession*>& windows) {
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

// The account's two computers: "Host box" shares "alpha-repo" with administration on,
// "Viewer box" shares "gamma-site"; both profiles exist and name the fakes.
struct TwoComputers {
  fs::path tmp;
  signin::testing::FakeAccountService fake;
  remote::testing::FakeGateway gateway;
  std::vector<std::string> ice_env;  // the ICE servers and relay policy both programs run with
  SignInScene host, viewer;

  // Without `ice` the programs have no ICE server and connect directly.
  explicit TwoComputers(const std::string& name,
                        std::vector<std::string> ice = {"CORVANE_WORKSPACE_ICE_SERVERS_JSON=[]"})
      : tmp(make_tmp(name)),
        fake(tmp),
        gateway(remote::testing::GatewayDirectory{fake.issuer(), fake.ca_file(), fake.ca_file(), fake.key_file()}),
        ice_env(std::move(ice)),
        host(name + "-host", fake, env("Host box")),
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
        << workspaces_document(viewer.base / "projects", {{1, "gamma-site"}});
  }
  ~TwoComputers() {
    std::error_code ec;
    fs::remove_all(host.base, ec);
    fs::remove_all(viewer.base, ec);
    fs::remove_all(tmp, ec);
  }

  std::vector<std::string> env(const std::string& computer) const {
    std::vector<std::string> out{"CORVANE_COMPUTER_NAME=" + computer,
                                 "CORVANE_WORKSPACE_GATEWAY_URL=" + gateway.address()};
    out.insert(out.end(), ice_env.begin(), ice_env.end());
    return out;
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
    ASSERT_TRUE(v.text_matches("discovery-side-panel ", [](const std::string& l) {
      return l.find("alpha-repo \xC2\xB7 Host box") != std::string::npos &&
             l.find("alpha-repo \xC2\xB7 Host box (disabled)") == std::string::npos;
    }, 60s)) << text_of(v.program, "discovery-side-panel");
    ASSERT_TRUE(v.click("remote-row-" + id)) << v.log();
  }
};

const std::string kDirect = "Connected directly";
const std::string kConnected = "Remote \xC2\xB7 " + kDirect;

// The statuses the viewer's trace wrote for its views, in order ("key: status").
std::vector<std::string> traced_statuses(const RunningProgram& p) {
  std::vector<std::string> out;
  for (const auto& line : trace_lines(p))
    if (line.rfind("text remote-status ", 0) == 0) out.push_back(line.substr(19));
  return out;
}

// What no program may write to its standard error: an IPv4 address (outside the agent
// trace's copies of window texts: the sign-in panel shows the service's configured
// address), a session id, an access or refresh token of the account service.
void expect_no_secrets(const std::string& err) {
  static const std::regex ipv4(R"(\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b)");
  static const std::regex token(R"(\b(at|rt)-[A-Za-z0-9_-]{32}\b)");
  std::istringstream lines(err);
  std::size_t connection_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("agent-trace ", 0) == 0) continue;
    connection_lines += line.rfind("Workspace trace ", 0) == 0 ? 1 : 0;
    std::smatch m;
    EXPECT_FALSE(std::regex_search(line, m, ipv4)) << line;
  }
  EXPECT_GT(connection_lines, 0u);  // the connection's trace was there to look at
  std::smatch m;
  EXPECT_EQ(err.find("sess-"), std::string::npos);
  EXPECT_FALSE(std::regex_search(err, m, token)) << m.str();
}

// Both programs signed in and sharing; the viewer opens the host's workspace with one
// click on its side-panel row and sees the host's rooms over `route`.
void connect(TwoComputers& computers, WindowSession& host, WindowSession& viewer, const std::string& route = kDirect) {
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

TEST(RemoteWindow, AKilledHostLeavesTheLastSynchronizedViewAndARestartedHostReconnects) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-restart");
  std::optional<Started> host(std::in_place, computers.host);
  Started viewer(computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, *host, viewer));

  // The host's own window: the sign-in left it on the settings page; one click on the
  // header's way back brings its campus, which draws its rooms.
  host->input->raise();
  ASSERT_TRUE(host->click("header-campus")) << host->log();
  ASSERT_TRUE(host->page_is("campus")) << host->log();
  ASSERT_TRUE(host->text_is("campus-rooms", R"("[\"Build\",\"Review\",\"Research\"]")")) << host->log();

  // The host's workspace document draws its rooms; with its administration on, a new room
  // is one click once it is named.
  viewer.input->raise();
  ASSERT_TRUE(shows(viewer.program, "remote-window",
                    {"| Create room | Room: Build | Room: Review | Room: Research"}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("remote-room-name")) << viewer.log();
  viewer.input->type("Deploy");
  ASSERT_TRUE(viewer.click("remote-create-room")) << viewer.log();
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Completed: Host room created", "Room: Deploy"}, 30s))
      << text_of(viewer.program, "remote-window");
  // The host saved it in its settings and its campus draws it.
  EXPECT_TRUE(eventually([&] {
    return read_file(computers.host.root / "config" / "workspaces.json").find("\"Deploy\"") != std::string::npos;
  }, 100ms));
  EXPECT_TRUE(host->text_is("campus-rooms", R"("[\"Build\",\"Review\",\"Research\",\"Deploy\"]")", 30s))
      << text_of(host->program, "campus-rooms");

  // On the host, the third room is renamed through its campus editor, as its user does it:
  // the room's "•••", the name field emptied and typed, "Save name".
  host->input->raise();
  ASSERT_TRUE(host->click("room-edit-2")) << host->log();
  ASSERT_TRUE(host->click("room-editor-name")) << host->log();
  host->input->clear_field();
  host->input->type("Lab");
  ASSERT_TRUE(host->click("room-editor-save")) << host->log();
  EXPECT_TRUE(host->text_is("campus-rooms", R"("[\"Build\",\"Review\",\"Lab\",\"Deploy\"]")", 30s))
      << text_of(host->program, "campus-rooms");
  // The rename arrives in the viewer, in place of the old name.
  EXPECT_TRUE(shows(viewer.program, "remote-view", {"Room: Build | Room: Review", "Room: Lab", "Room: Deploy"}, 30s,
                    {"Room: Research"}))
      << text_of(viewer.program, "remote-view");

  // The host is killed: the view keeps what it synchronized last, sending disabled.
  const std::string host_err = host->log();
  ASSERT_EQ(::kill(host->program.pid(), SIGKILL), 0);
  host.reset();
  EXPECT_TRUE(shows(viewer.program, "remote-window",
                    {"Remote \xC2\xB7 Reconnecting\xE2\x80\xA6 Last synchronized view", "Room: Deploy",
                     "| Create room (disabled) |"},
                    90s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(viewer.program, "remote-view", {"Room: Build | Room: Review | Room: Lab"}, 5s))
      << text_of(viewer.program, "remote-view");

  // Started again, the host comes back with a new incarnation and the view reconnects.
  host.emplace(computers.host);
  ASSERT_TRUE(host->geometry) << host->log();
  EXPECT_TRUE(shows(viewer.program, "remote-window", {kConnected, "| Create room | Room: Build", "Room: Deploy"}, 90s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(host->program, "remote-viewers", {"host sessions=1"}, 30s))
      << text_of(host->program, "remote-viewers");

  expect_no_secrets(host_err);
  expect_no_secrets(host->log());
  expect_no_secrets(viewer.log());
}

TEST(RemoteWindow, ASigkilledViewerFreesTheHostsSession) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-viewer-killed");
  Started host(computers.host);
  std::optional<Started> viewer(std::in_place, computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, host, *viewer));
  ASSERT_EQ(::kill(viewer->program.pid(), SIGKILL), 0);
  viewer.reset();
  // No one closes the session for it: the host notices the peer is gone and frees its place.
  EXPECT_TRUE(shows(host.program, "remote-viewers", {"host sessions=0"}, 90s)) << text_of(host.program, "remote-viewers");
  expect_no_secrets(host.log());
}

// With the relay forced, both programs reach each other through a TURN server of the
// test's on loopback, and neither writes its credentials anywhere.
TEST(RemoteWindow, AForcedRelayConnectsThroughTheTurnServerAndKeepsItsCredentialsOutOfTheLogs) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TempDir dir("remote-window-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  TwoComputers computers("remote-relay", {"CORVANE_WORKSPACE_ICE_SERVERS_JSON=" + turn.ice_servers_json(),
                                          "CORVANE_WORKSPACE_FORCE_RELAY=1"});
  Started host(computers.host);
  Started viewer(computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, host, viewer, "Connected via relay"));
  // Both ends allocated their relay address on the server.
  EXPECT_TRUE(eventually([&] {
    const std::string log = turn.log();
    std::size_t allocations = 0;
    for (std::size_t at = log.find("ALLOCATE processed, success"); at != std::string::npos;
         at = log.find("ALLOCATE processed, success", at + 1))
      ++allocations;
    return allocations >= 2;
  })) << turn.log();

  for (const WindowSession* program : {&host, &viewer}) {
    const std::string err = program->log();
    expect_no_secrets(err);
    // The password as configured and as the stack's server address carries it, escaped.
    EXPECT_EQ(err.find(Coturn::kPassword), std::string::npos);
    EXPECT_EQ(err.find("relay%3Apass%40word"), std::string::npos);
    EXPECT_EQ(err.find(std::string("\"username\":\"") + Coturn::kUser), std::string::npos);
  }
}

}  // namespace
}  // namespace kestrane::testing
