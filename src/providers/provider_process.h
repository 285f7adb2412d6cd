// ProviderProcess: one launched agent CLI (the Codex app-server, an ACP agent) with its
// kill-on-close job and three threads:
// - the writer owns the child's standard input and writes each queued JSON message as
//   one compact line; it is fed by a bounded channel (32) that the session offers to
//   without waiting, and reports its own failure as a Failed read on the frame channel;
// - the reader owns standard output and runs the frame reader into a bounded channel
//   (16), blocking while the session has not drained it;
// - the error thread owns standard error and keeps its last bytes in a bounded tail.
// Secrets are masked everywhere output leaves the process record: in frames (by the
// reader) and in the error tail (when it is read).
//
// Lifecycle: launched (running) -> exited (seen by poll_exited or set by stop). stop()
// and the destructor close the job, which kills the child's whole process group; the
// threads then end by themselves as their pipes close or their channels are closed.
// The threads are detached and share only reference-counted state, so dropping a
// process never waits for them.
//
// Thread safety: the record belongs to the session's thread. Only the channels, the tail
// (under its mutex) and the atomic allowance are shared with the threads.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/channel.h"
#include "platform/process.h"
#include "providers/command.h"
#include "providers/environment.h"
#include "providers/provider_frames.h"
#include "providers/provider_profile.h"
#include "text/utf8.h"

namespace kestrane::providers {

struct ProviderLaunch {
    Command command;
    std::vector<std::string> args;  // after command.args
    std::filesystem::path cwd;      // empty keeps ours
    EnvBlock env;                   // the final block, from build_child_environment
    EnvPairs account_pairs;         // secrets of the account, for the redactor
    std::string redaction_marker = std::string(kRedacted);  // what a masked secret reads as
    std::size_t stderr_tail_limit = 16'384;
    std::size_t request_capacity = 32;
    std::size_t frame_capacity = 16;
};

// The bounded tail of a child's error output, shared with its error thread.
class StderrTail {
public:
    explicit StderrTail(std::size_t limit) : limit_(limit) {}
    void append(std::string_view bytes);
    std::string bytes() const;

private:
    mutable std::mutex mutex_;
    std::deque<char> bytes_;
    std::size_t limit_;
};

using RequestChannel = platform::Channel<nlohmann::json>;

class ProviderProcess {
public:
    // Starts the child, puts it in its job and starts the three threads. Failures: the
    // spawn's own OS text, or "Missing provider stdin" / "stdout" / "stderr".
    static std::expected<std::unique_ptr<ProviderProcess>, std::string> launch(ProviderLaunch launch);

    ~ProviderProcess();
    ProviderProcess(const ProviderProcess&) = delete;
    ProviderProcess& operator=(const ProviderProcess&) = delete;

    // Queues one message for the writer without waiting. Refusals: "Provider process has
    // exited", "Request exceeds 1 MiB", "Provider command not queued: sending on a full
    // channel" / "... closed channel". A "thread/resume" or "session/load" request with a
    // non-negative integer id sets the large-reply allowance first (reset if not queued).
    std::expected<void, std::string> write_request(const nlohmann::json& message);

    // The next read of the child's output, without waiting.
    std::optional<FrameRead> try_recv_frame() { return frames_->try_recv(); }
    const std::shared_ptr<FrameChannel>& frames() const { return frames_; }
    // Whether its frames call the wakeup set by set_provider_frame_wakeup.
    bool wakes_on_frames() const { return wakes_on_frames_; }

    // The retained error output, decoded and masked.
    std::string stderr_tail() const;
    const Redactor& redactor() const { return *redactor_; }
    LargeReplyAllowance& large_reply_allowance() { return *allowance_; }

    pid_t pid() const { return pid_; }
    // Asks without waiting whether the child has ended; sets exited when it has.
    bool poll_exited();
    bool exited() const { return exited_; }
    std::optional<platform::ExitStatus> exit_status() const { return status_; }

    // Ends the child and everything it started (the job), and marks it exited.
    void stop();

private:
    ProviderProcess() = default;

    platform::Child child_;
    pid_t pid_ = -1;
    std::shared_ptr<RequestChannel> requests_;
    std::shared_ptr<FrameChannel> frames_;
    std::shared_ptr<StderrTail> tail_;
    std::shared_ptr<LargeReplyAllowance> allowance_;
    std::shared_ptr<const Redactor> redactor_;
    bool exited_ = false;
    bool wakes_on_frames_ = false;
    std::optional<platform::ExitStatus> status_;
};

// Called on a reader thread after every frame (and the final read) of each provider
// process launched from then on, so that a window waiting for input alone wakes when an
// agent says something. Set it once, before the first launch; it must not block.
void set_provider_frame_wakeup(std::function<void()> wakeup);

// What a launcher asks for; start_provider_process assembles the environment from it.
struct ProviderStart {
    Command command;
    std::vector<std::string> args;  // after command.args
    std::filesystem::path cwd;
    Launcher launcher = Launcher::Codex;
    EnvPairs account_pairs;  // the account's pairs (prepare_provider_account_home, its key)
    EnvPairs fixed;          // the launcher's own variables
    std::string redaction_marker = std::string(kRedacted);
    std::size_t stderr_tail_limit = 16'384;
};

// The whole launch: the candidate profile's provider environment added to the account's
// pairs (store::provider_environment), the child's environment built from this process's
// (build_child_environment), then ProviderProcess::launch with a redactor over the result.
std::expected<std::unique_ptr<ProviderProcess>, std::string> start_provider_process(
    const ProviderStart& start, const ProviderProfile& profile);

// The pairs to set on a provider child: `pairs` unchanged under the ordinary profile
// (candidate null); inside a candidate profile its provider homes and folders added
// (store::provider_environment). Every launcher of agent children goes through this, so
// a candidate profile's provider never reaches the user's real homes.
std::expected<EnvPairs, std::string> candidate_provider_pairs(const store::CandidateProfile* candidate,
                                                              const EnvPairs& pairs);

// The environment block start_provider_process would give the child.
std::expected<EnvBlock, std::string> provider_child_environment(const ProviderStart& start,
                                                                const ProviderProfile& profile,
                                                                EnvPairs* final_pairs = nullptr);

}  // namespace kestrane::providers
