#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/random.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;

TEST(TestClock, MovesOnlyWhenTold) {
    TestClock clock;
    const auto start = clock.now();
    const auto wall = clock.wall_now();
    EXPECT_EQ(clock.now(), start);
    clock.advance(1500ms);
    EXPECT_EQ(clock.now() - start, 1500ms);
    EXPECT_EQ(clock.wall_now() - wall, 1500ms);
    clock.set(start + 10s);
    EXPECT_EQ(clock.now() - start, 10s);
    clock.set_wall(std::chrono::system_clock::time_point{});
    EXPECT_EQ(clock.wall_now(), std::chrono::system_clock::time_point{});
}

// The host clock starts at the wall clock and then follows monotonic time: it agrees with
// the wall clock to the second and never decreases, from any number of threads.
TEST(ClockNowMs, StartsAtTheWallClockAndNeverDecreases) {
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    const std::uint64_t first = clock_now_ms();
    EXPECT_LT(first > static_cast<std::uint64_t>(wall) ? first - wall : wall - first, 1000u);
    std::vector<std::thread> threads;
    std::atomic<bool> decreased{false};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            std::uint64_t last = clock_now_ms();
            for (int i = 0; i < 20000; ++i) {
                const std::uint64_t now = clock_now_ms();
                if (now < last) decreased = true;
                last = now;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(decreased);
    EXPECT_GE(clock_now_ms(), first);
}

TEST(TestClock, AdvancesFromManyThreadsWithoutLosingTime) {
    TestClock clock;
    const auto start = clock.now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) clock.advance(1ms);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(clock.now() - start, 4000ms);
}

TEST(SystemClock, IsMonotonic) {
    SystemClock clock;
    const Clock& base = clock;
    auto a = base.now();
    auto b = base.now();
    EXPECT_LE(a, b);
}

// A worker still reading the process's clock while the process exits (a detached account
// check, say) finds it there: a clock destroyed among the static destructors ended such a
// process with "pure virtual method called".
TEST(ProcessClockDeathTest, AWorkerReadingItWhileTheProcessExitsLetsItEndCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered before the clock is first asked for, this handler runs after a
            // clock made at that first call would have been destroyed, and gives the worker
            // time to meet it.
            std::atexit([] { std::this_thread::sleep_for(100ms); });
            const Clock& clock = process_clock();
            static std::atomic<bool> reading{false};
            std::thread([&clock] {
                for (;;) {
                    (void)clock.now();
                    reading = true;
                }
            }).detach();
            while (!reading) std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(&process_clock(), &process_clock());
}

TEST(Random, FillsAndDiffers) {
    std::array<std::byte, 64> a{}, b{};
    ASSERT_TRUE(random_bytes(a).has_value());
    ASSERT_TRUE(random_bytes(b).has_value());
    EXPECT_NE(a, b);
    // 64 zero bytes from a working generator has probability 2^-512.
    EXPECT_NE(a, (std::array<std::byte, 64>{}));
    ASSERT_TRUE(random_bytes({}).has_value());
}

TEST(Random, HexHasTwoLowercaseDigitsPerByte) {
    auto hex = random_hex(16);
    ASSERT_TRUE(hex.has_value());
    EXPECT_EQ(hex->size(), 32u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*hex, *random_hex(16));
    EXPECT_EQ(random_hex(0).value(), "");
}

}  // namespace
}  // namespace kestrane::platform
