/*
 * Checks a queue that passes values between threads, in an unbounded form and one with a fixed
 * capacity. Senders either wait for room or are refused at once, and receivers poll, block or wait
 * up to a time limit. Closing ends both sides: blocked threads return and new sends fail, but
 * values already queued can still be received. The tests with a second thread join it before
 * checking the final result.
 */
#include "platform/channel.h"

#include <atomic>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TryRecvOnEmptyReturnsNothing) {
    auto channel = Channel<int>::create();
    EXPECT_EQ(channel->try_recv(), std::nullopt);
    EXPECT_TRUE(channel->send(1));
    EXPECT_TRUE(channel->send(2));
    EXPECT_EQ(channel->try_recv(), 1);
    EXPECT_EQ(channel->try_recv(), 2);
    EXPECT_EQ(channel->try_recv(), std::nullopt);
}

TEST(Channel, CloseRefusesSendsButDrainsQueued) {
    auto channel = Channel<std::string>::create();
    ASSERT_TRUE(channel->send("queued"));
    channel->close();
    EXPECT_TRUE(channel->is_closed());
    EXPECT_FALSE(channel->send("late"));
    EXPECT_EQ(channel->try_send("late"), SendResult::Closed);
    EXPECT_EQ(channel->recv(), "queued");
    EXPECT_EQ(channel->recv(), std::nullopt);  // closed and drained: does not block
    // Returns at once although the limit is an hour; a channel that waited here would hang the
    // test.
    EXPECT_EQ(channel->recv_for(1h), std::nullopt);
}

TEST(Channel, CloseWakesBlockedReceiver) {
    auto channel = Channel<int>::create();
    // Starts with a value, so the empty result at the end must have come from recv.
    std::optional<int> got = 42;
    std::thread receiver([&] { got = channel->recv(); });
    // Gives the receiver time to block. If it is slower than that, recv finds the channel closed
    // and the result is the same.
    std::this_thread::sleep_for(10ms);
    channel->close();
    receiver.join();
    EXPECT_EQ(got, std::nullopt);
}

TEST(Channel, RecvForTimesOutThenReceives) {
    auto channel = Channel<int>::create();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel->recv_for(20ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    std::thread sender([&] {
        std::this_thread::sleep_for(5ms);
        channel->send(7);
    });
    // The limit is generous for slow machines; the value normally arrives after about 5 ms.
    EXPECT_EQ(channel->recv_for(10s), 7);
    sender.join();
}

TEST(Channel, BoundedTrySendRefusesWhenFullAndSendWaitsForRoom) {
    auto channel = Channel<int>::create(2);
    EXPECT_EQ(channel->try_send(1), SendResult::Sent);
    EXPECT_EQ(channel->try_send(2), SendResult::Sent);
    // The refused 3 is not queued, so the 3 received at the end comes from the blocking send
    // below.
    EXPECT_EQ(channel->try_send(3), SendResult::Full);
    std::atomic<bool> sent = false;
    std::thread sender([&] {
        channel->send(3);
        sent = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent);
    // Taking 1 frees one of the two places, which lets the blocked sender finish.
    EXPECT_EQ(channel->recv(), 1);
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(channel->recv(), 2);
    EXPECT_EQ(channel->recv(), 3);
}

TEST(Channel, CloseReleasesBlockedSender) {
    auto channel = Channel<int>::create(1);
    ASSERT_TRUE(channel->send(1));
    // -1 means send has not returned, 0 that it was refused and 1 that it succeeded.
    std::atomic<int> result = -1;
    std::thread sender([&] { result = channel->send(2) ? 1 : 0; });
    std::this_thread::sleep_for(10ms);
    channel->close();
    sender.join();
    EXPECT_EQ(result, 0);
}

TEST(Channel, WakeupRunsAfterEachSend) {
    auto channel = Channel<int>::create();
    int wakeups = 0;
    channel->set_wakeup([&] {
        ++wakeups;
        // The value is already queued when the wake-up runs, and the lock is free.
        EXPECT_GE(channel->size(), 1u);
    });
    channel->send(1);
    channel->try_send(2);
    EXPECT_EQ(wakeups, 2);
    channel->close();
    // A send refused after close queues nothing, so the count stays at 2.
    channel->send(3);
    EXPECT_EQ(wakeups, 2);
}

TEST(Channel, ManyProducersDeliverEveryValueInPerProducerOrder) {
    // 8 producers send 2000 values each, 16000 in all, through 64 places, so senders can run into
    // a full queue.
    constexpr int producers = 8;
    constexpr int per_producer = 2000;
    auto channel = Channel<std::pair<int, int>>::create(64);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(channel->send({p, i}));
        });
    std::vector<int> next(producers, 0);
    int received = 0;
    while (received < producers * per_producer) {
        auto value = channel->recv_for(10s);
        ASSERT_TRUE(value.has_value());
        auto [p, i] = *value;
        // Values from different producers may interleave freely; next[p] holds the number expected
        // from producer p, so a lost, repeated or reordered value fails here.
        ASSERT_EQ(i, next[p]) << "producer " << p << " out of order";
        ++next[p];
        ++received;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(channel->try_recv(), std::nullopt);
}

}  // namespace
}  // namespace kestrane::platform
