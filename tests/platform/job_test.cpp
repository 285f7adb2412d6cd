#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "platform/process.h"
#include "test_support.h"
#include "support/eventually.h"

namespace kestrane::platform {
namespace {

using namespace std::chrono_literals;
using testing::process_listed;
using testing::read_line;

class JobTest : public ::testing::Test {
protected:
    // As the application does at start-up: orphans of our children come back to us.
    void SetUp() override { ASSERT_TRUE(become_child_subreaper().has_value()); }

    Child start(const std::string& script) {
        SpawnOptions options;
        options.argv = {"/bin/sh", "-c", script};
        options.env = current_environment();
        auto child = spawn(options);
        EXPECT_TRUE(child.has_value());
        return std::move(*child);
    }
};

pid_t read_pid(Child& child) {
    std::string line = read_line(child.stdout_fd().get());
    return static_cast<pid_t>(std::stol(line));
}

TEST_F(JobTest, ClosingKillsChildAndGrandchild) {
    std::optional<Child> child = start("sleep 1000 & echo $!; wait");
    pid_t shell = child->pid();
    pid_t grandchild = read_pid(*child);
    ASSERT_TRUE(testing::process_running(grandchild));
    child.reset();
    EXPECT_FALSE(process_listed(shell));
    EXPECT_FALSE(process_listed(grandchild));
}

TEST_F(JobTest, ClosingKillsGrandchildThatEscapedWithSetsid) {
    std::optional<Child> child = start("setsid sleep 1000 & echo $!; wait");
    pid_t escaped = read_pid(*child);
    // Wait until setsid has run: the grandchild leads a session of its own.
    kestrane::testing::eventually([&] { return ::getsid(escaped) == escaped; });
    ASSERT_EQ(::getsid(escaped), escaped);
    child.reset();
    EXPECT_FALSE(process_listed(escaped));
}

TEST_F(JobTest, EscapedGrandchildIsKilledAfterItsParentExited) {
    // The shell exits once stdin closes, leaving the escaped sleep reparented to us, in
    // another session and group: only what the job saw earlier ties it to the job.
    std::optional<Child> child = start("setsid sleep 1000 & echo $!; read x");
    pid_t escaped = read_pid(*child);
    kestrane::testing::eventually([&] { return ::getsid(escaped) == escaped; });
    ASSERT_EQ(::getsid(escaped), escaped);
    child->job().track();
    child->stdin_fd().reset();
    ASSERT_TRUE(child->wait().has_value());
    ASSERT_TRUE(testing::process_running(escaped));
    child.reset();
    EXPECT_FALSE(process_listed(escaped));
}

TEST_F(JobTest, ClosingKillsGroupMembersLeftAfterLeaderExited) {
    std::optional<Child> child = start("sleep 1000 & echo $!");
    pid_t grandchild = read_pid(*child);
    ASSERT_EQ(child->wait().value(), (ExitStatus{0, 0}));
    ASSERT_TRUE(testing::process_running(grandchild));
    child.reset();
    EXPECT_FALSE(process_listed(grandchild));
}

TEST_F(JobTest, CloseIsIdempotentAndMovesKeepOwnership) {
    Child child = start("sleep 1000");
    pid_t pid = child.pid();
    Child moved = std::move(child);
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_TRUE(testing::process_running(pid));
    EXPECT_EQ(moved.kill(), (ExitStatus{0, SIGKILL}));
    EXPECT_FALSE(process_listed(pid));
    EXPECT_EQ(moved.kill(), (ExitStatus{0, SIGKILL}));
}

TEST_F(JobTest, ChildDiesWithItsParentProcess) {
    SpawnOptions options;
    options.argv = {PLATFORM_TEST_HELPER, "job-sleep"};
    options.env = current_environment();
    auto helper = spawn(options);
    ASSERT_TRUE(helper.has_value()) << helper.error().text();
    pid_t sleeper = read_pid(*helper);
    ASSERT_TRUE(testing::process_running(sleeper));
    ::kill(helper->pid(), SIGKILL);
    ASSERT_EQ(helper->wait().value(), (ExitStatus{0, SIGKILL}));
    // The helper had no chance to close its job: only PDEATHSIG can end the sleep. It is
    // reparented to us (subreaper), so it stays listed as a zombie until reaped.
    bool gone = kestrane::testing::eventually([&] { return !testing::process_running(sleeper); }, 10ms);
    EXPECT_TRUE(gone) << "sleep " << sleeper << " survived its parent";
    EXPECT_EQ(::waitpid(sleeper, nullptr, 0), sleeper);
    EXPECT_FALSE(process_listed(sleeper));
}

}  // namespace
}  // namespace kestrane::platform

namespace kestrane::platform {
namespace {

bool is_zombie(pid_t pid) {
    return testing::process_listed(pid) && !testing::process_running(pid);
}

void wait_until_zombie(pid_t pid) {
    for (int i = 0; i < 5000 && !is_zombie(pid); ++i) std::this_thread::sleep_for(2ms);
}

TEST_F(JobTest, AdoptedOrphansAreReapedButJobLeadersAreNot) {
    // The shell exits at once; its short sleep is adopted by us and ends a little later.
    Child shell = start("sleep 0.05 & echo $!");
    pid_t orphan = read_pid(shell);
    ASSERT_EQ(shell.wait().value(), (ExitStatus{0, 0}));
    Child leader = start("exit 5");
    wait_until_zombie(orphan);
    wait_until_zombie(leader.pid());
    ASSERT_TRUE(is_zombie(orphan));
    ASSERT_TRUE(is_zombie(leader.pid()));

    EXPECT_EQ(reap_adopted_orphans(), 1u);
    EXPECT_FALSE(testing::process_listed(orphan));
    // The job's own leader kept its exit status for its Job.
    EXPECT_EQ(leader.wait().value(), (ExitStatus{5, 0}));
    EXPECT_EQ(reap_adopted_orphans(), 0u);
}

}  // namespace
}  // namespace kestrane::platform

namespace kestrane::platform {
namespace {

// A real process tree: a shell that leaves a grandchild behind, which is adopted by us
// and ends later. With the background reaper running, nobody has to ask: the zombie goes.
TEST_F(JobTest, TheBackgroundReaperReapsEveryAdoptedOrphan) {
    start_reaping_adopted_orphans();
    Child shell = start("sleep 0.2 & echo $!; (sleep 0.3; exit 3) & echo $!");
    const pid_t first = read_pid(shell);
    const pid_t second = read_pid(shell);
    ASSERT_EQ(shell.wait().value(), (ExitStatus{0, 0}));
    for (pid_t orphan : {first, second}) {
        bool gone = kestrane::testing::eventually([&] { return !testing::process_listed(orphan); }, 10ms);
        EXPECT_TRUE(gone) << orphan << " stayed a zombie";
    }
}

TEST_F(JobTest, DetachedProgramRunsApartAndIsReapedOnceEnded) {
    SpawnOptions options;
    options.argv = {"sleep", "1000"};
    options.env = current_environment();
    auto pid = spawn_detached(options);
    ASSERT_TRUE(pid.has_value()) << pid.error().text();
    // Its own session, so a terminal's or a job's group signals never reach it.
    EXPECT_EQ(::getsid(*pid), *pid);
    ASSERT_TRUE(testing::process_running(*pid));
    EXPECT_EQ(reap_adopted_orphans(), 0u);  // still running: left alone
    ::kill(*pid, SIGKILL);
    wait_until_zombie(*pid);
    ASSERT_TRUE(is_zombie(*pid));
    EXPECT_EQ(reap_adopted_orphans(), 1u);
    EXPECT_FALSE(testing::process_listed(*pid));

    options.argv = {"/nonexistent/opener"};
    EXPECT_EQ(spawn_detached(options).error().code, ENOENT);
}

}  // namespace
}  // namespace kestrane::platform
