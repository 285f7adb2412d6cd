/*
 * Lends and takes back session permits by one atomic count, without a lock, and writes lines to
 * standard error.
 */
#include "remote/network/connection_inputs.h"

#include <unistd.h>

#include <cerrno>

namespace kestrane::remote {

SessionPermit::~SessionPermit() {
  if (!pool) return;
  pool->free_.fetch_add(1);
  if (pool->changed_) pool->changed_();
}

std::unique_ptr<SessionPermit> SessionPermits::try_take() {
  int free = free_.load();
  while (free > 0) {
    // A failed exchange reloads `free`, so the loop tests it again and the last permit goes to one
    // caller.
    if (free_.compare_exchange_weak(free, free - 1)) {
      if (changed_) changed_();
      return std::make_unique<SessionPermit>(shared_from_this());
    }
  }
  return nullptr;
}

void write_stderr_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  for (;;) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // EINTR means nothing was written, so the retry repeats no text.
    if (n >= 0 || errno != EINTR) return;
  }
}

}  // namespace kestrane::remote
