// Waiting in tests for what another thread or a child process does.
//
// CI runs the suite as many tests at once on a busy machine, so a reader thread or a child
// can be seconds late. A wait here polls until its condition holds, up to a deadline long
// enough never to be met by a working program; it ends as soon as the condition holds.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

namespace kestrane::testing {

inline constexpr std::chrono::seconds kPatience{30};

// Calls `step` (one frame, one poll) and then `done` until `done` holds or `limit` passes.
// Returns whether it held.
template <class Step, class Done>
bool step_until(Step&& step, Done&& done, std::chrono::milliseconds pause = std::chrono::milliseconds(5),
                std::chrono::steady_clock::duration limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

// Polls `done` until it holds or `limit` passes. Returns whether it held.
template <class Done>
bool eventually(Done&& done, std::chrono::milliseconds pause = std::chrono::milliseconds(5),
                std::chrono::steady_clock::duration limit = kPatience) {
    return step_until([] {}, std::forward<Done>(done), pause, limit);
}

}  // namespace kestrane::testing
