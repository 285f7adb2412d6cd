// Microphone capture: the audio host facility the capture needs (devices with names, the
// default input, a device's default input configuration, input streams with data and
// error callbacks), and the body of the microphone thread, which opens the device,
// converts every block to mono, resamples it to 16 kHz and pushes it into the recording's
// LiveAudioBuffer until the user stops, 15 seconds of silence end it, or it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/audio.h"
#include "dictation/job.h"
#include "platform/clock.h"

namespace kestrane::dictation {

enum class SampleFormat { I16, I32, U16, F32, F64, Other };
std::string_view sample_format_name(SampleFormat format);

struct InputConfiguration {
    unsigned channels = 0;
    std::uint32_t rate = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const InputConfiguration&) const = default;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual std::optional<std::string> name() const = 0;  // none when unreadable
    // The configurations the device reports for input; empty when it reports none.
    virtual std::vector<InputConfiguration> supported_input_configurations() const = 0;
    // The configuration a stream is opened with; an error text when there is none.
    virtual std::expected<InputConfiguration, std::string> default_input_configuration() const = 0;
};

// True when the device reports at least one input configuration.
bool has_input_configuration(const AudioDevice& device);

// An open input stream; destroying it stops and closes it.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual bool start() = 0;
};

// Interleaved samples of the stream's format, as the facility's thread delivers them.
using AudioData = std::function<void(std::span<const std::byte> interleaved)>;
using AudioError = std::function<void()>;

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Input devices in enumeration order; an error text when they cannot be listed.
    virtual std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> input_devices() = 0;
    virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
    virtual std::expected<std::unique_ptr<InputStream>, std::string> open_input(AudioDevice& device,
                                                                                const InputConfiguration& config,
                                                                                AudioData on_data,
                                                                                AudioError on_error) = 0;
};

// One interleaved buffer in, mono blocks of up to 2048 frames out (a trailing partial
// frame is dropped).
void mix_to_mono(std::span<const std::byte> interleaved, const InputConfiguration& config,
                 const std::function<bool(std::vector<float>&&)>& block);

// How much audio the microphone's queue holds before the capture counts as overflowed.
inline constexpr unsigned kCaptureQueueSeconds = 10;

struct CaptureTiming {
    std::chrono::milliseconds block_wait{50};
};

// The microphone thread's body; the caller hands its outcome to finish_recording.
std::expected<void, std::string> capture_microphone(AudioHost& host, std::string_view device, DictationJob& job,
                                                    LiveAudioBuffer& buffer,
                                                    const std::function<void(std::string_view)>& err_line,
                                                    const CaptureTiming& timing = {});

}  // namespace kestrane::dictation
