#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>

#include "gui/gui_harness.h"

namespace kestrane::testing {
namespace {

TEST(Window, OpensTitledAtItsDefaultSizeAndClosesOnRequest) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  RunningProgram program({KESTRANE_EXE});
  ASSERT_GT(program.pid(), 0);
  auto window = wait_for_window("Vantorell Crewstead", std::chrono::seconds(20));
  ASSERT_TRUE(window) << program.stderr_text();
  EXPECT_EQ(window->width, 1380);
  EXPECT_EQ(window->height, 850);

  // SDL turns SIGTERM into a quit request, the same path as the window's close button.
  kill(program.pid(), SIGTERM);
  auto status = program.wait_exit(std::chrono::seconds(10));
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << program.stderr_text();
}

}  // namespace
}  // namespace kestrane::testing
