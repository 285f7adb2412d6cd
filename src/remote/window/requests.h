// How the remote window and the views it borrows ask the host for things: document reads
// and older history go on the viewer's bounded request queue at once; every change is one
// workspace action appended to the frame's pending host actions, which the window submits
// after drawing. Nothing here waits; success only means queued.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action.h"
#include "git/remote.h"
#include "manager/view/view_actions.h"
#include "remote/network/shared_state.h"
#include "sync/document.h"

namespace kestrane::remote {

struct RemoteWindowIo;

namespace request_text {
inline constexpr std::string_view kViewerClosed = "Remote viewer closed";
inline constexpr std::string_view kQueueFull = "Remote request queue full";
inline constexpr std::string_view kDisconnected = "Remote viewer is disconnected";
inline constexpr std::string_view kNotLoaded = "Conversation has not loaded";
inline constexpr std::string_view kNoPaging = "Host does not support history paging";
inline constexpr std::string_view kNoOlder = "No older retained messages";
inline constexpr std::string_view kSent = "Sent to host; awaiting its receipt";
inline constexpr std::string_view kUnavailable = "Host is offline or administration is disabled";
inline constexpr std::string_view kLoadingAgent =
    "Loading selected agent configuration; wait for its state before saving a template";
inline constexpr std::string_view kNoGeneration = "Agent generation unavailable";
inline constexpr std::string_view kNoRevision = "Agent configuration revision unavailable";
}  // namespace request_text

using Requested = std::expected<void, std::string>;

// Asks for the first page of `document`.
Requested queue_viewer_request(const RemoteWindowIo& io, const sync::Document& document);

// The git views' reader over this window's viewer: a workspace's changes and diffs are
// asked for on its request queue and read from its snapshot's documents.
git::RemoteGitViewer remote_git_viewer(const RemoteWindowIo& io, std::string identity);

// Asks for the page of the loaded conversation before the oldest row the viewer holds.
Requested request_older_messages(const RemoteWindowIo& io, const sync::doc::Conversation& conversation);

// Appends `action` when administration is enabled: the sent text, else the unavailable one.
std::string send_host_field_request(std::vector<actions::Action>& pending, bool administration,
                                    actions::Action action);

// The task board's save-gated field operations, each as one host action.
class RemoteFieldActions final : public manager::TaskPlanFieldActions {
 public:
  RemoteFieldActions(std::vector<actions::Action>& pending, bool administration)
      : pending_(pending), administration_(administration) {}
  manager::ViewRefusal archive_completed_work(manager::WorkspaceId) override;
  manager::ViewRefusal resolve_field_move_orphan(std::string_view, manager::WorkspaceId,
                                                 const manager::FieldMoveOrphan& orphan, bool relink) override;
  manager::ViewRefusal apply_manager_command(manager::ManagerCommand command) override;
  manager::ViewRefusal move_task_field_to_plan(std::string_view, manager::TaskId task, std::uint64_t expected_revision,
                                               manager::TaskField field, std::string title) override;
  manager::ViewRefusal reinline_task_field(std::string_view, manager::TaskId task, std::uint64_t expected_revision,
                                           manager::TaskField field) override;
  manager::ViewRefusal link_plan_to_task(std::string_view, manager::WorkspaceId, manager::TaskId task,
                                         std::uint64_t expected_revision, std::string plan_name,
                                         plans::PlanLinkRole role, plans::PlanLinkRequirement requirement) override;

 private:
  // None when sent and the view reports nothing; the text otherwise.
  manager::ViewRefusal silent(actions::Action action);
  manager::ViewRefusal reported(actions::Action action);
  std::vector<actions::Action>& pending_;
  bool administration_;
};

// The Managers panel's requests as host actions; templates and messages take the agent's
// generation (and the template its configuration revision) from the loaded documents.
class RemoteManagerPanelActions final : public manager::ManagerPanelActions {
 public:
  RemoteManagerPanelActions(std::vector<actions::Action>& pending, const ViewerSnapshot& view, bool administration)
      : pending_(pending), view_(view), administration_(administration) {}
  manager::ViewRefusal apply_workspace_manager_action(manager::ManagerViewAction action) override;
  manager::ViewRefusal save_template_from_agent(manager::AgentId agent, std::string name) override;
  manager::ViewRefusal queue_agent_message(manager::AgentId agent, std::string text) override;

 private:
  manager::ViewRefusal append(actions::Action action);
  std::vector<actions::Action>& pending_;
  const ViewerSnapshot& view_;
  bool administration_;
};

}  // namespace kestrane::remote
