// A test program that ends with live terminal sessions dropped in its tear-down, as a desk
// test that stops mid-way does: each shell leaves a process in a session of its own (as
// the Codex CLI's background server does), printed as "bg=<pid>" once its session shows
// it, and the sessions are released, unpolled, as the test ends. The program links the
// wait for the reapers that every test program starting terminal sessions links, so it
// waits for them before it returns. The session tests run it; it is no test of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "terminal/session.h"

namespace kestrane::terminal {
namespace {

TEST(DropAtExit, LiveSessionsDroppedAsTheTestEnds) {
    std::vector<std::unique_ptr<TerminalSession>> sessions;
    for (int i = 0; i < 8; ++i) {
        auto session = launch_plain_terminal_session(
            "/bin/sh", {"-c", "setsid sh -c 'echo \"bg=$$\"; exec sleep 1000' & wait"}, ".");
        ASSERT_TRUE(session) << session.error();
        sessions.push_back(std::move(*session));
    }
    for (auto& session : sessions) {
        std::string shown;
        ASSERT_TRUE(kestrane::testing::eventually([&] {
            shown = terminal_screen_contents(*session);
            const std::size_t at = shown.find("bg=");
            return at != std::string::npos && shown.find('\n', at) != std::string::npos;
        })) << "a shell's background process did not show\n" << shown;
        const std::size_t at = shown.find("bg=");
        std::cout << shown.substr(at, shown.find('\n', at) - at) << std::endl;
    }
}

}  // namespace
}  // namespace kestrane::terminal
