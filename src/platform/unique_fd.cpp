#include "platform/unique_fd.h"

#include <unistd.h>

namespace kestrane::platform {

void UniqueFd::reset(int fd) noexcept {
    int old = std::exchange(fd_, fd);
    // close() is not retried on EINTR: on Linux the descriptor is released either way.
    if (old >= 0) ::close(old);
}

}  // namespace kestrane::platform
