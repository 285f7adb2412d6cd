/*
 * Loads a Whisper model, makes decoding states and runs one whole transcription. A recording
 * passes cheap checks for length, finite values and loudness first, then is copied, padded with
 * silence and handed to the decoder. The decoder polls the job through a callback, and the job is
 * checked again before the result is looked at. Segment texts are then validated, joined and
 * trimmed; an error in one segment fails the whole result, so no partial text is returned.
 */
#include "dictation/transcribe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "dictation/audio.h"
#include "dictation/transcript.h"
#include "platform/thread.h"
#include "text/utf8.h"

namespace kestrane::dictation {
namespace {

// whisper.cpp 1.9.1's failure codes of a full transcription.
std::string decoder_kind(int rc) {
    switch (rc) {
        case -2: return "UnableToCalculateSpectrogram";
        case -6: return "FailedToEncode";
        case -8:
        case -9: return "FailedToDecode";
        default: return fmt::format("GenericError({})", rc);
    }
}

// "InvalidUtf8 { valid_up_to: N, error_len: Some(M) }" in the words of a UTF-8 check:
// where the valid prefix ends and how long the bad sequence is (absent when the text ends
// inside a character).
std::optional<std::string> utf8_problem(std::string_view text) {
    const std::size_t valid = text::valid_utf8_length(text);
    if (valid == text.size()) return std::nullopt;
    const text::CodePoint bad = text::decode_code_point(text, valid);
    if (bad.truncated) return fmt::format("InvalidUtf8 {{ valid_up_to: {}, error_len: None }}", valid);
    return fmt::format("InvalidUtf8 {{ valid_up_to: {}, error_len: Some({}) }}", valid, bad.length);
}

}  // namespace

std::expected<std::shared_ptr<WhisperContext>, std::string> load_whisper_model(WhisperLibrary& library,
                                                                               const std::filesystem::path& path) {
    // A Linux path may hold arbitrary bytes, so the native text is checked before the library gets
    // it.
    const std::string text = path.native();
    if (!text::valid_utf8(text)) return std::unexpected(std::string("Model path is not UTF-8"));
    std::shared_ptr<WhisperContext> context = library.load(text);
    if (!context) return std::unexpected(std::string("Cannot load model; verify installation and available memory"));
    if (!context->multilingual())
        return std::unexpected(std::string("An English-only model cannot replace the multilingual model"));
    return context;
}

std::expected<std::unique_ptr<WhisperState>, std::string> new_decoding_state(WhisperContext& context) {
    std::unique_ptr<WhisperState> state = context.new_state();
    if (!state) return std::unexpected(std::string("Cannot allocate transcription state: InitError"));
    return state;
}

// One NaN or infinity would spoil the whole sum, so it ends the loop with no value. Empty input
// gives 0, which also avoids dividing by zero.
std::optional<double> mean_square(std::span<const float> samples) {
    double sum = 0;
    for (float s : samples) {
        if (!std::isfinite(s)) return std::nullopt;
        sum += static_cast<double>(s) * static_cast<double>(s);
    }
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

// Two threads: more wake for every one of the decoder's many small steps, and while the
// window renders (software rendering uses every core) eight made a few seconds of speech
// take longer than the speech itself.
int whisper_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    // One thread on a single-core machine, otherwise two.
    return n == 0 ? 2 : static_cast<int>(std::min(n, 2u));
}

std::expected<std::string, std::string> transcribe_samples(WhisperContext& context, WhisperState& state,
                                                           const DictationJob& job, std::span<const float> samples,
                                                           std::string_view language) {
    // At 16 kHz, 4,000 samples are a quarter of a second. Shorter audio is an empty success, not
    // an error.
    if (samples.size() < kMinimumSamples) return std::string();
    const std::optional<double> power = mean_square(samples);
    // The threshold 4e-6 corresponds to a root mean square level of 0.002 of full scale. The
    // language is checked after this, so silent audio with an unknown code still returns empty
    // text.
    if (!power || *power <= kSilenceMeanSquare) return std::string();
    if (!language.empty() && context.language_id(language) < 0)
        return std::unexpected(std::string("Unsupported language; use auto detection or a Whisper language code"));

    WhisperParams params;
    params.threads = whisper_threads();
    if (!language.empty()) params.language = std::string(language);
    // The callback holds job by reference, which is enough because params does not outlive this
    // call. It returns true, meaning stop, as soon as check_job has a reason.
    params.abort = [&job] { return check_job(job).has_value(); };

    Samples padded(std::vector<float>(samples.begin(), samples.end()));
    // Pads with zeros up to two seconds: 5,000 samples get 27,000 zeros, while longer audio keeps
    // its length.
    if (padded.values.size() < kPaddedSamples) padded.values.resize(kPaddedSamples, 0.0f);
    const int rc = state.full(params, padded.values);
    // Wiped before the outcome is examined, so the error returns below come after it as well.
    padded.wipe();

    // Must precede the rc check: an aborted run also ends with a failure code, and the caller
    // should get the reason the job stopped. A job stopped just after a successful decode loses
    // its text too.
    if (auto stopped = check_job(job)) return std::unexpected(*stopped);
    if (rc != 0)
        return std::unexpected(fmt::format("Speech decoder failed ({}); existing draft text was kept", decoder_kind(rc)));

    std::string text;
    for (int i = 0; i < state.segment_count(); ++i) {
        // Segments the model rates as probably not speech are dropped before their text is read;
        // exactly 0.8 is still kept.
        if (state.segment_no_speech_probability(i) > 0.8f) continue;
        const char* segment = state.segment_text(i);
        if (!segment) return std::unexpected(std::string("Invalid transcription text: NullPointer"));
        const std::string_view piece(segment);
        if (auto problem = utf8_problem(piece)) return std::unexpected("Invalid transcription text: " + *problem);
        // Counts bytes before trimming. A text of exactly the limit passes; one byte more refuses
        // the whole transcript instead of cutting it.
        if (text.size() + piece.size() > kTranscriptLimit)
            return std::unexpected(std::string(kTranscriptTooLong));
        text.append(piece);
    }
    return std::string(trim_transcript(text));
}

}  // namespace kestrane::dictation
