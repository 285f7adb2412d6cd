// Programs at rest (tests/gui/two_computers.h): with a view open and nothing changing, the
// host runs no frame for the viewer's requests, whether its window shows its settings page
// or its campus, with or without an OpenCode agent whose conversation the viewer may have
// open, and the viewer none for its documents, also a minute after the host served an
// answer of 5 MB to the conversation the viewer shows; a signed-in program sharing its
// workspaces with no view open rests between its discovery passes.
//
// A program at rest is at rest in every window of 10 s measured. What is bounded is what
// the program does, which the machine's load hardly changes: the frames it runs (a frame
// that would draw what the screen already shows is built and not drawn), the frames it
// draws, the wake-ups its window takes (its frames, and the wake-ups that serve the viewers
// between frames, both counted by its trace), and the wake-ups of its threads. Its clock
// ticks are reported and bounded only loosely, against work that never sleeps: on a loaded
// machine each wake-up costs more. So are the times its main thread slept: a wake-up of the
// window may sleep once more on a loaded machine (below), which is the machine's doing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gui/two_computers.h"
#include "platform/dirs.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/node_fake.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using namespace two_computers;

// GStreamer's SCTP stack wakes its timer thread every 10 ms whatever the channel does (some
// 1,000 wake-ups in 10 s): the library's clock, not the program's work.
bool library_clock(const std::string& thread) { return thread == "SCTP timer"; }

// What one program did over a window, and where its wake-ups and ticks went by thread name
// ("kestrane=30/1", wake-ups/ticks), the busiest first.
struct Use {
  long long ticks = 0;
  long long wakes = 0;  // of its threads but the SCTP timer
  // The wake-ups its window took, as its trace counts them: its frames, and the wake-ups
  // that served the viewers between frames (on its main thread, which runs both).
  long long main_wakes = 0;
  long long main_sleeps = 0;  // the times its main thread slept, and was woken
  long long frames_run = 0;
  long long frames_drawn = 0;
  std::string threads;
  std::map<std::string, long long> wakes_of;  // its threads' wake-ups by thread name
  // Why the program was not alive at the window's end, or nothing: one that died reads no
  // figures or a zombie's frozen ones, and its trace keeps its last lines, so every figure
  // above would pass on it.
  std::string dead;
};

// Where one program stood: its clock ticks and its threads' use, and from one reading of
// its trace (`lines`) both frame counts and how many lines it held, so that a frame counts
// in the window its line is in.
struct Reading {
  pid_t pid = 0;
  long long ticks = 0, run = 0, drawn = 0, served = 0;
  std::map<pid_t, ThreadUse> threads;
  std::size_t lines = 0;
};
// The wake-ups its window took between frames to serve the viewers, as its trace counts
// them ("served <count>").
long long serves_run(const std::vector<std::string>& lines) {
  long long served = 0;
  for (const auto& line : lines)
    if (line.starts_with("served ")) served = std::atoll(line.c_str() + 7);
  return served;
}

Reading reading(const RunningProgram& program, std::vector<std::string>& lines) {
  lines = trace_lines(program);
  return {program.pid(),       cpu_ticks(program),  frames_run(lines),   frames_drawn(lines),
          serves_run(lines),   thread_use(program), lines.size()};
}

// A thread that began within the window counts from nothing; one that ended is not seen.
Use used_between(const Reading& before, const Reading& after) {
  Use use;
  use.ticks = after.ticks - before.ticks;
  use.frames_run = after.run - before.run;
  use.frames_drawn = after.drawn - before.drawn;
  use.main_wakes = use.frames_run + (after.served - before.served);
  std::map<std::string, std::pair<long long, long long>> by_name;
  for (const auto& [tid, now] : after.threads) {
    const auto was = before.threads.find(tid);
    const long long wakes = now.wakes - (was == before.threads.end() ? 0 : was->second.wakes);
    const long long ticks = now.ticks - (was == before.threads.end() ? 0 : was->second.ticks);
    if (!library_clock(now.name)) use.wakes += wakes;
    if (tid == after.pid) use.main_sleeps = wakes;
    by_name[now.name].first += wakes;
    by_name[now.name].second += ticks;
  }
  for (const auto& [name, figures] : by_name) use.wakes_of[name] = figures.first;
  std::vector<std::pair<std::pair<long long, long long>, std::string>> busiest;
  for (const auto& [name, figures] : by_name)
    if (figures.first > 0 || figures.second > 0) busiest.emplace_back(figures, name);
  std::sort(busiest.begin(), busiest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [figures, name] : busiest)
    use.threads += (use.threads.empty() ? "" : " ") + name + "=" + std::to_string(figures.first) + "/" +
                   std::to_string(figures.second);
  return use;
}

// Read after `after`, so that a program alive now was alive when its figures were read.
std::string not_alive(const RunningProgram& program, const Reading& before, const Reading& after) {
  if (program_ended(program.pid())) return "it ended";
  if (!after.threads.contains(program.pid())) return "its main thread is gone";
  if (before.ticks < 0 || after.ticks < before.ticks)
    return "its clock ticks read " + std::to_string(before.ticks) + ", then " + std::to_string(after.ticks);
  return {};
}

std::string figures(const Use& u) {
  return "ticks=" + std::to_string(u.ticks) + " wakes=" + std::to_string(u.wakes) +
         " main=" + std::to_string(u.main_wakes) + " main_sleeps=" + std::to_string(u.main_sleeps) +
         " run=" + std::to_string(u.frames_run) +
         " drawn=" + std::to_string(u.frames_drawn);
}

// The texts of the host's settings page in the trace: its account, devices and accounts.
bool settings_page_text(const std::string& line) {
  for (const char* key : {"text signin-entry ", "text signin-panel ", "text discovery-view ", "text accounts "})
    if (line.rfind(key, 0) == 0) return true;
  return false;
}
// A line of the accounts part of the settings page while it checks the listed logins.
bool account_check_line(const std::string& line) {
  return line.rfind("text accounts ", 0) == 0 && line.find("checking") != std::string::npos;
}

constexpr std::chrono::seconds kWindow{10};

// One window of rest: what each program did, in the order given, and what the first one's
// trace said of its settings page meanwhile.
struct Window {
  std::vector<Use> programs;
  // What each program traced meanwhile, for a failure's message: a frame run says what
  // changed in it, if anything did.
  std::vector<std::string> traced;
  long long page_changes = 0;
  bool account_check = false;
  double seconds = 0;  // from the readings at its start to those at its end
};
// Where each program stood at one moment. A window runs from one moment to the next, and
// the next window begins where the last ended, so no frame falls between two.
struct Moment {
  std::chrono::steady_clock::time_point at;
  std::vector<Reading> readings;
};
Moment moment(const std::vector<const WindowSession*>& programs, std::vector<std::vector<std::string>>& traces) {
  Moment m{std::chrono::steady_clock::now(), {}};
  traces.assign(programs.size(), {});
  for (std::size_t i = 0; i < programs.size(); ++i) m.readings.push_back(reading(programs[i]->program, traces[i]));
  return m;
}
Moment start_of_rest(const std::vector<const WindowSession*>& programs) {
  std::vector<std::vector<std::string>> traces;
  return moment(programs, traces);
}
// Ends kWindow after `start`, however long the last window's figures took to read; then
// `start` is its end.
Window window_at_rest(const std::vector<const WindowSession*>& programs, Moment& start) {
  std::this_thread::sleep_until(start.at + kWindow);
  std::vector<std::vector<std::string>> traces;
  const Moment end = moment(programs, traces);
  Window window;
  window.seconds = std::chrono::duration<double>(end.at - start.at).count();
  for (std::size_t i = 0; i < programs.size(); ++i) {
    window.programs.push_back(used_between(start.readings[i], end.readings[i]));
    window.programs.back().dead = not_alive(programs[i]->program, start.readings[i], end.readings[i]);
    const auto& lines = traces[i];
    std::string traced;
    for (std::size_t l = start.readings[i].lines; l < lines.size(); ++l) {
      if (traced.size() < 4000 && !lines[l].starts_with("served ")) traced += "\n      " + lines[l].substr(0, 300);
      if (i == 0 && settings_page_text(lines[l])) ++window.page_changes;
      if (i == 0 && account_check_line(lines[l])) window.account_check = true;
    }
    window.traced.push_back(std::move(traced));
  }
  start = end;
  return window;
}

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

// Waits until each program, in the order given, has made its first update check (due 8 s
// after start, once an hour after that: its start and end draw a frame each, and on a slow
// machine the program may settle before it) and has been quiet for 3 s (or 60 s passed:
// then the windows tell how busy it stayed).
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

// Waits (at most `bound`) until the program has run no frame for a whole second.
bool no_frames_for_a_second(const RunningProgram& program, std::chrono::seconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  long long last = frames_run(program);
  while (std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1s);
    const long long now = frames_run(program);
    if (now == last) return true;
    last = now;
  }
  return false;
}

// The host's settings page checks each located provider's login once a minute, a process
// of the provider's CLI that the page polls every 100 ms while it runs: that is work, not
// rest. Waits for the next check to begin and end; a minute from its start holds the
// windows that follow.
void after_an_account_check(const WindowSession& host) {
  const std::size_t mark = trace_lines(host.program).size();
  const auto check_since_mark = [&](bool ended) {
    const auto lines = trace_lines(host.program);
    bool began = false;
    for (std::size_t i = mark; i < lines.size(); ++i) {
      if (account_check_line(lines[i])) began = true;
      else if (began && lines[i].rfind("text accounts ", 0) == 0 && ended) return true;
    }
    return began && !ended;
  };
  ASSERT_TRUE(eventually([&] { return check_since_mark(false); }, 100ms, 75s))
      << "no account check began within 75 s; " << text_of(host.program, "accounts");
  ASSERT_TRUE(eventually([&] { return check_since_mark(true); }, 100ms, 30s))
      << "the account check did not end within 30 s; " << text_of(host.program, "accounts");
  // Its last frames (the spinner's) are over.
  EXPECT_TRUE(no_frames_for_a_second(host.program, 10s)) << "frames ran on after the account check";
}

// What a resting program may do in 10 s, window by window, and in frames over the whole
// run of windows.
struct Bound {
  // Wake-ups of its threads, the SCTP timer's apart, and the wake-ups its window took.
  long long wakes;
  long long main_wakes;
  // Frames run over the whole run (three windows, 30 s): none, but on a settings page
  // listing no login (no provider located) the one its account checks' fill wakes it for
  // once a minute, which also moves the page's "Directory updated … minutes ago", and the
  // two after it: a frame more than 2 s after the last asks the discovery worker for the
  // host's registration, which wakes the window at once (for an answer sent before the
  // wake-up was set) and again with the answer. An answer in before the first of those
  // frames runs makes them one; but the worker answers on its own thread, which on loaded
  // cores may get a core only after that frame, and then they are three. A run of 30 s
  // holds one fill at most, so its frames lie in one window, or in two that abut when the
  // fill comes as one ends, and the others run none. What this lets through besides: up to
  // three frames in one window of the run (or two abutting) for any other reason, such as a
  // page asking for a frame less often than every 30 s, which a run cannot tell from its fill.
  long long frames_run = 0;
  // Clock ticks (10 ms each): ten times what a resting program takes on an idle machine,
  // against work that never sleeps; the wake-ups and frames bound the rest.
  long long ticks = 50;
};

// A host or a viewer with a view open and nothing changing. The host samples the viewer's
// documents between its frames, each at most once a second while it stays unchanged, and
// the two keep the channel alive every 2 s. Measured in 10 s, alone and on two loaded
// cores: the host's threads wake 350-400 times (its runtime threads some 270, the
// pipeline's some 80), its window 30 times (its samples, served between frames); the
// viewer's threads 200-250, its window never (nothing it shows changes).
constexpr Bound kHostViewOpen{480, 45};
constexpr Bound kViewerViewOpen{320, 5};
// With an agent's conversation open on the viewer the host samples it every 150 ms while
// the view shows it: 500-580 wake-ups, its window's 55-70.
constexpr Bound kHostConversationOpen{700, 90};

// Each wake-up of a window may make its main thread sleep once more: the thread that woke
// it holds SDL's wake-up lock while it writes the event the window wakes for, and on a
// loaded machine loses its core meanwhile, so that the window, woken, waits for that lock.
// The host's window took 30 wake-ups in 10 s for its samples (60 with a conversation open)
// alone and beside two more runs of this test and 6-12 busy loops alike; its main thread
// slept 30 times (60) alone, and 31-46 times (57-96) beside them: its window's wake-ups
// count what the program does, its thread's sleeps what the machine adds too. Sleeps beyond
// one more for each wake-up (and a few for the frames a fill draws) are the main thread
// blocking, which it never does.
constexpr long long kSleepsBeyondOneAWakeUp = 5;
// The host's settings page with no login listed: its account checks' fill wakes it once a
// minute, for three frames at most.
constexpr Bound settings_page(Bound b) {
  b.frames_run = 3;
  return b;
}
// A signed-in program sharing its workspaces with no view open, on the settings page its
// sign-in opened: the signalling connection's keep-alive (90-120 wake-ups, none of its
// main thread but for the fill).
constexpr Bound kSharingAlone = settings_page({150, 10});

void report(const std::string& name, long long value) {
  std::printf("%s=%lld\n", name.c_str(), value);
  ::testing::Test::RecordProperty(name, std::to_string(value));
}

// Windows of rest, each checked against its program's bound: every window is at rest, the
// first as the last, and each program is alive at its end; `connected`, when given, checks
// from each window's figures that the programs' connection was up through it. `names` name
// the programs in the figures reported ("host_settings_w2_wakes"), `what` the scene in the
// failures.
void expect_at_rest(const std::vector<const WindowSession*>& programs, const std::vector<Bound>& bounds,
                    const std::vector<std::string>& names, const std::string& what,
                    const std::function<void(const Window&)>& connected = {}, int windows = 3) {
  std::vector<Window> taken;
  Moment start = start_of_rest(programs);
  for (int i = 0; i < windows; ++i) {
    taken.push_back(window_at_rest(programs, start));
    if (!connected) continue;
    SCOPED_TRACE(what + ", window " + std::to_string(i + 1));
    connected(taken.back());
  }
  std::string all;  // every window's figures, for a failure's message
  for (std::size_t i = 0; i < taken.size(); ++i) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.1f s)", taken[i].seconds);
    all += "\n  window " + std::to_string(i + 1) + seconds + ":";
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const Use& u = taken[i].programs[p];
      all += " " + names[p] + " " + figures(u) + " (" + u.threads + ");";
      if (u.frames_run > 0) all += " traced:" + taken[i].traced[p];
    }
  }
  std::printf("%s:%s\n", what.c_str(), all.c_str());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const Window& w = taken[i];
    const std::string window = what + ", window " + std::to_string(i + 1) + " of " + std::to_string(taken.size());
    EXPECT_FALSE(w.account_check) << "an account check ran within a minute of the last one; " << window << all;
    for (std::size_t p = 0; p < programs.size(); ++p) {
      const Use& u = w.programs[p];
      const std::string key = names[p] + "_w" + std::to_string(i + 1) + "_";
      report(key + "ticks", u.ticks);
      report(key + "wakes", u.wakes);
      report(key + "main_wakes", u.main_wakes);
      report(key + "main_sleeps", u.main_sleeps);
      report(key + "frames_run", u.frames_run);
      report(key + "frames_drawn", u.frames_drawn);
      const std::string who = names[p] + ", " + window;
      EXPECT_EQ(u.dead, "") << names[p] << " is not alive at the end of " << window << all;
      // The settings page's texts may change in the frame its fill wakes it for (its
      // directory's age in minutes); nothing else changes what a program at rest shows.
      const long long may_draw = p == 0 ? std::min(w.page_changes, bounds[p].frames_run) : 0;
      EXPECT_LE(u.frames_drawn, may_draw) << "frames drawn; " << who << all;
      EXPECT_LE(u.frames_run, bounds[p].frames_run) << "frames run; " << who << all;
      EXPECT_LE(u.wakes, bounds[p].wakes) << "wake-ups; " << who << all;
      EXPECT_LE(u.main_wakes, bounds[p].main_wakes) << "wake-ups of the window; " << who << all;
      EXPECT_LE(u.main_sleeps, 2 * u.main_wakes + kSleepsBeyondOneAWakeUp)
          << "sleeps of the main thread beyond its window's wake-ups; " << who << all;
      EXPECT_LE(u.ticks, bounds[p].ticks) << "clock ticks; " << who << all;
    }
  }
  for (std::size_t p = 0; p < programs.size(); ++p) {
    long long run = 0;
    std::vector<std::size_t> running;  // the windows that ran frames
    for (std::size_t i = 0; i < taken.size(); ++i) {
      run += taken[i].programs[p].frames_run;
      if (taken[i].programs[p].frames_run > 0) running.push_back(i);
    }
    EXPECT_LE(run, bounds[p].frames_run) << "frames run over the whole run; " << names[p] << ", " << what << all;
    // One fill's frames: one window, or two that abut.
    EXPECT_TRUE(running.size() <= 1 || (running.size() == 2 && running[1] == running[0] + 1))
        << "windows running frames; " << names[p] << ", " << what << all;
  }
}

// The frame lines the trace wrote after line `mark` hold both forms, a frame drawn ("drawn D
// ran R") and after the newest of those one built and not drawn ("ran R"); every frame line
// counts one frame run more than the line before it (so the undrawn one counts more than the
// drawn one's "ran"), and the trace's counts read from the same lines are the newest of each.
::testing::AssertionResult counts_both_forms(const RunningProgram& p, std::size_t mark) {
  const std::vector<std::string> lines = trace_lines(p);
  static const std::regex drawn_line("drawn ([0-9]+) ran ([0-9]+)"), undrawn_line("ran ([0-9]+)");
  std::optional<long long> drawn, undrawn_run, last_run;
  std::string seen;
  for (std::size_t i = mark; i < lines.size(); ++i) {
    std::smatch m;
    long long run = 0;
    if (std::regex_match(lines[i], m, drawn_line)) {
      drawn = std::stoll(m[1]);
      run = std::stoll(m[2]);
      undrawn_run.reset();
    } else if (std::regex_match(lines[i], m, undrawn_line)) {
      run = std::stoll(m[1]);
      if (drawn) undrawn_run = run;
    } else {
      continue;
    }
    seen += " [" + lines[i] + "]";
    if (last_run && run != *last_run + 1)
      return ::testing::AssertionFailure() << "a frame line counts " << run << " frames run after one that counted "
                                           << *last_run << ":" << seen;
    last_run = run;
  }
  if (!drawn || !undrawn_run)
    return ::testing::AssertionFailure() << "no frame drawn and then one not drawn after line " << mark << ":" << seen;
  if (frames_drawn(lines) != *drawn || frames_run(lines) != *undrawn_run)
    return ::testing::AssertionFailure() << "the counts read drawn " << frames_drawn(lines) << " ran "
                                         << frames_run(lines) << " from" << seen;
  return ::testing::AssertionSuccess();
}

// The host's window shows `page` (the trace's name of it).
bool shows_page(const RunningProgram& p, const std::string& page) {
  return wait_for_newest_trace(p, [](const std::string& l) { return l.rfind("page ", 0) == 0; }, 10s) ==
         "page " + page;
}

// Whether the newest text under `key` holds every one of `texts`: what the program showed
// when it last drew.
bool shows_now(const RunningProgram& p, const std::string& key, const std::vector<std::string>& texts) {
  const std::string now = text_of(p, key);
  return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return now.find(t) != std::string::npos; });
}

// The view said it was connected, and the host that it held the view's session, when each
// last drew: at rest that was before the windows began.
void showed_connected(const WindowSession& host, const WindowSession& viewer,
                      const std::vector<std::string>& view = {kConnected}) {
  EXPECT_TRUE(shows_now(viewer.program, "remote-window", view)) << text_of(viewer.program, "remote-window");
  EXPECT_TRUE(shows_now(host.program, "remote-viewers", {"host sessions=1"})) << text_of(host.program, "remote-viewers");
}

// The viewer's session runs on a runtime of its own, started when the view opened.
const std::string kViewerSessionThread = "ws-webrtc-view";
// A session carries traffic in every window while it is up: the host's main thread serves
// the viewer's document samples between its frames (each document the view holds about
// once a second while it stays unchanged), and the viewer's session runtime takes them in
// and probes the host whenever it sent nothing for 2 s. Measured in 10 s: 17-45 wake-ups of
// the host's window (55-65 with a conversation open), 40-72 of the viewer's runtime;
// once the session has ended, quietly or not, none of either. The floors are what the
// viewer's 2 s probe alone brings in 10 s: a loaded machine may take several samples in one
// wake-up, and any traffic at all tells a live session from an ended one.
constexpr long long kHostServesAtLeast = 4;
constexpr long long kViewerSessionWakesAtLeast = 4;

// Resting was not a lost connection. At rest the trace writes only the host's wake-ups that
// serve the view, so the texts that say so were written before the windows began, and a session that ended without waking either window
// would leave them as they were: its traffic within each window shows it up (the host's
// figures first in `window`, then the viewer's).
void still_connected(const WindowSession& host, const WindowSession& viewer, const Window& window,
                     const std::vector<std::string>& view = {kConnected}) {
  showed_connected(host, viewer, view);
  const Use& served = window.programs[0];
  const Use& viewing = window.programs[1];
  EXPECT_GE(served.main_wakes, kHostServesAtLeast) << "the host served the view no samples; " << figures(served)
                                                   << " (" << served.threads << ")";
  const auto session = viewing.wakes_of.find(kViewerSessionThread);
  EXPECT_GE(session == viewing.wakes_of.end() ? 0 : session->second, kViewerSessionWakesAtLeast)
      << "the viewer's session carried no traffic; " << figures(viewing) << " (" << viewing.threads << ")";
}

// A window text holding a row of 256 KiB, as a failure shows it: its head (the view's
// headings) and its tail (where the row ends).
std::string both_ends(const std::string& text) {
  if (text.size() <= 8000) return text;
  return text.substr(0, 4000) + " \xE2\x80\xA6 " + text.substr(text.size() - 4000);
}

// The viewer opens the first agent's conversation from its History page, and shows it idle.
void open_agent_conversation(WindowSession& viewer) {
  viewer.input->raise();
  ASSERT_TRUE(viewer.click("remote-tab-history")) << viewer.log();
  ASSERT_TRUE(viewer.click("remote-agent-0", 60s)) << viewer.log();
  ASSERT_TRUE(shows(viewer.program, "remote-window", {" \xC2\xB7 idle", "composer"}, 60s))
      << text_of(viewer.program, "remote-window");
}

// The host's first agent, started in its first room by its launcher `provider`, once it is
// ready: its id.
std::string ready_agent(WindowSession& host, const std::string& provider, std::chrono::seconds bound) {
  start_agent_in_first_room(host, provider);
  if (::testing::Test::HasFatalFailure()) return {};
  const std::optional<std::string> started =
      wait_for_trace(host.program, [](const std::string& l) { return l.rfind("status ", 0) == 0; }, 60s);
  if (!started) {
    ADD_FAILURE() << "no agent started; " << host.log();
    return {};
  }
  const std::string id = started->substr(7, started->find(' ', 7) - 7);
  EXPECT_TRUE(host.traced("status " + id + " Ready", bound)) << host.log();
  return id;
}

TEST(RemoteIdle, AHostAndAViewerWithAViewOpenRest) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-idle"));
  Started& host = *two.host;
  Started& viewer = *two.viewer;
  ASSERT_TRUE(shows(viewer.program, "remote-window", {kConnected}, 30s)) << text_of(viewer.program, "remote-window");

  // The host's window still shows the settings page its sign-in opened, with no provider
  // located: no login is listed, and nothing on the page moves.
  ASSERT_TRUE(shows_page(host.program, "application-settings")) << host.log();
  renewed_once({&host, &viewer});
  settle({&host, &viewer});
  expect_at_rest({&host, &viewer}, {settings_page(kHostViewOpen), kViewerViewOpen}, {"host_settings", "viewer"},
                 "host on its settings page", [&](const Window& w) { still_connected(host, viewer, w); });

  // The same on its campus. The click's frames raise the trace's counts, which every bound
  // here reads, in both of the trace's forms: counts read as nothing, or a count of frames
  // run that missed the frames not drawn (what a program at rest would run), would pass them.
  host.input->raise();
  const std::size_t mark = trace_lines(host.program).size();
  ASSERT_TRUE(host.click("header-campus")) << host.log();
  ASSERT_TRUE(shows_page(host.program, "campus")) << host.log();
  EXPECT_TRUE(eventually([&] { return counts_both_forms(host.program, mark); }, 100ms, 10s))
      << counts_both_forms(host.program, mark).message();
  settle({&host, &viewer});
  expect_at_rest({&host, &viewer}, {kHostViewOpen, kViewerViewOpen}, {"host_campus", "viewer_campus"},
                 "host on its campus", [&](const Window& w) { still_connected(host, viewer, w); });
  showed_connected(host, viewer);
}

// The host runs the real OpenCode (the npm package scripts/install-deps installs), its
// provider pointed at our loopback fake of a chat completions API, and shows its settings
// page, which lists OpenCode's login with its check's age. Neither program runs a frame,
// with the viewer on the host's rooms or on the agent's conversation.
TEST(RemoteIdle, AHostWithAnOpenCodeAgentRestsOnItsSettingsPage) {
  const fs::path npm_bin = fs::path(KESTRANE_SOURCE_DIR) / ".deps" / "npm" / "node_modules" / ".bin";
  ASSERT_TRUE(fs::exists(npm_bin / "opencode")) << "OpenCode is missing; run scripts/install-deps";
  const NodeFake chat(std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/acp/fake_chat_api.js");
  Options options;
  options.prepare = [&](TwoComputers& c) {
    // OpenCode's HOME under the candidate profile is its provider home.
    const fs::path config = c.host.root / "data" / "provider-defaults" / "home" / ".config" / "opencode";
    make_private_dirs(config);
    std::ofstream(config / "opencode.json")
        << R"({"provider": {"fake": {"npm": "@ai-sdk/openai-compatible", "name": "Fake",)"
        << R"( "options": {"baseURL": "http://127.0.0.1:)" << chat.port() << R"(/v1", "apiKey": "fake-key"},)"
        << R"( "models": {"fake-model": {"name": "Fake Model"}}}}, "model": "fake/fake-model"})";
    for (std::string& e : c.host.env)
      if (e.rfind("PATH=", 0) == 0) e = "PATH=" + npm_bin.string() + ":/usr/local/bin:/usr/bin:/bin";
  };
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-idle-opencode", options));
  Started& host = *two.host;
  Started& viewer = *two.viewer;
  const std::string id = ready_agent(host, "opencode", 120s);
  ASSERT_FALSE(id.empty());

  host.input->raise();
  ASSERT_TRUE(host.click("application-settings")) << host.log();
  ASSERT_TRUE(shows_page(host.program, "application-settings")) << host.log();
  ASSERT_TRUE(host.text_matches("accounts ", [](const std::string& l) {
    return l.find("card OpenCode \xC2\xB7 existing login") != std::string::npos;
  }, 60s)) << text_of(host.program, "accounts");
  renewed_once({&host, &viewer});
  settle({&host, &viewer});
  ASSERT_NO_FATAL_FAILURE(after_an_account_check(host));
  expect_at_rest({&host, &viewer}, {kHostViewOpen, kViewerViewOpen}, {"host_agent_settings", "viewer_rooms"},
                 "host with an OpenCode agent on its settings page",
                 [&](const Window& w) { still_connected(host, viewer, w); });

  ASSERT_NO_FATAL_FAILURE(open_agent_conversation(viewer));
  settle({&host, &viewer});
  ASSERT_NO_FATAL_FAILURE(after_an_account_check(host));
  expect_at_rest({&host, &viewer}, {kHostConversationOpen, kViewerViewOpen},
                 {"host_agent_settings_conversation", "viewer_conversation"},
                 "host with an OpenCode agent on its settings page, the viewer on the agent's conversation",
                 [&](const Window& w) { still_connected(host, viewer, w, {kConnected, " \xC2\xB7 idle"}); });
  showed_connected(host, viewer, {kConnected, " \xC2\xB7 idle"});
  EXPECT_TRUE(host.traced("status " + id + " Ready", 1s)) << "the rest was not the agent's end; " << host.log();
}

// The host runs the scripted ACP agent as its OpenCode. The viewer opens the agent's
// conversation from its History page, then the host's composer asks for the agent's answer
// of 5 MB (lines "line 000000" to "line 081919", 64 bytes each). A conversation row keeps
// its first 256 KiB: the viewer's row ends after "line 004095" in the cut mark.
TEST(RemoteIdle, AHostAndAViewerWithAViewOpenRestAfterTheHostServedABigAnswer) {
  fs::path agent_log;
  Options options;
  // The agent outlives the whole test: one that ended would change what the programs show.
  options.prepare = [&](TwoComputers& c) {
    install_fake_opencode(c, "basic", agent_log, "FAKE_ACP_LIFETIME_MS=900000 ");
  };
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.open("remote-idle-big", options));
  Started& host = *two.host;
  Started& viewer = *two.viewer;
  const std::string id = ready_agent(host, "opencode", 90s);
  ASSERT_FALSE(id.empty());

  // The viewer opens the agent's conversation before the answer comes.
  ASSERT_NO_FATAL_FAILURE(open_agent_conversation(viewer));

  // Before the answer, with the agent's conversation open on both, the two rest.
  settle({&host, &viewer});
  expect_at_rest({&host, &viewer}, {kHostConversationOpen, kViewerViewOpen},
                 {"host_before_big_answer", "viewer_before_big_answer"}, "with an agent's conversation open",
                 [&](const Window& w) { still_connected(host, viewer, w, {kConnected, " \xC2\xB7 idle"}); });

  // The inspector settles its layout once the session is ready: the newest rectangle is
  // where the composer is now.
  host.input->raise();
  (void)wait_until_quiet(host.program, 30s);
  ASSERT_TRUE(click_composer(host, id)) << host.log();
  ASSERT_TRUE(type_into_field(host, "composer-" + id, "Send a large answer")) << host.log();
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
  settle({&host, &viewer});
  expect_at_rest({&host, &viewer}, {kHostConversationOpen, kViewerViewOpen},
                 {"host_after_big_answer", "viewer_after_big_answer"}, "a minute after the host served 5 MB",
                 [&](const Window& w) { still_connected(host, viewer, w, {kConnected, "[output truncated]"}); });
  // The view still shows the cut answer.
  showed_connected(host, viewer, {kConnected, "[output truncated]"});
}

TEST(RemoteIdle, ASignedInProgramSharingWithNoViewRests) {
  Connected two;
  ASSERT_NO_FATAL_FAILURE(two.make("remote-idle-alone"));
  TwoComputers& computers = *two.computers;
  Started host(computers.host);
  ASSERT_TRUE(host.geometry) << host.log();
  ASSERT_NO_FATAL_FAILURE(sign_in_and_share({&host}));
  // Its workspace is registered: the first discovery pass is done.
  ASSERT_TRUE(eventually([&] { return !computers.hosted_workspace_id().empty(); }, 100ms))
      << discovery::testing::fake_call(computers.fake, "GET", "/test/discovery/state");

  settle({&host});
  ASSERT_TRUE(shows_page(host.program, "application-settings")) << host.log();
  expect_at_rest({&host}, {kSharingAlone}, {"sharing"}, "signed in, sharing, no view", [&](const Window&) {
    EXPECT_TRUE(shows_now(host.program, "discovery-view", {"Discovery is live"})) << text_of(host.program, "discovery-view");
  });
  EXPECT_TRUE(shows_now(host.program, "discovery-view", {"Discovery is live"})) << text_of(host.program, "discovery-view");
}

}  // namespace
}  // namespace kestrane::testing
