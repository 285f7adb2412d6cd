/*
 * Runs shell scripts on a pseudo-terminal and checks them from the master side. open_pty makes the
 * pair, start_on gives the slave to a child, and the test reads the master until the child's side
 * hangs up. Expected lines end in \r\n because the terminal turns each newline written to it into
 * that pair.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/dirs.h"
#include "platform/process.h"
#include "test_support.h"

namespace kestrane::platform {
namespace {

// What the child writes to the terminal, until hang-up (EIO once the slave side is gone).
std::string read_until_hangup(int master) {
    std::string text;
    char buffer[1024];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        // Ten seconds of silence end the loop too, so a stuck child gives a failed comparison and
        // not a hung test.
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: hang-up
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

Child start_on(PtyPair& pty, const std::string& script) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.env = current_environment();
    options.terminal_fd = pty.slave.get();
    auto child = spawn(options);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text());
    // The parent's slave has to close once the child has its own, or the master would never report
    // a hang-up. A pair therefore serves one start.
    pty.slave.reset();
    return std::move(*child);
}

TEST(Pty, ChildRunsAsSessionLeaderOnTheTerminalWithItsSize) {
    auto pty = open_pty({30, 100});
    ASSERT_TRUE(pty.has_value()) << pty.error().text();
    EXPECT_TRUE(::fcntl(pty->master.get(), F_GETFD) & FD_CLOEXEC);
    // Fields 6 and 8 of stat are the session and the terminal's foreground process group.
    Child child = start_on(*pty, "stty size; test -t 0 && test -t 1 && test -t 2 && echo tty; "
                                 "echo $$ $(cut -d' ' -f6,8 /proc/$$/stat)");
    EXPECT_FALSE(child.stdin_fd());
    const std::string out = read_until_hangup(pty->master.get());
    const std::string pid = std::to_string(child.pid());
    // Session id and the terminal's foreground group are the child itself.
    EXPECT_EQ(out, "30 100\r\ntty\r\n" + pid + " " + pid + " " + pid + "\r\n");
    EXPECT_EQ(child.wait().value(), (ExitStatus{0, 0}));
}

TEST(Pty, ResizeReachesTheChild) {
    auto pty = open_pty({24, 80});
    ASSERT_TRUE(pty.has_value());
    // Set before the child starts, so stty cannot run ahead of the change; rows come first.
    ASSERT_TRUE(set_window_size(pty->master.get(), {50, 132}).has_value());
    Child child = start_on(*pty, "stty size");
    EXPECT_EQ(read_until_hangup(pty->master.get()), "50 132\r\n");
    EXPECT_FALSE(set_window_size(-1, {1, 1}).has_value());
}

TEST(Pty, InputTypedOnTheMasterReachesTheChild) {
    auto pty = open_pty({24, 80});
    ASSERT_TRUE(pty.has_value());
    Child child = start_on(*pty, "stty -echo; echo ready; read line; echo \"got:$line\"");
    // Typed before the child turned echo off, the line would be echoed back.
    std::string ready;
    // Seven bytes are "ready" plus \r\n; reading singly takes nothing beyond them.
    char c;
    while (ready.size() < 7 && ::read(pty->master.get(), &c, 1) == 1) ready.push_back(c);
    ASSERT_EQ(ready, "ready\r\n");
    // Enter sends \r, which the terminal's input side turns into the newline that read waits for.
    const char typed[] = "hello\r";
    ASSERT_EQ(::write(pty->master.get(), typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
    EXPECT_EQ(read_until_hangup(pty->master.get()), "got:hello\r\n");
}

TEST(Pty, ClosingTheJobKillsTheTerminalSession) {
    auto pty = open_pty({24, 80});
    ASSERT_TRUE(pty.has_value());
    // The shell prints the background sleep's pid, then stays in wait so that both are alive at
    // the reset.
    std::optional<Child> child = start_on(*pty, "sleep 1000 & echo $!; wait");
    std::string line;
    char c;
    while (::read(pty->master.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    // The line still ends in \r; stol stops at it.
    pid_t sleeper = static_cast<pid_t>(std::stol(line));
    pid_t shell = child->pid();
    // Destroying the Child has to end the whole session, including the sleep, which is the shell's
    // child and not ours to reap.
    child.reset();
    EXPECT_FALSE(testing::process_listed(shell));
    EXPECT_FALSE(testing::process_running(sleeper));
}

}  // namespace
}  // namespace kestrane::platform
