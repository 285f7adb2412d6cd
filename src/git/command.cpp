#include "git/command.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dirs.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "providers/codex_environment.h"
#include "providers/environment.h"
#include "text/utf8.h"
#include "store/profile.h"

namespace kestrane::git {
namespace {

// What one reader thread drained from one pipe.
struct Drained {
    std::string bytes;                 // at most kGitOutputCap + kGitReadChunk bytes
    std::optional<std::string> error;  // the read failure that ended it
    bool done = false;
};

// Shared between the caller and the two readers; a reader that the caller gave up on
// (detached) keeps it alive until it ends.
struct Capture {
    std::mutex mutex;
    std::condition_variable changed;
    Drained out;
    Drained err;
};

// Reads to the end of the stream. Chunks are kept only while the buffer holds at most
// the cap, but reading goes on, so git never blocks on a full pipe and the buffer never
// grows past the cap plus one chunk.
void drain(platform::UniqueFd fd, std::shared_ptr<Capture> capture, Drained Capture::*slot) {
    Drained drained;
    std::array<char, kGitReadChunk> chunk;
    for (;;) {
        auto n = platform::read_some(fd.get(), chunk);
        if (!n) {
            drained.error = n.error().text();
            break;
        }
        if (*n == 0) break;
        if (drained.bytes.size() <= kGitOutputCap) drained.bytes.append(chunk.data(), *n);
    }
    fd.reset();
    drained.done = true;
    {
        std::lock_guard lock(capture->mutex);
        (*capture).*slot = std::move(drained);
    }
    capture->changed.notify_all();
}

}  // namespace

std::expected<GitCommand, std::string> build_git_command(const std::filesystem::path& folder,
                                                         const std::vector<std::string>& args) {
    auto location = providers::parse_wsl_location(text::decode_utf8_lossy(folder.native()));
    if (!location) return std::unexpected(location.error());
    GitCommand command;
    if (*location) {
        command.wsl = true;
        command.argv = {"wsl.exe", "--distribution", (*location)->distribution, "--cd",
                        (*location)->linux_path, "--exec", "env", "GIT_TERMINAL_PROMPT=0", "git"};
    } else {
        command.argv = {"git"};
        command.cwd = folder;
    }
    // A repository's own configuration can name programs that status and diff would run;
    // the file system monitor hook is one, so it is switched off for every run.
    command.argv.push_back("-c");
    command.argv.push_back("core.fsmonitor=false");
    command.argv.push_back("--no-optional-locks");
    command.argv.push_back("--literal-pathspecs");
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> git_environment(std::vector<std::string> base, bool candidate_profile) {
    providers::ChildEnvironmentRequest request;
    request.base = std::move(base);
    request.candidate_profile = candidate_profile;
    // No account pairs are given, so the launcher kind removes nothing beyond the rules
    // every child gets.
    request.launcher = providers::Launcher::Terminal;
    request.fixed = {{"GIT_TERMINAL_PROMPT", "0"}};
    return providers::build_child_environment(request);
}

std::string git_error_text(std::string_view standard_error, const platform::ExitStatus& status) {
    if (standard_error.empty()) {
        if (status.signal != 0) return "Git was ended by signal " + std::to_string(status.signal);
        return "Git exited with status " + std::to_string(status.code);
    }
    return std::string(text::first_characters(text::decode_utf8_lossy(standard_error), kGitErrorChars));
}

std::expected<std::string, std::string> run_git(const std::filesystem::path& folder,
                                                const std::vector<std::string>& args,
                                                const GitRunOptions& options) {
    auto command = build_git_command(folder, args);
    if (!command) return std::unexpected(command.error());
    if (command->wsl && !providers::wsl_available())
        return std::unexpected(std::string(providers::kWslUnavailable));

    const platform::Clock& clock = options.clock ? *options.clock : platform::process_clock();
    platform::SpawnOptions spawn;
    spawn.argv = command->argv;
    spawn.cwd = command->cwd;
    spawn.env = git_environment(
        options.base_environment ? *options.base_environment : platform::current_environment(),
        store::profile::active() != nullptr);
    spawn.pipe_stdin = false;  // /dev/null: git never waits for input
    const auto started = clock.now();
    auto child = platform::spawn(spawn);
    if (!child) return std::unexpected(std::string(git_text::kCannotRun) + child.error().text());

    auto capture = std::make_shared<Capture>();
    std::thread out_reader(drain, std::move(child->stdout_fd()), capture, &Capture::out);
    std::thread err_reader(drain, std::move(child->stderr_fd()), capture, &Capture::err);

    // Poll the child; at the deadline (or when it cannot be polled) the run has timed out.
    bool timed_out = false;
    std::optional<platform::ExitStatus> status;
    for (;;) {
        auto polled = child->try_wait();
        if (!polled) {
            timed_out = true;
            break;
        }
        if (*polled) {
            status = **polled;
            break;
        }
        if (clock.now() - started > kGitTimeout) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(kGitPollInterval);
    }
    // Kill and reap the child's group: on a time-out git itself, after an exit whatever git
    // left behind holding the pipes. Either way the readers then meet the end of stream.
    child->kill();

    // The readers end once every writer is gone. A pipe still held open by a process that
    // escaped the group is abandoned at the run's deadline, or a second after the child
    // ended when that is later, and the run counts as timed out.
    const auto reader_deadline = std::max(started + kGitTimeout, clock.now() + std::chrono::seconds(1));
    bool drained = false;
    {
        std::unique_lock lock(capture->mutex);
        for (;;) {
            if (capture->out.done && capture->err.done) {
                drained = true;
                break;
            }
            if (clock.now() > reader_deadline) break;
            capture->changed.wait_for(lock, kGitPollInterval);
        }
    }
    if (!drained) {
        out_reader.detach();
        err_reader.detach();
        return std::unexpected(std::string(git_text::kTimedOut));
    }
    out_reader.join();
    err_reader.join();

    // The checks in their fixed order: reader failures, time-out, exit code, size.
    if (capture->out.error) return std::unexpected(*capture->out.error);
    if (capture->err.error) return std::unexpected(*capture->err.error);
    if (timed_out) return std::unexpected(std::string(git_text::kTimedOut));
    if (!status) return std::unexpected(std::string(git_text::kTimedOut));
    if (!status->success()) return std::unexpected(git_error_text(capture->err.bytes, *status));
    if (capture->out.bytes.size() > kGitOutputCap) return std::unexpected(std::string(git_text::kOutputTooLarge));
    return std::move(capture->out.bytes);
}

}  // namespace kestrane::git
