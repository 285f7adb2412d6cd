// Reading and writing our ends of a child's pipes. The platform layer hands out the
// descriptors; these are the few calls on them that the provider threads make.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/error.h"

namespace kestrane::providers {

// One read(2) of at most max bytes, retried when interrupted; 0 at end of file.
std::expected<std::size_t, platform::OsError> read_some(int fd, char* out, std::size_t max);

// Writes every byte, retrying interrupted and partial writes. A reader that has gone
// gives EPIPE ("Broken pipe (os error 32)"), never SIGPIPE: call block_sigpipe_here()
// first on the writing thread.
std::expected<void, platform::OsError> write_all(int fd, std::string_view bytes);

// Blocks SIGPIPE for the calling thread only, so a write to a closed pipe fails with
// EPIPE instead of ending the process. The pending signal dies with the thread.
void block_sigpipe_here();

}  // namespace kestrane::providers
