/*
 * Puts the streaming recogniser interfaces on top of the C function table that the loader hands
 * out. The library object fetches the table and makes a recogniser, the recogniser makes streams,
 * and each of these two wrappers destroys its own handle in its destructor. Audio enters a stream
 * as 16 kHz floats, is decoded step by step while the stream reports ready, and comes back as JSON
 * from which the text is read. The wrappers share one table by reference and do no locking of
 * their own.
 */
#include "dictation/sherpa/sherpa_engine.h"

#include <cstring>

#include "dictation/sherpa/sherpa_api.h"
#include "dictation/sherpa/sherpa_loader.h"
#include "json/record.h"

namespace kestrane::dictation {
namespace {

// Only the result's text is used.
struct ResultText {
    std::string text;
};

}  // namespace
}  // namespace kestrane::dictation

template <>
struct kestrane::json::Record<kestrane::dictation::ResultText> {
    using T = kestrane::dictation::ResultText;
    static constexpr std::string_view name = "OnlineRecognizerResult";
    // The library's result also carries members such as tokens and timestamps; skipping what is
    // not listed lets the read succeed without declaring them.
    static constexpr Unknown unknown = Unknown::skip;
    static constexpr bool array_form = false;
    static constexpr auto fields = Fields{field<&T::text>("text", defaulted)};
};

namespace kestrane::dictation {
namespace {

// Owns the stream handle but borrows the recogniser and the table, so a stream must be destroyed
// before the recogniser that made it.
class SherpaStream final : public RecognizerStream {
public:
    SherpaStream(const SherpaOnnxApi& api, const SherpaOnnxOnlineRecognizer* recognizer,
                 const SherpaOnnxOnlineStream* stream)
        : api_(api), recognizer_(recognizer), stream_(stream) {}
    ~SherpaStream() override { api_.destroy_online_stream(stream_); }
    void accept(std::span<const float> samples) override {
        if (!samples.empty())
            api_.online_stream_accept_waveform(stream_, 16'000, samples.data(), static_cast<std::int32_t>(samples.size()));
    }
    void input_finished() override { api_.online_stream_input_finished(stream_); }
    bool ready() override { return api_.is_online_stream_ready(recognizer_, stream_) != 0; }
    // The library expects a decode step only after ready() has returned true; nothing here checks
    // that, so the caller must.
    void decode() override { api_.decode_online_stream(recognizer_, stream_); }
    std::optional<std::string> result_text() override {
        const char* json = api_.get_online_stream_result_as_json(recognizer_, stream_);
        if (!json) return std::nullopt;
        auto read = json::read_json<ResultText>(json);
        // The JSON belongs to the library and is given back before the read is checked, so a
        // failed parse frees it too. The text is a string of its own by then.
        api_.destroy_online_stream_result_json(json);
        if (!read) return std::nullopt;
        return std::move(read->text);
    }
    bool is_endpoint() override { return api_.online_stream_is_endpoint(recognizer_, stream_) != 0; }
    void reset() override { api_.online_stream_reset(recognizer_, stream_); }

private:
    const SherpaOnnxApi& api_;
    const SherpaOnnxOnlineRecognizer* recognizer_;
    const SherpaOnnxOnlineStream* stream_;
};

class SherpaRecognizer final : public StreamingRecognizer {
public:
    SherpaRecognizer(const SherpaOnnxApi& api, const SherpaOnnxOnlineRecognizer* recognizer)
        : api_(api), recognizer_(recognizer) {}
    ~SherpaRecognizer() override { api_.destroy_online_recognizer(recognizer_); }
    std::unique_ptr<RecognizerStream> create_stream() override {
        const SherpaOnnxOnlineStream* stream = api_.create_online_stream(recognizer_);
        if (!stream) return nullptr;
        return std::make_unique<SherpaStream>(api_, recognizer_, stream);
    }

private:
    const SherpaOnnxApi& api_;
    const SherpaOnnxOnlineRecognizer* recognizer_;
};

class SherpaLibrary final : public StreamingLibrary {
public:
    std::unique_ptr<StreamingRecognizer> create(const StreamingModelPaths& paths) override {
        // The library is mapped here, on the worker, the first time anyone dictates.
        const auto api = sherpa_onnx_api();
        if (!api) return nullptr;
        const SherpaOnnxOnlineRecognizerConfig config = sherpa_recognizer_config(paths);
        const SherpaOnnxOnlineRecognizer* recognizer = (*api)->create_online_recognizer(&config);
        if (!recognizer) return nullptr;
        return std::make_unique<SherpaRecognizer>(**api, recognizer);
    }
};

}  // namespace

// The result holds pointers into the strings of paths, so it may be used only while paths lives
// unchanged; create() passes it to the library within the same call.
SherpaOnnxOnlineRecognizerConfig sherpa_recognizer_config(const StreamingModelPaths& paths) {
    SherpaOnnxOnlineRecognizerConfig c;
    // The library reads the whole structure, so the fields not set below must be zero or null,
    // which it takes as not given.
    std::memset(&c, 0, sizeof c);
    c.feat_config.sample_rate = 16'000;
    c.feat_config.feature_dim = 80;
    c.model_config.transducer.encoder = paths.encoder.c_str();
    c.model_config.transducer.decoder = paths.decoder.c_str();
    c.model_config.transducer.joiner = paths.joiner.c_str();
    c.model_config.tokens = paths.tokens.c_str();
    c.model_config.num_threads = 2;
    c.model_config.provider = "cpu";
    c.model_config.debug = 0;
    c.decoding_method = "greedy_search";
    c.max_active_paths = 4;
    c.enable_endpoint = 1;  // the three rule thresholds stay 0: the library's defaults
    return c;
}

std::shared_ptr<StreamingLibrary> make_sherpa_onnx_library() { return std::make_shared<SherpaLibrary>(); }

}  // namespace kestrane::dictation
