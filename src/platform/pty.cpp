#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrane::platform {

std::expected<PtyPair, OsError> open_pty(WindowSize size) {
    int master = -1;
    int slave = -1;
    struct winsize ws {};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::unexpected(OsError::last());
    PtyPair pair{UniqueFd(master), UniqueFd(slave)};
    // openpty takes no flags; children started here close every other descriptor anyway.
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slave, F_SETFD, FD_CLOEXEC) != 0)
        return std::unexpected(OsError::last());
    return pair;
}

std::expected<void, OsError> set_window_size(int master_fd, WindowSize size) {
    struct winsize ws {};
    ws.ws_row = size.rows;
    ws.ws_col = size.cols;
    if (::ioctl(master_fd, TIOCSWINSZ, &ws) != 0) return std::unexpected(OsError::last());
    return {};
}

}  // namespace kestrane::platform

namespace kestrane::platform {

namespace {

// Waits until fd is ready for `events` or cancel is readable (or closed). False when
// cancelled. `revents` receives what poll reported for fd.
std::expected<bool, OsError> wait_ready(int fd, short events, int cancel, short* revents = nullptr) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancel, POLLIN, 0}};
        const int n = ::poll(fds, cancel >= 0 ? 2 : 1, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        if (cancel >= 0 && fds[1].revents != 0) return false;
        if (revents) *revents = fds[0].revents;
        if (fds[0].revents != 0) return true;
    }
}

}  // namespace

std::expected<CancelPipe, OsError> make_cancel_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError::last());
    return CancelPipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<UniqueFd, OsError> duplicate_fd(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(OsError::last());
    return UniqueFd(copy);
}

std::expected<void, OsError> set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(OsError::last());
    return {};
}

std::expected<std::size_t, OsError> read_terminal(int master, int cancel, std::span<char> out) {
    if (out.empty()) return 0;
    for (;;) {
        auto ready = wait_ready(master, POLLIN, cancel);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return 0;
        const ssize_t n = ::read(master, out.data(), out.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        // Linux reports the hang-up of a pseudo terminal's other side as EIO.
        if (errno == EIO) return 0;
        return std::unexpected(OsError::last());
    }
}

std::expected<void, OsError> write_terminal(int master, int cancel, std::string_view bytes) {
    while (!bytes.empty()) {
        short revents = 0;
        auto ready = wait_ready(master, POLLOUT, cancel, &revents);
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) return std::unexpected(OsError::from_errno(ECANCELED));
        // After the hang-up Linux still takes writes on the master and drops them: the
        // hang-up shows only in poll.
        if (revents & (POLLHUP | POLLERR)) return std::unexpected(OsError::from_errno(EIO));
        const ssize_t n = ::write(master, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(OsError::last());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace kestrane::platform
