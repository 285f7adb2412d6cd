/*
 * Loads and saves the manager snapshot as a chain of checks in which the first failure returns a
 * refusal. A load takes the file's bytes or a fresh snapshot, attaches the plan index, evicts
 * delivery payloads and validates, and changes capacity and version in memory only after that. A
 * save validates, encodes, asks the gate and checks the size before it creates the folder or
 * replaces a file.
 */
#include "manager/state_file.h"

#include <cerrno>
#include <limits>
#include <system_error>

#include "manager/checks.h"
#include "manager/encoding.h"
#include "manager/receipts.h"
#include "platform/fs.h"
#include "plans/plans_index.h"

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

bool apply_capacity_defaults(ManagerSnapshot& s) {
  // The flag keeps a later choice of 4 intact: a manager at 4 goes to 32 on the first pass, but
  // one set to 4 after the flag is up stays at 4.
  if (s.capacity_defaults_applied) return false;
  for (auto& m : s.managers) {
    if (m.policy.max_active_workers != 4) continue;
    m.policy.max_active_workers = 32;
    // At the largest 64-bit value the revision stays put, since another step would wrap it to 0
    // and make the role look older.
    if (m.role_revision != std::numeric_limits<std::uint64_t>::max()) ++m.role_revision;
  }
  s.capacity_defaults_applied = true;
  return true;
}

Outcome<LoadedManagerState> read_manager_state_file(const std::filesystem::path& path,
                                                    const plans::PlanIndex* index) {
  LoadedManagerState loaded;
  // The bound holds on the read itself: a file over 8 MiB is refused before any parsing,
  // also when it grew after its size was taken.
  auto read = platform::read_file_bounded(path, kManagerStateLimit);
  if (!read) {
    const auto& error = read.error();
    // Only ENOENT means a first start. Any other error, such as denied access, must refuse, or the
    // fresh snapshot could be saved over a state that exists but could not be read.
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
  if (index) {
    loaded.snapshot.plan_index = *index;
  } else {
    auto plans_index = plans::load_plans_index(path.parent_path() / std::string(plans::kPlanIndexFileName));
    if (!plans_index) return refuse(plans_index.error());
    loaded.snapshot.plan_index = std::move(*plans_index);
  }
  evict_delivery_payloads(loaded.snapshot);
  // Validation comes after the index is attached and payloads are evicted, so it judges the
  // snapshot in that form.
  if (auto valid = validate_manager_snapshot(loaded.snapshot); !valid) return refuse(valid.error());
  const bool raised = apply_capacity_defaults(loaded.snapshot);
  // The comparison has to come before the next line overwrites the version it looks at.
  const bool renewed = loaded.snapshot.version != kSnapshotVersion;
  loaded.snapshot.version = kSnapshotVersion;
  loaded.upgraded = raised || renewed;
  return loaded;
}

Outcome<void> write_manager_state_file(const std::filesystem::path& path, const ManagerSnapshot& snapshot,
                                       const SnapshotGate& gate, IndexWrite index) {
  if (auto valid = validate_manager_snapshot(snapshot); !valid) return refuse(valid.error());
  auto text = encode_manager_state_pretty(snapshot);
  if (!text) return refuse(text.error().text());
  if (gate) {
    // The gate runs before the 8 MiB check, so its refusal text wins when both would refuse.
    if (auto passed = gate(snapshot, *text); !passed) return refuse(passed.error());
  }
  if (text->size() > kManagerStateLimit) return refuse(std::string(kStateTooLarge));
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has an empty parent path and is refused here.
  if (folder.empty() || !path.has_filename()) return refuse("Invalid manager snapshot path");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return refuse(platform::OsError::from_errno(ec.value()).text());

  std::string index_text;
  std::vector<platform::FileContents> files;
  if (index == IndexWrite::Together) {
    auto encoded = plans::encode_plans_index(snapshot.plan_index);
    if (!encoded) return refuse(encoded.error());
    index_text = std::move(*encoded);
    files.push_back({std::string(plans::kPlanIndexFileName), index_text});
  }
  files.push_back({path.filename().string(), *text});
  if (auto replaced = platform::replace_files_in_order(folder, files); !replaced) {
    return refuse("failed to persist temporary file: " + replaced.error().text());
  }
  return {};
}

}  // namespace kestrane::manager
