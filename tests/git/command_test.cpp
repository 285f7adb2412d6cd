// run_git against fake git programs (shell scripts first on PATH): output bounds, error
// texts, the time-out on a driven clock, the kill of whatever git leaves behind, and the
// command line as the child sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "git/command.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace kestrane::git {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::process_running;
using kestrane::testing::TempDir;

// Fixture for one fake git. script() writes the program, run() starts it in the work folder
// through options(), and scripts that report process ids write them into dir, where read_pid()
// looks for them.
class FakeGit : public ::testing::Test {
protected:
    // Has to stay declared before bin and work, whose initialisers read it.
    TempDir dir{"kestrane-fake-git"};
    std::filesystem::path bin = dir / "bin";
    std::filesystem::path work = dir / "work";

    void SetUp() override {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(work);
    }
    // Installs `body` as the fake git's shell script.
    void script(const std::string& body) {
        const auto path = bin / "git";
        // The stream is a temporary, so the file is closed before chmod and before a run; starting
        // a file still open for writing can fail. Each call truncates the old script, which lets
        // one test install several in turn.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }
    GitRunOptions options(const platform::Clock* clock = nullptr) {
        GitRunOptions o;
        o.clock = clock;
        // bin comes first so that the script is found ahead of an installed git; the system
        // folders stay for head, cat and sleep. The key is there so that a test can show it does
        // not reach the child.
        o.base_environment = std::vector<std::string>{"PATH=" + bin.string() + ":/usr/bin:/bin",
                                                      "OPENAI_API_KEY=sk-never-seen"};
        return o;
    }
    // The clock is passed as a bare pointer, so it must outlive the run; the time-out tests join
    // their thread before it goes out of scope.
    std::expected<std::string, std::string> run(std::vector<std::string> args = {},
                                                const platform::Clock* clock = nullptr) {
        return run_git(work, args, options(clock));
    }
    // Gives 0 when the file is missing or holds no number.
    pid_t read_pid(const char* name) {
        std::ifstream in(dir / name);
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
};

TEST_F(FakeGit, TheChildSeesArgvOnlyItsFolderAndNoPrompt) {
    // One line per argument: an argument split at its space, or changed by a shell, would alter
    // the lines. The last value prints "none" when the key is unset.
    script(R"(printf '%s\n' "$@"; pwd; printf 'prompt=%s key=%s\n' "$GIT_TERMINAL_PROMPT" "${OPENAI_API_KEY:-none}")");
    auto out = run({"a b", "$(touch injected)", "--", "; echo no"});
    ASSERT_TRUE(out) << out.error();
    // The first four lines are the arguments that run_git puts ahead of the caller's; "-c" and its
    // setting count as two.
    EXPECT_EQ(*out, "-c\ncore.fsmonitor=false\n--no-optional-locks\n--literal-pathspecs\na b\n$(touch injected)\n--\n; echo no\n" +
                        work.string() + "\nprompt=0 key=none\n");
    // The child runs in work, so an expanded second argument would have left its file there.
    EXPECT_FALSE(std::filesystem::exists(work / "injected"));
}

TEST_F(FakeGit, StandardInputIsEmpty) {
    // cat returns at once only when its input is at end of file; an inherited terminal would keep
    // it waiting.
    script("cat; echo end");
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "end\n");
}

TEST_F(FakeGit, OutputBoundIsOneMebibyte) {
    // 1048576 is 1024 * 1024: exactly that many bytes pass, one more is refused. The bytes are all
    // NUL, so the size check also shows that output is not ended at a NUL.
    script("head -c 1048576 /dev/zero");
    auto exact = run();
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), 1048576u);

    script("head -c 1048577 /dev/zero");
    auto over = run();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Git output exceeds 1 MiB; narrow the workspace folder to inspect it");

    // Far more is still drained (git never blocks on a full pipe) and refused.
    script("head -c 20000000 /dev/zero");
    auto far_over = run();
    ASSERT_FALSE(far_over);
    EXPECT_EQ(far_over.error(), "Git output exceeds 1 MiB; narrow the workspace folder to inspect it");
}

TEST_F(FakeGit, ANonZeroExitGivesItsErrorOutput) {
    script("exit 1");
    auto silent = run();
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "Git exited with status 1");

    // The "out" on standard output must not appear in the error, and the message keeps its line
    // feed.
    script("echo 'fatal: not a git repository (or any of the parent directories): .git' >&2; echo out; exit 128");
    auto fatal = run();
    ASSERT_FALSE(fatal);
    EXPECT_EQ(fatal.error(), "fatal: not a git repository (or any of the parent directories): .git\n");

    // 3000 two-byte characters: the first 1000 characters, none split.
    script("i=0; while [ $i -lt 3000 ]; do printf '\\303\\251' >&2; i=$((i+1)); done; exit 2");
    auto long_error = run();
    ASSERT_FALSE(long_error);
    // The script writes 6000 bytes and 2000 are expected back; a cut at 1000 bytes would leave 500
    // characters.
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += "é";
    EXPECT_EQ(long_error.error(), expected);
}

TEST_F(FakeGit, ASlowGitIsKilledAtTheTimeLimit) {
    // It writes output, starts a helper in its group, and waits.
    script("printf partial; sleep 300 & echo $! > '" + (dir / "helper.pid").string() + "'; echo $$ > '" +
           (dir / "git.pid").string() + "'; wait");
    platform::TestClock clock;
    // Atomic because the runner sets it while this thread polls it. result needs no such care, as
    // it is read after the join.
    std::atomic<bool> done = false;
    std::expected<std::string, std::string> result;
    std::thread runner([&] {
        result = run({}, &clock);
        done = true;
    });
    // Wait until the fake has started, then move time on until the run gives up.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "git.pid"); ++i) std::this_thread::sleep_for(10ms);
    // Each pass moves the driven clock one second for about 10 ms of real time, so the limit must
    // fall within 500 driven seconds.
    for (int i = 0; i < 500 && !done; ++i) {
        clock.advance(1s);
        std::this_thread::sleep_for(10ms);
    }
    // Joined before the first ASSERT: a failing one returns from the test, and destroying a
    // joinable thread ends the program.
    runner.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Git inspection timed out");
    // Nothing of the run is left.
    EXPECT_FALSE(process_running(read_pid("git.pid")));
    // The script writes helper.pid before git.pid, so the wait above covers both files.
    EXPECT_FALSE(process_running(read_pid("helper.pid")));
}

TEST_F(FakeGit, TheTimeOutWinsOverTooMuchOutput) {
    // git.pid appears after head has written all 2000000 bytes, so the bound is already passed
    // when the clock starts to move. exec keeps the recorded id for the sleep.
    script("head -c 2000000 /dev/zero; echo $$ > '" + (dir / "git.pid").string() + "'; exec sleep 300");
    platform::TestClock clock;
    std::atomic<bool> done = false;
    std::expected<std::string, std::string> result;
    std::thread runner([&] {
        result = run({}, &clock);
        done = true;
    });
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "git.pid"); ++i) std::this_thread::sleep_for(10ms);
    for (int i = 0; i < 500 && !done; ++i) {
        clock.advance(1s);
        std::this_thread::sleep_for(10ms);
    }
    runner.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Git inspection timed out");
}

TEST_F(FakeGit, WhatGitLeavesHoldingItsPipesIsKilledAtItsExit) {
    // The helper keeps standard output open long after git has exited.
    script("sleep 300 & echo $! > '" + (dir / "helper.pid").string() + "'; echo done");
    const auto started = std::chrono::steady_clock::now();
    auto out = run();
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "done\n");
    // Real time here, as no clock is driven: waiting for the helper to close the pipe would take
    // 300 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(process_running(read_pid("helper.pid")));
}

TEST_F(FakeGit, StartAndWslFailures) {
    // No git on PATH at all.
    GitRunOptions o;
    // The one folder on PATH is never created, so the lookup ends with error 2.
    o.base_environment = std::vector<std::string>{"PATH=" + (dir / "empty").string()};
    auto missing = run_git(work, {"status"}, o);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Cannot run Git: No such file or directory (os error 2)");

    auto wsl = run_git(R"(\\wsl$\Ubuntu\home\me)", {"status"}, options());
    ASSERT_FALSE(wsl);
    EXPECT_EQ(wsl.error(), "WSL is not available on this system");
    // The name "-bad" gets the refusal that build_git_command gives for a name with a space, not
    // the text for a missing WSL.
    auto bad = run_git(R"(\\wsl$\-bad\x)", {"status"}, options());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid WSL project path; select the project folder again.");
}

}  // namespace
}  // namespace kestrane::git
