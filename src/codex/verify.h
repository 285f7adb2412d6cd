// The Codex handshake check behind "--verify-codex": starts the installed Codex
// app-server with no account, drives the same session code as the window from a polling
// loop on the calling thread (every 20 ms, at most 15 s), and reports one line. No thread
// is opened and no model turn is started.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "codex/start.h"
#include "codex/transport.h"

namespace kestrane::codex {

inline constexpr std::string_view kHandshakePass =
    "CODEX_HANDSHAKE_PASS: actual installed provider initialized; no thread or model turn started";
inline constexpr std::string_view kHandshakeFailed = "CODEX_HANDSHAKE_FAILED: ";

struct VerifyCodexOptions {
    // The folder the app-server runs in; the process's current directory when absent.
    std::optional<std::string> working_directory;
    // Session options (clock, environment, launcher). The poll deadline uses the same clock.
    CodexSessionOptions session;
    // Waits between polls; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// codex is the launch command that CLI discovery found, or nothing when Codex is not
// installed. Prints the pass line to out (exit code 0) or the failure line to err
// (exit code 1). Every process it started has ended when it returns.
int run_verify_codex(const std::optional<LaunchCommand>& codex, std::ostream& out, std::ostream& err,
                     const VerifyCodexOptions& options = {});

}  // namespace kestrane::codex
