// The state the manager views keep between frames: the Tasks page's `ManagerViewState`
// (filters, selection, drafts, the open forms, the board's row height cache and card
// motion) and the Managers page's `RolesPanelState` (the assignment row, the open
// configuration with its policy draft, and the fields of the message, template and launch
// sections). Nothing here is saved; the views change it on the UI thread while they draw.
//
// The window keeps one pair per workspace id (`ManagerViewStates`), so switching between
// workspaces keeps each board's filters and selection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "manager/records/records.h"
#include "manager/records/words.h"
#include "plans/records.h"

namespace kestrane::manager {

// The state filter of the board's chips: kind 0 all, 1 lane (value 0 not started, 1
// started, 2 finished), 2 exact state (value = the state's index), 3 needs me.
struct StatusFilter {
  std::uint8_t kind = 0;
  std::uint8_t value = 0;
  bool operator==(const StatusFilter&) const = default;
};

// The "New task" form's draft.
struct TaskDraft {
  GroupId room = 0;
  std::string title;
  std::string description;
  std::string acceptance_criteria;
  std::optional<TaskId> parent;
  std::set<TaskId> prerequisites;  // ascending, as the command sends them
  AgentId reviewer = 0;            // 0: the automatic reviewer
  // Why the last "Create task" was refused, shown in the form until the next attempt.
  std::string create_error;
  // The form was emptied by a "Create task" that succeeded: it says nothing is required
  // until the user changes it or tries to create again.
  bool emptied_by_create = false;
  bool operator==(const TaskDraft&) const = default;
};

// One grid row of the board: its identity (whether a measured height still fits it) and
// its heights.
struct RowEntry {
  bool measured = false;
  float measured_height = 0;
  std::uint64_t content_key = 0;
  std::uint64_t plan_list_token = 0;
  float card_width = 0;
  float header_height = 0;
  bool plans_loading = false;
  TaskId first_task_id = 0;
  float estimated_height = 1;
  float height() const { return measured ? measured_height : estimated_height; }
  bool operator==(const RowEntry&) const = default;
};

// The board's row heights and the scroll anchor that keeps the row at the top of the
// viewport in place while rows above it change height.
struct RowHeightCache {
  std::vector<RowEntry> entries;
  std::vector<float> tops{0.0f};  // one more than entries; tops[i+1] = tops[i] + height(i)
  bool heights_changed = false;
  std::optional<TaskId> anchor;  // first task of the row at the viewport's top
  float anchor_offset = 0;
  float anchor_top = 0;  // that row's top when the anchor was recorded
  bool anchor_recorded = false;
  float list_offset = 0;  // from the contents' top to the grid's top
  bool operator==(const RowHeightCache&) const = default;
};

// The amendment form's draft of one task, taken from the task at `base_revision`.
struct TaskAmendmentDraft {
  std::string description;
  std::uint64_t base_revision = 0;
  std::string acceptance_criteria;
  bool operator==(const TaskAmendmentDraft&) const = default;
};

// The detail's "Link plan" form; shown on the card of `task_id` only.
struct PlanLinkForm {
  bool open = false;
  TaskId task_id = 0;
  std::string plan_name;
  plans::PlanLinkRole role = plans::PlanLinkRole::ImplementationSpec;
  plans::PlanLinkRequirement requirement = plans::PlanLinkRequirement::Required;
  bool operator==(const PlanLinkForm&) const = default;
};

struct CancelTarget {
  TaskId task_id = 0;
  std::uint64_t expected_revision = 0;
  bool operator==(const CancelTarget&) const = default;
};

struct ManagerViewState {
  std::optional<GroupId> room_filter;
  std::optional<TaskId> focus_task;  // set by the Plans page's "Open task"
  bool scroll_to_focus = false;
  RowHeightCache row_heights;
  std::optional<TaskId> selected_task;
  // The task whose detail the page was last scrolled for (none: the board), where the
  // board stood scrolled when a detail opened over it, and whether the board, shown again,
  // is still to be put back there: a detail opens at its top, and the board comes back
  // where it was.
  std::optional<TaskId> scrolled_for;
  float board_scroll = 0.0f;
  bool board_scroll_pending = false;
  std::string rationale;  // shared by the board and every task's detail
  std::string search_text;
  AgentId owner_filter = 0;
  AgentId reviewer_filter = 0;
  std::map<TaskId, float> card_motion;
  StatusFilter status_filter;
  TaskDraft task_draft;
  std::optional<std::string> open_plan_request;
  std::optional<CancelTarget> cancel_target;
  std::string cancel_reason;
  bool cancel_dependents = false;
  std::map<TaskId, TaskAmendmentDraft> amendment_drafts;
  std::map<TaskId, std::optional<AgentId>> worker_choice;
  PlanLinkForm link_form;
};

struct RolesPanelState {
  std::optional<GroupId> assign_scope;  // none: the whole workspace
  AgentId assign_agent = 0;
  AgentId configure_agent = 0;  // 0: no configuration open
  std::uint64_t configure_revision = 0;
  ManagerPolicy policy_draft;
  // "Messages and queued deliveries" and "Worker templates": the recipient is also the
  // template source.
  AgentId recipient = 0;
  std::string message_text;
  std::string cancellation_rationale;
  std::string template_name;
  std::uint64_t selected_template = 0;
  std::string launch_agent_name;
};

// The views' state of every workspace shown so far, by workspace id.
struct ManagerViewStates {
  std::map<WorkspaceId, ManagerViewState> tasks;
  std::map<WorkspaceId, RolesPanelState> panels;
  ManagerViewState& tasks_of(WorkspaceId workspace) { return tasks[workspace]; }
  RolesPanelState& panel_of(WorkspaceId workspace) { return panels[workspace]; }
};

}  // namespace kestrane::manager
