// Load-time repair of a freshly read settings document: identities that are
// missing (0) or repeated get fresh ones from the identity counter, rooms get
// their ids and desk counts, saved agents and tasks are tied to their
// workspaces, rooms and agents by id, and remote bindings that claim the same
// remote workspace are marked as conflicts. A reported change makes the caller
// save at once, so the repaired identities are durable before anything
// refers to them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "store/settings.h"

namespace kestrane::store {

inline constexpr std::string_view kLegacyMissingWorkspace =
    "Legacy conversation references a missing workspace";
inline constexpr std::string_view kLegacyMissingGroup =
    "Legacy conversation references a missing group";

// Repairs `settings` in place and validates the result; returns whether
// anything changed. On failure the document may be partly altered and must be
// discarded.
std::expected<bool, std::string> normalize_settings(Settings& settings);

// Fills the recent-session history from the saved agents, for a document
// written before the history existed (its JSON object had no
// "session_history" key). Agents whose session could not be committed (a
// blank or overlong thread id, or texts over the history's limits) are
// skipped, so the save that follows the load cannot fail on them. Returns
// whether any record was added.
bool import_legacy_sessions(Settings& settings);

// The ids of every key (in ascending byte order of the keys) whose list holds more than
// one id, each list in its own order: the ids that share a key with another id.
std::vector<std::uint64_t> ids_under_shared_keys(std::map<std::string, std::vector<std::uint64_t>> lists);

}  // namespace kestrane::store
