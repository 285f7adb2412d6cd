// The rules of each manager command kind, run by execute_manager_command after the
// bounds check. Each checks in its fixed order (the first failing check gives its text)
// and then changes the snapshot in place; a failure may leave partial changes, which
// apply_manager_command undoes.
#pragma once

#include <cstdint>

#include "manager/engine/engine.h"
#include "manager/records/commands.h"
#include "manager/formats/snapshot.h"

namespace kestrane::manager {

struct CommandContext {
  ManagerSnapshot& snapshot;
  ManagerActor actor;
  std::uint64_t now_ms = 0;
};

// Creating and assigning tasks.
Outcome<CommandSuccess> run_create_task(CommandContext& c, const CreateTaskCommand& command);
Outcome<CommandSuccess> run_assign_task(CommandContext& c, const AssignTaskCommand& command);
// Amending, cancelling and reopening.
Outcome<CommandSuccess> run_amend_task(CommandContext& c, const AmendTaskCommand& command);
Outcome<CommandSuccess> run_cancel_task(CommandContext& c, const CancelTaskCommand& command);
Outcome<CommandSuccess> run_task_lifecycle(CommandContext& c, const TaskLifecycleCommand& command);
// Results, reviews and help requests.
Outcome<CommandSuccess> run_submit_result(CommandContext& c, const SubmitResultCommand& command);
Outcome<CommandSuccess> run_review_result(CommandContext& c, const ReviewResultCommand& command);
Outcome<CommandSuccess> run_request_help(CommandContext& c, const RequestHelpCommand& command);
// Messages, worker launches and plan commands.
Outcome<CommandSuccess> run_send_message(CommandContext& c, const SendMessageCommand& command);
Outcome<CommandSuccess> run_launch_worker(CommandContext& c, const LaunchWorkerCommand& command);
Outcome<CommandSuccess> run_plan_link(CommandContext& c, const PlanLinkCommand& command);
Outcome<CommandSuccess> run_plan_status(CommandContext& c, const PlanStatusCommand& command);

}  // namespace kestrane::manager
