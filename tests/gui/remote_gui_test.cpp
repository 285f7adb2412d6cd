// A host computer and a viewer computer of one account (tests/gui/two_computers.h): the
// viewer's view of the host's workspace through a kill and a restart of either side.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>

#include "gui/two_computers.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

TEST(RemoteWindow, AKilledHostLeavesTheLastSynchronizedViewAndARestartedHostReconnects) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-restart");
  std::optional<Started> host(std::in_place, computers.host);
  Started viewer(computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, *host, viewer));

  // The host's workspace document draws its rooms; with its administration on, a new room
  // is one click once it is named.
  ASSERT_TRUE(shows(viewer.program, "remote-window",
                    {"| Create room | Room: Build | Room: Review | Room: Research"}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("remote-room-name")) << viewer.log();
  viewer.input->type("Deploy");
  ASSERT_TRUE(viewer.click("remote-create-room")) << viewer.log();
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Completed: Host room created", "Room: Deploy"}, 30s))
      << text_of(viewer.program, "remote-window");
  // The host saved it in its settings.
  EXPECT_TRUE(eventually([&] {
    return read_file(computers.host.root / "config" / "workspaces.json").find("\"Deploy\"") != std::string::npos;
  }, 100ms));

  // The host is killed: the view keeps what it synchronized last, sending disabled.
  const std::string host_err = host->log();
  ASSERT_EQ(::kill(host->program.pid(), SIGKILL), 0);
  host.reset();
  EXPECT_TRUE(shows(viewer.program, "remote-window",
                    {"Remote \xC2\xB7 Reconnecting\xE2\x80\xA6 Last synchronized view", "Room: Deploy",
                     "| Create room (disabled) |"},
                    90s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(viewer.program, "remote-view", {"Room: Build | Room: Review | Room: Research"}, 5s))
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

}  // namespace
}  // namespace kestrane::testing
