// The worker's passes against the fake discovery service, over a real journal file and an
// in-memory device key store, its heartbeats on a test clock: intents resent under their
// operation ids, queues sent in order with the revisions handed on, availability settled,
// the heartbeat's one-per-period cadence, a journal changed outside, and a lost key.
#include <gtest/gtest.h>

#include "discovery/worker.h"
#include "discovery_support.h"
#include "platform/clock.h"
#include "platform/process_end.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::discovery {
namespace {

using testing::all_requests;
using testing::configuration_for;
using testing::discovery_knobs;
using testing::discovery_log;
using testing::FakeAccountService;
using testing::memory_identity_opener;
using testing::requests;
using testing::SignedIn;
using testing::six_scopes;
using testing::system_seconds;
using kestrane::testing::TempDir;
using I = DiscoveryIssue;
using namespace std::chrono_literals;

struct Rig {
  TempDir dir{"discovery-steps"};
  FakeAccountService fake{dir.path()};
  std::optional<SignedIn> account;
  std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
  std::shared_ptr<signin::CredentialStore> key_slots;
  DeviceIdentityOpener opener;
  std::shared_ptr<std::atomic<std::uint64_t>> cell = std::make_shared<std::atomic<std::uint64_t>>(1);
  std::filesystem::path journal = dir / "workspace-discovery.json";
  std::unique_ptr<DiscoveryWorker> worker;

  Rig() {
    EXPECT_TRUE(fake.ok());
    account.emplace(fake, six_scopes(fake));
    key_slots = *signin::open_session_credential_store("steps-device-keys");
    auto identity = std::make_shared<DeviceIdentityStore>(key_slots);
    opener = [identity]() -> std::expected<std::shared_ptr<DeviceIdentityStore>, DeviceIdentityStoreError> {
      return identity;
    };
    restart();
  }
  // A new run of the program: a new worker over the same journal and key.
  void restart() {
    DiscoveryConfiguration config = configuration_for(fake, "Build box", opener);
    auto c = clock;
    config.monotonic = [c] { return c->now(); };
    worker = std::make_unique<DiscoveryWorker>(std::make_shared<const DiscoveryConfiguration>(std::move(config)),
                                               journal, cell);
  }
  DiscoveryOutcome pass(std::vector<PublishedWorkspace> list, std::optional<bool> availability = std::nullopt,
                        bool full = true, bool periodic = false, bool discard = false) {
    RefreshPass p{std::move(list), account->context(), cell->load(), full, periodic, availability, discard};
    return worker->run_pass(p);
  }
  const AccountJournal& entry() const {
    return *find_account_journal(*worker->state.journal, account->context().account_digest);
  }
  DiscoveryJournal on_disk() const { return *load_journal(journal).value(); }
  std::string log() const { return discovery_log(fake); }
};

const DirectoryOutcome& directory_of(const DiscoveryOutcome& o) {
  static const DirectoryOutcome none{};
  const auto* d = std::get_if<DirectoryOutcome>(&o.body);
  EXPECT_TRUE(d) << "a Status: " << issue_name(std::get<StatusOutcome>(o.body).issue);
  return d ? *d : none;
}
DiscoveryIssue issue_of(const DiscoveryOutcome& o) {
  const auto* s = std::get_if<StatusOutcome>(&o.body);
  EXPECT_TRUE(s) << "not a Status";
  return s ? s->issue : I::ConfigurationRequired;
}

// The position of each needle in the log, in the order given (npos when missing).
bool in_order(const std::string& log, std::initializer_list<std::string> needles) {
  std::size_t at = 0;
  for (const auto& n : needles) {
    at = log.find(n, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

TEST(DiscoveryPass, AFirstPassEnrolsRegistersStartsPresenceAndLists) {
  Rig rig;
  auto off = rig.pass({{"Repo", 1}, {"Docs", 2}});
  EXPECT_FALSE(directory_of(off).availability);
  EXPECT_EQ(all_requests(rig.fake), 0u);  // sharing off: nothing is sent
  // The journal was created with an installation id.
  DiscoveryJournal created = rig.on_disk();
  EXPECT_EQ(created.installation_id.size(), std::string("installation-").size() + 32);
  auto on = rig.pass({{"Repo", 1}, {"Docs", 2}}, true);
  const DirectoryOutcome& d = directory_of(on);
  EXPECT_TRUE(d.availability);
  EXPECT_EQ(d.heartbeat_delay, 20u);
  ASSERT_TRUE(d.directory);
  ASSERT_EQ(d.directory->devices.size(), 1u);
  EXPECT_TRUE(d.directory->devices[0].is_this_computer);
  EXPECT_EQ(d.directory->devices[0].workspaces.size(), 2u);
  EXPECT_TRUE(in_order(rig.log(), {"\"endpoint\":\"enroll\"", "\"endpoint\":\"availability\"", "\"endpoint\":\"reconcile\"",
                                   "\"endpoint\":\"reconcile\"", "\"endpoint\":\"presence_start\"",
                                   "\"endpoint\":\"list_devices\"", "\"endpoint\":\"list_workspaces\""}));
  EXPECT_EQ(requests(rig.fake, "registration_state"), 0u);  // new intents need no state check
  const AccountJournal& e = rig.entry();
  EXPECT_TRUE(e.enrollment->registration_id);
  EXPECT_TRUE(e.presence->started);
  for (const auto& [id, w] : e.workspaces) {
    EXPECT_TRUE(w.confirmed());
    EXPECT_TRUE(w.remote_workspace_id);
  }
  EXPECT_EQ(rig.on_disk(), *rig.worker->state.journal);  // memory equals the file
  // The host registration facts of this run.
  auto reply = HostRegistrationChannel::create(1);
  rig.worker->answer(HostRegistration{reply, rig.account->context()});
  auto facts = reply->try_recv();
  ASSERT_TRUE(facts && *facts);
  EXPECT_EQ((*facts)->registration_id, *e.enrollment->registration_id);
  EXPECT_EQ((*facts)->workspaces.size(), 2u);
  EXPECT_EQ((*facts)->identity, *rig.worker->state.identity);
  // An unchanged list with everything confirmed registers nothing and stores nothing but
  // the directory it listed afresh.
  AccountJournal before = rig.entry();
  const std::size_t reconciles = requests(rig.fake, "reconcile");
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, std::nullopt, false));
  EXPECT_EQ(requests(rig.fake, "reconcile"), reconciles);
  EXPECT_EQ(requests(rig.fake, "enroll"), 1u);
  AccountJournal after = *find_account_journal(rig.on_disk(), rig.account->context().account_digest);
  before.directory_cache.reset();
  after.directory_cache.reset();
  EXPECT_EQ(after, before);
}

TEST(DiscoveryPass, EveryPassListsTheDirectoryAfreshAndSavesIt) {
  Rig rig;
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, true));
  const std::size_t listings = requests(rig.fake, "list_devices");
  // Nothing changed here: listed all the same, since other computers may have registered.
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, std::nullopt, false));
  EXPECT_EQ(requests(rig.fake, "list_devices"), listings + 1);
  // A rename and a close the service confirms: the directory shows them at once, not the
  // saved one of before.
  const DiscoveryOutcome changed = rig.pass({{"Repo renamed", 1}}, std::nullopt, false);
  const DirectoryOutcome& d = directory_of(changed);
  EXPECT_EQ(requests(rig.fake, "list_devices"), listings + 2);
  ASSERT_TRUE(d.directory);
  ASSERT_EQ(d.directory->devices.size(), 1u);
  ASSERT_EQ(d.directory->devices[0].workspaces.size(), 1u);
  EXPECT_EQ(d.directory->devices[0].workspaces[0].display_name, "Repo renamed");
  EXPECT_EQ(cached_directory(rig.account->context().account_digest, rig.worker->state.journal), d.directory);
}

TEST(DiscoveryPass, AWorkspaceAnotherComputerRegisteredIsInThisComputersNextPass) {
  Rig rig;
  ASSERT_EQ(directory_of(rig.pass({{"Repo", 1}}, true)).directory->devices.size(), 1u);
  // Another computer of the account, with a key and a journal of its own, registers a
  // workspace just after.
  auto other_slots = *signin::open_session_credential_store("steps-device-keys-other");
  auto other_identity = std::make_shared<DeviceIdentityStore>(other_slots);
  DeviceIdentityOpener other_opener =
      [other_identity]() -> std::expected<std::shared_ptr<DeviceIdentityStore>, DeviceIdentityStoreError> {
    return other_identity;
  };
  DiscoveryConfiguration config = configuration_for(rig.fake, "Studio PC", other_opener);
  auto c = rig.clock;
  config.monotonic = [c] { return c->now(); };
  DiscoveryWorker other(std::make_shared<const DiscoveryConfiguration>(std::move(config)), rig.dir / "other.json",
                        rig.cell);
  const DiscoveryOutcome registered =
      other.run_pass(RefreshPass{{{"api-server", 5}}, rig.account->context(), rig.cell->load(), true, false, true, false});
  ASSERT_EQ(directory_of(registered).directory->devices.size(), 2u);
  // This computer's next pass of either kind lists it, whatever it saved before.
  for (bool periodic : {false, true}) {
    SCOPED_TRACE(periodic ? "periodic" : "not periodic");
    const DiscoveryOutcome next = rig.pass({{"Repo", 1}}, std::nullopt, false, periodic);
    const DirectoryOutcome& d = directory_of(next);
    ASSERT_TRUE(d.directory);
    ASSERT_EQ(d.directory->devices.size(), 2u);
    std::vector<std::string> names;
    for (const CachedDevice& device : d.directory->devices)
      for (const CachedWorkspace& w : device.workspaces) names.push_back(w.display_name);
    EXPECT_NE(std::find(names.begin(), names.end(), "api-server"), names.end()) << ::testing::PrintToString(names);
  }
}

TEST(DiscoveryPass, AnInterruptedEnrolmentIsResentUnderItsIdAndIncarnation) {
  Rig rig;
  discovery_knobs(rig.fake, R"({"lost":{"enroll":1}})");
  EXPECT_EQ(issue_of(rig.pass({{"Repo", 1}}, true)), I::ServiceUnavailable);
  const EnrollmentIntent pending = *rig.entry().enrollment;
  EXPECT_FALSE(pending.registration_id);
  rig.restart();  // a new run makes a new incarnation, but the pending enrolment keeps its own
  directory_of(rig.pass({{"Repo", 1}}));
  const std::string log = rig.log();
  EXPECT_EQ(requests(rig.fake, "enroll"), 2u);
  EXPECT_NE(log.find("\"enrollmentStatus\":\"existing\""), std::string::npos);
  std::size_t n = 0;
  for (auto at = log.find("\"operationId\":\"" + pending.operation_id + "\""); at != std::string::npos;
       at = log.find("\"operationId\":\"" + pending.operation_id + "\"", at + 1))
    ++n;
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(rig.entry().enrollment->host_incarnation, pending.host_incarnation);
  EXPECT_EQ(rig.entry().enrollment->operation_id, pending.operation_id);
  EXPECT_TRUE(rig.entry().enrollment->registration_id);
  // After the confirmation no enrolment is sent, in this run or the next.
  rig.restart();
  directory_of(rig.pass({{"Repo", 1}}));
  EXPECT_EQ(requests(rig.fake, "enroll"), 2u);
}

TEST(DiscoveryPass, RenamesQueueWhileUnconfirmedAndGoInOrder) {
  Rig rig;
  directory_of(rig.pass({{"Repo", 1}}, true));
  const std::string remote = *rig.entry().workspaces.at(1).remote_workspace_id;
  discovery_knobs(rig.fake, R"({"fail":{"reconcile":{"status":503,"times":2}}})");
  EXPECT_EQ(issue_of(rig.pass({{"Repo 2", 1}})), I::ServiceUnavailable);
  EXPECT_TRUE(rig.entry().workspaces.at(1).pending_operations.empty());  // it was confirmed before
  EXPECT_EQ(issue_of(rig.pass({{"Repo 3", 1}}, std::nullopt, false)), I::ServiceUnavailable);
  ASSERT_EQ(rig.entry().workspaces.at(1).pending_operations.size(), 1u);  // the second rename queued the first
  discovery_knobs(rig.fake, R"({"fail":{}})");
  directory_of(rig.pass({{"Repo 3", 1}}));
  // Both in order; the second carries the first's revision.
  EXPECT_TRUE(in_order(rig.log(), {R"("displayName":"Repo 2","protocolVersion":1,"remoteAccessEnabled":true,"policyRevision":2,"expectedRevision":1})",
                                   R"("displayName":"Repo 3","protocolVersion":1,"remoteAccessEnabled":true,"policyRevision":2,"expectedRevision":2})"}))
      << rig.log();
  const WorkspaceIntent& w = rig.entry().workspaces.at(1);
  EXPECT_TRUE(w.confirmed());
  EXPECT_TRUE(w.pending_operations.empty());
  EXPECT_EQ(w.remote_workspace_id, remote);
  EXPECT_EQ(w.registration_revision, 3u);
  // A closed workspace is withdrawn at its remote id with its revision.
  directory_of(rig.pass({}));
  EXPECT_NE(rig.log().find(R"("method":"DELETE","path":"/v1/workspaces/)" + remote + "\""), std::string::npos);
  EXPECT_NE(rig.log().find(R"({"expectedRevision":3,"operationId":")"), std::string::npos);
  EXPECT_EQ(rig.entry().workspaces.at(1).desired_state, DesiredState::absent);
  EXPECT_TRUE(rig.entry().workspaces.at(1).confirmed());
}

TEST(DiscoveryPass, ANinthPendingOperationIsRefusedBeforeAnyChange) {
  Rig rig;
  directory_of(rig.pass({{"Repo", 1}}, true));
  discovery_knobs(rig.fake, R"({"fail":{"reconcile":{"status":503}}})");
  for (int i = 0; i < 9; ++i) EXPECT_EQ(issue_of(rig.pass({{"Repo " + std::to_string(i), 1}})), I::ServiceUnavailable);
  ASSERT_EQ(rig.entry().workspaces.at(1).pending_operations.size(), 8u);
  const DiscoveryJournal before = rig.on_disk();
  EXPECT_EQ(issue_of(rig.pass({{"Repo again", 1}, {"New", 2}})), I::StorageConflict);
  EXPECT_EQ(rig.on_disk(), before);
  EXPECT_EQ(*rig.worker->state.journal, before);
  EXPECT_FALSE(rig.entry().workspaces.contains(2));
  // Once the queue drains, everything goes out in order.
  discovery_knobs(rig.fake, R"({"fail":{}})");
  directory_of(rig.pass({{"Repo 8", 1}}));
  EXPECT_TRUE(rig.entry().workspaces.at(1).confirmed());
  EXPECT_EQ(rig.entry().workspaces.at(1).registration_revision, 10u);
}

TEST(DiscoveryPass, OffThenOnGoInOrderAndSharingOffSettlesEveryIntent) {
  Rig rig;
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, true));
  const std::uint64_t policy = *rig.entry().enrollment->policy_revision;
  discovery_knobs(rig.fake, R"({"fail":{"availability":{"status":503,"times":1}}})");
  EXPECT_EQ(issue_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, false)), I::ServiceUnavailable);
  ASSERT_EQ(rig.entry().availability_operations.size(), 1u);
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, true));
  EXPECT_TRUE(in_order(rig.log(), {"\"expectedPolicyRevision\":" + std::to_string(policy) + ",\"enabled\":false",
                                   "\"expectedPolicyRevision\":" + std::to_string(policy + 1) + ",\"enabled\":true"}))
      << rig.log();
  EXPECT_EQ(rig.entry().enrollment->policy_revision, policy + 2);
  EXPECT_TRUE(rig.entry().availability_operations.empty());
  // A confirmed off: every intent absent and confirmed, no remote registration, no presence.
  auto off = rig.pass({{"Repo", 1}, {"Docs", 2}}, false);
  EXPECT_FALSE(directory_of(off).availability);
  EXPECT_FALSE(directory_of(off).directory);
  for (const auto& [id, w] : rig.entry().workspaces) {
    EXPECT_EQ(w.desired_state, DesiredState::absent);
    EXPECT_TRUE(w.confirmed());
    EXPECT_FALSE(w.remote_workspace_id);
    EXPECT_FALSE(w.registration_revision);
    EXPECT_TRUE(w.pending_operations.empty());
  }
  EXPECT_FALSE(rig.entry().presence);
  EXPECT_FALSE(rig.entry().directory_cache);
  // Another pass with sharing off changes nothing, so nothing is stored.
  const std::uint64_t revision = rig.on_disk().revision;
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}));
  EXPECT_EQ(rig.on_disk().revision, revision);
  // On again: each reopened workspace asks for its registration state first, then reconciles
  // on the registration the service still holds.
  const std::size_t states = requests(rig.fake, "registration_state");
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}, true));
  EXPECT_EQ(requests(rig.fake, "registration_state"), states + 2);
  const std::string log = rig.log();
  const auto last_state = log.rfind("\"endpoint\":\"registration_state\"");
  // The reconcile after it names the registration's revision (the fake refuses any other).
  EXPECT_NE(log.find("\"expectedRevision\":", last_state), std::string::npos) << log;
  for (const auto& [id, w] : rig.entry().workspaces) {
    EXPECT_EQ(w.desired_state, DesiredState::present);
    EXPECT_TRUE(w.confirmed());
    EXPECT_TRUE(w.remote_workspace_id);
    EXPECT_TRUE(w.registration_state_checked);
  }
  // The check is not repeated once recorded.
  directory_of(rig.pass({{"Repo", 1}, {"Docs", 2}}));
  EXPECT_EQ(requests(rig.fake, "registration_state"), states + 2);
}

TEST(DiscoveryPass, OneHeartbeatPerPeriodAndA503IsRetriedAfterThreeSeconds) {
  Rig rig;
  discovery_knobs(rig.fake, R"({"heartbeat_after_ms":30000,"lease_ms":40000})");
  auto first = rig.pass({{"Repo", 1}}, true);
  ASSERT_EQ(directory_of(first).heartbeat_delay, 30u);
  // The window's refresh deadline follows each outcome's delay; the worker's timer too.
  auto window_due = rig.clock->now() + 30s;
  for (int second = 0; second < 600; ++second) {
    rig.clock->advance(1s);
    while (rig.worker->tick_if_due()) {
    }
    if (rig.clock->now() >= window_due) {
      auto periodic = rig.pass({{"Repo", 1}}, std::nullopt, false, true);
      window_due = rig.clock->now() + std::chrono::seconds(*directory_of(periodic).heartbeat_delay);
    }
  }
  const std::size_t beats = requests(rig.fake, "heartbeat");
  EXPECT_GE(beats, 19u);
  EXPECT_LE(beats, 21u);
  // A 503 heartbeat: the timer tries again 3 s later, then keeps the period.
  discovery_knobs(rig.fake, R"({"fail":{"heartbeat":{"status":503,"times":1}}})");
  const auto due = *rig.worker->timer_deadline();
  rig.clock->set(due);
  ASSERT_TRUE(rig.worker->tick_if_due());
  EXPECT_EQ(rig.worker->timer_deadline(), due + 3s);
  rig.clock->advance(2s);
  EXPECT_FALSE(rig.worker->tick_if_due());
  rig.clock->advance(1s);
  ASSERT_TRUE(rig.worker->tick_if_due());
  EXPECT_EQ(rig.worker->timer_deadline(), due + 3s + 30s);
  EXPECT_EQ(requests(rig.fake, "heartbeat"), beats + 2);
  // Another failure stops the timer; the window learns of it at its next pass.
  discovery_knobs(rig.fake, R"({"fail":{"heartbeat":{"status":409,"times":1}}})");
  rig.clock->advance(30s);
  ASSERT_TRUE(rig.worker->tick_if_due());
  EXPECT_FALSE(rig.worker->timer_deadline());
}

TEST(DiscoveryPass, AJournalChangedOutsideIsReadAgainByTheNextPass) {
  Rig rig;
  directory_of(rig.pass({{"Repo", 1}}, true));
  // Another writer stores the file at the next revision.
  DiscoveryJournal other = rig.on_disk();
  ASSERT_TRUE(store_journal(other, rig.journal, other.revision));
  auto refused = rig.pass({{"Repo 2", 1}});
  EXPECT_EQ(issue_of(refused), I::StorageConflict);
  EXPECT_EQ(std::get<StatusOutcome>(refused.body).detail, IssueDetail::JournalChangedOutside);
  EXPECT_EQ(rig.on_disk(), other);  // the file keeps the other writer's store
  directory_of(rig.pass({{"Repo 2", 1}}));
  EXPECT_GT(rig.on_disk().revision, other.revision);
  EXPECT_EQ(rig.on_disk(), *rig.worker->state.journal);
  EXPECT_TRUE(rig.entry().workspaces.at(1).confirmed());
  EXPECT_EQ(rig.entry().workspaces.at(1).display_name, "Repo 2");
}

TEST(DiscoveryPass, AnUnreadableKeyIsShownAndItsDiscardLeadsToANewEnrolment) {
  Rig rig;
  directory_of(rig.pass({{"Repo", 1}}, true));
  const std::string installation = rig.on_disk().installation_id;
  const std::string device = *rig.entry().enrollment->registration_id;
  // The slot's content becomes unreadable; a new run finds it so.
  const signin::CredentialKey key{std::string(kDeviceKeyId), signin::CredentialKind::Device};
  ASSERT_TRUE(rig.key_slots->write_envelope(key, 1, 2, "not the material"));
  rig.restart();
  auto shown = rig.pass({{"Repo", 1}});
  EXPECT_EQ(issue_of(shown), I::InvalidResponse);
  EXPECT_EQ(std::get<StatusOutcome>(shown.body).detail, IssueDetail::UnreadableKey);
  const std::size_t sent = all_requests(rig.fake);
  EXPECT_EQ(issue_of(rig.pass({{"Repo", 1}})), I::InvalidResponse);  // nothing is made over it
  EXPECT_EQ(all_requests(rig.fake), sent);
  EXPECT_EQ(rig.key_slots->read_envelope(key).value()->secret.view(), "not the material");
  // The discard removes exactly those bytes; the new key starts the journal afresh.
  directory_of(rig.pass({{"Repo", 1}}, std::nullopt, true, false, true));
  EXPECT_NE(rig.on_disk().installation_id, installation);
  EXPECT_NE(*rig.entry().enrollment->registration_id, device);
  EXPECT_EQ(requests(rig.fake, "enroll"), 2u);
  const std::string log = rig.log();
  EXPECT_EQ(log.find("\"enrollmentStatus\":\"existing\""), std::string::npos);
}

TEST(DiscoveryPass, StaleAndSignedOutPassesRecordNothing) {
  Rig rig;
  rig.cell->store(5);
  RefreshPass stale{{{"Repo", 1}}, rig.account->context(), 4, true, false, true};
  EXPECT_EQ(issue_of(rig.worker->run_pass(stale)), I::ConfigurationRequired);
  EXPECT_FALSE(std::filesystem::exists(rig.journal));
  const signin::AccountContext before = rig.account->context();
  rig.account->move_generation_on();  // a sign-out request
  RefreshPass signed_out{{{"Repo", 1}}, before, 5, true, false, true};
  EXPECT_EQ(issue_of(rig.worker->run_pass(signed_out)), I::SignInRequired);
  EXPECT_EQ(all_requests(rig.fake), 0u);
  auto reply = HostRegistrationChannel::create(1);
  rig.worker->answer(HostRegistration{reply, before});
  auto facts = reply->try_recv();
  ASSERT_TRUE(facts);
  EXPECT_FALSE(*facts);
}


// Notes, as the worker's configuration goes, whether the worker still counted as work that
// the process's end must not run beside.
struct CountedAtItsEnd {
  std::shared_ptr<bool> counted;
  ~CountedAtItsEnd() {
    if (counted) *counted = platform::exit_holds() > 0;
  }
};

// The worker counts as work under way from its start until it has ended and let go of its
// configuration (its client, its identity store), so that an ending process does not run
// its exit handlers beside a pass nobody waits for.
TEST(DiscoveryWorkerThread, APassAndItsOutcomeThenTheStateDroppedMidPass) {
  TempDir dir{"discovery-thread"};
  FakeAccountService fake{dir.path()};
  ASSERT_TRUE(fake.ok());
  SignedIn account(fake, six_scopes(fake));
  ASSERT_EQ(platform::exit_holds(), 0u);
  // Held by the worker's configuration alone: it goes when the worker ends.
  auto counted_at_end = std::make_shared<bool>(false);
  auto sentinel = std::make_shared<CountedAtItsEnd>(CountedAtItsEnd{counted_at_end});
  std::weak_ptr<CountedAtItsEnd> worker_alive = sentinel;
  auto start = [&] {
    DiscoveryStart s;
    DeviceIdentityOpener opener = [inner = memory_identity_opener("thread-device-keys"), sentinel] { return inner(); };
    s.configuration = configuration_for(fake, "Build box", std::move(opener));
    s.journal_path = dir / "workspace-discovery.json";
    s.wall_seconds = system_seconds;
    return start_discovery(std::move(s));
  };
  auto state = start();
  sentinel.reset();
  ASSERT_TRUE(state->running);
  EXPECT_EQ(state->phase, DiscoveryPhase::SignedOut);
  const LocalWorkspace list[] = {{"Repo", 1}};
  auto frame = [&] {
    sync_discovery_with_sign_in(*state, account.context());
    publish_local_workspaces(*state, list);
    poll_discovery(*state);
  };
  frame();
  ASSERT_TRUE(apply_discovery_action(*state, SetAvailability{true, state->generation}) ||
              (kestrane::testing::eventually([&] {
                 frame();
                 return state->availability_changeable;
               }),
               apply_discovery_action(*state, SetAvailability{true, state->generation})));
  EXPECT_TRUE(kestrane::testing::eventually([&] {
    frame();
    return state->phase == DiscoveryPhase::Ready;
  }));
  EXPECT_TRUE(state->availability_enabled);
  ASSERT_EQ(state->devices.size(), 1u);
  EXPECT_EQ(state->devices[0].workspaces.at(0).display_name, "Repo");
  // The host registration facts come from the worker.
  auto reply = request_host_registration(*state);
  ASSERT_TRUE(reply);
  std::optional<std::optional<HostRegistrationReply>> facts;
  EXPECT_TRUE(kestrane::testing::eventually([&] { return (facts = reply->try_recv()).has_value(); }));
  ASSERT_TRUE(facts && *facts);
  EXPECT_EQ((*facts)->workspaces.size(), 1u);
  EXPECT_EQ((*facts)->server_clock, state->server_clock);
  ASSERT_TRUE((*facts)->server_clock->sample());
  EXPECT_EQ(platform::exit_holds(), 1u) << "the worker runs uncounted";
  // A pass goes out, and the state is dropped while the worker runs it: the worker ends,
  // and stops counting only once its configuration is gone.
  ASSERT_TRUE(apply_discovery_action(*state, RefreshAction{state->generation}));
  state.reset();
  EXPECT_TRUE(kestrane::testing::eventually([&] { return worker_alive.expired(); }));
  EXPECT_TRUE(kestrane::testing::eventually([] { return platform::exit_holds() == 0; }));
  EXPECT_TRUE(*counted_at_end) << "the worker stopped counting before its configuration went";
}

}  // namespace
}  // namespace kestrane::discovery
