// The dictation service and its worker thread with scripted engines and a fake microphone:
// one job at a time, engines kept between jobs and released after 30 idle seconds,
// models checked before any library sees them, preferences saved by the worker.
#include "dictation/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "dictation/fakes.h"
#include "dictation/scripted_service.h"
#include "json/digest.h"
#include "support/temp_dir.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ServiceTest = ScriptedServiceTest;

// Follows one live dictation from the ready status through the busy slot, the transcript and the
// requested stop to the moment the slot is free again.
TEST_F(ServiceTest, AMicrophoneDictationEndsDoneWithTheLiveTranscript) {
    start();
    EXPECT_EQ(service->service_status(), new_dictation_status("ready", "CPU \xC2\xB7 speech recognition ready"));
    auto job = service->start_dictation();
    ASSERT_TRUE(job) << job.error();
    // Dictations and model installations share one busy slot, so both are refused with the same
    // error while the first job runs.
    EXPECT_EQ(service->start_dictation().error(), kServiceBusy);
    EXPECT_EQ(service->start_model_installation("base").error(), kServiceBusy);
    const DictationStatus done = finish(*job);
    EXPECT_EQ(done.state, "done") << done.message;
    ASSERT_TRUE(done.detail);
    // rfind with position 0 is a prefix test. The number after "heard " depends on how much audio
    // the engine had been given, so it is left open.
    EXPECT_EQ(done.detail->rfind("heard ", 0), 0u) << *done.detail;
    EXPECT_TRUE(has_line("Dictation capture: started rate=48000 channels=2 format=i16"));
    EXPECT_TRUE(has_line("Dictation capture: stopped reason=requested audio_ms="));
    EXPECT_TRUE(eventually([&] { return service->service_status().message == "CPU \xC2\xB7 multilingual Whisper"; }));
    // The slot can stay taken for a moment after the job has left its busy state, so a refused
    // start is tried again. The check on next keeps the predicate from starting a second job once
    // one has been accepted.
    auto next = service->start_dictation();
    ASSERT_TRUE(eventually([&] {
        if (!next) next = service->start_dictation();
        return next.has_value();
    })) << "the lease was released";
}

// An engine that throws ends its job with an error: the microphone is stopped and its
// thread joined, and the service takes the next dictation.
TEST_F(ServiceTest, AnEngineThatThrowsEndsItsJobAndStopsTheMicrophone) {
    // The flag is read inside the engine's callback and changed by the test thread, hence the
    // atomic. The lambda holds its own reference, so the flag lives as long as the script that
    // uses it.
    auto throwing = std::make_shared<std::atomic<bool>>(true);
    whisper->segments = [throwing](std::span<const float> s) -> std::vector<std::pair<std::string, float>> {
        if (throwing->load()) throw std::runtime_error("engine fault");
        return {{" heard " + std::to_string(s.size()), 0.0f}};
    };
    start();
    auto job = service->start_dictation();
    ASSERT_TRUE(job) << job.error();
    // finish() would not do here, since it waits for a detail and this job fails before it has
    // any.
    ASSERT_TRUE(eventually([&] { return !is_busy_state(job_status(**job).state); })) << job_status(**job).message;
    EXPECT_EQ(job_status(**job).state, "error");
    // The user sees a fixed sentence; the text of the exception, "engine fault", does not reach
    // the job's message.
    EXPECT_EQ(job_status(**job).message, "Speech recognition failed; try again");
    EXPECT_TRUE(has_line("Dictation capture: stopped reason=requested"));
    throwing->store(false);
    // A default-constructed expected would hold a null job and count as success, so it begins as
    // an error. The predicate assigns to it, which keeps the job from the attempt that succeeded.
    std::expected<JobPtr, std::string> next = std::unexpected(std::string());
    ASSERT_TRUE(eventually([&] { return (next = service->start_dictation()).has_value(); }));
    EXPECT_EQ(finish(*next).state, "done");
}

// The microphone's queue holds seconds of audio: three seconds that arrive before the
// capture takes any (the capture thread held back on a loaded machine) are all taken.
TEST_F(ServiceTest, SecondsOfAudioThatArriveAtOnceFitTheCaptureQueue) {
    mic->burst_blocks = 300;
    start();
    auto job = service->start_dictation();
    ASSERT_TRUE(job) << job.error();
    const DictationStatus done = finish(*job);
    EXPECT_EQ(done.state, "done") << done.message;
}

TEST_F(ServiceTest, TheEngineStaysLoadedUntilMoreThanThirtyIdleSeconds) {
    start();
    // The second round may find the slot still taken by the first, so starting is retried. Both
    // rounds must end done for the load count below to mean reuse.
    for (int round = 0; round < 2; ++round) {
        std::expected<JobPtr, std::string> job = std::unexpected(std::string());
        ASSERT_TRUE(eventually([&] { return (job = service->start_dictation()).has_value(); }));
        EXPECT_EQ(finish(*job).state, "done");
    }
    EXPECT_EQ(whisper->loads, 1) << "the second dictation reused the loaded model";
    // This message shows that the worker has finished with the job. Only then is the clock moved,
    // because idle time runs on the test clock and an advance during the job would not count as
    // idle.
    ASSERT_TRUE(eventually([&] { return service->service_status().message == "CPU \xC2\xB7 multilingual Whisper"; }));
    std::this_thread::sleep_for(50ms);
    clock->advance(30s);
    // That nothing happens cannot be polled for, so the worker gets 100 ms of real time, twenty of
    // its 5 ms polls, in which a release that came too early would show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(whisper->releases, 0) << "exactly 30 idle seconds keep the engine";
    // Takes the idle time to 30.1 seconds, just past the limit.
    clock->advance(100ms);
    EXPECT_TRUE(eventually([&] { return whisper->releases == 1; }));
}

TEST_F(ServiceTest, OnlyAVerifiedModelReachesTheLibrary) {
    // Opening the stream empties the file, leaving 9 bytes where the configuration expects the 27
    // bytes of model and their digest.
    std::ofstream(folder / "ggml-base.bin") << "truncated";
    start();
    // The start itself succeeds: the model is checked within the job, so the failure arrives as
    // the job's state and as a log line, with no load attempted.
    auto job = service->start_dictation();
    ASSERT_TRUE(job);
    ASSERT_TRUE(eventually([&] { return job_status(**job).state == "error"; }));
    EXPECT_EQ(job_status(**job).message, "Model is incomplete. Reinstall it from Voice settings");
    EXPECT_EQ(whisper->loads, 0);
    EXPECT_TRUE(has_line("Dictation failed: Model is incomplete. Reinstall it from Voice settings"));
}

TEST_F(ServiceTest, StreamingEnglishRefusesOtherLanguagesAndPublishesDrafts) {
    // Revision 1 matters here: without it the record reads as revision 0, and migration would put
    // Whisper back in place of the streaming engine.
    std::ofstream(folder / "settings.json")
        << "{\"engine\":\"streaming-en\",\"engine_defaults_revision\":1,\"language\":\"de\"}";
    streaming_files = true;
    start();
    EXPECT_EQ(service->current_preferences().engine, "streaming-en");
    // The language conflict is also found by the job and not by start_dictation, which still
    // returns a job.
    auto refused = service->start_dictation();
    ASSERT_TRUE(refused);
    ASSERT_TRUE(eventually([&] { return job_status(**refused).state == "error"; }));
    EXPECT_EQ(job_status(**refused).message,
              "Streaming English is selected. Choose Whisper multilingual in Voice settings for this language");
    Preferences english = service->current_preferences();
    english.language = "en";
    // Retried until the service accepts the change, since the refused job may not have been wound
    // up yet.
    ASSERT_TRUE(eventually([&] { return service->apply_voice_preferences(english).has_value(); }));
    std::expected<JobPtr, std::string> job = std::unexpected(std::string());
    ASSERT_TRUE(eventually([&] { return (job = service->start_dictation()).has_value(); }));
    const DictationStatus done = finish(*job);
    EXPECT_EQ(done.state, "done") << done.message;
    EXPECT_EQ(done.detail->rfind("alpha beta", 0), 0u) << *done.detail;
    // The engine was created once, for the English job alone, and neither job fell back to
    // Whisper.
    EXPECT_EQ(streaming->creates, 1);
    EXPECT_TRUE(has_line("Dictation streaming: model ready"));
    EXPECT_EQ(whisper->loads, 0);
}

TEST_F(ServiceTest, PreferencesAreSavedByTheWorkerAndRefusalsChangeNothing) {
    start();
    Preferences p = service->current_preferences();
    p.push_key = "F9";
    // Success means that the preferences were accepted, not that they are on disk; the worker
    // writes them later, so the file is waited for. Saving ends with a rename, so once the name
    // exists its content is complete.
    ASSERT_TRUE(service->apply_voice_preferences(p));
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "settings.json"); }));
    EXPECT_EQ(load_voice_settings(folder).preferences.push_key, "F9");
    Preferences bad = p;
    bad.language = "EN";
    // An invalid record is refused in the call itself, and the preferences in force still carry F9
    // from the accepted change.
    EXPECT_EQ(service->apply_voice_preferences(bad).error(), kLanguageHint);
    EXPECT_EQ(service->current_preferences(), p);
    p.enabled = false;
    ASSERT_TRUE(service->apply_voice_preferences(p));
    // Dictation that is switched off is refused at once, without creating a job.
    EXPECT_EQ(service->start_dictation().error(), kEnableDictation);
}

TEST_F(ServiceTest, AnUnusableSettingsFileKeepsViewersOutUntilTheNextSave) {
    std::ofstream(folder / "settings.json") << "{not json";
    start();
    // The argument of dictation_available is true for a viewer. While the file cannot be used,
    // viewers are kept out but dictation at the machine itself goes on.
    EXPECT_TRUE(service->settings_file_unusable());
    EXPECT_FALSE(service->dictation_available(true));
    EXPECT_TRUE(service->dictation_available(false));
    Preferences p = service->current_preferences();
    // Loading an unusable file turns allow_remote off, so the record has to switch it on again
    // before it is saved.
    p.allow_remote = true;
    ASSERT_TRUE(service->apply_voice_preferences(p));
    // The flag clears only when the worker has saved the new file, so it is waited for and not
    // read straight after the call.
    ASSERT_TRUE(eventually([&] { return !service->settings_file_unusable(); }));
    EXPECT_TRUE(service->dictation_available(true));
}

TEST_F(ServiceTest, ApplyingPreferencesCancelsTheRunningJob) {
    start();
    auto job = service->start_dictation();
    ASSERT_TRUE(job);
    // Applying cancels the job even when nothing has changed, and the job is already cancelled
    // when the call returns.
    ASSERT_TRUE(service->apply_voice_preferences(service->current_preferences()));
    EXPECT_EQ(job_status(**job).state, "cancelled");
    EXPECT_TRUE(eventually([&] { return service->start_dictation().error() != kServiceBusy; }));
}

// A viewer's whole recording: at most 60 seconds; a refusal frees the busy slot at once, an
// accepted one is transcribed by the worker and the samples wiped.
TEST_F(ServiceTest, AViewersRecordingOfAtMostSixtySecondsIsTranscribed) {
    start();
    // begin_job returns the job together with its hold on the busy slot. The hold is moved into
    // submit_viewer_recording, so a refusal there gives the slot back without further action by
    // the caller.
    auto over = service->begin_job("recording", 360s);
    ASSERT_TRUE(over) << over.error();
    // One sample more than 60 seconds at 16,000 samples a second, that is 960,001.
    std::vector<float> samples(kMaxRecordingSamples + 1, 0.1f);
    EXPECT_EQ(service->submit_viewer_recording(std::move(over->second), Samples(std::move(samples)), "").error(),
              "Audio exceeds the 60-second limit");
    auto job = service->begin_job("recording", 360s);
    ASSERT_TRUE(job) << "the refusal freed the busy slot";
    // Exactly at the limit: 60 x 16,000 = 960,000 samples, which must be accepted.
    std::vector<float> speech = fakes::tone(60.0, 16'000);
    ASSERT_EQ(speech.size(), kMaxRecordingSamples);
    ASSERT_TRUE(service->submit_viewer_recording(std::move(job->second), Samples(std::move(speech)), "de"));
    ASSERT_TRUE(eventually([&] { return !is_busy_state(job_status(*job->first).state); }));
    const DictationStatus done = job_status(*job->first);
    EXPECT_EQ(done.state, "done") << done.message;
    // The number is the count of samples given to the engine, so nothing was cut off or added.
    EXPECT_EQ(done.detail, "heard 960000");
}

}  // namespace
}  // namespace kestrane::dictation
