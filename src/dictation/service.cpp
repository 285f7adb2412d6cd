/*
 * Runs dictation work on one worker thread, fed through a small request channel, and lets one job
 * exist at a time. Starting a job sets the busy flag and yields the job with a lease; the lease
 * travels inside the request, and its destruction frees the flag. Viewer uploads take their lease
 * first and hand it in with the audio. Preferences, status, the active job and the model list sit
 * in a state object shared with the worker and the leases, each under its own mutex.
 */
#include "dictation/service.h"

#include "platform/thread.h"

namespace kestrane::dictation {

JobLease::JobLease(std::shared_ptr<ServiceState> service, JobPtr job)
    : service_(std::move(service)), job_(std::move(job)) {}

JobLease::~JobLease() { release(); }

void JobLease::release() {
    // Frees the single job slot. Clearing service_ afterwards makes a second release, such as the
    // one from the destructor, do nothing.
    if (service_) service_->busy.store(false);
    service_.reset();
    job_.reset();
}

DictationService::DictationService(DictationConfig config) : state_(std::make_shared<ServiceState>()) {
    state_->config = std::move(config);
    // One job at a time (the busy flag), beside at most one preferences wake.
    state_->requests = platform::Channel<EngineRequest>::create(2);
    auto started = platform::start_named_thread("corvane-dictation", [state = state_] { run_dictation_worker(state); });
    if (!started) {
        // Later requests fail at once instead of waiting for preferences that never load.
        state_->requests->close();
        set_service_status(new_dictation_status("error", "Cannot start dictation worker"));
        // Lets begin_job past its loading check, so that requests reach the closed channel and are
        // refused there.
        state_->loaded.store(true);
        return;
    }
    worker_ = std::move(*started);
}

DictationService::~DictationService() {
    // Cancelling comes first so that the join need not wait for a running job to complete; closing
    // the channel then lets the worker run out of requests. After a failed start worker_ is not
    // joinable and the join is skipped.
    cancel_active_dictation();
    state_->requests->close();
    if (worker_.joinable()) worker_.join();
}

Preferences DictationService::current_preferences() const {
    std::lock_guard lock(state_->preferences_mutex);
    return state_->preferences;
}

DictationStatus DictationService::service_status() const {
    std::lock_guard lock(state_->status_mutex);
    return state_->status;
}

void DictationService::set_service_status(DictationStatus status) {
    std::lock_guard lock(state_->status_mutex);
    state_->status = std::move(status);
}

// With enabled on and allow_remote off, this is true for the host and false for a viewer; before
// loading has ended it is false for both.
bool DictationService::dictation_available(bool viewer) const {
    const Preferences p = current_preferences();
    return loaded() && p.enabled && (!viewer || p.allow_remote);
}

std::expected<std::pair<JobPtr, JobLease>, std::string> DictationService::begin_job(
    std::string_view state, std::optional<std::chrono::seconds> limit) {
    if (!state_->loaded.load()) return std::unexpected(std::string("Voice settings are still loading; retry"));
    bool expected = false;
    // Check and claim are one atomic step, so of two simultaneous callers one gets the slot and
    // the other kServiceBusy. From here on the lease returned below is what gives the slot back.
    if (!state_->busy.compare_exchange_strong(expected, true)) return std::unexpected(std::string(kServiceBusy));
    auto job = std::make_shared<DictationJob>(state_->config.clock, state, limit);
    {
        std::lock_guard lock(state_->active_mutex);
        state_->active = job;
    }
    return std::pair<JobPtr, JobLease>{job, JobLease(state_, job)};
}

std::expected<JobPtr, std::string> DictationService::start_dictation() {
    const Preferences p = current_preferences();
    if (!state_->loaded.load() || !p.enabled) return std::unexpected(std::string(kEnableDictation));
    auto begun = begin_job("preparing", std::nullopt);
    if (!begun) return std::unexpected(begun.error());
    JobPtr job = begun->first;
    // The lease moves into the request, so a refused send destroys it with the request and the
    // slot is free again. The job pointer was copied out beforehand for the caller.
    if (state_->requests->try_send(MicrophoneRequest{std::move(begun->second)}) != platform::SendResult::Sent)
        return std::unexpected(std::string(kWorkerUnavailable));
    return job;
}

std::expected<JobPtr, std::string> DictationService::start_model_installation(std::string_view name) {
    // Allows 1800 seconds, or 30 minutes. Unlike start_dictation this does not look at enabled, so
    // models can be installed while dictation is off.
    auto begun = begin_job("installing", std::chrono::seconds(1800));
    if (!begun) return std::unexpected(begun.error());
    JobPtr job = begun->first;
    if (state_->requests->try_send(InstallRequest{std::string(name), std::move(begun->second)}) !=
        platform::SendResult::Sent)
        return std::unexpected(std::string(kWorkerUnavailable));
    return job;
}

std::expected<JobPtr, std::string> DictationService::submit_viewer_recording(JobLease lease, Samples samples,
                                                                            std::string language) {
    JobPtr job = lease.job();
    // Returning here destroys the lease parameter, which frees the slot, so a rejected recording
    // does not block the next job.
    if (samples.values.size() > kMaxRecordingSamples)
        return std::unexpected(std::string("Audio exceeds the 60-second limit"));
    if (state_->requests->try_send(RecordingRequest{std::move(samples), std::move(language), std::move(lease)}) !=
        platform::SendResult::Sent)
        return std::unexpected(std::string(kWorkerUnavailable));
    return job;
}

std::expected<JobPtr, std::string> DictationService::submit_viewer_stream(JobLease lease,
                                                                         std::shared_ptr<LiveAudioBuffer> buffer,
                                                                         std::string language) {
    JobPtr job = lease.job();
    if (state_->requests->try_send(StreamRequest{std::move(language), std::move(lease), std::move(buffer)}) !=
        platform::SendResult::Sent)
        return std::unexpected(std::string(kWorkerUnavailable));
    return job;
}

void DictationService::cancel_active_dictation() {
    std::lock_guard lock(state_->active_mutex);
    // The service holds the job weakly, so one that has already gone is skipped. Nothing here
    // clears busy: until the cancelled job's lease is released, begin_job still answers
    // kServiceBusy.
    if (JobPtr job = state_->active.lock()) cancel_dictation(*job);
    state_->active.reset();
}

std::shared_ptr<DictationService> SharedDictationService::get() {
    std::lock_guard lock(mutex_);
    // Built on first use under the mutex, so concurrent first callers share one service. Without a
    // service or a config_ the result is null.
    if (!service_ && config_) service_ = std::make_shared<DictationService>(config_());
    return service_;
}

std::optional<bool> DictationService::model_installed(std::string_view name) const {
    std::lock_guard lock(state_->models_mutex);
    auto found = state_->installed_models.find(name);
    // No entry means not known yet, which callers must keep apart from a known false.
    if (found == state_->installed_models.end()) return std::nullopt;
    return found->second;
}

void DictationService::survey_models() {
    // Full: the worker has something queued already, after which it looks anyway.
    (void)state_->requests->try_send(PreferencesChanged{});
}

std::expected<void, std::string> DictationService::apply_voice_preferences(const Preferences& preferences) {
    if (auto valid = validate_voice_preferences(preferences); !valid) return valid;
    if (!state_->loaded.load()) return std::unexpected(std::string("Voice settings are still loading"));
    cancel_active_dictation();
    {
        std::lock_guard lock(state_->preferences_mutex);
        state_->preferences = preferences;
    }
    // Raised only after the new preferences are stored, so a worker that sees the new revision
    // also reads the new values. Success means accepted in memory; no file is written on this
    // thread.
    state_->revision.fetch_add(1);
    // Full: a wake or a job is queued already, and the worker looks at the revision first.
    (void)state_->requests->try_send(PreferencesChanged{});
    return {};
}

}  // namespace kestrane::dictation
