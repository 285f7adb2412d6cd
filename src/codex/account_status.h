// The account status check of a Codex account: starts the app-server in the account's
// environment, lets the session read the account and its rate limits (the same answers
// that make a conversation ready), and stops it. Runs on a worker thread started by the
// account card; bounded to 15 seconds.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "codex/start.h"
#include "codex/transport.h"

namespace kestrane::codex {

struct AccountStatus {
    std::string summary;        // empty for Codex
    nlohmann::json account;     // as the app-server reported it
    nlohmann::json rate_limits;
};

struct AccountCheckOptions {
    CodexSessionOptions session;  // clock, environment, launcher
    // Waits between polls (30 ms); std::this_thread::sleep_for when empty.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// control_folder is the Codex control folder the app-server runs in (projects inside WSL
// do not exist on this platform). Blocks for up to about 15 seconds: never call it on the
// UI thread. Error: "Account check did not complete. Try Refresh after signing in.", or
// the session start's own text. The app-server has ended when it returns.
std::expected<AccountStatus, std::string> check_codex_account_status(const LaunchCommand& command,
                                                                      const std::string& control_folder,
                                                                      const EnvPairs& account_pairs,
                                                                      const AccountCheckOptions& options = {});

}  // namespace kestrane::codex
