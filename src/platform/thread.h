// Named worker threads, giving back the pages of a block a worker frees, and wiping memory
// that held sensitive data.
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

// Lowers the calling thread's priority below the other threads' (a nice value of 10): a
// worker whose result may come later than the frames that would otherwise wait for a share
// of the processor behind it. Nothing happens where the system refuses.
void lower_this_thread_priority();

// Keeps the calling thread from taking the processor of the thread that wakes it: a
// writer that the window's thread hands a document to in the middle of a frame would
// otherwise run at once in the frame's place, on a busy processor for milliseconds. The
// thread keeps its share of the processor (the batch policy, of the same weight, only never
// preempts on waking). Nothing happens where the system refuses.
void run_this_thread_as_batch();

// Gives the whole pages inside a heap block that is about to be freed back to the system,
// so that a large block a worker lets go leaves the resident memory at once rather than
// when the heap reuses it, without a trim of the heap (which locks every thread's arena
// in turn, the window's too). The block's first bytes, where the allocator keeps its links
// once the block is free, stay; its other contents are lost.
void release_block_pages(const void* block, std::size_t bytes);

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe_bytes(void* data, std::size_t size);

template <class Container>
void wipe(Container& values) {
    if (!values.empty()) wipe_bytes(values.data(), values.size() * sizeof(values[0]));
}

}  // namespace kestrane::platform
