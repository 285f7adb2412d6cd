#include "dictation/audio.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/thread.h"

namespace kestrane::dictation {

Samples& Samples::operator=(Samples&& other) noexcept {
    if (this != &other) {
        wipe();
        values = std::move(other.values);
    }
    return *this;
}

Samples::~Samples() { wipe(); }

void Samples::wipe() { platform::wipe(values); }

LiveAudioBuffer::~LiveAudioBuffer() { platform::wipe(samples_); }

std::expected<void, std::string> LiveAudioBuffer::push_samples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    if (ended_) return std::unexpected(std::string("Recording already ended"));
    if (pending_locked() + samples.size() > kMaxPendingSamples)
        return std::unexpected(std::string("Speech decoder cannot keep up with incoming audio"));
    // Drop the consumed front before growing, so the storage stays near what is pending.
    if (head_ > 0 && samples_.size() + samples.size() > samples_.capacity()) {
        std::fill(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_), 0.0f);
        samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    if (samples_.size() + samples.size() > samples_.capacity()) {
        // Grow by hand so that the old storage is wiped rather than freed with audio in it.
        std::vector<float> grown;
        grown.reserve(std::max(samples_.capacity() * 2, samples_.size() + samples.size()));
        grown.assign(samples_.begin(), samples_.end());
        platform::wipe(samples_);
        samples_ = std::move(grown);
    }
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    return {};
}

void LiveAudioBuffer::finish_recording(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    error_ = std::move(error);
}

void LiveAudioBuffer::remove_front_locked(std::size_t n) {
    n = std::min(n, pending_locked());
    std::fill(samples_.begin() + static_cast<std::ptrdiff_t>(head_),
              samples_.begin() + static_cast<std::ptrdiff_t>(head_ + n), 0.0f);
    head_ += n;
    if (head_ == samples_.size()) {
        samples_.clear();
        head_ = 0;
    }
}

void LiveAudioBuffer::discard_front(std::size_t n) {
    std::lock_guard lock(mutex_);
    remove_front_locked(n);
}

std::expected<std::optional<LiveAudioBuffer::Window>, std::string> LiveAudioBuffer::take_window(
    std::size_t seen) const {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    const std::size_t pending = pending_locked();
    if (!ended_ && pending < seen + kWindowStep) return std::nullopt;
    const std::size_t n = std::min(pending, kWindowSamples);
    Window window;
    window.samples.values.assign(samples_.begin() + static_cast<std::ptrdiff_t>(head_),
                                 samples_.begin() + static_cast<std::ptrdiff_t>(head_ + n));
    window.final = ended_ && n == pending;
    return window;
}

std::expected<LiveAudioBuffer::Block, std::string> LiveAudioBuffer::take_block() {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    const std::size_t n = std::min(pending_locked(), kBlockSamples);
    Block block;
    block.samples.values.assign(samples_.begin() + static_cast<std::ptrdiff_t>(head_),
                                samples_.begin() + static_cast<std::ptrdiff_t>(head_ + n));
    remove_front_locked(n);
    block.final = ended_ && pending_locked() == 0;
    return block;
}

std::size_t LiveAudioBuffer::pending() const {
    std::lock_guard lock(mutex_);
    return pending_locked();
}

std::expected<Resampler, std::string> Resampler::create(std::uint64_t input_rate) {
    if (input_rate < 8'000 || input_rate > 192'000)
        return std::unexpected(std::string("Unsupported microphone sample rate (8\xE2\x80\x93" "192 kHz supported)"));
    return Resampler(input_rate);
}

Resampler::Resampler(std::uint64_t rate) : rate_(rate) {
    const double fc = 0.45 * std::min(1.0, 16'000.0 / static_cast<double>(rate));
    std::array<double, kTaps> h{};
    double sum = 0;
    for (std::size_t i = 0; i < kTaps; ++i) {
        const double d = static_cast<double>(i) - 31.0;
        const double sinc = i == 31 ? 2.0 * fc : std::sin(2.0 * std::numbers::pi * fc * d) / (std::numbers::pi * d);
        const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 62.0);
        h[i] = sinc * window;
        sum += h[i];
    }
    for (std::size_t i = 0; i < kTaps; ++i) taps_[i] = static_cast<float>(h[i] / sum);
}

std::expected<void, std::string> Resampler::process(std::span<const float> input, std::vector<float>& out) {
    for (float x : input) {
        if (!std::isfinite(x)) return std::unexpected(std::string("Invalid microphone sample"));
        history_[write_] = std::clamp(x, -1.0f, 1.0f);
        const std::size_t newest = write_;
        write_ = write_ == kTaps - 1 ? 0 : write_ + 1;
        phase_ += kSampleRate;
        while (phase_ >= rate_) {
            phase_ -= rate_;
            if (out.size() > kMaxPendingSamples - 1)
                return std::unexpected(std::string("Recording reached the 60-second limit"));
            float y = 0;
            // Tap 0 on the newest sample, walking back through the circular history.
            std::size_t at = newest;
            for (std::size_t k = 0; k < kTaps; ++k) {
                y += taps_[k] * history_[at];
                at = at == 0 ? kTaps - 1 : at - 1;
            }
            out.push_back(std::clamp(y, -1.0f, 1.0f));
        }
    }
    return {};
}

std::expected<void, std::string> place_audio_chunk(std::vector<unsigned char>& audio, std::uint64_t offset,
                                                   std::span<const unsigned char> chunk) {
    const std::uint64_t n = chunk.size();
    if (offset > kMaxUploadBytes || n > kMaxUploadBytes - offset || n < 1 || n > kMaxChunkBytes || offset % 2 != 0 ||
        n % 2 != 0)
        return std::unexpected(std::string("Invalid audio bounds"));
    if (offset == audio.size()) {
        audio.insert(audio.end(), chunk.begin(), chunk.end());
        return {};
    }
    if (offset > audio.size()) return std::unexpected(std::string("Missing audio chunk; retry the recording"));
    if (offset + n > audio.size() || !std::equal(chunk.begin(), chunk.end(), audio.begin() + static_cast<std::ptrdiff_t>(offset)))
        return std::unexpected(std::string("Conflicting duplicate audio chunk"));
    return {};
}

std::vector<float> pcm_samples(std::span<const unsigned char> bytes) {
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out[i] = static_cast<float>(s) / 32768.0f;
    }
    return out;
}

}  // namespace kestrane::dictation
