// The dictation service: the one place where speech becomes text. It admits one job at a
// time in the whole process (a local dictation or a model installation), queues it for its
// worker thread "corvane-dictation", which runs every engine, model check, download and
// settings save, and holds the live voice preferences. Callers never wait for the engines:
// they get the shared job back and poll it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "dictation/capture.h"
#include "dictation/engines.h"
#include "dictation/job.h"
#include "dictation/live.h"
#include "dictation/model.h"
#include "dictation/preferences.h"
#include "platform/channel.h"
#include "platform/clock.h"

namespace kestrane::dictation {

inline constexpr std::string_view kServiceBusy =
    "The host already has a dictation or installation in progress; retry when it finishes";
inline constexpr std::string_view kWorkerUnavailable = "Dictation worker unavailable";
inline constexpr std::string_view kEnableDictation = "Enable dictation in Voice settings";
inline constexpr std::size_t kMaxRecordingSamples = 960'000;  // 60 seconds

// What the service is built from: the application hands in its clock, the dictation
// folder of the profile, the speech libraries, the audio host and the model sources.
struct DictationConfig {
    std::shared_ptr<const platform::Clock> clock;
    std::function<std::expected<std::filesystem::path, std::string>()> folder;
    SpeechEngines engines;
    std::shared_ptr<AudioHost> audio;
    ModelSources sources;
    std::function<void(std::string_view)> err_line;  // standard error, one line
    LoopTiming loops;
    CaptureTiming capture;
    std::chrono::milliseconds queue_poll{100};
};

struct ServiceState;

// A claim on the service's one job: releasing it (however the request ends) clears busy.
class JobLease {
public:
    JobLease(std::shared_ptr<ServiceState> service, JobPtr job);
    JobLease(JobLease&&) noexcept = default;
    JobLease& operator=(JobLease&&) noexcept = default;
    ~JobLease();
    const JobPtr& job() const { return job_; }
    void release();

private:
    std::shared_ptr<ServiceState> service_;
    JobPtr job_;
};

struct MicrophoneRequest {
    JobLease lease;
};
struct InstallRequest {
    std::string name;  // "base", "small" or "streaming-en"
    JobLease lease;
};
// A viewer's whole recording, transcribed at once.
struct RecordingRequest {
    Samples samples;       // 16 kHz mono
    std::string language;  // empty: the engine detects it
    JobLease lease;
};
// A viewer's live recording: the host fills the buffer as the audio arrives.
struct StreamRequest {
    std::string language;
    JobLease lease;
    std::shared_ptr<LiveAudioBuffer> buffer;
};
// Wakes an idle worker to take new preferences (it waits for requests alone then).
struct PreferencesChanged {};
using EngineRequest =
    std::variant<MicrophoneRequest, InstallRequest, RecordingRequest, StreamRequest, PreferencesChanged>;

struct ServiceState {
    DictationConfig config;
    std::shared_ptr<platform::Channel<EngineRequest>> requests;
    mutable std::mutex preferences_mutex;
    Preferences preferences = default_voice_preferences();
    std::atomic<std::uint64_t> revision{0};
    std::mutex active_mutex;
    std::weak_ptr<DictationJob> active;
    mutable std::mutex status_mutex;
    DictationStatus status = new_dictation_status("preparing", "Loading Voice preferences");
    std::atomic<bool> busy{false};
    std::atomic<bool> loaded{false};
    // The profile's file could not be used: defaults with viewer dictation off, until a save.
    std::atomic<bool> settings_unusable{false};
    // Which models are in the folder ("base", "small", "streaming-en": every file of the
    // entry's size), as the worker last looked; empty until it has.
    mutable std::mutex models_mutex;
    std::map<std::string, bool, std::less<>> installed_models;
};

class DictationService {
public:
    // Builds the service and starts its worker.
    explicit DictationService(DictationConfig config);
    // Cancels the running job, closes the queue and waits for the worker to end.
    ~DictationService();
    DictationService(const DictationService&) = delete;
    DictationService& operator=(const DictationService&) = delete;

    Preferences current_preferences() const;
    DictationStatus service_status() const;
    void set_service_status(DictationStatus status);
    // Loaded and enabled, and for a viewer also allow_remote.
    bool dictation_available(bool viewer) const;
    bool loaded() const { return state_->loaded.load(); }
    bool settings_file_unusable() const { return state_->settings_unusable.load(); }

    std::expected<JobPtr, std::string> start_dictation();
    std::expected<JobPtr, std::string> start_model_installation(std::string_view name);
    std::expected<std::pair<JobPtr, JobLease>, std::string> begin_job(std::string_view state,
                                                                      std::optional<std::chrono::seconds> limit);
    // A viewer's recording (at most 60 seconds) or stream under the lease begin_job gave;
    // a refusal releases the lease.
    std::expected<JobPtr, std::string> submit_viewer_recording(JobLease lease, Samples samples, std::string language);
    std::expected<JobPtr, std::string> submit_viewer_stream(JobLease lease, std::shared_ptr<LiveAudioBuffer> buffer,
                                                            std::string language);
    std::expected<void, std::string> apply_voice_preferences(const Preferences& preferences);
    void cancel_active_dictation();
    const platform::Clock& clock() const { return *state_->config.clock; }
    // Whether the model is in the folder, as the worker last looked (after its start, each
    // job and each wake); none before it has looked. Never touches the disk itself.
    std::optional<bool> model_installed(std::string_view name) const;
    // Asks the worker to look at the folder again (the user may have removed a file).
    void survey_models();

private:
    std::shared_ptr<ServiceState> state_;
    std::thread worker_;
};

// The process's one service, made on first use from any thread (the window's controls
// and the host's viewer connections share it).
class SharedDictationService {
public:
    explicit SharedDictationService(std::function<DictationConfig()> config) : config_(std::move(config)) {}
    std::shared_ptr<DictationService> get();

private:
    std::mutex mutex_;
    std::function<DictationConfig()> config_;
    std::shared_ptr<DictationService> service_;
};

// The worker thread's body: returns when the queue is closed.
void run_dictation_worker(std::shared_ptr<ServiceState> service);

}  // namespace kestrane::dictation
