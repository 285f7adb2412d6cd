/*
 * Loops directly on read(2) and write(2), with no buffer or state kept between calls; failures
 * come back as OsError values.
 */
#include "platform/pipe_io.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane::platform {

std::expected<std::size_t, OsError> read_some(int fd, std::span<char> out) {
    for (;;) {
        ssize_t n = ::read(fd, out.data(), out.size());
        // An empty out also gives 0, just like end of file.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(OsError::last());
    }
}

std::expected<void, OsError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        // If 4 of 10 bytes were taken, the next pass offers the other 6; an error after that does
        // not tell the caller about those 4.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void block_sigpipe_on_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // SIG_BLOCK adds to the thread's mask, so signals already blocked stay blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace kestrane::platform
