#include "platform/pty.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>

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
