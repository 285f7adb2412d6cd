// The real speech libraries on generated models: whisper.cpp 1.9.1 loading, refusing and
// transcribing; sherpa-onnx 2.0.3 reading our declared configuration exactly, creating a
// recogniser and decoding; and both through the dictation worker with a fake microphone
// that plays an espeak-ng sentence. The models have random weights: their text is
// meaningless, so only the paths through the libraries are checked, not accuracy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dictation/fakes.h"
#include "dictation/live.h"
#include "dictation/service.h"
#include "dictation/sherpa/sherpa_api.h"
#include "dictation/sherpa/sherpa_engine.h"
#include "dictation/sherpa/sherpa_loader.h"
#include "dictation/speech_audio.h"
#include "dictation/transcribe.h"
#include "dictation/whisper/whisper_engine.h"
#include "json/digest.h"
#include "support/temp_dir.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The command goes through the shell, which is why callers put paths in single quotes. Only a zero
// status counts as success.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Polls against the real steady clock, not the test clock, because the libraries work in real
// time. The last call after the bound catches a condition that came true during the final sleep,
// and means f runs at least once whatever the bound.
template <class F>
bool eventually(F f, std::chrono::milliseconds bound = 60s) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (f()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return f();
}

// Everything the library writes to standard error while f runs.
template <class F>
std::string captured_stderr(const fs::path& file, F f) {
    // Text already waiting in stdio belongs to the real standard error, so it is flushed before
    // descriptor 2 is switched. The flush after f does the reverse: it pushes f's text into the
    // file before the descriptor is put back.
    std::fflush(stderr);
    // Redirecting the descriptor itself, and not the stderr stream, also catches what a shared
    // library writes by its own means. The duplicate keeps the original open so that it can be
    // restored.
    const int saved = ::dup(2);
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 2);
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(out);
    ::close(saved);
    return read(file);
}

// Generating the models means running external programs, so it is done once for a suite and the
// tests share the directory. Tests that need a damaged or differently named model write new files
// and leave the shared ones alone. A suite derived from this one runs the same set-up again and
// gets a directory of its own.
struct EnginesTest : ::testing::Test {
    // A pointer, because the directory has to appear and vanish with the suite and not with the
    // program or a single test.
    static inline testing::TempDir* dir = nullptr;
    static void SetUpTestSuite() {
        dir = new testing::TempDir("kestrane-speech");
        ASSERT_TRUE(run(std::string(KESTRANE_WHISPER_WRITER) + " '" + (dir->path() / "multilingual.bin").string() + "'"));
        ASSERT_TRUE(run(std::string(KESTRANE_WHISPER_WRITER) + " '" + (dir->path() / "english.bin").string() +
                        "' --english-only"));
        fs::create_directories(dir->path() / "streaming");
        ASSERT_TRUE(run("/usr/bin/python3 " + std::string(KESTRANE_SOURCE_DIR) +
                        "/tests/fixtures/dictation/make_streaming_model.py '" + (dir->path() / "streaming").string() + "'"));
    }
    static void TearDownTestSuite() {
        delete dir;
        // Cleared so that the next suite that uses this set-up starts from null.
        dir = nullptr;
    }
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
};

TEST_F(EnginesTest, WhisperLoadsRefusesAndTranscribes) {
    auto library = make_whisper_cpp_library();
    // Silenced before the loads below, since two of them are meant to fail.
    library->silence();
    std::ofstream(dir->path() / "garbage.bin") << std::string(100'000, 'g');
    EXPECT_EQ(load_whisper_model(*library, dir->path() / "garbage.bin").error(),
              "Cannot load model; verify installation and available memory");
    // This file is a well-formed model, so it gets past the check that stops the garbage file and
    // is refused for its language support, with a message of its own.
    EXPECT_EQ(load_whisper_model(*library, dir->path() / "english.bin").error(),
              "An English-only model cannot replace the multilingual model");
    auto context = load_whisper_model(*library, dir->path() / "multilingual.bin");
    ASSERT_TRUE(context) << context.error();
    auto state = new_decoding_state(**context);
    ASSERT_TRUE(state);
    const std::vector<float> speech = testing_audio::spoken(dir->path(), "The quick brown fox jumps over the lazy dog.", 16'000);
    // More than one second of audio shows that the speech synthesis produced a sentence before
    // anything is decoded.
    ASSERT_GT(speech.size(), 16'000u);
    DictationJob job(clock, "recording", std::nullopt);
    auto text = transcribe_samples(**context, **state, job, speech, "en");
    // With random weights the words mean nothing, so only the success of the call is checked.
    EXPECT_TRUE(text) << text.error();
    EXPECT_EQ(transcribe_samples(**context, **state, job, speech, "qq").error(),
              "Unsupported language; use auto detection or a Whisper language code");
    // Cancelling comes last because every call here shares the one job, and after this a
    // transcription with it ends as cancelled.
    cancel_dictation(job);
    EXPECT_EQ(transcribe_samples(**context, **state, job, speech, "").error(), "Cancelled");
}

// The library is handed a C struct that this program declares for itself, so a field at the wrong
// offset would be misread without any error. The test gives fields distinctive values, has the
// library print the configuration as it understood it, and looks for each value under its name.
TEST_F(EnginesTest, SherpaReadsOurConfigurationLayoutExactly) {
    const fs::path m = dir->path() / "streaming";
    // The paths are filled by position, so the order of kStreamingFileNames has to match the order
    // of the members.
    StreamingModelPaths paths{(m / kStreamingFileNames[0]).string(), (m / kStreamingFileNames[1]).string(),
                              (m / kStreamingFileNames[2]).string(), (m / kStreamingFileNames[3]).string()};
    SherpaOnnxOnlineRecognizerConfig config = sherpa_recognizer_config(paths);
    // Debug output makes the library print its configuration to standard error, where the capture
    // below picks it up.
    config.model_config.debug = 1;
    config.model_config.num_threads = 3;
    // The fractions here are exact in binary, so they print without rounding and can be searched
    // for as text.
    config.rule1_min_trailing_silence = 2.5f;
    config.rule2_min_trailing_silence = 1.25f;
    config.rule3_min_utterance_length = 17.0f;
    config.max_active_paths = 5;
    config.hotwords_score = 1.75f;
    config.blank_penalty = 0.375f;
    const auto api = sherpa_onnx_api();
    ASSERT_TRUE(api) << api.error();
    const SherpaOnnxOnlineRecognizer* recognizer = nullptr;
    // The recogniser is assigned through the reference capture, because captured_stderr returns
    // only the text.
    const std::string dump = captured_stderr(dir->path() / "dump.txt", [&] { recognizer = (*api)->create_online_recognizer(&config); });
    ASSERT_NE(recognizer, nullptr) << dump;
    (*api)->destroy_online_recognizer(recognizer);
    // Names are matched together with their values where the name is unique. The first endpoint
    // rule is matched from its own name on, which ties 2.5 to rule 1.
    for (const std::string& expected :
         {std::string("encoder=\"") + paths.encoder, std::string("tokens=\"") + paths.tokens, std::string("num_threads=3"),
          std::string("provider=\"cpu\""), std::string("rule1=EndpointRule(must_contain_nonsilence=False, min_trailing_silence=2.5"),
          std::string("min_trailing_silence=1.25"), std::string("min_utterance_length=17"), std::string("max_active_paths=5"),
          std::string("hotwords_score=1.75"), std::string("decoding_method=\"greedy_search\""), std::string("blank_penalty=0.375")})
        EXPECT_NE(dump.find(expected), std::string::npos) << expected << "\n" << dump;
}

// Linux lists a process's mapped files in /proc/self/maps, one mapping to a line. The match is on
// part of the line, so a name without its version suffix, such as libonnxruntime, is enough.
bool mapped(std::string_view library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

// A program that never dictates never maps the streaming library nor onnxruntime: they
// are opened with the first recogniser. Once opened they stay mapped for the process's life,
// and an earlier test of this program may have opened them, so the check runs in a process
// that starts anew (the death test's threadsafe style runs the program again for it).
TEST_F(EnginesTest, SherpaIsMappedOnlyOnceARecogniserIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The new process's models go with it; its destructors do not run.
    const auto end = [](int code, const std::string& why) {
        // The exit code only says that a step failed; the reason printed here says which one.
        if (!why.empty()) std::fprintf(stderr, "%s\n", why.c_str());
        // Deleted by hand because _Exit runs neither destructors nor the suite's tear-down.
        delete dir;
        std::_Exit(code);
    };
    // Stands in for the check of each model file and accepts them all, as the generated files
    // match no published digest.
    const auto pass = [](const fs::path&, std::size_t) { return std::expected<void, std::string>(); };
    // The mapping is looked at three times: at the start, after the engine object is made, and
    // after the recogniser is created. Only the last may find the library.
    EXPECT_EXIT(
        {
            if (mapped(kSherpaLibraryName) || mapped("libonnxruntime")) end(1, "mapped before anything dictated");
            auto library = make_sherpa_onnx_library();
            if (mapped(kSherpaLibraryName)) end(1, "mapped once the engine was made, before a recogniser");
            auto recognizer = create_streaming_recognizer(*library, dir->path() / "streaming", pass);
            if (!recognizer) end(1, recognizer.error());
            if (!mapped(kSherpaLibraryName) || !mapped("libonnxruntime")) end(1, "not mapped with the recogniser");
            if (std::string((*sherpa_onnx_api())->get_version_str()).empty()) end(1, "no version");
            end(0, "");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SherpaLoader, LooksBesideTheProgramThenInTheBuildAndSaysWhyAFileIsRefused) {
    const auto candidates = sherpa_library_candidates("/opt/corvane");
    // The entries are indexed below, so a wrong count has to stop the test first.
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], fs::path("/opt/corvane") / kSherpaLibraryName);
    EXPECT_EQ(candidates[1].filename(), kSherpaLibraryName);
    EXPECT_TRUE(fs::exists(candidates[1])) << candidates[1];
    // Without a program directory only the build's copy is left to try.
    EXPECT_EQ(sherpa_library_candidates("").size(), 1u);
    testing::TempDir temp("kestrane-sherpa-loader");
    const fs::path bogus = temp.path() / kSherpaLibraryName;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(bogus) << "not a library";
    const auto refused = load_sherpa_onnx_api(bogus);
    ASSERT_FALSE(refused);
    // The message has to contain the full path, so that a reader can tell which candidate was
    // refused.
    EXPECT_NE(refused.error().find(bogus.string()), std::string::npos) << refused.error();
    // A real library without the recogniser's functions is refused by the first one missing.
    const auto other = load_sherpa_onnx_api("libz.so.1");
    ASSERT_FALSE(other);
    EXPECT_NE(other.error().find("SherpaOnnxGetVersionStr"), std::string::npos) << other.error();
}

// The streaming library stays mapped through the exit's static destructors, as whisper's and
// the WebRTC stack's do: the dictation thread may still be decoding with it then. The check
// is registered before the library is opened, so it runs after every destructor the
// opening registered.
TEST(SherpaLoaderDeathTest, TheLibraryStaysMappedWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto candidates = sherpa_library_candidates("");
    ASSERT_EQ(candidates.size(), 1u);
    // The exit code tells the outcomes apart: 0 when the library is still mapped in the exit
    // handler, 3 when it is gone by then, and 2 when it was mapped too early or could not be
    // loaded. The child has to leave through std::exit, since _Exit would skip the handler.
    EXPECT_EXIT(
        {
            std::atexit([] { std::_Exit(mapped(kSherpaLibraryName) ? 0 : 3); });
            if (mapped(kSherpaLibraryName) || !load_sherpa_onnx_api(candidates[0]) || !mapped(kSherpaLibraryName))
                std::_Exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(EnginesTest, SherpaRecognisesAStreamAndRefusesAGarbageEncoder) {
    auto library = make_sherpa_onnx_library();
    auto pass = [](const fs::path&, std::size_t) { return std::expected<void, std::string>(); };
    auto recognizer = create_streaming_recognizer(*library, dir->path() / "streaming", pass);
    ASSERT_TRUE(recognizer) << recognizer.error();
    LiveAudioBuffer buffer;
    ASSERT_TRUE(buffer.push_samples(testing_audio::spoken(dir->path(), "Hello there, streaming recogniser.", 16'000)));
    // All the audio is pushed and the recording ended before recognition starts, so the call can
    // drain the buffer and return without a second thread feeding it.
    buffer.finish_recording(std::nullopt);
    DictationJob job(clock, "recording", std::nullopt);
    auto text = run_streaming_recognition(**recognizer, buffer, job);
    // Random weights may produce no words at all, so that one error is as good as a text. Any
    // other error fails the test.
    EXPECT_TRUE(text || text.error() == "No speech recognized") << text.error();

    const fs::path broken = dir->path() / "broken";
    fs::create_directories(broken);
    // All the files are copied and only the encoder is then overwritten, so nothing else can
    // explain the refusal.
    for (std::string_view name : kStreamingFileNames) fs::copy_file(dir->path() / "streaming" / name, broken / name);
    std::ofstream(broken / kStreamingFileNames[0], std::ios::trunc) << std::string(4096, 'x');
    // The file check passed in accepts everything, so the refusal comes from the library's own
    // attempt to read the encoder.
    EXPECT_EQ(create_streaming_recognizer(*library, broken, pass).error(), "Cannot initialize streaming speech recognition");
}

// The worker with the real libraries, the generated models installed under their catalogue
// names and digests, and a fake microphone playing a spoken sentence.
struct RealWorkerTest : EnginesTest {
    // The suite shares one directory, and the test's name keeps each test's settings and models
    // apart. The initialiser may use dir because the suite's set-up runs before any fixture is
    // constructed.
    fs::path folder = dir->path() / ("dictation-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::shared_ptr<fakes::FakeAudioHost> audio = std::make_shared<fakes::FakeAudioHost>();
    std::shared_ptr<fakes::Microphone> mic = std::make_shared<fakes::Microphone>();
    std::unique_ptr<DictationService> service;
    // Guards lines, which the service's callback appends to while a test may be reading.
    std::mutex mutex;
    std::vector<std::string> lines;

    // Puts the settings and models in the folder before the service is created, because the
    // service loads from that folder, and returns once it reports itself loaded. Being a void
    // helper, a failed assertion here ends only the helper and not the calling test.
    void start(const std::string& settings) {
        fs::create_directories(folder);
        std::ofstream(folder / "settings.json") << settings;
        DictationConfig config;
        config.clock = clock;
        config.folder = [this] { return std::expected<fs::path, std::string>(folder); };
        config.engines = {make_whisper_cpp_library(), make_sherpa_onnx_library()};
        config.audio = audio;
        config.sources = default_model_sources();
        // Both download bases point at the local machine, so no model is fetched from a public
        // server.
        config.sources.whisper.base = config.sources.streaming.base = "https://127.0.0.1:9/none";
        const std::string model = read(dir->path() / "multilingual.bin");
        fs::copy_file(dir->path() / "multilingual.bin", folder / "ggml-base.bin");
        // Size and digest are taken from the generated file itself, so the catalogue entry matches
        // what is installed under that name.
        config.sources.whisper.files = {{"ggml-base.bin", json::sha256_hex(model), model.size()}};
        // The default entries describe other files, so they are replaced by one for each generated
        // file.
        config.sources.streaming.files.clear();
        for (std::string_view name : kStreamingFileNames) {
            fs::copy_file(dir->path() / "streaming" / name, folder / name);
            const std::string content = read(folder / name);
            config.sources.streaming.files.push_back({std::string(name), json::sha256_hex(content), content.size()});
        }
        config.err_line = [this](std::string_view l) {
            std::lock_guard lock(mutex);
            lines.emplace_back(l);
        };
        // Stereo 16-bit audio at 48 kHz makes the recording pass through both the mono mix and the
        // resampler before an engine sees it.
        mic->config = {2, 48'000, SampleFormat::I16};
        // The sentence is synthesised at the microphone's own rate; another rate would change its
        // speed and pitch.
        mic->mono = testing_audio::spoken(dir->path(), "Please write a short note about the weather today.", 48'000);
        ASSERT_FALSE(mic->mono.empty());
        audio->microphones = {mic};
        audio->default_microphone = mic;
        service = std::make_unique<DictationService>(std::move(config));
        ASSERT_TRUE(eventually([&] { return service->loaded(); }));
    }
};

TEST_F(RealWorkerTest, WhisperDictationEndsDoneWithTheLibrarysText) {
    start("{}");
    auto job = service->start_dictation();
    ASSERT_TRUE(job) << job.error();
    // The sentence plays in real time; stop once it has been heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(mic->mono.size() * 1000 / 48'000 + 300));
    request_stop(**job);
    // Stopping only asks for the end: the job stays busy while the recorded audio is transcribed.
    ASSERT_TRUE(eventually([&] { return !is_busy_state(job_status(**job).state); }));
    const DictationStatus done = job_status(**job);
    // Either ending shows that the worker ran through to its result; which one occurs depends on
    // the random weights.
    EXPECT_TRUE(done.state == "done" || done.message == "No speech recognized. Check your microphone and try again")
        << done.state << ": " << done.message;
}

TEST_F(RealWorkerTest, StreamingDictationPublishesDraftsThenTheFinalText) {
    // The settings file chooses the streaming engine, as no call in this test does.
    start("{\"engine\":\"streaming-en\",\"engine_defaults_revision\":1}");
    auto job = service->start_dictation();
    ASSERT_TRUE(job) << job.error();
    std::vector<DictationStatus> seen;
    // The loop below samples the status while the sentence plays, for the same length of time as
    // in the test above.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(mic->mono.size() * 1000 / 48'000 + 300);
    while (std::chrono::steady_clock::now() < until) {
        const DictationStatus s = job_status(**job);
        // Keeps a status only when it differs from the last one kept, so the list holds the
        // changes and not one entry for each poll.
        if (seen.empty() || !(seen.back() == s)) seen.push_back(s);
        std::this_thread::sleep_for(5ms);
    }
    request_stop(**job);
    ASSERT_TRUE(eventually([&] { return !is_busy_state(job_status(**job).state); }));
    const DictationStatus final = job_status(**job);
    EXPECT_TRUE(final.state == "done" || final.message == "No speech recognized") << final.message;
    // A draft is a non-empty detail published while the job is still recording.
    const bool drafts = std::any_of(seen.begin(), seen.end(), [](const DictationStatus& s) {
        return s.state == "recording" && s.detail && !s.detail->empty();
    });
    // Drafts are required only of a job that ended as done, since a run that recognised nothing
    // had none to show.
    EXPECT_TRUE(drafts || final.state != "done") << "a done transcript grew through recording drafts";
    // The service is still alive here and may add a line, so the list is read under the lock.
    std::lock_guard lock(mutex);
    // Shows that the streaming model really was loaded, which the lenient check of the final state
    // cannot do.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Dictation streaming: model ready"), lines.end());
}

}  // namespace
}  // namespace kestrane::dictation
