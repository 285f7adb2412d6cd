// The waiting primitives under threads that outlive the tasks they wake.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "async_support.h"
#include "remote/async/async.h"
#include "remote/async/runtime.h"

namespace kestrane::remote {
namespace {

using namespace std::chrono_literals;

// A thread keeps notifying a signal (as the WebRTC thread does a peer's watches) while a
// runtime's task waits on it, wakes and waits again; the runtime then ends with the task
// still waiting, and its io_context goes. The notifier may be holding one of the task's
// waiters at that moment and drop it last: nothing of the dead io_context may be touched
// then (under AddressSanitizer a use after free; without it, now and then a corrupted heap).
TEST(RemoteAsync, AWaiterDroppedLastByAnotherThreadAfterItsRuntimeEndedTouchesNothingOfIt) {
  for (int round = 0; round < 200; ++round) {
    auto signal = std::make_shared<Signal>();
    auto wakes = std::make_shared<std::atomic<int>>(0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> notifiers;
    for (int n = 0; n < 3; ++n)
      notifiers.emplace_back([&] {
        while (!stop.load()) {
          signal->notify();
          std::this_thread::yield();  // a two-core machine still runs the runtime
        }
      });
    const bool started = start_runtime_thread("async-test", [signal, wakes](RuntimeContext context) -> Task<void> {
      asio::co_spawn(
          asio::make_strand(context.executor),
          [signal, wakes]() -> Task<void> {
            for (;;) {
              co_await wait_signal(seen(*signal), far_future());
              wakes->fetch_add(1);
            }
          },
          asio::detached);
      // The root ends, and the runtime with it, once the task has been woken a few times.
      while (wakes->load() < 3) co_await sleep_for(1ms);
    });
    ASSERT_TRUE(started);
    ASSERT_TRUE(wait_for_runtimes(60s)) << round;
    stop = true;
    for (auto& notifier : notifiers) notifier.join();
    EXPECT_GE(wakes->load(), 3);
  }
}

// A process exits as soon as its runtimes have ended, while the thread of each may still be
// signalling that end: what it signals must outlive the exit's destructors (under
// ThreadSanitizer, a race with the condition variable's destruction).
TEST(RemoteAsyncDeathTest, AProcessMayExitTheMomentItsRuntimesEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 8; ++i)
          if (!start_runtime_thread("exit-test", [](RuntimeContext) -> Task<void> { co_return; })) std::_Exit(2);
        std::exit(wait_for_runtimes(60s) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// What a runtime's root holds (in the program, the dictation service among it) goes before
// the runtime counts as ended: a process that saw the count reach zero runs its static
// destructors, and the root's state must not be destroyed on the runtime's thread then.
TEST(RemoteAsync, ARuntimesRootIsDestroyedBeforeTheRuntimeCountsAsEnded) {
  struct Witness {
    std::shared_ptr<std::atomic<int>> running_when_destroyed;
    ~Witness() { running_when_destroyed->store(static_cast<int>(running_runtimes())); }
  };
  auto running_when_destroyed = std::make_shared<std::atomic<int>>(-1);
  auto witness = std::make_shared<Witness>(Witness{running_when_destroyed});
  ASSERT_TRUE(start_runtime_thread("root-test", [witness = std::move(witness)](RuntimeContext) -> Task<void> {
    co_return;
  }));
  ASSERT_TRUE(wait_for_runtimes(60s));
  // Destroyed by the time the count reached zero, while the runtime still counted.
  EXPECT_EQ(running_when_destroyed->load(), 1);
}

// A body that outlasts its watchdog is stopped, and the failure says it was the watchdog;
// the result tells the test, whose later checks would otherwise read a body cut short as
// faults of their own. A body that ends first is not stopped.
TEST(RemoteAsync, AWatchdogThatStopsATestBodySaysSo) {
  bool finished = true;
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      finished = testing::run_async([]() -> Task<void> { co_await sleep_for(1h); }, 1s),
      "the watchdog stopped the test body: it had not finished within its limit of 1 s");
  EXPECT_FALSE(finished);
  EXPECT_TRUE(testing::run_async([]() -> Task<void> { co_return; }, 60s));
}

}  // namespace
}  // namespace kestrane::remote
