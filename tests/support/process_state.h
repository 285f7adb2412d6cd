// Whether a process of the tests still runs, read from /proc, and the kill of one the
// tests started and that outlived its check.
#pragma once

#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "support/file_contents.h"

namespace kestrane::testing {

// What /proc/<pid>/stat says of a process now.
struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot: a later process of that pid has another
};

// What a process's stat file says (/proc/<pid>/stat); none once the process is gone (the
// file then reads as empty) or when it does not read as one.
inline std::optional<ProcessStat> read_process_stat(const std::filesystem::path& stat_file) {
  // Read as a stream's buffer, which takes a read that fails (the process ending while it
  // is read: "No such process") for the end of the file rather than throwing.
  const std::string stat = slurp(stat_file);
  // The fields follow the name, which ends at the last ')': the state, the parent, then
  // eighteen more up to the start time.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 2));
  ProcessStat read;
  fields >> read.state >> read.parent;
  std::string skipped;
  for (int field = 5; field < 22 && fields; ++field) fields >> skipped;
  fields >> read.start_time;
  if (!fields) return std::nullopt;
  return read;
}

inline std::optional<ProcessStat> read_process_stat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  return read_process_stat(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
}

// True while /proc lists the pid running or stopped: false once it is gone or has ended
// unreaped (a zombie, or one being torn down).
inline bool process_running(pid_t pid) {
  const auto stat = read_process_stat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

// A process as the tests first saw it: its pid names it only as long as the start time
// read then still matches, since a pid freed by its end may be given to another process.
struct SeenProcess {
  pid_t pid = 0;
  std::optional<std::uint64_t> start_time;  // none: it had already ended when first seen
};

// Read now: call it when the pid is first learnt, while the process is known to run.
inline SeenProcess see_process(pid_t pid) {
  const auto stat = read_process_stat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X') return {pid, std::nullopt};
  return {pid, stat->start_time};
}

// True while the process first seen runs (or is stopped) under its pid.
inline bool still_running(const SeenProcess& seen) {
  const auto stat = read_process_stat(seen.pid);
  return seen.start_time && stat && stat->start_time == *seen.start_time && stat->state != 'Z' &&
         stat->state != 'X';
}

// SIGKILLs the process first seen if it is still that one, never another that was given
// its pid since: a descriptor of the pid's process is taken first and the start time
// checked after, so when it matches the descriptor names the process first seen, and a
// signal sent through it cannot reach another. Whether the signal was sent.
inline bool kill_if_still_running(const SeenProcess& seen) {
  if (!seen.start_time || seen.pid <= 0) return false;
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, seen.pid, 0));
  if (process < 0) return false;  // gone
  const bool sent = still_running(seen) && ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0;
  ::close(process);
  return sent;
}

}  // namespace kestrane::testing
