// Fetching a vendor's installer script before it may run. The script is downloaded over
// HTTPS only (redirects too) into the plan's destination, and the user is shown the
// exact command and the file's SHA-256; the caller runs the plan's command (bash with
// the file as its argument) only after the user confirms, and checks the digest again
// right before, so the file that runs is the file that was shown. Nothing is ever piped
// into a shell.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "providers/providers.h"

namespace kestrane::providers {

inline constexpr std::size_t kInstallerLimit = 8 * 1024 * 1024;

struct FetchedInstaller {
    std::filesystem::path file;
    std::string sha256;        // 64 lower-case hex digits
    std::string command_line;  // the exact command, for the confirmation
};

// Downloads plan.download (curl from the search folders, HTTPS only, bounded in time and
// size) and returns what the confirmation shows. Blocks: call it on a worker thread.
std::expected<FetchedInstaller, std::string> download_vendor_installer(
    const InstallPlan& plan, const ProviderProfile& profile,
    std::chrono::seconds timeout = std::chrono::seconds(120));

// Succeeds when the file still has the digest that was shown.
std::expected<void, std::string> check_fetched_installer(const FetchedInstaller& fetched);

// The command as one line for people: each argument quoted when it needs it.
std::string describe_command(const Command& command);

}  // namespace kestrane::providers
