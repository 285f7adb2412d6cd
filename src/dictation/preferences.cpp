/*
 * Reads, checks, migrates and stores one profile's voice preferences. Loading goes from the
 * directory entry through a bounded read, the JSON parse and the migration to validation, and
 * reports trouble in its result instead of as an error. Saving validates first, then prepares the
 * folder and replaces the file. No state is kept between calls, so the caller holds the current
 * record.
 */
#include "dictation/preferences.h"

#include <cerrno>

#include "dictation/folder.h"
#include "platform/directory_files.h"

namespace kestrane::dictation {

Preferences default_voice_preferences() {
    Preferences p;
    // A plain Preferences starts at 0, the value that marks a stored record without the key, so
    // fresh defaults must be set to 1 or they would count as unmigrated.
    p.engine_defaults_revision = 1;
    return p;
}

// Loading and saving both pass through here, so a stricter rule also makes files already on disk
// unusable at their next load.
std::expected<void, std::string> validate_voice_preferences(const Preferences& p) {
    if (p.engine != "whisper" && p.engine != "streaming-en") return std::unexpected(std::string("Unknown speech engine"));
    if (p.model != "base" && p.model != "small")
        return std::unexpected(std::string("Choose multilingual base or small"));
    if (p.language.size() > 16) return std::unexpected(std::string(kLanguageHint));
    // Lower-case ASCII letters and hyphens only: "pt-br" passes, "pt-BR" and "en_us" do not, and
    // an empty string skips the loop.
    for (char c : p.language)
        if (!((c >= 'a' && c <= 'z') || c == '-')) return std::unexpected(std::string(kLanguageHint));
    const bool key = p.push_key == "F6" || p.push_key == "F7" || p.push_key == "F8" || p.push_key == "F9" ||
                     p.push_key == "F10";
    if (!key || p.device.size() > 512) return std::unexpected(std::string("Invalid microphone/shortcut preference"));
    return {};
}

Preferences migrate_engine_defaults(Preferences p) {
    if (p.engine_defaults_revision == 0) {
        p.engine = "whisper";
        p.model = "base";
        p.engine_defaults_revision = 1;
    }
    return p;
}

json::Result<std::string> write_voice_preferences_json(const Preferences& preferences) {
    return json::write_json(preferences, json::Style::compact);
}

json::Result<Preferences> read_voice_preferences_json(std::string_view bytes) {
    return json::read_json<Preferences>(bytes);
}

LoadedPreferences load_voice_settings(const std::filesystem::path& folder) {
    // A file that is there but cannot be used must not fall back to defaults that let
    // viewers dictate: the user may have turned that off in the file we cannot read.
    LoadedPreferences unusable{default_voice_preferences(), true};
    unusable.preferences.allow_remote = false;
    const LoadedPreferences missing{default_voice_preferences(), false};

    auto dir = platform::Directory::open(folder, false);
    if (!dir) return dir.error().code == ENOENT ? missing : unusable;
    auto entry = dir->stat_entry(kSettingsFileName);
    if (!entry) return entry.error().code == ENOENT ? missing : unusable;
    if (entry->type != platform::EntryStat::Type::Regular || entry->size > kSettingsFileLimit) return unusable;
    auto file = dir->open_regular(kSettingsFileName);
    if (!file) return unusable;
    // Asks for one byte past the limit, so a file that grew after the stat is noticed: 8193 bytes
    // are refused, while a read cut at 8192 would pass for the whole file.
    auto bytes = platform::read_up_to(*file, kSettingsFileLimit + 1);
    if (!bytes || bytes->size() > kSettingsFileLimit) return unusable;
    auto read = read_voice_preferences_json(*bytes);
    if (!read) return unusable;
    // Migration precedes validation, so a revision 0 record with an unknown engine or model
    // becomes whisper and base and loads; a bad language in it still makes the file unusable.
    Preferences migrated = migrate_engine_defaults(std::move(*read));
    if (!validate_voice_preferences(migrated)) return unusable;
    return {std::move(migrated), false};
}

std::expected<void, std::string> persist_voice_settings(const std::filesystem::path& folder,
                                                        const Preferences& preferences) {
    if (auto valid = validate_voice_preferences(preferences); !valid) return valid;
    if (auto prepared = model_directory(folder); !prepared) return prepared;
    auto text = write_voice_preferences_json(preferences);
    if (!text) return std::unexpected(std::string("Cannot encode Voice settings"));
    auto dir = platform::Directory::open(folder, false);
    if (!dir) return std::unexpected(std::string("Cannot save Voice settings"));
    auto replaced = platform::replace_in(*dir, kSettingsFileName, *text);
    if (!replaced) {
        switch (replaced.error().step) {
            case platform::ReplaceError::Step::Create:
            case platform::ReplaceError::Step::Flush: return std::unexpected(std::string("Cannot save Voice settings"));
            case platform::ReplaceError::Step::Write: return std::unexpected(std::string("Cannot encode Voice settings"));
            case platform::ReplaceError::Step::Rename:
                return std::unexpected(std::string("Cannot activate Voice settings"));
        }
    }
    return {};
}

}  // namespace kestrane::dictation
