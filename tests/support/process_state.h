// Whether a process of the tests still runs, read from /proc.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kestrane::testing {

// True while /proc lists the pid running or stopped: false once it is gone or has ended
// unreaped (a zombie, or one being torn down).
inline bool process_running(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the name, which ends at the last ')'.
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size()) return false;
    const char state = stat[name_end + 2];
    return state != 'Z' && state != 'X';
}

}  // namespace kestrane::testing
