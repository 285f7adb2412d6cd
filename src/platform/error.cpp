#include "platform/error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace kestrane::platform {

OsError OsError::from_errno(int code) {
    // strerrordesc_np is locale-independent and thread-safe, so the text is the same for
    // every user and every thread.
    const char* description = ::strerrordesc_np(code);
    std::string text = description ? description : fmt::format("Unknown error {}", code);
    return OsError{code, fmt::format("{} (os error {})", text, code)};
}

OsError OsError::last() { return from_errno(errno); }

}  // namespace kestrane::platform
