// The settings document on disk: "workspaces.json" in the profile's
// configuration folder, at most 1 MiB, read whole at start-up and written whole
// after every change through a temporary file (mode 0600) that replaces it, so
// the file on disk is always one complete document, old or new. No backup copy
// is kept and no file lock is taken; loads and saves run on the thread that
// owns the Settings value.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/profile.h"
#include "store/settings.h"

namespace kestrane::store {

inline constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;
// The refusal of a document whose file text would be larger.
inline constexpr std::string_view kSettingsTooLarge = "Workspace settings exceed 1 MiB";

// A loaded document and whether loading altered it (identity repairs, legacy
// conversion): then the text on disk no longer matches and the caller saves.
struct LoadedSettings {
  Settings settings;
  bool changed = false;
};

// config/"workspaces.json" of the given folders, or "Cannot locate the user
// configuration directory" when they are unknown. Creates and checks nothing.
std::expected<std::filesystem::path, std::string> settings_path_in(
    const std::optional<ProfileDirs>& dirs);
// settings_path_in(profile_dirs()).
std::expected<std::filesystem::path, std::string> settings_path();

// The document of bytes read from the file: size limit, reading, load-time
// repair and the legacy session import.
std::expected<LoadedSettings, std::string> parse_settings(std::string_view bytes);

// Reads the file at `path`. A missing file gives the first-start document for
// `default_directory` with `changed` false and writes nothing; a file over the
// limit, a link, anything but a regular file or an unreadable file fails and is
// left as it is.
std::expected<LoadedSettings, std::string> load_settings_file(const std::filesystem::path& path,
                                                              std::string default_directory);
// load_settings_file(settings_path(), the display text of candidate_scratch_dir()).
std::expected<LoadedSettings, std::string> load_settings();

// Validates and writes the document to `path`, creating its folder (and
// missing ancestors). A refused or failed save leaves the old file whole.
std::expected<void, std::string> save_settings_file(const std::filesystem::path& path,
                                                    const Settings& settings);
// save_settings_file(settings_path(), settings).
std::expected<void, std::string> save_settings(const Settings& settings);

// A path as text for display: bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace kestrane::store
