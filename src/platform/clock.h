// The one source of time. Code that waits, times out or stamps records takes a Clock so
// that tests drive time with TestClock instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kestrane::platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time for intervals, deadlines and frame budgets.
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Calendar time for stamps shown to the user or stored in records.
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wall_now() const override;
};

// The process's system clock. It is never destroyed: a worker still running while the
// process exits (an account check, a git command, a runtime's last step) reads it after
// the static destructors, where a destroyed clock's call would end the process with
// "pure virtual method called".
const Clock& process_clock();

// A clock that moves only when told to. Both readings advance together on advance().
// Thread-safe: a test thread may advance it while workers read it.
class TestClock final : public Clock {
public:
    TestClock();
    TestClock(std::chrono::steady_clock::time_point start,
              std::chrono::system_clock::time_point wall_start);

    std::chrono::steady_clock::time_point now() const override;
    std::chrono::system_clock::time_point wall_now() const override;

    void advance(std::chrono::nanoseconds by);
    void set(std::chrono::steady_clock::time_point to);
    void set_wall(std::chrono::system_clock::time_point to);

private:
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_;
    std::chrono::system_clock::time_point wall_;
};

// Milliseconds since 1970-01-01 UTC on a clock that never goes backwards: the wall
// clock read once, at the first call in the process (0 when it reads before 1970), plus
// the monotonic time elapsed since, saturating at the largest value. The clock of session
// grants, command deadlines and the host clock a remote viewer dates its commands by;
// a later change of the system clock does not move it. Safe from any thread.
std::uint64_t clock_now_ms();

}  // namespace kestrane::platform
