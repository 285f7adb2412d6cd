/*
 * Thin loops over read(2) and write(2) that hide interruptions and pass other errors on as values.
 * A writing thread blocks SIGPIPE once before its first write, so that a closed pipe comes back as
 * an error.
 */
#include "providers/pipe_io.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane::providers {

std::expected<std::size_t, platform::OsError> read_some(int fd, char* out, std::size_t max) {
    for (;;) {
        ssize_t n = ::read(fd, out, max);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return std::unexpected(platform::OsError::last());
    }
}

std::expected<void, platform::OsError> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // May accept fewer bytes than offered; the loop goes on with the rest. On an error,
        // earlier bytes have already been written.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::OsError::last());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void block_sigpipe_here() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace kestrane::providers
