// Updates in the window application, headless frames over the fake update channel: the
// offer in the title bar, the "Update Corvane" window and its buttons clicked as a person
// clicks them, an installer changed in the cache or one that cannot start, "Later" and an
// ordinary close; and no check at all in self-check and demo runs.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "app/app_fixture.h"
#include "app/connections_host.h"
#include "app/updates_host.h"
#include "imgui_internal.h"
#include "updates/fake_channel.h"

namespace kestrane::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updates::testing::FakeChannel;

bool window_shown(const char* title) {
  ImGuiWindow* window = ImGui::FindWindowByName(title);
  return window && window->Active;
}

// The last text the trace wrote under `key` (a JSON string), or "-".
std::string traced(const Lines& lines, const std::string& key) {
  const std::string prefix = "agent-trace text " + key + " ";
  for (auto it = lines.err.rbegin(); it != lines.err.rend(); ++it)
    if (it->starts_with(prefix)) return it->substr(prefix.size());
  return "-";
}

void click(Harness& h, const std::string& control) { click_control(h, *h.app, control); }

// The application with the agent trace on and its update services given.
void rebuild(Harness& h, std::function<updates::UpdateServices()> services) {
  AppContext context = test_context(h.app->context.args, h.file, h.lines, h.start);
  context.env = layout_trace_env;
  context.updates = std::move(services);
  h.app = build_app(std::move(context));
}

struct UpdateScene {
  kestrane::testing::TempDir dir{"kestrane-app-updates"};
  FakeChannel fake{dir.path()};
  fs::path cache = dir / "cache";
  fs::path asset = dir / "asset";
  Harness h;

  explicit UpdateScene(const std::string& bytes) {
    std::ofstream(asset, std::ios::binary) << bytes;
    EXPECT_TRUE(fake.ok());
    EXPECT_TRUE(fake.release("0.2.0", "Faster start", "Corvane-Setup", asset));
    rebuild(h, [this] {
      return updates::make_update_services(fake.channel(), updates::DownloadTarget{cache}, [] {});
    });
  }
  // Offered at 8 s, the window opened from the title bar, the installer downloaded.
  void offer_and_download() {
    h.frame_at(7s);
    EXPECT_FALSE(h.app->update_state.pending_worker) << "no check before 8 s";
    h.frame_at(8s);
    ASSERT_TRUE(h.frames_until([&] { return traced(*h.lines, "update-entry") == "\"Update 0.2.0 available\""; }));
    click(h, "update-entry");
    ASSERT_TRUE(window_shown("Update Corvane"));
    EXPECT_EQ(traced(*h.lines, "update-window"), "\"Version 0.2.0 | Faster start | Download update | Later\"");
    click(h, "update-download");
    ASSERT_TRUE(h.frames_until([&] { return h.app->update_state.verified_installer.has_value(); }));
    h.frame();
    EXPECT_EQ(traced(*h.lines, "update-window"),
              "\"Version 0.2.0 | Faster start | Installation will close Corvane and stop its local agents and "
              "application connections. Save your work before continuing. | Close Corvane and install | Later\"");
    EXPECT_EQ(traced(*h.lines, "update-entry"), "\"Update 0.2.0 available\"");
    // The window holds all it shows (it grows in the frame after a change, which it asks for).
    const ImGuiWindow* window = ImGui::FindWindowByName("Update Corvane");
    ASSERT_TRUE(window);
    EXPECT_GE(window->Size.y, window->ContentSize.y + 2 * window->WindowPadding.y + window->TitleBarHeight() - 1);
    EXPECT_EQ(window->Size.x, 480.0f);
  }
};

TEST(UpdatesInTheWindow, AnInstallerChangedInTheCacheStopsAndRunsNothing) {
  UpdateScene s(std::string(5000, 'x'));
  s.offer_and_download();
  const fs::path installer = *s.h.app->update_state.verified_installer;
  std::fstream(installer, std::ios::in | std::ios::out | std::ios::binary).put('y');
  click(s.h, "update-install");
  ASSERT_TRUE(s.h.frames_until([&] { return !s.h.app->update_state.checking_installer; }));
  s.h.frame();
  EXPECT_EQ(s.h.app->update_state.last_error, "Installer integrity verification failed");
  EXPECT_FALSE(application_host_shutting_down(*s.h.app)) << "nothing was stopped";
  EXPECT_FALSE(s.h.app->exit_dialog_open);
  EXPECT_FALSE(s.h.app->update_state.install_requested);
  EXPECT_TRUE(window_shown("Update Corvane"));
  EXPECT_EQ(traced(*s.h.lines, "update-window"),
            "\"Version 0.2.0 | Faster start | Installer integrity verification failed | Download update | Later\"");
  // A close now is an ordinary one.
  EXPECT_TRUE(s.h.frame({ui::CloseRequestEvent{}}).close);
}

TEST(UpdatesInTheWindow, AnInstallerThatCannotStartKeepsTheWindowOpenAndSaysWhy) {
  UpdateScene s(std::string(64, '\0'));  // no program the system can run
  s.offer_and_download();
  click(s.h, "update-install");
  ASSERT_TRUE(s.h.frames_until([&] { return s.h.app->update_state.install_requested || s.h.app->update_state.last_error; }));
  EXPECT_TRUE(application_host_shutting_down(*s.h.app)) << "it passed its check: the window's work stops";
  bool closed = false;
  ASSERT_TRUE(s.h.frames_until([&] {
    closed |= s.h.frame().close;
    return s.h.app->update_state.last_error.has_value();
  }));
  s.h.frame();
  EXPECT_FALSE(closed);
  EXPECT_EQ(s.h.app->update_state.last_error, "Could not start installer: Exec format error (os error 8)");
  EXPECT_TRUE(window_shown("Update Corvane"));
  EXPECT_FALSE(s.h.app->exit_dialog_open);
  EXPECT_FALSE(application_host_shutting_down(*s.h.app));
  EXPECT_EQ(s.h.app->status,
            "The update was not installed: Could not start installer: Exec format error (os error 8). Corvane "
            "stays open; application connections can be used again.");
}

TEST(UpdatesInTheWindow, LaterAndAnOrdinaryCloseRunNoInstaller) {
  const std::string script = "#!/bin/sh\ntouch \"$0.ran\"\n";
  UpdateScene s(script);
  s.offer_and_download();
  const fs::path installer = *s.h.app->update_state.verified_installer;
  // A state that changes what the window shows asks for the frame that resizes it; a
  // person clicks "Later" where that frame shows it.
  s.h.app->update_state.last_error = "Shown now";
  EXPECT_TRUE(s.h.frame().repaint_after);
  s.h.frame();
  click(s.h, "update-later");
  EXPECT_FALSE(window_shown("Update Corvane"));
  EXPECT_TRUE(s.h.frame({ui::CloseRequestEvent{}}).close);
  EXPECT_FALSE(s.h.app->update_state.pending_worker);
  EXPECT_FALSE(fs::exists(installer.string() + ".ran"));
}

// A check that only counts.
std::function<updates::UpdateServices()> counting(std::shared_ptr<std::atomic<int>> checks) {
  return [checks] {
    updates::UpdateServices s;
    s.check = [checks] {
      ++*checks;
      return updates::UpdateCheckResult(updates::NoUpdate{});
    };
    return s;
  };
}

TEST(UpdatesInTheWindow, NoCheckRunsInSelfCheckOrDemoRuns) {
  for (const char* flag : {"--smoke-check", "--demo-smoke", "--manager-smoke"}) {
    auto checks = std::make_shared<std::atomic<int>>(0);
    Harness h({"kestrane", flag});
    rebuild(h, counting(checks));
    for (auto at : {0s, 9s, 20s}) {
      const auto out = h.frame_at(at);
      if (out.close) break;
    }
    EXPECT_FALSE(h.app->update_state.pending_worker) << flag;
    EXPECT_EQ(checks->load(), 0) << flag;
  }
  auto checks = std::make_shared<std::atomic<int>>(0);
  Harness h;
  rebuild(h, counting(checks));
  ASSERT_TRUE(h.settle_discovery());
  EXPECT_EQ(h.frame_at(1s).repaint_after, 7000ms) << "an idle window wakes for the check";
  h.frame_at(8s);
  ASSERT_TRUE(h.frames_until([&] { return checks->load() == 1 && !h.app->update_state.pending_worker; }));
}

}  // namespace
}  // namespace kestrane::app::testing
