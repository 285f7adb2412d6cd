// The operating system's cryptographic random generator.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "platform/error.h"

namespace kestrane::platform {

// Fills the whole buffer from getrandom(2); blocks only until the kernel pool is seeded.
std::expected<void, OsError> random_bytes(std::span<std::byte> out);

// byte_count random bytes, each written as two lowercase hexadecimal digits.
std::expected<std::string, OsError> random_hex(std::size_t byte_count);

}  // namespace kestrane::platform
