// A host computer and a viewer computer of one account (tests/gui/two_computers.h): the
// viewer's view of the host's workspace through a kill and a restart of either side, a room made
// on one side and renamed on the other, a host agent renamed and moved from the viewer's
// card, and a forced relay.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/two_computers.h"
#include "support/node_fake.h"
#include "support/coturn.h"
#include "support/temp_dir.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

TEST(RemoteWindow, AKilledHostLeavesTheLastSynchronizedViewAndARestartedHostReconnects) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-restart"));
  TwoComputers& computers = *two.computers;
  std::optional<Started>& host = two.host;
  Started& viewer = *two.viewer;

  // The host's own window: the sign-in left it on the settings page; one click on the
  // header's way back brings its campus, which draws its rooms.
  host->input->raise();
  ASSERT_TRUE(host->click("header-campus")) << host->log();
  ASSERT_TRUE(host->page_is("campus")) << host->log();
  ASSERT_TRUE(newest_text_is(host->program, "campus-rooms", R"("[\"Build\",\"Review\",\"Research\"]")", 20s)) << host->log();

  // The host's workspace document draws its rooms; with its administration on, a new room
  // is one click once it is named.
  viewer.input->raise();
  ASSERT_TRUE(shows(viewer.program, "remote-window",
                    {"| Create room | Room: Build | Room: Review | Room: Research"}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(click_and_type(viewer, "remote-room-name", "Deploy")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-create-room")) << viewer.log();
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Completed: Host room created", "Room: Deploy"}, 30s))
      << text_of(viewer.program, "remote-window");
  // The host saved it in its settings and its campus draws it.
  EXPECT_TRUE(eventually([&] {
    return read_file(computers.host.root / "config" / "workspaces.json").find("\"Deploy\"") != std::string::npos;
  }, 100ms));
  EXPECT_TRUE(newest_text_is(host->program, "campus-rooms", R"("[\"Build\",\"Review\",\"Research\",\"Deploy\"]")", 30s))
      << text_of(host->program, "campus-rooms");

  // On the host, the third room is renamed through its campus editor, as its user does it:
  // the room's "•••", the name field emptied and typed, "Save name".
  host->input->raise();
  ASSERT_TRUE(host->click("room-edit-2")) << host->log();
  ASSERT_TRUE(host->click("room-editor-name")) << host->log();
  ASSERT_TRUE(replace_field_text(*host, "room-editor-name", "Lab")) << host->log();
  ASSERT_TRUE(host->click("room-editor-save")) << host->log();
  EXPECT_TRUE(newest_text_is(host->program, "campus-rooms", R"("[\"Build\",\"Review\",\"Lab\",\"Deploy\"]")", 30s))
      << text_of(host->program, "campus-rooms");
  // The rename arrives in the viewer, in place of the old name.
  EXPECT_TRUE(shows(viewer.program, "remote-view", {"Room: Build | Room: Review", "Room: Lab", "Room: Deploy"}, 30s,
                    {"Room: Research"}))
      << text_of(viewer.program, "remote-view");

  // The host is killed: the view keeps what it synchronized last, sending disabled.
  const std::string host_err = host->log();
  const auto killed = std::chrono::steady_clock::now();
  host->program.expect_end(ProgramEnd::signal(SIGKILL));
  ASSERT_EQ(::kill(host->program.pid(), SIGKILL), 0);
  host.reset();
  // Nothing closes the channel for the host: the viewer notices the silence on its own.
  EXPECT_TRUE(shows(viewer.program, "remote-window",
                    {"Remote \xC2\xB7 Reconnecting\xE2\x80\xA6 Last synchronized view", "Room: Deploy",
                     "| Create room (disabled) |"},
                    90s))
      << text_of(viewer.program, "remote-window");
  const auto noticed = std::chrono::steady_clock::now();
  report_seconds("killed_host_noticed_s", noticed - killed);
  EXPECT_TRUE(shows(viewer.program, "remote-view", {"Room: Build | Room: Review | Room: Lab"}, 5s))
      << text_of(viewer.program, "remote-view");

  // Started again, the host comes back with a new incarnation and the view reconnects.
  const auto restarted = std::chrono::steady_clock::now();
  host.emplace(computers.host);
  ASSERT_TRUE(host->geometry) << host->log();
  const auto host_up = std::chrono::steady_clock::now();
  EXPECT_TRUE(shows(viewer.program, "remote-window", {kConnected, "| Create room | Room: Build", "Room: Deploy"}, 90s))
      << text_of(viewer.program, "remote-window");
  const auto back = std::chrono::steady_clock::now();
  report_seconds("restarted_host_window_up_s", host_up - restarted);
  report_seconds("restarted_host_view_back_s", back - host_up);
  EXPECT_TRUE(shows(host->program, "remote-viewers", {"host sessions=1"}, 30s))
      << text_of(host->program, "remote-viewers");

  expect_no_secrets(host_err);
  expect_no_secrets(host->log());
  expect_no_secrets(viewer.log());
}

TEST(RemoteWindow, ASigkilledViewerFreesTheHostsSession) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-viewer-killed"));
  Started& host = *two.host;
  std::optional<Started>& viewer = two.viewer;
  const auto killed = std::chrono::steady_clock::now();
  viewer->program.expect_end(ProgramEnd::signal(SIGKILL));
  ASSERT_EQ(::kill(viewer->program.pid(), SIGKILL), 0);
  viewer.reset();
  // No one closes the session for it: the host notices the peer is gone and frees its place.
  EXPECT_TRUE(shows(host.program, "remote-viewers", {"host sessions=0"}, 90s)) << text_of(host.program, "remote-viewers");
  report_seconds("killed_viewer_freed_s", std::chrono::steady_clock::now() - killed);
  expect_no_secrets(host.log());
}

// The host runs a Codex agent (the real Codex CLI against the loopback fake of the model
// API). The viewer renames it in its card and moves it to the second room: each is one
// command, answered by a receipt the viewer shows, and the host's window and its
// workspaces.json hold both.
TEST(RemoteWindow, AViewerRenamesAHostAgentAndMovesItToAnotherRoom) {
  const fs::path bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(bin / "codex")) << "the Codex CLI is missing; run scripts/install-deps";
  NodeFake api(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/codex/fake_model_api.js");
  ASSERT_NE(api.port(), 0) << "the fake model API did not start";
  Options options{.host_env = {"FAKE_API_KEY=fake-secret-key-for-tests"}};
  // The host finds the Codex CLI on its PATH.
  options.prepare = [&](TwoComputers& c) {
    for (std::string& e : c.host.env)
      if (e.rfind("PATH=", 0) == 0) e = "PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin";
    write_fake_codex_home(c.host.root, api.port());
  };
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-agent", options));
  TwoComputers& computers = *two.computers;
  Started& host = *two.host;
  Started& viewer = *two.viewer;

  ASSERT_NO_FATAL_FAILURE(start_agent_in_first_room(host, "codex"));
  const auto agents = nlohmann::json::parse(text_of(host.program, "campus-agents"), nullptr, false);
  ASSERT_TRUE(agents.is_string()) << text_of(host.program, "campus-agents");
  const auto listed = nlohmann::json::parse(agents.get<std::string>(), nullptr, false);
  ASSERT_TRUE(listed.is_array() && listed.size() == 1) << agents;
  const std::string seated = listed[0].get<std::string>();
  const std::string name = seated.substr(0, seated.find(" @ "));

  // The viewer opens it in History: its card offers the name and the room.
  viewer.input->raise();
  ASSERT_TRUE(viewer.click("remote-tab-history")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-agent-0", 60s)) << viewer.log();
  ASSERT_TRUE(viewer.click("identity-name", 60s)) << viewer.log();
  ASSERT_TRUE(wait_for_field(viewer, "identity-name")) << viewer.log();
  viewer.input->key("End");
  ASSERT_TRUE(type_into_field(viewer, "identity-name", " Two", name + " Two")) << viewer.log();
  viewer.input->key("Return");
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Completed: Host updated agent name and room"}, 60s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(host.program, "campus-agents", {name + " Two @ Build"}, 30s))
      << text_of(host.program, "campus-agents");

  // Then the second room, chosen in the card.
  ASSERT_TRUE(viewer.click("identity-room")) << viewer.log();
  ASSERT_TRUE(viewer.click("identity-room-1")) << viewer.log();
  EXPECT_TRUE(shows(host.program, "campus-agents", {name + " Two @ Review"}, 60s))
      << text_of(host.program, "campus-agents");
  // The host saved both with the agent.
  const auto saved_there = [&] {
    const auto doc = nlohmann::json::parse(read_file(computers.host.root / "config" / "workspaces.json"), nullptr, false);
    if (!doc.is_object() || !doc.contains("workspaces") || !doc.contains("conversations")) return false;
    const auto& w = doc["workspaces"][0];
    std::optional<std::uint64_t> review;
    for (std::size_t i = 0; i < w["groups"].size(); ++i)
      if (w["groups"][i] == "Review") review = w["group_ids"][i].get<std::uint64_t>();
    for (const auto& c : doc["conversations"])
      if (c.value("name", "") == name + " Two" && review && c.contains("group_id") && c["group_id"] == *review)
        return true;
    return false;
  };
  EXPECT_TRUE(eventually(saved_there, 100ms)) << read_file(computers.host.root / "config" / "workspaces.json");
  // Each change came back under its own receipt. The outcome lines are drawn in the
  // central view and again under the side panel's History page: counted in the first.
  std::string window;
  const auto receipts = [&] {
    const std::string drawn = text_of(viewer.program, "remote-window");
    window = drawn.substr(0, drawn.find("section:Conversation history"));
    std::size_t n = 0;
    for (std::size_t at = window.find("Completed: Host updated agent name and room"); at != std::string::npos;
         at = window.find("Completed: Host updated agent name and room", at + 1))
      ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return receipts() >= 2; }, 100ms)) << window;
  EXPECT_EQ(receipts(), 2u) << window;

  expect_no_secrets(host.log());
  expect_no_secrets(viewer.log());
}

// With the relay forced, both programs reach each other through a TURN server of the
// test's on loopback, and neither writes its credentials anywhere.
TEST(RemoteWindow, AForcedRelayConnectsThroughTheTurnServerAndKeepsItsCredentialsOutOfTheLogs) {
  TempDir dir("remote-window-turn");
  Coturn turn(dir.path());
  ASSERT_TRUE(turn.start()) << turn.log();
  const Options relayed{
      .ice = {"CORVANE_WORKSPACE_ICE_SERVERS_JSON=" + turn.ice_servers_json(), "CORVANE_WORKSPACE_FORCE_RELAY=1"},
      .route = "Connected via relay"};
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-relay", relayed));
  Started& host = *two.host;
  Started& viewer = *two.viewer;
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
