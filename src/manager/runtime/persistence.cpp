#include "manager/runtime/persistence.h"

#include <utility>

#include "manager/engine/recovery.h"
#include "manager/formats/checks.h"
#include "manager/runtime/state_file.h"
#include "platform/thread.h"

namespace kestrane::manager {

ManagerPersistence::ManagerPersistence(std::shared_ptr<platform::Channel<PersistenceCommit>> commits_in,
                                       std::shared_ptr<platform::Channel<PersistenceAck>> acks_in,
                                       std::filesystem::path path, std::thread writer)
    : commits(std::move(commits_in)), acks(std::move(acks_in)), state_path(std::move(path)),
      writer_(std::move(writer)) {}

ManagerPersistence::~ManagerPersistence() {
  // The writer finishes the commit it is writing, so a state reported saved is on disk
  // and one being written is either whole or not there.
  if (commits) commits->close();
  if (writer_.joinable()) writer_.join();
}

Outcome<std::uint64_t> write_manager_state(const std::filesystem::path& path, const ManagerSnapshot& snapshot) {
  // The writer checks the size again on the exact text it writes; only an oversized
  // text pays for the gate's section measurement.
  auto gate = [](const ManagerSnapshot& candidate, std::string_view text) -> Outcome<void> {
    if (text.size() <= kSnapshotGateLimit) return {};
    auto refused = gate_snapshot_candidate(candidate);
    return refuse(refused ? std::string("Manager snapshot exceeds its gate limit") : refused.error());
  };
  return write_manager_state_file(path, snapshot, gate);
}

void manager_state_writer(std::shared_ptr<platform::Channel<PersistenceCommit>> commits,
                          std::shared_ptr<platform::Channel<PersistenceAck>> acks, std::filesystem::path path) {
  while (auto commit = commits->recv()) {
    PersistenceAck ack{commit->sequence, write_manager_state(path, commit->snapshot), std::move(commit->snapshot)};
    if (!acks->send(std::move(ack))) return;
  }
}

ManagerRuntime load_manager_state(const ManagerStateLoad& load) {
  ManagerRuntime rt;
  ManagerSnapshot chosen = fresh_manager_snapshot();
  std::optional<std::string> failure;
  bool upgraded = false;
  std::uint64_t saved_generation = 0;
  if (!load.path) {
    failure = load.path.error();
  } else if (auto loaded = read_manager_state_file(*load.path, load.ledger_check); !loaded) {
    failure = loaded.error();
  } else {
    // Work that was in flight when the program stopped is settled before anything runs.
    chosen = recover_after_restart(loaded->snapshot, load.now_ms);
    upgraded = loaded->upgraded || chosen != loaded->snapshot;
    // The next save is numbered one above the state's own: an index ahead of it is the
    // remnant of a save that did not finish, and that save is made again.
    saved_generation = loaded->snapshot.generation;
    if (loaded->kept_index_without_state) rt.notice = std::string(kMissingStateKeptIndex);
  }
  if (failure) {
    rt.storage_error = std::string(kPreservedPrefix) + *failure;
    chosen = fresh_manager_snapshot();
  } else if (auto valid = validate_manager_snapshot(chosen); !valid) {
    // Recovery produced what the checks refuse: keep the files and save nothing.
    rt.storage_error = std::string(kPreservedPrefix) + valid.error();
    chosen = fresh_manager_snapshot();
  } else if (!load.settings_loaded) {
    rt.storage_error = std::string(kSavingDisabled);
  } else {
    auto commits = platform::Channel<PersistenceCommit>::create(kCommitQueueCapacity);
    auto acks = platform::Channel<PersistenceAck>::create();
    if (load.wakeup) acks->set_wakeup(load.wakeup);
    // Handed commits mid-frame, the writer never takes the frame's processor on waking.
    auto writer = platform::start_named_thread("manager-writer", [commits, acks, path = *load.path] {
      platform::run_this_thread_as_batch();
      manager_state_writer(commits, acks, path);
    });
    if (!writer) {
      rt.storage_error = std::string(kWriterUnavailablePrefix) + writer.error();
    } else {
      rt.persistence = std::make_unique<ManagerPersistence>(commits, acks, *load.path, std::move(*writer));
      rt.persistence->last_generation = saved_generation;
    }
  }
  rt.snapshot = chosen;
  rt.saved_snapshot = std::move(chosen);
  if (auto bytes = gate_snapshot_candidate(rt.snapshot)) rt.measured_size = SizeRecord{0, *bytes};
  // An upgraded or reconciled state is written once, so the next start reads it as is.
  rt.dirty = upgraded && rt.persistence != nullptr;
  return rt;
}

Outcome<std::uint64_t> enqueue_manager_commit(ManagerPersistence& p, const ManagerSnapshot& snapshot) {
  if (p.queued >= kCommitQueueCapacity) return refuse("Manager persistence queue is full; wait for pending commits");
  const std::uint64_t sequence = p.next_sequence;
  p.next_sequence = saturating_increment(p.next_sequence);
  PersistenceCommit commit{sequence, {}};
  if (p.spare) {
    commit.snapshot = std::move(*p.spare);
    p.spare.reset();
  }
  commit.snapshot = snapshot;
  switch (p.commits->try_send(std::move(commit))) {
    case platform::SendResult::Sent: break;
    case platform::SendResult::Full: return refuse("Manager snapshot not queued: sending on a full channel");
    case platform::SendResult::Closed: return refuse("Manager snapshot not queued: sending on a closed channel");
  }
  ++p.queued;
  return sequence;
}

namespace {

// What a successful save announces: turns to interrupt (deliveries that became
// cancelling), deliveries to send and launches to start, each released once until its
// result lands.
void release_saved_effects(ManagerRuntime& rt, const ManagerSnapshot& previous) {
  const ManagerSnapshot& saved = rt.saved_snapshot;
  std::set<DeliveryId> dispatching;
  for (const Delivery& d : saved.deliveries) {
    if (d.state == DeliveryState::Cancelling) {
      const Delivery* before = find_delivery(previous, d.id);
      if (!before || before->state != DeliveryState::Cancelling) rt.interrupt_targets.push_back(d.target_agent_id);
    } else if (d.state == DeliveryState::Dispatching) {
      dispatching.insert(d.id);
      if (rt.released_deliveries.insert(d.id).second) rt.ready_deliveries.push_back(d);
    }
  }
  std::erase_if(rt.released_deliveries, [&](DeliveryId id) { return !dispatching.contains(id); });
  std::set<std::uint64_t> launching;
  for (const LaunchIntent& l : saved.launches) {
    if (l.state != DeliveryState::Dispatching) continue;
    launching.insert(l.id);
    if (rt.released_launches.insert(l.id).second) rt.ready_launches.push_back(LaunchRequest{l.id, l.effect});
  }
  std::erase_if(rt.released_launches, [&](std::uint64_t id) { return !launching.contains(id); });
}

}  // namespace

bool take_acknowledgements(ManagerRuntime& rt) {
  if (!rt.persistence) return false;
  while (auto ack = rt.persistence->acks->try_recv()) {
    if (rt.persistence->queued > 0) --rt.persistence->queued;
    if (!rt.pending_commit || *rt.pending_commit != ack->sequence) {
      rt.storage_error = "Unexpected manager persistence acknowledgement";
      continue;
    }
    rt.pending_commit.reset();
    if (ack->result) {
      rt.saved_size = SizeRecord{rt.committed_revision, *ack->result};
      // What the writer wrote is what is saved (no change is accepted while it writes).
      ManagerSnapshot previous = std::exchange(rt.saved_snapshot, std::move(ack->snapshot));
      release_saved_effects(rt, previous);
      // The next commit copies the live rooms over the spare's; let go now, they are free
      // for the next change of rooms to copy into (reconcile_manager_rooms).
      previous.groups.clear();
      rt.persistence->spare = std::move(previous);
    } else {
      rt.storage_error = std::string(kSaveFailedPrefix) + ack->result.error();
      // Memory goes back to what is on disk: nothing reported done is lost, and nothing
      // that was not saved is acted on.
      rt.snapshot = rt.saved_snapshot;
      rt.dirty = false;
      rt.revision = saturating_increment(rt.revision);
    }
  }
  return accepts_changes(rt) && rt.ready_deliveries.empty() && rt.ready_launches.empty();
}

void hand_over(ManagerRuntime& rt) {
  if (!rt.dirty || !rt.persistence || rt.pending_commit || !rt.storage_error.empty()) return;
  const std::uint64_t generation = saturating_increment(rt.persistence->last_generation);
  rt.snapshot.generation = generation;
  rt.snapshot.plan_index.generation = generation;
  auto sequence = enqueue_manager_commit(*rt.persistence, rt.snapshot);
  if (!sequence) {
    rt.storage_error = sequence.error();
    return;
  }
  rt.persistence->last_generation = generation;
  rt.pending_commit = *sequence;
  rt.committed_revision = rt.revision;
  rt.dirty = false;
}

}  // namespace kestrane::manager
