// Live dictation: the two loops that turn a growing LiveAudioBuffer into a growing draft
// and at the end into the final transcript, and the creation of the streaming recogniser.
// The Whisper loop re-transcribes the newest window of up to 8 seconds whenever half a
// second of new audio has arrived and freezes every full window; the streaming loop feeds
// 0.1-second blocks and freezes an utterance at each endpoint. Both run on the worker.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dictation/audio.h"
#include "dictation/engines.h"
#include "dictation/job.h"

namespace kestrane::dictation {

inline constexpr std::string_view kLiveMessage = "Live dictation \xC2\xB7 text may be corrected as you speak";

// How the loops wait for audio; tests shorten it.
struct LoopTiming {
    std::chrono::milliseconds window_wait{40};
    std::chrono::milliseconds block_wait{10};
};

std::expected<std::string, std::string> run_live_transcription(LiveAudioBuffer& buffer, DictationJob& job,
                                                                WhisperContext& context, WhisperState& state,
                                                                std::string_view language, const LoopTiming& timing = {});

// Verifies the four streaming model files in folder with verify, then creates the
// recogniser: "Speech model path is not UTF-8", "Cannot initialize streaming speech
// recognition", or the verification's text.
using VerifyFile = std::function<std::expected<void, std::string>(const std::filesystem::path&, std::size_t index)>;
std::expected<std::unique_ptr<StreamingRecognizer>, std::string> create_streaming_recognizer(
    StreamingLibrary& library, const std::filesystem::path& folder, const VerifyFile& verify);

std::expected<std::string, std::string> run_streaming_recognition(StreamingRecognizer& recognizer,
                                                                   LiveAudioBuffer& buffer, DictationJob& job,
                                                                   const LoopTiming& timing = {});

}  // namespace kestrane::dictation
