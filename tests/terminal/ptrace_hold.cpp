// A small program the terminal tests start: it becomes the tracer of the process whose pid
// it is given and never waits for it, as a debugger that is attached and idle. While it
// holds the process, the process's end is reported to it first, so the process's parent
// cannot reap it even once it was killed. Prints "held" once attached, and lets go (by
// ending) when its standard input closes. Exit code 2 when it cannot attach.
#include <sys/ptrace.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
    std::perror("ptrace");
    return 2;
  }
  std::puts("held");
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
