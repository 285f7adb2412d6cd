// Known folders: where the application keeps its configuration and data by default,
// following the XDG base directory rules, and the process environment as a whole.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::platform {

struct KnownDirs {
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path local_data;  // Linux has no separate per-machine folder: same as data.
    bool operator==(const KnownDirs&) const = default;
};

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The lookup over this process's own environment.
EnvLookup process_env_lookup();

// config: ${XDG_CONFIG_HOME:-$HOME/.config}/Vantorell/AgentKestrane
// data and local_data: ${XDG_DATA_HOME:-$HOME/.local/share}/Vantorell/AgentKestrane
// An empty or relative XDG value is ignored, as the XDG rules require. Fails with a
// one-line text when HOME is needed but unset, empty or relative. Creates nothing.
std::expected<KnownDirs, std::string> known_dirs(const EnvLookup& env);

// The environment of this process as "NAME=VALUE" entries, in environ order.
std::vector<std::string> current_environment();

// The value of name in a "NAME=VALUE" block (exact-case name); nothing when absent.
std::optional<std::string> env_block_value(const std::vector<std::string>& block,
                                           std::string_view name);

}  // namespace kestrane::platform
