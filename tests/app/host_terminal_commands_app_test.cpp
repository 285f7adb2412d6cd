// The terminal commands of the host command executor and the terminal document, inside
// the window application: the refusals with their texts (each changing nothing), a real
// shell on a pseudo terminal started, typed into, scrolled, resized, stopped, restarted
// and removed by commands, whose document's bytes replayed into a fresh screen give the
// host's cells, a rename with a move that carries the terminal's own saved settings, and a
// failed write that takes back a forgotten profile alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/agent_launch.h"
#include "app/app_fixture.h"
#include "app/dispatch_print.h"
#include "app/host_commands.h"
#include "app/host_projections.h"
#include "app/record_lookups.h"
#include "app/terminal_sessions.h"
#include "remote/window/terminal_screen.h"
#include "terminal/screen.h"
#include "terminal/session.h"

namespace kestrane::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;
using testing::Harness;
using testing::MemorySettingsFile;

constexpr store::WorkspaceId kHome = 1;  // rooms 2, 3, 4 with 4, 4 and 6 desks
constexpr store::WorkspaceId kOther = 10;

struct HostTerminals {
  kestrane::testing::TempDir folder{"kestrane-host-terminals"};
  std::shared_ptr<MemorySettingsFile> file = [this] {
    auto f = std::make_shared<MemorySettingsFile>();
    store::Settings s = store::default_settings(folder.path().string());
    store::Workspace other;
    other.id = kOther;
    other.name = "OTHER";
    other.directory = folder.path().string();
    other.groups = {"Elsewhere"};
    other.group_ids = {11};
    other.seats = {2};
    s.workspaces.push_back(other);
    s.next_identity = 12;
    s.profiles = {{"Build", 0, 0, "/bin/true", {}}, {"Shell", 0, 0, "/bin/sh", {"-i"}}};
    f->load_result = MemorySettingsFile::Loaded{s, false};
    return f;
  }();
  Harness h{{"kestrane"}, file, [](AppContext& c) { c.launch_terminal_session = local_terminal_launcher({}); }};
  App& app() { return *h.app; }

  DispatchResult run(actions::Action action, store::WorkspaceId admitted = kHome) {
    return execute_host_command(app(), admitted, action);
  }
  std::string revision() { return fingerprint_workspace(app().settings.workspaces[0]); }
  // A stand-in terminal at a desk (no process).
  FakeTerminal& place(std::string name, std::uint64_t id, std::size_t workspace = 0, std::size_t room = 0) {
    auto t = std::make_unique<FakeTerminal>(std::move(name), workspace, true, room);
    t->id_ = id;
    FakeTerminal& placed = *t;
    app().terminals.push_back(std::move(t));
    return placed;
  }
};

DispatchResult refused(std::string_view text) { return {DispatchKind::Refused, std::string(text)}; }
DispatchResult uncertain(std::string_view text) { return {DispatchKind::Uncertain, std::string(text)}; }
DispatchResult applied(std::string_view text) { return {DispatchKind::Applied, std::string(text)}; }

using actions::Terminal;
namespace term = actions::terminal;

TEST(HostTerminalCommands, RefusalsSayWhyAndChangeNothing) {
  HostTerminals t;
  FakeTerminal& shell = t.place("Shell", 41);
  t.place("Far", 42, 1);
  shell.activity_note() = "idle";
  // Four desks of room 3 taken.
  for (std::uint64_t i = 0; i < 4; ++i) t.place("Full " + std::to_string(i), 50 + i, 0, 1);
  const std::string wide(120, 'x');
  const std::string long_multibyte = std::string(119, 'x') + "éé";  // 121 characters, 123 bytes
  const std::string profile = launch_profile_revision(t.app().settings.profiles[1]);

  struct Case {
    const char* name;
    std::function<actions::Action()> action;
    DispatchResult result;
    bool saving = true;
    store::WorkspaceId admitted = kHome;
  };
  const std::vector<Case> cases = {
      {"start without storage", [&] { return actions::StartTerminal{2, "T", "/bin/sh", {}, false, t.revision()}; },
       refused("Host storage is unavailable"), false},
      {"start in a workspace that is gone",
       [&] { return actions::StartTerminal{2, "T", "/bin/sh", {}, false, t.revision()}; },
       refused("Workspace no longer exists"), true, 99},
      {"start on a stale revision", [&] { return actions::StartTerminal{2, "T", "/bin/sh", {}, false, std::string(64, 'a')}; },
       refused("Workspace configuration changed")},
      {"start in a room that is gone", [&] { return actions::StartTerminal{11, "T", "/bin/sh", {}, false, t.revision()}; },
       refused("Room no longer exists")},
      {"start without a name", [&] { return actions::StartTerminal{2, "  ", "/bin/sh", {}, false, t.revision()}; },
       refused("Enter an agent name")},
      {"start under a name in use", [&] { return actions::StartTerminal{2, "Shell", "/bin/sh", {}, false, t.revision()}; },
       refused("That agent already has a desk. Select it to restart, or choose another name.")},
      {"a terminal of another workspace", [] { return Terminal{42, term::Stop{}}; },
       refused("Terminal is outside this workspace or no longer active")},
      {"an unknown terminal, before any gate",
       [] { return Terminal{77, term::Metadata{"Shell", "S", 2, 2}}; },
       refused("Terminal is outside this workspace or no longer active"), false},
      {"activity that changed only in trailing white space", [] { return Terminal{41, term::Activity{"idle ", "x"}}; },
       refused("Terminal activity changed; reload before editing")},
      {"activity of 121 characters", [&] { return Terminal{41, term::Activity{"idle", long_multibyte}}; },
       refused("Terminal activity is limited to 120 characters")},
      {"metadata without storage", [] { return Terminal{41, term::Metadata{"Shell", "S", 2, 2}}; },
       refused("Host settings storage is unavailable"), false},
      {"metadata on a stale name", [] { return Terminal{41, term::Metadata{"Shel", "S", 2, 2}}; },
       refused("Terminal name or room changed; refresh before editing")},
      {"metadata on a stale room", [] { return Terminal{41, term::Metadata{"Shell", "S", 3, 3}}; },
       refused("Terminal name or room changed; refresh before editing")},
      {"metadata into a room that is gone", [] { return Terminal{41, term::Metadata{"Shell", "S", 2, 11}}; },
       refused("Destination room no longer exists")},
      {"metadata into a full room", [] { return Terminal{41, term::Metadata{"Shell", "Shell", 2, 3}}; },
       refused("Add a desk before moving this terminal")},
      {"metadata with an empty name", [] { return Terminal{41, term::Metadata{"Shell", "   ", 2, 2}}; },
       refused("Agent names must contain 1–100 bytes.")},
      {"metadata with a name in use", [] { return Terminal{41, term::Metadata{"Shell", "Full 0", 2, 2}}; },
       refused("Another agent in this workspace already uses that name.")},
      {"restart of a running terminal", [] { return Terminal{41, term::Restart{}}; },
       refused("Stop the terminal before restarting")},
      {"removal of a running terminal", [] { return Terminal{41, term::Remove{}}; },
       refused("Stop the terminal before removing its desk")},
      {"input without a terminal screen", [] { return Terminal{41, term::Input{{'x'}}}; },
       uncertain("Terminal screen unavailable")},
      {"forgetting without storage", [&] { return actions::ForgetTerminalProfile{"Shell", profile}; },
       refused("Host settings storage is unavailable"), false},
      {"forgetting in a workspace that is gone", [&] { return actions::ForgetTerminalProfile{"Shell", profile}; },
       refused("Workspace no longer exists"), true, 99},
      {"forgetting changed settings", [&] { return actions::ForgetTerminalProfile{"Shell", std::string(64, 'b')}; },
       refused("Saved terminal settings changed")},
      {"forgetting another workspace's settings", [&] { return actions::ForgetTerminalProfile{"Shell", profile}; },
       refused("Saved terminal settings changed"), true, kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.app().saving_enabled = c.saving;
    const store::Settings before = t.app().settings;
    const std::size_t saves = t.file->saved.size();
    EXPECT_EQ(t.run(c.action(), c.admitted), c.result);
    EXPECT_EQ(t.app().settings, before);
    EXPECT_EQ(t.file->saved.size(), saves);
    EXPECT_EQ(shell.name(), "Shell");
    EXPECT_EQ(shell.room(), 0u);
    EXPECT_EQ(shell.activity_note(), "idle");
    EXPECT_TRUE(t.app().terminal_launches.empty());
  }
  t.app().saving_enabled = true;

  // 120 characters are taken, in memory only.
  const std::size_t saves = t.file->saved.size();
  EXPECT_EQ(t.run(Terminal{41, term::Activity{"idle", wide}}),
            applied("Terminal operation accepted by the host; process output is observed separately"));
  EXPECT_EQ(shell.activity_note(), wide);
  EXPECT_EQ(t.file->saved.size(), saves);

  // A failed save: a rename is put back and uncertain, the forgetting put back and refused.
  t.file->save_error = "disk full";
  EXPECT_EQ(t.run(Terminal{41, term::Metadata{"Shell", "Renamed", 2, 2}}),
            uncertain("Could not save workspace: disk full"));
  EXPECT_EQ(shell.name(), "Shell");
  EXPECT_EQ(t.app().settings.profiles[1].name, "Shell");
  EXPECT_EQ(t.run(actions::ForgetTerminalProfile{"Shell", profile}), refused("Could not save settings: disk full"));
  EXPECT_EQ(t.app().settings.profiles.size(), 2u);
  t.file->save_error.reset();
  EXPECT_EQ(t.run(actions::ForgetTerminalProfile{"Shell", profile}),
            applied("Host forgot saved terminal settings; running processes are unchanged"));
  ASSERT_EQ(t.app().settings.profiles.size(), 1u);
  EXPECT_EQ(t.app().settings.profiles[0].name, "Build");
  EXPECT_EQ(t.file->saved.back(), t.app().settings);
  EXPECT_EQ(shell.exited(), false) << "the terminal started from them keeps running";
}

// The rename carries the terminal's saved settings to the new name; the move then takes
// that same entry to the new room, not another terminal's entry that bore the new name
// first. One that keeps the room saves nothing beyond the rename; a move whose save fails
// is kept and reported uncertain.
TEST(HostTerminalCommands, ARenameAndMoveKeepsTheTerminalsOwnSettings) {
  HostTerminals t;
  FakeTerminal& shell = t.place("Shell", 41);
  const auto& profiles = t.app().settings.profiles;
  const std::size_t saves = t.file->saved.size();

  // A new name in the same room: the rename's save only.
  EXPECT_EQ(t.run(Terminal{41, term::Metadata{"Shell", "Tools", 2, 2}}), applied("Host updated terminal name and room"));
  EXPECT_EQ(t.file->saved.size(), saves + 1);
  EXPECT_EQ(profiles[1].name, "Tools");

  // The same name to another room whose save fails: moved in memory, uncertain.
  t.file->save_error = "disk full";
  EXPECT_EQ(t.run(Terminal{41, term::Metadata{"Tools", "Tools", 2, 4}}), uncertain("Could not save workspace: disk full"));
  EXPECT_EQ(shell.room(), 2u);
  EXPECT_EQ(profiles[1].group, 2u);
  t.file->save_error.reset();

  // Renamed to the name another terminal's saved settings bear, and moved.
  EXPECT_EQ(t.run(Terminal{41, term::Metadata{"Tools", "  Build ", 4, 3}}), applied("Host updated terminal name and room"));
  EXPECT_EQ(shell.name(), "Build");
  EXPECT_EQ(shell.room(), 1u);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0], (store::LaunchProfile{"Build", 0, 0, "/bin/true", {}})) << "another terminal's settings";
  EXPECT_EQ(profiles[1], (store::LaunchProfile{"Build", 0, 1, "/bin/sh", {"-i"}})) << "the terminal's own";
  EXPECT_EQ(t.file->saved.back(), t.app().settings);
  EXPECT_EQ(t.file->saved.size(), saves + 3) << "the rename, then the move";
}

// Viewers' commands written off the frame in one write that fails: the forgotten saved
// settings come back alone, at their place, and the move of another terminal in the same
// write stays with its saved room, so that the terminal and its settings agree.
TEST(HostTerminalCommands, AFailedWriteBringsBackAForgottenProfileAndKeepsAMoveOfTheSameWrite) {
  HostTerminals t;
  FakeTerminal& shell = t.place("Shell", 41);
  std::vector<DispatchResult> results;
  auto settle = [&](DispatchResult r) { results.push_back(std::move(r)); };
  const std::string build = launch_profile_revision(t.app().settings.profiles[0]);
  t.file->save_error = "Read-only file system";
  EXPECT_FALSE(start_host_command(t.app(), kHome, actions::ForgetTerminalProfile{"Build", build}, settle));
  EXPECT_FALSE(start_host_command(t.app(), kHome, Terminal{41, term::Metadata{"Shell", "Shell", 2, 3}}, settle));
  ASSERT_EQ(t.app().settings.profiles.size(), 1u);
  EXPECT_EQ(t.app().settings.profiles[0].group, 1u);
  flush_settings_saves(t.app());
  ASSERT_TRUE(kestrane::testing::eventually([&] {
    collect_settings_saves(t.app());
    return results.size() == 2;
  }));
  EXPECT_EQ(results[0], refused("Could not save settings: Read-only file system"));
  EXPECT_EQ(results[1], uncertain("Could not save workspace: Read-only file system"));
  const std::vector<store::LaunchProfile> expected = {{"Build", 0, 0, "/bin/true", {}}, {"Shell", 0, 1, "/bin/sh", {"-i"}}};
  EXPECT_EQ(t.app().settings.profiles, expected);
  EXPECT_EQ(shell.room(), 1u);
}

struct ShellTerminal : ::testing::Test {
  HostTerminals t;
  // Frames until `done` holds (the child runs for real; an upper bound only).
  bool frames_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + kestrane::testing::kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(5ms);
      t.h.frame();
    }
    return true;
  }
  terminal::TerminalSession* session() { return terminal_session(t.app(), 0); }
  std::string screen() { return session() ? terminal::terminal_screen_contents(*session()) : ""; }
  bool shows(const std::string& text) {
    return frames_until([&] { return screen().find(text) != std::string::npos; });
  }
  Projection document(std::uint64_t id, std::uint64_t scroll) {
    return project_host_workspace(t.app(), kHome, sync::doc::Terminal{id, scroll});
  }
  // The document's screen bytes fed to a fresh screen of the document's size.
  terminal::ScreenSnapshot replay(const json::Value& document) {
    const auto& size = document.at("size");
    terminal::Screen fresh(size.at(0).get<std::uint16_t>(), size.at(1).get<std::uint16_t>(), 0);
    std::string bytes;
    for (const auto& b : document.at("screen")) bytes += static_cast<char>(b.get<std::uint8_t>());
    fresh.feed(bytes);
    return fresh.snapshot();
  }
  void expect_replays_to(const json::Value& document, const terminal::ScreenSnapshot& host) {
    const terminal::ScreenSnapshot replayed = replay(document);
    ASSERT_EQ(replayed.rows, host.rows);
    ASSERT_EQ(replayed.columns, host.columns);
    EXPECT_TRUE(replayed.cells == host.cells) << screen();
    EXPECT_EQ(replayed.cursor, host.cursor);
    // A viewer's remote window reads the same document into the same cells.
    terminal::RemoteTerminalView view;
    ASSERT_TRUE(remote::apply_remote_terminal_screen(view, document));
    EXPECT_TRUE(view.screen->cells == host.cells);
    EXPECT_EQ(view.screen->cursor, host.cursor);
    EXPECT_EQ(view.screen->scrollback_offset, document.at("scroll").get<std::size_t>());
  }
};

TEST_F(ShellTerminal, CommandsDriveARealShellAndItsDocumentReplaysToTheHostsCells) {
  EXPECT_EQ(t.run(actions::StartTerminal{3, " Shell two ", "/bin/sh", {}, true, t.revision()}),
            applied("Host terminal launch queued; process creation and errors are observed separately"));
  ASSERT_TRUE(frames_until([&] { return t.app().terminals.size() == 1; })) << t.app().status;
  TerminalProcess& shell = *t.app().terminals[0];
  const std::uint64_t id = shell.id();
  EXPECT_EQ(shell.name(), "Shell two");
  EXPECT_EQ(shell.room(), 1u);
  const std::string prompt = ::geteuid() == 0 ? "#" : "$";
  ASSERT_TRUE(shows(prompt)) << screen();
  // Saved for next time once it started.
  EXPECT_EQ(t.app().settings.profiles.back(), (store::LaunchProfile{"Shell two", 0, 1, "/bin/sh", {}}));

  const DispatchResult accepted = applied("Terminal operation accepted by the host; process output is observed separately");
  EXPECT_EQ(t.run(Terminal{id, term::Input{{'e', 'c', 'h', 'o', ' ', 'h', 'i', '\r'}}}), accepted);
  ASSERT_TRUE(shows("echo hi\nhi\n" + prompt)) << screen();

  auto live = document(id, 0);
  ASSERT_TRUE(live) << live.error();
  const auto host = terminal::snapshot_terminal_screen_at(*session(), 0);
  ASSERT_TRUE(host);
  expect_replays_to(*live, *host);
  EXPECT_EQ(live->at("id"), id);
  EXPECT_EQ(live->at("name"), "Shell two");
  EXPECT_EQ(live->at("room"), 3u);
  EXPECT_EQ(live->at("executable"), "/bin/sh");
  EXPECT_EQ(live->at("arguments"), json::Value::array());
  EXPECT_EQ(live->at("activity"), "");
  EXPECT_TRUE(live->at("exited").is_null());
  EXPECT_EQ(live->at("size"), json::Value::array({host->rows, host->columns}));
  EXPECT_EQ(live->at("scroll"), 0u);
  EXPECT_EQ(live->size(), 10u);

  // Far more output than the scrollback keeps: 10,000 lines back shows 500, and the
  // terminal's own view stays live.
  const std::string loop = "i=0; while [ $i -lt 700 ]; do echo row$i; i=$((i+1)); done\r";
  EXPECT_EQ(t.run(Terminal{id, term::Input{{loop.begin(), loop.end()}}}), accepted);
  ASSERT_TRUE(shows("row699\n" + prompt)) << screen();
  auto back = document(id, 10'000);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->at("scroll"), 500u);
  EXPECT_EQ(terminal::terminal_input_modes(*session())->scrollback_offset, 0u);
  const auto host_back = terminal::snapshot_terminal_screen_at(*session(), 500);
  ASSERT_TRUE(host_back);
  expect_replays_to(*back, *host_back);
  EXPECT_EQ(replay(*back).cells, host_back->cells);

  // Empty input is queued as it is; a paste over 16 KiB is refused as uncertain.
  EXPECT_EQ(t.run(Terminal{id, term::Input{}}), accepted);
  EXPECT_EQ(t.run(Terminal{id, term::Input{std::vector<std::uint8_t>(16'385, 'p')}}),
            uncertain("Input exceeds 16 KiB; split the paste"));
  EXPECT_EQ(t.run(Terminal{id, term::Resize{30, 100}}), accepted);
  EXPECT_EQ(session()->size(), (terminal::ScreenSize{30, 100}));

  EXPECT_EQ(t.run(Terminal{id, term::Stop{}}), accepted);
  ASSERT_TRUE(frames_until([&] { return shell.exited(); }));
  auto ended = document(id, 0);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->at("exited"), "Ended by signal 9 (SIGKILL)");
  EXPECT_EQ(t.run(Terminal{id, term::Input{{'x'}}}), uncertain("Process has exited"));
  EXPECT_EQ(t.run(Terminal{id, term::Resize{20, 80}}), uncertain("Process has exited"));

  EXPECT_EQ(t.run(Terminal{id, term::Restart{}}), applied("Host terminal restarted with its saved launch configuration"));
  EXPECT_FALSE(shell.exited());
  ASSERT_TRUE(shows(prompt));
  EXPECT_EQ(t.run(Terminal{id, term::Stop{}}), accepted);
  ASSERT_TRUE(frames_until([&] { return t.app().terminals[0]->exited(); }));
  EXPECT_EQ(t.run(Terminal{id, term::Remove{}}), applied("Stopped terminal removed from host campus"));
  EXPECT_TRUE(t.app().terminals.empty());
  EXPECT_EQ(document(id, 0), Projection(std::unexpected(std::string("Terminal no longer exists on this host"))));
}

// A terminal is found only in its own workspace; a stand-in without a screen says so.
TEST_F(ShellTerminal, TheDocumentOfATerminalElsewhereOrWithoutAScreenIsRefused) {
  t.place("Far", 42, 1);
  t.place("Stand-in", 43);
  EXPECT_EQ(document(42, 0), Projection(std::unexpected(std::string("Terminal no longer exists on this host"))));
  EXPECT_EQ(document(43, 0), Projection(std::unexpected(std::string("Terminal screen unavailable"))));
}

}  // namespace
}  // namespace kestrane::app
