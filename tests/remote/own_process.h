// A test body that runs in a process of its own: the test program started again for this
// test alone (a death test's child), however the program's tests are run. For a test that
// needs a process nothing else has used (the WebRTC stack not yet started, its libraries
// not mapped, GStreamer's environment still to be read, no TURN password remembered for
// masking), and for one whose stuck teardowns, which never end, would stay in the process
// that runs the later tests, whose hosts would then refuse every viewer. The body's
// failures are written to standard error there and fail the test here, with that output,
// and so does a leak of a body that left no threads running, where the leak checker runs.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KESTRANE_OWN_PROCESS_LEAK_CHECK 1
#endif
#endif
#if !defined(KESTRANE_OWN_PROCESS_LEAK_CHECK) && defined(__SANITIZE_ADDRESS__)
#define KESTRANE_OWN_PROCESS_LEAK_CHECK 1
#endif
#ifdef KESTRANE_OWN_PROCESS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace kestrane::remote {

// Whether a child's leaks fail its test (the program is built with the leak checker).
#ifdef KESTRANE_OWN_PROCESS_LEAK_CHECK
inline constexpr bool kOwnProcessLeakCheck = true;
#else
inline constexpr bool kOwnProcessLeakCheck = false;
#endif

// The threads this process has now.
inline std::size_t own_thread_count() {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

// The child's part: its failures are gathered (the child reports nothing of its own), said
// on standard error, and give its exit status.
[[noreturn]] inline void run_as_own_process(const std::function<void()>& body) {
#ifdef KESTRANE_OWN_PROCESS_LEAK_CHECK
  const std::size_t threads_before = own_thread_count();
#endif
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
#ifdef KESTRANE_OWN_PROCESS_LEAK_CHECK
  // _Exit skips the checker's pass at exit, so it runs here; a leak ends the child with the
  // checker's report. Not where the body left threads running: what a stuck teardown still
  // holds is no leak.
  if (own_thread_count() <= threads_before) __lsan_do_leak_check();
#endif
  // Without the static destructors, which the stuck teardowns' threads would meet.
  std::_Exit(failed ? 1 : 0);
}

// The death test style is the program's again afterwards, for the death tests that follow.
inline void in_own_process(const std::function<void()>& body) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_as_own_process(body), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace kestrane::remote
