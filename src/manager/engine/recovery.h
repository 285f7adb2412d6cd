// Restart recovery: what a snapshot saved by an earlier run of the program needs before
// it is used. Work that was in progress when the program stopped is settled, agents lose
// their provider sessions, old formats are brought up to date and one-time default
// changes are applied. The runtime runs it once per start on the loaded, validated
// snapshot; nothing here talks to a provider.
//
// A delivery that was being sent (dispatching, sent, cancelling) may have started a
// provider turn before the stop, so it becomes uncertain rather than cancelled, and its
// manager is told; only a queued delivery is known not to have gone out.
#pragma once

#include <cstdint>

#include "manager/formats/snapshot.h"

namespace kestrane::manager {

inline constexpr std::string_view kLedgerRestartDetail =
    "Host restarted before the operation result was committed; reconcile before retrying";

// The one-time raise of old worker-capacity defaults: while the snapshot's flag is unset,
// every manager allowed exactly 4 active workers gets 32 and one more role revision; then
// the flag is set. True when the snapshot changed. Reading the state file runs it too.
bool apply_capacity_defaults(ManagerSnapshot& snapshot);

// The recovered snapshot. It never fails as a whole: a step an engine operation refuses
// is skipped for that record. Running it again on its own result changes nothing.
ManagerSnapshot recover_after_restart(ManagerSnapshot snapshot, std::uint64_t now_ms);

}  // namespace kestrane::manager
