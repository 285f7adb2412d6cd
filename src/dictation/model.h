// Speech models: the catalogue of the files that may be loaded (each with its size and
// SHA-256), where they are downloaded from, their verification before every load, and the
// download that puts a file in place only once its size and digest are confirmed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/job.h"
#include "platform/https.h"

namespace kestrane::dictation {

struct ModelFile {
    std::string name;    // the file name inside the dictation folder
    std::string sha256;  // 64 lowercase hexadecimal digits
    std::uint64_t size = 0;
    bool operator==(const ModelFile&) const = default;
};

// One model repository: files are served at {base}/resolve/{revision}/{file}.
struct ModelSource {
    std::string base;
    std::string revision;
    std::vector<ModelFile> files;
    bool operator==(const ModelSource&) const = default;
};

struct ModelSources {
    ModelSource whisper;    // "ggml-base.bin" and "ggml-small.bin"
    ModelSource streaming;  // the four streaming files, in the order of kStreamingFileNames
    std::optional<std::filesystem::path> ca_file;  // a trust root for a test's loopback host
    platform::HttpsOptions http;                   // time-outs; tests shorten them
};

inline constexpr std::array<std::string_view, 4> kStreamingFileNames{
    "encoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
    "decoder-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
    "joiner-epoch-99-avg-1-chunk-16-left-128.int8.onnx",
    "tokens.txt",
};

inline constexpr std::string_view kSourcesFileName = "speech-models.json";

// The published files at their pinned revisions.
ModelSources default_model_sources();

// A candidate profile may replace the sources with "speech-models.json" in its config
// folder: https bases, a revision, every file with its size and digest. Nothing when the
// file is absent; its refusal text when it is unusable.
std::expected<std::optional<ModelSources>, std::string> read_model_sources_file(const std::filesystem::path& file);
std::expected<ModelSources, std::string> parse_model_sources(std::string_view json);

// The Whisper entry for "base" or "small"; else "Unsupported multilingual model".
std::expected<ModelFile, std::string> whisper_model_file(const ModelSources& sources, std::string_view model);

// Checks an installed file: inside the candidate profile, a regular file of the entry's
// size whose SHA-256 matches; reports "verifying" progress and polls the job per block.
std::expected<void, std::string> verify_model_file(const std::filesystem::path& path, const ModelFile& file,
                                                   DictationJob& job);

// Fetches file from address in 4 MiB ranges into a new temporary file beside destination
// and renames it into place only when size and digest match.
std::expected<void, std::string> download_model_file(const ModelFile& file, const std::string& address,
                                                     const std::filesystem::path& destination, DictationJob& job,
                                                     const ModelSources& sources);

// Downloads "ggml-{model}.bin" even when a valid copy is present.
std::expected<void, std::string> install_whisper_model(const std::filesystem::path& folder, std::string_view model,
                                                       DictationJob& job, const ModelSources& sources);

// Downloads each missing streaming file; verifies present ones only when asked.
std::expected<void, std::string> ensure_streaming_model(const std::filesystem::path& folder, DictationJob& job,
                                                        bool verify_existing, const ModelSources& sources);

// Removes "download-??????.part" files an interrupted run left in the folder.
void remove_stale_downloads(const std::filesystem::path& folder);

// The drop-down labels and the streaming note, worded from the published files' sizes.
inline constexpr std::string_view kBaseLabel = "base \xC2\xB7 148 MB download";
inline constexpr std::string_view kSmallLabel = "small \xC2\xB7 488 MB download";
inline constexpr std::string_view kStreamingNote = "English streaming model downloads automatically on first use (73 MB).";

}  // namespace kestrane::dictation
