// Audio between producers and recognisers: the 16 kHz mono queue a capture (or a viewer's
// upload) fills and one recogniser loop drains, and the resampler that brings any
// microphone rate from 8 to 192 kHz down to 16 kHz. Every sample buffer released here is
// overwritten with zeros first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrane::dictation {

inline constexpr std::uint32_t kSampleRate = 16'000;
inline constexpr std::size_t kMaxPendingSamples = 960'000;  // 60 seconds
inline constexpr std::size_t kWindowSamples = 128'000;      // 8 seconds
inline constexpr std::size_t kWindowStep = 8'000;           // half a second
inline constexpr std::size_t kBlockSamples = 1'600;         // 0.1 second

// A vector of samples that is overwritten with zeros when it is released.
struct Samples {
    std::vector<float> values;
    Samples() = default;
    explicit Samples(std::vector<float> v) : values(std::move(v)) {}
    Samples(Samples&&) noexcept = default;
    Samples& operator=(Samples&& other) noexcept;
    Samples(const Samples&) = delete;
    Samples& operator=(const Samples&) = delete;
    ~Samples();
    void wipe();
};

// The pending 16 kHz samples of one recording. Every operation takes the mutex for one
// call and never waits for the other side.
class LiveAudioBuffer {
public:
    LiveAudioBuffer() = default;
    LiveAudioBuffer(const LiveAudioBuffer&) = delete;
    LiveAudioBuffer& operator=(const LiveAudioBuffer&) = delete;
    ~LiveAudioBuffer();

    // "Recording already ended", or "Speech decoder cannot keep up with incoming audio"
    // when more than 60 seconds would wait.
    std::expected<void, std::string> push_samples(std::span<const float> samples);
    // Ends the recording once, with the producer's error or none.
    void finish_recording(std::optional<std::string> error);
    // Zeroes and removes the first n pending samples (n never exceeds what is pending).
    void discard_front(std::size_t n);

    struct Window {
        Samples samples;  // a copy of the first min(pending, 128000)
        bool final = false;
    };
    // The producer's error; nothing yet while fewer than 8000 samples are pending beyond
    // seen and the recording goes on; otherwise a window.
    std::expected<std::optional<Window>, std::string> take_window(std::size_t seen) const;

    struct Block {
        Samples samples;  // up to 1600 samples, removed from the buffer
        bool final = false;
    };
    std::expected<Block, std::string> take_block();

    std::size_t pending() const;

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::size_t head_ = 0;  // samples_[head_..] are pending
    std::optional<std::string> error_;
    bool ended_ = false;

    std::size_t pending_locked() const { return samples_.size() - head_; }
    void remove_front_locked(std::size_t n);
};

inline constexpr std::size_t kMaxUploadBytes = 1'920'000;  // 60 seconds of 16-bit PCM
inline constexpr std::size_t kMaxChunkBytes = 8'192;

// Puts one uploaded chunk of 16-bit PCM at its byte offset: appended at the end, an exact
// resend of bytes already held accepted without change. "Invalid audio bounds" (odd,
// empty, over 8192 bytes or past 60 seconds), "Missing audio chunk; retry the recording"
// (a gap), "Conflicting duplicate audio chunk" (differing or overhanging bytes).
std::expected<void, std::string> place_audio_chunk(std::vector<unsigned char>& audio, std::uint64_t offset,
                                                   std::span<const unsigned char> chunk);

// Signed 16-bit little-endian samples as s / 32768.
std::vector<float> pcm_samples(std::span<const unsigned char> bytes);

// A 63-tap windowed-sinc low-pass resampler to 16 kHz without fractional phases.
class Resampler {
public:
    static constexpr std::size_t kTaps = 63;
    // "Unsupported microphone sample rate (8–192 kHz supported)" outside 8000..192000 Hz.
    static std::expected<Resampler, std::string> create(std::uint64_t input_rate);

    // Appends the 16 kHz output of the input block to out: "Invalid microphone sample" for
    // a non-finite sample, "Recording reached the 60-second limit" once out holds 960000.
    std::expected<void, std::string> process(std::span<const float> input, std::vector<float>& out);

    const std::array<float, kTaps>& taps() const { return taps_; }

private:
    explicit Resampler(std::uint64_t rate);
    std::uint64_t rate_;
    std::uint64_t phase_ = 0;
    std::size_t write_ = 0;
    std::array<float, kTaps> history_{};
    std::array<float, kTaps> taps_{};
};

}  // namespace kestrane::dictation
