/*
 * Runs the transcription step against a scripted Whisper library that counts its calls and returns
 * chosen segments or error codes. Samples are first screened for length, bad values and silence,
 * then passed to the library, and the returned segments are filtered, joined and checked as text.
 * Model loading is tested on its own at the end.
 */
#include "dictation/transcribe.h"

#include <gtest/gtest.h>

#include <cmath>

#include "dictation/fakes.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;

// Members are initialised in this order: the context needs the script, the state comes from the
// context, and the job needs the clock.
struct TranscribeTest : ::testing::Test {
    std::shared_ptr<fakes::WhisperScript> script = std::make_shared<fakes::WhisperScript>();
    fakes::FakeContext context{script};
    std::unique_ptr<WhisperState> state = context.new_state();
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    DictationJob job{clock, "recording", std::nullopt};
    std::expected<std::string, std::string> run(std::vector<float> samples, std::string_view language = "") {
        return transcribe_samples(context, *state, job, samples, language);
    }
};

TEST_F(TranscribeTest, ShortNonFiniteAndSilentAudioNeverReachTheLibrary) {
    // 3,999 samples are too few even though they are loud, while 4,000 zeros are refused as
    // silence. One NaN rejects the whole recording. All of these give empty text and not an error.
    EXPECT_EQ(run(std::vector<float>(3'999, 0.3f)), "");
    EXPECT_EQ(run(std::vector<float>(4'000, 0.0f)), "");
    std::vector<float> nan(8'000, 0.3f);
    nan[17] = NAN;
    EXPECT_EQ(run(nan), "");
    // 0.0019 squared is 3.61e-6, just under the limit.
    EXPECT_EQ(run(std::vector<float>(8'000, 0.0019f)), "");  // mean square below 4e-6 is silence
    EXPECT_EQ(script->calls, 0);
    // The number is the count of samples the library received: 16,000 are padded to 32,000, while
    // 40,000 are passed on as they are.
    EXPECT_EQ(run(std::vector<float>(16'000, 0.3f)), "heard 32000");
    EXPECT_EQ(run(std::vector<float>(40'000, 0.3f)), "heard 40000");
}

TEST_F(TranscribeTest, SegmentsAreJoinedFilteredAndChecked) {
    // The number beside each text decides whether it is kept: 0.8 stays and 0.81 is dropped. The
    // segments are joined with their own spaces, and the leading one is trimmed.
    script->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{" One", 0.1f}, {" noise", 0.81f}, {" two.", 0.8f}};
    };
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f)), "One two.");
    // 16,000 + 384 = 16,384 bytes is the largest text allowed; the next script adds one byte and
    // is refused.
    script->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{std::string(16'000, 'a'), 0.0f}, {std::string(384, 'b'), 0.0f}};
    };
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f))->size(), 16'384u);
    script->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{std::string(16'000, 'a'), 0.0f}, {std::string(385, 'b'), 0.0f}};
    };
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f)).error(), "Transcription exceeds the text limit");
    // The literal is split because a hex escape would otherwise take in the letters c and d. 0xFF
    // cannot occur in UTF-8, so one bad byte is reported after the two valid ones.
    script->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{"ab\xFF" "cd", 0.0f}};
    };
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f)).error(),
              "Invalid transcription text: InvalidUtf8 { valid_up_to: 2, error_len: Some(1) }");
    // These two bytes begin a three-byte character and the text ends before the third, so the
    // error is reported without a length.
    script->segments = [](std::span<const float>) {
        return std::vector<std::pair<std::string, float>>{{"ab\xE2\x82", 0.0f}};
    };
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f)).error(),
              "Invalid transcription text: InvalidUtf8 { valid_up_to: 2, error_len: None }");
}

TEST_F(TranscribeTest, LanguagesDecoderFailuresAndCancellation) {
    // An unknown language is refused before the library is called, which the zero count confirms.
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f), "xx").error(),
              "Unsupported language; use auto detection or a Whisper language code");
    EXPECT_EQ(script->calls, 0);
    EXPECT_TRUE(run(std::vector<float>(8'000, 0.3f), "de"));
    struct Case {
        int rc;
        const char* kind;
    };
    // -8 and -9 share one name, and codes without a name of their own are shown by number.
    for (const Case& c : {Case{-2, "UnableToCalculateSpectrogram"}, Case{-6, "FailedToEncode"}, Case{-8, "FailedToDecode"},
                          Case{-9, "FailedToDecode"}, Case{-7, "GenericError(-7)"}, Case{-1, "GenericError(-1)"}}) {
        script->rc = c.rc;
        EXPECT_EQ(run(std::vector<float>(8'000, 0.3f)).error(),
                  std::string("Speech decoder failed (") + c.kind + "); existing draft text was kept");
    }
    // The decoder would still fail with -6, but a cancelled job must report the cancellation
    // instead.
    script->rc = -6;
    cancel_dictation(job);
    EXPECT_EQ(run(std::vector<float>(8'000, 0.3f)).error(), "Cancelled");
}

TEST(WhisperModel, LoadingRefusesWhatTheLibraryCannotUse) {
    auto script = std::make_shared<fakes::WhisperScript>();
    fakes::FakeWhisper library(script);
    EXPECT_TRUE(load_whisper_model(library, "/models/ggml-base.bin"));
    // The path is refused before anything is loaded, so this call adds nothing to the release
    // count.
    EXPECT_EQ(load_whisper_model(library, "/models/\xFF.bin").error(), "Model path is not UTF-8");
    script->multilingual = false;
    EXPECT_EQ(load_whisper_model(library, "/models/ggml-base.bin").error(),
              "An English-only model cannot replace the multilingual model");
    // One release is the first model, dropped at the end of its statement; the other is the
    // English-only model, which had to be loaded before it could be refused.
    EXPECT_EQ(script->releases, 2) << "the refused model is freed";
}

}  // namespace
}  // namespace kestrane::dictation
