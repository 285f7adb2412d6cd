#include "remote/async/ending.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "remote/async/runtime.h"

namespace kestrane::remote {
namespace {

std::atomic<bool> g_ending{false};

// Plain slots, so that nothing here is destroyed at exit.
constexpr std::size_t kCounts = 4;
std::mutex g_counts_mutex;
std::size_t (*g_counts[kCounts])() = {};

bool other_work_under_way() {
  std::lock_guard lock(g_counts_mutex);
  for (auto* count : g_counts)
    if (count && count() > 0) return true;
  return false;
}

}  // namespace

void set_process_ending(bool ending) { g_ending = ending; }
bool process_ending() { return g_ending; }

void count_at_exit(std::size_t (*under_way)()) {
  std::lock_guard lock(g_counts_mutex);
  for (auto*& slot : g_counts) {
    if (slot == under_way) return;
    if (!slot) {
      slot = under_way;
      return;
    }
  }
}

void exit_ending_process(int code) {
  if (!g_ending || (running_runtimes() == 0 && !other_work_under_way())) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kestrane::remote
