/*
 * Runs one manager command against a snapshot and decides whether its changes stay.
 * execute_manager_command checks the bounds and picks the command kind's rules;
 * apply_manager_command wraps it with a saved copy and a check of the finished snapshot.
 * commit_validated_snapshot has no command to run and puts the same check before a replacement.
 */
#include "manager/engine/engine.h"

#include "manager/engine/command_kinds.h"
#include "manager/formats/checks.h"
#include "manager/formats/queries.h"

namespace kestrane::manager {

Outcome<CommandSuccess> execute_manager_command(ManagerSnapshot& snapshot, ManagerActor actor,
                                                const ManagerCommand& command, std::uint64_t now_ms) {
  // The bounds are checked before the context exists, so a command outside them fails with the
  // snapshot unchanged.
  if (auto bounds = validate_manager_command_bounds(command); !bounds) return std::unexpected(bounds.error());
  CommandContext c{snapshot, actor, now_ms};
  return std::visit(
      [&](const auto& cmd) -> Outcome<CommandSuccess> {
        using C = std::decay_t<decltype(cmd)>;
        // The branches are chosen at compile time and nothing follows the last one, so a new
        // command type needs its own branch here to give a result.
        if constexpr (std::is_same_v<C, CreateTaskCommand>) return run_create_task(c, cmd);
        if constexpr (std::is_same_v<C, AssignTaskCommand>) return run_assign_task(c, cmd);
        if constexpr (std::is_same_v<C, LaunchWorkerCommand>) return run_launch_worker(c, cmd);
        if constexpr (std::is_same_v<C, SendMessageCommand>) return run_send_message(c, cmd);
        if constexpr (std::is_same_v<C, SubmitResultCommand>) return run_submit_result(c, cmd);
        if constexpr (std::is_same_v<C, ReviewResultCommand>) return run_review_result(c, cmd);
        if constexpr (std::is_same_v<C, RequestHelpCommand>) return run_request_help(c, cmd);
        if constexpr (std::is_same_v<C, CancelTaskCommand>) return run_cancel_task(c, cmd);
        if constexpr (std::is_same_v<C, AmendTaskCommand>) return run_amend_task(c, cmd);
        if constexpr (std::is_same_v<C, TaskLifecycleCommand>) return run_task_lifecycle(c, cmd);
        if constexpr (std::is_same_v<C, PlanLinkCommand>) return run_plan_link(c, cmd);
        if constexpr (std::is_same_v<C, PlanStatusCommand>) return run_plan_status(c, cmd);
      },
      command);
}

Outcome<CommandSuccess> apply_manager_command(ManagerSnapshot& snapshot, ManagerActor actor,
                                              const ManagerCommand& command, std::uint64_t now_ms) {
  ManagerSnapshot before = snapshot;
  auto result = execute_manager_command(snapshot, actor, command, now_ms);
  if (result) {
    // Validation looks at the whole snapshot after the rules have run. Its failure replaces the
    // success, so the restore below serves both kinds of failure.
    if (auto valid = validate_manager_snapshot(snapshot); !valid) result = std::unexpected(valid.error());
  }
  if (!result) snapshot = std::move(before);
  return result;
}

Outcome<void> commit_validated_snapshot(ManagerSnapshot& live, ManagerSnapshot candidate) {
  // The candidate is checked before the move, since the live snapshot has no saved copy to go back
  // to.
  if (auto valid = validate_manager_snapshot(candidate); !valid) return valid;
  live = std::move(candidate);
  return {};
}

}  // namespace kestrane::manager
