// Reading and writing our ends of pipes (a child's standard streams, any descriptor that
// may give short reads and writes): interrupted calls are retried, a vanished reader is
// an error value rather than a signal once SIGPIPE is blocked on the writing thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace kestrane::platform {

// One read(2) into out, retried when interrupted; returns the count, 0 at end of file.
// A read may return fewer bytes than out holds: call again for the rest.
std::expected<std::size_t, OsError> read_some(int fd, std::span<char> out);

// Writes every byte, retrying interrupted and partial writes. A reader that has gone
// gives EPIPE ("Broken pipe (os error 32)"), never SIGPIPE, provided the calling thread
// has called block_sigpipe_on_this_thread().
std::expected<void, OsError> write_all(int fd, std::string_view bytes);

// Blocks SIGPIPE for the calling thread only, so a write to a closed pipe fails with
// EPIPE instead of ending the process. Other threads keep the default disposition; a
// pending SIGPIPE is discarded when the thread ends.
void block_sigpipe_on_this_thread();

}  // namespace kestrane::platform
