#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/thread_limit.h"

namespace kestrane::platform {
namespace {

TEST(NamedThread, RunsTheBodyOnAThreadNamedByTheFirstFifteenBytes) {
    std::string name;
    auto thread = start_named_thread("a-name-longer-than-fifteen", [&name] {
        char buffer[32] = {};
        ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
        name = buffer;
    });
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
    EXPECT_EQ(name, "a-name-longer-t");
}

// A thread that cannot start is an error the caller handles, never std::terminate: the
// body is not run and the system's reason comes back.
TEST(NamedThreadDeathTest, AThreadThatCannotStartIsAnErrorWithTheSystemsReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!kestrane::testing::forbid_new_threads()) std::_Exit(2);
            std::atomic<bool> ran{false};
            auto thread = start_named_thread("refused", [&ran] { ran = true; });
            if (thread) std::_Exit(3);
            if (ran || thread.error().empty()) std::_Exit(4);
            std::fprintf(stderr, "refused: %s\n", thread.error().c_str());
            // Without the exit's handlers: the leak checker's own thread could not start.
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "refused: Resource temporarily unavailable");
}

}  // namespace
}  // namespace kestrane::platform
