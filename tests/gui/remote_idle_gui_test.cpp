// Programs at rest (tests/gui/two_computers.h): with a view open and nothing changing, the
// host draws no frame for the viewer's requests, whether its window shows its settings page
// or its campus, and the viewer none for its documents, also a minute after the host served
// an answer of 5 MB to the conversation the viewer shows; a signed-in program sharing its
// workspaces with no view open rests between its discovery passes. The clock ticks of both
// programs with a view open are reported, and where they went by thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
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
// A host or a viewer with a view open and nothing changing: the host samples the viewer's
// documents between its frames, each at most once a second while it stays unchanged, the
// two keep the channel alive every 2 s, and GStreamer's SCTP timer thread wakes every 10 ms
// whatever the channel does (about 4 ticks in 10 s). A frame drawn costs the host three to
// ten more; sampling an open conversation every 150 ms some seven more.
constexpr long long kViewOpenTicks = 10;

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

// Where each program's clock ticks went by thread over a window, the busiest first.
std::string thread_ticks(const std::map<std::string, long long>& before, const std::map<std::string, long long>& after) {
  std::vector<std::pair<long long, std::string>> used;
  for (const auto& [name, ticks] : after) {
    const auto was = before.find(name);
    const long long delta = ticks - (was == before.end() ? 0 : was->second);
    if (delta > 0) used.emplace_back(delta, name);
  }
  std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string out;
  for (const auto& [ticks, name] : used) out += (out.empty() ? "" : " ") + name + "=" + std::to_string(ticks);
  return out.empty() ? "none" : out;
}

// Waits until each program, in the order given, has made its first update check (due 8 s
// after start, once an hour after that: its start and end draw a frame each, and on a slow
// machine the program may settle before it) and has been quiet for 3 s (or 60 s passed:
// then the measurement tells how busy it stayed).
void settle(const std::vector<const WindowSession*>& programs) {
  for (const WindowSession* w : programs) {
    EXPECT_TRUE(eventually([&] { return w->log().find("Update check failed") != std::string::npos; }, 100ms, 60s))
        << "the first update check did not end; " << w->log();
    (void)settled(w->program, 60s);
  }
}

// Each program renewed its session's grant once: the first renewal sets up what the later
// ones use, some 15 s after the session began, and costs as much as a minute of rest.
void renewed_once(const std::vector<const WindowSession*>& programs) {
  for (const WindowSession* w : programs)
    EXPECT_TRUE(eventually(
        [&] {
          const std::string log = w->log();
          const auto at = log.find("gateway operation=renew ");
          return at != std::string::npos && log.find("outcome=ok", at) < log.find('\n', at);
        },
        100ms, 60s))
        << "no renewal of the session's grant; " << w->log();
}

// The texts of the host's settings page in the trace: its account, devices and accounts.
bool settings_page_text(const std::string& line) {
  for (const char* key : {"text signin-entry ", "text signin-panel ", "text discovery-view ", "text accounts "})
    if (line.rfind(key, 0) == 0) return true;
  return false;
}
long long settings_page_texts(const RunningProgram& program) {
  const auto lines = trace_lines(program);
  return std::count_if(lines.begin(), lines.end(), settings_page_text);
}

// Each program's clock ticks and frames drawn over the same 10 s, in the order given, the
// changes of the first one's settings page traced in them, and where each program's ticks
// went by thread.
struct AtRest {
  std::vector<long long> used;
  std::vector<long long> frames;
  std::vector<std::string> threads;
  long long page_changes = 0;
  // Each window's ticks as "[host/viewer]", one after another, for a failure's message.
  std::string windows;
};
AtRest window_at_rest(const std::vector<const WindowSession*>& programs) {
  std::vector<long long> before, frames_before;
  std::vector<std::map<std::string, long long>> threads_before;
  for (const WindowSession* w : programs) {
    before.push_back(cpu_ticks(w->program));
    frames_before.push_back(frames_drawn(w->program));
    threads_before.push_back(ticks_per_thread(w->program));
  }
  const long long texts_before = settings_page_texts(programs[0]->program);
  std::this_thread::sleep_for(10s);
  AtRest rest;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    EXPECT_GE(before[i], 0);
    rest.used.push_back(cpu_ticks(programs[i]->program) - before[i]);
    rest.frames.push_back(frames_drawn(programs[i]->program) - frames_before[i]);
    rest.threads.push_back(thread_ticks(threads_before[i], ticks_per_thread(programs[i]->program)));
  }
  rest.page_changes = settings_page_texts(programs[0]->program) - texts_before;
  rest.windows = " [";
  for (std::size_t i = 0; i < rest.used.size(); ++i) rest.windows += (i ? "/" : "") + std::to_string(rest.used[i]);
  rest.windows += "]";
  return rest;
}
// Two windows of rest as one: each program's fewer ticks (and where they went), the frames and
// page changes of both. On a machine of two cores another test's burst makes each of a
// resting program's wake-ups cost more for a while; a program that wakes more often, or
// draws, does so in every window.
AtRest quieter(const AtRest& a, const AtRest& b) {
  AtRest both = a;
  for (std::size_t i = 0; i < a.used.size(); ++i) {
    if (b.used[i] < a.used[i]) {
      both.used[i] = b.used[i];
      both.threads[i] = b.threads[i];
    }
    both.frames[i] += b.frames[i];
  }
  both.page_changes += b.page_changes;
  both.windows = a.windows + b.windows;
  return both;
}
bool over_bound(const AtRest& rest) {
  return std::any_of(rest.used.begin(), rest.used.end(), [](long long t) { return t > kViewOpenTicks; });
}
// Up to three windows of 10 s, the next only while a program took more than a resting one
// may: the frames of every window count.
AtRest ticks_at_rest(const std::vector<const WindowSession*>& programs) {
  settle(programs);
  AtRest rest = window_at_rest(programs);
  for (int window = 1; window < 3 && over_bound(rest); ++window) rest = quieter(rest, window_at_rest(programs));
  return rest;
}

// A window text holding a row of 256 KiB, as a failure shows it: its head (the view's
// headings) and its tail (where the row ends).
std::string both_ends(const std::string& text) {
  if (text.size() <= 8000) return text;
  return text.substr(0, 4000) + " \xE2\x80\xA6 " + text.substr(text.size() - 4000);
}

void report(const std::string& name, long long value) {
  std::printf("%s=%lld\n", name.c_str(), value);
  ::testing::Test::RecordProperty(name, std::to_string(value));
}

// The figures of one measurement, named after `what`: ticks and frames of the host and the
// viewer, and where each one's ticks went.
void report_at_rest(const std::string& what, const AtRest& rest) {
  report("host_ticks_10s_" + what, rest.used[0]);
  report("host_frames_10s_" + what, rest.frames[0]);
  report("viewer_ticks_10s_" + what, rest.used[1]);
  report("viewer_frames_10s_" + what, rest.frames[1]);
  std::printf("host_threads_%s: %s\nviewer_threads_%s: %s\n", what.c_str(), rest.threads[0].c_str(), what.c_str(),
              rest.threads[1].c_str());
}

// The host's window shows `page` (the trace's name of it).
bool shows_page(const RunningProgram& p, const std::string& page) {
  return wait_for_newest_trace(p, [](const std::string& l) { return l.rfind("page ", 0) == 0; }, 10s) ==
         "page " + page;
}

// A host with a view open and nothing changing draws nothing and rests, and so does its
// viewer: `what` names the host's page in the failures.
void expect_at_rest(const AtRest& rest, const std::string& what) {
  EXPECT_EQ(rest.frames[0], 0) << "frames the host drew over 10 s " << what << "; " << rest.threads[0];
  EXPECT_EQ(rest.frames[1], 0) << "frames the viewer drew over 10 s, host " << what << "; " << rest.threads[1];
  EXPECT_LE(rest.used[0], kViewOpenTicks) << "the host's clock ticks over 10 s " << what << "; " << rest.threads[0]
                                          << "; windows (host/viewer):" << rest.windows;
  EXPECT_LE(rest.used[1], kViewOpenTicks) << "the viewer's clock ticks over 10 s, host " << what << "; "
                                          << rest.threads[1] << "; windows (host/viewer):" << rest.windows;
}

TEST(RemoteIdle, AHostAndAViewerWithAViewOpenRest) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under with-keyring.sh";
  TwoComputers computers("remote-idle");
  Started host(computers.host);
  Started viewer(computers.viewer);
  ASSERT_NO_FATAL_FAILURE(connect(computers, host, viewer));
  ASSERT_TRUE(shows(viewer.program, "remote-window", {kConnected}, 30s)) << text_of(viewer.program, "remote-window");

  // The host's window still shows the settings page its sign-in opened. The page tells its
  // directory's age in minutes and checks the connected accounts again each minute: once a
  // minute it may change, and draw. Over seven windows of 10 s the host draws a frame only
  // where the page's texts changed, and the first window without one draws nothing and
  // rests.
  ASSERT_TRUE(shows_page(host.program, "application-settings")) << host.log();
  renewed_once({&host, &viewer});
  settle({&host, &viewer});
  std::vector<AtRest> minute;
  for (int i = 0; i < 7; ++i) minute.push_back(window_at_rest({&host, &viewer}));
  long long frames = 0, changes = 0;
  std::string windows;
  for (const AtRest& w : minute) {
    frames += w.frames[0];
    changes += w.page_changes;
    windows += " [ticks=" + std::to_string(w.used[0]) + " frames=" + std::to_string(w.frames[0]) +
               " changes=" + std::to_string(w.page_changes) + "]";
  }
  std::printf("host_settings_windows:%s\n", windows.c_str());
  EXPECT_LE(frames, changes) << "frames the host drew over 70 s on its settings page, beyond its changes:" << windows;
  std::optional<AtRest> still;
  for (const AtRest& w : minute)
    if (w.page_changes == 0) still = still ? quieter(*still, w) : w;
  ASSERT_TRUE(still) << windows;
  report_at_rest("settings", *still);
  expect_at_rest(*still, "on its settings page");

  // The same on its campus.
  host.input->raise();
  ASSERT_TRUE(host.click("header-campus")) << host.log();
  ASSERT_TRUE(shows_page(host.program, "campus")) << host.log();
  const AtRest campus = ticks_at_rest({&host, &viewer});
  report_at_rest("campus", campus);
  expect_at_rest(campus, "on its campus");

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

  // Before the answer, with the agent's conversation open on both, the two rest.
  const AtRest before = ticks_at_rest({&host, &viewer});
  report_at_rest("before_big_answer", before);
  expect_at_rest(before, "with an agent's conversation open");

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

  // A burst served leaves nothing waking faster than before it: a minute on, both rest as
  // they did.
  std::this_thread::sleep_for(60s);
  const AtRest rest = ticks_at_rest({&host, &viewer});
  report_at_rest("after_big_answer", rest);
  expect_at_rest(rest, "a minute after it served 5 MB");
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

  const AtRest rest = ticks_at_rest({&host});
  report("sharing_ticks_10s", rest.used[0]);
  EXPECT_LE(rest.used[0], kRestingTicks) << "clock ticks over 10 s signed in, sharing, no view; " << rest.threads[0];
  EXPECT_TRUE(shows(host.program, "discovery-view", {"Discovery is live"}, 5s)) << text_of(host.program, "discovery-view");
}

}  // namespace
}  // namespace kestrane::testing
