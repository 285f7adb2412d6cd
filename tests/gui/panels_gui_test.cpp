// The real program under Xvfb: the "⋯" menu after the workspace tabs reaches the four
// panels that have no tab, one click on the button and one on the entry each, and the top
// bar's "⋯" menu leads from each application page to the workspace page an entry names.
// What the window shows is read from its diagnostic trace (KESTRANE_AGENT_TRACE).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/trace.h"
#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

TEST(PanelsMenuWindow, EachEntryOfTheMenuAfterTheTabsOpensItsPanel) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const std::filesystem::path base = fresh_temp_dir("kestrane-panels-gui");
  WindowSession w({KESTRANE_EXE}, profile_env(base), "Vantorell Crewstead");
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  auto choose = [&](const char* entry) {
    ASSERT_TRUE(w.click("workspace-panels")) << w.log();
    ASSERT_TRUE(w.click(std::string("workspace-panels-") + entry)) << w.log();
  };

  // Terminals and conversations are listed by "Processes & conversations".
  ASSERT_NO_FATAL_FAILURE(choose("terminals"));
  EXPECT_TRUE(w.page_is("diagnostics")) << w.log();
  ASSERT_TRUE(w.click("header-campus")) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  ASSERT_NO_FATAL_FAILURE(choose("conversations"));
  EXPECT_TRUE(w.page_is("diagnostics")) << w.log();

  ASSERT_NO_FATAL_FAILURE(choose("application-connections"));
  EXPECT_TRUE(w.page_is("application-connections")) << w.log();

  // The workspace settings window opens over the workspace, which the entry returns to.
  EXPECT_EQ(trace_text(w.program, "workspace-settings"), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(choose("workspace-settings"));
  EXPECT_TRUE(newest_text_holds(w.program, "workspace-settings", {}, WindowSession::kBound)) << w.log();
  EXPECT_TRUE(w.page_is("diagnostics")) << w.log();
  EXPECT_TRUE(w.screenshot("panels-gui-workspace-settings.png"));

  auto status = w.close();
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << w.log();
  std::filesystem::remove_all(base);
}

// "Plans" and "Diagnostics" in the top bar's "⋯" menu leave Application settings and
// Application connections for their page, as "Workspace manager" and the tabs do.
TEST(PanelsMenuWindow, TheTopBarMenuLeavesEachApplicationPageForThePageItsEntryNames) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  const std::filesystem::path base = fresh_temp_dir("kestrane-panels-gui-menu");
  WindowSession w({KESTRANE_EXE}, profile_env(base), "Vantorell Crewstead");
  ASSERT_TRUE(w.geometry) << w.log();
  ASSERT_TRUE(w.page_is("campus")) << w.log();
  struct Case {
    const char* from;   // the side panel's row, and the page it opens
    const char* entry;  // of the top bar's menu
    const char* to;     // the page the entry opens
  };
  for (const Case c : {Case{"application-settings", "plans", "plans"},
                       Case{"application-settings", "diagnostics", "diagnostics"},
                       Case{"application-connections", "plans", "plans"},
                       Case{"application-connections", "diagnostics", "diagnostics"}}) {
    SCOPED_TRACE(std::string(c.entry) + " from " + c.from);
    ASSERT_TRUE(w.click(c.from)) << w.log();
    ASSERT_TRUE(w.page_is(c.from)) << w.log();
    ASSERT_TRUE(w.click("workspace-actions")) << w.log();
    ASSERT_TRUE(w.click(std::string("workspace-menu-") + c.entry)) << w.log();
    EXPECT_TRUE(w.page_is(c.to)) << w.log();
  }
  EXPECT_TRUE(w.screenshot("panels-gui-top-bar-menu.png"));

  auto status = w.close();
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << w.log();
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace kestrane::testing
