// The update state on a test clock with scripted workers: when checks start, what each
// result does to the offer, the window and the error, which worker's result counts, when
// the window is woken, and the install's two checks of the installer.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <future>

#include "platform/process_end.h"
#include "support/eventually.h"
#include "updates/update_state.h"

namespace kestrane::updates {
namespace {

using namespace std::chrono_literals;

// Times in the tests are offsets from this instant, and the real clock isn't read. As it isn't
// zero, code that took a clock reading for the time since the start would give wrong results.
const Instant kStart{std::chrono::seconds(500)};

// The version is repeated in the notes, so a test can tell from the notes alone which release is
// on offer.
Release release(const std::string& version) {
  return Release{version, "Notes of " + version, {{"linux-x86_64", Asset{"https://d/downloads/a", std::string(64, 'a'), 5}}}};
}

// Workers are queued, not run, until the test runs them; results come from the script.
struct Script {
  // Run in the order they were queued, so a check already in flight ends before a download started
  // after it.
  std::deque<std::function<void()>> jobs;
  // Each check uses up one answer; with none left it reports no update.
  std::deque<UpdateCheckResult> checks;
  // Unlike the checks' answers this one isn't used up: it serves each download until a test
  // replaces it.
  InstallerDownloadResult download = std::filesystem::path("/cache/verified-abcdef/Corvane-Setup");
  // A default std::expected<void, ...> holds success, so verify and start pass unless a test sets
  // an error.
  std::expected<void, std::string> verify;
  std::expected<void, std::string> start;
  std::optional<std::string> refuse_threads;
  // The first four count workers that ran, not workers that were queued.
  int checks_run = 0, downloads_run = 0, verifies_run = 0, starts_run = 0, wakes = 0;

  UpdateServices services() {
    UpdateServices s;
    s.check = [this] {
      ++checks_run;
      auto next = checks.empty() ? UpdateCheckResult(NoUpdate{}) : checks.front();
      if (!checks.empty()) checks.pop_front();
      return next;
    };
    s.download = [this](const Release&) {
      ++downloads_run;
      return download;
    };
    s.verify = [this](const std::filesystem::path&, const Asset&) {
      ++verifies_run;
      return verify;
    };
    s.start = [this](const std::filesystem::path&, const Asset&) {
      ++starts_run;
      return start;
    };
    s.run_worker = [this](std::function<void()> job) -> std::expected<void, std::string> {
      // The job is dropped here, so a refused worker can't run later.
      if (refuse_threads) return std::unexpected(*refuse_threads);
      jobs.push_back(std::move(job));
      return {};
    };
    // Only counts. The test itself has to poll after a worker to have the result applied.
    s.wake = [this] { ++wakes; };
    return s;
  }
  // Runs the oldest queued worker.
  void run_one() {
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_FALSE(jobs.empty());
    // The job is taken off the queue before it runs, so one that queued another worker would find
    // the queue in order.
    auto job = std::move(jobs.front());
    jobs.pop_front();
    job();
  }
};

struct Machine {
  Script script;
  // Declared after script because its services are built from it.
  AppUpdateState state = make_app_update_state(script.services(), kStart);
  UpdatePoll poll(std::chrono::steady_clock::duration since_start) { return poll_app_update(state, kStart + since_start); }
  // The check due at `at`, answered with `result` and taken a millisecond later.
  void check_at(std::chrono::steady_clock::duration at, UpdateCheckResult result) {
    // Order matters: the answer is in place before the worker runs, the first poll queues the
    // worker, and the second applies its result. The queue must be empty beforehand, or run_one()
    // would run an older job instead.
    script.checks.push_back(std::move(result));
    poll(at);
    script.run_one();
    poll(at + 1ms);
  }
  // 8 s is the earliest time at which a poll starts a check.
  void first_check(UpdateCheckResult result) { check_at(8s, std::move(result)); }
};

TEST(UpdateState, ChecksStartEightSecondsInThenAnHourAfterEachStart) {
  Machine m;
  auto p = m.poll(0s);
  EXPECT_TRUE(m.script.jobs.empty());
  EXPECT_EQ(p.wake_after, 8000ms);
  p = m.poll(8s - 1ms);
  EXPECT_TRUE(m.script.jobs.empty());
  EXPECT_EQ(p.wake_after, 1ms);
  p = m.poll(8s + 250ms);  // the first frame after 8 s
  ASSERT_EQ(m.script.jobs.size(), 1u);
  EXPECT_FALSE(p.wake_after) << "a worker in flight wakes the window itself";
  // Running the job doesn't change the offer yet; it stores the answer and wakes the window, and
  // the next poll takes it.
  m.script.run_one();
  EXPECT_EQ(m.script.wakes, 1);
  p = m.poll(9s);
  EXPECT_EQ(m.script.checks_run, 1);
  // The hour counts from the start at 8.25 s, not from the answer. At 9 s, 750 ms of it have
  // passed, which leaves 3,599.25 s.
  EXPECT_EQ(p.wake_after, 3600s - 750ms);
  m.poll(8s + 250ms + 3600s - 1ms);
  EXPECT_TRUE(m.script.jobs.empty());
  m.poll(8s + 250ms + 3600s);
  EXPECT_EQ(m.script.jobs.size(), 1u) << "the second check starts 3,600 s after the first began";
}

// A failed check is handed to the host once, in the step that took it; answers are not.
TEST(UpdateState, AFailedCheckIsReportedOnceByTheStepThatTookIt) {
  Machine m;
  m.script.checks.push_back(CheckFailed{"Update signature verification failed"});
  m.poll(8s);
  m.script.run_one();
  EXPECT_EQ(m.poll(8s + 1ms).check_failed, "Update signature verification failed");
  // The poll above consumed the failure, so a host that logs it on each poll writes it once.
  EXPECT_FALSE(m.poll(8s + 2ms).check_failed);
  m.script.checks.push_back(NoUpdate{});
  // 8 s + 3,600 s, the first moment at which the second check is due.
  m.poll(3608s);
  m.script.run_one();
  EXPECT_FALSE(m.poll(3608s + 1ms).check_failed);
}

TEST(UpdateState, WhatEachCheckResultDoes) {
  Machine m;
  m.first_check(CheckFailed{"Couldn't resolve host name"});
  EXPECT_EQ(m.state.last_error, "Couldn't resolve host name");
  EXPECT_FALSE(update_entry_label(m.state)) << "a failure without an offer shows nothing";
  EXPECT_FALSE(m.state.dialog_open);

  // From here each check comes 3,600 s after the one before, exactly when it is due. An earlier
  // time would queue nothing and run_one() would fail.
  m.check_at(3608s, UpdateAvailable{release("0.2.0")});
  EXPECT_EQ(update_entry_label(m.state), "Update 0.2.0 available");
  EXPECT_FALSE(m.state.last_error);

  // Sets an error by hand, because the offer before has already cleared it; otherwise the test
  // below couldn't show that this answer clears it too.
  m.state.last_error = "shown";
  m.check_at(7208s, NoUpdate{});
  EXPECT_EQ(update_entry_label(m.state), "Update 0.2.0 available") << "no update after an offer keeps it";
  EXPECT_FALSE(m.state.last_error);

  m.check_at(10808s, UpdateAvailable{release("0.3.0")});
  EXPECT_EQ(update_entry_label(m.state), "Update 0.3.0 available");
  // One wake for each of the four checks so far.
  EXPECT_EQ(m.script.wakes, 4);

  // A replayed older manifest, still validly signed, does not take the offer back.
  m.state.last_error = "shown";
  // 0.2.5 is lower than the offered 0.3.0, so the offer stays, but the check did succeed and still
  // clears the error.
  m.check_at(14408s, UpdateAvailable{release("0.2.5")});
  EXPECT_EQ(update_entry_label(m.state), "Update 0.3.0 available");
  EXPECT_EQ(m.state.available->notes, "Notes of 0.3.0");
  EXPECT_FALSE(m.state.last_error);
  // The same version again replaces it (a re-signed release with new notes).
  Release again = release("0.3.0");
  // The version is unchanged, so only the notes can show that the offer was replaced.
  again.notes = "Corrected notes";
  m.check_at(18008s, UpdateAvailable{again});
  EXPECT_EQ(m.state.available->notes, "Corrected notes");
}

TEST(UpdateState, ADownloadDuringACheckIgnoresTheCheck) {
  Machine m;
  m.first_check(UpdateAvailable{release("0.2.0")});
  m.state.dialog_open = true;
  m.script.checks.push_back(UpdateAvailable{release("0.3.0")});
  m.poll(3608s);  // the second check is in flight
  ASSERT_EQ(m.script.jobs.size(), 1u);
  // Doesn't wait for the check in flight. Both workers are now queued, the check first.
  start_update_download(m.state);
  EXPECT_TRUE(m.state.downloading);
  EXPECT_EQ(update_entry_label(m.state), "Downloading update\xE2\x80\xA6");
  ASSERT_EQ(m.script.jobs.size(), 2u);
  m.script.run_one();  // the check answers first
  m.poll(3609s);
  // The check found 0.3.0. Applying it now would put another release in the offer than the one
  // being downloaded.
  EXPECT_EQ(m.state.available->version, "0.2.0");
  EXPECT_TRUE(m.state.downloading);
  m.script.run_one();
  m.poll(3610s);
  EXPECT_FALSE(m.state.downloading);
  EXPECT_EQ(m.state.available->version, "0.2.0") << "the check's result is never applied";
  EXPECT_EQ(m.state.verified_installer, std::filesystem::path("/cache/verified-abcdef/Corvane-Setup"));
  // The asset is kept along with the path, because the later checks need the size and digest that
  // belong to this very file.
  EXPECT_EQ(m.state.verified_asset, release("0.2.0").assets.at("linux-x86_64"));
  EXPECT_TRUE(m.state.dialog_open);
  EXPECT_EQ(update_entry_label(m.state), "Update 0.2.0 available");
}

TEST(UpdateState, NoTimedWakeUpOrCheckOnceAnInstallerIsVerified) {
  Machine m;
  m.first_check(UpdateAvailable{release("0.2.0")});
  start_update_download(m.state);
  m.script.run_one();
  auto p = m.poll(10s);
  ASSERT_TRUE(m.state.verified_installer);
  EXPECT_FALSE(p.wake_after);
  // Each of these times is past the hour at which a check would otherwise start.
  for (auto at : {3608s, 7300s, 100000s}) {
    p = m.poll(at);
    EXPECT_FALSE(p.wake_after);
  }
  EXPECT_TRUE(m.script.jobs.empty());
  // The one check is that of first_check().
  EXPECT_EQ(m.script.checks_run, 1);
}

TEST(UpdateState, AFailedDownloadOpensTheWindowWithWhyAndCanBeRetried) {
  Machine m;
  m.first_check(UpdateAvailable{release("0.2.0")});
  // Replaces the scripted answer before the worker runs; the download reads it only then.
  m.script.download = std::unexpected(std::string("Installer size mismatch"));
  start_update_download(m.state);
  m.script.run_one();
  m.poll(10s);
  // Nothing in the test opened the window: the failed download did.
  EXPECT_TRUE(m.state.dialog_open);
  EXPECT_EQ(m.state.last_error, "Installer size mismatch");
  EXPECT_FALSE(m.state.verified_installer);
  m.script.download = std::filesystem::path("/cache/verified-XYZ123/Corvane-Setup");
  start_update_download(m.state);
  EXPECT_FALSE(m.state.last_error) << "a new download clears the shown failure";
  m.script.run_one();
  m.poll(11s);
  EXPECT_EQ(m.script.downloads_run, 2);
  EXPECT_TRUE(m.state.verified_installer);
}

TEST(UpdateState, AWorkerThatCannotStartSaysSoAndWaitsForTheNextHour) {
  Machine m;
  m.script.refuse_threads = "Resource temporarily unavailable";
  auto p = m.poll(8s);
  EXPECT_EQ(m.state.last_error, "Update check could not start: Resource temporarily unavailable");
  EXPECT_FALSE(m.state.pending_worker);
  // The refused attempt counts as a start, so the next is due at 3,608 s. If it didn't, each poll
  // would try again at once.
  EXPECT_EQ(p.wake_after, 3600s) << "no wake-up before the next check is due";
  EXPECT_FALSE(m.poll(3607s).wake_after == std::nullopt);
  EXPECT_TRUE(m.script.jobs.empty()) << "no retry before the hour is over";
  // Set by hand, since no check can deliver an offer while threads are refused.
  m.state.available = release("0.2.0");
  start_update_download(m.state);
  EXPECT_EQ(m.state.last_error, "Update download could not start: Resource temporarily unavailable");
  // The download flag is taken back when the worker is refused; left set, it would show a download
  // that nothing will ever finish.
  EXPECT_FALSE(m.state.downloading);
  EXPECT_EQ(update_entry_label(m.state), "Update 0.2.0 available");
}

// An installer verified by the download, with the window open.
Machine ready() {
  Machine m;
  m.first_check(UpdateAvailable{release("0.2.0")});
  start_update_download(m.state);
  m.script.run_one();
  // Takes the download's result; before this poll the state holds no verified installer.
  m.poll(10s);
  return m;
}

TEST(UpdateState, InstallChecksTheInstallerBeforeAnythingStopsAndAgainBeforeItStarts) {
  Machine m = ready();
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Done) << "nothing chosen: an ordinary exit";
  // Only queues the check of the installer. The install is requested, and the application told to
  // exit, in the poll that takes a good answer.
  request_update_install(m.state);
  EXPECT_TRUE(m.state.checking_installer);
  EXPECT_FALSE(m.state.install_requested);
  // The worker hasn't run yet, so the application must keep going.
  EXPECT_FALSE(m.poll(11s).exit_now);
  m.script.run_one();
  const UpdatePoll p = m.poll(12s);
  EXPECT_TRUE(p.exit_now);
  EXPECT_EQ(m.script.verifies_run, 1);
  EXPECT_TRUE(m.state.install_requested);
  EXPECT_FALSE(m.state.dialog_open);
  EXPECT_FALSE(p.wake_after);

  // The first call queues the start and the later ones find it pending, so the exit path can call
  // this repeatedly until the step is no longer Waiting.
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Waiting);
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Waiting) << "one start only";
  ASSERT_EQ(m.script.jobs.size(), 1u);
  m.script.run_one();
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Done);
  // The second check is the start service's own task, for which it is given the asset; verify
  // isn't called again.
  EXPECT_EQ(m.script.starts_run, 1);
  EXPECT_FALSE(m.state.install_requested);
}

TEST(UpdateState, AChangedInstallerStopsNothingAndIsNoLongerOffered) {
  Machine m = ready();
  // Set after ready(), so the download has succeeded and only the check before the install fails.
  m.script.verify = std::unexpected(std::string("Installer integrity verification failed"));
  request_update_install(m.state);
  m.script.run_one();
  EXPECT_FALSE(m.poll(11s).exit_now);
  EXPECT_FALSE(m.state.install_requested);
  EXPECT_FALSE(m.state.checking_installer);
  EXPECT_TRUE(m.state.dialog_open);
  EXPECT_EQ(m.state.last_error, "Installer integrity verification failed");
  // Path and offer are separate: dropping the path forces a new download, while the offer itself
  // needs no new check.
  EXPECT_FALSE(m.state.verified_installer) << "the window offers the download again";
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Done);
  EXPECT_EQ(m.script.starts_run, 0);
}

TEST(UpdateState, AStartThatFailsAtExitReopensTheWindow) {
  Machine m = ready();
  request_update_install(m.state);
  m.script.run_one();
  ASSERT_TRUE(m.poll(11s).exit_now);
  // Set only after the first check has passed, so the failure comes at the exit, when the
  // application has already agreed to end.
  m.script.start = std::unexpected(std::string("Could not start installer: Exec format error (os error 8)"));
  ASSERT_EQ(install_verified_update(m.state).step, InstallStep::Waiting);
  m.script.run_one();
  const InstallProgress p = install_verified_update(m.state);
  EXPECT_EQ(p.step, InstallStep::Failed);
  EXPECT_EQ(p.error, "Could not start installer: Exec format error (os error 8)");
  // Cleared so that a later ordinary exit doesn't try the install again by itself.
  EXPECT_FALSE(m.state.install_requested);
  EXPECT_TRUE(m.state.dialog_open);
  EXPECT_EQ(m.state.last_error, p.error);
  EXPECT_TRUE(m.state.verified_installer) << "an installer that passed its check stays offered";

  // An installer changed between the two checks is no longer offered either.
  request_update_install(m.state);
  m.script.run_one();
  ASSERT_TRUE(m.poll(12s).exit_now);
  // Both failures come from the start service as plain text, and this wording is what marks the
  // installer itself as bad. Changing the message means changing the state's handling with it.
  m.script.start = std::unexpected(std::string("Installer integrity verification failed"));
  install_verified_update(m.state);
  m.script.run_one();
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Failed);
  EXPECT_FALSE(m.state.verified_installer);
}

TEST(UpdateState, LaterClosesTheWindowAndTheExitRunsNothing) {
  Machine m = ready();
  // Closing drops neither the installer nor the offer; it only leaves the install unrequested, and
  // so the exit finds nothing to do.
  close_update_dialog(m.state);
  EXPECT_FALSE(m.state.dialog_open);
  EXPECT_TRUE(m.state.verified_installer);
  EXPECT_EQ(install_verified_update(m.state).step, InstallStep::Done);
  EXPECT_TRUE(m.script.jobs.empty());
  EXPECT_EQ(m.script.starts_run + m.script.verifies_run, 0);
}

TEST(UpdateState, WithoutServicesNothingRunsOrWakes) {
  // No service is set, so the state must see this before it calls one.
  AppUpdateState state = make_app_update_state(UpdateServices{}, kStart);
  // The start, the moment a first check would be due, and a time long after it.
  for (auto at : {0s, 8s, 10000s}) {
    const UpdatePoll p = poll_app_update(state, kStart + at);
    EXPECT_FALSE(p.wake_after);
    EXPECT_FALSE(state.pending_worker);
  }
  EXPECT_FALSE(update_entry_label(state));
}

// A check or a download runs on a thread nobody joins, in a TLS request: while it runs, the
// process must not end through its exit handlers.
TEST(UpdateState, AWorkerOnItsOwnThreadCountsAsWorkUnderWayUntilItHasEnded) {
  // The count belongs to the whole process, so work left from another test would make the checks
  // below meaningless.
  ASSERT_FALSE(platform::exit_work_under_way());
  std::promise<void> answer;
  // A std::function needs a copyable callable. A shared future can be copied into the lambda, a
  // plain one can't.
  std::shared_future<void> answered = answer.get_future().share();
  // Written by the worker's thread and read by the test's, hence atomic.
  std::atomic<bool> checking{false};
  // Only the check is set. Without a run_worker of its own the state starts a real thread, which
  // is the case under test.
  UpdateServices services;
  services.check = [&checking, answered]() -> UpdateCheckResult {
    checking = true;
    answered.wait();
    return NoUpdate{};
  };
  AppUpdateState state = make_app_update_state(std::move(services), kStart);
  (void)poll_app_update(state, kStart + 8s);
  // Waits until the check is truly running; looking at the count earlier could miss a thread that
  // hasn't begun.
  ASSERT_TRUE(kestrane::testing::eventually([&] { return checking.load(); })) << "the check did not start";
  EXPECT_TRUE(platform::exit_work_under_way()) << "the check in flight runs uncounted";
  // Releases the check, which has been held in wait() so that the line above could observe it in
  // flight.
  answer.set_value();
  // The worker ends some time after its answer is released, so this has to be polled for and can't
  // be checked at once.
  EXPECT_TRUE(kestrane::testing::eventually([] { return !platform::exit_work_under_way(); }))
      << "the check's worker still counts after it ended";
}

}  // namespace
}  // namespace kestrane::updates
