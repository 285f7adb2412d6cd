/*
 * Derives the application's folders from environment variables and gives access to the process
 * environment. known_dirs reads variables only through the lookup it is handed, so any source can
 * stand in for the real environment that process_env_lookup reads. current_environment copies
 * environ into a block that env_block_value can search.
 */
#include "platform/dirs.h"

#include <cstdlib>

extern char** environ;

namespace kestrane::platform {

namespace {

// Both names are path components of every folder returned, so changing either one makes the
// application look elsewhere for existing files.
constexpr const char* organisation = "Vantorell";
constexpr const char* application = "AgentKestrane";

// An XDG base directory: the variable when it holds an absolute path, else HOME/fallback.
std::expected<std::filesystem::path, std::string> base_dir(const EnvLookup& env,
                                                          std::string_view variable,
                                                          std::string_view home_relative) {
    // Unset, empty and relative values all fall through to HOME without an error: "cfg" with
    // HOME=/home/u gives /home/u/.config.
    if (auto value = env(variable); value && !value->empty()) {
        std::filesystem::path path(*value);
        if (path.is_absolute()) return path;
    }
    auto home = env("HOME");
    if (!home || home->empty()) return std::unexpected(std::string("HOME is not set"));
    std::filesystem::path home_path(*home);
    if (!home_path.is_absolute())
        return std::unexpected(std::string("HOME is not an absolute path"));
    return home_path / home_relative;
}

}  // namespace

EnvLookup process_env_lookup() {
    return [](std::string_view name) -> std::optional<std::string> {
        // secure_getenv: a set-user-ID run must not take its folders from the caller.
        const char* value = ::secure_getenv(std::string(name).c_str());
        // In a set-user-ID run HOME reads as unset too, so known_dirs then fails.
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

// HOME is consulted only for a variable that gives no absolute path, so with both XDG variables
// absolute it may be unset.
std::expected<KnownDirs, std::string> known_dirs(const EnvLookup& env) {
    auto config = base_dir(env, "XDG_CONFIG_HOME", ".config");
    if (!config) return std::unexpected(config.error());
    auto data = base_dir(env, "XDG_DATA_HOME", ".local/share");
    if (!data) return std::unexpected(data.error());
    KnownDirs dirs;
    dirs.config = *config / organisation / application;
    dirs.data = *data / organisation / application;
    dirs.local_data = dirs.data;
    return dirs;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> block;
    for (char** entry = environ; entry && *entry; ++entry) block.emplace_back(*entry);
    return block;
}

std::optional<std::string> env_block_value(const std::vector<std::string>& block,
                                           std::string_view name) {
    // The first entry wins, as the child's getenv sees a block with duplicates.
    for (const auto& entry : block) {
        // The size test keeps the index in range. For PATH, "PATH=/bin" has '=' at index 4 and
        // yields "/bin", "PATHS=x" has 'S' there and is passed over, and "PATH=" yields an empty
        // string rather than nothing.
        if (entry.size() > name.size() && entry[name.size()] == '=' &&
            std::string_view(entry).substr(0, name.size()) == name)
            return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace kestrane::platform
