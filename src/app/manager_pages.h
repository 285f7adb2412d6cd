// The hosts of the Tasks page (view 3) and the Managers page (view 5), and the page chip of
// the local to-do board (view 1). Each host draws the header both pages share (the manager
// storage error in light red, "Saving manager state…" while a save runs or waits), takes
// the runtime's cached view and gauge, and hands them to the page with the local actions:
// every change runs through the runtime's save-gated operations (manager/gated.h), and
// while the runtime does not accept changes each refuses with "Wait for saving, or resolve
// the manager storage error" and the page draws disabled.
//
// The views' state is kept per workspace id (ManagerHost::views), so switching workspaces
// keeps each board's filters and selection.
//
// UI thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "manager/engine/engine.h"
#include "manager/records/words.h"
#include "manager/view/view_actions.h"

namespace kestrane::app {

class App;

// The save-gated implementations of the views' action interfaces over the app's runtime.
// The task actions that read or write plan files ("Add link", the field moves and the
// orphans) check the task at once, hand the file work to the plans worker and apply its
// result in a later frame: none is refused at once but for the gate and the task's state,
// and a later refusal shows in the status line. A task the form creates is taken from
// memory again when its save fails; its title then goes back to the form, unless the user
// has typed another there meanwhile.
class LocalTaskActions final : public manager::TaskPlanFieldActions {
 public:
  explicit LocalTaskActions(App& app) : app_(app) {}
  manager::ViewRefusal archive_completed_work(manager::WorkspaceId workspace) override;
  manager::ViewRefusal resolve_field_move_orphan(std::string_view directory, manager::WorkspaceId workspace,
                                                 const manager::FieldMoveOrphan& orphan, bool relink) override;
  manager::ViewRefusal apply_manager_command(manager::ManagerCommand command) override;
  manager::ViewRefusal move_task_field_to_plan(std::string_view directory, manager::TaskId task,
                                               std::uint64_t expected_revision, manager::TaskField field,
                                               std::string title) override;
  manager::ViewRefusal reinline_task_field(std::string_view directory, manager::TaskId task,
                                           std::uint64_t expected_revision, manager::TaskField field) override;
  manager::ViewRefusal link_plan_to_task(std::string_view directory, manager::WorkspaceId workspace,
                                         manager::TaskId task, std::uint64_t expected_revision,
                                         std::string plan_name, plans::PlanLinkRole role,
                                         plans::PlanLinkRequirement requirement) override;
  bool plan_work_in_flight(manager::TaskId task) const override;

 private:
  App& app_;
};

class LocalPanelActions final : public manager::ManagerPanelActions {
 public:
  LocalPanelActions(App& app, std::size_t workspace) : app_(app), workspace_(workspace) {}
  manager::ViewRefusal apply_workspace_manager_action(manager::ManagerViewAction action) override;
  manager::ViewRefusal save_template_from_agent(manager::AgentId agent, std::string name) override;
  manager::ViewRefusal queue_agent_message(manager::AgentId agent, std::string text) override;

 private:
  App& app_;
  std::size_t workspace_;  // index into the settings' workspaces
};

inline constexpr std::string_view kSavingManagerState = "Saving manager state\xE2\x80\xA6";
// Why the Tasks and Managers pages draw disabled, in a line above their controls.
inline constexpr std::string_view kManagerChangesStopped = "Manager changes stay stopped until Kestrane starts again.";
inline constexpr std::string_view kManagerChangesWaitForSettings =
    "Workspace settings did not load, so manager changes stay stopped until they are repaired and Kestrane starts "
    "again.";
inline constexpr std::string_view kManagerChangesOffInSelfCheck = "Manager changes are off in this self-check run.";
inline constexpr std::string_view kManagerChangesOffInDemonstration =
    "Manager changes are off in the offline demonstration.";
inline constexpr std::string_view kAgentUnavailable = "Agent is no longer available";
inline constexpr std::string_view kAgentNotRegistered = "Agent is not registered";
inline constexpr std::string_view kAgentRoomGone = "Agent's room no longer exists";

// Shows the workspace's page `view` (as `App::workspace_view` numbers them), leaving an
// application page or the view of another computer's workspace for it, as a tab does:
// every way to a workspace page goes through here.
void open_workspace_page(App& app, int view);
// Opens the Managers page of the selected workspace with the assignment row on the room
// (none: the whole workspace) and no agent chosen.
void open_managers_page(App& app, std::optional<manager::GroupId> room);
// The Tasks page with the task focused and selected, as the Plans page's "Open task" asks.
void open_task_from_plans(App& app, manager::TaskId task);

// The page bodies, drawn in the central area every frame their view is shown; each returns
// the repaint delay it asks for, if any.
std::optional<std::chrono::milliseconds> show_tasks_page(App& app, std::chrono::steady_clock::time_point now);
void show_managers_page(App& app);
// Before the page is drawn: a notice that a manager page put in the status line goes once
// the user is on another page.
void settle_page_status(App& app);
// Writes the pages' trace texts that changed this frame (after the central area).
void trace_manager_page_texts(App& app);

// The to-do board's tasks of the selected workspace (the "Local to-do list ({n})" link).
std::size_t local_todo_count(const App& app);

}  // namespace kestrane::app
