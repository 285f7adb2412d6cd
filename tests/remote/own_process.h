// A test body that runs in a process of its own: the test program started again for this
// test alone (a death test's child), however the program's tests are run. For a test that
// needs a process nothing else has used (the WebRTC stack not yet started, its libraries
// not mapped, GStreamer's environment still to be read, no TURN password remembered for
// masking), and for one whose stuck teardowns, which never end, would stay in the process
// that runs the later tests, whose hosts would then refuse every viewer. The body's
// failures are written to standard error there and fail the test here, with that output.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kestrane::remote {

// The child's part: its failures are gathered (the child reports nothing of its own), said
// on standard error, and give its exit status.
[[noreturn]] inline void run_as_own_process(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    using Reporter = ::testing::ScopedFakeTestPartResultReporter;
    Reporter gather(Reporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failed = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failed;
    std::fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "(unknown)", r.line_number(),
                 r.message());
  }
  std::fflush(nullptr);
  // Without the static destructors, which the stuck teardowns' threads would meet.
  std::_Exit(failed ? 1 : 0);
}

inline void in_own_process(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_as_own_process(body), ::testing::ExitedWithCode(0), "");
}

}  // namespace kestrane::remote
