#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/window_session.h"

namespace kestrane::testing {
namespace {

TEST(Window, OpensTitledAtItsDefaultSizeAndClosesOnRequest) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "window tests run under xvfb-run";
  WindowSession w({KESTRANE_EXE}, {}, "Vantorell Crewstead");
  ASSERT_GT(w.program.pid(), 0);
  ASSERT_TRUE(w.geometry) << w.log();
  EXPECT_EQ(w.geometry->width, 1380);
  EXPECT_EQ(w.geometry->height, 850);

  // SDL turns SIGTERM into a quit request, the same path as the window's close button.
  auto status = w.close();
  ASSERT_TRUE(status) << "the window did not close";
  EXPECT_EQ(*status, 0) << w.log();
}

}  // namespace
}  // namespace kestrane::testing
