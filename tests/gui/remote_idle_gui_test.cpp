// Programs at rest (tests/gui/two_computers.h): with a view open and nothing changing, the
// host draws no frame for the viewer's requests and the viewer none for its documents, also
// after the host served an answer of 5 MB to the conversation the viewer shows; a signed-in
// program sharing its workspaces with no view open rests between its discovery passes. The
// clock ticks of both programs with a view open are reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gui/two_computers.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

// The most clock ticks (10 ms each) a program at rest may take in 10 s: the keep-alive's
// share, and a little for the machine's own noise.
constexpr long long kRestingTicks = 5;
// A host with a view open answers the viewer's document samples several times a second
// between its frames, and asks the gateway for offers every second: what that costs, with
// room for a loaded machine. A frame for each of the viewer's requests costs twenty times
// as much.
constexpr long long kServingTicks = 25;
// A viewer with a view open draws no frame while its documents do not change, and its sync
// sleeps from one deadline to the next (the keep-alive every 2 s): about 4 ticks in 10 s,
// with room for a loaded machine. A frame each second costs it over a hundred.
constexpr long long kViewingTicks = 20;

// Whether the program took at most one clock tick over the last 3 s, within `bound`: its
// start, sign-in and first discovery passes are over.
bool settled(const RunningProgram& program, std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  std::deque<long long> window{cpu_ticks(program)};  // one sample each 500 ms
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(500ms);
    window.push_back(cpu_ticks(program));
    if (window.size() > 7) window.pop_front();
    if (window.size() == 7 && window.back() - window.front() <= 1) return true;
  }
  return false;
}

// Each program's clock ticks over the same 10 s, in the order given, once each has made its
// first update check (due 8 s after start, once an hour after that: its start and end draw
// a frame each, and on a slow machine the program may settle before it) and has been quiet
// for 3 s (or 60 s passed: then the measurement tells how busy it stayed), and where each
// program's ticks stood by thread before and after.
struct AtRest {
  std::vector<long long> used;
  std::vector<std::string> threads;
};
AtRest ticks_at_rest(const std::vector<const WindowSession*>& programs) {
  for (const WindowSession* w : programs) {
    EXPECT_TRUE(eventually([&] { return w->log().find("Update check failed") != std::string::npos; }, 100ms, 60s))
        << "the first update check did not end; " << w->log();
    (void)settled(w->program, 60s);
  }
  std::vector<long long> before;
  std::vector<std::string> threads;
  for (const WindowSession* w : programs) {
    before.push_back(cpu_ticks(w->program));
    threads.push_back("before: " + ticks_by_thread(w->program));
  }
  std::this_thread::sleep_for(10s);
  AtRest rest;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_GE(before[i], 0);
    rest.used.push_back(cpu_ticks(programs[i]->program) - before[i]);
    rest.threads.push_back(threads[i] + "; after: " + ticks_by_thread(programs[i]->program));
  }
  return rest;
}

// A window text holding a row of 256 KiB, as a failure shows it: its head (the view's
// headings) and its tail (where the row ends).
std::string both_ends(const std::string& text) {
  if (text.size() <= 8000) return text;
  return text.substr(0, 4000) + " \xE2\x80\xA6 " + text.substr(text.size() - 4000);
}

void report_ticks(const char* name, long long ticks) {
  std::printf("%s=%lld\n", name, ticks);
  ::testing::Test::RecordProperty(name, std::to_string(ticks));
}

TEST(RemoteIdle, AHostAndAViewerWithAViewOpenRest) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-idle");
  Started host(computers.host);
  Started viewer(computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, host, viewer));
  ASSERT_TRUE(shows(viewer.program, "remote-window", {kConnected}, 30s)) << text_of(viewer.program, "remote-window");

  const auto [used, threads] = ticks_at_rest({&host, &viewer});
  report_ticks("host_ticks_10s", used[0]);
  report_ticks("viewer_ticks_10s", used[1]);
  EXPECT_LE(used[0], kServingTicks) << "the host's clock ticks over 10 s with a view open; " << threads[0];
  // The viewer keeps the documents its window shows in step by itself: the window draws
  // nothing while they do not change.
  EXPECT_LE(used[1], kViewingTicks) << "the viewer's clock ticks over 10 s with a view open; " << threads[1];
  // Resting was not a lost connection: the view is still connected, the host still holds it.
  EXPECT_TRUE(shows(viewer.program, "remote-window", {kConnected}, 5s)) << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows(host.program, "remote-viewers", {"host sessions=1"}, 5s)) << text_of(host.program, "remote-viewers");
}

// The host runs the scripted ACP agent as its OpenCode. The viewer opens the agent's
// conversation from its History page, then the host's composer asks for the agent's answer
// of 5 MB (lines "line 000000" to "line 081919", 64 bytes each). A conversation row keeps
// its first 256 KiB: the viewer's row ends after "line 004095" in the cut mark.
TEST(RemoteIdle, AHostAndAViewerWithAViewOpenRestAfterTheHostServedABigAnswer) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-idle-big");
  fs::path agent_log;
  // The agent outlives the whole test: one that ended would change what the programs show.
  ASSERT_NO_FATAL_FAILURE(install_fake_opencode(computers, "basic", agent_log, "FAKE_ACP_LIFETIME_MS=900000 "));
  Started host(computers.host);
  Started viewer(computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, host, viewer));
  ASSERT_NO_FATAL_FAILURE(start_agent_in_first_room(host, "opencode"));
  const std::optional<std::string> started =
      wait_for_trace(host.program, [](const std::string& l) { return l.rfind("status ", 0) == 0; }, 60s);
  ASSERT_TRUE(started) << host.log();
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  ASSERT_TRUE(host.traced("status " + id + " Ready", 90s)) << host.log();

  // The viewer opens the agent's conversation before the answer comes.
  viewer.input->raise();
  ASSERT_TRUE(viewer.click("remote-tab-history")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-agent-0", 60s)) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {" \xC2\xB7 idle", "composer"}, 60s))
      << text_of(viewer.program, "remote-window");

  // The inspector settles its layout once the session is ready: the newest rectangle is
  // where the composer is now.
  host.input->raise();
  (void)wait_until_quiet(host.program, 30s);
  ASSERT_TRUE(click_composer(host, id)) << host.log();
  host.input->type("Send a large answer");
  host.input->key("Return");
  // The whole answer reached the host: the agent ended its turn after the last chunk.
  ASSERT_TRUE(wait_for_trace(
      host.program,
      [&](const std::string& l) {
        return l == "status " + id + " Turn finished" || l == "status " + id + " Needs attention";
      },
      180s))
      << both_ends(host.log());
  // The viewer's row of the answer holds its first 256 KiB and the cut mark, and its copy of
  // the agent's state says what the host's does once a reply outgrew what the host keeps of
  // one: error.
  ASSERT_TRUE(shows(viewer.program, "remote-window",
                    {"row:Send a large answer", "row:line 000000 ", "line 004095 ", "[output truncated]",
                     " \xC2\xB7 OpenCode \xC2\xB7 error"},
                    180s, {"line 004096 "}))
      << both_ends(text_of(viewer.program, "remote-window"));

  const auto [used, threads] = ticks_at_rest({&host, &viewer});
  report_ticks("host_ticks_10s_after_big_answer", used[0]);
  report_ticks("viewer_ticks_10s_after_big_answer", used[1]);
  EXPECT_LE(used[0], kServingTicks) << "the host's clock ticks over 10 s after serving 5 MB; " << threads[0];
  EXPECT_LE(used[1], kViewingTicks) << "the viewer's clock ticks over 10 s showing 5 MB cut; " << threads[1];
  // Resting was not a lost connection, and the view still shows the cut answer.
  EXPECT_TRUE(shows(viewer.program, "remote-window", {kConnected, "[output truncated]"}, 5s))
      << both_ends(text_of(viewer.program, "remote-window"));
  EXPECT_TRUE(shows(host.program, "remote-viewers", {"host sessions=1"}, 5s)) << text_of(host.program, "remote-viewers");
}

TEST(RemoteIdle, ASignedInProgramSharingWithNoViewRests) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-idle-alone");
  Started host(computers.host);
  ASSERT_TRUE(host.geometry) << host.log();
  ASSERT_NO_FATAL_FAILURE(sign_in_and_share({&host}));
  // Its workspace is registered: the first discovery pass is done.
  ASSERT_TRUE(eventually([&] { return !computers.hosted_workspace_id().empty(); }, 100ms))
      << discovery::testing::fake_call(computers.fake, "GET", "/test/discovery/state");

  const auto [used, threads] = ticks_at_rest({&host});
  report_ticks("sharing_ticks_10s", used[0]);
  EXPECT_LE(used[0], kRestingTicks) << "clock ticks over 10 s signed in, sharing, no view; " << threads[0];
  EXPECT_TRUE(shows(host.program, "discovery-view", {"Discovery is live"}, 5s)) << text_of(host.program, "discovery-view");
}

}  // namespace
}  // namespace kestrane::testing
