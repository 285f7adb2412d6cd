/*
 * Finds the speech library on disk, opens it and turns its exported names into a table of function
 * pointers. The process-wide entry point walks the candidate paths in order, loads the first
 * usable one and caches its table; later calls return the same pointer. Success is cached but
 * failure is not, so a library that appears later can still be picked up. Each load either fills
 * the whole table or yields an error text.
 */
#include "dictation/sherpa/sherpa_loader.h"

#include <mutex>
#include <optional>

#include "platform/process.h"
#include "platform/shared_library.h"

namespace kestrane::dictation {
namespace {

// Resolves `name` into `slot`; the first missing symbol ends the load.
template <class F>
bool resolve(const platform::SharedLibrary& library, const char* name, F& slot, std::string& error) {
    auto address = library.symbol(name);
    // Two failures are told apart: the lookup itself failed and brings its own error, or it
    // succeeded with a null address, which must not be stored because the table's pointers are
    // called without a check.
    if (!address || !*address) {
        error = address ? std::string(name) + " is null" : address.error();
        return false;
    }
    slot = reinterpret_cast<F>(*address);
    return true;
}

std::expected<SherpaOnnxApi, std::string> resolve_all(const platform::SharedLibrary& library) {
    SherpaOnnxApi api{};
    std::string error;
    // The && chain stops at the first name that fails, so error describes that one symbol and a
    // half-filled table is never returned.
    const bool ok =
        resolve(library, "SherpaOnnxGetVersionStr", api.get_version_str, error) &&
        resolve(library, "SherpaOnnxCreateOnlineRecognizer", api.create_online_recognizer, error) &&
        resolve(library, "SherpaOnnxDestroyOnlineRecognizer", api.destroy_online_recognizer, error) &&
        resolve(library, "SherpaOnnxCreateOnlineStream", api.create_online_stream, error) &&
        resolve(library, "SherpaOnnxDestroyOnlineStream", api.destroy_online_stream, error) &&
        resolve(library, "SherpaOnnxOnlineStreamAcceptWaveform", api.online_stream_accept_waveform, error) &&
        resolve(library, "SherpaOnnxOnlineStreamInputFinished", api.online_stream_input_finished, error) &&
        resolve(library, "SherpaOnnxIsOnlineStreamReady", api.is_online_stream_ready, error) &&
        resolve(library, "SherpaOnnxDecodeOnlineStream", api.decode_online_stream, error) &&
        resolve(library, "SherpaOnnxGetOnlineStreamResultAsJson", api.get_online_stream_result_as_json, error) &&
        resolve(library, "SherpaOnnxDestroyOnlineStreamResultJson", api.destroy_online_stream_result_json, error) &&
        resolve(library, "SherpaOnnxOnlineStreamIsEndpoint", api.online_stream_is_endpoint, error) &&
        resolve(library, "SherpaOnnxOnlineStreamReset", api.online_stream_reset, error);
    if (!ok) return std::unexpected(error);
    return api;
}

}  // namespace

std::vector<std::filesystem::path> sherpa_library_candidates(const std::filesystem::path& program_folder) {
    std::vector<std::filesystem::path> out;
    // An empty folder means the program's own path is unknown. Joining it would give the bare file
    // name, which the existence check would then look for in the working directory.
    if (!program_folder.empty()) out.push_back(program_folder / kSherpaLibraryName);
#ifdef KESTRANE_SHERPA_LIBRARY
    out.emplace_back(KESTRANE_SHERPA_LIBRARY);
#endif
    return out;
}

std::expected<SherpaOnnxApi, std::string> load_sherpa_onnx_api(const std::filesystem::path& library) {
    auto opened = platform::SharedLibrary::open(library.string());
    if (!opened) return std::unexpected(opened.error());
    auto api = resolve_all(*opened);
    if (!api) return std::unexpected(api.error());
    // The library's code stays mapped for the process, never closed at exit: the table
    // points into it and a recogniser may still be decoding on the dictation thread while
    // the static destructors run.
    static std::mutex mutex;
    // Allocated with new and never deleted, so no static destructor runs for the handles. A
    // library whose symbols did not all resolve has returned above and is not kept.
    static auto& kept = *new std::vector<platform::SharedLibrary>();
    std::lock_guard lock(mutex);
    kept.push_back(std::move(*opened));
    return api;
}

std::expected<const SherpaOnnxApi*, std::string> sherpa_onnx_api() {
    static std::mutex mutex;
    static std::optional<SherpaOnnxApi> loaded;
    // Held through the whole load: a second thread arriving meanwhile waits, then finds the table
    // filled instead of opening the library again.
    std::lock_guard lock(mutex);
    if (loaded) return &*loaded;
    const auto program = platform::current_executable();
    std::string tried;
    for (const auto& candidate : sherpa_library_candidates(program ? program->parent_path() : std::filesystem::path())) {
        std::error_code ec;
        // With the error code argument a path that cannot be examined does not throw; it is listed
        // as not found and the next one is tried.
        if (!std::filesystem::exists(candidate, ec)) {
            tried += (tried.empty() ? "" : "; ") + candidate.string() + ": not found";
            continue;
        }
        auto api = load_sherpa_onnx_api(candidate);
        if (api) {
            loaded = *api;
            return &*loaded;
        }
        tried += (tried.empty() ? "" : "; ") + api.error();
    }
    return std::unexpected("The streaming speech library was not loaded (" + (tried.empty() ? std::string("no place to look") : tried) + ")");
}

}  // namespace kestrane::dictation
