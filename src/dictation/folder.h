// The dictation folder of the profile ("dictation" in its local data folder), which holds
// the voice settings and the speech models, and its preparation before anything is
// written into it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrane::dictation {

// The folder of the active profile (not created): "Profile storage unavailable" when the
// profile's folders cannot be determined, or the candidate profile's refusal.
std::expected<std::filesystem::path, std::string> dictation_directory();

// folder / "ggml-{model}.bin" for "base" and "small"; else "Unsupported multilingual model".
std::expected<std::filesystem::path, std::string> whisper_model_path(const std::filesystem::path& folder,
                                                                     std::string_view model);

// Creates the folder with its parents when missing (inside the candidate profile when one
// is active) and checks the entry itself without following links: "Cannot inspect model
// directory", or "Model directory must not be a symlink" for a link or a non-folder.
std::expected<void, std::string> model_directory(const std::filesystem::path& folder);

}  // namespace kestrane::dictation
