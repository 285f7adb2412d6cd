// The Terminals panel of a remote view against a host window application in the same
// process, over a real shell on the host's pseudo terminal: the "Terminal name and room"
// draft saved, made stale by another device and reloaded; the activity line saved,
// refused once the host's moved, and reloaded; a saved profile forgotten with its "×";
// the terminal stopped, restarted, stopped again and removed. Each control is one click
// in the view's own GUI context, and each is judged by the host's state and the receipt
// the view shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/host_commands.h"
#include "app/host_viewer.h"
#include "app/remote_view_driver.h"
#include "app/terminal_sessions.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "remote/window/terminals_page.h"
#include "remote/window/window.h"

namespace kestrane::app {
namespace {

using remote::terminals_text::kMetadataChanged;
using testing::HostedApp;

struct RemoteTerminalControls : ::testing::Test {
  std::unique_ptr<HostedApp> t;
  std::unique_ptr<testing::RemoteViewDriver> v;
  ImGuiContext* view_context = nullptr;
  std::uint64_t terminal = 0;

  // The host with its shell "Shell" in Build, saved for next time; the view's Terminals
  // panel on it, its screen arrived.
  void SetUp() override {
    t = std::make_unique<HostedApp>(std::filesystem::path{},
                                    [](AppContext& c) { c.launch_terminal_session = local_terminal_launcher({}); });
    ASSERT_TRUE(t->h.settle_discovery());
    // Tall enough that the panel's every row is on screen without scrolling.
    v = std::make_unique<testing::RemoteViewDriver>(*t, ImVec2(1200, 1500));
    view_context = v->use_own_context();

    const auto started = v->viewer.send(v->viewer.command(
        "start", actions::StartTerminal{workspace().group_ids[0], "Shell", "/bin/sh", {}, true,
                                        fingerprint_workspace(workspace())}));
    ASSERT_TRUE(started);
    ASSERT_EQ(started->outcome, manager::CommandState::Queued) << started->detail;
    ASSERT_TRUE(t->h.frames_until([&] { return app().terminals.size() == 1 && app().settings.profiles.size() == 1; }))
        << app().status;
    terminal = app().terminals[0]->id();
    v->state.side_tab = remote::RemoteTab::Terminals;
    v->state.terminals.selected = terminal;
    // Its screen, and its row in the host's workspace document, which the sections read.
    ASSERT_TRUE(v->until([&] { return view().screen && v->shows("Terminal: Shell"); })) << drawn();
  }
  void TearDown() override {
    v.reset();
    t.reset();
  }

  App& app() { return *t->h.app; }
  const store::Workspace& workspace() { return app().settings.workspaces[0]; }
  TerminalProcess& host_terminal() { return *app().terminals[0]; }
  terminal::RemoteTerminalView& view() {
    return v->state.terminals.screens[remote::terminal_screen_key(v->snapshot.workspace_key, terminal)].view;
  }
  remote::TerminalMetadataDraft& draft() { return v->state.terminals.metadata.at(terminal); }
  std::string drawn() const {
    std::string text;
    for (const auto& l : v->lines) text += l + "\n";
    return text;
  }
  // One click on `control` in the view as last drawn (a document arriving meanwhile does
  // not move it under the pointer): the id of the command it sent, if any.
  std::optional<std::string> click(const std::string& control) {
    v->hold = true;
    auto sent = v->click(control);
    v->hold = false;
    return sent;
  }
  // One click on `control`: the command it sent, settled by the host (none, with the
  // failure noted, when it sent none or no receipt came).
  std::optional<sync::reply::CommandReceipt> send(const std::string& control) {
    const auto sent = click(control);
    if (!sent) {
      ADD_FAILURE() << control << " sent nothing\n" << drawn();
      return std::nullopt;
    }
    if (!v->until([&] { return v->receipt_done(*sent); })) {
      ADD_FAILURE() << "no receipt for " << control;
      return std::nullopt;
    }
    const auto receipt = v->settled(*sent);
    if (!receipt) ADD_FAILURE() << control << " refused before the host";
    return receipt;
  }
  // Another device's command on the same host, applied.
  void elsewhere(const std::string& name, actions::Action action) {
    const auto applied = v->viewer.send(v->viewer.command(name, std::move(action)));
    ASSERT_TRUE(applied);
    ASSERT_EQ(applied->outcome, manager::CommandState::Completed) << applied->detail;
  }
};

// Renamed and moved from the draft, the host takes both and the draft follows it; renamed
// by another device, the draft says it kept its target, its save is refused, and
// "Reload terminal metadata" takes the host's values.
TEST_F(RemoteTerminalControls, TheNameAndRoomDraftSavesFollowsTheHostAndReloadsWhenStale) {
  click("remote-section-name-and-room");
  ASSERT_TRUE(v->until([&] { return v->controls.contains("remote-save-metadata"); })) << drawn();
  ASSERT_EQ(draft().name, "Shell");
  ASSERT_EQ(draft().room, workspace().group_ids[0]);
  draft().name = "Builder";
  click("remote-terminal-room");
  ASSERT_TRUE(v->until([&] { return v->controls.contains("remote-terminal-room-1"); })) << drawn();
  click("remote-terminal-room-1");
  ASSERT_EQ(draft().room, workspace().group_ids[1]) << "Review, picked from the host's rooms";

  const auto saved = send("remote-save-metadata");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->outcome, manager::CommandState::Completed) << saved->detail;
  EXPECT_EQ(saved->detail, host_text::kTerminalMetadataSaved);
  EXPECT_EQ(host_terminal().name(), "Builder");
  EXPECT_EQ(host_terminal().room(), 1u);
  // Once the host's list shows the applied values, the draft's target is them.
  ASSERT_TRUE(v->until([&] { return v->shows("Builder") && draft().expected_name == "Builder"; })) << drawn();
  EXPECT_EQ(draft().expected_room, workspace().group_ids[1]);
  EXPECT_FALSE(v->shows(kMetadataChanged)) << drawn();
  EXPECT_TRUE(v->shows("Completed: " + std::string(host_text::kTerminalMetadataSaved))) << drawn();

  // Another device renames it: the draft keeps its target and says so.
  const store::GroupId review = workspace().group_ids[1];
  elsewhere("rename", actions::Terminal{terminal, actions::terminal::Metadata{"Builder", "Deployer", review, review}});
  ASSERT_TRUE(v->until([&] { return v->shows(kMetadataChanged); })) << drawn();
  EXPECT_EQ(draft().name, "Builder");
  EXPECT_EQ(draft().expected_name, "Builder");
  const auto stale = send("remote-save-metadata");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->outcome, manager::CommandState::Refused);
  EXPECT_EQ(stale->detail, host_text::kTerminalMetadataStale);
  EXPECT_EQ(host_terminal().name(), "Deployer");

  // Reloaded, the draft is the host's and the line goes.
  EXPECT_FALSE(click("remote-reload-metadata")) << "a reload sends nothing";
  EXPECT_EQ(draft().name, "Deployer");
  EXPECT_EQ(draft().expected_name, "Deployer");
  EXPECT_EQ(draft().room, review);
  EXPECT_EQ(draft().expected_room, review);
  v->draw();
  EXPECT_FALSE(v->shows(kMetadataChanged)) << drawn();
}

// "Save activity" sets the host's activity line; once the host's line moved under an edit,
// the save is refused and the edit kept, and "Reload activity" takes the host's line.
TEST_F(RemoteTerminalControls, TheActivityLineSavesOnTheHostAndReloadsItsLineWhenItMoved) {
  ASSERT_TRUE(view().activity);
  view().activity->draft = "compiling";
  const auto saved = send("remote-save-activity");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->outcome, manager::CommandState::Completed) << saved->detail;
  EXPECT_EQ(saved->detail, host_text::kTerminalAccepted);
  EXPECT_EQ(host_terminal().activity_note(), "compiling");
  ASSERT_TRUE(v->until([&] { return view().activity && view().activity->base == "compiling"; }));

  // An edit under way while another device sets the line.
  view().activity->draft = "my own words";
  elsewhere("activity", actions::Terminal{terminal, actions::terminal::Activity{"compiling", "testing"}});
  const auto stale = send("remote-save-activity");
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->outcome, manager::CommandState::Refused);
  EXPECT_EQ(stale->detail, "Terminal activity changed; reload before editing");
  EXPECT_EQ(host_terminal().activity_note(), "testing");
  ASSERT_TRUE(view().activity);
  EXPECT_EQ(view().activity->draft, "my own words") << "the edit stays until reloaded";

  EXPECT_FALSE(click("remote-reload-activity")) << "a reload sends nothing";
  ASSERT_TRUE(v->until([&] { return view().activity && view().activity->draft == "testing"; }));
  EXPECT_EQ(view().activity->base, "testing");
}

// The saved profile's "×", then the process controls in the order a person uses them:
// each one click, each carried out by the host under its receipt.
TEST_F(RemoteTerminalControls, ForgetStopRestartAndRemoveEachReachTheHost) {
  click("remote-section-saved");
  ASSERT_TRUE(v->until([&] { return v->controls.contains("remote-forget-profile/Shell"); })) << drawn();
  const auto exited = [&] { return host_terminal().exited(); };
  const auto shows = [&](std::string_view text) { return [this, text] { return v->shows(text); }; };
  const auto hides = [&](std::string_view text) { return [this, text] { return !v->shows(text); }; };
  struct Step {
    const char* control;
    std::string_view detail;
    std::function<bool()> on_host;
    std::function<bool()> in_view;  // the host's next documents, as the view draws them
  };
  const std::vector<Step> steps = {
      {"remote-forget-profile/Shell", host_text::kTerminalSettingsForgotten,
       [&] { return app().settings.profiles.empty() && !exited(); }, hides("Saved: Shell")},
      {"remote-stop-terminal", host_text::kTerminalAccepted, exited, shows(remote::terminals_text::kRestart)},
      {"remote-restart-terminal", host_text::kTerminalRestarted, [&] { return !exited(); },
       hides(remote::terminals_text::kRestart)},
      {"remote-stop-terminal", host_text::kTerminalAccepted, exited, shows(remote::terminals_text::kRemove)},
      {"remote-remove-terminal", host_text::kTerminalRemoved, [&] { return app().terminals.empty(); },
       hides("Terminal: Shell")},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.control);
    const auto receipt = send(step.control);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->outcome, manager::CommandState::Completed) << receipt->detail;
    EXPECT_EQ(receipt->detail, step.detail);
    ASSERT_TRUE(v->until(step.on_host));
    ASSERT_TRUE(v->until(step.in_view)) << drawn();
    EXPECT_TRUE(v->shows("Completed: " + std::string(step.detail))) << drawn();
  }
}

}  // namespace
}  // namespace kestrane::app
