// Provider CLI discovery and installation plans. The application ships no agent CLI:
// it finds the ones on the machine, or the ones it installed itself into the profile
// ("providers" in the local data folder, one npm prefix per npm CLI), and builds the
// launch command. Installation plans name what would run; they run nothing.
//
// On Linux the search is over $PATH and the usual per-user bin folders, by exact name
// with an execute bit; the application's own managed copy always wins.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "providers/command.h"
#include "providers/provider_profile.h"

namespace kestrane::providers {

// The five agent CLIs, in this fixed order (of discovery results and diagnostics).
enum class ProviderCli : std::uint8_t { Codex, ClaudeCode, KiroCli, Cursor, OpenCode };
inline constexpr std::array<ProviderCli, 5> kProviderClis = {
    ProviderCli::Codex, ProviderCli::ClaudeCode, ProviderCli::KiroCli, ProviderCli::Cursor,
    ProviderCli::OpenCode};

std::string_view display_name(ProviderCli cli);       // "Claude Code"
std::string_view executable_name(ProviderCli cli);    // "claude"
// The managed folder and npm package of the npm CLIs; nothing for the vendor CLIs.
std::optional<std::string_view> managed_folder(ProviderCli cli);
std::optional<std::string_view> npm_package(ProviderCli cli);

// The absolute entries of PATH (':'-separated, in order, duplicates kept), then the
// home's ".local/bin", ".npm-global/bin", ".cargo/bin" and ".opencode/bin".
std::vector<std::filesystem::path> provider_search_dirs(const ProviderProfile& profile);

// Which paths count as absolute: rooted at "/" here; for the path values of a Windows
// machine, a UNC name (two separators, a server and a share), a device or verbatim prefix,
// or a drive letter and colon followed by a separator ("C:bin" and "\\bin" are not).
enum class PathRule : std::uint8_t { Posix, Windows };
bool is_absolute_path_entry(std::string_view entry, PathRule rule);
// The entries of the lists, in order, that are absolute paths; relative ones are never searched.
std::vector<std::string> absolute_path_entries(std::vector<std::vector<std::string>> lists,
                                               PathRule rule = PathRule::Posix);

// The first dir/name that is a regular file (links followed) with an execute bit.
std::optional<std::filesystem::path> find_executable_in(std::string_view name,
                                                        const std::vector<std::filesystem::path>& dirs);

// The launch command of the CLI's npm package under node_modules: its manifest's "bin"
// entry, kept inside node_modules, run through node when it is a Node.js script.
std::optional<Command> npm_package_command(ProviderCli cli, const std::filesystem::path& node_modules,
                                           const std::vector<std::filesystem::path>& node_dirs);

// The profile's local data folder joined with "providers".
std::expected<std::filesystem::path, std::string> provider_storage_dir(const ProviderProfile& profile);

// The path as text, with a verbatim prefix ("\\?\", "\\?\UNC\") removed.
std::string display_path(const std::filesystem::path& path);

// The launch command of the CLI, or nothing when it is not on this computer. Never fails.
std::optional<Command> locate_provider_cli(ProviderCli cli, const ProviderProfile& profile);

// A vendor's installer script, fetched over HTTPS into the profile's scratch folder
// before it may run (see download_vendor_installer).
struct InstallerDownload {
    std::string url;                  // https only
    std::filesystem::path destination;
    bool operator==(const InstallerDownload&) const = default;
};

struct InstallPlan {
    std::optional<InstallerDownload> download;  // vendor CLIs only
    Command command;
    std::filesystem::path working_dir;
    bool operator==(const InstallPlan&) const = default;
};

// The vendors' official installer addresses (configuration).
struct InstallerAddresses {
    std::string kiro_cli = "https://cli.kiro.dev/install";
    std::string cursor = "https://cursor.com/install";
};

// How the CLI would be installed, or the refusal text. Creates nothing, runs nothing.
std::expected<InstallPlan, std::string> plan_provider_install(
    ProviderCli cli, const ProviderProfile& profile, const InstallerAddresses& addresses = {});

// "Ok((Command { ... }, \"/wd\"))", "Ok((Download { ... }, Command { ... }, \"/wd\"))" or
// "Err(\"text\")".
std::string debug_string(const std::expected<InstallPlan, std::string>& plan);
std::string debug_string(const std::optional<Command>& located);

// Prints, for each CLI in order, "{name}: {located}" and "Install plan (NOT EXECUTED):
// {plan}". Returns the exit code (0). Nothing is installed or run.
int run_diagnose_providers(std::ostream& out, const ProviderProfile& profile);
// The same for this process, on standard output.
int run_diagnose_providers();

}  // namespace kestrane::providers
