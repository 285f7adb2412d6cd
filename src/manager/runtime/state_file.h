// "manager-state.json": the manager snapshot on disk, beside "plans-index.json" in the
// same folder. Reading bounds the file to 8 MiB before parsing, gives the fresh snapshot
// when the file does not exist, attaches the plan index, evicts old delivery payloads,
// validates, and brings an older snapshot to the current form (the one-time capacity
// upgrade, version 2). Writing validates, passes the caller's size gate, encodes within
// 8 MiB and replaces both files, numbered with the save's generation, the index first,
// so a stop at any moment leaves a pair that reads.
//
// Both run wherever their caller runs them (the load once at start, the writes on the
// persistence thread); they share nothing and take no lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "manager/engine/recovery.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"
#include "plans/records.h"

namespace kestrane::manager {

inline constexpr std::string_view kManagerStateFileName = "manager-state.json";
inline constexpr std::size_t kManagerStateLimit = 8388608;
inline constexpr std::string_view kStateTooLarge = "Manager snapshot exceeds 8 MiB";

struct LoadedManagerState {
  ManagerSnapshot snapshot;
  bool existed = false;   // the file was there (false: the fresh snapshot)
  bool upgraded = false;  // brought to the current form in memory; the next save records it
  // The highest save number found on disk (the index may be one ahead of the state): the
  // next save is numbered above it.
  std::uint64_t highest_generation = 0;
  // The state file was missing while "plans-index.json" was there: the fresh state took
  // the index and its save number, so the index is kept and the next save writes both.
  bool kept_index_without_state = false;
};

inline constexpr std::string_view kMissingStateKeptIndex =
    "Manager state was missing; started empty and kept plans-index.json";

inline constexpr std::string_view kPreviousPlanIndexFileName = "plans-index.json.prev";
inline constexpr std::string_view kMismatchedPair =
    "plans-index.json and manager-state.json are from different saves";

// The remote command ledger's own rules over the loaded ledger (the workspace sync's
// validate_remote_command_ledger, which the manager does not depend on).
using LedgerCheck = std::function<Outcome<void>(std::span<const Receipt>)>;
inline constexpr std::string_view kLedgerUnchecked = "Remote command ledger cannot be checked";

// Reads the state at `path` with "plans-index.json" of the same folder. The two files
// must be of the same save (their "generation"); an index one save ahead is what a stop
// between the two replacements leaves, and then the kept "plans-index.json.prev" is
// read in its place. A missing state beside an index starts empty with that index (a
// user who deleted a damaged state loses no plans and may save again). A state with
// ledger entries loads only when `ledger_check` passes them (without a check,
// kLedgerUnchecked). A refusal leaves every file as it is.
Outcome<LoadedManagerState> read_manager_state_file(const std::filesystem::path& path,
                                                    const LedgerCheck& ledger_check);

// The runtime's size gate over a candidate and its indented text: a refusal text stops
// the write.
using SnapshotGate = std::function<Outcome<void>(const ManagerSnapshot&, std::string_view)>;

// Writes the state at `path` (creating its folder) and the snapshot's plan index beside
// it. Both files are whole on disk before either is replaced; the index is replaced
// first (its old version kept as "plans-index.json.prev"), the folder flushed, then the
// state. A refused or failed write before the first replacement leaves both files whole.
// Returns the bytes written to "manager-state.json".
Outcome<std::uint64_t> write_manager_state_file(const std::filesystem::path& path, const ManagerSnapshot& snapshot,
                                                const SnapshotGate& gate);

}  // namespace kestrane::manager
