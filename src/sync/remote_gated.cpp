/*
 * Binds the ledger functions of remote_ledger.h to a ManagerRuntime by passing each one, as a
 * lambda over the snapshot, to save_gated_mutation. A command is registered first, then executed;
 * if it is left Executing, its external result is recorded last. plan_command_gated fits between
 * those last two steps, because it needs an Executing entry and does not itself set that entry's
 * outcome.
 */
#include "sync/remote_gated.h"

#include <utility>
#include <variant>

#include "plans/plans_index.h"

namespace kestrane::sync {

using manager::CommandState;
using manager::ManagerCommand;
using manager::ManagerRuntime;
using manager::ManagerSnapshot;
using manager::Outcome;
using manager::PlanLinkCommand;
using manager::PlanObservation;
using manager::PlanStatusCommand;
using manager::Receipt;
using manager::refuse;
using manager::RemoteCommand;

Outcome<Receipt> remote_command_gated(ManagerRuntime& rt, const RemoteAuthority& authority, const RemoteCommand& command,
                                      std::uint64_t now_ms, bool live, std::optional<std::string_view> digest) {
  return save_gated_mutation(
      rt, [&](ManagerSnapshot& s) { return register_remote_command(s, authority, live, command, now_ms, digest); });
}

Outcome<Receipt> execute_registered_command_gated(ManagerRuntime& rt, const RemoteAuthority& authority,
                                                  std::string_view command_id, std::uint64_t now_ms, bool live,
                                                  bool edits_enabled) {
  // live comes after now_ms in these wrappers but before the command in the ledger functions; both
  // convert silently to each other, so keep the order when editing.
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) {
    return execute_registered_command(s, authority, live, command_id, now_ms, edits_enabled);
  });
}

Outcome<void> record_remote_command_gated(ManagerRuntime& rt, const RemoteAuthority& authority,
                                          std::string_view command_id, const ExternalResult& result) {
  return save_gated_mutation(
      rt, [&](ManagerSnapshot& s) { return record_remote_command_result(s, authority, command_id, result); });
}

Outcome<std::string> plan_command_gated(ManagerRuntime& rt, const RemoteAuthority& authority,
                                        std::string_view command_id, std::uint64_t now_ms, bool live,
                                        ManagerCommand command, const std::optional<PlanObservation>& observation) {
  return save_gated_mutation(rt, [&](ManagerSnapshot& s) -> Outcome<std::string> {
    // The command acts as the user, so it is taken only for a registered command of a
    // viewer whose authority still holds.
    const Receipt* receipt = find_receipt(s.remote_commands, authority, command_id);
    // Accepted is not enough: execute_registered_command must have moved the entry on, and once a
    // result is recorded this refuses again.
    if (!receipt || receipt->outcome != CommandState::Executing) return refuse("Unknown command");
    // Authority is checked again because it may have expired or the command's deadline passed
    // since the command was executed.
    if (auto allowed = check_remote_authority(authority, live, receipt->command, now_ms); !allowed)
      return refuse(allowed.error());
    if (!std::holds_alternative<PlanLinkCommand>(command) && !std::holds_alternative<PlanStatusCommand>(command))
      return refuse("Only plan link and plan lifecycle commands are applied here");
    // The observation goes into the plan index before the command, so the command is applied to a
    // snapshot that already holds what the host read.
    if (observation) {
      auto observed = plans::observe_plan_metadata(s.plan_index, observation->workspace_id, observation->name,
                                                   observation->title, observation->content_revision);
      if (!observed) return refuse(observed.error());
    }
    // No acting agent is passed, which is what makes the command the user's own.
    auto applied = apply_in_gate(s, std::nullopt, command, now_ms);
    if (!applied) return refuse(applied.error());
    return std::move(applied->message);
  });
}

}  // namespace kestrane::sync
