// The live loops over scripted engines: windows frozen and joined, endpoints, limits and
// errors from the producer.
#include "dictation/live.h"

#include <gtest/gtest.h>

#include <thread>

#include "dictation/fakes.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;

// Keeps the loops' real waits short; the job's own clock is a test clock and stands still in these
// tests.
const LoopTiming kFast{1ms, 1ms};

// Members are built in the order declared, and later ones use earlier ones: the job needs the
// clock, the context needs the script and the state comes from the context.
struct LiveTest : ::testing::Test {
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    DictationJob job{clock, "recording", std::nullopt};
    std::shared_ptr<fakes::WhisperScript> script = std::make_shared<fakes::WhisperScript>();
    fakes::FakeContext context{script};
    std::unique_ptr<WhisperState> state = context.new_state();
};

TEST_F(LiveTest, TwentySecondsAreTranscribedAsThreeFrozenWindows) {
    LiveAudioBuffer buffer;
    ASSERT_TRUE(buffer.push_samples(fakes::tone(20.0, kSampleRate)));
    // Finishing before the loop starts makes the run repeatable on one thread: all the audio is
    // there from the outset. nullopt means that the producer ended without an error.
    buffer.finish_recording(std::nullopt);
    auto got = run_live_transcription(buffer, job, context, *state, "", kFast);
    ASSERT_TRUE(got) << got.error();
    // 8 s, 8 s, then the last 4 s (padded to nothing: 64000 samples need no padding).
    EXPECT_EQ(*got, "heard 128000 heard 128000 heard 64000");
    // The loop returns the text and leaves the job in "transcribing"; it does not mark the job as
    // done.
    EXPECT_EQ(job_status(job).state, "transcribing");
    EXPECT_EQ(job_status(job).message, kLiveMessage);
}

TEST_F(LiveTest, TheGrowingWindowIsPublishedAndReplacedAsAudioArrives) {
    LiveAudioBuffer buffer;
    // Sends 48000 samples as six blocks of 8000, 20 ms apart, so the loop meets a window that is
    // still growing.
    std::thread producer([&] {
        const std::vector<float> speech = fakes::tone(3.0, kSampleRate);
        for (std::size_t at = 0; at < speech.size(); at += 8'000) {
            ASSERT_TRUE(buffer.push_samples(std::span(speech).subspan(at, 8'000)));
            std::this_thread::sleep_for(20ms);
        }
        buffer.finish_recording(std::nullopt);
    });
    std::vector<std::string> seen;
    std::thread reader([&] {
        // Polls for at least 800 ms, well beyond the roughly 120 ms of the producer's pauses, and
        // keeps a draft when it differs from the last one seen. Polling can miss drafts, so the
        // checks below do not count them.
        for (int i = 0; i < 400; ++i) {
            if (auto d = job_status(job).detail; d && (seen.empty() || seen.back() != *d)) seen.push_back(*d);
            std::this_thread::sleep_for(2ms);
        }
    });
    auto got = run_live_transcription(buffer, job, context, *state, "", kFast);
    producer.join();
    reader.join();
    ASSERT_TRUE(got) << got.error();
    // Three seconds fit in one 8 s window, so the final text names all 48000 samples once instead
    // of joining the shorter drafts.
    EXPECT_EQ(*got, "heard 48000");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().rfind("heard ", 0), 0u) << "each draft replaces the one before";
}

TEST_F(LiveTest, QuietOrShortRecordingsAndProducerErrors) {
    LiveAudioBuffer quiet;
    ASSERT_TRUE(quiet.push_samples(std::vector<float>(3'999, 0.3f)));
    quiet.finish_recording(std::nullopt);
    EXPECT_EQ(run_live_transcription(quiet, job, context, *state, "", kFast).error(),
              "No speech recognized. Check your microphone and try again");
    // 3999 samples, just under a quarter of a second, are turned down before the engine is called
    // at all.
    EXPECT_EQ(script->calls, 0);

    LiveAudioBuffer failed;
    ASSERT_TRUE(failed.push_samples(fakes::tone(1.0, kSampleRate)));
    failed.finish_recording("Microphone stopped delivering audio. Check the device and retry");
    // The producer's error comes back word for word, even though a second of usable audio was in
    // the buffer.
    EXPECT_EQ(run_live_transcription(failed, job, context, *state, "", kFast).error(),
              "Microphone stopped delivering audio. Check the device and retry");

    LiveAudioBuffer exact;
    ASSERT_TRUE(exact.push_samples(fakes::tone(8.0, kSampleRate)));
    exact.finish_recording(std::nullopt);
    // Exactly one full window: no empty second window is transcribed after it.
    EXPECT_EQ(run_live_transcription(exact, job, context, *state, "", kFast), "heard 128000");

    LiveAudioBuffer long_text;
    // Replaced while no loop is running. 17 s make windows of 8, 8 and 1 s, so the joined text
    // would come to 3 x 16000 characters and two spaces, 48002 in all.
    script->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{std::string(16'000, 'a'), 0.0f}};
    };
    ASSERT_TRUE(long_text.push_samples(fakes::tone(17.0, kSampleRate)));
    long_text.finish_recording(std::nullopt);
    EXPECT_EQ(run_live_transcription(long_text, job, context, *state, "", kFast).error(),
              "Dictation draft is full; send or edit it before continuing");
}

TEST_F(LiveTest, StreamingJoinsUtterancesAtEndpointsAndFeedsTheTail) {
    auto stream_script = std::make_shared<fakes::StreamScript>();
    fakes::FakeRecognizer recognizer(stream_script);
    LiveAudioBuffer buffer;
    std::vector<float> audio(kBlockSamples * 4, 0.2f);
    audio[kBlockSamples] = 0.5f;  // the second block ends an utterance
    ASSERT_TRUE(buffer.push_samples(audio));
    buffer.finish_recording(std::nullopt);
    auto got = run_streaming_recognition(recognizer, buffer, job, kFast);
    ASSERT_TRUE(got) << got.error();
    // The first two blocks form "alpha beta", the endpoint closes that utterance, and the last two
    // form "gamma delta". The fake keeps its word count across the reset, so a lost or repeated
    // block would show in the text.
    EXPECT_EQ(*got, "alpha beta gamma delta");
    EXPECT_EQ(job_status(job).state, "transcribing");

    LiveAudioBuffer silent;
    ASSERT_TRUE(silent.push_samples(std::vector<float>(kBlockSamples, 0.0f)));
    silent.finish_recording(std::nullopt);
    stream_script->words = {""};
    // Zero samples add no word, so the result is nothing but spaces, which must end in an error
    // and not in an empty transcript.
    EXPECT_EQ(run_streaming_recognition(recognizer, silent, job, kFast).error(), "No speech recognized");
}

TEST_F(LiveTest, StreamingDraftLimit) {
    // The two sides of the draft limit, counting the joining space: 10000 + 1 + 6383 = 16384 is
    // accepted, and 6384 makes 16385, which is refused.
    for (std::size_t second : {6'383u, 6'384u}) {
        auto stream_script = std::make_shared<fakes::StreamScript>();
        stream_script->words = {std::string(10'000, 'a'), std::string(second, 'b')};
        fakes::FakeRecognizer recognizer(stream_script);
        LiveAudioBuffer buffer;
        std::vector<float> audio(kBlockSamples * 2, 0.2f);
        audio[0] = 0.5f;  // the first utterance ends with the first block
        ASSERT_TRUE(buffer.push_samples(audio));
        buffer.finish_recording(std::nullopt);
        // A new job for each pass, so the status left by the first run cannot affect the second.
        DictationJob j{clock, "recording", std::nullopt};
        auto got = run_streaming_recognition(recognizer, buffer, j, kFast);
        if (second == 6'383u) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->size(), 16'384u);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "Dictation draft is full; review or send it before continuing");
        }
    }
}

}  // namespace
}  // namespace kestrane::dictation
