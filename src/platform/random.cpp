/*
 * Fills buffers from the kernel generator in a loop, and builds hexadecimal text by filling a
 * string through that same loop before encoding it.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "text/hex.h"

namespace kestrane::platform {

std::expected<void, OsError> random_bytes(std::span<std::byte> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may deliver less than asked, for instance when a signal interrupts a large
        // request, so each pass asks for the remainder.
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::string, OsError> random_hex(std::size_t byte_count) {
    std::string bytes(byte_count, '\0');
    if (auto filled = random_bytes(std::as_writable_bytes(std::span(bytes))); !filled)
        return std::unexpected(filled.error());
    return text::lower_hex(bytes);
}

}  // namespace kestrane::platform
