// Dictation's hot paths: verifying a downloaded model before every load, bringing a 48 kHz
// stereo microphone down to 16 kHz mono, a frame of eight microphone controls with the Voice
// settings window open, one Whisper pass over an 8-second window, and a viewer's upload of
// 8,192-byte chunks into the host's dictation session.
//
// The Whisper pass needs a model: set KESTRANE_BENCH_WHISPER_MODEL to a file written by
// kestrane_whisper_model_writer (--tiny-shape gives the real tiny model's shape).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "dictation/audio.h"
#include "dictation/capture.h"
#include "dictation/model.h"
#include "dictation/peer.h"
#include "dictation/service.h"
#include "json/base64.h"
#include "json/digest.h"
#include "dictation/transcribe.h"
#include "dictation/view/controls_view.h"
#include "dictation/whisper/whisper_engine.h"
#include "json/sha256.h"
#include "platform/clock.h"

namespace {

using namespace kestrane::dictation;
namespace fs = std::filesystem;

// The size of the published small model; written once, then read from the page cache.
void BM_VerifyModelFile(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / "kestrane-bench-model.bin";
    const std::uint64_t size = 487'601'967;
    if (!fs::exists(path) || fs::file_size(path) != size) {
        std::ofstream out(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937 gen(1);
        for (char& c : block) c = static_cast<char>(gen());
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    std::string digest;
    {
        kestrane::json::Sha256 hash;
        std::ifstream in(path, std::ios::binary);
        std::vector<char> block(1 << 20);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
            hash.update(std::string_view(block.data(), static_cast<std::size_t>(in.gcount())));
        digest = hash.hex();
    }
    const ModelFile entry{"kestrane-bench-model.bin", digest, size};
    auto clock = std::make_shared<kestrane::platform::SystemClock>();
    for (auto _ : state) {
        DictationJob job(clock, "verifying", std::nullopt);
        if (!verify_model_file(path, entry, job)) state.SkipWithError("verification failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_VerifyModelFile)->Unit(benchmark::kMillisecond)->Iterations(3);

// One second of 48 kHz stereo signed 16-bit audio in 10 ms buffers, mixed and resampled.
void BM_Resample48kStereoSecond(benchmark::State& state) {
    const InputConfiguration config{2, 48'000, SampleFormat::I16};
    std::vector<std::int16_t> buffer(480 * 2);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::int16_t>(8000 * std::sin(0.01 * i));
    auto resampler = Resampler::create(48'000);
    std::vector<float> out;
    out.reserve(4096);
    for (auto _ : state) {
        for (int b = 0; b < 100; ++b) {
            mix_to_mono(std::as_bytes(std::span(buffer)), config, [&](std::vector<float>&& mono) {
                (void)resampler->process(mono, out);
                return true;
            });
            out.clear();
        }
        benchmark::ClobberMemory();
    }
    // Items are seconds of audio: items per second is the real-time factor.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Resample48kStereoSecond)->Unit(benchmark::kMicrosecond);

// A frame of eight composers' microphone controls with the Voice settings window open.
void BM_FrameWithEightControlsAndVoiceSettings(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1380, 850);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    DictationUi ui;
    ui.settings_open = true;
    std::vector<std::string> drafts(8, "A draft prompt");
    double now = 0;
    for (auto _ : state) {
        begin_dictation_frame(ui, now += 0.016);
        attach_dictation_ui(&ui);
        ImGui::NewFrame();
        ImGui::Begin("consoles");
        for (std::size_t i = 0; i < drafts.size(); ++i) {
            const float top = 10.0f + 90.0f * static_cast<float>(i);
            show_dictation_controls(drafts[i], local_dictation_target(1, i + 1, kAgentPromptInput, 1), true, i == 0,
                                    ImRect(ImVec2(10, top), ImVec2(400, top + 80)));
        }
        ImGui::End();
        show_voice_settings_window(ui);
        ImGui::Render();
        end_frame_dictation_check(ui);
        attach_dictation_ui(nullptr);
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_FrameWithEightControlsAndVoiceSettings)->Unit(benchmark::kMicrosecond);

// One Whisper pass over an 8-second window with two threads.
void BM_TranscribeEightSecondWindow(benchmark::State& state) {
    const char* model = std::getenv("KESTRANE_BENCH_WHISPER_MODEL");
    if (!model) {
        state.SkipWithError("set KESTRANE_BENCH_WHISPER_MODEL to a generated model");
        return;
    }
    auto library = make_whisper_cpp_library();
    library->silence();
    auto context = library->load(model);
    if (!context) {
        state.SkipWithError("the model did not load");
        return;
    }
    auto whisper_state = context->new_state();
    std::vector<float> window(kWindowSamples);
    for (std::size_t i = 0; i < window.size(); ++i) window[i] = 0.3f * std::sin(0.03f * static_cast<float>(i));
    WhisperParams params;
    params.threads = 2;
    params.language = "en";
    for (auto _ : state) benchmark::DoNotOptimize(whisper_state->full(params, window));
    // Items are seconds of audio: items per second below 1 means slower than real time.
    state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_TranscribeEightSecondWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

// A viewer's buffered upload of almost 60 seconds: each packet is checked, read, decoded and
// placed by the connection's session (its begin and cancel included in the time).
void BM_ViewerUploadChunks(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "kestrane-bench-dictation";
    fs::create_directories(folder);
    DictationConfig config;
    config.clock = std::make_shared<kestrane::platform::SystemClock>();
    config.folder = [folder] { return std::expected<fs::path, std::string>(folder); };
    auto service = std::make_shared<DictationService>(std::move(config));
    while (!service->loaded()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::optional<DictationPeerSession> session;
    const std::string id = "0123456789abcdef0123456789abcdef";
    constexpr std::size_t kChunks = 234;
    std::vector<std::string> chunks;
    std::mt19937 gen(3);
    for (std::size_t c = 0; c < kChunks; ++c) {
        std::vector<unsigned char> bytes(8192);
        for (auto& b : bytes) b = static_cast<unsigned char>(gen());
        chunks.push_back(R"({"dictation":{"op":"chunk","id":")" + id + R"(","offset":)" + std::to_string(c * 8192) +
                         R"(,"pcm":")" + kestrane::json::base64(bytes) + R"("}})");
    }
    const std::string begin = R"({"dictation":{"op":"begin","id":")" + id +
                              R"(","target":{"workspace":"ws-1","entity":"7","input":"agent-prompt","generation":"3"},"language":""}})";
    const std::string cancel = R"({"dictation":{"op":"cancel","id":")" + id + R"("}})";
    for (auto _ : state) {
        // An identity begins once per connection: a fresh session for each upload.
        state.PauseTiming();
        session.emplace("ws-1", service);
        state.ResumeTiming();
        auto opened = session->handle_dictation_packet(begin);
        if (!opened || (*opened)["phase"] != "recording") {
            state.SkipWithError("begin refused");
            break;
        }
        for (const std::string& chunk : chunks) benchmark::DoNotOptimize(session->handle_dictation_packet(chunk));
        benchmark::DoNotOptimize(session->handle_dictation_packet(cancel));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunks * 8192));
}
BENCHMARK(BM_ViewerUploadChunks)->Unit(benchmark::kMillisecond);

}  // namespace
