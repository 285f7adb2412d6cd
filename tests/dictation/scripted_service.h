// The dictation service over scripted engines, a fake microphone and a test clock, in a
// temporary dictation folder with a verified stand-in for the base model.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "dictation/fakes.h"
#include "dictation/service.h"
#include "json/digest.h"
#include "support/temp_dir.h"

namespace kestrane::dictation {

using namespace std::chrono_literals;

// Polls f every 5 ms in real time, whatever the test clock says. The last call after the deadline
// counts a condition that came true during the final sleep. f can run many times, so a predicate
// that starts something must return true as soon as it has succeeded, or it would start it again.
template <class F>
bool eventually(F f, std::chrono::milliseconds bound = 10s) {
    const auto give_up = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < give_up) {
        if (f()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return f();
}

// The scripts, the clock and the microphone are shared with the fakes inside the service, so a
// test can change or read them while it runs. service is the last member and its reference is
// dropped first, while the folder, the mutex and the lines that its callbacks reach through this
// still exist.
struct ScriptedService {
    testing::TempDir dir;
    std::filesystem::path folder = dir / "dictation";
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    std::shared_ptr<fakes::WhisperScript> whisper = std::make_shared<fakes::WhisperScript>();
    std::shared_ptr<fakes::StreamScript> streaming = std::make_shared<fakes::StreamScript>();
    std::shared_ptr<fakes::FakeAudioHost> audio = std::make_shared<fakes::FakeAudioHost>();
    std::shared_ptr<fakes::Microphone> mic = std::make_shared<fakes::Microphone>();
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // start() takes the expected digest and size from this string, while prepare() writes it to
    // disk; a test that overwrites the file therefore makes the check fail.
    std::string model = "a tiny stand-in for a model";
    // Has to be set before start(), which is where the files are written.
    bool streaming_files = false;
    std::shared_ptr<DictationService> service;

    // The folder with the model and the microphone's speech; start() then starts the service.
    void prepare() {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "ggml-base.bin") << model;
        mic->mono = fakes::tone(2.0, mic->config.rate);
        mic->speed = 4.0;
        audio->microphones = {mic};
        audio->default_microphone = mic;
    }
    void start() {
        DictationConfig config;
        config.clock = clock;
        config.folder = [this] { return std::expected<std::filesystem::path, std::string>(folder); };
        config.engines = {std::make_shared<fakes::FakeWhisper>(whisper), std::make_shared<fakes::FakeStreaming>(streaming)};
        config.audio = audio;
        config.sources = default_model_sources();
        config.sources.whisper.files = {{"ggml-base.bin", json::sha256_hex(model), model.size()},
                                        {"ggml-small.bin", std::string(64, '0'), 10}};
        // No test reaches the public host: a closed loopback port stands for it.
        config.sources.whisper.base = config.sources.streaming.base = "https://127.0.0.1:9/none";
        config.sources.streaming.files.clear();
        // The digests are listed whether or not the files are written, so with streaming_files
        // false the service knows the names but finds nothing in the folder.
        for (std::string_view name : kStreamingFileNames) {
            const std::string content = "streaming file " + std::string(name);
            if (streaming_files) std::ofstream(folder / std::string(name)) << content;
            config.sources.streaming.files.push_back({std::string(name), json::sha256_hex(content), content.size()});
        }
        config.err_line = [this](std::string_view l) {
            std::lock_guard lock(lines_mutex);
            lines.emplace_back(l);
        };
        config.loops = {1ms, 1ms};
        config.queue_poll = 5ms;
        service = std::make_shared<DictationService>(std::move(config));
        // Tests may rely on the service having loaded once start() returns. A failed ASSERT here
        // leaves only start(), not the test that called it.
        ASSERT_TRUE(eventually([&] { return service->loaded(); }));
    }
    // Matches the beginning only, so a line that ends in a varying value, such as audio_ms=, can
    // still be found.
    bool has_line(std::string_view prefix) {
        std::lock_guard lock(lines_mutex);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    }
    // Waits for some transcript before asking for the stop, so the job has heard speech by then.
    // It suits only jobs that produce a detail: one that fails earlier would use up the whole
    // bound. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    DictationStatus finish(const JobPtr& job) {
        EXPECT_TRUE(eventually([&] { return job_status(*job).detail.has_value(); })) << job_status(*job).message;
        request_stop(*job);
        EXPECT_TRUE(eventually([&] { return !is_busy_state(job_status(*job).state); }));
        return job_status(*job);
    }
};

// SetUp only prepares the folder and microphone; each test calls start() itself, after it has
// placed its own settings, model file or script.
struct ScriptedServiceTest : ::testing::Test, ScriptedService {
    void SetUp() override { prepare(); }
};

}  // namespace kestrane::dictation
