/*
 * Forwards the real clocks to the standard library and keeps a mutex-guarded pair of readings for
 * tests. process_clock() hands out one shared SystemClock, while clock_now_ms() reads the standard
 * clocks directly, so a TestClock does not move it.
 */
#include "platform/clock.h"

namespace kestrane::platform {

using std::chrono::duration_cast;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

steady_clock::time_point SystemClock::now() const { return steady_clock::now(); }
system_clock::time_point SystemClock::wall_now() const { return system_clock::now(); }

const Clock& process_clock() {
    // Made once and left for the process: see the header.
    static const SystemClock* const clock = new SystemClock();
    return *clock;
}

// A fixed, recognisable start: 2026-01-01T00:00:00Z, and one hour into steady time so that
// subtracting small intervals never goes below the clock's epoch.
TestClock::TestClock()
    : TestClock(steady_clock::time_point(hours(1)), system_clock::time_point(seconds(1767225600))) {}

TestClock::TestClock(steady_clock::time_point start, system_clock::time_point wall_start)
    : now_(start), wall_(wall_start) {}

steady_clock::time_point TestClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

system_clock::time_point TestClock::wall_now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

// One lock covers both additions, but a reader calling now() and then wall_now() locks twice and
// may straddle an advance.
void TestClock::advance(nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += duration_cast<steady_clock::duration>(by);
    wall_ += duration_cast<system_clock::duration>(by);
}

// Moves the steady reading alone, backwards too if told; wall_ keeps its value.
void TestClock::set(steady_clock::time_point to) {
    std::lock_guard lock(mutex_);
    now_ = to;
}

void TestClock::set_wall(system_clock::time_point to) {
    std::lock_guard lock(mutex_);
    wall_ = to;
}

std::uint64_t clock_now_ms() {
    struct Origin {
        std::uint64_t wall_ms = 0;
        steady_clock::time_point start;
    };
    // Concurrent first callers wait for this one initialisation, so they share the same origin.
    static const Origin origin = [] {
        Origin o;
        o.start = steady_clock::now();
        const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        o.wall_ms = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
        return o;
    }();
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - origin.start).count();
    const std::uint64_t add = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;
    // Compares before adding, since the sum could wrap: with wall_ms at UINT64_MAX - 5 and add at
    // 10, 10 > 5 gives UINT64_MAX rather than 4.
    return add > UINT64_MAX - origin.wall_ms ? UINT64_MAX : origin.wall_ms + add;
}

}  // namespace kestrane::platform
