// A small program the platform tests start, kill and watch.
//   job-sleep             start `sleep 1000` in a Job, print its pid, wait forever
//   try-lock PATH         exit 0 when the lock was taken, 1 when already locked, 2 on error
//   ignore-term           ignore SIGTERM, print "ready", wait forever
//   list-fds              print the open descriptors, space-separated
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace platform = kestrane::platform;

namespace {

[[noreturn]] void wait_forever() {
    for (;;) ::pause();
}

int job_sleep() {
    platform::SpawnOptions options;
    options.argv = {"sleep", "1000"};
    options.env = platform::current_environment();
    auto child = platform::spawn(options);
    if (!child) {
        std::fprintf(stderr, "%s\n", child.error().text().c_str());
        return 2;
    }
    std::printf("%d\n", child->pid());
    std::fflush(stdout);
    wait_forever();
}

int try_lock(const char* path) {
    auto lock = platform::FileLock::try_lock(path);
    if (lock) return 0;
    return lock.error().kind == platform::FileLock::Refusal::AlreadyLocked ? 1 : 2;
}

int ignore_term() {
    ::signal(SIGTERM, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);
    wait_forever();
}

int list_fds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return 2;
    std::vector<int> fds;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    std::string out;
    for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
    std::printf("%s\n", out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2) {
        std::string mode = argv[1];
        if (mode == "job-sleep") return job_sleep();
        if (mode == "try-lock" && argc == 3) return try_lock(argv[2]);
        if (mode == "ignore-term") return ignore_term();
        if (mode == "list-fds") return list_fds();
    }
    std::fprintf(stderr, "usage: platform_test_helper MODE ARGS...\n");
    return 64;
}
