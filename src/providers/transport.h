// The pipe between an agent session (Codex app-server or ACP agent) and its child. The
// transport only moves frames: compact JSON lines go out through a writer, reads of the
// child's output come back as FrameRead values. It knows nothing of methods, ids or
// sessions.
//
// The production transport wraps a launched ProviderProcess (a kill-on-close job, a
// stdin writer thread fed by a bounded channel of 32 messages, a stdout reader thread
// passing frames over a bounded channel of 16 reads, the masked tail of the error
// output). Tests substitute an in-memory transport.
//
// Thread safety: a transport is used by the one thread that owns its session; what it
// shares with its worker threads is behind the channels it holds.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "providers/provider_frames.h"
#include "providers/provider_process.h"

namespace kestrane::providers {

// Nothing is waiting on the frame channel.
struct FramesEmpty {
    bool operator==(const FramesEmpty&) const = default;
};
// Every sender of the frame channel is gone and nothing is left in it.
struct FramesDisconnected {
    bool operator==(const FramesDisconnected&) const = default;
};
using FramePoll = std::variant<FramesEmpty, FramesDisconnected, FrameRead>;

class ProviderTransport {
public:
    virtual ~ProviderTransport() = default;

    // Hands one complete message to the writer without waiting. Measures it first (at
    // most 1 MiB of compact JSON) and announces the large reply of a "thread/resume" or
    // "session/load". Refusals: "Request exceeds 1 MiB", "Provider command not queued:
    // sending on a full channel" / "... closed channel", "Provider process has exited".
    virtual std::expected<void, std::string> write(const nlohmann::json& message) = 0;

    // Takes one read of the child's output without waiting.
    virtual FramePoll poll() = 0;

    // Non-blocking: true once the child has ended, false while it runs, nothing when
    // the question failed.
    virtual std::optional<bool> child_ended() = 0;

    // Ends the child and everything it started, then reaps it. Idempotent.
    virtual void terminate() = 0;

    // The retained error output (at most the last 16,384 bytes), decoded and masked.
    virtual std::string stderr_tail() = 0;

    // Whether each frame (and the end of the output) wakes the window's loop (see
    // set_provider_frame_wakeup), so a quiet session needs no clock to be heard.
    virtual bool wakes_on_frames() const { return false; }
};

// The transport over an already launched provider process.
std::unique_ptr<ProviderTransport> provider_process_transport(std::unique_ptr<ProviderProcess> process);

}  // namespace kestrane::providers
