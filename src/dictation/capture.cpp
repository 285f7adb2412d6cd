#include "dictation/capture.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "platform/channel.h"
#include "platform/thread.h"

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;

std::size_t sample_bytes(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
        case SampleFormat::U16: return 2;
        case SampleFormat::I32:
        case SampleFormat::F32: return 4;
        case SampleFormat::F64: return 8;
        case SampleFormat::Other: return 0;
    }
    return 0;
}

float sample_at(const std::byte* p, SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return static_cast<float>(v) / 32768.0f;
        }
        case SampleFormat::U16: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return (static_cast<float>(v) - 32768.0f) / 32768.0f;
        }
        case SampleFormat::I32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return static_cast<float>(static_cast<double>(v) / 2147483648.0);
        }
        case SampleFormat::F32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
        case SampleFormat::F64: {
            double v;
            std::memcpy(&v, p, 8);
            return static_cast<float>(v);
        }
        case SampleFormat::Other: return 0;
    }
    return 0;
}

using Block = std::shared_ptr<Samples>;

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16: return "i16";
        case SampleFormat::I32: return "i32";
        case SampleFormat::U16: return "u16";
        case SampleFormat::F32: return "f32";
        case SampleFormat::F64: return "f64";
        case SampleFormat::Other: return "other";
    }
    return "other";
}

bool has_input_configuration(const AudioDevice& device) { return !device.supported_input_configurations().empty(); }

void mix_to_mono(std::span<const std::byte> interleaved, const InputConfiguration& config,
                 const std::function<bool(std::vector<float>&&)>& block) {
    const std::size_t width = sample_bytes(config.format);
    if (width == 0 || config.channels == 0) return;
    const std::size_t frame = width * config.channels;
    const std::size_t frames = interleaved.size() / frame;
    for (std::size_t first = 0; first < frames; first += 2048) {
        const std::size_t n = std::min<std::size_t>(2048, frames - first);
        std::vector<float> mono(n);
        for (std::size_t f = 0; f < n; ++f) {
            const std::byte* p = interleaved.data() + (first + f) * frame;
            float sum = 0;
            for (unsigned c = 0; c < config.channels; ++c) sum += sample_at(p + c * width, config.format);
            mono[f] = sum / static_cast<float>(config.channels);
        }
        if (!block(std::move(mono))) return;
    }
}

std::expected<void, std::string> capture_microphone(AudioHost& host, std::string_view device, DictationJob& job,
                                                    LiveAudioBuffer& buffer,
                                                    const std::function<void(std::string_view)>& err_line,
                                                    const CaptureTiming& timing) {
    auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
    // 1-2. The device and its name at opening time.
    std::shared_ptr<AudioDevice> chosen;
    if (!device.empty()) {
        auto devices = host.input_devices();
        if (!devices) return fail("Cannot enumerate microphones");
        for (const auto& candidate : *devices) {
            const auto name = candidate->name();
            if (name && *name == device) {
                chosen = candidate;
                break;
            }
        }
    } else {
        chosen = host.default_input_device();
    }
    if (!chosen) return fail("Microphone unavailable. Reconnect it or choose the default microphone");
    const std::optional<std::string> opened_name = chosen->name();

    // 3-5. Its configuration.
    auto config = chosen->default_input_configuration();
    if (!config) return fail("Microphone configuration unavailable");
    if (config->channels < 1 || config->channels > 8) return fail("Microphone channel count is unsupported");
    auto resampler = Resampler::create(config->rate);
    if (!resampler) return std::unexpected(resampler.error());
    if (config->format == SampleFormat::Other)
        return fail("Unsupported microphone sample format; select another input device");

    // 6-7. The callback channel, the trouble flag and the stream. The queue is bounded by
    // the audio it holds, not by its blocks (whose size is the device's): seconds of it,
    // so a capture thread that a loaded machine holds back loses nothing.
    auto blocks = platform::Channel<Block>::create();
    auto queued = std::make_shared<std::atomic<std::size_t>>(0);
    auto trouble = std::make_shared<std::atomic<bool>>(false);
    const InputConfiguration cfg = *config;
    const std::size_t queue_limit = static_cast<std::size_t>(kCaptureQueueSeconds) * cfg.rate;
    AudioData on_data = [blocks, queued, trouble, cfg, queue_limit](std::span<const std::byte> interleaved) {
        mix_to_mono(interleaved, cfg, [&](std::vector<float>&& mono) {
            const std::size_t n = mono.size();
            if (queued->load() + n > queue_limit) {
                trouble->store(true);
                return false;
            }
            queued->fetch_add(n);
            if (blocks->try_send(std::make_shared<Samples>(std::move(mono))) != platform::SendResult::Sent) {
                trouble->store(true);
                return false;
            }
            return true;
        });
    };
    AudioError on_error = [trouble] { trouble->store(true); };
    auto stream = host.open_input(*chosen, cfg, std::move(on_data), std::move(on_error));
    if (!stream)
        return fail("Cannot open microphone. Check OS privacy permission, device selection and other applications");

    // 8-9. A last look at the job, then start.
    if (auto stopped = check_job(job)) return std::unexpected(*stopped);
    if (job.stop.load()) return fail("Recording stopped before the microphone was ready");
    if (!(*stream)->start()) return fail("Microphone could not start; check OS permission");

    // 10. Running.
    if (err_line)
        err_line(fmt::format("Dictation capture: started rate={} channels={} format={}", cfg.rate, cfg.channels,
                             sample_format_name(cfg.format)));
    job.microphone_live.store(true);
    const platform::Clock& clock = job.clock();
    auto last_voice = clock.now(), last_block = clock.now(), last_check = clock.now();
    float peak = 0;
    std::uint64_t total = 0;
    std::vector<float> output;
    output.reserve(4096);
    struct Closing {
        DictationJob& job;
        std::unique_ptr<InputStream>& stream;
        std::vector<float>& output;
        std::shared_ptr<platform::Channel<Block>>& blocks;
        ~Closing() {
            job.microphone_live.store(false);
            stream.reset();
            blocks->close();
            platform::wipe(output);
        }
    } closing{job, *stream, output, blocks};

    auto stopped = [&](std::string_view reason) -> std::expected<void, std::string> {
        if (err_line)
            err_line(fmt::format("Dictation capture: stopped reason={} audio_ms={} peak={:.6f}", reason,
                                 total * 1000 / kSampleRate, peak));
        return {};
    };
    for (;;) {
        if (auto checked = check_job(job)) return std::unexpected(*checked);
        const auto now = clock.now();
        if (device.empty() && now - last_check >= 1s) {
            last_check = now;
            std::shared_ptr<AudioDevice> current = host.default_input_device();
            const std::optional<std::string> current_name = current ? current->name() : std::nullopt;
            const bool changed = opened_name ? current_name != opened_name : current_name.has_value();
            if (changed) return fail("Default microphone changed. Retry on the intended device");
        }
        if (trouble->load())
            return fail("Microphone changed, disconnected, or its capture queue overflowed. Retry the recording");
        if (job.stop.load()) return stopped("requested");
        if (now - last_voice >= 15s) return stopped("silence");

        std::optional<Block> block = blocks->recv_for(timing.block_wait);
        if (!block) {
            if (blocks->is_closed()) return fail("Microphone stopped delivering audio. Check the device and retry");
            if (clock.now() - last_block >= 3s) return fail("Microphone stopped delivering audio. Check the device and retry");
        } else {
            last_block = clock.now();
            queued->fetch_sub((*block)->values.size());
            auto processed = resampler->process((*block)->values, output);
            (*block)->wipe();
            block->reset();
            if (!processed) return std::unexpected(processed.error());
        }
        total = total + output.size() < total ? UINT64_MAX : total + output.size();
        if (!output.empty()) {
            float sum = 0;
            for (float s : output) {
                const float a = std::fabs(s);
                if (a > peak) peak = a;
                sum += s * s;
            }
            if (sum / static_cast<float>(output.size()) > 0.000004f) last_voice = clock.now();
            auto pushed = buffer.push_samples(output);
            platform::wipe(output);
            output.clear();
            if (!pushed) return std::unexpected(pushed.error());
        }
    }
}

}  // namespace kestrane::dictation
