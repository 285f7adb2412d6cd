/*
 * Decides which speech model files may be used and brings them into place. A catalogue, built in
 * or parsed from JSON, gives each file's address parts, size and SHA-256. verify_model_file checks
 * an installed file against its entry, while download_model_file builds a new one beside its
 * destination and renames it once the digest matches. install_whisper_model and
 * ensure_streaming_model clear leftover partial files before they download. The long loops poll
 * check_job, so a stopped job ends them with its own text.
 */
#include "dictation/model.h"

#include <fmt/format.h>

#include "json/sha256.h"
#include "json/record.h"
#include "platform/directory_files.h"
#include "platform/fs.h"
#include "platform/random.h"
#include "store/profile_paths.h"

namespace kestrane::dictation {
namespace {

// Size of one ranged request; the last range of a file may be shorter.
constexpr std::uint64_t kRange = 4'194'304;
// Largest piece read, hashed or written at once, and so the most bytes handled between two polls
// of the job.
constexpr std::size_t kBlock = 65'536;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Accepts lowercase only, because digests are later compared as text with Sha256::hex(); an
// uppercase one would pass here and then fail to match a good file.
bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The wire form of a replacement catalogue.
struct SourceRecord {
    std::string base;
    std::string revision;
    std::vector<ModelFile> files;
};
// Kept apart from ModelSources so that the JSON can set just these keys; the HTTP options have no
// key and keep their defaults.
struct SourcesRecord {
    SourceRecord whisper;
    SourceRecord streaming;
    std::optional<std::string> ca_file;
};

}  // namespace
}  // namespace kestrane::dictation

// The Record specialisations tell the JSON reader which keys each type has. They stand outside the
// dictation namespace because a specialisation must be declared in a namespace that encloses its
// primary template.
template <>
struct kestrane::json::Record<kestrane::dictation::ModelFile> {
    using T = kestrane::dictation::ModelFile;
    static constexpr std::string_view name = "ModelFile";
    static constexpr Unknown unknown = Unknown::refuse;
    static constexpr bool array_form = false;
    static constexpr auto fields =
        Fields{field<&T::name>("name"), field<&T::sha256>("sha256"), field<&T::size>("size")};
};
template <>
struct kestrane::json::Record<kestrane::dictation::SourceRecord> {
    using T = kestrane::dictation::SourceRecord;
    static constexpr std::string_view name = "ModelSource";
    static constexpr Unknown unknown = Unknown::refuse;
    static constexpr bool array_form = false;
    static constexpr auto fields =
        Fields{field<&T::base>("base"), field<&T::revision>("revision"), field<&T::files>("files")};
};
template <>
struct kestrane::json::Record<kestrane::dictation::SourcesRecord> {
    using T = kestrane::dictation::SourcesRecord;
    static constexpr std::string_view name = "ModelSources";
    static constexpr Unknown unknown = Unknown::refuse;
    static constexpr bool array_form = false;
    // ca_file is the one key that may be left out.
    static constexpr auto fields = Fields{field<&T::whisper>("whisper"), field<&T::streaming>("streaming"),
                                              field<&T::ca_file>("ca_file", optional_defaulted)};
};

namespace kestrane::dictation {

// Sizes are exact byte counts, since both verification and the ranged download depend on them. The
// labels in the header follow from them: the four streaming files add up to 72654782 bytes, shown
// as 73 MB. A changed revision therefore needs new sizes, digests and labels together.
ModelSources default_model_sources() {
    ModelSources s;
    s.whisper = {"https://huggingface.co/ggerganov/whisper.cpp",
                 "5359861c739e955e79d9a303bcbc70fb988958b1",
                 {{"ggml-base.bin", "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe", 147951465},
                  {"ggml-small.bin", "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487601967}}};
    s.streaming = {"https://huggingface.co/csukuangfj/sherpa-onnx-streaming-zipformer-en-2023-06-26",
                   "672fbf1b30579d6585301139bb363f42a0ad4a24",
                   {{std::string(kStreamingFileNames[0]),
                     "563fde436d16cf7607cf408cd6b30909819d03162652ef389c2450ced3f45ac1", 71083163},
                    {std::string(kStreamingFileNames[1]),
                     "98da299f471e38bb4e1a8df579b8cc9122d6039576a77e357b3c60f17dd83b02", 1307236},
                    {std::string(kStreamingFileNames[2]),
                     "d944208d660d67c8d72cd2acaeac971fa5ceb8c80e76c1968148846fedd6e297", 259335},
                    {std::string(kStreamingFileNames[3]),
                     "49e3c2646595fd907228b3c6787069658f67b17377c60aeb8619c4551b2316fb", 5048}}};
    return s;
}

// Parses into the wire records first and builds ModelSources only after both sources pass, so a
// caller does not get a half-checked catalogue.
std::expected<ModelSources, std::string> parse_model_sources(std::string_view text) {
    auto read = json::read_json<SourcesRecord>(text);
    if (!read) return std::unexpected("Speech model sources are unreadable: " + read.error().text());
    auto check = [](const SourceRecord& source, std::span<const std::string_view> names) -> std::expected<void, std::string> {
        if (!source.base.starts_with("https://"))
            return fail("Speech model sources must use https addresses");
        // The revision becomes one segment of the download address, so a slash in it would change
        // the path.
        if (source.revision.empty() || source.revision.find('/') != std::string::npos)
            return fail("Speech model sources need a revision");
        // Only the names this program uses are required; entries with other names do not cause a
        // refusal.
        for (std::string_view name : names) {
            const auto it = std::find_if(source.files.begin(), source.files.end(),
                                         [&](const ModelFile& f) { return f.name == name; });
            if (it == source.files.end()) return std::unexpected(fmt::format("Speech model sources lack {}", name));
            if (!is_hex64(it->sha256) || it->size == 0)
                return std::unexpected(fmt::format("Speech model sources need a size and SHA-256 for {}", name));
        }
        return {};
    };
    static constexpr std::array<std::string_view, 2> whisper_names{"ggml-base.bin", "ggml-small.bin"};
    if (auto ok = check(read->whisper, whisper_names); !ok) return std::unexpected(ok.error());
    if (auto ok = check(read->streaming, kStreamingFileNames); !ok) return std::unexpected(ok.error());
    ModelSources sources;
    sources.whisper = {read->whisper.base, read->whisper.revision, read->whisper.files};
    sources.streaming = {read->streaming.base, read->streaming.revision, {}};
    // Rebuilds the streaming list in the order of kStreamingFileNames, whatever order the JSON
    // had, and drops entries with other names. The Whisper list is copied as it is, because it is
    // searched by name.
    for (std::string_view name : kStreamingFileNames)
        for (const ModelFile& f : read->streaming.files)
            if (f.name == name) sources.streaming.files.push_back(f);
    if (read->ca_file) sources.ca_file = *read->ca_file;
    return sources;
}

// Has three outcomes: a catalogue, an empty optional when the file does not exist, and an error
// for everything else. An unreadable file is thus not mistaken for an absent one.
std::expected<std::optional<ModelSources>, std::string> read_model_sources_file(const std::filesystem::path& file) {
    auto bytes = platform::read_file_bounded(file, 65'536);
    if (!bytes) {
        if (bytes.error().kind == platform::ReadFileError::Kind::Os && bytes.error().os.code == ENOENT)
            return std::optional<ModelSources>();
        return fail("Speech model sources are unreadable");
    }
    // A file above 65536 bytes is refused here instead of being parsed from its truncated
    // beginning.
    if (bytes->exceeded) return fail("Speech model sources are unreadable");
    auto parsed = parse_model_sources(bytes->bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return std::optional<ModelSources>(std::move(*parsed));
}

// The name is limited to two values before it is built into a file name, so "base" gives
// "ggml-base.bin", and an extra catalogue entry such as "ggml-large.bin" cannot be selected.
std::expected<ModelFile, std::string> whisper_model_file(const ModelSources& sources, std::string_view model) {
    if (model != "base" && model != "small") return fail("Unsupported multilingual model");
    const std::string name = "ggml-" + std::string(model) + ".bin";
    for (const ModelFile& f : sources.whisper.files)
        if (f.name == name) return f;
    return fail("Unsupported multilingual model");
}

// Runs the cheap checks first (location, presence, type, size) and reads the whole file only when
// they pass, so an incomplete file is reported without hashing it.
std::expected<void, std::string> verify_model_file(const std::filesystem::path& path, const ModelFile& file,
                                                   DictationJob& job) {
    if (auto inside = store::check_candidate_data_path(path); !inside) return std::unexpected(inside.error());
    auto dir = platform::Directory::open(path.parent_path());
    if (!dir) return fail("Model not installed. Open Voice settings and install base or small");
    auto entry = dir->stat_entry(path.filename().native());
    if (!entry) return fail("Model not installed. Open Voice settings and install base or small");
    if (entry->type != platform::EntryStat::Type::Regular || entry->size != file.size)
        return fail("Model is incomplete. Reinstall it from Voice settings");
    auto opened = dir->open_regular(path.filename().native());
    if (!opened) return fail("Cannot open model");
    json::Sha256 hash;
    std::uint64_t read = 0;
    for (;;) {
        if (auto stopped = check_job(job)) return std::unexpected(*stopped);
        auto block = platform::read_up_to(*opened, kBlock);
        if (!block) return fail("Model verification read failed");
        if (block->empty()) break;
        hash.update(*block);
        read += block->size();
        report_download_progress(job, "verifying", read, file.size);
        // The file may have grown since its size was read; stopping here bounds the reading, and
        // the test below then fails.
        if (read > file.size) break;
    }
    // The length is compared again because the file may also have shrunk since stat_entry.
    if (read != file.size || hash.hex() != file.sha256) return fail("Model integrity check failed; the file was not activated");
    return {};
}

// Does its best and reports nothing: a folder that cannot be opened or a file that cannot be
// removed is passed over. It goes by name alone, so it must run before a download in the same
// folder creates its own partial file.
void remove_stale_downloads(const std::filesystem::path& folder) {
    auto dir = platform::Directory::open(folder, false);
    if (!dir) return;
    // Names are collected first and removed afterwards, so that the directory does not change
    // while it is being listed.
    std::vector<std::string> stale;
    (void)dir->each_entry([&](std::string_view name) {
        // 20 characters are 9 for "download-", 6 variable ones and 5 for ".part".
        if (name.size() == 20 && name.starts_with("download-") && name.ends_with(".part")) stale.emplace_back(name);
        return true;
    });
    for (const std::string& name : stale) (void)dir->remove(name);
}

// Ranges are fetched strictly in order and each received byte is written and hashed once, so the
// digest is ready at the end without reading the file back. Until the rename, an existing file at
// destination stays untouched.
std::expected<void, std::string> download_model_file(const ModelFile& file, const std::string& address,
                                                     const std::filesystem::path& destination, DictationJob& job,
                                                     const ModelSources& sources) {
    const std::filesystem::path folder = destination.parent_path();
    if (folder.empty() || destination.filename().empty()) return fail("Model storage unavailable");
    if (auto stopped = check_job(job)) return std::unexpected(*stopped);
    auto dir = platform::Directory::open(folder, false);
    if (!dir) return fail("Cannot create temporary model file");
    // Created in the destination's own folder, so that the final step is a rename within one
    // directory and not a copy.
    auto part = platform::create_temporary_file(*dir, "download-", ".part");
    if (!part) return fail("Cannot create temporary model file");
    // Whatever ends the download before the rename removes the partial file.
    struct RemoveOnExit {
        // A reference is enough: cleanup is declared after dir, so it is destroyed first, while
        // the directory is still open.
        const platform::Directory& dir;
        std::string name;
        bool keep = false;
        ~RemoveOnExit() {
            if (!keep) (void)dir.remove(name);
        }
    } cleanup{*dir, part->name};

    // A copy, because each range sets its own header in it.
    platform::HttpsOptions options = sources.http;
    options.ca_file = sources.ca_file;
    json::Sha256 hash;
    // The callbacks can only answer true or false, so they leave the reason here for the code
    // after https_get.
    std::string failure;
    const std::uint64_t total = file.size;
    std::uint64_t offset = 0;
    while (offset < total) {
        if (auto stopped = check_job(job)) return std::unexpected(*stopped);
        // Both ends of a range are inclusive. For 147951465 bytes the first range is 0-4194303,
        // and the 36th and last is 146800640-147951464.
        const std::uint64_t end = std::min(total - 1, offset + kRange - 1);
        options.headers = {{"range", fmt::format("bytes={}-{}", offset, end)}};
        std::uint64_t count = offset;
        auto on_head = [&](const platform::HttpsHead& head) {
            // The answer must name exactly the requested range and the catalogue's total; a file
            // of another length on the server is thus refused before any of its body is written.
            const std::string expected = fmt::format("bytes {}-{}/{}", offset, end, total);
            const std::optional<std::string> range = head.header("content-range");
            const bool printable = range && std::all_of(range->begin(), range->end(),
                                                        [](char c) { return c >= 0x20 && c < 0x7F; });
            const bool partial = head.status == 206 && printable && *range == expected;
            // A plain 200 carries the whole file, so it fits only when one range covers
            // everything, as for a file of 5048 bytes requested as 0-5047. At a later offset it
            // would write the file's beginning into its middle.
            const bool whole = head.status == 200 && offset == 0 && end + 1 == total;
            if (partial || whole) return true;
            failure = "Model server did not honor the verified byte range; installation stopped safely";
            return false;
        };
        auto on_body = [&](std::span<const char> piece) {
            for (std::size_t at = 0; at < piece.size();) {
                if (auto stopped = check_job(job)) {
                    failure = *stopped;
                    return false;
                }
                const std::size_t n = std::min(kBlock, piece.size() - at);
                // Tested before writing, so bytes beyond the range reach neither the disk nor the
                // hash.
                if (count + n > end + 1) {
                    failure = "Model chunk exceeded its byte range";
                    return false;
                }
                if (auto written = platform::write_all_to(part->fd, piece.subspan(at, n)); !written) {
                    failure = "Cannot write model; check free disk space";
                    return false;
                }
                hash.update(std::string_view(piece.data() + at, n));
                count += n;
                at += n;
                report_download_progress(job, "installing", count, total);
            }
            return true;
        };
        auto keep_going = [&] { return !check_job(job).has_value(); };
        auto got = platform::https_get(address, options, on_head, on_body, keep_going);
        if (!got) {
            // The most specific reason wins: first what a callback recorded, then a stopped job,
            // and only then the transport's own error, which may be just the result of a callback
            // having returned false.
            if (!failure.empty()) return std::unexpected(failure);
            if (auto stopped = check_job(job)) return std::unexpected(*stopped);
            if (got.error().kind == platform::HttpsError::Kind::Init) return fail("Cannot initialize model downloader");
            if (got.error().kind == platform::HttpsError::Kind::Interrupted)
                return fail("Model download interrupted; retry installation");
            return fail("Model download failed or timed out; retry installation");
        }
        // A body that ends early would leave a gap before the next range. As each range must be
        // complete, the file has exactly total bytes when the loop ends and only the digest
        // remains to be checked.
        if (count != end + 1) return fail("Model download was incomplete; retry installation");
        offset = end + 1;
    }
    if (hash.hex() != file.sha256) return fail("Downloaded model failed integrity verification");
    if (auto stopped = check_job(job)) return std::unexpected(*stopped);
    // The data is flushed before the rename, so that a crash does not leave the final name on a
    // file whose contents were not yet written out.
    if (!platform::flush_file(part->fd)) return fail("Cannot flush verified model");
    if (!platform::rename_in(*dir, part->name, destination.filename().native()))
        return fail("Cannot activate verified model; close external tools holding that file and retry");
    // Set only after the rename succeeded; by then the temporary name no longer exists. Each
    // earlier return leaves it false and the partial file is removed.
    cleanup.keep = true;
    return {};
}

std::expected<void, std::string> install_whisper_model(const std::filesystem::path& folder, std::string_view model,
                                                       DictationJob& job, const ModelSources& sources) {
    // Looked up first, so that an unsupported name touches neither the folder nor the network.
    auto entry = whisper_model_file(sources, model);
    if (!entry) return std::unexpected(entry.error());
    remove_stale_downloads(folder);
    const std::string address = sources.whisper.base + "/resolve/" + sources.whisper.revision + "/" + entry->name;
    return download_model_file(*entry, address, folder / entry->name, job, sources);
}

// Handles the files one by one and stops at the first failure. Files already in place stay, so a
// retry with verify_existing false fetches just the missing ones.
std::expected<void, std::string> ensure_streaming_model(const std::filesystem::path& folder, DictationJob& job,
                                                        bool verify_existing, const ModelSources& sources) {
    remove_stale_downloads(folder);
    for (const ModelFile& entry : sources.streaming.files) {
        const std::filesystem::path path = folder / entry.name;
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link counts as present. If the
        // status cannot be read, the file counts as missing and is downloaded.
        const bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
        if (present && !verify_existing) continue;
        if (present) {
            if (verify_model_file(path, entry, job)) continue;
            // Verification also fails when the job was stopped; without this test a cancel would
            // be taken for a damaged file.
            if (auto stopped = check_job(job)) return std::unexpected(*stopped);
        }
        const std::string address =
            sources.streaming.base + "/resolve/" + sources.streaming.revision + "/" + entry.name;
        if (auto got = download_model_file(entry, address, path, job, sources); !got) return got;
    }
    return {};
}

}  // namespace kestrane::dictation
