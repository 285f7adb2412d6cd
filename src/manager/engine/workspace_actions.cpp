/*
 * Applies the user's workspace actions to the manager snapshot and says how far each one got.
 * apply_workspace_manager_action picks the branch for the action's type; task work goes on to the
 * command engine and role work to the role functions, with no actor, which stands for the user.
 * Most branches first compare a state or revision the user saw with the current one and refuse if
 * it has moved on. Times arrive in seconds and are passed on in milliseconds where the engine
 * needs them. Actions without a manager-side part are answered Executing and change nothing.
 */
#include "manager/engine/workspace_actions.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "manager/engine/deliveries.h"
#include "manager/engine/engine.h"
#include "manager/engine/events.h"
#include "manager/engine/receipts.h"
#include "manager/engine/roles.h"
#include "manager/formats/queries.h"
#include "manager/formats/status.h"
#include "text/white_space.h"

namespace kestrane::manager {
namespace {

// Pauses only if the user's list of roles matches the current one exactly, agent by agent and
// revision by revision. Both are sorted first, so (9,1),(4,2) matches (4,2),(9,1), while (4,3) in
// place of (4,2), or a missing manager, is refused.
Outcome<ActionOutcome> pause_workspace(ManagerSnapshot& s, WorkspaceId workspace, const actions::PauseWorkspace& a) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> given = a.roles, current;
  for (const auto& m : s.managers)
    if (scope_workspace(m.scope) == workspace) current.emplace_back(m.agent_id, m.role_revision);
  std::sort(given.begin(), given.end());
  std::sort(current.begin(), current.end());
  if (given != current) return refuse("Workspace manager roles changed; refresh before pausing");
  pause_managers_in_scope(s, WorkspaceScope{workspace});
  return ActionOutcome{CommandState::Completed, "Workspace manager dispatch paused"};
}

// Retries or cancels one delivery, provided it is still in the state the user saw.
Outcome<ActionOutcome> delivery_action(ManagerSnapshot& s, const actions::Delivery& a, std::uint64_t now_seconds) {
  Delivery* d = find_delivery(s, a.delivery);
  if (!d) return refuse("Delivery no longer exists");
  if (d->state != a.expected_state) return refuse("Delivery state changed; refresh before acting");
  const std::uint64_t now_ms = now_seconds * 1000;
  if (a.retry) {
    // A retry queues a new delivery under its own id. The answer warns that the earlier work may
    // have run, because an uncertain delivery has no known outcome.
    auto retried = retry_uncertain_delivery(s, a.delivery, now_ms);
    if (!retried) return refuse(retried.error());
    return ActionOutcome{CommandState::Queued, "Explicit retry queued as delivery " + std::to_string(*retried) +
                                                   "; earlier uncertain work may already have run"};
  }
  // A blank reason is refused only for an assignment, whose cancellation goes on record with it.
  // The size limit holds for every kind.
  const bool blank = text::trim_white_space(a.reason).empty();
  if (d->state != DeliveryState::Queued || a.reason.size() > 16384 || (d->kind == DeliveryKind::Assignment && blank))
    return refuse("Only queued delivery can be cancelled, with a bounded reason");
  // An assignment is cancelled through its task, so that task, delivery and cancellation record
  // change together. Closing the delivery alone would leave the task Queued with nothing on its
  // way.
  if (d->kind == DeliveryKind::Assignment && d->task_id) {
    if (!a.expected_task_revision) return refuse("Assignment cancellation needs the current task revision");
    CancelTaskCommand cancel{*d->task_id, *a.expected_task_revision, a.reason, now_seconds};
    auto applied = apply_manager_command(s, std::nullopt, cancel, now_ms);
    if (!applied) return refuse(applied.error());
    return ActionOutcome{CommandState::Completed, applied->message};
  }
  // Both are copied because the calls below may change the snapshot that `d` points into.
  const AgentId target = d->target_agent_id;
  const DeliveryKind kind = d->kind;
  d->state = DeliveryState::Cancelled;
  if (!blank) d->last_error = a.reason;
  (void)derive_agent_status(s, target, ProviderBusy::Unknown, DispatchHold::Keep, now_ms, std::nullopt);
  // A control that is cancelled before it went out also pauses the manager it was meant for, if
  // the target still holds a role.
  if (kind == DeliveryKind::Control) {
    if (find_manager_role(s, target)) {
      if (auto paused = update_manager_run_state(s, target, false); !paused) return refuse(paused.error());
    }
    return ActionOutcome{CommandState::Completed, "Queued control cancelled; manager paused"};
  }
  return ActionOutcome{CommandState::Completed, "Queued delivery cancelled"};
}

// Only a launch still in the queue can be withdrawn; once it has moved on, it is refused and left
// as it is.
Outcome<ActionOutcome> cancel_launch(ManagerSnapshot& s, const actions::CancelLaunch& a) {
  auto it = std::find_if(s.launches.begin(), s.launches.end(), [&](const LaunchIntent& l) { return l.id == a.launch; });
  if (it == s.launches.end()) return refuse("Launch no longer exists");
  if (it->state != DeliveryState::Queued) return refuse("Launch is no longer queued");
  it->state = DeliveryState::Cancelled;
  return ActionOutcome{CommandState::Completed, "Queued host launch cancelled"};
}

// Stamps a command's own time with the host's second, as the tool handlers do.
void stamp_recorded_at(ManagerCommand& command, std::uint64_t now_seconds) {
  // Commands with a recorded_at field get the host's time, whatever the action brought along. For
  // the others the line is not compiled, so they need no such field.
  std::visit(
      [&](auto& c) {
        if constexpr (requires { c.recorded_at; }) c.recorded_at = now_seconds;
      },
      command);
}

Outcome<ActionOutcome> manager_action(ManagerSnapshot& s, const actions::Manager& a, std::uint64_t now_seconds) {
  // These two wait for a check of the plan's revision, so they are answered before anything is
  // applied and the snapshot stays as it was.
  if (std::holds_alternative<PlanLinkCommand>(a.command) || std::holds_alternative<PlanStatusCommand>(a.command))
    return ActionOutcome{CommandState::Executing, "Host plan revision check pending"};
  ManagerCommand command = a.command;
  stamp_recorded_at(command, now_seconds);
  auto applied = apply_manager_command(s, std::nullopt, command, now_seconds * 1000);
  if (!applied) return refuse(applied.error());
  // Any effect that comes back means something is still to be carried out, so the answer is
  // Queued; without one the command is finished.
  return ActionOutcome{applied->effect ? CommandState::Queued : CommandState::Completed, applied->message};
}

Outcome<ActionOutcome> role_action(ManagerSnapshot& s, const actions::Role& a) {
  // A scope without a holder is expected at revision 0. With a holder at revision 3 the caller
  // must say 3, and the holder must not be in the middle of a decision.
  const auto holders = managers_with_scope(s, a.scope);
  if (holders.empty() ? a.expected_revision != 0
                      : holders.front()->role_revision != a.expected_revision || holders.front()->active_decision_id)
    return refuse("Role changed or has an active decision");
  // The holder is set before the policy, because a policy belongs to a role that someone holds.
  // Without an agent this removes the role, and a policy sent along is then refused below.
  if (auto set = set_manager_role(s, a.scope, a.agent, std::nullopt, std::nullopt); !set) return refuse(set.error());
  if (a.policy) {
    // The holders are looked up again, since setting the role may have changed the manager records
    // the earlier result refers to.
    const auto assigned = managers_with_scope(s, a.scope);
    if (assigned.empty()) return refuse("Policy needs an assigned manager");
    if (auto updated = update_manager_policy(s, assigned.front()->agent_id, *a.policy); !updated)
      return refuse(updated.error());
  }
  return ActionOutcome{CommandState::Completed, "Host role updated"};
}

// Starts or pauses a role, under the same guards as role_action: matching revision and no decision
// in progress.
Outcome<ActionOutcome> role_running_action(ManagerSnapshot& s, const actions::RoleRunning& a) {
  const ManagerRecord* role = find_manager_role(s, a.agent);
  if (!role || role->role_revision != a.expected_revision || role->active_decision_id)
    return refuse("Role changed or is deciding");
  if (auto changed = update_manager_run_state(s, a.agent, a.running); !changed) return refuse(changed.error());
  // A started manager is given an event so that it has a reason to look at its tasks. Pausing
  // sends none.
  if (a.running) {
    if (auto queued = push_manager_event(s, a.agent, "User requested coordination of current tasks", false); !queued)
      return refuse(queued.error());
  }
  return ActionOutcome{CommandState::Completed, "Host role state updated"};
}

}  // namespace

// Sends the user's text to an agent: as an event if it holds a manager role, otherwise as a
// delivery. The prefix of the returned id, "event-" or "delivery-", shows which way it went.
Outcome<std::string> route_user_instruction(ManagerSnapshot& s, AgentId target, std::string_view text,
                                            std::uint64_t now_ms) {
  if (const ManagerRecord* role = find_manager_role(s, target)) {
    if (text::trim_white_space(text).empty() || text.size() > kMaxManagerInstructionBytes)
      return refuse(kManagerInstructionBounds);
    // An instruction wakes a manager that is not Running, whether it was paused or needs
    // attention, before the event is added.
    if (role->state != ManagerRunState::Running) {
      if (auto started = update_manager_run_state(s, target, true); !started) return refuse(started.error());
    }
    auto event = push_manager_event(s, target, "User instruction: " + std::string(text), false);
    if (!event) return refuse(event.error());
    return "event-" + std::to_string(*event);
  }
  const AgentRecord* agent = find_agent(s, target);
  if (!agent) return refuse("Agent not registered yet");
  // The instruction belongs to no task, hence no task id and attempt 0.
  auto delivery = enqueue_delivery(s, agent->workspace_id, target, std::nullopt, 0, DeliveryKind::UserInstruction,
                                   std::string(text), std::nullopt, now_ms);
  if (!delivery) return refuse(delivery.error());
  return "delivery-" + std::to_string(*delivery);
}

namespace {

// The actions whose manager-side part changes the snapshot; every other one is answered
// "executing" and leaves it as it was.
template <class A>
constexpr bool kChangesSnapshot =
    std::is_same_v<A, actions::ArchiveCompleted> || std::is_same_v<A, actions::PauseWorkspace> ||
    std::is_same_v<A, actions::Delivery> || std::is_same_v<A, actions::CancelLaunch> ||
    std::is_same_v<A, actions::Message> || std::is_same_v<A, actions::Manager> || std::is_same_v<A, actions::Role> ||
    std::is_same_v<A, actions::RoleRunning>;

}  // namespace

bool changes_manager_snapshot(const actions::Action& action) {
  // The answer depends on the action's type alone, so it is also true for an action that ends up
  // refused. The decay strips const and the reference; with them left on, no type would match and
  // the answer would be false for every action.
  return std::visit([](const auto& a) { return kChangesSnapshot<std::decay_t<decltype(a)>>; }, action);
}

Outcome<ActionOutcome> apply_workspace_manager_action(ManagerSnapshot& s, WorkspaceId workspace,
                                                      const actions::Action& action, std::uint64_t now_seconds) {
  return std::visit(
      [&](const auto& a) -> Outcome<ActionOutcome> {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, actions::ArchiveCompleted>) {
          archive_completed_work(s, workspace);
          return ActionOutcome{CommandState::Completed, "Host archived completed tasks and deliveries"};
        } else if constexpr (std::is_same_v<A, actions::PauseWorkspace>) {
          return pause_workspace(s, workspace, a);
        } else if constexpr (std::is_same_v<A, actions::Delivery>) {
          return delivery_action(s, a, now_seconds);
        } else if constexpr (std::is_same_v<A, actions::CancelLaunch>) {
          return cancel_launch(s, a);
        } else if constexpr (std::is_same_v<A, actions::Message>) {
          auto routed = route_user_instruction(s, a.agent, a.text, now_seconds * 1000);
          if (!routed) return refuse(routed.error());
          return ActionOutcome{CommandState::Queued, std::string(kMessageQueuedOnHost)};
        } else if constexpr (std::is_same_v<A, actions::Manager>) {
          return manager_action(s, a, now_seconds);
        } else if constexpr (std::is_same_v<A, actions::Role>) {
          return role_action(s, a);
        } else if constexpr (std::is_same_v<A, actions::RoleRunning>) {
          return role_running_action(s, a);
        } else {
          // Stops the build when a type is added to kChangesSnapshot without a branch here; it
          // would otherwise be answered Executing and never applied.
          static_assert(!kChangesSnapshot<A>, "an action that changes the snapshot has its branch above");
          return ActionOutcome{CommandState::Executing, std::string(kAwaitingHostResult)};
        }
      },
      action);
}

}  // namespace kestrane::manager
