// Our declarations of the part of sherpa-onnx 2.0.3's C interface that the streaming
// recogniser uses; the package ships the library without a header. The functions are
// reached through the table that sherpa_loader.h loads, so the library and its
// onnxruntime are mapped only once someone dictates. The structures are
// passed by pointer and embed each other by value, so their layout must be the library's
// exactly: a test creates a recogniser with debug output and sentinel values and checks
// the library's dump of what it read.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct SherpaOnnxOnlineTransducerModelConfig {
    const char* encoder;
    const char* decoder;
    const char* joiner;
};
struct SherpaOnnxOnlineParaformerModelConfig {
    const char* encoder;
    const char* decoder;
};
struct SherpaOnnxOnlineSingleModelConfig {
    const char* model;
};
struct SherpaOnnxOnlineModelConfig {
    SherpaOnnxOnlineTransducerModelConfig transducer;
    SherpaOnnxOnlineParaformerModelConfig paraformer;
    SherpaOnnxOnlineSingleModelConfig zipformer2_ctc;
    const char* tokens;
    std::int32_t num_threads;
    const char* provider;
    std::int32_t debug;
    const char* model_type;
    const char* modeling_unit;
    const char* bpe_vocab;
    const char* tokens_buf;
    std::int32_t tokens_buf_size;
    SherpaOnnxOnlineSingleModelConfig nemo_ctc;
    SherpaOnnxOnlineSingleModelConfig t_one_ctc;
};
struct SherpaOnnxFeatureConfig {
    std::int32_t sample_rate;
    std::int32_t feature_dim;
};
struct SherpaOnnxOnlineCtcFstDecoderConfig {
    const char* graph;
    std::int32_t max_active;
};
struct SherpaOnnxHomophoneReplacerConfig {
    const char* dict_dir;
    const char* lexicon;
    const char* rule_fsts;
};
struct SherpaOnnxOnlineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOnlineModelConfig model_config;
    const char* decoding_method;
    std::int32_t max_active_paths;
    std::int32_t enable_endpoint;
    float rule1_min_trailing_silence;
    float rule2_min_trailing_silence;
    float rule3_min_utterance_length;
    const char* hotwords_file;
    float hotwords_score;
    SherpaOnnxOnlineCtcFstDecoderConfig ctc_fst_decoder_config;
    const char* rule_fsts;
    const char* rule_fars;
    float blank_penalty;
    const char* hotwords_buf;
    std::int32_t hotwords_buf_size;
    SherpaOnnxHomophoneReplacerConfig hr;
};

static_assert(sizeof(SherpaOnnxOnlineModelConfig) == 136);
static_assert(sizeof(SherpaOnnxOnlineRecognizerConfig) == 272);
static_assert(offsetof(SherpaOnnxOnlineRecognizerConfig, hr) == 248);

struct SherpaOnnxOnlineRecognizer;
struct SherpaOnnxOnlineStream;

}  // extern "C"

namespace kestrane::dictation {

// The library's functions that the recogniser calls, resolved by name.
struct SherpaOnnxApi {
    const char* (*get_version_str)();
    const SherpaOnnxOnlineRecognizer* (*create_online_recognizer)(const SherpaOnnxOnlineRecognizerConfig* config);
    void (*destroy_online_recognizer)(const SherpaOnnxOnlineRecognizer* recognizer);
    const SherpaOnnxOnlineStream* (*create_online_stream)(const SherpaOnnxOnlineRecognizer* recognizer);
    void (*destroy_online_stream)(const SherpaOnnxOnlineStream* stream);
    void (*online_stream_accept_waveform)(const SherpaOnnxOnlineStream* stream, std::int32_t sample_rate,
                                          const float* samples, std::int32_t n);
    void (*online_stream_input_finished)(const SherpaOnnxOnlineStream* stream);
    std::int32_t (*is_online_stream_ready)(const SherpaOnnxOnlineRecognizer* recognizer,
                                           const SherpaOnnxOnlineStream* stream);
    void (*decode_online_stream)(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
    const char* (*get_online_stream_result_as_json)(const SherpaOnnxOnlineRecognizer* recognizer,
                                                    const SherpaOnnxOnlineStream* stream);
    void (*destroy_online_stream_result_json)(const char* json);
    std::int32_t (*online_stream_is_endpoint)(const SherpaOnnxOnlineRecognizer* recognizer,
                                              const SherpaOnnxOnlineStream* stream);
    void (*online_stream_reset)(const SherpaOnnxOnlineRecognizer* recognizer, const SherpaOnnxOnlineStream* stream);
};

}  // namespace kestrane::dictation
