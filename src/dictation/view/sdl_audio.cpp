/*
 * Captures microphone audio through SDL2 behind the AudioHost, AudioDevice and InputStream
 * interfaces. The host starts SDL's audio subsystem on first use, describes devices as plain
 * copies of their name and reported configuration, and opens streams by name. An open stream
 * delivers buffers on SDL's audio thread, while a second thread of its own polls the device and
 * reports its loss. A stream must therefore stop both before its callbacks are destroyed.
 */
#include "dictation/view/sdl_audio.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace kestrane::dictation {
namespace {

const InputConfiguration kFallback{2, 44'100, SampleFormat::I16};

SampleFormat from_sdl(SDL_AudioFormat f) {
    switch (f) {
        case AUDIO_S16SYS: return SampleFormat::I16;
        case AUDIO_U16SYS: return SampleFormat::U16;
        case AUDIO_S32SYS: return SampleFormat::I32;
        case AUDIO_F32SYS: return SampleFormat::F32;
        default: return SampleFormat::Other;
    }
}

SDL_AudioFormat to_sdl(SampleFormat f) {
    switch (f) {
        case SampleFormat::I16: return AUDIO_S16SYS;
        case SampleFormat::U16: return AUDIO_U16SYS;
        case SampleFormat::I32: return AUDIO_S32SYS;
        // Other lands here as well: a device whose native format has no counterpart above is
        // opened as 32-bit float, and SDL converts the samples.
        default: return AUDIO_F32SYS;
    }
}

class SdlDevice final : public AudioDevice {
public:
    SdlDevice(std::optional<std::string> name, std::optional<InputConfiguration> reported)
        : name_(std::move(name)), reported_(reported) {}
    std::optional<std::string> name() const override { return name_; }
    std::vector<InputConfiguration> supported_input_configurations() const override {
        if (reported_) return {*reported_};
        return {};
    }
    std::expected<InputConfiguration, std::string> default_input_configuration() const override {
        // The dereference relies on has_input_configuration being true only when reported_ holds a
        // value.
        if (has_input_configuration(*this)) return *reported_;
        return kFallback;
    }

private:
    std::optional<std::string> name_;
    std::optional<InputConfiguration> reported_;
};

std::optional<InputConfiguration> reported(const SDL_AudioSpec& spec) {
    // SDL leaves fields it does not know at zero, so a zero rate or channel count means that
    // nothing usable was reported.
    if (spec.freq <= 0 || spec.channels == 0) return std::nullopt;
    return InputConfiguration{spec.channels, static_cast<std::uint32_t>(spec.freq), from_sdl(spec.format)};
}

class SdlStream final : public InputStream {
public:
    SdlStream(AudioData data, AudioError error) : data_(std::move(data)), error_(std::move(error)) {}
    ~SdlStream() override {
        // The order matters: the watcher queries device_, so it is joined first, which can take
        // about 100 ms. Closing the device then waits for a running callback to finish, and only
        // afterwards are data_ and error_ destroyed.
        stop_ = true;
        if (watcher_.joinable()) watcher_.join();
        if (device_ != 0) SDL_CloseAudioDevice(device_);
    }
    bool open(const char* name, const InputConfiguration& config) {
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(config.rate);
        want.format = to_sdl(config.format);
        want.channels = static_cast<Uint8>(config.channels);
        // Asks for 1,024 frames per buffer: about 23 ms at 44,100 Hz, or 4,096 bytes in 16-bit
        // stereo.
        want.samples = 1024;
        want.callback = [](void* user, Uint8* stream, int len) {
            // The span points into SDL's buffer and is valid only during the call, so a receiver
            // must copy what it keeps.
            static_cast<SdlStream*>(user)->data_(
                std::span<const std::byte>(reinterpret_cast<const std::byte*>(stream), static_cast<std::size_t>(len)));
        };
        want.userdata = this;
        SDL_AudioSpec have{};
        // A null name selects the default device. Allowing no changes makes SDL convert to the
        // requested format, so have need not be read. The device opens paused and delivers nothing
        // until start().
        device_ = SDL_OpenAudioDevice(name, 1, &want, &have, 0);
        return device_ != 0;
    }
    bool start() override {
        SDL_PauseAudioDevice(device_, 0);
        if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) return false;
        // A removed device stops delivering; it is reported through the error callback.
        watcher_ = std::thread([this] {
            while (!stop_) {
                if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
                    // Runs on the watcher thread, at most once. The callback must not destroy the
                    // stream, because the destructor would then join the thread it is running on.
                    error_();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        return true;
    }

private:
    AudioData data_;
    AudioError error_;
    SDL_AudioDeviceID device_ = 0;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

class SdlAudioHost final : public AudioHost {
public:
    // The audio system starts on first use: once started, SDL's device watcher wakes every
    // few seconds, which a window nobody dictates in has no reason to pay for.
    SdlAudioHost() = default;
    ~SdlAudioHost() override {
        if (started_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> input_devices() override {
        start();
        const int n = SDL_GetNumAudioDevices(1);
        // Also reached when the audio subsystem failed to start, as SDL then reports a negative
        // count.
        if (n < 0) return std::unexpected(std::string(SDL_GetError()));
        std::vector<std::shared_ptr<AudioDevice>> out;
        for (int i = 0; i < n; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            SDL_AudioSpec spec{};
            const bool has_spec = SDL_GetAudioDeviceSpec(i, 1, &spec) == 0;
            out.push_back(std::make_shared<SdlDevice>(name ? std::optional<std::string>(name) : std::nullopt,
                                                      has_spec ? reported(spec) : std::nullopt));
        }
        return out;
    }

    std::shared_ptr<AudioDevice> default_input_device() override {
        start();
        char* name = nullptr;
        SDL_AudioSpec spec{};
        if (SDL_GetDefaultAudioInfo(&name, &spec, 1) == 0) {
            std::optional<std::string> text = name ? std::optional<std::string>(name) : std::nullopt;
            // SDL allocated this name for the caller, so it is freed once copied.
            // SDL_GetAudioDeviceName above returns a string SDL keeps, which is not freed.
            SDL_free(name);
            return std::make_shared<SdlDevice>(std::move(text), reported(spec));
        }
        // Drivers that cannot name their default (disk, dummy) still open one.
        if (SDL_GetNumAudioDevices(1) == 0 && !driver_opens_default()) return nullptr;
        // With no name, open_input passes null and SDL picks its default; with no configuration,
        // kFallback is offered.
        return std::make_shared<SdlDevice>(std::nullopt, std::nullopt);
    }

    std::expected<std::unique_ptr<InputStream>, std::string> open_input(AudioDevice& device,
                                                                        const InputConfiguration& config, AudioData on_data,
                                                                        AudioError on_error) override {
        start();
        auto stream = std::make_unique<SdlStream>(std::move(on_data), std::move(on_error));
        const std::optional<std::string> name = device.name();
        if (!stream->open(name ? name->c_str() : nullptr, config)) return std::unexpected(std::string(SDL_GetError()));
        return stream;
    }

private:
    void start() {
        // A failed start is not tried again; later SDL calls report the error. started_ records
        // success, so the destructor shuts down only what was started here.
        std::call_once(start_once_, [this] { started_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; });
    }

    std::once_flag start_once_;
    bool started_ = false;

    static bool driver_opens_default() {
        const char* driver = SDL_GetCurrentAudioDriver();
        return driver != nullptr;
    }
};

}  // namespace

std::shared_ptr<AudioHost> make_sdl_audio_host() { return std::make_shared<SdlAudioHost>(); }

}  // namespace kestrane::dictation
