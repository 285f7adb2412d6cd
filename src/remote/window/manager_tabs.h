// The Tasks and Managers tabs of a remote workspace view: the local task board and roles
// panel drawn over the host's manager document (read back with `project_manager_sections`)
// and its workspace record, their changes leaving as host actions through the remote
// `TaskPlanFieldActions` and `ManagerPanelActions`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "plans/plan_catalog.h"
#include "remote/window/page.h"

namespace kestrane::remote {

namespace manager_tabs_text {
inline constexpr std::string_view kTasks = "Tasks";
inline constexpr std::string_view kManagers = "Managers";
}  // namespace manager_tabs_text

// The task board. "Open plan" leaves the plan for the Plans tab and makes it current.
void show_remote_tasks_tab(PageFrame& page, const CampusDocument& doc);

// Once another tab than Tasks is shown, the Tasks tab's notices leave the lines under the
// view: its status line (unless something else has replaced it since) and the host's
// refusal that the task form took.
void settle_tasks_notice(const ViewerSnapshot& view, WorkspaceUiState& state);

// The roles panel in a scroll area. "Console" selects that agent and opens History.
void show_remote_managers_tab(PageFrame& page, const CampusDocument& doc);

// Settles the new tasks sent to the host: a refused or failed one gives its title back to
// the task form, when the form's title is empty, with the host's reason as its error.
void restore_refused_task_titles(const ViewerSnapshot& view, RemoteTabsState& tabs);

// The host's plan list as the task board's catalog (by name), made again only for another
// document; none while the document has not come.
std::shared_ptr<const plans::PlanCatalogSnapshot> remote_plan_catalog(RemoteTabsState& tabs,
                                                                      const sync::SharedTree& plans_document,
                                                                      const std::string& directory);

}  // namespace kestrane::remote
