// The account status check behind the provider account cards. For Codex it starts the
// app-server in the account's environment, lets the session read the account and its
// rate limits (the same answers that make a conversation ready), and stops it. Kiro CLI,
// Cursor and OpenCode are asked on their command line (cli_account_status.h); Claude
// Code has no check. Runs on a worker thread started by the account card; bounded to
// about 15 seconds, and whatever it started has ended when it returns.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "codex/start.h"
#include "codex/transport.h"
#include "platform/clock.h"
#include "providers/provider_profile.h"
#include "providers/providers.h"

namespace kestrane::codex {

struct AccountStatus {
    std::string summary;        // the recognised status lines of a CLI; empty for Codex
    nlohmann::json account;     // Codex: as the app-server reported it; null otherwise
    nlohmann::json rate_limits; // Codex: as the app-server reported them; null otherwise
    bool operator==(const AccountStatus&) const = default;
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

struct CliAccountCheckOptions {
    // Times the 15-second wait for the CLI's output; the system clock when null.
    const platform::Clock* clock = nullptr;
    // When set, the wait polls for the output and calls this between polls (30 ms), so a
    // test can move a TestClock instead of waiting; otherwise it blocks on the output.
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct ProviderAccountCheckOptions {
    AccountCheckOptions codex;  // provider_environment defaults to the profile's below
    CliAccountCheckOptions cli;
    // The profile the check runs under (candidate profile, folders, this process's
    // environment); current_provider_profile() when empty.
    std::optional<providers::ProviderProfile> profile;
};

// The status of one provider account: cli's launch command run in folder with the
// account's environment pairs. Codex runs its app-server in the Codex control folder
// (or, for a project inside WSL, in folder); Claude Code is refused with "Account status
// is not connected for this provider."; the other CLIs are asked on their command line.
// Blocks for up to about 15 seconds: never call it on the UI thread.
std::expected<AccountStatus, std::string> check_provider_account_status(providers::ProviderCli cli,
                                                                        const LaunchCommand& command,
                                                                        const std::string& folder,
                                                                        const EnvPairs& account_pairs,
                                                                        const ProviderAccountCheckOptions& options = {});

}  // namespace kestrane::codex
