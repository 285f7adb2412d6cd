/*
 * Locates the dictation folder and the model files in it, and prepares the folder on disk.
 * dictation_directory yields the path that the other two functions can take as their folder
 * argument; model_directory is the one that creates it. Refusals come back as error texts.
 */
#include "dictation/folder.h"

#include "store/profile.h"
#include "store/profile_paths.h"

namespace kestrane::dictation {

std::expected<std::filesystem::path, std::string> dictation_directory() {
    auto dirs = store::profile_dirs();
    if (!dirs) return std::unexpected(std::string("Profile storage unavailable"));
    std::filesystem::path folder = dirs->local_data / store::kDictationFolderName;
    if (auto inside = store::check_candidate_data_path(folder); !inside) return std::unexpected(inside.error());
    return folder;
}

std::expected<std::filesystem::path, std::string> whisper_model_path(const std::filesystem::path& folder,
                                                                     std::string_view model) {
    // The name becomes part of a file name, so just these two exact words are let through.
    if (model != "base" && model != "small") return std::unexpected(std::string("Unsupported multilingual model"));
    return folder / ("ggml-" + std::string(model) + ".bin");
}

std::expected<void, std::string> model_directory(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (store::profile::active()) {
        if (auto made = store::candidate_home_dir(folder); !made) return std::unexpected(made.error());
    } else {
        std::error_code ec;
        // Looks at the entry itself, so a dangling link counts as existing and is refused below
        // instead of being created through.
        const fs::file_status existing = fs::symlink_status(folder, ec);
        // create_directories also returns false without an error when the folder has appeared in
        // the meantime, so failure needs ec as well.
        if (!fs::exists(existing) && !fs::create_directories(folder, ec) && ec)
            return std::unexpected(ec.message());
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(folder, ec);
    if (ec) return std::unexpected(std::string("Cannot inspect model directory"));
    if (status.type() != fs::file_type::directory)
        return std::unexpected(std::string("Model directory must not be a symlink"));
    return {};
}

}  // namespace kestrane::dictation
