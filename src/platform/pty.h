// Pseudo terminals: a master side for the terminal view and a slave side for the child
// (started with SpawnOptions::terminal_fd, see process.h).
#pragma once

#include <cstdint>
#include <expected>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {

struct WindowSize {
    std::uint16_t rows = 24;
    std::uint16_t cols = 80;
};

struct PtyPair {
    UniqueFd master;  // read the child's output, write its input; EIO on read means hang-up
    UniqueFd slave;   // hand to spawn, then close
};

// Opens a new pseudo terminal of the given size. Both descriptors are close-on-exec.
std::expected<PtyPair, OsError> open_pty(WindowSize size);

// Resizes the terminal; the child's foreground process group receives SIGWINCH.
std::expected<void, OsError> set_window_size(int master_fd, WindowSize size);

}  // namespace kestrane::platform
