// The real program under Xvfb at the window's smallest size and at a laptop's, the campus
// beside an agent's inspector: a sideways wheel (X buttons 6 and 7) over the campus moves
// nothing of a page whose content fits its area, and the other pages begin where they did.
// The agent is our scripted fake of the Codex app-server. Where things are is read from
// the diagnostic trace (KESTRANE_AGENT_TRACE).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gui/trace.h"
#include "gui/window_session.h"
#include "support/eventually.h"

namespace kestrane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Rect = std::array<float, 4>;

const std::string kCandidateTitle = "Vantorell Crewstead \xE2\x80\x94 isolated candidate";

// A candidate profile in the build tree whose Codex is the scripted fake app-server, the
// window opened at `width` × `height`.
struct Scene {
  fs::path base, bin, root;

  Scene(int width, int height)
      : base(fs::path(KESTRANE_BINARY_DIR) / "gui-tests" /
             ("page-wheel-" + std::to_string(width) + "-" + std::to_string(getpid()))) {
    fs::remove_all(base);
    bin = base / "bin";
    root = base / "root";
    fs::create_directories(bin);
    fs::create_directories(base / "home");
    std::ofstream(bin / "codex") << "#!/bin/sh\nexec node '" << KESTRANE_SOURCE_DIR
                                 << "/tests/fixtures/codex/fake_app_server.js' basic '" << base.string()
                                 << "/codex-'$$'.log' \"$@\"\n";
    ::chmod((bin / "codex").c_str(), 0755);
    this->width = width;
    this->height = height;
  }
  ~Scene() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  std::vector<std::string> env() const {
    return profile_env(base, {"PATH=" + bin.string() + ":/usr/local/bin:/usr/bin:/bin",
                              "KESTRANE_SMOKE_WIDTH=" + std::to_string(width),
                              "KESTRANE_SMOKE_HEIGHT=" + std::to_string(height)});
  }
  std::vector<std::string> argv() const { return {KESTRANE_EXE, "--candidate-profile-root", root.string()}; }
  int width = 0, height = 0;
};

std::string rect_text(const std::optional<Rect>& r) {
  if (!r) return "(not traced)";
  return "(" + std::to_string((*r)[0]) + ", " + std::to_string((*r)[1]) + " " + std::to_string((*r)[2]) + "x" +
         std::to_string((*r)[3]) + ")";
}

bool within(const Rect& inner, const Rect& outer) {
  return inner[0] >= outer[0] - 0.5f && inner[1] >= outer[1] - 0.5f && inner[0] + inner[2] <= outer[0] + outer[2] + 0.5f &&
         inner[1] + inner[3] <= outer[1] + outer[3] + 0.5f;
}

// The newest rectangles of `names` once two more frames have run after the page shown now
// was first drawn: the pointer moves over the status bar (a hand on the mouse) so that
// frames run, and what the trace says then is what the window shows.
std::vector<std::optional<Rect>> rects_now(WindowSession& w, const std::vector<std::string>& names) {
  const long long start = frames_run(w.program);
  for (int i = 0; i < 2; ++i) w.input->move(60 + 10 * i, w.geometry->height - 20);
  EXPECT_TRUE(eventually([&] { return frames_run(w.program) >= start + 2; }, 100ms, 20s)) << "no frame ran";
  std::vector<std::optional<Rect>> rects;
  for (const std::string& name : names) rects.push_back(control_rect(w.program, name));
  return rects;
}

// The campus's rooms and the row above them: what the wheel must leave in view.
const std::vector<std::string> kCampus = {"room-desks-0",       "launch-terminal-0",  "room-desks-2",
                                          "campus-room-plate-0", "campus-room-plate-1", "campus-room-plate-2"};
// A control at the left edge of the plans page.
const std::string kPlansEdge = "plans/new-plan-title";

TEST(PageWheelWindow, ASidewaysWheelOverTheCampusMovesNoPageWhoseContentFits) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  for (const auto& [width, height] : {std::pair{960, 600}, std::pair{1280, 720}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Scene scene(width, height);
    WindowSession w(scene.argv(), scene.env(), kCandidateTitle);
    ASSERT_TRUE(w.geometry) << w.log();
    ASSERT_EQ(w.geometry->width, width);
    ASSERT_TRUE(w.page_is("campus")) << w.log();

    // A Codex agent: once it is ready, its inspector is open beside the campus.
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
      return l.starts_with("located ") && l.find("codex") != std::string::npos;
    }, 30s)) << w.log();
    ASSERT_TRUE(w.click("add-agent")) << w.log();
    ASSERT_TRUE(w.click("launcher-codex")) << w.log();
    ASSERT_TRUE(wait_for_trace(w.program, [](const std::string& l) {
      return l.starts_with("status ") && l.ends_with(" Ready");
    }, 90s)) << w.log();
    ASSERT_TRUE(wait_for_control(w.program, "chat-inspector", 20s)) << w.log();

    // Where the plans page begins, reached through the workspace menu (always in the bar).
    const auto open_plans = [&] {
      ASSERT_TRUE(w.click("workspace-actions")) << w.log();
      ASSERT_TRUE(w.click("workspace-menu-plans")) << w.log();
      ASSERT_TRUE(w.page_is("plans")) << w.log();
    };
    const auto open_campus = [&] {
      const auto tab = control_rect(w.program, "tab-campus");
      const auto header = control_rect(w.program, "header-visible");
      ASSERT_TRUE(tab && header && within(*tab, *header)) << "the campus tab is not drawn: " << rect_text(tab)
                                                         << " in " << rect_text(header);
      ASSERT_TRUE(w.click("tab-campus")) << w.log();
      ASSERT_TRUE(w.page_is("campus")) << w.log();
    };
    ASSERT_NO_FATAL_FAILURE(open_plans());
    ASSERT_TRUE(wait_for_control(w.program, kPlansEdge, 20s)) << w.log();
    const auto plans_before = rects_now(w, {kPlansEdge})[0];
    ASSERT_TRUE(plans_before);
    ASSERT_NO_FATAL_FAILURE(open_campus());
    std::vector<std::string> campus_names = kCampus;
    campus_names.push_back("central-visible");
    const auto campus_before = rects_now(w, campus_names);
    for (std::size_t i = 0; i < kCampus.size(); ++i) {
      ASSERT_TRUE(campus_before[i]) << kCampus[i] << " was not traced";
      ASSERT_TRUE(within(*campus_before[i], *campus_before.back()))
          << kCampus[i] << " " << rect_text(campus_before[i]) << " is not in view before the wheel, in "
          << rect_text(campus_before.back());
    }
    const Rect area = *campus_before.back();
    const int x = static_cast<int>(area[0] + area[2] / 2), y = static_cast<int>(area[1] + area[3] * 0.6f);

    // Each way in turn, well past any end: the rooms stay where they were, in view, and so
    // does the plans page's left edge.
    for (const bool right : {true, false}) {
      SCOPED_TRACE(right ? "the wheel to the right" : "the wheel to the left");
      if (right)
        w.input->scroll_right(x, y, 15);
      else
        w.input->scroll_left(x, y, 15);
      const auto campus_after = rects_now(w, campus_names);
      for (std::size_t i = 0; i < kCampus.size(); ++i) {
        ASSERT_TRUE(campus_after[i]) << kCampus[i] << " was not traced";
        EXPECT_TRUE(within(*campus_after[i], *campus_after.back()))
            << kCampus[i] << " " << rect_text(campus_after[i]) << " left the view " << rect_text(campus_after.back());
        EXPECT_EQ((*campus_after[i])[0], (*campus_before[i])[0])
            << kCampus[i] << " moved sideways from " << rect_text(campus_before[i]) << " to " << rect_text(campus_after[i]);
      }
      ASSERT_NO_FATAL_FAILURE(open_plans());
      const auto plans_after = rects_now(w, {kPlansEdge})[0];
      ASSERT_TRUE(plans_after);
      EXPECT_EQ((*plans_after)[0], (*plans_before)[0])
          << "the plans page begins at " << rect_text(plans_after) << ", not at " << rect_text(plans_before);
      ASSERT_NO_FATAL_FAILURE(open_campus());
    }
    EXPECT_TRUE(w.screenshot("page-wheel-gui-" + std::to_string(width) + "x" + std::to_string(height) + ".png"));

    w.close();
  }
}

}  // namespace
}  // namespace kestrane::testing
