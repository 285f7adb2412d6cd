/*
 * Runs discovery with its service on one worker thread. start_discovery builds the channels and
 * the state and starts the thread; run_discovery_worker then loops, sending a due heartbeat first
 * and otherwise waiting for a command no longer than until the next deadline. A RefreshPass goes
 * through run_pass to pass_steps, which stops at the first failing step, and its result both
 * becomes the outcome and sets or clears the heartbeat timer. The journal, identity and connection
 * facts stay in WorkerState between passes, so later passes, heartbeats and host answers build on
 * what an earlier pass left there.
 */
#include "discovery/worker.h"

#include <algorithm>

#include "platform/process_end.h"
#include "platform/thread.h"

namespace kestrane::discovery {
namespace {

using I = DiscoveryIssue;
using namespace std::chrono_literals;

// Longest wait while no heartbeat timer is set. Running out of it does no work: the loop just goes
// round and waits again.
constexpr auto kIdleWait = 3600s;
// Used after a heartbeat that failed with ServiceUnavailable; any other failure leaves the timer
// off.
constexpr auto kHeartbeatRetry = 3s;

// Turns a failed step into the outcome for its pass. The failure is taken by value so that a
// directory it carries can be moved out and still be shown beside the issue.
DiscoveryOutcome status(const RefreshPass& pass, StepFailure failure) {
  return DiscoveryOutcome{pass.generation, pass.availability,
                          StatusOutcome{failure.issue, std::move(failure.directory), failure.detail}};
}

}  // namespace

DiscoveryWorker::DiscoveryWorker(std::shared_ptr<const DiscoveryConfiguration> config,
                                 std::filesystem::path journal_path,
                                 std::shared_ptr<std::atomic<std::uint64_t>> generation_cell)
    : config_(std::move(config)), journal_path_(std::move(journal_path)), cell_(std::move(generation_cell)) {}

// Deadlines are set and compared through this one clock, so a configured monotonic source governs
// the timer completely. Mixing in steady_clock directly would compare unrelated time points.
std::chrono::steady_clock::time_point DiscoveryWorker::now() const {
  return config_->monotonic ? config_->monotonic() : std::chrono::steady_clock::now();
}

std::optional<std::chrono::steady_clock::time_point> DiscoveryWorker::timer_deadline() const {
  if (!timer_) return std::nullopt;
  return timer_->deadline;
}

// The one place that changes the timer while it is in use. It mirrors the deadline and account
// into WorkerState, because the steps receive that state and cannot see timer_; setting timer_
// directly would leave them with a stale view.
void DiscoveryWorker::set_timer(std::optional<Timer> timer) {
  timer_ = std::move(timer);
  if (timer_) {
    state.heartbeat_due = timer_->deadline;
    state.heartbeat_account = timer_->account.account_digest;
  } else {
    state.heartbeat_due.reset();
    state.heartbeat_account.reset();
  }
}

bool DiscoveryWorker::tick_if_due() {
  if (!timer_) return false;
  const auto t = now();
  if (t < timer_->deadline) return false;
  // The timer is taken out before the request, so the state shows no heartbeat due while one is
  // being sent, and it stays off unless a branch below sets it again.
  Timer timer = std::move(*timer_);
  set_timer(std::nullopt);
  const AccountDigest digest = timer.account.account_digest;
  const StepInputs in{*config_, journal_path_, *cell_, timer.generation, timer.account, digest, state};
  auto delay = state.journal ? send_presence_heartbeat(in) : StepResult<std::uint64_t>(std::unexpected(StepFailure{}));
  if (delay) {
    // Counted from the time read before the request, so the request's own duration does not
    // stretch the interval. With t at 100 s and a returned delay of 20, the next is due at 120 s
    // even if sending took 2 s.
    timer.deadline = t + std::chrono::seconds(*delay);
    set_timer(std::move(timer));
  } else if (delay.error().issue == I::ServiceUnavailable) {
    timer.deadline = t + kHeartbeatRetry;
    set_timer(std::move(timer));
  }
  return true;
}

std::expected<DirectoryOutcome, StepFailure> DiscoveryWorker::pass_steps(const RefreshPass& pass) {
  using Fail = std::unexpected<StepFailure>;
  const DiscoveryConfiguration& config = *config_;
  WorkerState& w = state;
  // A pass whose generation has been superseded ends here, before storage or the service is
  // touched.
  if (cell_->load() != pass.generation) return Fail(StepFailure{I::ConfigurationRequired});
  if (!is_product_signed_in(pass.account)) return Fail(StepFailure{I::SignInRequired});
  // Opened on the first pass that needs it and then kept. A failed open leaves the member empty,
  // so the next pass tries again.
  if (!w.identity_store) {
    if (!config.identity_store) return Fail(StepFailure{I::ProtectedStorageUnavailable});
    auto opened = config.identity_store();
    if (!opened) {
      const bool unreadable = opened.error() == DeviceIdentityStoreError::Unreadable;
      return Fail(StepFailure{issue_for_storage(storage_failure(opened.error())), std::nullopt,
                              unreadable ? IssueDetail::UnreadableKey : IssueDetail::None});
    }
    w.identity_store = std::move(*opened);
  }
  if (w.reload_journal) {
    w.journal.reset();
    // Cleared before loading: should the load fail, the journal is still empty and the next pass
    // loads it anyway.
    w.reload_journal = false;
  }
  if (!w.journal) {
    auto loaded = load_journal(journal_path_);
    if (!loaded)
      return Fail(StepFailure{issue_for_storage(storage_failure(loaded.error().error)), std::nullopt,
                              detail_for(loaded.error().cause)});
    // A successful load may still hold no journal. Then a new one gets an installation id, and it
    // is kept in memory only once it has been stored, so a failed store never leaves an id in use
    // that the disk does not know.
    if (*loaded) {
      w.journal = std::move(**loaded);
    } else {
      std::string id = new_operation_id("installation", config.random);
      if (!is_identifier(id)) return Fail(StepFailure{I::InvalidResponse});
      DiscoveryJournal fresh{1, 0, std::move(id), {}};
      if (auto stored = store_journal(fresh, journal_path_, 0); !stored)
        return Fail(StepFailure{issue_for_storage(storage_failure(stored.error().error)), std::nullopt,
                                detail_for(stored.error().cause)});
      w.journal = std::move(fresh);
    }
  }
  const AccountDigest digest = pass.account.account_digest;
  // The incarnation and connection belong to one account's session. Switching accounts drops them,
  // while repeated passes for the same account keep them.
  if (w.active_account != digest) {
    w.active_account = digest;
    w.host_incarnation.reset();
    w.connection_id.reset();
  }
  const StepInputs in{config, journal_path_, *cell_, pass.generation, pass.account, digest, w};
  if (pass.availability) {
    // Copied first because the lookup below can add an entry for the account. If the lookup fails
    // or the setting is unchanged, the copy goes back: with 1 account in the copy and 2 in the
    // journal, the sizes differ and the added entry is dropped.
    DiscoveryJournal copy = *w.journal;
    const std::uint64_t revision = copy.revision;
    auto entry = account_journal_mut(*w.journal, digest);
    if (!entry) {
      w.journal = std::move(copy);
      return Fail(StepFailure{issue_for_storage(storage_failure(entry.error().error)), std::nullopt,
                              detail_for(entry.error().cause)});
    }
    if ((*entry)->availability_enabled != *pass.availability) {
      (*entry)->availability_enabled = *pass.availability;
      if (auto committed = commit_journal(w, journal_path_, revision, std::move(copy)); !committed)
        return Fail(committed.error());
    } else if (copy.accounts.size() != w.journal->accounts.size()) {
      // Only the new, empty entry was added: it is stored once the account changes anything.
      w.journal = std::move(copy);
    }
  }
  // Looked up afresh, since the journal may have just been replaced by the copy. No entry counts
  // as sharing turned off.
  const AccountJournal* entry = find_account_journal(*w.journal, digest);
  if (entry && entry->availability_enabled) {
    if (auto ensured = ensure_device_identity(config, w, journal_path_, pass.discard_unreadable_key); !ensured)
      return Fail(ensured.error());
    // Checked again because preparing the key can take time, and the shared generation may move on
    // meanwhile; enrolment must not start for a superseded pass.
    if (cell_->load() != pass.generation) return Fail(StepFailure{I::ConfigurationRequired});
    if (!is_product_signed_in(pass.account)) return Fail(StepFailure{I::SignInRequired});
    // Made once per account session and reused by later passes, so enrolment, presence and the
    // host's answers name the same incarnation.
    if (!w.host_incarnation) w.host_incarnation = new_operation_id("inc", config.random);
    const std::string incarnation = *w.host_incarnation;
    if (auto enrolled = enroll_device(in, incarnation); !enrolled) return Fail(enrolled.error());
    auto policy = apply_availability_policy(in, true);
    if (!policy) return Fail(policy.error());
    // A periodic pass still goes through identity, enrolment and policy, but skips workspace
    // registration and starting presence. It renews the heartbeat delay and the directory.
    if (pass.periodic_only) {
      auto delay = heartbeat_unless_timer_runs(in);
      if (!delay) return Fail(delay.error());
      auto directory = refresh_directory(in);
      if (!directory) return Fail(directory.error());
      return DirectoryOutcome{*delay, std::move(*directory), true};
    }
    auto synced = sync_workspace_registrations(in, *policy, pass.workspaces);
    if (!synced) return Fail(synced.error());
    auto delay = start_presence(in, incarnation);
    if (!delay) return Fail(delay.error());
    // Always fetched: a saved directory misses what other computers of the account
    // registered since, and a pass that answers with it pushes the next periodic one out,
    // so a busy window could show it for minutes. The saved copy serves failures only.
    auto directory = refresh_directory(in);
    if (!directory) return Fail(directory.error());
    return DirectoryOutcome{*delay, std::move(*directory), true};
  }
  // Sharing is off for the account: nothing of a presence or a directory is kept, and the
  // journal is stored only when that changes it.
  if (entry && (entry->presence || entry->directory_cache)) {
    DiscoveryJournal copy = *w.journal;
    const std::uint64_t revision = copy.revision;
    auto live = account_journal_mut(*w.journal, digest);
    (*live)->presence.reset();
    (*live)->directory_cache.reset();
    if (auto committed = commit_journal(w, journal_path_, revision, std::move(copy)); !committed)
      return Fail(committed.error());
  }
  w.connection_id.reset();
  // The commit above works on the journal that the earlier pointer led into, so the entry is found
  // again before it is read.
  entry = find_account_journal(*w.journal, digest);
  // Without a registration id the service has nothing to be told, and the device key is not opened
  // either.
  if (entry && entry->enrollment && entry->enrollment->registration_id) {
    if (auto ensured = ensure_device_identity(config, w, journal_path_, pass.discard_unreadable_key); !ensured)
      return Fail(ensured.error());
    // A lost key starts the journal afresh: there is no enrolment left to turn off.
    if (find_account_journal(*w.journal, digest)) {
      if (auto policy = apply_availability_policy(in, false); !policy) return Fail(policy.error());
    }
  }
  // No delay and no directory: run_pass clears the heartbeat timer on this result.
  return DirectoryOutcome{std::nullopt, std::nullopt, false};
}

DiscoveryOutcome DiscoveryWorker::run_pass(const RefreshPass& pass) {
  // Taken before the steps, so the heartbeat deadline counts from the start of the pass. A pass
  // starting at 100 s with a delay of 30 gives 130 s, even if it ends at 110 s; if it ends after
  // the deadline, the loop sends the heartbeat at once.
  const auto started = now();
  auto result = pass_steps(pass);
  if (!result) {
    // A failed pass stops the heartbeats too; they resume with a later pass that succeeds.
    set_timer(std::nullopt);
    return status(pass, std::move(result.error()));
  }
  if (result->heartbeat_delay && result->availability) {
    set_timer(Timer{started + std::chrono::seconds(*result->heartbeat_delay), pass.account, pass.generation});
  } else {
    set_timer(std::nullopt);
  }
  return DiscoveryOutcome{pass.generation, pass.availability, std::move(*result)};
}

// Replies from memory alone, without storage or network. The facts must belong to the account of
// the latest pass; if any is lacking, the requester still gets an empty reply instead of waiting
// for one.
void DiscoveryWorker::answer(const HostRegistration& request) {
  std::optional<HostRegistrationReply> reply;
  const WorkerState& w = state;
  const AccountDigest& digest = request.account.account_digest;
  if (is_product_signed_in(request.account) && w.active_account == digest && w.journal && w.identity &&
      w.host_incarnation) {
    const AccountJournal* entry = find_account_journal(*w.journal, digest);
    if (entry && entry->enrollment && entry->enrollment->registration_id) {
      // The identity is cloned because the worker goes on using its own. With sharing off the
      // registration is still given, but with an empty workspace list.
      reply = HostRegistrationReply{clone_device_identity(*w.identity),
                                    *entry->enrollment->registration_id,
                                    *w.host_incarnation,
                                    account_availability_enabled(*w.journal, digest) ? registered_workspaces(*entry)
                                                                                     : std::vector<std::pair<std::uint64_t, std::string>>{},
                                    request.account,
                                    config_->client->server_clock()};
    }
  }
  if (request.reply) (void)request.reply->try_send(std::move(reply));
}

void run_discovery_worker(std::shared_ptr<const DiscoveryConfiguration> config, std::filesystem::path journal_path,
                          std::shared_ptr<std::atomic<std::uint64_t>> generation_cell,
                          std::shared_ptr<CommandChannel> commands, std::shared_ptr<OutcomeChannel> outcomes) {
  if (!config) return;
  DiscoveryWorker worker(std::move(config), std::move(journal_path), std::move(generation_cell));
  for (;;) {
    // Starting the loop over after a tick makes the wait below use the deadline that tick has set.
    if (worker.tick_if_due()) continue;
    auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kIdleWait);
    // A deadline that has passed meanwhile gives a zero wait, not a negative one: due at 100 s and
    // now 103 s yields 0, and the next round sends the heartbeat.
    if (auto deadline = worker.timer_deadline()) wait = std::max(*deadline - worker.now(), wait.zero());
    std::optional<DiscoveryCommand> command = commands->recv_for(wait);
    if (!command) {
      // An empty result means either a timeout or a closed channel; only the latter ends the
      // worker.
      if (commands->is_closed()) break;
      continue;
    }
    if (std::holds_alternative<Shutdown>(*command)) break;
    if (const auto* host = std::get_if<HostRegistration>(&*command)) {
      worker.answer(*host);
      continue;
    }
    DiscoveryOutcome outcome = worker.run_pass(std::get<RefreshPass>(*command));
    if (!outcomes->send(std::move(outcome))) break;
  }
  // The window learns that the worker is gone from its next send.
  commands->close();
}

// Gives back a state in every case; its phase and issue tell whether the worker runs. Where it
// does not, the command channel is closed.
std::unique_ptr<DiscoveryState> start_discovery(DiscoveryStart start) {
  auto state = std::make_unique<DiscoveryState>();
  state->commands = CommandChannel::create(kChannelPlaces);
  state->outcomes = OutcomeChannel::create(kChannelPlaces);
  // Installed before the worker starts, so its first outcome already wakes the window.
  if (start.wakeup) state->outcomes->set_wakeup(start.wakeup);
  state->wall_seconds = std::move(start.wall_seconds);
  if (!start.configuration) {
    state->commands->close();
    state->phase = DiscoveryPhase::NotConfigured;
    state->issue = DiscoveryIssue::ConfigurationRequired;
    return state;
  }
  // Both values are read here because the configuration is moved from just below.
  state->computer_name = start.configuration->computer_name;
  state->server_clock = start.configuration->client->server_clock();
  auto config = std::make_shared<const DiscoveryConfiguration>(std::move(*start.configuration));
  // Counted until the worker has ended and let go of everything (its client's connections,
  // the identity store, the journal): the process does not run its exit handlers beside a
  // pass's signed request or a journal's commit, nor beside a worker still closing them
  // after a Shutdown nobody waits for.
  std::function<void()> body = platform::counted_thread_work(
      [config, path = std::move(start.journal_path), cell = state->generation_cell, commands = state->commands,
       outcomes = state->outcomes]() mutable {
        // The captures are moved into the call, so the body can run once only, and the worker's
        // handles are released when the call returns rather than when the closure is destroyed.
        run_discovery_worker(std::move(config), std::move(path), std::move(cell), std::move(commands),
                             std::move(outcomes));
      });
  bool started = false;
  if (start.start_worker) {
    started = start.start_worker(std::move(body));
  } else if (auto thread = platform::start_named_thread("workspace-discovery", std::move(body))) {
    thread->detach();
    started = true;
  }
  if (!started) {
    state->commands->close();
    state->phase = DiscoveryPhase::Error;
    state->issue = DiscoveryIssue::ServiceUnavailable;
    return state;
  }
  state->running = true;
  state->phase = DiscoveryPhase::SignedOut;
  state->issue = DiscoveryIssue::SignInRequired;
  return state;
}

}  // namespace kestrane::discovery
