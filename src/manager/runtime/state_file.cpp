#include "manager/runtime/state_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "manager/engine/receipts.h"
#include "manager/formats/checks.h"
#include "manager/formats/encoding.h"
#include "plans/plans_index.h"
#include "platform/fs.h"

namespace kestrane::manager {
namespace {


std::string read_error_text(const platform::ReadFileError& error) {
  switch (error.kind) {
    case platform::ReadFileError::Kind::SymbolicLink:
      return "Manager state is a symbolic link; it was left as it is";
    case platform::ReadFileError::Kind::NotRegularFile: return "Manager state is not a regular file";
    case platform::ReadFileError::Kind::Os: break;
  }
  return error.os.text();
}

}  // namespace

namespace {

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The index that goes with a state of `generation`: the current file, or the kept
// previous one when the current file is one save ahead.
Outcome<plans::PlanIndex> load_matching_index(const std::filesystem::path& folder, std::uint64_t generation,
                                              std::uint64_t& highest) {
  const auto current_path = folder / std::string(plans::kPlanIndexFileName);
  // No index at all reads as an empty one, whatever the state's save.
  if (!file_exists(current_path)) return plans::load_plans_index(current_path);
  auto current = plans::load_plans_index(current_path);
  if (!current) return current;
  highest = std::max(highest, current->generation);
  if (current->generation == generation) return current;
  if (generation != std::numeric_limits<std::uint64_t>::max() && current->generation == generation + 1) {
    const auto previous_path = folder / std::string(kPreviousPlanIndexFileName);
    if (file_exists(previous_path)) {
      auto previous = plans::load_plans_index(previous_path);
      if (!previous) return previous;
      if (previous->generation == generation) return previous;
    } else if (generation == 0) {
      // The first save stopped between its two replacements: before it there was no
      // index, which reads as an empty one.
      return plans::PlanIndex{};
    }
  }
  return refuse(kMismatchedPair);
}

}  // namespace

Outcome<LoadedManagerState> read_manager_state_file(const std::filesystem::path& path,
                                                    const LedgerCheck& ledger_check) {
  LoadedManagerState loaded;
  // The bound holds on the read itself: a file over 8 MiB is refused before any parsing,
  // also when it grew after its size was taken.
  auto read = platform::read_file_bounded(path, kManagerStateLimit);
  if (!read) {
    const auto& error = read.error();
    if (error.kind != platform::ReadFileError::Kind::Os || error.os.code != ENOENT) {
      return refuse(read_error_text(error));
    }
    loaded.snapshot = fresh_manager_snapshot();
  } else {
    if (read->exceeded) return refuse(std::string(kStateTooLarge));
    auto parsed = read_manager_snapshot_json(read->bytes);
    if (!parsed) return refuse(parsed.error().text());
    loaded.snapshot = std::move(*parsed);
    loaded.existed = true;
  }
  loaded.highest_generation = loaded.snapshot.generation;
  auto plans_index = load_matching_index(path.parent_path(), loaded.snapshot.generation, loaded.highest_generation);
  if (!plans_index) return refuse(plans_index.error());
  loaded.snapshot.plan_index = std::move(*plans_index);
  evict_delivery_payloads(loaded.snapshot);
  if (auto valid = validate_manager_snapshot(loaded.snapshot); !valid) return refuse(valid.error());
  if (!loaded.snapshot.remote_commands.empty()) {
    if (!ledger_check) return refuse(std::string(kLedgerUnchecked));
    if (auto ledger = ledger_check(loaded.snapshot.remote_commands); !ledger) return refuse(ledger.error());
  }
  const bool raised = apply_capacity_defaults(loaded.snapshot);
  const bool renewed = loaded.snapshot.version != kSnapshotVersion;
  loaded.snapshot.version = kSnapshotVersion;
  loaded.upgraded = raised || renewed;
  return loaded;
}

Outcome<std::uint64_t> write_manager_state_file(const std::filesystem::path& path, const ManagerSnapshot& snapshot,
                                                const SnapshotGate& gate) {
  if (auto valid = validate_manager_snapshot(snapshot); !valid) return refuse(valid.error());
  auto text = encode_manager_state_pretty(snapshot);
  if (!text) return refuse(text.error().text());
  if (gate) {
    if (auto passed = gate(snapshot, *text); !passed) return refuse(passed.error());
  }
  if (text->size() > kManagerStateLimit) return refuse(std::string(kStateTooLarge));
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty() || !path.has_filename()) return refuse("Invalid manager snapshot path");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return refuse(platform::OsError::from_errno(ec.value()).text());

  // The index carries the state's generation, so the pair can be matched on reading.
  plans::PlanIndex index = snapshot.plan_index;
  index.generation = snapshot.generation;
  auto index_text = plans::encode_plans_index(index);
  if (!index_text) return refuse(index_text.error());
  // The index being replaced is kept as the previous one only when it goes with the state
  // on disk. An index already of this generation is what an earlier attempt of this save
  // left when it stopped between the two replacements: the kept previous index is still
  // the state's partner and stays.
  const auto current_index = folder / std::string(plans::kPlanIndexFileName);
  bool keep_previous = true;
  if (file_exists(current_index)) {
    auto current = plans::load_plans_index(current_index);
    keep_previous = !current || current->generation != snapshot.generation;
  }
  const platform::FileContents files[] = {
      {std::string(plans::kPlanIndexFileName), *index_text,
       keep_previous ? std::string(kPreviousPlanIndexFileName) : std::string()},
      {path.filename().string(), *text, {}}};
  if (auto replaced = platform::replace_files_in_order(folder, files); !replaced) {
    return refuse("failed to persist temporary file: " + replaced.error().text());
  }
  return static_cast<std::uint64_t>(text->size());
}

}  // namespace kestrane::manager
