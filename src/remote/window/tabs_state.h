// What the Tasks, Managers, Plans and Details tabs of a remote workspace view keep between
// frames, inside the workspace's `WorkspaceUiState`: the manager views' own states, the
// plans panel's state with the one plan change in flight, and the settings draft. Nothing
// here is saved; it lives as long as the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "actions/action.h"
#include "manager/runtime/projection.h"
#include "manager/view/view_state.h"
#include "plans/plan_catalog.h"
#include "plans/plans_state.h"
#include "sync/tree.h"

namespace kestrane::remote {

// The Details tab's draft of the workspace's name and project folder, with the host's
// values and revision it was made from.
struct SettingsDraft {
  std::string base_revision;
  std::string base_name;
  std::string base_directory;
  std::string name;
  std::string directory;
  bool operator==(const SettingsDraft&) const = default;
};

// The plan change sent to the host and not yet settled.
struct PendingPlanChange {
  std::string id;
  actions::Action action;
  // When its Completed receipt was first seen, and the plan document shown then: a Write
  // settles against the first plan document that replaces it (or that one, after a while).
  std::optional<std::chrono::steady_clock::time_point> completed_at;
  sync::SharedTree shown_at_receipt;
};

struct RemotePlansState {
  std::optional<PendingPlanChange> pending;
  plans::PlansState view;  // its error and notice lines are the panel's status and notice
  std::string lifecycle_text;
  std::string waiver_text;
  std::optional<std::string> plan_to_open;
  sync::SharedTree plans_document;  // the documents last applied to the view
  sync::SharedTree plan_document;
  std::string plan_document_name;
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
};

struct RemoteTabsState {
  manager::ManagerViewState tasks;  // the task board's state, shared with the Plans tab's "Open task"
  manager::RolesPanelState roles;
  manager::ProjectionCache manager_projection;
  std::optional<std::string> plan_to_open;  // a plan the Tasks tab asked for, not yet handed over
  // The task board's catalog of the host's plan list, made again only for another plans
  // document; each one made has the next token.
  sync::SharedTree plan_catalog_source;
  std::shared_ptr<const plans::PlanCatalogSnapshot> plan_catalog;
  std::uint64_t plan_catalog_token = 0;
  // The titles of new tasks sent to the host, by command id, until their receipt settles:
  // a refused one goes back into an empty form.
  std::map<std::string, std::string> sent_task_titles;
  // The notices that belong to the Tasks tab and go once the user changes the task form or
  // leaves the tab: the status line it set, and the host's refusal of a new task whose
  // reason the form took (by command id).
  std::optional<std::string> tasks_notice;
  std::optional<std::string> form_reply;
  // Command replies whose lines no longer show under the view; only ids the view still
  // holds are kept.
  std::set<std::string> hidden_replies;
  bool tasks_drawn = false;  // the Tasks tab was drawn since the last look
  RemotePlansState plans;
  std::optional<SettingsDraft> settings;
  // The host folder the Details tab's folder picker shows; none: the picker is closed.
  std::optional<std::string> folder_picker_path;
};

}  // namespace kestrane::remote
