// Teardowns that cannot end: a host peer flooding a viewer that then stops reading (a bare
// webrtcbin of the test's own, which links GStreamer into this program from the start).
// Each such teardown stays stuck for the process, so every test counts from the state it
// starts from: the program runs its tests one per process or all in one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "async_support.h"
#include "pair_support.h"
#include "remote/webrtc/stack.h"
#include "stuck_support.h"
#include "support/eventually.h"
#include "support/webrtc_settle.h"

namespace kestrane::remote {
namespace {

using testing::run_async;

// A host flooding a viewer that then stops reading is stuck sending, and so is the
// teardown of its peer when the session ends: 1.22 never gives the send up, not even once
// the viewer is gone. The teardown is counted once it has not ended after a while; other
// peers of the process work on.
TEST(WebRtcTeardown, AViewerThatStopsReadingLeavesAStuckTeardownThatIsCountedAndHoldsUpNoOtherPeer) {
  // Counted once what the process tore down before has ended (or stuck).
  ASSERT_TRUE(kestrane::testing::eventually(kestrane::testing::only_stuck_teardowns_left));
  const std::size_t stuck_before = stuck_webrtc_teardowns();
  const std::size_t under_way_before = webrtc_teardowns_under_way();
  run_async(
      [&]() -> Task<void> {
        {
          SilentViewer silent;
          CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent));
          EXPECT_EQ(stuck_webrtc_teardowns(), stuck_before + 1);
          EXPECT_EQ(webrtc_teardowns_under_way(), under_way_before + 1);
        }
        auto pair = co_await connect_pair();
        CO_ASSERT_TRUE(pair.has_value());
        co_await carry_once_and_close(*pair, pattern(100000, 4));
        EXPECT_TRUE(
            co_await testing::co_eventually([&] { return webrtc_teardowns_under_way() == under_way_before + 1; }));
        EXPECT_EQ(stuck_webrtc_teardowns(), stuck_before + 1);
      },
      std::chrono::seconds(280));
}

// The counts of stuck teardowns that whoever watches read as each notice comes.
struct Notices {
  std::mutex mutex;
  std::vector<std::size_t> stuck;
  std::vector<std::size_t> seen() {
    std::lock_guard lock(mutex);
    return stuck;
  }
};

// Whoever watches the count of stuck teardowns is told as a teardown comes to count as
// stuck, without anything else happening then: a window shows the refusal that begins.
// Other teardowns of a loaded machine may be slow enough to tell it too, before and after,
// so the test waits for a notice, after its teardown began, that reads it counted.
TEST(WebRtcTeardown, AWatcherIsToldWhenATeardownComesToCountAsStuck) {
  const std::size_t stuck_before = stuck_webrtc_teardowns();
  auto notices = std::make_shared<Notices>();
  const std::uint64_t watch = watch_stuck_teardowns([notices] {
    const std::size_t now = stuck_webrtc_teardowns();
    std::lock_guard lock(notices->mutex);
    notices->stuck.push_back(now);
  });
  run_async(
      [&]() -> Task<void> {
        SilentViewer silent;
        CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent, true));
        const std::size_t begun = notices->seen().size();
        CO_ASSERT_TRUE(co_await testing::co_eventually([&] { return stuck_webrtc_teardowns() > stuck_before; },
                                                       std::chrono::seconds(60)));
        EXPECT_TRUE(co_await testing::co_eventually([&] {
          const auto seen = notices->seen();
          return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(begun), seen.end(),
                             [&](std::size_t n) { return n > stuck_before; });
        }));
      },
      std::chrono::seconds(280));
  unwatch_stuck_teardowns(watch);
}

// The test seam's records are its own: its end takes a record it began, once, and never a
// real teardown's, which only that teardown's release may end (ended from outside, a stuck
// teardown would stop counting and the host would take viewers again beside it).
TEST(WebRtcTeardown, TheTestSeamEndsOnlyTheRecordsItBegan) {
  // The viewer's GStreamer starts first, as in every test here: started beside the stack's
  // own start (which a record's begin makes), the two loads of plugin modules can deadlock.
  SilentViewer silent;
  const std::uint64_t first = begin_release_record_for_tests();
  EXPECT_TRUE(end_release_record_for_tests(first));
  EXPECT_FALSE(end_release_record_for_tests(first)) << "ended twice";
  run_async([&]() -> Task<void> { CO_ASSERT_TRUE(co_await leave_stuck_teardown(silent)); }, std::chrono::seconds(280));
  const std::uint64_t last = begin_release_record_for_tests();
  EXPECT_TRUE(end_release_record_for_tests(last));
  // Between the two lie the records the stack began meanwhile: the stuck teardown's among them.
  ASSERT_GT(last - first, 1u);
  const std::size_t stuck = stuck_webrtc_teardowns();
  for (std::uint64_t record = first + 1; record < last; ++record)
    EXPECT_FALSE(end_release_record_for_tests(record)) << record;
  EXPECT_EQ(stuck_webrtc_teardowns(), stuck);
}

}  // namespace
}  // namespace kestrane::remote
