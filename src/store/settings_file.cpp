#include "store/settings_file.h"

#include <system_error>

#include "platform/fs.h"
#include "store/defaults.h"
#include "store/normalize.h"
#include "store/settings_json.h"
#include "store/validation.h"
#include "text/refusal.h"
#include "text/utf8.h"

namespace kestrane::store {

namespace fs = std::filesystem;

namespace {

using text::refusal;

}  // namespace

std::string path_display_text(const fs::path& path) { return text::decode_utf8_lossy(path.native()); }

std::expected<fs::path, std::string> settings_path_in(const std::optional<ProfileDirs>& dirs) {
  if (!dirs) return refusal("Cannot locate the user configuration directory");
  return dirs->config / "workspaces.json";
}

std::expected<fs::path, std::string> settings_path() { return settings_path_in(profile_dirs()); }

std::expected<LoadedSettings, std::string> parse_settings(std::string_view bytes) {
  if (bytes.size() > kMaxSettingsBytes) return refusal(kSettingsTooLarge);
  auto read = settings_from_json_text(bytes);
  if (!read) return std::unexpected(read.error().text());
  LoadedSettings loaded{std::move(*read), false};
  auto normalized = normalize_settings(loaded.settings);
  if (!normalized) return std::unexpected(normalized.error());
  loaded.changed = *normalized;
  // A document written before the session history existed lacks its key;
  // its saved agents' sessions are brought into the history once.
  if (!settings_text_has_session_history(bytes))
    loaded.changed = import_legacy_sessions(loaded.settings) || loaded.changed;
  return loaded;
}

std::expected<LoadedSettings, std::string> load_settings_file(const fs::path& path,
                                                              std::string default_directory) {
  // The bound is enforced on the read itself (at most the limit plus one
  // byte), so a file that grows after its size was taken cannot make the read
  // unbounded, and a FIFO or device at the path is refused, never read.
  auto read = platform::read_file_bounded(path, kMaxSettingsBytes);
  if (!read) {
    const platform::ReadFileError& error = read.error();
    if (error.kind == platform::ReadFileError::Kind::Os && error.os.code == ENOENT)
      return LoadedSettings{default_settings(std::move(default_directory)), false};
    if (error.kind == platform::ReadFileError::Kind::NotRegularFile)
      return refusal("Workspace settings are not a regular file");
    return std::unexpected(error.os.text());
  }
  if (read->exceeded) return refusal(kSettingsTooLarge);
  return parse_settings(read->bytes);
}

std::expected<LoadedSettings, std::string> load_settings() {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  return load_settings_file(*path, path_display_text(candidate_scratch_dir()));
}

std::expected<void, std::string> save_settings_file(const fs::path& path,
                                                    const Settings& settings) {
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  const fs::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return refusal("Invalid settings path");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(platform::OsError::from_errno(ec.value()).text());
  const std::string text = settings_to_json_text(settings);
  if (text.size() > kMaxSettingsBytes) return refusal(kSettingsTooLarge);
  if (auto replaced = platform::replace_file(path, text); !replaced)
    return std::unexpected(replaced.error().text());
  return {};
}

std::expected<void, std::string> save_settings(const Settings& settings) {
  // Validation comes before locating the file, so a refused document is
  // reported as such even where no profile folder is known.
  if (auto valid = validate_settings(settings); !valid) return std::unexpected(valid.error());
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  return save_settings_file(*path, settings);
}

}  // namespace kestrane::store
