// Child processes with piped standard streams, and kill-on-close jobs.
//
// Lifecycle of every child started here:
// - It leads its own process group and gets SIGKILL when our process dies (PDEATHSIG).
// - Its standard streams are pipes (or /dev/null when not piped); every other descriptor
//   is closed; signal dispositions and the signal mask are reset to the defaults.
// - It is owned by a Job. Closing the Job (explicitly or by dropping it) freezes and then
//   SIGKILLs the child's process group, every descendant it can find, and every process
//   of the group that was reparented to us, then reaps them. No agent outlives its Job.
// - A graceful stop (Child::terminate) closes stdin, waits a grace period, sends SIGTERM
//   to the group, waits again, then closes the Job.
//
// The application calls become_child_subreaper() once at start-up, so that grandchildren
// whose parent exits are reparented to us (and so stay reachable) instead of to init.
// Reaping uses waitpid on specific pids only: other code may own other children.
//
// Children are forked from one long-lived internal thread, because PDEATHSIG fires when
// the *thread* that forked exits: a short-lived worker thread must be able to start a
// child that outlives it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {

// Marks this process as a child subreaper (PR_SET_CHILD_SUBREAPER). Call once, early.
std::expected<void, OsError> become_child_subreaper();

// Reaps the ended processes that no Job leads: those reparented to us (as a subreaper)
// and those started with spawn_detached. Without this their zombies would pile up for the
// life of the application. Never blocks and never touches a live Job's leader. Call it
// now and then from the main loop. Returns how many were reaped. Assumes every child of
// ours is started through this module.
std::size_t reap_adopted_orphans();

// How often the background reaper runs.
inline constexpr std::chrono::milliseconds kOrphanReapInterval{500};

// Starts (once per process) a background thread that calls reap_adopted_orphans when a
// child has ended (at most once every kOrphanReapInterval), so that no ended orphan or
// detached child stays a zombie for the life of the application. The application calls it at start-up, after
// become_child_subreaper.
void start_reaping_adopted_orphans();

// Searches the directories of path_env (a PATH value, ':'-separated) for a regular file
// named exactly name with an execute bit. Empty and relative entries are skipped, so the
// current folder is never searched implicitly. A name containing '/' is not searched:
// it is returned when it names an executable regular file.
std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view path_env);

// The full path of the running program (/proc/self/exe).
std::expected<std::filesystem::path, OsError> current_executable();

struct SpawnOptions {
    // The program and its arguments, passed as-is (never through a shell). argv[0] without
    // a '/' is searched in the PATH of env (or of this process when env has none); with a
    // '/' it is taken relative to this process's current folder.
    std::vector<std::string> argv;
    // The child's working folder; empty keeps ours.
    std::filesystem::path cwd;
    // The complete environment of the child as "NAME=VALUE" entries, used as-is. Pass
    // current_environment() (dirs.h) to inherit ours. Empty means an empty environment.
    std::vector<std::string> env;
    bool pipe_stdin = true;
    bool pipe_stdout = true;
    bool pipe_stderr = true;
    // The slave side of a pseudo terminal (pty.h), or -1. When set, the child starts a new
    // session (it leads its session and group) with this terminal as its controlling
    // terminal and its three standard streams; the pipe_* flags are ignored. The caller
    // closes its copy of the slave after spawn so that the master sees hang-up (EIO) when
    // the child's side is gone.
    int terminal_fd = -1;
    // For spawn_detached only: the child gets this process's own standard streams (one
    // that is closed here becomes /dev/null) instead of all three on /dev/null.
    bool keep_streams = false;
    // An open descriptor of the program to run, or -1. When set, the child executes the
    // file open on it (fexecve) and argv[0] is only the name the program sees, so what was
    // checked through this descriptor is what runs, whatever the path names by then. It
    // stays open in the program under another number, since a script's interpreter reads
    // the script through it.
    int program_fd = -1;
};

struct ExitStatus {
    int code = 0;    // exit code when signal is 0
    int signal = 0;  // the signal that ended the process, or 0
    bool success() const { return signal == 0 && code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// The abbreviation of a signal with its prefix ("SIGKILL" for 9); nothing for a number
// the system has no name for.
std::optional<std::string> signal_name(int signal);

// "exit code: 3", or "signal: 9 (SIGKILL)" ("signal: 77" for a signal without a name).
std::string describe_exit_status(const ExitStatus& status);

// A kill-on-close job around one process group whose leader is our direct child.
// Not thread-safe: one thread at a time uses a Job (and the Child that owns it).
class Job {
public:
    Job() = default;
    // Takes charge of leader, a direct child of ours that leads its own process group.
    explicit Job(pid_t leader);
    Job(Job&& other) noexcept;
    Job& operator=(Job&& other) noexcept;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job();

    pid_t leader() const { return leader_; }
    bool is_open() const { return leader_ > 0; }

    // Non-blocking: the leader's exit status once it has ended (reaping it), else nothing.
    // Also records the descendants seen so far, so that a descendant that later escapes
    // (setsid) and is reparented to us is still killed on close.
    std::expected<std::optional<ExitStatus>, OsError> try_wait();
    // Blocks until the leader ends and reaps it.
    std::expected<ExitStatus, OsError> wait();
    // Waits at most timeout for the leader to end; nothing when it is still running.
    std::expected<std::optional<ExitStatus>, OsError> wait_for(std::chrono::milliseconds timeout);

    // Sends sig to the process group while the leader is not yet reaped. False otherwise.
    bool signal_group(int sig);

    // Looks for descendants of the job now and remembers them (see try_wait).
    void track();

    // SIGKILLs everything of the job and reaps it; the job is then empty. Idempotent.
    // Blocks until the killed processes are gone (milliseconds, unless one is stuck in
    // the kernel; waiting for non-children gives up after 5 seconds).
    // Returns the leader's exit status when it is known.
    std::optional<ExitStatus> close();

private:
    struct Tracked {
        pid_t pid;
        std::uint64_t start_time;
    };
    void record_status(int wait_status);

    pid_t leader_ = -1;
    std::uint64_t leader_start_ = 0;
    bool leader_reaped_ = false;
    std::optional<ExitStatus> status_;
    std::vector<Tracked> tracked_;
    std::chrono::steady_clock::time_point last_track_{};
};

// A started child process. Dropping it closes its Job (killing the whole group).
class Child {
public:
    Child() = default;
    Child(Child&&) noexcept = default;
    Child& operator=(Child&&) noexcept = default;

    pid_t pid() const { return job_.leader(); }

    // Our ends of the child's pipes (close-on-exec here); empty when not piped. Move them
    // out to hand them to reader and writer threads.
    UniqueFd& stdin_fd() { return stdin_; }
    UniqueFd& stdout_fd() { return stdout_; }
    UniqueFd& stderr_fd() { return stderr_; }

    std::expected<std::optional<ExitStatus>, OsError> try_wait() { return job_.try_wait(); }
    std::expected<ExitStatus, OsError> wait() { return job_.wait(); }

    // Graceful stop: close stdin, wait grace, SIGTERM the group, wait grace, then close the
    // job (SIGKILL). Returns the leader's exit status.
    std::optional<ExitStatus> terminate(std::chrono::milliseconds grace);

    // Kills and reaps everything at once.
    std::optional<ExitStatus> kill() { return job_.close(); }

    Job& job() { return job_; }

private:
    friend std::expected<Child, OsError> spawn(const SpawnOptions& options);
    // Declared before the pipes so the pipes close first when a Child is dropped.
    Job job_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

// Starts a program that must outlive its starter, e.g. xdg-open and the browser it
// opens: its own session, no death signal, no Job, all three streams on /dev/null unless
// keep_streams is set (the pipe_* flags and terminal_fd are ignored). Nobody waits for it; reap_adopted_orphans
// reaps it once it has ended. Fails like spawn.
std::expected<pid_t, OsError> spawn_detached(const SpawnOptions& options);

// spawn_detached, then waits at most bound for the program to end: its exit status when it
// ended within the bound, none when it still runs (it then goes on alone, and
// reap_adopted_orphans reaps it later). It is never killed. Blocks: call it on a worker.
std::expected<std::optional<ExitStatus>, OsError> spawn_detached_within(const SpawnOptions& options,
                                                                        std::chrono::milliseconds bound);

// Starts a child. Fails with the OS error of the first step that failed, including the
// child's own failure to change folder or to execute the program ("No such file or
// directory (os error 2)"), which the child reports back before anything else runs.
std::expected<Child, OsError> spawn(const SpawnOptions& options);

}  // namespace kestrane::platform
