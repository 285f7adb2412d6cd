#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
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

void lower_this_thread_priority() {
    // Linux keeps a nice value per thread: PRIO_PROCESS with the thread's id sets this one's.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

void run_this_thread_as_batch() {
    // On Linux the policy is per thread: 0 names the calling one.
    const ::sched_param param{};
    (void)::sched_setscheduler(0, SCHED_BATCH, &param);
}

void release_block_pages(const void* block, std::size_t bytes) {
    if (block == nullptr) return;
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The allocator writes a freed block's links into its first bytes (glibc: four
    // pointers); those stay where they were.
    constexpr std::uintptr_t kKept = 64;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + kKept + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

void wipe_bytes(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace kestrane::platform
