// The account checks on a test clock: which logins are listed, one check at a time, the
// refill a minute after the fill, a worker that dies, and a change of folder. The workers
// are the test's: it holds each job and answers (or drops) it when it wants.
#include <gtest/gtest.h>

#include "inspector/account_checks.h"

namespace kestrane::inspector {
namespace {

using namespace std::chrono_literals;
using providers::ProviderCli;

struct Checks {
  AccountCheckState state;
  providers::InstallationList installations;
  std::vector<store::ProviderAccount> accounts;
  std::vector<AccountCheckJob> jobs;
  std::vector<AccountCheckKey> resolved;
  std::optional<std::string> refuse;
  std::string folder = "/work/project";
  CheckInstant start{std::chrono::seconds(5000)};

  Checks() {
    for (const auto cli : providers::kProviderClis) installations.emplace_back(cli, std::nullopt);
  }
  void locate(ProviderCli cli) {
    for (auto& [entry, command] : installations)
      if (entry == cli) command = providers::Command{"/bin/" + std::string(providers::executable_name(cli)), {}};
  }
  AccountCheckInputs inputs() {
    AccountCheckInputs in;
    in.folder = folder;
    in.installations = &installations;
    in.accounts = &accounts;
    in.resolve = [this](const AccountCheckKey& key, providers::Command&) -> std::expected<providers::EnvPairs, std::string> {
      resolved.push_back(key);
      if (refuse) return std::unexpected(*refuse);
      return providers::EnvPairs{{"MARK", "1"}};
    };
    in.run = [this](AccountCheckJob job) {
      jobs.push_back(std::move(job));
      return true;
    };
    return in;
  }
  // One frame as the page runs it, its cards in sight or scrolled away; returns the entries
  // and the repaint delay. A card shows its check's age once the check answered.
  std::pair<AccountCheckFrame, std::chrono::milliseconds> frame(std::chrono::seconds at, bool refresh = false,
                                                                bool in_sight = true) {
    auto in = inputs();
    AccountCheckFrame f = update_account_checks(state, in, start + at);
    refill_and_start_account_checks(state, in, f, refresh, start + at);
    for (const auto& entry : f.entries)
      if (const auto* r = account_check_result(state, entry.key); r && r->result && in_sight) f.age_in_sight = true;
    return {f, account_checks_repaint(state, f, start + at)};
  }
  void answer(std::size_t job, std::string summary) {
    codex::AccountStatus status;
    status.summary = std::move(summary);
    jobs.at(job).sender->send(status);
  }
  const RecordedAccountCheck* result(AccountCheckKey key) const { return account_check_result(state, key); }
};

// Nothing listed shows no age that would advance: the page waits for its next fill, a
// minute after the last, rather than drawing every second to show the same thing.
TEST(AccountChecks, NothingLocatedAndNoAccountsListsNothingAndWaitsForTheNextFill) {
  Checks c;
  auto [f, repaint] = c.frame(0s);
  EXPECT_TRUE(f.entries.empty());
  EXPECT_FALSE(f.checking);
  EXPECT_EQ(repaint, 60000ms);
  EXPECT_TRUE(c.state.queue.empty());
  EXPECT_TRUE(c.jobs.empty());
  // Woken later by something else, it still waits only for the rest of the minute; the fill
  // itself comes when due.
  EXPECT_EQ(c.frame(45s).second, 15000ms);
  EXPECT_EQ(c.frame(60s).second, 60000ms);
  EXPECT_EQ(c.state.filled_at, c.start + 60s);
  // A login listed after the fill says it waits for its check, which starts at the next
  // fill: no age moves before then.
  c.locate(ProviderCli::Codex);
  EXPECT_EQ(c.frame(61s).second, 59000ms);
  EXPECT_EQ(c.frame(120s).second, 100ms);
}

TEST(AccountChecks, EntriesAreTheLocatedLoginsThenTheSavedAccounts) {
  Checks c;
  c.locate(ProviderCli::OpenCode);
  c.locate(ProviderCli::ClaudeCode);  // never listed
  c.locate(ProviderCli::Codex);
  c.accounts = {{false, 7, "Personal", store::ProviderKind::Codex}, {true, 8, "Work", store::ProviderKind::Cursor}};
  auto [f, repaint] = c.frame(0s);
  const std::vector<ConnectedAccountEntry> expected = {
      {{ProviderCli::Codex, std::nullopt}, "Codex \xC2\xB7 existing login"},
      {{ProviderCli::OpenCode, std::nullopt}, "OpenCode \xC2\xB7 existing login"},
      {{ProviderCli::Codex, 7}, "Personal"},
      {{ProviderCli::Cursor, 8}, "Work"},
  };
  EXPECT_EQ(f.entries, expected);
  EXPECT_TRUE(f.checking);
  EXPECT_EQ(repaint, 100ms);
  // One check at a time: the first key is in flight, the rest wait.
  ASSERT_EQ(c.jobs.size(), 1u);
  EXPECT_EQ(c.jobs[0].provider, ProviderCli::Codex);
  EXPECT_EQ(c.jobs[0].account_variables, (providers::EnvPairs{{"MARK", "1"}}));
  EXPECT_EQ(c.state.queue.size(), 3u);
}

TEST(AccountChecks, ASavedAccountOfAnUnlocatedProviderIsRecordedWithoutAProcess) {
  Checks c;
  c.accounts = {{true, 3, "Cursor work", store::ProviderKind::Cursor}};
  c.frame(0s);
  const auto* r = c.result({ProviderCli::Cursor, 3});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, std::unexpected(std::string(kCheckNotLocated)));
  EXPECT_TRUE(c.jobs.empty());
  EXPECT_TRUE(c.resolved.empty());
}

TEST(AccountChecks, TheCycleIsRefilledSixtySecondsAfterItsFillNotFiftyNine) {
  Checks c;
  c.locate(ProviderCli::Codex);
  c.frame(0s);
  ASSERT_EQ(c.jobs.size(), 1u);
  c.answer(0, "first");
  auto [after, repaint] = c.frame(2s);
  ASSERT_NE(c.result({ProviderCli::Codex, std::nullopt}), nullptr);
  EXPECT_EQ(c.result({ProviderCli::Codex, std::nullopt})->recorded_at, c.start + 2s);
  EXPECT_FALSE(after.checking);
  EXPECT_EQ(repaint, 1000ms);
  c.frame(59s);
  EXPECT_EQ(c.jobs.size(), 1u);
  c.frame(60s);
  EXPECT_EQ(c.jobs.size(), 2u);
}

// An age in sight advances each second; scrolled out of sight it moves nothing shown, and
// the page asks for no frame before its next fill.
TEST(AccountChecks, AnAgeOutOfSightWaitsForTheNextFill) {
  Checks c;
  c.locate(ProviderCli::Codex);
  c.frame(0s);
  c.answer(0, "first");
  EXPECT_EQ(c.frame(2s, false, false).second, 58000ms);
  EXPECT_EQ(c.frame(30s, false, false).second, 30000ms);
  EXPECT_EQ(c.frame(31s).second, 1000ms);
  EXPECT_EQ(c.frame(32s, false, false).second, 28000ms);
  // The fill comes when due, in sight or not, and its check is polled.
  EXPECT_EQ(c.frame(60s, false, false).second, 100ms);
  EXPECT_EQ(c.jobs.size(), 2u);
}

TEST(AccountChecks, RefreshWhileCheckingChangesNothingAndAnIdleRefreshRefills) {
  Checks c;
  c.locate(ProviderCli::Codex);
  c.locate(ProviderCli::KiroCli);
  c.frame(0s);
  c.frame(1s, true);
  EXPECT_EQ(c.state.queue.size(), 1u);  // Kiro still waits; nothing was queued again
  c.answer(0, "codex");
  c.frame(2s);  // Codex recorded, Kiro started
  ASSERT_EQ(c.jobs.size(), 2u);
  c.answer(1, "kiro");
  c.frame(3s);
  EXPECT_FALSE(c.state.in_flight);
  c.frame(4s, true);
  EXPECT_EQ(c.jobs.size(), 3u);
  EXPECT_EQ(*c.state.filled_at, c.start + 4s);
}

TEST(AccountChecks, AWorkerThatEndsWithoutAnAnswerIsReportedAndTheCycleGoesOn) {
  Checks c;
  c.locate(ProviderCli::Codex);
  c.locate(ProviderCli::OpenCode);
  c.frame(0s);
  c.jobs.clear();  // the worker is gone: its end of the channel closes
  c.frame(1s);
  const auto* r = c.result({ProviderCli::Codex, std::nullopt});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, std::unexpected(std::string(kCheckStopped)));
  ASSERT_EQ(c.jobs.size(), 1u);
  EXPECT_EQ(c.jobs[0].provider, ProviderCli::OpenCode);
}

TEST(AccountChecks, ARefusedResolutionIsTheResultAndNoWorkerStarts) {
  Checks c;
  c.locate(ProviderCli::Codex);
  c.accounts = {{false, 4, "Gone", store::ProviderKind::Codex}};
  c.refuse = "Saved provider account is missing. Select an account explicitly; no fallback was used.";
  c.frame(0s);
  c.frame(1s);
  EXPECT_TRUE(c.jobs.empty());
  EXPECT_EQ(c.result({ProviderCli::Codex, 4})->result, std::unexpected(*c.refuse));
}

// A change of folder drops every result at once, but the next cycle waits for the old
// folder's worker to end (its answer goes nowhere): however often the folder changes, no
// more than one check runs.
TEST(AccountChecks, AnotherFolderDropsEveryResultAndWaitsForTheOldWorkersEnd) {
  Checks c;
  c.locate(ProviderCli::Codex);
  c.locate(ProviderCli::OpenCode);
  c.frame(0s);
  c.answer(0, "codex");
  c.frame(1s);  // Codex recorded, OpenCode in flight
  ASSERT_NE(c.result({ProviderCli::Codex, std::nullopt}), nullptr);
  ASSERT_EQ(c.jobs.size(), 2u);
  c.folder = "/work/other";
  auto [changed, repaint] = c.frame(2s);
  EXPECT_EQ(c.result({ProviderCli::Codex, std::nullopt}), nullptr);
  EXPECT_EQ(c.jobs.size(), 2u);  // nothing new while the old worker runs
  EXPECT_TRUE(changed.checking);
  EXPECT_EQ(repaint, 100ms);
  c.folder = "/work/third";  // and again, before it ended
  c.frame(3s);
  c.answer(1, "old opencode");  // the old worker answers into nothing, and is still running
  c.frame(4s);
  EXPECT_EQ(c.jobs.size(), 2u);
  EXPECT_EQ(c.result({ProviderCli::OpenCode, std::nullopt}), nullptr);
  c.jobs[1].sender.reset();  // now it has ended
  c.frame(5s);
  ASSERT_EQ(c.jobs.size(), 3u);
  EXPECT_EQ(c.jobs[2].folder, "/work/third");
  EXPECT_EQ(c.result({ProviderCli::OpenCode, std::nullopt}), nullptr);
  c.answer(2, "codex again");
  c.frame(6s);
  ASSERT_NE(c.result({ProviderCli::Codex, std::nullopt}), nullptr);
  EXPECT_EQ(c.result({ProviderCli::Codex, std::nullopt})->result->summary, "codex again");
}

TEST(AccountChecks, ARunnerThatCannotStartAThreadRecordsTheStop) {
  Checks c;
  c.locate(ProviderCli::Codex);
  auto in = c.inputs();
  in.run = [](AccountCheckJob) { return false; };
  AccountCheckFrame f = update_account_checks(c.state, in, c.start);
  refill_and_start_account_checks(c.state, in, f, false, c.start);
  EXPECT_EQ(c.result({ProviderCli::Codex, std::nullopt})->result, std::unexpected(std::string(kCheckStopped)));
  EXPECT_FALSE(f.checking);
}

}  // namespace
}  // namespace kestrane::inspector
