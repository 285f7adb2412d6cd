// "manager-state.json": the manager snapshot on disk, beside "plans-index.json" in the
// same folder. Reading bounds the file to 8 MiB before parsing, gives the fresh snapshot
// when the file does not exist, attaches the plan index, evicts old delivery payloads,
// validates, and brings an older snapshot to the current form (the one-time capacity
// upgrade, version 2). Writing validates, passes the caller's size gate, encodes within
// 8 MiB and replaces the file whole; written with the plan index, both files are on disk
// before either is replaced, the index first, so a crash never pairs a new index with an
// older state.
//
// Both run wherever their caller runs them (the load once at start, the writes on the
// persistence thread); they share nothing and take no lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "manager/snapshot.h"
#include "manager/words.h"
#include "plans/records.h"

namespace kestrane::manager {

inline constexpr std::string_view kManagerStateFileName = "manager-state.json";
inline constexpr std::size_t kManagerStateLimit = 8388608;
inline constexpr std::string_view kStateTooLarge = "Manager snapshot exceeds 8 MiB";

// The one-time raise of old worker-capacity defaults: while the snapshot's flag is unset,
// every manager allowed exactly 4 active workers gets 32 and one more role revision; then
// the flag is set. True when the snapshot changed. The restart recovery runs it too.
bool apply_capacity_defaults(ManagerSnapshot& snapshot);

struct LoadedManagerState {
  ManagerSnapshot snapshot;
  bool existed = false;   // the file was there (false: the fresh snapshot)
  bool upgraded = false;  // brought to the current form in memory; the next save records it
};

// Reads the state at `path`. The plan index is `index` when given (its own store loaded
// it), else "plans-index.json" of the same folder. A refusal leaves the file as it is.
Outcome<LoadedManagerState> read_manager_state_file(const std::filesystem::path& path,
                                                    const plans::PlanIndex* index = nullptr);

// The runtime's size gate over a candidate and its indented text: a refusal text stops
// the write.
using SnapshotGate = std::function<Outcome<void>(const ManagerSnapshot&, std::string_view)>;

enum class IndexWrite : std::uint8_t { Together, Separately };

// Writes the state at `path` (creating its folder); with IndexWrite::Together the
// snapshot's plan index goes to "plans-index.json" beside it in the same step. Separately
// leaves the index to the store that owns it. A refused write leaves both files whole.
Outcome<void> write_manager_state_file(const std::filesystem::path& path, const ManagerSnapshot& snapshot,
                                       const SnapshotGate& gate, IndexWrite index = IndexWrite::Together);

}  // namespace kestrane::manager
