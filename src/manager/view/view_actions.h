// The only ways the manager views change manager state: the task views submit through
// `TaskPlanFieldActions`, the Managers page's panel through `ManagerPanelActions`. The
// window supplies implementations that run every request through the manager state's save
// gate; a window that shows a workspace hosted elsewhere supplies ones that forward each
// request to the host. The views rely only on the answers: none on success, otherwise the
// refusal text, which they show as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "actions/action.h"
#include "manager/records/commands.h"
#include "manager/records/records.h"
#include "manager/records/words.h"
#include "plans/records.h"

namespace kestrane::manager {

// None on success, else the text to show.
using ViewRefusal = std::optional<std::string>;

class TaskPlanFieldActions {
 public:
  virtual ~TaskPlanFieldActions() = default;
  // Removes the workspace's finished, unreferenced tasks and finished deliveries.
  virtual ViewRefusal archive_completed_work(WorkspaceId workspace) = 0;
  // Links an orphaned field-move plan to its task again, or deletes it.
  virtual ViewRefusal resolve_field_move_orphan(std::string_view directory, WorkspaceId workspace,
                                                const FieldMoveOrphan& orphan, bool relink) = 0;
  // Applies a command the view prepared, as the user.
  virtual ViewRefusal apply_manager_command(ManagerCommand command) = 0;
  // A refusal may be an uncertain outcome ("uncertain, effect may exist: …").
  virtual ViewRefusal move_task_field_to_plan(std::string_view directory, TaskId task,
                                              std::uint64_t expected_revision, TaskField field,
                                              std::string title) = 0;
  virtual ViewRefusal reinline_task_field(std::string_view directory, TaskId task,
                                          std::uint64_t expected_revision, TaskField field) = 0;
  virtual ViewRefusal link_plan_to_task(std::string_view directory, WorkspaceId workspace, TaskId task,
                                        std::uint64_t expected_revision, std::string plan_name,
                                        plans::PlanLinkRole role, plans::PlanLinkRequirement requirement) = 0;
  // Whether a link, field move or orphan action of the task still has its plan file read
  // or written elsewhere (none on success came early): its buttons draw disabled meanwhile,
  // and the form of a link stays open until it is made.
  virtual bool plan_work_in_flight(TaskId) const { return false; }
};

// The workspace administration requests of the Managers page: the workspace actions a
// remote viewer can also send.
namespace view_action {
using actions::CancelLaunch;
using actions::Delivery;
using actions::Manager;
using actions::PauseWorkspace;
using actions::Role;
using actions::RoleRunning;
}  // namespace view_action

using ManagerViewAction = std::variant<view_action::PauseWorkspace, view_action::Role, view_action::RoleRunning,
                                       view_action::Delivery, view_action::CancelLaunch, view_action::Manager>;

class ManagerPanelActions {
 public:
  virtual ~ManagerPanelActions() = default;
  virtual ViewRefusal apply_workspace_manager_action(ManagerViewAction action) = 0;
  // Saves the agent's current provider and model as a worker template of the workspace.
  virtual ViewRefusal save_template_from_agent(AgentId agent, std::string name) = 0;
  // A message for the agent, or an instruction when it holds a manager role.
  virtual ViewRefusal queue_agent_message(AgentId agent, std::string text) = 0;
};

}  // namespace kestrane::manager
