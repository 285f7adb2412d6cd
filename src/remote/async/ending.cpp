#include "remote/async/ending.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "remote/async/runtime.h"

namespace kestrane::remote {
namespace {

std::atomic<bool> g_ending{false};

}  // namespace

void set_process_ending(bool ending) { g_ending = ending; }
bool process_ending() { return g_ending; }

void exit_ending_process(int code) {
  if (!g_ending || running_runtimes() == 0) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kestrane::remote
