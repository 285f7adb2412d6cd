/*
 * Runs the descriptor helpers of platform/pipe_io.h against real kernel pipes and temporary files,
 * so short counts, EINTR, EPIPE and end of file come from the system rather than from a fake.
 * Tests close one end of a pipe to give the other end its condition: end of file for a reader, a
 * broken pipe for a writer. Where a call has to block, it runs on a second thread while the main
 * thread signals it or drains the pipe. The main thread looks at such a call's result only after
 * joining that thread.
 */
#include "platform/pipe_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int fds[2];
    // Aborts because gtest's ASSERT macros need a function returning void, and no test can go on
    // without its pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// A handler installed without SA_RESTART, so a blocked read or write is really
// interrupted (EINTR, or a partial write count) when the signal arrives.
std::atomic<int> g_interrupts{0};
void count_interrupt(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

// Signal dispositions belong to the whole process, so the old one is put back at scope end.
// Declare this before sending SIGUSR1: the signal's default action would end the test process.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction sa {};
        sa.sa_handler = count_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGUSR1, &sa, &old_);
    }
    ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

bool sigpipe_blocked_here() {
    sigset_t current;
    // With a null new set the first argument is ignored and the call only reads this thread's
    // mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, SIGPIPE) == 1;
}

TEST(PipeIo, ReadSomeReturnsShortCountsThenZeroAtEndOfFile) {
    Pipe p = make_pipe();
    ASSERT_TRUE(write_all(p.write_end.get(), "0123456789").has_value());
    // The only write end has to go before the loop: with it open, the read after the tenth byte
    // would block instead of returning 0.
    p.write_end.reset();

    std::string got;
    std::vector<std::size_t> counts;
    char buf[4];
    for (;;) {
        auto n = read_some(p.read_end.get(), buf);
        ASSERT_TRUE(n.has_value()) << n.error().text();
        counts.push_back(*n);
        if (*n == 0) break;
        got.append(buf, *n);
    }
    EXPECT_EQ(got, "0123456789");
    // Ten bytes through a four-byte buffer: 4, 4, the remaining 2, then 0 for end of file.
    EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 2, 0}));
    // End of file stays end of file.
    auto again = read_some(p.read_end.get(), buf);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, 0u);
}

TEST(PipeIo, ReadSomeOnABadDescriptorIsAnError) {
    Pipe p = make_pipe();
    char buf[8];
    auto n = read_some(p.write_end.get(), buf);  // the write end cannot be read
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().code, EBADF);
}

// The pipe holds one page; the writer is interrupted again and again while the reader
// drains slowly, so write(2) keeps returning partial counts and EINTR. Every byte must
// arrive once, in order.
TEST(PipeIo, WriteAllSurvivesPartialAndInterruptedWrites) {
    InterruptingSignal handler;
    Pipe p = make_pipe();
    ::fcntl(p.write_end.get(), F_SETPIPE_SZ, 4096);

    std::string payload(1 << 20, '\0');
    // Steps of 7 modulo 26 give a, h, o, v, c and so on, repeating only after 26 bytes, so a lost,
    // doubled or swapped chunk shows up unless it happens to fit that period.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7) % 26);

    std::atomic<bool> writing{true};
    std::expected<void, OsError> result;
    std::thread writer([&] {
        result = write_all(p.write_end.get(), payload);
        // Closed by the writer itself, since the reader's loop ends only on a count of 0, and that
        // needs the write end gone.
        p.write_end.reset();
        writing = false;
    });
    pthread_t writer_handle = writer.native_handle();

    std::string got;
    char buf[1500];
    int rounds = 0;
    for (;;) {
        // One round in four sends a signal, leaving the writer time to progress in between. The
        // join comes after the loop, so the handle still names an unjoined thread here.
        if (writing && ++rounds % 4 == 0) pthread_kill(writer_handle, SIGUSR1);
        auto n = read_some(p.read_end.get(), buf);
        ASSERT_TRUE(n.has_value()) << n.error().text();
        if (*n == 0) break;
        got.append(buf, *n);
    }
    writer.join();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(got.size(), payload.size());
    // Compared as a bool, so a mismatch does not print two strings of 1 MiB.
    EXPECT_TRUE(got == payload);
    EXPECT_GT(g_interrupts.load(), 0);
}

// A reader blocked on an empty pipe is interrupted several times before data arrives;
// read_some must keep waiting rather than report EINTR.
TEST(PipeIo, ReadSomeRetriesWhenInterrupted) {
    InterruptingSignal handler;
    Pipe p = make_pipe();
    // The counter is shared with the other tests and not reset, so progress is measured from this
    // starting value.
    int before = g_interrupts.load();

    std::expected<std::size_t, OsError> result;
    std::string got;
    std::thread reader([&] {
        char buf[16];
        result = read_some(p.read_end.get(), buf);
        if (result) got.assign(buf, *result);
    });
    // Data is written only after five more handler runs, so the pipe stays empty for as long as
    // signals are being sent.
    while (g_interrupts.load() < before + 5) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(write_all(p.write_end.get(), "x").has_value());
    reader.join();
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(got, "x");
}

TEST(PipeIo, WriteToAClosedPipeIsEpipeOnlyOnTheBlockedThread) {
    Pipe p = make_pipe();
    p.read_end.reset();

    std::expected<void, OsError> result;
    bool blocked_in_writer = false;
    std::thread writer([&] {
        // Has to come before the write and on the same thread, because a signal mask is per thread
        // and the write raises SIGPIPE on its caller.
        block_sigpipe_on_this_thread();
        blocked_in_writer = sigpipe_blocked_here();
        result = write_all(p.write_end.get(), "hello\n");
    });
    writer.join();

    // Still running: no SIGPIPE ended the process.
    EXPECT_TRUE(blocked_in_writer);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, EPIPE);
    EXPECT_EQ(result.error().text(), "Broken pipe (os error 32)");
    // The block belongs to that thread alone.
    EXPECT_FALSE(sigpipe_blocked_here());
}

TEST(PipeIo, WriteAllOfNothingNeverTouchesTheDescriptor) {
    // A write(2) on descriptor -1 would fail with EBADF, so success means the empty input returned
    // first.
    EXPECT_TRUE(write_all(-1, "").has_value());
}

TEST(OpenReadNofollow, ReadsAFileRefusesALinkAndIsReadOnly) {
    TempDir dir;
    write_text(dir.path() / "real", "contents");
    // The link's target exists, so the failure below comes from refusing the link and not from a
    // dangling one.
    fs::create_symlink(dir.path() / "real", dir.path() / "link");

    auto link = open_read_nofollow(dir.path() / "link");
    ASSERT_FALSE(link.has_value());
    EXPECT_EQ(link.error().code, ELOOP);

    auto missing = open_read_nofollow(dir.path() / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ENOENT);

    auto real = open_read_nofollow(dir.path() / "real");
    ASSERT_TRUE(real.has_value()) << real.error().text();
    EXPECT_TRUE(::fcntl(real->get(), F_GETFD) & FD_CLOEXEC);
    char buf[32];
    auto n = read_some(real->get(), buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string(buf, *n), "contents");
    // EBADF is what write(2) gives for a descriptor opened without write access.
    auto written = write_all(real->get(), "x");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().code, EBADF);
}

}  // namespace
}  // namespace kestrane::platform
