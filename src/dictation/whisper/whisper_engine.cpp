#include "dictation/whisper/whisper_engine.h"

#include <mutex>

#include "ggml.h"
#include "whisper.h"

namespace kestrane::dictation {
namespace {

void discard_log(ggml_log_level, const char*, void*) {}

class CppContext;

class CppState final : public WhisperState {
public:
    CppState(std::shared_ptr<whisper_context> context, whisper_state* state)
        : context_(std::move(context)), state_(state) {}
    ~CppState() override {
        if (state_) whisper_free_state(state_);
    }

    int full(const WhisperParams& params, std::span<const float> samples) override {
        if (!state_) state_ = whisper_init_state(context_.get());
        if (!state_) return -1;
        whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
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
        const int rc = whisper_full_with_state(context_.get(), state_, p, samples.data(), static_cast<int>(samples.size()));
        // On -7 whisper.cpp 1.9.1 has freed the state itself: it is dropped without a
        // second free, and the next pass makes a new one.
        if (rc == -7) state_ = nullptr;
        return rc;
    }
    int segment_count() const override { return state_ ? whisper_full_n_segments_from_state(state_) : 0; }
    const char* segment_text(int i) const override { return whisper_full_get_segment_text_from_state(state_, i); }
    float segment_no_speech_probability(int i) const override {
        return whisper_full_get_segment_no_speech_prob_from_state(state_, i);
    }

private:
    std::shared_ptr<whisper_context> context_;  // the state holds its context
    whisper_state* state_;
};

class CppContext final : public WhisperContext {
public:
    explicit CppContext(std::shared_ptr<whisper_context> context) : context_(std::move(context)) {}
    bool multilingual() const override { return whisper_is_multilingual(context_.get()) != 0; }
    int language_id(std::string_view code) const override {
        const std::string text(code);
        return whisper_lang_id(text.c_str());
    }
    std::unique_ptr<WhisperState> new_state() override {
        whisper_state* state = whisper_init_state(context_.get());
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
            whisper_log_set(discard_log, nullptr);
            ggml_log_set(discard_log, nullptr);
        });
    }
    std::shared_ptr<WhisperContext> load(const std::string& utf8_path) override {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.gpu_device = 0;
        params.flash_attn = false;
        params.dtw_token_timestamps = false;
        whisper_context* raw = whisper_init_from_file_with_params_no_state(utf8_path.c_str(), params);
        if (!raw) return nullptr;
        return std::make_shared<CppContext>(std::shared_ptr<whisper_context>(raw, whisper_free));
    }
};

}  // namespace

std::shared_ptr<WhisperLibrary> make_whisper_cpp_library() { return std::make_shared<CppLibrary>(); }

}  // namespace kestrane::dictation
