// The remote command ledger's steps inside the manager runtime's save gate
// (manager/runtime/gated.h): each is one save_gated_mutation, refused whole with "Wait
// for saving, or resolve the manager storage error" while the runtime does not accept
// changes, and otherwise kept or undone whole with its ledger entry.
//
// UI thread only, like every gated step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/runtime/gated.h"
#include "manager/runtime/runtime.h"
#include "sync/remote_ledger.h"

namespace kestrane::sync {

manager::Outcome<manager::Receipt> remote_command_gated(manager::ManagerRuntime& runtime,
                                                        const RemoteAuthority& authority,
                                                        const manager::RemoteCommand& command, std::uint64_t now_ms,
                                                        bool live, std::optional<std::string_view> digest = std::nullopt);
manager::Outcome<manager::Receipt> execute_registered_command_gated(manager::ManagerRuntime& runtime,
                                                                    const RemoteAuthority& authority,
                                                                    std::string_view command_id, std::uint64_t now_ms,
                                                                    bool live, bool edits_enabled);
manager::Outcome<void> record_remote_command_gated(manager::ManagerRuntime& runtime, const RemoteAuthority& authority,
                                                   std::string_view command_id, const ExternalResult& result);
// A viewer's plan link or plan lifecycle command, applied as the user: only for a ledger
// entry of that authority that is executing (registered and checked), whose stored
// command still passes the authority check; with the plan observation the host just read.
manager::Outcome<std::string> plan_command_gated(manager::ManagerRuntime& runtime, const RemoteAuthority& authority,
                                                 std::string_view command_id, std::uint64_t now_ms, bool live,
                                                 manager::ManagerCommand command,
                                                 const std::optional<manager::PlanObservation>& observation);

}  // namespace kestrane::sync
