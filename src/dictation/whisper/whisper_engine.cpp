#include "dictation/whisper/whisper_engine.h"

#include <mutex>
#include <optional>
#include <type_traits>

#include "ggml.h"
#include "platform/shared_library.h"
#include "whisper.h"

namespace kestrane::dictation {
namespace {

// whisper.cpp and ggml are opened when dictation first loads a model, not linked: a start
// in which no one dictates never maps them (nor their thread pool's runtime).
#define KESTRANE_WHISPER_SYMBOLS(X)                                                                         \
    X(whisper_context_default_params) X(whisper_free) X(whisper_free_state) X(whisper_full_default_params) \
    X(whisper_full_get_segment_no_speech_prob_from_state) X(whisper_full_get_segment_text_from_state)     \
    X(whisper_full_n_segments_from_state) X(whisper_full_with_state)                                      \
    X(whisper_init_from_file_with_params_no_state) X(whisper_init_state) X(whisper_is_multilingual)       \
    X(whisper_lang_id) X(whisper_log_set) X(ggml_log_set)

struct WhisperApi {
#define KESTRANE_WHISPER_MEMBER(name) decltype(&::name) name = nullptr;
    KESTRANE_WHISPER_SYMBOLS(KESTRANE_WHISPER_MEMBER)
#undef KESTRANE_WHISPER_MEMBER
};

// The library's functions, resolved once per process (any thread); null when it cannot be
// opened or lacks one of them.
const WhisperApi* whisper_api() {
    static std::once_flag once;
    static std::optional<WhisperApi> api;
    std::call_once(once, [] {
        // Kept open for the process, never closed at exit: the table points into it and a
        // transcription may still be ending.
        static auto& library = *new std::optional<platform::SharedLibrary>();
        auto opened = platform::SharedLibrary::open(KESTRANE_WHISPER_LIBRARY);
        if (!opened) return;
        library.emplace(std::move(*opened));
        WhisperApi resolved;
        auto resolve = [&](const char* name, auto& slot) {
            auto address = library->symbol(name);
            if (address) slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(*address);
            return address.has_value();
        };
#define KESTRANE_WHISPER_RESOLVE(name) \
    if (!resolve(#name, resolved.name)) return;
        KESTRANE_WHISPER_SYMBOLS(KESTRANE_WHISPER_RESOLVE)
#undef KESTRANE_WHISPER_RESOLVE
        api = resolved;
    });
    return api ? &*api : nullptr;
}

// For the contexts and states, which exist only once the library was opened.
const WhisperApi& api() { return *whisper_api(); }

void discard_log(ggml_log_level, const char*, void*) {}

class CppContext;

class CppState final : public WhisperState {
public:
    CppState(std::shared_ptr<whisper_context> context, whisper_state* state)
        : context_(std::move(context)), state_(state) {}
    ~CppState() override {
        if (state_) api().whisper_free_state(state_);
    }

    int full(const WhisperParams& params, std::span<const float> samples) override {
        if (!state_) state_ = api().whisper_init_state(context_.get());
        if (!state_) return -1;
        whisper_full_params p = api().whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        p.greedy.best_of = 1;
        p.n_threads = params.threads;
        p.translate = false;
        p.no_context = true;
        p.no_timestamps = true;
        p.print_special = false;
        p.print_progress = false;
        p.print_realtime = false;
        p.print_timestamps = false;
        p.language = params.language ? params.language->c_str() : nullptr;
        p.detect_language = false;
        p.abort_callback = [](void* user) { return (*static_cast<const std::function<bool()>*>(user))(); };
        p.abort_callback_user_data = const_cast<std::function<bool()>*>(&params.abort);
        if (!params.abort) p.abort_callback = nullptr;
        const int rc = api().whisper_full_with_state(context_.get(), state_, p, samples.data(), static_cast<int>(samples.size()));
        // On -7 whisper.cpp 1.9.1 has freed the state itself: it is dropped without a
        // second free, and the next pass makes a new one.
        if (rc == -7) state_ = nullptr;
        return rc;
    }
    int segment_count() const override { return state_ ? api().whisper_full_n_segments_from_state(state_) : 0; }
    const char* segment_text(int i) const override { return api().whisper_full_get_segment_text_from_state(state_, i); }
    float segment_no_speech_probability(int i) const override {
        return api().whisper_full_get_segment_no_speech_prob_from_state(state_, i);
    }

private:
    std::shared_ptr<whisper_context> context_;  // the state holds its context
    whisper_state* state_;
};

class CppContext final : public WhisperContext {
public:
    explicit CppContext(std::shared_ptr<whisper_context> context) : context_(std::move(context)) {}
    bool multilingual() const override { return api().whisper_is_multilingual(context_.get()) != 0; }
    int language_id(std::string_view code) const override {
        const std::string text(code);
        return api().whisper_lang_id(text.c_str());
    }
    std::unique_ptr<WhisperState> new_state() override {
        whisper_state* state = api().whisper_init_state(context_.get());
        if (!state) return nullptr;
        return std::make_unique<CppState>(context_, state);
    }

private:
    std::shared_ptr<whisper_context> context_;
};

class CppLibrary final : public WhisperLibrary {
public:
    void silence() override {
        static std::once_flag once;
        std::call_once(once, [] {
            if (!whisper_api()) return;  // nothing to silence: the library never loads
            api().whisper_log_set(discard_log, nullptr);
            api().ggml_log_set(discard_log, nullptr);
        });
    }
    std::shared_ptr<WhisperContext> load(const std::string& utf8_path) override {
        if (!whisper_api()) return nullptr;
        whisper_context_params params = api().whisper_context_default_params();
        params.use_gpu = false;
        params.gpu_device = 0;
        params.flash_attn = false;
        params.dtw_token_timestamps = false;
        whisper_context* raw = api().whisper_init_from_file_with_params_no_state(utf8_path.c_str(), params);
        if (!raw) return nullptr;
        return std::make_shared<CppContext>(std::shared_ptr<whisper_context>(raw, api().whisper_free));
    }
};

}  // namespace

std::shared_ptr<WhisperLibrary> make_whisper_cpp_library() { return std::make_shared<CppLibrary>(); }

}  // namespace kestrane::dictation
