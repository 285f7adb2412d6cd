// The window's discovery state with the test in the worker's place: what it sends and
// when, how outcomes of other generations are dropped, how each outcome and action changes
// the phase, the issue and the rows, and the publication of the window's workspaces.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "discovery/state.h"
#include "discovery/scripted_account.h"
#include "signin/signin_support.h"

namespace kestrane::discovery {
namespace {

using signin::testing::make_grant;

// A product sign-in signed in for `subject` through the scripted token client.
struct Account : testing::ScriptedAccount {
  // A constructor cannot use ASSERT, so a failed sign-in is recorded here and the test goes on.
  // Each test passes its own `ns`, keeping the credential stores apart.
  Account(const std::string& subject, const std::string& ns) : ScriptedAccount(subject, ns) { EXPECT_TRUE(signed_in); }
};

// Holds the state with both channel ends in the test's hands. A test calls `frame` to run the
// window's side, takes the command with `sent`, posts an outcome with `answer`, and calls `frame`
// again to have it applied.
struct Rig {
  DiscoveryState s;
  std::uint64_t now = 1'700'000'000;
  Rig() {
    s.commands = CommandChannel::create(kChannelPlaces);
    s.outcomes = OutcomeChannel::create(kChannelPlaces);
    // Set by hand to a running, signed-out state, so no worker thread is started that would
    // compete for the commands.
    s.running = true;
    s.phase = DiscoveryPhase::SignedOut;
    s.issue = DiscoveryIssue::SignInRequired;
    // Reads `now` at each call, so a test moves time by changing the field. The lambda holds
    // `this`, so a Rig must stay where it was built.
    s.wall_seconds = [this] { return std::optional<std::uint64_t>(now); };
  }
  // Takes one command off the channel. An empty result means either that nothing was waiting or
  // that the command was not a pass; in the second case it has been consumed all the same.
  std::optional<RefreshPass> sent() {
    auto command = s.commands->try_recv();
    if (!command) return std::nullopt;
    if (auto* pass = std::get_if<RefreshPass>(&*command)) return std::move(*pass);
    return std::nullopt;
  }
  std::size_t pending() const { return s.commands->size(); }
  // `request` is the availability request a failed pass hands back. The ASSERT leaves only this
  // helper, not the calling test.
  void answer(std::uint64_t generation, std::variant<StatusOutcome, DirectoryOutcome> body,
              std::optional<bool> request = std::nullopt) {
    ASSERT_EQ(s.outcomes->try_send(DiscoveryOutcome{generation, request, std::move(body)}), platform::SendResult::Sent);
  }
  // One window frame: sign-in first, then the workspace list, then the outcomes. Leaving `list`
  // out publishes an empty list, so a test that has published one must keep passing it, or the
  // frame counts as a change.
  void frame(const std::optional<signin::AccountContext>& context, std::span<const LocalWorkspace> list = {}) {
    sync_discovery_with_sign_in(s, context);
    publish_local_workspaces(s, list);
    poll_discovery(s);
  }
};

// Confirmed ten seconds before the rig's starting time. The mix of online and revoked workspaces
// lets a test see that the two are shown differently once the directory is stale.
DirectoryCache directory(std::uint64_t at = 1'699'999'990) {
  return DirectoryCache{at,
                        {CachedDevice{"me", "Build box", true, CachedPresence::online, {{"w1", "Repo", CachedPresence::online}}},
                         CachedDevice{"studio", "Studio PC", false, CachedPresence::online,
                                      {{"w2", "api-server", CachedPresence::online}, {"w3", "old", CachedPresence::revoked}}}}};
}

// Follows one account through a first pass, a failure, a retry, a good answer and a sign-out.
TEST(DiscoveryState, AnAccountStartsAPassAndOutcomesOfOtherGenerationsAreDropped) {
  Account ada("user-0001-ada", "state-1");
  Rig rig;
  rig.frame(std::nullopt);
  EXPECT_EQ(rig.pending(), 0u);
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::SignedOut);
  rig.frame(ada.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Preparing);
  EXPECT_TRUE(rig.s.busy);
  auto pass = rig.sent();
  ASSERT_TRUE(pass);
  // A new state stands at generation 1 and the arriving account raises it to 2. The shared cell
  // must show the same number, as it is what the worker can see.
  EXPECT_EQ(pass->generation, 2u);
  EXPECT_EQ(rig.s.generation_cell->load(), 2u);
  // Frames while the pass is out send nothing more.
  rig.frame(ada.context());
  EXPECT_EQ(rig.pending(), 0u);
  // An outcome of the generation before is dropped unread, even as the first one taken.
  rig.answer(1, DirectoryOutcome{30, directory(), true});
  // Both outcomes are queued before the frame. Had the first been taken, its rows would be there
  // and the phase would be Ready.
  rig.answer(2, StatusOutcome{DiscoveryIssue::ServiceUnavailable, std::nullopt});
  rig.frame(ada.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Error);
  EXPECT_EQ(rig.s.issue, DiscoveryIssue::ServiceUnavailable);
  EXPECT_TRUE(rig.s.retry_allowed);
  EXPECT_TRUE(rig.s.devices.empty());
  // Retry goes out; a Directory answer makes it Ready with the rows.
  ASSERT_TRUE(apply_discovery_action(rig.s, RetryAction{rig.s.generation}));
  pass = rig.sent();
  ASSERT_TRUE(pass);
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Ready);
  EXPECT_FALSE(rig.s.issue);
  ASSERT_EQ(rig.s.devices.size(), 2u);
  EXPECT_EQ(rig.s.devices[1].workspaces[0].presence, ShownPresence::Online);
  EXPECT_EQ(rig.s.devices[1].workspaces[1].presence, ShownPresence::Revoked);
  // The deadline is the time of taking the answer plus the 30 seconds it carried.
  EXPECT_EQ(rig.s.refresh_deadline, rig.now + 30);
  EXPECT_TRUE(rig.s.refresh_allowed);
  // An action of another generation is not taken.
  EXPECT_FALSE(apply_discovery_action(rig.s, RefreshAction{rig.s.generation - 1}));
  // Signing out empties the rows and shows Signed out.
  const signin::AccountContext before_sign_out = ada.context();
  ada.generation->fetch_add(1);
  rig.frame(before_sign_out);
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::SignedOut);
  EXPECT_EQ(rig.s.issue, DiscoveryIssue::SignInRequired);
  EXPECT_TRUE(rig.s.devices.empty());
  EXPECT_FALSE(rig.s.directory_shown);
  EXPECT_FALSE(request_host_registration(rig.s));
}

// The switch happens between two frames with no sign-out in between.
TEST(DiscoveryState, AnotherAccountClearsTheRowsAndPreparesAfresh) {
  Account ada("user-0001-ada", "state-2a"), bob("user-0002-bob", "state-2b");
  Rig rig;
  rig.frame(ada.context());
  auto pass = rig.sent();
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context());
  ASSERT_EQ(rig.s.phase, DiscoveryPhase::Ready);
  // Both accounts have cells of their own that stand at 1, so the generation number alone does not
  // tell them apart; the pass is checked by its account digest.
  rig.frame(bob.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Preparing);
  EXPECT_TRUE(rig.s.devices.empty());
  EXPECT_FALSE(rig.s.availability_enabled);
  // The deadline belonged to the first account's directory and must not start a pass for the
  // second.
  EXPECT_FALSE(rig.s.refresh_deadline);
  pass = rig.sent();
  ASSERT_TRUE(pass);
  EXPECT_EQ(pass->account.account_digest, bob.context().account_digest);
}

// Covers turning sharing on, turning it off before the answer, and a request that outlives a
// failed pass.
TEST(DiscoveryState, TogglingAvailabilityWhileAPassIsOutSendsAtOnceAndDropsTheOldAnswer) {
  Account ada("user-0001-ada", "state-3");
  Rig rig;
  rig.frame(ada.context());
  auto first = rig.sent();
  // An answer without refresh time or directory, and with availability off: the state of a device
  // that does not share.
  rig.answer(first->generation, DirectoryOutcome{std::nullopt, std::nullopt, false});
  rig.frame(ada.context());
  ASSERT_TRUE(rig.s.availability_changeable);
  ASSERT_TRUE(apply_discovery_action(rig.s, SetAvailability{true, rig.s.generation}));
  auto on = rig.sent();
  ASSERT_TRUE(on);
  EXPECT_EQ(on->availability, true);
  EXPECT_TRUE(on->full_refresh);
  // While it is out, busy with sharing on: it can still be turned off, at once.
  EXPECT_TRUE(rig.s.busy);
  ASSERT_TRUE(apply_discovery_action(rig.s, SetAvailability{false, rig.s.generation}));
  auto off = rig.sent();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->availability, false);
  // Each toggle raises the generation, which is what makes the answer to the first one outdated.
  EXPECT_GT(off->generation, on->generation);
  // Posted first and saying that sharing is on. If it were applied, the rows and the refresh
  // deadline would be set.
  rig.answer(on->generation, DirectoryOutcome{30, directory(), true});
  rig.answer(off->generation, DirectoryOutcome{std::nullopt, std::nullopt, false});
  rig.frame(ada.context());
  EXPECT_FALSE(rig.s.availability_enabled);
  EXPECT_TRUE(rig.s.devices.empty());
  EXPECT_FALSE(rig.s.refresh_deadline);
  // A failed pass hands its availability request back for the next one.
  ASSERT_TRUE(apply_discovery_action(rig.s, SetAvailability{true, rig.s.generation}));
  auto again = rig.sent();
  // The last argument returns the request that the failed pass carried.
  rig.answer(again->generation, StatusOutcome{DiscoveryIssue::ServiceUnavailable, std::nullopt}, true);
  rig.frame(ada.context());
  // Without this the user's choice would be lost, since the retry itself says nothing about
  // availability.
  EXPECT_EQ(rig.s.availability_request, true);
  ASSERT_TRUE(apply_discovery_action(rig.s, RetryAction{rig.s.generation}));
  EXPECT_EQ(rig.sent()->availability, true);
}

// The outcome decides between Stale and Error here: the service issue brings a directory along,
// the storage issue brings none.
TEST(DiscoveryState, ServiceIssuesShowTheLastKnownDirectoryAsStale) {
  Account ada("user-0001-ada", "state-4");
  Rig rig;
  rig.frame(ada.context());
  auto pass = rig.sent();
  rig.answer(pass->generation, StatusOutcome{DiscoveryIssue::ServiceUnavailable, directory()});
  rig.frame(ada.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Stale);
  ASSERT_EQ(rig.s.devices.size(), 2u);
  // Online in the directory becomes LastKnown, because the service could not confirm it now.
  // Revoked stays Revoked in the next check, as it does not depend on a current answer.
  EXPECT_EQ(rig.s.devices[0].presence, ShownPresence::LastKnown);
  EXPECT_EQ(rig.s.devices[1].workspaces[1].presence, ShownPresence::Revoked);
  EXPECT_TRUE(rig.s.directory_shown);
  EXPECT_EQ(rig.s.directory_confirmed_at, 1'699'999'990u);
  // A storage issue leaves the directory as it was.
  ASSERT_TRUE(apply_discovery_action(rig.s, RetryAction{rig.s.generation}));
  pass = rig.sent();
  // The rows from the stale directory remain although the phase turns to Error.
  rig.answer(pass->generation, StatusOutcome{DiscoveryIssue::StorageConflict, std::nullopt, IssueDetail::JournalChangedOutside});
  rig.frame(ada.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Error);
  EXPECT_EQ(rig.s.detail, IssueDetail::JournalChangedOutside);
  EXPECT_EQ(rig.s.devices.size(), 2u);
}

// After a revocation neither time nor Retry may start a pass, only a change such as a new
// workspace list.
TEST(DiscoveryState, ARevokedDeviceStopsThePasses) {
  Account ada("user-0001-ada", "state-5");
  Rig rig;
  rig.frame(ada.context());
  auto pass = rig.sent();
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context());
  ASSERT_TRUE(apply_discovery_action(rig.s, RefreshAction{rig.s.generation}));
  pass = rig.sent();
  // Kept to show that the revocation itself raises the generation, by exactly one, without sending
  // a pass.
  const std::uint64_t before = rig.s.generation;
  rig.answer(pass->generation, StatusOutcome{DiscoveryIssue::DeviceRevoked, std::nullopt});
  rig.frame(ada.context());
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Revoked);
  EXPECT_EQ(rig.s.generation, before + 1);
  EXPECT_FALSE(rig.s.retry_allowed);
  EXPECT_FALSE(rig.s.refresh_allowed);
  EXPECT_FALSE(rig.s.refresh_deadline);
  // An hour goes by, far past the 30 seconds of the earlier answer, whose deadline must be gone.
  rig.now += 3600;
  rig.frame(ada.context());
  EXPECT_EQ(rig.pending(), 0u);
  EXPECT_FALSE(apply_discovery_action(rig.s, RetryAction{rig.s.generation}));
  // A change of the workspace list starts a pass again.
  const LocalWorkspace list[] = {{"Repo", 1}};
  // The frames so far published an empty list, so one entry is a change.
  rig.frame(ada.context(), list);
  EXPECT_EQ(rig.pending(), 1u);
}

// Compares the list across frames, then tries invalid ones against the last valid list.
TEST(DiscoveryState, TheWorkspaceListIsPublishedOnlyWhenItChangesAndIsValid) {
  Account ada("user-0001-ada", "state-6");
  Rig rig;
  const LocalWorkspace list[] = {{"Repo", 1}, {"Docs", 2}};
  rig.frame(std::nullopt, list);  // published while signed out: nothing is sent
  EXPECT_EQ(rig.pending(), 0u);
  rig.frame(ada.context(), list);
  auto pass = rig.sent();
  ASSERT_TRUE(pass);
  // The list published while signed out was kept and travels with the account's first pass.
  EXPECT_EQ(pass->workspaces, (std::vector<PublishedWorkspace>{{"Repo", 1}, {"Docs", 2}}));
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context(), list);
  // The same list every frame sends nothing.
  for (int i = 0; i < 5; ++i) rig.frame(ada.context(), list);
  EXPECT_EQ(rig.pending(), 0u);
  // Reordered, it is a pass.
  const LocalWorkspace reordered[] = {{"Docs", 2}, {"Repo", 1}};
  // The order is part of the comparison: the same two entries swapped count as a new list.
  rig.frame(ada.context(), reordered);
  pass = rig.sent();
  ASSERT_TRUE(pass);
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context(), reordered);
  ASSERT_EQ(rig.s.phase, DiscoveryPhase::Ready);
  // 129 entries, a repeated id, an id 0, a name with a leading space, an empty name, a name of 161 bytes.
  std::vector<LocalWorkspace> many;
  std::vector<std::string> names;
  for (int i = 0; i < 129; ++i) names.push_back("W" + std::to_string(i));
  // Ids run from 1 to 129 and the names are distinct, so the number of entries is all that is
  // wrong with this list.
  for (int i = 0; i < 129; ++i) many.push_back({names[i], static_cast<std::uint64_t>(i + 1)});
  const std::string long_name(161, 'n');
  // Each list breaks a single rule, so a check that went missing cannot be covered by another.
  const std::vector<std::vector<LocalWorkspace>> invalid = {
      many,
      {{"Repo", 1}, {"Docs", 1}},
      {{"Repo", 0}},
      {{" Repo", 1}},
      {{"", 1}},
      {{long_name, 1}},
  };
  for (const auto& bad : invalid) {
    rig.frame(ada.context(), bad);
    EXPECT_EQ(rig.s.phase, DiscoveryPhase::Error);
    EXPECT_EQ(rig.s.issue, DiscoveryIssue::InvalidResponse);
    EXPECT_EQ(rig.s.detail, IssueDetail::UnpublishableList);
    EXPECT_EQ(rig.pending(), 0u);
    // A refused list must not replace the valid one, in whole or in part.
    EXPECT_EQ(rig.s.published, (std::vector<PublishedWorkspace>{{"Docs", 2}, {"Repo", 1}}));
  }
  // The last valid list is what the next pass carries.
  ASSERT_TRUE(apply_discovery_action(rig.s, RetryAction{rig.s.generation}));
  EXPECT_EQ(rig.sent()->workspaces, (std::vector<PublishedWorkspace>{{"Docs", 2}, {"Repo", 1}}));
}

// Separates the pass started by time from the one a user asks for.
TEST(DiscoveryState, TheRefreshDeadlineAsksForAPeriodicPassOnly) {
  Account ada("user-0001-ada", "state-7");
  Rig rig;
  rig.frame(ada.context());
  auto pass = rig.sent();
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context());
  // One second short of the deadline. The next step lands exactly on it, which is already enough
  // to send.
  rig.now += 29;
  rig.frame(ada.context());
  EXPECT_EQ(rig.pending(), 0u);
  rig.now += 1;
  rig.frame(ada.context());
  pass = rig.sent();
  ASSERT_TRUE(pass);
  EXPECT_TRUE(pass->periodic_only);
  EXPECT_FALSE(pass->full_refresh);
  // Cleared on sending, so later frames do not ask again while the pass is out; the answer sets a
  // new one.
  EXPECT_FALSE(rig.s.refresh_deadline);
  // Refresh asks for a full pass, never a periodic one.
  rig.answer(pass->generation, DirectoryOutcome{30, directory(), true});
  rig.frame(ada.context());
  ASSERT_TRUE(apply_discovery_action(rig.s, RefreshAction{rig.s.generation}));
  pass = rig.sent();
  EXPECT_FALSE(pass->periodic_only);
  EXPECT_TRUE(pass->full_refresh);
}

// Two ways a send can fail: no place left, which is tried again, and a closed channel, which is
// reported.
TEST(DiscoveryState, AFullChannelKeepsTheRequestAndAGoneWorkerIsAnError) {
  Account ada("user-0001-ada", "state-8");
  Rig rig;
  // Four commands fill the channel, so the account's pass finds no place.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.s.commands->try_send(Shutdown{}), platform::SendResult::Sent);
  rig.frame(ada.context());
  // The request stays set and nothing counts as in flight, so the next frame tries again without
  // any action.
  EXPECT_TRUE(rig.s.refresh_requested);
  EXPECT_FALSE(rig.s.in_flight);
  (void)rig.s.commands->try_recv();
  rig.frame(ada.context());
  EXPECT_TRUE(rig.s.in_flight);
  // One Shutdown was taken out, leaving three, and the pass takes the fourth place.
  EXPECT_EQ(rig.pending(), 4u);
  // The worker ended: the next send finds the channel closed.
  rig.s.commands->close();
  // Ends the pass still in flight, so that Retry is allowed and makes a new send.
  rig.answer(rig.s.generation, StatusOutcome{DiscoveryIssue::ServiceUnavailable, std::nullopt});
  rig.frame(ada.context());
  // The action counts as taken even though its send fails. The state must not stay busy, as no
  // answer would ever come to end it.
  ASSERT_TRUE(apply_discovery_action(rig.s, RetryAction{rig.s.generation}));
  EXPECT_EQ(rig.s.phase, DiscoveryPhase::Error);
  EXPECT_EQ(rig.s.issue, DiscoveryIssue::ServiceUnavailable);
  EXPECT_TRUE(rig.s.retry_allowed);
  EXPECT_FALSE(rig.s.busy);
}

// The channels and the cell are held outside the inner scope, so they can be examined after the
// state is gone.
TEST(DiscoveryState, DroppingTheStateRaisesTheCellAndPostsShutdown) {
  auto commands = CommandChannel::create(kChannelPlaces);
  auto outcomes = OutcomeChannel::create(kChannelPlaces);
  std::shared_ptr<std::atomic<std::uint64_t>> cell;
  {
    DiscoveryState s;
    s.commands = commands;
    s.outcomes = outcomes;
    cell = s.generation_cell;
  }
  // Raised from 1 to 2, so a worker still comparing its generation with the cell sees that its
  // pass is outdated.
  EXPECT_EQ(cell->load(), 2u);
  // The Shutdown was posted before the channel closed and can still be taken from it.
  auto command = commands->try_recv();
  ASSERT_TRUE(command);
  EXPECT_TRUE(std::holds_alternative<Shutdown>(*command));
  EXPECT_TRUE(commands->is_closed());
  EXPECT_FALSE(outcomes->send(DiscoveryOutcome{}));  // a worker's send no longer blocks
}

// Stops a refresh halfway on a second thread and asks the question meanwhile.
TEST(DiscoveryState, IsSignedInReadsThePublishedSnapshotWithoutWaiting) {
  Account ada("user-0001-ada", "state-9");
  const signin::AccountContext context = ada.context();
  EXPECT_TRUE(is_product_signed_in(context));
  // A refresh holds the sign-in state's lock while it waits for the token endpoint; the
  // answer does not wait for it.
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  ada.tokens->refreshes.push_back(make_grant("user-0001-ada"));
  // Called on the refresher's thread in the middle of the refresh. It reports that it is inside,
  // then holds the refresh there until released.
  ada.tokens->during_refresh = [&] {
    std::unique_lock lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  std::thread refresher([&] { (void)signin::access_token_or_refresh(*ada.state, 1'700'000'000, UINT64_MAX); });
  {
    std::unique_lock lock(m);
    // Waits until the refresh is really under way; otherwise the check could run before it and
    // prove nothing.
    cv.wait(lock, [&] { return inside; });
  }
  // `release` is set only after this returns, so an answer that waited for the refresh would hang
  // the test here.
  EXPECT_TRUE(is_product_signed_in(context));
  {
    std::lock_guard lock(m);
    // Set under the mutex, so the waiting thread cannot miss the change between testing the flag
    // and going to sleep.
    release = true;
  }
  cv.notify_all();
  // The hook uses `m`, `cv` and the flags by reference, so the thread must end before they do.
  refresher.join();
  // The same context, unchanged, now reads as signed out because its number no longer matches the
  // cell.
  ada.generation->fetch_add(1);
  EXPECT_FALSE(is_product_signed_in(context));
}

}  // namespace
}  // namespace kestrane::discovery
