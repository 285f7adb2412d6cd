/*
 * Checks how a dictation job moves between states: cancellation, time limits, download progress,
 * final outcomes and the handover of its transcript. The tests store a status or an outcome
 * through the free functions and read it back through job_status(), check_job() and
 * take_transcript(), which may answer differently from what was stored. Time comes from a test
 * clock that the fixture shares among its jobs, so limits are crossed by advancing it and not by
 * waiting.
 */
#include "dictation/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrane::dictation {
namespace {

using namespace std::chrono_literals;

struct JobTest : ::testing::Test {
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    // Without a limit the job never times out, however far the clock moves.
    JobPtr job(std::string_view state = "preparing", std::optional<std::chrono::seconds> limit = std::nullopt) {
        return std::make_shared<DictationJob>(clock, state, limit);
    }
    std::vector<std::string> lines;
    // Collects what finish_job() reports, so a test can check both the wording and that nothing
    // was reported.
    std::function<void(std::string_view)> err = [this](std::string_view l) { lines.emplace_back(l); };
};

TEST_F(JobTest, CancellationWinsOverEveryLaterOutcome) {
    for (const JobOutcome& outcome :
         {JobOutcome::transcript("hello"), JobOutcome::error("Cannot open model"), JobOutcome::success()}) {
        auto j = job();
        DictationStatus draft = new_dictation_status("recording", "");
        draft.detail = "partial";
        set_job_status(*j, draft);
        // Order matters here: a draft is stored first, then the job is cancelled, then a late
        // status and an outcome arrive. Neither may replace the cancelled status, and even a
        // finished transcript is withheld.
        cancel_dictation(*j);
        set_job_status(*j, new_dictation_status("recording", "late"));
        finish_job(*j, outcome, err);
        EXPECT_EQ(job_status(*j), new_dictation_status("cancelled", "Dictation cancelled; current draft kept"));
        EXPECT_EQ(take_transcript(*j), std::nullopt);
        EXPECT_EQ(check_job(*j), "Cancelled");
    }
    EXPECT_TRUE(lines.empty()) << "a cancelled job reports no failure";
}

TEST_F(JobTest, ALiveMicrophoneReadsAsRecordingWhilePreparingOrVerifying) {
    auto j = job();
    j->microphone_live = true;
    for (const char* state : {"preparing", "verifying"}) {
        DictationStatus stored = new_dictation_status(state, "Microphone starting \xC2\xB7 loading speech model");
        stored.progress = 0.25f;
        set_job_status(*j, stored);
        // The substitution depends on the live flag: the stored state and message are replaced in
        // what is read, while the progress of 0.25 comes through. Other states, or a microphone
        // that is not live, read back as stored.
        const DictationStatus read = job_status(*j);
        EXPECT_EQ(read.state, "recording");
        EXPECT_EQ(read.message, "Listening \xC2\xB7 preparing speech recognition");
        EXPECT_FLOAT_EQ(read.progress, 0.25f);
    }
    set_job_status(*j, new_dictation_status("transcribing", "x"));
    EXPECT_EQ(job_status(*j).state, "transcribing");
    j->microphone_live = false;
    set_job_status(*j, new_dictation_status("preparing", "m"));
    EXPECT_EQ(job_status(*j), new_dictation_status("preparing", "m"));
}

TEST_F(JobTest, TheTimeLimitPassesAtExactlyItsLengthAndFailsAfter) {
    auto j = job("installing", 1800s);
    clock->advance(1800s);
    EXPECT_EQ(check_job(*j), std::nullopt);
    // The limit is inclusive: at 1800 s the job is still good, and one nanosecond more fails it.
    clock->advance(1ns);
    EXPECT_EQ(check_job(*j), "Dictation timed out; current draft kept");
    auto unlimited = job();
    clock->advance(24h * 365);
    EXPECT_EQ(check_job(*unlimited), std::nullopt);
}

TEST_F(JobTest, ATranscriptIsHandedOverOnceAndAFinishedOneSurvivesTheLimit) {
    auto j = job("recording", 360s);
    DictationStatus partial = new_dictation_status("recording", "");
    partial.detail = "one";
    set_job_status(*j, partial);
    EXPECT_EQ(take_transcript(*j), "one");
    // Taking the text removes it, so a second call finds nothing and the same words cannot be
    // inserted twice.
    EXPECT_EQ(take_transcript(*j), std::nullopt);

    // Past the limit while still working: the partial text is dropped.
    set_job_status(*j, partial);
    clock->advance(361s);
    EXPECT_EQ(take_transcript(*j), std::nullopt);

    // A transcript that finished in time is the user's however late it is taken.
    auto late = job("recording", 10s);
    // Finished at 0 s of a 10 s limit, so taking the text at 60 s still works; what counts is when
    // the job ended.
    finish_job(*late, JobOutcome::transcript("final words"), err);
    clock->advance(60s);
    EXPECT_EQ(job_status(*late).state, "done");
    EXPECT_EQ(take_transcript(*late), "final words");
}

TEST_F(JobTest, DownloadProgressMessages) {
    struct Case {
        const char* state;
        std::uint64_t done, total;
        const char* message;
        float progress;
    };
    // A total of 0 reads as 0% with no division by it. The message rounds to a whole percent, so 2
    // of 3 shows 67%, while progress keeps the unrounded fraction. "preparing" shares the wording
    // of "verifying".
    const Case cases[] = {
        {"installing", 0, 0, "Downloading speech model \xC2\xB7 0%", 0.0f},
        {"verifying", 0, 0, "Verifying speech model \xC2\xB7 0%", 0.0f},
        {"preparing", 5, 10, "Verifying speech model \xC2\xB7 50%", 0.5f},
        {"installing", 1234, 2468, "Downloading speech model \xC2\xB7 50%", 0.5f},
        {"installing", 2, 3, "Downloading speech model \xC2\xB7 67%", 2.0f / 3.0f},
        {"installing", 147951465, 147951465, "Downloading speech model \xC2\xB7 100%", 1.0f},
    };
    for (const Case& c : cases) {
        auto j = job();
        report_download_progress(*j, c.state, c.done, c.total);
        const DictationStatus s = job_status(*j);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.detail, std::nullopt);
        EXPECT_FLOAT_EQ(s.progress, c.progress);
    }
}

TEST_F(JobTest, FinishingWritesTheFinalStatusAndReportsFailures) {
    auto ok = job("installing");
    finish_job(*ok, JobOutcome::success(), err);
    EXPECT_EQ(job_status(*ok), new_dictation_status("ready", ""));
    auto failed = job();
    finish_job(*failed, JobOutcome::error("Cannot open model"), err);
    EXPECT_EQ(job_status(*failed), new_dictation_status("error", "Cannot open model"));
    EXPECT_EQ(lines, std::vector<std::string>{"Dictation failed: Cannot open model"});
    auto empty = job();
    finish_job(*empty, JobOutcome::transcript(""), err);
    // An empty transcript is stored as an empty string, which differs from having no detail at
    // all.
    EXPECT_EQ(job_status(*empty).detail, std::optional<std::string>(""));
}

TEST(BusyStates, TellWorkingFromResting) {
    for (const char* word : {"preparing", "recording", "uploading", "verifying", "transcribing", "installing"})
        EXPECT_TRUE(is_busy_state(word)) << word;
    // Matching is exact, so "Recording" with a capital does not count as busy, and neither does an
    // empty word.
    for (const char* word : {"done", "ready", "error", "cancelled", "disabled", "idle", "", "Recording"})
        EXPECT_FALSE(is_busy_state(word)) << word;
}

}  // namespace
}  // namespace kestrane::dictation
