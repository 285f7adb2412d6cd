#include "platform/thread.h"

#include <malloc.h>
#include <pthread.h>
#include <string.h>

#include <system_error>

namespace kestrane::platform {

std::expected<std::thread, std::string> start_named_thread(std::string_view name, std::function<void()> body) {
    std::string short_name(name.substr(0, 15));
    try {
        return std::thread([short_name = std::move(short_name), body = std::move(body)] {
            ::pthread_setname_np(::pthread_self(), short_name.c_str());
            body();
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

void release_free_memory() { (void)::malloc_trim(0); }

void wipe_bytes(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace kestrane::platform
