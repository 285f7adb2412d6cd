// SIGTERM and SIGINT raised in this very process while a StopSignals lives: each reaches the
// callback on the StopSignals' thread and the process lives on; dropping it puts back what
// was there before.
#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "support/eventually.h"

namespace kestrane::platform {
namespace {

struct Received {
  std::mutex mutex;
  std::vector<int> signals;
  std::vector<std::thread::id> threads;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return signals.size();
  }
};

void (*disposition(int signal))(int) {
  struct sigaction now {};
  ::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(StopSignals, EachSignalReachesTheCallbackOffTheHandlerAndTheProcessLivesOn) {
  auto received = std::make_shared<Received>();
  auto stop = StopSignals::install([received](int signal) {
    std::lock_guard lock(received->mutex);
    received->signals.push_back(signal);
    received->threads.push_back(std::this_thread::get_id());
  });
  ASSERT_TRUE(stop) << stop.error();
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(kestrane::testing::eventually([&] { return received->count() == 1; }));
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(kestrane::testing::eventually([&] { return received->count() == 2; }));
  {
    std::lock_guard lock(received->mutex);
    EXPECT_EQ(received->signals, (std::vector<int>{SIGTERM, SIGINT}));
    for (const auto& id : received->threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  // A burst faster than the thread reads (raise returns once the handler has run): each
  // one is handed on, and none holds up the sender.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(::raise(SIGTERM), 0);
  EXPECT_TRUE(kestrane::testing::eventually([&] { return received->count() == 52; })) << received->count();
  // Only one at a time.
  EXPECT_FALSE(StopSignals::install([](int) {}));
}

TEST(StopSignals, DroppingPutsBackTheDispositionsItReplaced) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before_term {}, before_int {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before_term), 0);
  ASSERT_EQ(::sigaction(SIGINT, &ignore, &before_int), 0);
  {
    auto stop = StopSignals::install([](int) {});
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_NE(disposition(SIGTERM), SIG_IGN);
    EXPECT_NE(disposition(SIGINT), SIG_IGN);
  }
  EXPECT_EQ(disposition(SIGTERM), SIG_IGN);
  EXPECT_EQ(disposition(SIGINT), SIG_IGN);
  // And a new one may be installed once the old one is gone; what the old one left unread
  // is not handed to it.
  auto received = std::make_shared<Received>();
  auto again = StopSignals::install([received](int signal) {
    std::lock_guard lock(received->mutex);
    received->signals.push_back(signal);
  });
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(::raise(SIGINT), 0);
  ASSERT_TRUE(kestrane::testing::eventually([&] { return received->count() == 1; }));
  EXPECT_EQ(received->signals, std::vector<int>{SIGINT});
  again->reset();
  ::sigaction(SIGTERM, &before_term, nullptr);
  ::sigaction(SIGINT, &before_int, nullptr);
}

}  // namespace
}  // namespace kestrane::platform
