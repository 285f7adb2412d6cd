// The speech libraries as the dictation core sees them: a Whisper library (load a model,
// make decoding states, run a full transcription, read its segments) and a streaming
// recogniser library (create a recogniser from four model files, feed streams, read
// results). The whisper.cpp and sherpa-onnx adapters implement these; tests implement
// them with scripted fakes. Everything here runs on the dictation worker thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrane::dictation {

// The parameters of one full transcription that are ours to set; the rest keep the
// library's greedy defaults (best-of 1, no translation, no context, no timestamps, no
// printing).
struct WhisperParams {
    int threads = 2;
    std::optional<std::string> language;  // none: automatic detection
    std::function<bool()> abort;          // true stops the decoder at its next check
};

class WhisperState {
public:
    virtual ~WhisperState() = default;
    // The library's return value: 0 on success.
    virtual int full(const WhisperParams& params, std::span<const float> samples) = 0;
    virtual int segment_count() const = 0;
    // The segment's text as the library gives it (null when it gives none).
    virtual const char* segment_text(int index) const = 0;
    virtual float segment_no_speech_probability(int index) const = 0;
};

class WhisperContext {
public:
    virtual ~WhisperContext() = default;
    virtual bool multilingual() const = 0;
    // The library's language id, or -1 when it does not know the code.
    virtual int language_id(std::string_view code) const = 0;
    // A new decoding state holding this context; null when the library has none.
    virtual std::unique_ptr<WhisperState> new_state() = 0;
};

class WhisperLibrary {
public:
    virtual ~WhisperLibrary() = default;
    // Replaces the library's log output by a callback that discards every message.
    virtual void silence() = 0;
    // Loads a model file (processor only); null when the library cannot.
    virtual std::shared_ptr<WhisperContext> load(const std::string& utf8_path) = 0;
};

class RecognizerStream {
public:
    virtual ~RecognizerStream() = default;
    virtual void accept(std::span<const float> samples) = 0;  // 16 kHz
    virtual void input_finished() = 0;
    virtual bool ready() = 0;
    virtual void decode() = 0;
    // The result's text; none when the library gave no result.
    virtual std::optional<std::string> result_text() = 0;
    virtual bool is_endpoint() = 0;
    virtual void reset() = 0;
};

class StreamingRecognizer {
public:
    virtual ~StreamingRecognizer() = default;
    virtual std::unique_ptr<RecognizerStream> create_stream() = 0;
};

struct StreamingModelPaths {
    std::string encoder, decoder, joiner, tokens;
};

class StreamingLibrary {
public:
    virtual ~StreamingLibrary() = default;
    // Null when the library cannot create the recogniser.
    virtual std::unique_ptr<StreamingRecognizer> create(const StreamingModelPaths& paths) = 0;
};

struct SpeechEngines {
    std::shared_ptr<WhisperLibrary> whisper;
    std::shared_ptr<StreamingLibrary> streaming;
};

}  // namespace kestrane::dictation
