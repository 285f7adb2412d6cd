// A program that ends as the window does: it starts terminal sessions whose shells each
// leave a process in a session of its own (as the Codex CLI's background server does),
// prints each such process's id as "bg=<pid>" once its session shows it, releases every
// session, waits for them as the window does (finish_released_sessions) and returns from
// main. Usage: release_at_exit COUNT seen|unseen; "seen" polls the sessions as the
// window's frames do while it waits for the ids (the jobs see what their shells started),
// "unseen" only reads their screens (released before any job looked).
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "terminal/session.h"

int main(int argc, char** argv) {
    using namespace kestrane;
    // The window's process is a subreaper too: what leaves its session stays ours.
    (void)platform::become_child_subreaper();
    const int count = argc > 1 ? std::stoi(argv[1]) : 4;
    const bool seen = argc <= 2 || std::string(argv[2]) == "seen";
    std::vector<std::unique_ptr<terminal::TerminalSession>> sessions;
    for (int i = 0; i < count; ++i) {
        auto session = terminal::launch_plain_terminal_session(
            "/bin/sh", {"-c", "setsid sh -c 'echo \"bg=$$\"; exec sleep 1000' & wait"}, ".");
        if (!session) {
            std::cerr << session.error() << std::endl;
            return 2;
        }
        sessions.push_back(std::move(*session));
    }
    for (auto& session : sessions) {
        std::string shown;
        while (shown.find("bg=") == std::string::npos || shown.find('\n', shown.find("bg=")) == std::string::npos) {
            // As the window's frames do, which lets the job see the process before it leaves.
            if (seen) terminal::refresh_terminal_exit_status(*session);
            if (session->exit_status()) {
                std::cerr << "a shell ended: " << *session->exit_status() << std::endl;
                return 3;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            shown = terminal::terminal_screen_contents(*session);
        }
        const std::size_t at = shown.find("bg=");
        std::cout << shown.substr(at, shown.find('\n', at) - at) << std::endl;
    }
    sessions.clear();
    return terminal::finish_released_sessions(std::chrono::steady_clock::now() + std::chrono::seconds(5)) ? 0 : 4;
}
