// The checks a manager snapshot passes before it may become the manager's state: after
// every change (on the candidate copy) and after loading "manager-state.json". They run
// in a fixed order and the first failing one gives its text; a snapshot is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "json/content.h"
#include "manager/records/records.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// Text that is not blank and holds at most `limit` bytes.
bool filled_within(std::string_view text, std::size_t limit);

// Bounds of the snapshot's collections.
inline constexpr std::size_t kMaxTasks = 1000;
inline constexpr std::size_t kMaxOutcomes = 2000;
inline constexpr std::size_t kMaxDeliveries = 4096;
inline constexpr std::size_t kMaxPendingEvents = 2000;
inline constexpr std::size_t kMaxManagers = 192;
inline constexpr std::size_t kMaxLiveAgents = 64;
inline constexpr std::size_t kMaxTemplates = 256;
inline constexpr std::size_t kMaxLaunches = 256;
inline constexpr std::size_t kMaxPeerHops = 1000;
inline constexpr std::size_t kMaxReceipts = 256;
inline constexpr std::size_t kMaxTombstones = 4096;
inline constexpr std::size_t kMaxNamespaces = 4096;
inline constexpr std::size_t kMaxPayloadDiagnostics = 256;
inline constexpr std::size_t kMaxRemoteCommands = 4096;
inline constexpr std::size_t kMaxHandoffReceipts = 4096;
inline constexpr std::size_t kMaxHandoffCursors = 1000;
inline constexpr std::size_t kMaxPendingPerWorkspace = 256;
inline constexpr std::size_t kMaxTextBytes = 65536;
inline constexpr std::size_t kMaxDependencies = 128;
inline constexpr std::size_t kMaxEvidence = 128;
inline constexpr std::size_t kMaxLifecycleRecords = 64;
inline constexpr std::uint8_t kMaxCorrelationHop = 8;

// Every check, in order; the text of the first that fails.
Outcome<void> validate_manager_snapshot(const ManagerSnapshot& snapshot);

// Which members may differ from a snapshot that passed validate_manager_snapshot. A check
// reads only its own members, so one whose members are all as they were passes again and
// is skipped; the cheap bounds, the counters and the plan index are always checked.
// Everything marked (the default) gives the whole validation.
struct SnapshotChanges {
  bool remote_commands = true;
  bool handoffs = true;
  bool managers = true;
  bool agents = true;
  bool templates = true;
  bool tasks = true;
  bool task_step_journals = true;
  bool deliveries = true;
  bool pending_events = true;
  bool launches = true;
  bool receipts = true;  // the receipts, tombstones, namespaces and payload diagnostics
  // That snapshot, when its receipts, tombstones and namespaces are at hand: while the
  // namespaces' identities stay the same, only the receipts and tombstones whose
  // namespace none of its own had are looked up.
  const ManagerSnapshot* receipts_before = nullptr;
};
// The checks of the marked members, in the same order, with the same texts: for a
// snapshot that differs from a valid one only in the marked members, the same outcome as
// validate_manager_snapshot.
Outcome<void> validate_manager_snapshot(const ManagerSnapshot& snapshot, const SnapshotChanges& changes);
// The snapshot when it is valid; otherwise it is dropped and the text returned.
Outcome<ManagerSnapshot> validated_manager_snapshot(ManagerSnapshot snapshot);

Outcome<void> validate_manager_policy(const ManagerPolicy& policy);

// Dependencies must exist and form no cycle; a parent must exist and differ from its task.
// One pass over the graph; the text is the one the first failing task, in list order,
// meets when its dependencies are walked depth first.
Outcome<void> validate_task_graph(std::span<const ManagedTask> tasks);

// At most 4096 receipts and 1000 cursors; receipts unique by task and revision, their
// details at most 64 KiB and their rules' texts at most 4096 bytes.
Outcome<void> validate_handoff_journal(const HandoffJournal& journal);

// The ledger's capacity, checked with every change; the whole ledger's rules are checked
// when the state is loaded (sync/remote_ledger.h).
Outcome<void> check_remote_command_capacity(std::span<const Receipt> ledger);

// No id is 0 and none occurs twice: "Manager snapshot has invalid or duplicate {kind} IDs".
Outcome<void> check_unique_ids(std::vector<std::uint64_t> ids, std::string_view kind);

bool amendment_history_breaks_bounds(std::span<const TaskAmendmentRecord> history,
                                     std::uint64_t task_revision);
bool step_labels_break_bounds(std::span<const TaskStep> steps);
// 1 to 128 bytes, all ASCII.
bool correlation_id_breaks_bounds(std::string_view correlation_id);

// Hashes an actor with a text of its (a receipt namespace, a session digest), for the
// hashed sets of receipt identities; the views point into the snapshot's records.
struct ActorTextHash {
  std::size_t operator()(const std::pair<AgentId, std::string_view>& key) const noexcept {
    return std::hash<std::string_view>{}(key.second) ^ (static_cast<std::size_t>(key.first) * 0x9E3779B97F4A7C15ull);
  }
};

}  // namespace kestrane::manager
