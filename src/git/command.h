// Runs one git command for a folder and hands back its standard output, bounded in time
// (8 seconds) and in size (1 MiB), or a failure text that the change list shows to the
// user unchanged. It is the only place that starts git.
//
// The folder's path decides where git runs: natively in the folder, or inside a WSL
// distribution through "wsl.exe" for a project on a distribution's share. WSL does not
// exist on Linux: the WSL command line is kept as logic (build_git_command) and a run for
// such a folder fails with "WSL is not available on this system".
//
// Lifecycle of a git child: argv only (never a shell), standard input on /dev/null, its
// own process group inside a kill-on-close job, GIT_TERMINAL_PROMPT=0 so that it never
// waits for a password. Two reader threads drain standard output and standard error while
// the caller polls the child every 20 ms; at 8 seconds the child's whole group is killed
// and reaped. Whatever git left running in its group when it exits is killed too, so the
// pipes always close and no run outlives its call.
//
// run_git blocks for up to 8 seconds plus the kill: call it on a worker thread, never on
// the UI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/process.h"

namespace kestrane::git {

inline constexpr std::chrono::seconds kGitTimeout{8};
inline constexpr std::chrono::milliseconds kGitPollInterval{20};
inline constexpr std::size_t kGitOutputCap = 1048576;  // 1 MiB
inline constexpr std::size_t kGitReadChunk = 8192;
inline constexpr std::size_t kGitErrorChars = 1000;

namespace git_text {
inline constexpr std::string_view kCannotRun = "Cannot run Git: ";
inline constexpr std::string_view kTimedOut = "Git inspection timed out";
inline constexpr std::string_view kOutputTooLarge =
    "Git output exceeds 1 MiB; narrow the workspace folder to inspect it";
}  // namespace git_text

// The program, its arguments and the working folder of one git run.
struct GitCommand {
    std::vector<std::string> argv;  // argv[0] is "git" or "wsl.exe"
    std::filesystem::path cwd;      // empty for wsl.exe: it is given "--cd" instead
    bool wsl = false;
    bool operator==(const GitCommand&) const = default;
};

// The command line for args in folder: "git --no-optional-locks --literal-pathspecs
// ARGS..." in the folder, or for a WSL share path "wsl.exe --distribution D --cd P --exec
// env GIT_TERMINAL_PROMPT=0 git --no-optional-locks --literal-pathspecs ARGS...". Fails
// with the WSL path's refusal ("Invalid WSL project path; select the project folder
// again."). Pure.
std::expected<GitCommand, std::string> build_git_command(const std::filesystem::path& folder,
                                                         const std::vector<std::string>& args);

// The child's environment: base with the provider key variables removed (and, under a
// candidate profile, the inherited variables a child must not see), plus
// GIT_TERMINAL_PROMPT=0. Pure.
std::vector<std::string> git_environment(std::vector<std::string> base, bool candidate_profile);

// The failure text of a non-zero exit: standard error decoded as UTF-8 (invalid sequences
// replaced), cut to its first 1000 characters, not trimmed; when git wrote nothing there,
// "Git exited with status N" (or "Git was ended by signal N"), so a failure is never blank.
std::string git_error_text(std::string_view standard_error, const platform::ExitStatus& status);

struct GitRunOptions {
    // Deadlines are measured on this clock (tests drive it); null: the system clock.
    const platform::Clock* clock = nullptr;
    // The environment the child's is built from; none: this process's at the call.
    std::optional<std::vector<std::string>> base_environment;
};

// Runs git with args for folder. The whole standard output (at most 1 MiB), or the first
// failure of: the WSL path, the start ("Cannot run Git: " and the system error), a pipe
// read (its system error), the time-out ("Git inspection timed out"), a non-zero exit
// (git_error_text), more than 1 MiB of output.
std::expected<std::string, std::string> run_git(const std::filesystem::path& folder,
                                                const std::vector<std::string>& args,
                                                const GitRunOptions& options = {});

}  // namespace kestrane::git
