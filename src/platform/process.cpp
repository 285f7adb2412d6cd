#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/dirs.h"

namespace kestrane::platform {

namespace fs = std::filesystem;

namespace {

// ----- /proc reading -------------------------------------------------------------------

struct ProcStat {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    char state = '?';
    std::uint64_t start_time = 0;  // clock ticks since boot; with pid, names one process
};

std::optional<std::string> read_small_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::optional<ProcStat> read_stat(pid_t pid) {
    auto text = read_small_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses: parse after the last ')'.
    auto close = text->rfind(')');
    if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(close + 2);
    ProcStat stat;
    stat.pid = pid;
    stat.state = rest[0];
    // Fields from 4 (ppid) on; the start time is field 22.
    std::uint64_t values[20] = {};
    std::size_t pos = 1;
    for (int field = 4; field <= 22; ++field) {
        while (pos < rest.size() && rest[pos] == ' ') ++pos;
        std::size_t end = rest.find(' ', pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view token = rest.substr(pos, end - pos);
        // Some fields may be negative (e.g. tty_nr widths); parse signed, keep what we need.
        long long value = 0;
        std::from_chars(token.data(), token.data() + token.size(), value);
        values[field - 4] = static_cast<std::uint64_t>(value);
        pos = end;
    }
    stat.ppid = static_cast<pid_t>(values[0]);
    stat.pgrp = static_cast<pid_t>(values[1]);
    stat.session = static_cast<pid_t>(values[2]);
    stat.start_time = values[22 - 4];
    return stat;
}

template <class F>
void for_each_numeric_entry(const std::string& dir, F&& f) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* entry = ::readdir(d)) {
        pid_t pid = 0;
        const char* name = entry->d_name;
        auto [end, ec] = std::from_chars(name, name + std::strlen(name), pid);
        if (ec == std::errc() && *end == '\0' && pid > 0) f(pid);
    }
    ::closedir(d);
}

std::vector<ProcStat> snapshot() {
    std::vector<ProcStat> procs;
    for_each_numeric_entry("/proc", [&](pid_t pid) {
        if (auto stat = read_stat(pid)) procs.push_back(*stat);
    });
    return procs;
}

// Children of pid, from /proc/PID/task/TID/children (children attach to the thread that
// forked them, or to any thread of a subreaper). Nothing when the kernel lacks the file.
std::optional<std::vector<pid_t>> children_of(pid_t pid) {
    std::vector<pid_t> children;
    bool any = false;
    const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
    for_each_numeric_entry(task_dir, [&](pid_t tid) {
        auto text = read_small_file(task_dir + "/" + std::to_string(tid) + "/children");
        if (!text) return;
        any = true;
        const char* p = text->data();
        const char* end = p + text->size();
        while (p < end) {
            pid_t child = 0;
            auto [next, ec] = std::from_chars(p, end, child);
            if (ec == std::errc()) {
                children.push_back(child);
                p = next;
            } else {
                ++p;
            }
        }
    });
    if (!any) return std::nullopt;
    return children;
}

// Whether this kernel has the children lists (CONFIG_PROC_CHILDREN).
bool children_lists_available() {
    static const bool available = children_of(::getpid()).has_value();
    return available;
}

std::optional<ExitStatus> decode_status(int wait_status) {
    if (WIFEXITED(wait_status)) return ExitStatus{WEXITSTATUS(wait_status), 0};
    if (WIFSIGNALED(wait_status)) return ExitStatus{0, WTERMSIG(wait_status)};
    return std::nullopt;
}

// ----- leaders owned by live jobs ------------------------------------------------------

// The pids of job leaders not yet reaped. reap_adopted_orphans must never take the exit
// status a Job is waiting for; children are registered under this lock as they are forked.
std::mutex& registry_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::set<pid_t>& registered_leaders() {
    static auto* leaders = new std::set<pid_t>;
    return *leaders;
}
void register_leader(pid_t pid) {
    std::lock_guard lock(registry_mutex());
    registered_leaders().insert(pid);
}
void unregister_leader(pid_t pid) {
    std::lock_guard lock(registry_mutex());
    registered_leaders().erase(pid);
}

// ----- the spawner thread --------------------------------------------------------------

pid_t fork_registered(const std::function<void()>& in_child, bool as_leader) {
    std::lock_guard lock(registry_mutex());
    pid_t pid = ::fork();
    if (pid == 0) in_child();  // never returns
    if (pid < 0) return -errno;
    if (as_leader) registered_leaders().insert(pid);
    return pid;
}

// Forks on behalf of every caller, so that the parent thread of each child (the one whose
// exit fires PDEATHSIG) lives as long as the process.
class Spawner {
public:
    static Spawner* instance() {
        // Leaked on purpose: the thread runs until the process ends.
        static Spawner* spawner = [] () -> Spawner* {
            auto* s = new Spawner;
            try {
                std::thread([s] { s->run(); }).detach();
            } catch (...) {
                delete s;
                return nullptr;
            }
            return s;
        }();
        return spawner;
    }

    pid_t fork_with(const std::function<void()>& in_child, bool as_leader) {
        std::packaged_task<pid_t()> task([&] { return fork_registered(in_child, as_leader); });
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(&task);
        }
        ready_.notify_one();
        return result.get();
    }

private:
    void run() {
        for (;;) {
            std::packaged_task<pid_t()>* task;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !queue_.empty(); });
                task = queue_.front();
                queue_.pop_front();
            }
            (*task)();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<pid_t()>*> queue_;
};

// ----- the child side of fork ----------------------------------------------------------

// Everything the child needs, prepared before fork: after fork only async-signal-safe
// calls are allowed.
struct ChildPlan {
    const char* program = nullptr;
    int program_fd = -1;  // executed instead of program when set
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr;
    int stdio[3] = {-1, -1, -1};
    int error_pipe = -1;
    pid_t parent = 0;
    bool new_session = false;   // setsid instead of a new group in our session
    bool death_signal = true;   // SIGKILL when our process dies
    bool controlling_tty = false;  // stdio[0] is a terminal to make the controlling one
};

[[noreturn]] void report_and_exit(int error_pipe, int error) {
    ssize_t ignored = ::write(error_pipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

void close_from(int first, int keep) {
    // close_range is one call; the loop is for kernels without it.
    if (keep >= first) {
        if (keep > first && ::syscall(SYS_close_range, first, keep - 1, 0) != 0) {
            for (int fd = first; fd < keep; ++fd) ::close(fd);
        }
        first = keep + 1;
    }
    if (::syscall(SYS_close_range, first, ~0U, 0) != 0) {
        struct rlimit limit {};
        rlim_t max = 65536;
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            max = std::min<rlim_t>(limit.rlim_cur, 1 << 20);
        for (int fd = first; fd < static_cast<int>(max); ++fd) ::close(fd);
    }
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    int error_pipe = ::fcntl(plan.error_pipe, F_DUPFD_CLOEXEC, 10);
    if (error_pipe < 0) ::_exit(127);
    // Lifted out of the way of the standard streams before they are placed.
    int program_fd = -1;
    if (plan.program_fd >= 0) {
        program_fd = ::fcntl(plan.program_fd, F_DUPFD_CLOEXEC, 10);
        if (program_fd < 0) report_and_exit(error_pipe, errno);
    }
    if (plan.new_session) {
        if (::setsid() < 0) report_and_exit(error_pipe, errno);
    } else {
        ::setpgid(0, 0);
    }
    if (plan.death_signal) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != plan.parent) ::_exit(127);
    }

    // Inherited ignored signals (SIGPIPE, often) and a blocked mask would survive exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Lift the sources above 2 first, so that placing one cannot overwrite another.
    int high[3];
    for (int i = 0; i < 3; ++i) {
        high[i] = ::fcntl(plan.stdio[i], F_DUPFD_CLOEXEC, 10);
        if (high[i] < 0) report_and_exit(error_pipe, errno);
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(high[i], i) < 0) report_and_exit(error_pipe, errno);
    }
    if (plan.controlling_tty && ::ioctl(0, TIOCSCTTY, 0) != 0) report_and_exit(error_pipe, errno);
    if (plan.cwd && ::chdir(plan.cwd) != 0) report_and_exit(error_pipe, errno);
    if (program_fd >= 0) {
        // On 3 and open across exec: a script's interpreter opens it as /dev/fd/3.
        if (::dup2(program_fd, 3) < 0) report_and_exit(error_pipe, errno);
        close_from(4, error_pipe);
        ::fexecve(3, plan.argv, plan.envp);
        report_and_exit(error_pipe, errno);
    }
    close_from(3, error_pipe);
    ::execve(plan.program, plan.argv, plan.envp);
    report_and_exit(error_pipe, errno);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, OsError> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(OsError::last());
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool is_executable_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
        return false;
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// ----- public functions ----------------------------------------------------------------

std::expected<void, OsError> become_child_subreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return std::unexpected(OsError::last());
    return {};
}

std::size_t reap_adopted_orphans() {
    const pid_t self = ::getpid();
    const pid_t own_group = ::getpgrp();
    std::size_t reaped = 0;
    std::lock_guard lock(registry_mutex());
    auto children = children_of(self);
    if (!children) return 0;
    for (pid_t pid : *children) {
        if (registered_leaders().count(pid)) continue;
        // Only what has already ended: a running adopted process may still belong to a Job
        // that kills and reaps it on close.
        auto stat = read_stat(pid);
        if (!stat || stat->state != 'Z') continue;
        // A child in our own process group was forked by a library of ours that waits for
        // it itself; every child started here leads a group or a session of its own.
        if (stat->pgrp == own_group) continue;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) ++reaped;
    }
    return reaped;
}

void start_reaping_adopted_orphans() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Leaked on purpose: it reaps until the process ends.
        std::thread([] {
            for (;;) {
                // Sleeps until some child has ended, without taking its exit (its owner may
                // want it), so an idle program does not wake to look; with no children at
                // all the wait returns at once and the interval paces the loop.
                siginfo_t info{};
                const bool ended = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0;
                if (ended) reap_adopted_orphans();
                // An ended child left for its owner stays waitable: give the owner time.
                std::this_thread::sleep_for(kOrphanReapInterval);
            }
        }).detach();
    });
}

std::optional<fs::path> find_executable(std::string_view name, std::string_view path_env) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string_view::npos) {
        fs::path path(name);
        if (is_executable_file(path)) return path;
        return std::nullopt;
    }
    while (true) {
        std::size_t colon = path_env.find(':');
        std::string_view entry = path_env.substr(0, colon);
        // An empty entry means the current folder to a shell; never search it implicitly.
        if (!entry.empty() && entry.front() == '/') {
            fs::path candidate = fs::path(entry) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        path_env.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

namespace {

// DetachedWatched: detached, but registered like a leader until its starter has waited for
// it a while (spawn_detached_within), so the orphan reaper cannot take its exit status.
enum class LaunchKind { Job, Detached, DetachedWatched };

struct Launched {
    pid_t pid = -1;
    UniqueFd in, out, err;
};

std::expected<Launched, OsError> launch(const SpawnOptions& options, LaunchKind kind) {
    if (options.argv.empty() || options.argv[0].empty())
        return std::unexpected(OsError::from_errno(EINVAL));
    const bool detached = kind == LaunchKind::Detached || kind == LaunchKind::DetachedWatched;
    const bool on_terminal = !detached && options.terminal_fd >= 0;
    const bool pipe_in = !detached && !on_terminal && options.pipe_stdin;
    const bool pipe_out = !detached && !on_terminal && options.pipe_stdout;
    const bool pipe_err = !detached && !on_terminal && options.pipe_stderr;

    fs::path program;
    if (options.program_fd >= 0) {
        // Run through the descriptor: the path is not looked at again.
    } else if (options.argv[0].find('/') != std::string::npos) {
        std::error_code ec;
        program = fs::absolute(options.argv[0], ec);
        if (ec) return std::unexpected(OsError::from_errno(ec.value()));
    } else {
        std::optional<std::string> path_env = env_block_value(options.env, "PATH");
        if (!path_env) {
            const char* ours = ::getenv("PATH");
            path_env = ours ? ours : "/usr/local/bin:/usr/bin:/bin";
        }
        auto found = find_executable(options.argv[0], *path_env);
        if (!found) return std::unexpected(OsError::from_errno(ENOENT));
        program = *found;
    }

    UniqueFd devnull;
    if (!on_terminal && (!pipe_in || !pipe_out || !pipe_err)) {
        devnull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!devnull) return std::unexpected(OsError::last());
    }
    Pipe in, out, err;
    for (auto [wanted, pipe] : {std::pair{pipe_in, &in}, std::pair{pipe_out, &out}, std::pair{pipe_err, &err}}) {
        if (!wanted) continue;
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        *pipe = std::move(*p);
    }
    auto status_pipe = make_pipe();
    if (!status_pipe) return std::unexpected(status_pipe.error());

    std::vector<char*> argv = c_strings(options.argv);
    std::vector<char*> envp = c_strings(options.env);
    const std::string cwd = options.cwd.string();

    ChildPlan plan;
    plan.program = program.c_str();
    plan.program_fd = options.program_fd;
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = cwd.empty() ? nullptr : cwd.c_str();
    if (on_terminal) {
        plan.stdio[0] = plan.stdio[1] = plan.stdio[2] = options.terminal_fd;
    } else {
        plan.stdio[0] = pipe_in ? in.read.get() : devnull.get();
        plan.stdio[1] = pipe_out ? out.write.get() : devnull.get();
        plan.stdio[2] = pipe_err ? err.write.get() : devnull.get();
        if (detached && options.keep_streams)
            for (int i = 0; i < 3; ++i)
                if (::fcntl(i, F_GETFD) >= 0) plan.stdio[i] = i;
    }
    plan.error_pipe = status_pipe->write.get();
    plan.parent = ::getpid();
    plan.new_session = detached || on_terminal;
    plan.death_signal = !detached;
    plan.controlling_tty = on_terminal;

    auto in_child = [&plan] { run_child(plan); };
    const bool as_leader = !detached || kind == LaunchKind::DetachedWatched;
    pid_t pid;
    if (Spawner* spawner = Spawner::instance()) {
        pid = spawner->fork_with(in_child, as_leader);
    } else {
        pid = fork_registered(in_child, as_leader);
    }
    if (pid < 0) return std::unexpected(OsError::from_errno(-pid));

    // Also set from this side, so the group exists before anyone signals it. Not for a new
    // session: setsid fails in a process that already leads a group.
    if (!plan.new_session) ::setpgid(pid, pid);
    in.read.reset();
    out.write.reset();
    err.write.reset();
    status_pipe->write.reset();

    int child_error = 0;
    ssize_t n;
    do {
        n = ::read(status_pipe->read.get(), &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        // The child reported and exited before exec: nothing else of it can exist.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (as_leader) unregister_leader(pid);
        return std::unexpected(OsError::from_errno(child_error));
    }
    Launched launched;
    launched.pid = pid;
    launched.in = std::move(in.write);
    launched.out = std::move(out.read);
    launched.err = std::move(err.read);
    return launched;
}

}  // namespace

std::optional<std::string> signal_name(int signal) {
    if (const char* name = ::sigabbrev_np(signal)) return std::string("SIG") + name;
    return std::nullopt;
}

std::string describe_exit_status(const ExitStatus& status) {
    if (status.signal == 0) return "exit code: " + std::to_string(status.code);
    std::string text = "signal: " + std::to_string(status.signal);
    if (auto name = signal_name(status.signal)) text += " (" + *name + ")";
    return text;
}

std::expected<Child, OsError> spawn(const SpawnOptions& options) {
    auto launched = launch(options, LaunchKind::Job);
    if (!launched) return std::unexpected(launched.error());
    Child child;
    child.job_ = Job(launched->pid);
    child.stdin_ = std::move(launched->in);
    child.stdout_ = std::move(launched->out);
    child.stderr_ = std::move(launched->err);
    return child;
}

std::expected<pid_t, OsError> spawn_detached(const SpawnOptions& options) {
    auto launched = launch(options, LaunchKind::Detached);
    if (!launched) return std::unexpected(launched.error());
    return launched->pid;
}

std::expected<std::optional<ExitStatus>, OsError> spawn_detached_within(const SpawnOptions& options,
                                                                        std::chrono::milliseconds bound) {
    auto launched = launch(options, LaunchKind::DetachedWatched);
    if (!launched) return std::unexpected(launched.error());
    const pid_t pid = launched->pid;
    const auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        int wait_status = 0;
        pid_t got = ::waitpid(pid, &wait_status, WNOHANG);
        if (got == pid) {
            unregister_leader(pid);
            auto status = decode_status(wait_status);
            return status ? std::optional<ExitStatus>(*status) : std::optional<ExitStatus>(ExitStatus{0, 0});
        }
        if (got < 0 && errno != EINTR) {
            unregister_leader(pid);
            return std::unexpected(OsError::last());
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running: it goes on by itself, and the orphan reaper reaps it when it ends.
    unregister_leader(pid);
    return std::optional<ExitStatus>();
}

// ----- Job -----------------------------------------------------------------------------

Job::Job(pid_t leader) : leader_(leader) {
    register_leader(leader);
    if (auto stat = read_stat(leader)) leader_start_ = stat->start_time;
}

Job::Job(Job&& other) noexcept
    : leader_(std::exchange(other.leader_, -1)),
      leader_start_(other.leader_start_),
      leader_reaped_(other.leader_reaped_),
      status_(other.status_),
      tracked_(std::move(other.tracked_)),
      last_track_(other.last_track_) {
    other.tracked_.clear();
}

Job& Job::operator=(Job&& other) noexcept {
    if (this != &other) {
        close();
        leader_ = std::exchange(other.leader_, -1);
        leader_start_ = other.leader_start_;
        leader_reaped_ = other.leader_reaped_;
        status_ = other.status_;
        tracked_ = std::move(other.tracked_);
        other.tracked_.clear();
        last_track_ = other.last_track_;
    }
    return *this;
}

Job::~Job() { close(); }

void Job::record_status(int wait_status) {
    if (auto status = decode_status(wait_status)) status_ = status;
    leader_reaped_ = true;
    unregister_leader(leader_);
}

std::expected<std::optional<ExitStatus>, OsError> Job::try_wait() {
    if (leader_ <= 0 || leader_reaped_) return status_;
    // Sessions poll every frame; looking for descendants that often is not needed.
    auto now = std::chrono::steady_clock::now();
    if (now - last_track_ >= std::chrono::milliseconds(50)) track();
    int wait_status = 0;
    pid_t r;
    do {
        r = ::waitpid(leader_, &wait_status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(OsError::last());
    if (r == 0) return std::nullopt;
    record_status(wait_status);
    return status_;
}

std::expected<ExitStatus, OsError> Job::wait() {
    if (leader_ <= 0 && !status_) return std::unexpected(OsError::from_errno(ECHILD));
    if (leader_ > 0 && !leader_reaped_) {
        track();
        int wait_status = 0;
        pid_t r;
        do {
            r = ::waitpid(leader_, &wait_status, 0);
        } while (r < 0 && errno == EINTR);
        if (r < 0) return std::unexpected(OsError::last());
        record_status(wait_status);
    }
    if (!status_) return std::unexpected(OsError::from_errno(ECHILD));
    return *status_;
}

std::expected<std::optional<ExitStatus>, OsError> Job::wait_for(std::chrono::milliseconds timeout) {
    auto first = try_wait();
    if (!first || *first || leader_ <= 0 || leader_reaped_) return first;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    UniqueFd pidfd(pidfd_open(leader_));
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return try_wait();
        if (pidfd) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
        auto status = try_wait();
        if (!status || *status) return status;
    }
}

bool Job::signal_group(int sig) {
    // While the leader is unreaped its pid, the group id, cannot be reused.
    if (leader_ <= 0 || leader_reaped_) return false;
    return ::killpg(leader_, sig) == 0;
}

void Job::track() {
    if (leader_ <= 0) return;
    last_track_ = std::chrono::steady_clock::now();
    std::vector<Tracked> found;
    std::vector<pid_t> queue;
    if (!leader_reaped_) queue.push_back(leader_);
    for (const auto& t : tracked_) {
        auto stat = read_stat(t.pid);
        if (stat && stat->start_time == t.start_time) {
            found.push_back(t);
            queue.push_back(t.pid);
        }
    }
    auto known = [&](pid_t pid) {
        return pid == leader_ ||
               std::any_of(found.begin(), found.end(), [&](const Tracked& t) { return t.pid == pid; });
    };
    std::optional<std::vector<ProcStat>> all;  // fallback when children files are missing
    while (!queue.empty()) {
        pid_t parent = queue.back();
        queue.pop_back();
        std::vector<pid_t> children;
        if (children_lists_available()) {
            // Nothing when the process has just gone.
            if (auto listed = children_of(parent)) children = std::move(*listed);
        } else {
            if (!all) all = snapshot();
            for (const auto& p : *all)
                if (p.ppid == parent) children.push_back(p.pid);
        }
        for (pid_t child : children) {
            if (known(child)) continue;
            if (auto stat = read_stat(child)) {
                found.push_back({child, stat->start_time});
                queue.push_back(child);
            }
        }
    }
    tracked_ = std::move(found);
}

std::optional<ExitStatus> Job::close() {
    if (leader_ <= 0) return status_;
    const pid_t self = ::getpid();
    const bool group_safe = !leader_reaped_;

    // Freeze first, so nothing can fork or escape while we collect the job's processes.
    if (group_safe) ::killpg(leader_, SIGSTOP);
    std::map<pid_t, std::uint64_t> victims;
    std::vector<pid_t> queue;
    auto add = [&](pid_t pid, std::uint64_t start_time) {
        if (pid == self || pid <= 1) return;
        if (victims.emplace(pid, start_time).second) {
            queue.push_back(pid);
            ::kill(pid, SIGSTOP);
        }
    };
    auto belongs = [&](const ProcStat& p) {
        if (p.pgrp != leader_ && p.session != leader_) return false;
        // After the leader was reaped its pid could in principle name a new group; members
        // of the job's group started no earlier than the leader.
        return group_safe || p.start_time >= leader_start_;
    };
    // Usually the kernel's per-process children lists suffice: the roots are the leader,
    // what was tracked, and our own children (adopted orphans) still in the job's group or
    // session. A full /proc scan is needed when those lists are missing, or when the group
    // outlived its leader and members may have been adopted by another process.
    const bool scan_all = !children_lists_available() || (leader_reaped_ && ::killpg(leader_, 0) == 0);
    for (int round = 0; round < 8; ++round) {
        const std::size_t before = victims.size();
        std::vector<ProcStat> procs;
        if (scan_all) procs = snapshot();
        if (group_safe) add(leader_, leader_start_);
        for (const auto& t : tracked_) {
            auto stat = read_stat(t.pid);
            if (stat && stat->start_time == t.start_time) add(t.pid, t.start_time);
        }
        if (scan_all) {
            for (const auto& p : procs)
                if (belongs(p)) add(p.pid, p.start_time);
        } else if (auto ours = children_of(self)) {
            for (pid_t pid : *ours)
                if (auto stat = read_stat(pid); stat && belongs(*stat)) add(pid, stat->start_time);
        }
        // Every descendant of a victim is a victim, whatever group or session it moved to.
        for (const auto& entry : victims) queue.push_back(entry.first);
        while (!queue.empty()) {
            pid_t parent = queue.back();
            queue.pop_back();
            if (scan_all) {
                for (const auto& p : procs)
                    if (p.ppid == parent) add(p.pid, p.start_time);
            } else if (auto children = children_of(parent)) {
                for (pid_t child : *children)
                    if (auto stat = read_stat(child)) add(child, stat->start_time);
            }
        }
        // A second pass catches what was forked while the first one was freezing.
        if (round > 0 && victims.size() == before) break;
    }

    if (group_safe) ::killpg(leader_, SIGKILL);
    for (const auto& [pid, start] : victims) {
        auto stat = read_stat(pid);
        if (stat && stat->start_time == start) ::kill(pid, SIGKILL);
    }

    if (!leader_reaped_) {
        int wait_status = 0;
        pid_t r;
        do {
            r = ::waitpid(leader_, &wait_status, 0);
        } while (r < 0 && errno == EINTR);
        if (r == leader_) record_status(wait_status);
        leader_reaped_ = true;
        unregister_leader(leader_);
    }
    victims.erase(leader_);

    // Processes reparented to us must be reaped by us; the others vanish when their own
    // (dying) parents go. Wait for each by pid, never for "any child".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!victims.empty() && std::chrono::steady_clock::now() < deadline) {
        for (auto it = victims.begin(); it != victims.end();) {
            int wait_status = 0;
            pid_t r = ::waitpid(it->first, &wait_status, WNOHANG);
            if (r == it->first) {
                it = victims.erase(it);
                continue;
            }
            if (r < 0 && errno == ECHILD) {
                auto stat = read_stat(it->first);
                // Gone, or dead and left to a parent outside the job (init when we are not
                // a subreaper). A zombie whose parent is a dying victim comes back to us.
                if (!stat || stat->start_time != it->second ||
                    (stat->state == 'Z' && stat->ppid != self && !victims.count(stat->ppid))) {
                    it = victims.erase(it);
                    continue;
                }
            }
            ++it;
        }
        if (!victims.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    leader_ = -1;
    tracked_.clear();
    return status_;
}

// ----- Child ---------------------------------------------------------------------------

std::optional<ExitStatus> Child::terminate(std::chrono::milliseconds grace) {
    stdin_.reset();
    auto ended = job_.wait_for(grace);
    if (!ended || !*ended) {
        job_.signal_group(SIGTERM);
        job_.wait_for(grace);
    }
    return job_.close();
}

}  // namespace kestrane::platform

namespace kestrane::platform {

std::expected<std::filesystem::path, OsError> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(OsError::from_errno(ec.value()));
    return path;
}

}  // namespace kestrane::platform
