#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A writer that the window's thread wakes mid-frame runs as batch, and only it: a policy
// set for the whole process would keep the window's own thread from taking the processor
// back from the writers.
TEST(NamedThread, ABatchThreadChangesItsOwnPolicyAlone) {
    const int before = ::sched_getscheduler(0);
    int inside = -1;
    auto thread = start_named_thread("batch", [&inside] {
        run_this_thread_as_batch();
        inside = ::sched_getscheduler(0);
    });
    ASSERT_TRUE(thread) << thread.error();
    thread->join();
    EXPECT_EQ(inside, SCHED_BATCH);
    EXPECT_EQ(::sched_getscheduler(0), before);
    EXPECT_EQ(before, SCHED_OTHER);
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

// A block's pages go back to the system, which gives them again as zeros, and nothing
// else does: its first bytes (the allocator's links once it is free), the partial pages
// at its ends and the memory around it keep their bytes.
TEST(BlockPages, OnlyTheWholePagesInsideTheBlockAreGivenBack) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t mapped = 8 * page;
    void* region = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(region);
    struct Case {
        std::size_t offset, size;  // the block within the region
        std::size_t first_page, end_page;  // the pages given back, [first, end)
    };
    const Case cases[] = {
        {100, 5 * page + 50, 1, 5},   // partial pages at both ends stay
        {page - 10, 3 * page, 2, 3},  // its links reach into its second page, which stays too
        {0, 4 * page, 1, 4},          // a block at a page's start keeps that page for its links
        {page, 60, 0, 0},             // smaller than a page: nothing
    };
    for (const Case& c : cases) {
        std::memset(bytes, 0xAB, mapped);
        release_block_pages(bytes + c.offset, c.size);
        for (std::size_t i = 0; i < mapped; ++i) {
            const bool given = i >= c.first_page * page && i < c.end_page * page;
            ASSERT_EQ(bytes[i], given ? 0 : 0xAB) << "byte " << i << " of a block at " << c.offset;
        }
    }
    release_block_pages(nullptr, mapped);
    ::munmap(region, mapped);
}

}  // namespace
}  // namespace kestrane::platform
