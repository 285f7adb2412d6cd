// Pseudo terminals: a master side for the terminal view and a slave side for the child
// (started with SpawnOptions::terminal_fd, see process.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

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

namespace kestrane::platform {

// A master side used by a reader thread and a writer thread at once. The master is made
// non-blocking (a flag every duplicate shares) so that both threads wait in poll(2),
// where a cancel descriptor can wake them for good: the read end of a pipe whose write
// end the owner closes when the terminal goes away.
struct CancelPipe {
    UniqueFd wait;    // hand duplicates to the waiting threads
    UniqueFd signal;  // close (reset) it to wake every waiter
};
std::expected<CancelPipe, OsError> make_cancel_pipe();

// A close-on-exec duplicate of fd.
std::expected<UniqueFd, OsError> duplicate_fd(int fd);

// Sets O_NONBLOCK on fd's open file description (shared by its duplicates).
std::expected<void, OsError> set_nonblocking(int fd);

// Waits for output of the terminal and reads at most out.size() bytes of it. Returns 0
// when the terminal hung up (the child's side is closed: EIO) or when cancel was
// signalled; interrupted and would-block reads are retried.
std::expected<std::size_t, OsError> read_terminal(int master, int cancel, std::span<char> out);

// Writes every byte to the terminal, waiting while its input is full. Fails with EIO
// once the terminal hung up and with ECANCELED when cancel was signalled first.
std::expected<void, OsError> write_terminal(int master, int cancel, std::string_view bytes);

}  // namespace kestrane::platform
