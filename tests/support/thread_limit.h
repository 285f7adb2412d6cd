// A process that can start no more threads, as one meets on a machine out of them.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace kestrane::testing {

// From here on this process can start no thread: its user may run one task at most, and
// has more. Root is not held to that limit, so a process of root becomes the unprivileged
// user "nobody" first. For a child process (a death test's) only: it cannot be undone.
inline bool forbid_new_threads() {
  if (::geteuid() == 0 && ::setuid(65534) != 0) return false;
  const rlimit one{1, 1};
  return ::setrlimit(RLIMIT_NPROC, &one) == 0;
}

}  // namespace kestrane::testing
