// A host computer and a viewer computer of one account (tests/gui/two_computers.h): the
// viewer's pickers fed from the host's documents. The room list of the Terminals tab shows
// the host's room names and launches a terminal in the room picked; a host agent's "Mode"
// list and one configuration option's list each send one setting, which the agent gets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/two_computers.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

// How many lines of `text` hold `needle`.
std::size_t lines_with(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(needle) != std::string::npos ? 1 : 0;
  return n;
}

// How many times `needle` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The window's central view, without the copies of its outcome lines under the side
// panel's History page.
std::string central(const RunningProgram& p) {
  const std::string drawn = text_of(p, "remote-window");
  return drawn.substr(0, drawn.find("section:Conversation history"));
}

// The side panel is taller than the window: the wheel turns over the control's column,
// off the transcript at the panel's foot.
bool scroll_to(WindowSession& w, const std::string& control) {
  const auto rect = wait_for_control(w.program, control, 20s);
  return rect && scroll_into_sight(w, control, {90, 220, (*rect)[0] + (*rect)[2] / 2});
}

// One click on a control of the side panel, once it is in sight.
bool press(WindowSession& w, const std::string& control) { return scroll_to(w, control) && w.click(control); }

// The host runs the scripted ACP agent as its OpenCode (a program of that name on its
// PATH), which advertises the session modes Build and Plan and an option "Sandbox".
TEST(RemotePickers, AViewerPicksAHostRoomByNameAndAHostAgentsModeAndOptionByOneClickEach) {
  fs::path agent_log;
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open(
      "remote-pickers", {.prepare = [&](TwoComputers& c) { install_fake_opencode(c, "pickers", agent_log); }}));
  TwoComputers& computers = *two.computers;
  Started& host = *two.host;
  Started& viewer = *two.viewer;

  ASSERT_NO_FATAL_FAILURE(start_agent_in_first_room(host, "opencode"));
  ASSERT_TRUE(eventually([&] { return read_file(agent_log).find("\"session/new\"") != std::string::npos; }, 100ms))
      << read_file(agent_log);

  // 1. The Terminals tab's launch form: its room list names the host's rooms, in the
  // host's order; "Review" is one click, and the terminal starts there on the host.
  viewer.input->raise();
  ASSERT_TRUE(viewer.click("remote-tab-terminals")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-section-launch")) << viewer.log();
  ASSERT_TRUE(click_and_type(viewer, "remote-launch-name", "Picked shell")) << viewer.log();
  ASSERT_TRUE(click_and_type(viewer, "remote-launch-executable", "/bin/cat")) << viewer.log();
  ASSERT_TRUE(click_and_type(viewer, "remote-launch-arguments", "[]")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-launch-save")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"Room picker: Choose a room"}, 30s))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("remote-launch-room")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window",
                    {"Room picker: Choose a room | Room choice: Build | Room choice: Review | Room choice: Research | "
                     "Launch on host (disabled)"},
                    30s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(viewer.screenshot("remote-pickers-rooms.png"));
  ASSERT_TRUE(viewer.click("remote-launch-room-1")) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {"Room picker: Review | Launch on host"}, 30s,
                    {"Room choice: ", "Launch on host (disabled)"}))
      << text_of(viewer.program, "remote-window");
  ASSERT_TRUE(viewer.click("remote-launch")) << viewer.log();
  // The host's campus seats it in that room, and the viewer draws it there.
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"Room: Review | Picked shell | Room: Research"}, 60s))
      << text_of(viewer.program, "remote-window");
  // The profile it saved names the second room.
  EXPECT_TRUE(eventually([&] {
    const auto doc = nlohmann::json::parse(read_file(computers.host.root / "config" / "workspaces.json"), nullptr, false);
    if (!doc.is_object() || !doc.contains("profiles")) return false;
    for (const auto& p : doc["profiles"])
      if (p.value("name", "") == "Picked shell" && p.contains("group") && p["group"] == 1) return true;
    return false;
  }, 100ms)) << read_file(computers.host.root / "config" / "workspaces.json");

  // 2. The agent's "Mode" list in its provider state: "Plan" is one click, one setting.
  ASSERT_TRUE(viewer.click("remote-tab-history")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-agent-0", 60s)) << viewer.log();
  ASSERT_TRUE(press(viewer, "remote-provider-state")) << viewer.log();
  ASSERT_TRUE(press(viewer, "remote-setting-mode")) << viewer.log();
  EXPECT_TRUE(viewer.screenshot("remote-pickers-mode.png"));
  ASSERT_TRUE(viewer.click("remote-setting-mode-1")) << viewer.log();
  EXPECT_TRUE(viewer.screenshot("remote-pickers-mode-clicked.png"));
  const std::string mode_sent = "Provider setting request sent";
  EXPECT_TRUE(eventually([&] { return lines_with(read_file(agent_log), "\"session/set_mode\"") >= 1; }, 100ms))
      << read_file(agent_log);
  EXPECT_TRUE(eventually([&] { return occurrences(central(viewer.program), mode_sent) >= 1; }, 100ms))
      << central(viewer.program);
  // The agent took "plan", and the viewer's copy of the host's state says so.
  ASSERT_TRUE(press(viewer, "section:state")) << viewer.log();
  ASSERT_TRUE(press(viewer, "section:mode")) << viewer.log();
  EXPECT_TRUE(shows(viewer.program, "remote-window", {"section:mode | plan"}, 60s))
      << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(viewer.screenshot("remote-pickers-mode-taken.png"));

  // 3. The option "Sandbox": "On" is one click, one setting.
  ASSERT_TRUE(press(viewer, "remote-option-sandbox")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-option-sandbox-1")) << viewer.log();
  EXPECT_TRUE(eventually([&] { return lines_with(read_file(agent_log), "\"session/set_config_option\"") >= 1; }, 100ms))
      << read_file(agent_log);
  EXPECT_TRUE(eventually([&] { return occurrences(central(viewer.program), mode_sent) >= 2; }, 100ms))
      << central(viewer.program);

  // Each click sent its one setting, and nothing else reached the agent: counted once the
  // host has had time to answer a second, were there one.
  EXPECT_TRUE(shows(host.program, "remote-viewers", {"host sessions=1"}, 30s)) << text_of(host.program, "remote-viewers");
  const std::string received = read_file(agent_log);
  EXPECT_EQ(lines_with(received, "\"session/set_mode\""), 1u) << received;
  EXPECT_NE(received.find("\"modeId\":\"plan\""), std::string::npos) << received;
  EXPECT_EQ(lines_with(received, "\"session/set_config_option\""), 1u) << received;
  EXPECT_NE(received.find("\"configId\":\"sandbox\""), std::string::npos) << received;
  EXPECT_EQ(occurrences(central(viewer.program), mode_sent), 2u) << central(viewer.program);

  expect_no_secrets(host.log());
  expect_no_secrets(viewer.log());
}

}  // namespace
}  // namespace kestrane::testing
