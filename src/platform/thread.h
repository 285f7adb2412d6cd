// Named worker threads, giving back the memory a worker freed, and wiping memory that held
// sensitive data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrane::platform {

// Starts a thread that names itself (the first 15 bytes, the kernel's limit) and runs body.
// Fails with the system's text when no thread can be started.
std::expected<std::thread, std::string> start_named_thread(std::string_view name, std::function<void()> body);

// A count of work under way on other threads that a thread can wait to reach zero. Make
// one with `new` and never destroy it: a worker signals after the count's lock is released,
// and the waiter may by then have returned and the process be exiting; a static one would
// be destroyed under the signal.
class WorkCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    idle_.notify_all();
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Whether the count reached zero before `deadline`.
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

// Gives the pages of freed heap memory back to the system. A worker allocates from a heap
// arena of its own; once a burst of short-lived allocations there is over, their pages
// would stay resident, as no other thread allocates from that arena.
void release_free_memory();

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe_bytes(void* data, std::size_t size);

template <class Container>
void wipe(Container& values) {
    if (!values.empty()) wipe_bytes(values.data(), values.size() * sizeof(values[0]));
}

}  // namespace kestrane::platform
