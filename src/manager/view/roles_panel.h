// The Managers page's panel for one workspace: pausing all of its manager dispatch,
// assigning or replacing the manager of the workspace or of a room, each role's console,
// configuration (the policy form), start, pause and removal, and the sections for worker
// templates, queued messages and deliveries, and the launch queue with recent outcomes.
// Drawn every frame from the live snapshot; it changes manager state only through the
// `ManagerPanelActions` it is given and keeps its own state in `RolesPanelState`.
//
// UI thread only.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "manager/formats/snapshot.h"
#include "manager/view/view_actions.h"
#include "manager/view/view_state.h"
#include "manager/view/view_widgets.h"
#include "store/settings.h"

namespace kestrane::manager::view {

struct RolesPanelContext {
  RolesPanelState& panel;
  ManagerPanelActions& actions;
  const ManagerSnapshot& snapshot;
  const store::Workspace& workspace;
  std::span<const AgentRecord> agents;  // the workspace's agent records
  // "Console": the agent whose console the window should focus after the panel.
  std::optional<AgentId>& console_request;
  // Refusals of the panel's actions replace it.
  std::optional<std::string>& message;
  ControlRects* controls = nullptr;
  TraceTexts* texts = nullptr;
  // The workspace key of the message field's dictation target ("local:" and the workspace
  // id for a workspace of this machine). Empty: no dictation.
  std::string dictation_key = {};
  // False while the panel is drawn disabled (a save running or storage in error): the
  // message field's dictation stops.
  bool usable = true;
};

void show_roles_panel(RolesPanelContext& context);

// The policy form over a draft: instructions, operation, objective task, budgets,
// scheduled checks and allowed templates of the workspace.
void show_manager_configuration_form(ManagerPolicy& draft, std::span<const ManagedTask> tasks,
                                     std::span<const WorkerTemplate> templates, WorkspaceId workspace);

}  // namespace kestrane::manager::view
