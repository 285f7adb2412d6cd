// Named worker threads and wiping memory that held sensitive data.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kestrane::platform {

// Starts a thread that names itself (the first 15 bytes, the kernel's limit) and runs body.
// Fails with the system's text when no thread can be started.
std::expected<std::thread, std::string> start_named_thread(std::string_view name, std::function<void()> body);

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe_bytes(void* data, std::size_t size);

template <class Container>
void wipe(Container& values) {
    if (!values.empty()) wipe_bytes(values.data(), values.size() * sizeof(values[0]));
}

}  // namespace kestrane::platform
