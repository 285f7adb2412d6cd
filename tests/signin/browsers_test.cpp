// The wait for the sign-in tests' browsers (signin_support.h), on stand-ins: a process named
// as the browser script whose environment names the test's browser log, as a browser's does
// from its start, and another child of the test's that carries the same environment.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "signin/signin_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::signin::testing {
namespace {

using namespace std::chrono_literals;

// A process named `name` that runs until its standard input closes, with
// SIGNIN_BROWSER_LOG=`log`.
class StandIn {
public:
    StandIn(const std::filesystem::path& log, const std::string& name) {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        stdin_ = in[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        const std::string entry = "SIGNIN_BROWSER_LOG=" + log.string();
        char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("read -r line"),
                        const_cast<char*>(name.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(entry.c_str()), nullptr};
        if (::posix_spawn(&pid_, "/bin/sh", &actions, nullptr, argv, envp) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
    }
    ~StandIn() { end(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Whether it has not ended yet.
    bool running() const { return pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == 0; }
    // Closes its input and reaps it; its wait status.
    int end() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0 && ::waitpid(pid_, &status_, 0) != pid_) status_ = -1;
        pid_ = -1;
        return status_;
    }

private:
    int stdin_ = -1;
    pid_t pid_ = -1;
    mutable int status_ = -1;
};

const std::string kBrowserScript = std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/signin/headless-browser.sh";

TEST(SignInBrowsers, TheWaitCountsABrowserFromItsStartAndFailsTheTestWhenOneOutlastsIt) {
    kestrane::testing::TempDir dir("signin-browsers");
    const std::filesystem::path log = dir / "browser.log";
    wait_for_browsers(log, 0ms);  // none started: no failure, at once

    StandIn agent(log, "fixture-agent");  // another child of the test's: not waited for
    StandIn browser(log, kBrowserScript);
    ASSERT_TRUE(agent.started() && browser.started());
    // Another test's browser is not waited for.
    EXPECT_TRUE(browsers_running(dir / "other.log").empty());
    // It has written nothing yet, as a browser that has only just started. Named in the
    // failure, it is ended then, and the test's other child is left running.
    EXPECT_NONFATAL_FAILURE(wait_for_browsers(log, 100ms),
                            "1 browser process(es) still running 100 ms after the test, ended now:\n  " +
                                std::to_string(browser.pid()) + " sh -c read -r line " + kBrowserScript);
    EXPECT_TRUE(browsers_running(log).empty()) << "the browser the wait named is left running";
    EXPECT_TRUE(agent.running());
    const int status = browser.end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;

    StandIn next(log, kBrowserScript);
    ASSERT_TRUE(next.started());
    next.end();
    wait_for_browsers(log);  // returns once it ended, without a failure
    EXPECT_TRUE(browsers_running(log).empty());
}

// The wait ends a process by its pid only while that pid is still the process the scan
// found: one that a pid was given to since (another start time) is left alone.
TEST(SignInBrowsers, AProcessIsEndedOnlyWhileItsPidIsStillTheOneFound) {
    kestrane::testing::TempDir dir("signin-browsers");
    StandIn browser(dir / "browser.log", kBrowserScript);
    ASSERT_TRUE(browser.started());
    std::vector<BrowserProcess> found;
    ASSERT_TRUE(kestrane::testing::eventually([&] {
        found = browser_processes(dir / "browser.log");
        return found.size() == 1 && !found[0].named.ends_with(" (starting)");
    })) << "the stand-in never showed its command line";
    ASSERT_EQ(found[0].pid, browser.pid());
    BrowserProcess later = found[0];
    later.start_time += 1;
    EXPECT_FALSE(end_process(later));
    EXPECT_TRUE(browser.running());
    EXPECT_TRUE(end_process(found[0]));
    const int status = browser.end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "wait status " << status;
    EXPECT_FALSE(end_process(found[0])) << "a pid that is gone";
}

// Processes end all the time beside a test: one that ends while the scan reads its files is
// passed over, never an exception out of the wait (which ended the test program). The scan
// is shown such a process for certain, in a listing whose one entry's files were opened on
// a process that has ended and been reaped since (they then fail to read, "No such
// process"); then it scans the real listing while two threads each start and reap a fixed
// number of short processes, a load that two busy cores carry.
TEST(SignInBrowsers, TheScanPassesOverProcessesThatEndWhileItReadsThem) {
    kestrane::testing::TempDir dir("signin-browsers");
    StandIn gone(dir / "browser.log", kBrowserScript);
    ASSERT_TRUE(gone.started());
    ASSERT_TRUE(kestrane::testing::eventually([&] { return browsers_running(dir / "browser.log").size() == 1; }));
    const std::filesystem::path listed = dir / "proc" / std::to_string(gone.pid());
    std::filesystem::create_directories(listed);
    std::vector<int> opened;
    for (const char* file : {"cmdline", "stat", "environ"}) {
        const std::string path = "/proc/" + std::to_string(gone.pid()) + "/" + file;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        opened.push_back(fd);
        std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(fd), listed / file);
    }
    ASSERT_EQ(browsers_running(dir / "browser.log", dir / "proc").size(), 1u) << "the listing shows it while it runs";
    gone.end();
    try {
        EXPECT_TRUE(browsers_running(dir / "browser.log", dir / "proc").empty());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the scan of a process that ended threw: " << e.what();
    }
    for (int fd : opened) ::close(fd);

    constexpr int kThreads = 2;
    constexpr int kProcessesEach = 300;
    std::atomic<int> churning{kThreads};
    std::vector<std::thread> churn;
    for (int i = 0; i < kThreads; ++i)
        churn.emplace_back([&] {
            char* argv[] = {const_cast<char*>("true"), nullptr};
            char* envp[] = {nullptr};
            for (int n = 0; n < kProcessesEach; ++n) {
                pid_t pid = -1;
                if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp) == 0) ::waitpid(pid, nullptr, 0);
            }
            --churning;
        });
    int scans = 0;
    try {
        for (; churning > 0; ++scans) browsers_running("/nonexistent/browser.log");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "scan " << scans << " threw: " << e.what();
    }
    for (std::thread& t : churn) t.join();
}

}  // namespace
}  // namespace kestrane::signin::testing
