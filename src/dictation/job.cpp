/*
 * Carries a job's state between the threads that share it. Writers replace the status record
 * through set_job_status under the mutex; readers copy it with job_status or remove the transcript
 * with take_transcript. Cancellation wins over later results because set_job_status tests the flag
 * under the same lock. finish_job turns the outcome of the work into the last status.
 */
#include "dictation/job.h"

#include <array>
#include <cmath>
#include <functional>
#include <utility>

#include <fmt/format.h>

namespace kestrane::dictation {

DictationStatus new_dictation_status(std::string_view state, std::string_view message) {
    return DictationStatus{std::string(state), std::string(message), std::nullopt, 0};
}

bool is_busy_state(std::string_view state) {
    static constexpr std::array<std::string_view, 6> busy{"preparing", "recording",    "uploading",
                                                          "verifying", "transcribing", "installing"};
    for (auto word : busy)
        if (word == state) return true;
    return false;
}

// The clock must not be null: started_ is read from it right here, after clock_, which is declared
// first. The time limit therefore runs from construction, including any wait before the work
// begins.
DictationJob::DictationJob(std::shared_ptr<const platform::Clock> clock, std::string_view state,
                           std::optional<std::chrono::seconds> limit)
    : clock_(std::move(clock)),
      started_(clock_->now()),
      limit_(limit),
      status_(new_dictation_status(state, "")) {}

void cancel_dictation(DictationJob& job) {
    // The flag goes first, so a status another thread writes from now on turns into "cancelled"
    // instead of replacing it.
    job.cancelled.store(true);
    set_job_status(job, new_dictation_status("cancelled", kCancelledMessage));
}

void request_stop(DictationJob& job) { job.stop.store(true); }

DictationStatus job_status(const DictationJob& job) {
    DictationStatus copy;
    {
        std::lock_guard lock(job.mutex_);
        copy = job.status_;
    }
    // Changes just the copy, so the stored state shows again once the microphone is no longer
    // live.
    if (job.microphone_live.load() && (copy.state == "preparing" || copy.state == "verifying")) {
        copy.state = "recording";
        copy.message = std::string(kListeningPreparing);
    }
    return copy;
}

std::optional<std::string> check_job(const DictationJob& job) {
    // Tested before the time limit, so a job that is both cancelled and late reports the
    // cancellation.
    if (job.cancelled.load()) return std::string(kCancelledText);
    if (auto limit = job.limit()) {
        if (job.clock().now() - job.started() > *limit) return std::string(kTimedOutText);
    }
    return std::nullopt;
}

std::optional<std::string> take_transcript(DictationJob& job) {
    // The mutex is not recursive. check_job can be called while it is held because it reads an
    // atomic and fields fixed at construction; job_status would lock it again.
    std::lock_guard lock(job.mutex_);
    // Removed before the tests below, so a refused transcript is gone too and cannot be returned
    // by a later call.
    std::optional<std::string> detail = std::exchange(job.status_.detail, std::nullopt);
    if (job.cancelled.load()) return std::nullopt;
    // The time limit ends a job that is still working; a transcript that was finished in
    // time is the user's, however late the window takes it.
    if (is_busy_state(job.status_.state) && check_job(job)) return std::nullopt;
    return detail;
}

void set_job_status(DictationJob& job, DictationStatus status) {
    std::lock_guard lock(job.mutex_);
    if (job.cancelled.load())
        job.status_ = new_dictation_status("cancelled", kCancelledMessage);
    else
        job.status_ = std::move(status);
}

void report_download_progress(DictationJob& job, std::string_view state, std::uint64_t done,
                              std::uint64_t total) {
    const std::uint64_t whole = total == 0 ? 1 : total;
    const double fraction = static_cast<double>(done) / static_cast<double>(whole);
    const char* verb = state == "installing" ? "Downloading" : "Verifying";
    // Rounded before formatting so that halves go up: 1 of 8 is 12.5 and reads 13%, where the
    // format alone would give 12%.
    DictationStatus status = new_dictation_status(
        state, fmt::format("{} speech model \xC2\xB7 {:.0f}%", verb, std::round(fraction * 100.0)));
    status.progress = static_cast<float>(fraction);
    set_job_status(job, std::move(status));
}

void finish_job(DictationJob& job, const JobOutcome& outcome,
                const std::function<void(std::string_view)>& err_line) {
    // Returns before the switch, so an error that follows a cancellation is not written to
    // err_line.
    if (job.cancelled.load()) {
        set_job_status(job, new_dictation_status("cancelled", kCancelledMessage));
        return;
    }
    switch (outcome.kind) {
        case JobOutcome::Kind::Error:
            if (err_line) err_line("Dictation failed: " + outcome.text);
            set_job_status(job, new_dictation_status("error", outcome.text));
            break;
        case JobOutcome::Kind::Transcript: {
            DictationStatus done = new_dictation_status("done", "");
            // An empty transcript still sets detail, so take_transcript returns an empty string,
            // distinct from no transcript.
            done.detail = outcome.text;
            set_job_status(job, std::move(done));
            break;
        }
        case JobOutcome::Kind::Success: set_job_status(job, new_dictation_status("ready", "")); break;
    }
}

}  // namespace kestrane::dictation
