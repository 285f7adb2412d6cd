// The voice preferences of a profile and their file "settings.json" in the dictation
// folder: the record, its defaults, validation, the migration of files written before the
// engine defaults existed, and loading and saving. Loading and saving run only on the
// dictation worker.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/record.h"

namespace kestrane::dictation {

inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::size_t kSettingsFileLimit = 8192;

// Shown in the Voice settings window while the profile's file could not be used.
inline constexpr std::string_view kUnusableSettingsNotice =
    "Voice settings file could not be used; defaults are active and viewer dictation stays off "
    "until you save.";

inline constexpr std::string_view kLanguageHint =
    "Use an ISO language code such as pt, ja, en, or leave it empty for automatic detection";

struct Preferences {
    bool enabled = true;
    bool auto_send = true;
    bool allow_remote = true;
    std::string model = "base";       // "base" or "small"
    std::string engine = "whisper";   // "whisper" or "streaming-en"
    // The engine defaults the record has seen; a stored record without the key reads 0.
    std::uint8_t engine_defaults_revision = 0;
    std::string language;             // empty: automatic detection
    std::string device;               // empty: the system's default input
    std::string push_key = "F8";      // "F6" .. "F10"
    bool ctrl = false;
    bool shift = false;
    bool alt = false;

    bool operator==(const Preferences&) const = default;
};

// The documented defaults, with engine_defaults_revision 1.
Preferences default_voice_preferences();

// Nothing, or the message of the first failing check.
std::expected<void, std::string> validate_voice_preferences(const Preferences& preferences);

// Revision 0: engine "whisper", model "base", revision 1; anything newer is unchanged.
Preferences migrate_engine_defaults(Preferences preferences);

// The compact form: the twelve keys in order, no white space.
json::Result<std::string> write_voice_preferences_json(const Preferences& preferences);
// The object or array form; unknown keys skipped; only white space may follow.
json::Result<Preferences> read_voice_preferences_json(std::string_view bytes);

struct LoadedPreferences {
    Preferences preferences;
    // The file exists but could not be used: the defaults stand with viewer dictation off,
    // and the file stays until the next save replaces it.
    bool unusable = false;
};

// Reads "settings.json" in folder. A missing folder or file gives the defaults; a file
// that is a link, a folder, larger than 8192 bytes, unreadable, malformed or invalid gives
// the defaults with allow_remote off and unusable set. Never fails.
LoadedPreferences load_voice_settings(const std::filesystem::path& folder);

// Validates, prepares the folder (model_directory) and atomically replaces "settings.json";
// "Cannot save Voice settings", "Cannot encode Voice settings" or "Cannot activate Voice
// settings" by the step that failed.
std::expected<void, std::string> persist_voice_settings(const std::filesystem::path& folder,
                                                        const Preferences& preferences);

}  // namespace kestrane::dictation

template <>
struct kestrane::json::Record<kestrane::dictation::Preferences> {
    using P = kestrane::dictation::Preferences;
    static constexpr std::string_view name = "Preferences";
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr bool array_form = true;
    static constexpr auto fields = Fields{
        field<&P::enabled>("enabled", defaulted),
        field<&P::auto_send>("auto_send", defaulted),
        field<&P::allow_remote>("allow_remote", defaulted),
        field<&P::model>("model", defaulted),
        field<&P::engine>("engine", defaulted),
        field<&P::engine_defaults_revision>("engine_defaults_revision", defaulted),
        field<&P::language>("language", defaulted),
        field<&P::device>("device", defaulted),
        field<&P::push_key>("push_key", defaulted),
        field<&P::ctrl>("ctrl", defaulted),
        field<&P::shift>("shift", defaulted),
        field<&P::alt>("alt", defaulted)};
};
