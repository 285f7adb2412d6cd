// Local transcription with a multilingual Whisper model: loading the model, making a
// decoding state, and turning 16 kHz mono samples into text with the library's greedy
// decoder, within the job's cancellation and time limit.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dictation/engines.h"
#include "dictation/job.h"

namespace kestrane::dictation {

inline constexpr std::size_t kMinimumSamples = 4'000;
inline constexpr std::size_t kPaddedSamples = 32'000;
inline constexpr double kSilenceMeanSquare = 4e-6;

// "Model path is not UTF-8", "Cannot load model; verify installation and available memory",
// "An English-only model cannot replace the multilingual model".
std::expected<std::shared_ptr<WhisperContext>, std::string> load_whisper_model(WhisperLibrary& library,
                                                                               const std::filesystem::path& path);

// "Cannot allocate transcription state: InitError" when the library gives none.
std::expected<std::unique_ptr<WhisperState>, std::string> new_decoding_state(WhisperContext& context);

// The mean of the squares in double precision, or none when a sample is not finite.
std::optional<double> mean_square(std::span<const float> samples);

// The hardware threads, at most 8; 2 when unknown.
int whisper_threads();

// The text of the samples (empty for short, non-finite or silent audio, which never reach
// the library), or an error text; the job's check wins over a decoder failure.
std::expected<std::string, std::string> transcribe_samples(WhisperContext& context, WhisperState& state,
                                                           const DictationJob& job, std::span<const float> samples,
                                                           std::string_view language);

}  // namespace kestrane::dictation
