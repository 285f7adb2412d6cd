#include "platform/clock.h"

namespace kestrane::platform {

using namespace std::chrono;

steady_clock::time_point SystemClock::now() const { return steady_clock::now(); }
system_clock::time_point SystemClock::wall_now() const { return system_clock::now(); }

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

void TestClock::advance(nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += duration_cast<steady_clock::duration>(by);
    wall_ += duration_cast<system_clock::duration>(by);
}

void TestClock::set(steady_clock::time_point to) {
    std::lock_guard lock(mutex_);
    now_ = to;
}

void TestClock::set_wall(system_clock::time_point to) {
    std::lock_guard lock(mutex_);
    wall_ = to;
}

}  // namespace kestrane::platform
