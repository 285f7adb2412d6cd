/*
 * Keeps two texts while audio arrives: committed, which is frozen, and a draft rebuilt from
 * committed plus the newest reading, so that a later reading can correct the unfrozen tail. Both
 * loops follow the same path: poll the job, take audio from the buffer, recognise it, check the
 * length limit and publish the draft through set_job_status. A round without audio sleeps briefly
 * and polls again. The final window or block ends the loop and the draft becomes the returned
 * transcript; an empty one is an error.
 */
#include "dictation/live.h"

#include <thread>

#include "dictation/model.h"
#include "dictation/transcribe.h"
#include "dictation/transcript.h"
#include "text/utf8.h"

namespace kestrane::dictation {

std::expected<std::string, std::string> run_live_transcription(LiveAudioBuffer& buffer, DictationJob& job,
                                                                WhisperContext& context, WhisperState& state,
                                                                std::string_view language, const LoopTiming& timing) {
    std::string committed;
    std::string draft;
    // Length of the current window when it was last handled; take_window gets it to judge whether
    // enough new audio has arrived.
    std::size_t seen = 0;
    for (;;) {
        if (auto stopped = check_job(job)) return std::unexpected(*stopped);
        auto taken = buffer.take_window(seen);
        if (!taken) return std::unexpected(taken.error());
        if (!*taken) {
            std::this_thread::sleep_for(timing.window_wait);
            continue;
        }
        LiveAudioBuffer::Window& window = **taken;
        // Read before the wipe below, because the branches at the end of the round still need the
        // window's length.
        const std::size_t n = window.samples.values.size();
        const std::optional<double> power = mean_square(window.samples.values);
        // A window is transcribed only if it has grown, is long enough and is louder than the
        // silence threshold; otherwise the earlier draft stands. A final window of 40000 samples
        // with seen at 40000 thus costs no second pass and ends the loop with the existing draft.
        if (n > seen && n >= kMinimumSamples && power && *power > kSilenceMeanSquare) {
            auto text = transcribe_samples(context, state, job, window.samples.values, language);
            window.samples.wipe();
            if (!text) return std::unexpected(text.error());
            // Starts from committed, not from draft, since the text covers the whole window: of
            // the readings "the can" and then "the cat sat", the second must replace the first.
            std::string next = committed;
            if (auto appended = append_transcript(next, *text, false); !appended)
                return std::unexpected(appended.error());
            draft = std::move(next);
            if (draft.size() > kTranscriptLimit)
                return std::unexpected(std::string("Dictation draft is full; send or edit it before continuing"));
            // Transcription can take long; a job stopped meanwhile gets no further draft.
            if (auto stopped = check_job(job)) return std::unexpected(*stopped);
            if (!draft.empty()) {
                DictationStatus status = new_dictation_status(window.final ? "transcribing" : "recording", kLiveMessage);
                status.detail = draft;
                set_job_status(job, std::move(status));
            }
        }
        // A full window is frozen: its text becomes committed, its audio leaves the buffer, and
        // counting restarts at 0. Discarding without committing would drop its words from the next
        // draft.
        if (n == kWindowSamples && !window.final) {
            committed = draft;
            buffer.discard_front(kWindowSamples);
            seen = 0;
        } else if (window.final) {
            break;
        } else {
            seen = n;
        }
    }
    if (draft.empty()) return std::unexpected(std::string("No speech recognized. Check your microphone and try again"));
    return draft;
}

std::expected<std::unique_ptr<StreamingRecognizer>, std::string> create_streaming_recognizer(
    StreamingLibrary& library, const std::filesystem::path& folder, const VerifyFile& verify) {
    std::array<std::string, 4> paths;
    for (std::size_t i = 0; i < kStreamingFileNames.size(); ++i) {
        const std::filesystem::path path = folder / kStreamingFileNames[i];
        // Every file must pass before the library is given any path; the index tells the callback
        // which of the four it is checking.
        if (auto ok = verify(path, i); !ok) return std::unexpected(ok.error());
        paths[i] = path.native();
    }
    for (const std::string& p : paths)
        if (!text::valid_utf8(p)) return std::unexpected(std::string("Speech model path is not UTF-8"));
    std::unique_ptr<StreamingRecognizer> recognizer = library.create({paths[0], paths[1], paths[2], paths[3]});
    if (!recognizer) return std::unexpected(std::string("Cannot initialize streaming speech recognition"));
    return recognizer;
}

std::expected<std::string, std::string> run_streaming_recognition(StreamingRecognizer& recognizer,
                                                                   LiveAudioBuffer& buffer, DictationJob& job,
                                                                   const LoopTiming& timing) {
    std::unique_ptr<RecognizerStream> stream = recognizer.create_stream();
    if (!stream) return std::unexpected(std::string("Cannot initialize streaming speech recognition"));
    std::string committed;
    std::string published;
    for (;;) {
        if (auto stopped = check_job(job)) return std::unexpected(*stopped);
        auto block = buffer.take_block();
        if (!block) return std::unexpected(block.error());
        // An empty block that is final must go on, or the end of the recording would not be
        // processed.
        if (block->samples.values.empty() && !block->final) {
            std::this_thread::sleep_for(timing.block_wait);
            continue;
        }
        stream->accept(block->samples.values);
        block->samples.wipe();
        if (block->final) {
            // Half a second of silence goes in before input_finished, so that the last spoken
            // sounds still have audio after them.
            const std::vector<float> tail(kSampleRate / 2, 0.0f);
            stream->accept(tail);
            stream->input_finished();
        }
        // One block may allow several decode steps or none; the job is polled before each, so that
        // a cancel does not wait for the backlog.
        while (stream->ready()) {
            if (auto stopped = check_job(job)) return std::unexpected(*stopped);
            stream->decode();
        }
        std::optional<std::string> result = stream->result_text();
        if (!result) return std::unexpected(std::string("Streaming recognizer returned no result"));
        std::string draft = committed;
        if (auto appended = append_transcript(draft, trim_transcript(*result), false); !appended)
            return std::unexpected(appended.error());
        if (draft.size() > kTranscriptLimit)
            return std::unexpected(std::string("Dictation draft is full; review or send it before continuing"));
        // Blocks arrive more often than words, so an unchanged draft is not published again.
        if (draft != published) {
            DictationStatus status = new_dictation_status(block->final ? "transcribing" : "recording", "");
            status.detail = draft;
            set_job_status(job, std::move(status));
            published = draft;
        }
        if (!block->final) {
            // At an endpoint the utterance is frozen and the stream reset, so that result_text
            // starts afresh; without the reset the same words would be appended to committed
            // again.
            if (stream->is_endpoint()) {
                committed = draft;
                stream->reset();
            }
            continue;
        }
        if (draft.empty()) return std::unexpected(std::string("No speech recognized"));
        return draft;
    }
}

}  // namespace kestrane::dictation
