#include "platform/process_end.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kestrane::platform {
namespace {

std::atomic<bool> g_ending{false};
std::atomic<std::size_t> g_holds{0};

// The layers' counts. Never destroyed: a layer's thread may add its count as the process
// ends, and the end reads them after static destructors would have begun.
struct Counts {
  std::mutex mutex;
  std::vector<std::size_t (*)()> counts;
};
Counts& counts() {
  static auto* counts = new Counts();
  return *counts;
}

}  // namespace

void set_process_ending(bool ending) { g_ending = ending; }
bool process_ending() { return g_ending; }

ExitHold::ExitHold() : held_(true) { g_holds.fetch_add(1); }

ExitHold& ExitHold::operator=(ExitHold&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void ExitHold::release() {
  if (std::exchange(held_, false)) g_holds.fetch_sub(1);
}

std::size_t exit_holds() { return g_holds.load(); }

std::function<void()> counted_thread_work(std::function<void()> body) {
  // The hold is declared first, so it goes last when a body that never ran is dropped.
  struct Work {
    ExitHold hold;
    std::function<void()> body;
  };
  auto work = std::make_shared<Work>();
  work->body = std::move(body);
  return [work]() mutable {
    ExitHold hold = std::move(work->hold);
    {
      std::function<void()> body = std::exchange(work->body, nullptr);
      work.reset();
      if (body) body();
    }
    release_thread_library_state();
    hold.release();
  };
}

void release_thread_library_state() { OPENSSL_thread_stop(); }

void count_at_exit(std::size_t (*under_way)()) {
  Counts& c = counts();
  std::lock_guard lock(c.mutex);
  for (auto* count : c.counts)
    if (count == under_way) return;
  c.counts.push_back(under_way);
}

bool exit_work_under_way() {
  if (g_holds.load() > 0) return true;
  Counts& c = counts();
  std::lock_guard lock(c.mutex);
  for (auto* count : c.counts)
    if (count() > 0) return true;
  return false;
}

void end_process_if_work_under_way(int code) {
  if (exit_work_under_way()) end_process_now(code);
}

void end_process_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kestrane::platform
