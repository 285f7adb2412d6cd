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
    // Closes its input and reaps it.
    void end() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int stdin_ = -1;
    pid_t pid_ = -1;
};

TEST(SignInBrowsers, TheWaitCountsABrowserFromItsStartAndFailsTheTestWhenOneOutlastsIt) {
    kestrane::testing::TempDir dir("signin-browsers");
    const std::filesystem::path log = dir / "browser.log";
    wait_for_browsers(log, 0ms);  // none started: no failure, at once

    StandIn agent(log, "fixture-agent");  // another child of the test's: not waited for
    StandIn browser(log, std::string(KESTRANE_SOURCE_DIR) + "/tests/fixtures/signin/headless-browser.sh");
    ASSERT_TRUE(agent.started() && browser.started());
    // It has written nothing yet, as a browser that has only just started.
    EXPECT_NONFATAL_FAILURE(wait_for_browsers(log, 100ms), "1 browser process(es) still running 100 ms after the test");
    EXPECT_NONFATAL_FAILURE(wait_for_browsers(log, 0ms), "sh -c read -r line " KESTRANE_SOURCE_DIR
                                                         "/tests/fixtures/signin/headless-browser.sh");
    // Another test's browser is not waited for.
    EXPECT_TRUE(browsers_running(dir / "other.log").empty());

    browser.end();
    wait_for_browsers(log);  // returns once it ended, without a failure
    EXPECT_TRUE(browsers_running(log).empty());
}

// Processes end all the time beside a test: one that ends while the scan reads its files is
// passed over, never an exception out of the wait (which ended the test program).
TEST(SignInBrowsers, TheScanPassesOverProcessesThatEndWhileItReadsThem) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int i = 0; i < 8; ++i)
        churn.emplace_back([&] {
            char* argv[] = {const_cast<char*>("true"), nullptr};
            char* envp[] = {nullptr};
            while (!stop) {
                pid_t pid = -1;
                if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, envp) == 0) ::waitpid(pid, nullptr, 0);
            }
        });
    const auto until = std::chrono::steady_clock::now() + 2s;
    int scans = 0;
    try {
        for (; std::chrono::steady_clock::now() < until; ++scans) browsers_running("/nonexistent/browser.log");
    } catch (const std::exception& e) {
        ADD_FAILURE() << "scan " << scans << " threw: " << e.what();
    }
    stop = true;
    for (std::thread& t : churn) t.join();
}

}  // namespace
}  // namespace kestrane::signin::testing
