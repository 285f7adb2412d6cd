// The Kiro handshake check behind "--verify-kiro-acp": starts the installed Kiro CLI over
// ACP exactly as the window starts an agent (start_acp_conversation), drives the same
// conversation code from a polling loop on the calling thread (every 20 ms, at most
// 20 s) until the agent has created its session and is idle, and reports one line. No
// prompt is sent and no model turn starts.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "console/conversation.h"

namespace kestrane::console {

inline constexpr std::string_view kKiroHandshakePass =
    "KIRO_ACP_HANDSHAKE_PASS: GUI-owned provider initialized and created session ";
inline constexpr std::string_view kKiroHandshakeFailed = "KIRO_ACP_HANDSHAKE_FAILED: ";

struct VerifyKiroOptions {
    // The folder the agent runs in; the process's current directory when absent.
    std::optional<std::string> working_directory;
    // The conversation's options (launch clock, profile, launcher). The deadline uses the
    // launch clock, or the system clock when it has none.
    AcpConversationOptions conversation;
    // Waits between polls; std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// kiro is the launch command that CLI discovery found, or nothing when Kiro CLI is not
// installed. Prints the pass line to out (exit code 0) or the failure line to err
// (exit code 1). The agent it started has ended when it returns.
int run_verify_kiro_acp(const std::optional<codex::LaunchCommand>& kiro, std::ostream& out, std::ostream& err,
                        const VerifyKiroOptions& options = {});

}  // namespace kestrane::console
