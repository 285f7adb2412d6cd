// Dictation jobs: every piece of speech work (a local dictation, a viewer's recording or
// stream, a model installation) is one shared job. The caller, the dictation worker, the
// microphone thread and the engine loops share it; its status record carries progress and
// the transcript, its atomic flags carry cancellation, the stop request and whether the
// microphone is live. Every operation takes only the job's short status lock or an atomic,
// so the window may call job_status and take_transcript every frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kestrane::dictation {

inline constexpr std::string_view kCancelledText = "Cancelled";
inline constexpr std::string_view kCancelledMessage = "Dictation cancelled; current draft kept";
inline constexpr std::string_view kTimedOutText = "Dictation timed out; current draft kept";
inline constexpr std::string_view kListeningPreparing = "Listening \xC2\xB7 preparing speech recognition";

struct DictationStatus {
    std::string state;
    std::string message;
    std::optional<std::string> detail;  // the transcript carried to the caller
    float progress = 0;                 // 0..1 of a download or verification

    bool operator==(const DictationStatus&) const = default;
};

// A status with the state and message, no detail, progress 0.
DictationStatus new_dictation_status(std::string_view state, std::string_view message);

// "preparing", "recording", "uploading", "verifying", "transcribing", "installing".
bool is_busy_state(std::string_view state);

class DictationJob {
public:
    // limit: none for a job without a time limit.
    DictationJob(std::shared_ptr<const platform::Clock> clock, std::string_view state,
                 std::optional<std::chrono::seconds> limit);
    DictationJob(const DictationJob&) = delete;
    DictationJob& operator=(const DictationJob&) = delete;

    const platform::Clock& clock() const { return *clock_; }
    std::chrono::steady_clock::time_point started() const { return started_; }
    std::optional<std::chrono::seconds> limit() const { return limit_; }

    std::atomic<bool> cancelled{false};       // set once, never cleared
    std::atomic<bool> stop{false};            // end the recording, transcribe what was heard
    std::atomic<bool> microphone_live{false};  // the capture's input stream runs

private:
    friend DictationStatus job_status(const DictationJob&);
    friend std::optional<std::string> take_transcript(DictationJob&);
    friend void set_job_status(DictationJob&, DictationStatus);

    std::shared_ptr<const platform::Clock> clock_;
    std::chrono::steady_clock::time_point started_;
    std::optional<std::chrono::seconds> limit_;
    mutable std::mutex mutex_;
    DictationStatus status_;
};

using JobPtr = std::shared_ptr<DictationJob>;

// Sets cancelled, then the status ("cancelled", "Dictation cancelled; current draft kept").
void cancel_dictation(DictationJob& job);
// Sets stop; the status is not touched.
void request_stop(DictationJob& job);

// A copy of the status. While the microphone is live a stored "preparing" or "verifying"
// reads ("recording", "Listening · preparing speech recognition").
DictationStatus job_status(const DictationJob& job);

// Hands the transcript over once: removes the detail and returns it. A cancelled job's
// detail is discarded; a busy job past its time limit discards it too, but a finished
// transcript is handed over whenever it is taken.
std::optional<std::string> take_transcript(DictationJob& job);

// Nothing, or "Cancelled", or "Dictation timed out; current draft kept" once more time than
// the limit has passed since the job started (exactly the limit is still in time).
std::optional<std::string> check_job(const DictationJob& job);

// Replaces the status; a cancelled job keeps reading cancelled.
void set_job_status(DictationJob& job, DictationStatus status);

// "Downloading speech model · N%" for "installing", "Verifying speech model · N%" for any
// other state; progress done ÷ total (a total of 0 counts as 1).
void report_download_progress(DictationJob& job, std::string_view state, std::uint64_t done,
                              std::uint64_t total);

// How a job ended: an error text, a transcript (possibly empty), or success without one.
struct JobOutcome {
    enum class Kind { Error, Transcript, Success };
    Kind kind = Kind::Success;
    std::string text;

    static JobOutcome error(std::string text) { return {Kind::Error, std::move(text)}; }
    static JobOutcome transcript(std::string text) { return {Kind::Transcript, std::move(text)}; }
    static JobOutcome success() { return {Kind::Success, {}}; }
};

// The final status: "cancelled" whatever the outcome when cancelled; ("error", text) with
// "Dictation failed: " and the text written through err_line; ("done", "", transcript);
// ("ready", "").
void finish_job(DictationJob& job, const JobOutcome& outcome,
                const std::function<void(std::string_view)>& err_line);

}  // namespace kestrane::dictation
