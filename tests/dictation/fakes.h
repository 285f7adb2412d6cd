// Scripted stand-ins for the speech libraries and the audio host, for tests of the loops,
// the worker and the capture.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dictation/capture.h"
#include "dictation/engines.h"

namespace kestrane::dictation::fakes {

// A Whisper library whose transcription of a window is a function of its samples.
struct WhisperScript {
    // By default a window gives one segment naming its length, so 128000 samples come back as "
    // heard 128000" and a test can read from the joined text how the audio was cut.
    std::function<std::vector<std::pair<std::string, float>>(std::span<const float>)> segments =
        [](std::span<const float> s) { return std::vector<std::pair<std::string, float>>{{" heard " + std::to_string(s.size()), 0.0f}}; };
    int rc = 0;
    bool multilingual = true;
    std::atomic<int> loads{0}, releases{0}, states{0}, calls{0};
    std::vector<std::size_t> call_sizes;  // samples handed to the library
    std::mutex mutex;
};

class FakeState : public WhisperState {
public:
    explicit FakeState(std::shared_ptr<WhisperScript> s) : s_(std::move(s)) {}
    int full(const WhisperParams& params, std::span<const float> samples) override {
        ++s_->calls;
        {
            std::lock_guard lock(s_->mutex);
            s_->call_sizes.push_back(samples.size());
        }
        // The abort hook is polled once, after the call is counted and before the script runs. An
        // aborted call returns -6 and leaves the segments of the previous call in place.
        if (params.abort && params.abort()) return -6;
        segments_ = s_->segments(samples);
        return s_->rc;
    }
    int segment_count() const override { return static_cast<int>(segments_.size()); }
    // The pointer leads into segments_ and dies when the next full() replaces them; i must be
    // below segment_count().
    const char* segment_text(int i) const override { return segments_[i].first.c_str(); }
    float segment_no_speech_probability(int i) const override { return segments_[i].second; }

private:
    std::shared_ptr<WhisperScript> s_;
    std::vector<std::pair<std::string, float>> segments_;
};

class FakeContext : public WhisperContext {
public:
    explicit FakeContext(std::shared_ptr<WhisperScript> s) : s_(std::move(s)) {}
    ~FakeContext() override { ++s_->releases; }
    bool multilingual() const override { return s_->multilingual; }
    // The known codes all map to 1, so this tells a supported language from an unsupported one
    // (-1) but not one language from another.
    int language_id(std::string_view code) const override {
        for (const char* known : {"en", "de", "pt", "ja", "fr", "es", "zh"})
            if (code == known) return 1;
        return -1;
    }
    std::unique_ptr<WhisperState> new_state() override {
        ++s_->states;
        return std::make_unique<FakeState>(s_);
    }

private:
    std::shared_ptr<WhisperScript> s_;
};

class FakeWhisper : public WhisperLibrary {
public:
    explicit FakeWhisper(std::shared_ptr<WhisperScript> s) : s_(std::move(s)) {}
    void silence() override {}
    // The path is ignored and nothing is cached: two loads give two contexts, and releases catches
    // up with loads once the last owner of each has let go.
    std::shared_ptr<WhisperContext> load(const std::string&) override {
        ++s_->loads;
        return std::make_shared<FakeContext>(s_);
    }
    std::shared_ptr<WhisperScript> s_;
};

// A streaming recogniser that hears one word per block of non-zero audio and reports an
// endpoint after each block whose first sample is exactly 0.5.
struct StreamScript {
    std::atomic<int> creates{0};
    // Taken in turn and wrapped round, so a ninth block with sound hears "alpha" again. The list
    // must not be empty, as its size is the divisor.
    std::vector<std::string> words{"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
};

class FakeStream : public RecognizerStream {
public:
    explicit FakeStream(std::shared_ptr<StreamScript> s) : s_(std::move(s)) {}
    void accept(std::span<const float> samples) override {
        // The first sample alone decides: a block that starts at 0 is silence whatever follows it.
        if (!samples.empty() && samples[0] != 0.0f) {
            hypothesis_ += (hypothesis_.empty() ? "" : " ") + s_->words[heard_++ % s_->words.size()];
            // Silence does not get here and so keeps an earlier endpoint, while another block with
            // sound can clear it. 0.5 has an exact binary form, which makes the equality test
            // dependable.
            endpoint_ = samples[0] == 0.5f;
        }
        pending_ = true;
    }
    void input_finished() override { finished_ = true; }
    // True once after accept(), then false, so a loop that decodes while this holds comes to an
    // end.
    bool ready() override { return std::exchange(pending_, false); }
    void decode() override {}
    // Padded with a space on both sides, so callers have to trim; after reset() the text is two
    // spaces, not nullopt.
    std::optional<std::string> result_text() override { return " " + hypothesis_ + " "; }
    bool is_endpoint() override { return endpoint_; }
    // heard_ is kept, so the next utterance goes on with the next word instead of starting again
    // at the first.
    void reset() override {
        hypothesis_.clear();
        endpoint_ = false;
    }
    bool finished_ = false;

private:
    std::shared_ptr<StreamScript> s_;
    std::string hypothesis_;
    std::size_t heard_ = 0;
    bool pending_ = false, endpoint_ = false;
};

class FakeRecognizer : public StreamingRecognizer {
public:
    explicit FakeRecognizer(std::shared_ptr<StreamScript> s) : s_(std::move(s)) {}
    std::unique_ptr<RecognizerStream> create_stream() override { return std::make_unique<FakeStream>(s_); }
    std::shared_ptr<StreamScript> s_;
};

class FakeStreaming : public StreamingLibrary {
public:
    explicit FakeStreaming(std::shared_ptr<StreamScript> s) : s_(std::move(s)) {}
    std::unique_ptr<StreamingRecognizer> create(const StreamingModelPaths&) override {
        ++s_->creates;
        return std::make_unique<FakeRecognizer>(s_);
    }
    std::shared_ptr<StreamScript> s_;
};

// A microphone fed from samples in memory: a thread delivers interleaved i16 buffers of
// 10 ms at real-time pace (or faster), then stalls or repeats silence as scripted.
struct Microphone {
    std::string name = "Fake microphone";
    InputConfiguration config{2, 48'000, SampleFormat::I16};
    std::vector<float> mono;  // what is "said", at config.rate
    bool loop_silence = true;  // after the audio, deliver zeros (else stall)
    // Divides the 10 ms pause between blocks: 1.0 waits 10000 microseconds, 10.0 waits 1000. It
    // must be above zero.
    double speed = 1.0;
    std::atomic<bool> fail_after_audio{false};
    // Blocks of the audio delivered at once when the stream starts, before the capture
    // takes any (as a machine too loaded to run the capture thread would).
    std::size_t burst_blocks = 0;
};

class FakeDevice : public AudioDevice {
public:
    explicit FakeDevice(std::shared_ptr<Microphone> m) : m_(std::move(m)) {}
    std::optional<std::string> name() const override { return m_->name; }
    std::vector<InputConfiguration> supported_input_configurations() const override { return {m_->config}; }
    std::expected<InputConfiguration, std::string> default_input_configuration() const override { return m_->config; }
    std::shared_ptr<Microphone> m_;
};

class FakeInputStream : public InputStream {
public:
    FakeInputStream(std::shared_ptr<Microphone> m, AudioData data, AudioError error)
        : m_(std::move(m)), data_(std::move(data)), error_(std::move(error)) {}
    // The thread uses the members and callbacks, so it is stopped and joined before they are
    // destroyed. joinable() covers a stream that was never started. Destroying the stream from its
    // own callback would make the thread join itself.
    ~FakeInputStream() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool start() override {
        // The burst runs on the caller's thread before the other one exists, so the data callback
        // fires before start() returns and at_ needs no lock.
        for (std::size_t i = 0; i < m_->burst_blocks; ++i) (void)deliver();
        thread_ = std::thread([this] { run(); });
        return true;
    }

private:
    // One 10 ms block; false when the audio has run out.
    bool deliver() {
        const InputConfiguration c = m_->config;
        const std::size_t frames = c.rate / 100;
        std::vector<std::int16_t> interleaved(frames * c.channels, 0);
        bool any = false;
        for (std::size_t f = 0; f < frames; ++f) {
            float v = 0;
            // Past the end v stays 0: with 500 samples left at 48 kHz, one block takes 480 and the
            // next takes 20 followed by 460 zero frames.
            if (at_ < m_->mono.size()) {
                v = m_->mono[at_++];
                any = true;
            }
            for (unsigned ch = 0; ch < c.channels; ++ch)
                interleaved[f * c.channels + ch] = static_cast<std::int16_t>(v * 32767.0f);
        }
        // Looped silence is still delivered below, although the result is false then too; in the
        // other cases nothing is sent.
        if (!any && (m_->fail_after_audio || !m_->loop_silence)) return false;
        data_(std::as_bytes(std::span(interleaved)));
        return any;
    }
    void run() {
        while (!stop_) {
            if (!deliver() && at_ >= m_->mono.size()) {
                if (m_->fail_after_audio) {
                    error_();
                    return;
                }
                // A stall ends the thread without calling error_, so the listener has to notice
                // the missing data by itself.
                if (!m_->loop_silence) return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(10'000 / m_->speed)));
        }
    }
    // The position belongs to the stream, so opening the same microphone again replays its audio
    // from the start.
    std::size_t at_ = 0;
    std::shared_ptr<Microphone> m_;
    AudioData data_;
    AudioError error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FakeAudioHost : public AudioHost {
public:
    std::vector<std::shared_ptr<Microphone>> microphones;
    std::shared_ptr<Microphone> default_microphone;
    std::mutex mutex;

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> input_devices() override {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<AudioDevice>> out;
        for (auto& m : microphones) out.push_back(std::make_shared<FakeDevice>(m));
        return out;
    }
    std::shared_ptr<AudioDevice> default_input_device() override {
        std::lock_guard lock(mutex);
        return default_microphone ? std::make_shared<FakeDevice>(default_microphone) : nullptr;
    }
    std::expected<std::unique_ptr<InputStream>, std::string> open_input(AudioDevice& device, const InputConfiguration&,
                                                                        AudioData data, AudioError error) override {
        // The requested configuration is ignored and the stream follows the microphone's own. The
        // cast requires the device to be a FakeDevice.
        return std::make_unique<FakeInputStream>(static_cast<FakeDevice&>(device).m_, std::move(data), std::move(error));
    }
    void set_default(std::shared_ptr<Microphone> m) {
        std::lock_guard lock(mutex);
        default_microphone = std::move(m);
    }
};

// A tone of the given length, loud enough to count as speech.
inline std::vector<float> tone(double seconds, std::uint32_t rate, float amplitude = 0.3f) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    // Sample 0 is exactly 0, so FakeStream would take a block starting there for silence.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
    return out;
}

}  // namespace kestrane::dictation::fakes
