// Teardowns that cannot end: a host peer flooding a viewer that then stops reading (a bare
// webrtcbin of the test's own, which links GStreamer into this program from the start).
#include <gtest/gtest.h>

#include "async_support.h"
#include "pair_support.h"
#include "remote/webrtc/stack.h"
#include "stuck_support.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

// A host flooding a viewer that then stops reading is stuck sending, and so is the
// teardown of its peer when the session ends: 1.22 never gives the send up, not even once
// the viewer is gone. The teardown is counted once it has not ended after a while; other
// peers of the process work on.
TEST(WebRtcTeardown, AViewerThatStopsReadingLeavesAStuckTeardownThatIsCountedAndHoldsUpNoOtherPeer) {
  run_async(
      [&]() -> Task<void> {
        {
          SilentViewer silent;
          CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent));
          EXPECT_EQ(stuck_webrtc_teardowns(), 1u);
          EXPECT_EQ(webrtc_teardowns_under_way(), 1u);
        }
        auto pair = co_await connect_pair();
        CO_ASSERT_TRUE(pair.has_value());
        co_await carry_once_and_close(*pair, pattern(100000, 4));
        EXPECT_TRUE(co_await testing::co_eventually([] { return webrtc_teardowns_under_way() == 1; }));
        EXPECT_EQ(stuck_webrtc_teardowns(), 1u);
      },
      std::chrono::seconds(280));
}

// Whoever watches the count of stuck teardowns is told as a teardown comes to count as
// stuck, without anything else happening then: a window shows the refusal that begins.
TEST(WebRtcTeardown, AWatcherIsToldWhenATeardownComesToCountAsStuck) {
  auto told = std::make_shared<std::atomic<int>>(0);
  const std::uint64_t watch = watch_stuck_teardowns([told] { ++*told; });
  run_async(
      [&]() -> Task<void> {
        SilentViewer silent;
        CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent));
        EXPECT_EQ(stuck_webrtc_teardowns(), 1u);
        EXPECT_TRUE(co_await testing::co_eventually([&] { return told->load() == 1; }));
      },
      std::chrono::seconds(280));
  unwatch_stuck_teardowns(watch);
}

}  // namespace
}  // namespace kestrane::remote
