/*
 * Derives what the manager panel shows and requests: lists and texts read from a snapshot and a
 * workspace, and action values built from the records on screen. Nothing here changes the
 * snapshot; the setters touch only the panel's own draft state. Most lists hold pointers into the
 * snapshot or span passed in, so they must not outlive it or be kept across a change to it.
 * Actions on roles carry the role revision the panel last read, which ties a request to the state
 * the user saw. Launches and help requests do not name their workspace directly, so private
 * helpers work it out, and those that cannot be placed get lists of their own.
 */
#include "manager/view/manager_panel_model.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <variant>

#include "json/record.h"
#include "manager/engine/roles.h"
#include "manager/view/task_presentation.h"
#include "text/white_space.h"

namespace kestrane::manager {
namespace {

bool scope_in_workspace(const ManagerScope& scope, WorkspaceId workspace) {
  return scope_workspace(scope) == workspace;
}

bool workspace_has_room(const store::Workspace& workspace, GroupId room) {
  // group_ids and groups are parallel lists; going only as far as the shorter one keeps this in
  // step with workspace_rooms and room_name, which need both entries.
  const std::size_t n = std::min(workspace.group_ids.size(), workspace.groups.size());
  for (std::size_t i = 0; i < n; ++i)
    if (workspace.group_ids[i] == room) return true;
  return false;
}

// The workspace a launch intent concerns, when the snapshot can tell.
std::optional<WorkspaceId> launch_workspace(const ManagerSnapshot& snapshot, const store::Workspace& workspace,
                                            const LaunchIntent& intent) {
  if (const auto* launch = std::get_if<LaunchWorkerEffect>(&intent.effect)) {
    // The given workspace is asked first, so a room it lists is placed even when the snapshot has
    // no group record for it. The snapshot's groups come next, and the template is the last resort
    // when the room is known to neither.
    if (workspace_has_room(workspace, launch->group_id)) return workspace.id;
    for (const GroupRecord& group : snapshot.groups)
      if (group.id == launch->group_id) return group.workspace_id;
    for (const WorkerTemplate& t : snapshot.templates)
      if (t.id == launch->template_id) return t.workspace_id;
    return std::nullopt;
  }
  if (const auto* notice = std::get_if<NeedsAttentionEffect>(&intent.effect)) {
    if (!notice->manager_id) return std::nullopt;
    // A manager's role scope is preferred. When the role has been removed, the agent record still
    // tells the workspace, so the notice keeps its place.
    if (const ManagerRecord* role = find_manager_role(snapshot, *notice->manager_id))
      return scope_workspace(role->scope);
    if (const AgentRecord* agent = find_agent(snapshot, *notice->manager_id)) return agent->workspace_id;
    return std::nullopt;
  }
  // The effect is neither of the two kinds above, so it must be a dispatch. Its workspace comes
  // from the delivery and is unknown once that delivery is gone.
  const auto& dispatch = std::get<DispatchEffect>(intent.effect);
  if (const Delivery* delivery = find_delivery(snapshot, dispatch.delivery_id)) return delivery->workspace_id;
  return std::nullopt;
}

// The workspace of the task a help request names: the engine writes its detail as
// "Task {id}: {reason}". None when the task is gone or the detail has another form.
std::optional<WorkspaceId> help_request_workspace(const ManagerSnapshot& snapshot, const AuditRecord& request) {
  constexpr std::string_view kPrefix = "Task ";
  const std::string_view detail = request.detail;
  if (!detail.starts_with(kPrefix)) return std::nullopt;
  TaskId id = 0;
  const char* first = detail.data() + kPrefix.size();
  const char* last = detail.data() + detail.size();
  const auto [end, error] = std::from_chars(first, last, id);
  // The test for the end of the text comes before *end is read. "Task 12: blocked" stops at the
  // colon and gives 12; "Task 12" has no colon and "Task x: blocked" no number, so both give none,
  // as does a number too large for TaskId.
  if (error != std::errc() || end == first || end == last || *end != ':') return std::nullopt;
  if (const ManagedTask* task = find_task(snapshot, id)) return task->workspace_id;
  return std::nullopt;
}

}  // namespace

std::vector<std::pair<GroupId, std::string>> workspace_rooms(const store::Workspace& workspace) {
  std::vector<std::pair<GroupId, std::string>> out;
  // Only positions that have both an ID and a name become rooms; surplus entries in the longer
  // list are left out.
  const std::size_t n = std::min(workspace.group_ids.size(), workspace.groups.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(workspace.group_ids[i], workspace.groups[i]);
  return out;
}

std::optional<std::string> room_name(const store::Workspace& workspace, GroupId room) {
  const std::size_t n = std::min(workspace.group_ids.size(), workspace.groups.size());
  for (std::size_t i = 0; i < n; ++i)
    if (workspace.group_ids[i] == room) return workspace.groups[i];
  return std::nullopt;
}

// A chosen room that has since left the workspace reads the same as no choice, so the picker does
// not show a stale name.
std::string room_choice_text(const store::Workspace& workspace, std::optional<GroupId> room,
                             std::string_view none_text) {
  if (room)
    if (auto name = room_name(workspace, *room)) return *name;
  return std::string(none_text);
}

// ID 0 stands for no choice and is not looked up. Inactive agents are still named, although
// agent_choices would not offer them, so an earlier choice stays readable.
std::string agent_picker_text(std::span<const AgentRecord> agents, AgentId id) {
  if (id != 0)
    for (const AgentRecord& agent : agents)
      if (agent.id == id) return agent.display_name;
  return "Choose agent";
}

// Without a room, every active agent in the span qualifies. The pointers refer to the caller's
// span, so a list made by workspace_agents has to be held in a variable while they are in use.
std::vector<const AgentRecord*> agent_choices(std::span<const AgentRecord> agents, std::optional<GroupId> room) {
  std::vector<const AgentRecord*> out;
  for (const AgentRecord& agent : agents)
    if (agent.active && (!room || agent.group_id == *room)) out.push_back(&agent);
  return out;
}

// Returns copies, unlike the pointer lists here, so the result can be kept after the snapshot
// changes and passed on as a span of agents.
std::vector<AgentRecord> workspace_agents(const ManagerSnapshot& snapshot, WorkspaceId workspace) {
  std::vector<AgentRecord> out;
  for (const AgentRecord& agent : snapshot.agents)
    if (agent.workspace_id == workspace) out.push_back(agent);
  return out;
}

// Finished tasks are left out, so they cannot be picked as a parent; workspace_tasks lists them as
// well.
std::vector<const ManagedTask*> parent_objective_choices(std::span<const ManagedTask> tasks,
                                                         WorkspaceId workspace) {
  std::vector<const ManagedTask*> out;
  for (const ManagedTask& task : tasks)
    if (task.workspace_id == workspace && !is_finished_task_state(task.state)) out.push_back(&task);
  return out;
}

std::vector<const ManagedTask*> workspace_tasks(std::span<const ManagedTask> tasks, WorkspaceId workspace) {
  std::vector<const ManagedTask*> out;
  for (const ManagedTask& task : tasks)
    if (task.workspace_id == workspace) out.push_back(&task);
  return out;
}

// An ID whose task is not in the span reads "None", just like no ID at all.
std::string task_choice_text(std::span<const ManagedTask> tasks, std::optional<TaskId> id) {
  if (id)
    for (const ManagedTask& task : tasks)
      if (task.id == *id) return task.title;
  return "None";
}

std::vector<const ManagerRecord*> workspace_managers(const ManagerSnapshot& snapshot, WorkspaceId workspace) {
  std::vector<const ManagerRecord*> out;
  for (const ManagerRecord& record : snapshot.managers)
    if (scope_in_workspace(record.scope, workspace)) out.push_back(&record);
  return out;
}

std::string manager_name(std::span<const AgentRecord> agents, AgentId agent) {
  for (const AgentRecord& record : agents)
    if (record.id == agent) return record.display_name;
  return "Unavailable agent";
}

// The room name is looked up in the given workspace, so the caller passes the workspace this
// manager belongs to.
std::string manager_row_label(const ManagerRecord& record, const store::Workspace& workspace,
                              std::span<const AgentRecord> agents) {
  std::string scope = "Whole workspace";
  if (const auto* group = std::get_if<GroupScope>(&record.scope))
    if (auto name = room_name(workspace, group->group_id)) scope = *name;
  return scope + " manager · " + manager_name(agents, record.agent_id) + " · " +
         std::string(run_state_name(record.state));
}

// Collects the tasks in ChangesRequested that the manager's scope covers into one line: tasks 4
// and 9 give "Needs a new attempt: task 4, 9". Without such a task there is no line at all, not an
// empty one.
std::optional<std::string> manager_waiting_line(const ManagerRecord& record, std::span<const ManagedTask> tasks) {
  std::string out;
  for (const ManagedTask& t : tasks) {
    if (t.state != ManagedTaskState::ChangesRequested || !scope_covers(record.scope, t.workspace_id, t.group_id))
      continue;
    out += out.empty() ? "Needs a new attempt: task " : ", ";
    out += std::to_string(t.id);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Shows use against limit for the run and the day: 3 of 20 turns this run and 5 of 100 today read
// "3/20 run turns" and "5/100 today".
std::string manager_budget_line(const ManagerRecord& record) {
  return std::string(mode_name(record.policy.mode)) + " · " + std::to_string(record.turns_this_run) + "/" +
         std::to_string(record.policy.max_turns_per_run) + " run turns · " + std::to_string(record.turns_today) +
         "/" + std::to_string(record.policy.daily_turn_allowance) + " today · cost telemetry not guaranteed";
}

// Takes the first four unacknowledged events of this manager in stored order. Events of other
// managers and acknowledged ones do not use up the four places.
std::vector<std::string> manager_event_summaries(const ManagerSnapshot& snapshot, AgentId manager) {
  std::vector<std::string> out;
  for (const PendingManagerEvent& event : snapshot.pending_events) {
    if (out.size() == 4) break;
    if (event.manager_id == manager && !event.acknowledged) out.push_back(event.summary);
  }
  return out;
}

// Each agent is paired with the role revision seen when the action was built. An empty list gives
// an action without roles.
view_action::PauseWorkspace pause_workspace_action(std::span<const ManagerRecord* const> managers) {
  view_action::PauseWorkspace action;
  for (const ManagerRecord* record : managers) action.roles.emplace_back(record->agent_id, record->role_revision);
  return action;
}

// A room is used only while the workspace still has it; with no room, or one that is gone, the
// scope is the whole workspace.
ManagerScope chosen_scope(const store::Workspace& workspace, std::optional<GroupId> room) {
  if (room && room_name(workspace, *room)) return GroupScope{workspace.id, *room};
  return WorkspaceScope{workspace.id};
}

// When the chosen scope already has a manager, the action carries that role's revision, so the
// request names the state it would replace. A vacant scope leaves expected_revision at its
// default.
view_action::Role assign_manager_action(const ManagerSnapshot& snapshot, const store::Workspace& workspace,
                                        const RolesPanelState& panel) {
  view_action::Role action;
  action.scope = chosen_scope(workspace, panel.assign_scope);
  for (const ManagerRecord& record : snapshot.managers)
    if (record.scope == action.scope) {
      action.expected_revision = record.role_revision;
      break;
    }
  action.agent = panel.assign_agent;
  return action;
}

// The last value is the wanted state, the opposite of the present one: a running role asks to
// stop, and a role in any other state asks to run.
view_action::RoleRunning role_running_action(const ManagerRecord& record) {
  return {record.agent_id, record.role_revision, record.state != ManagerRunState::Running};
}

// Uses the same action type as assigning; leaving both agent and policy empty is what makes it a
// removal.
view_action::Role remove_role_action(const ManagerRecord& record) {
  return {record.scope, record.role_revision, std::nullopt, std::nullopt};
}

// Copies the policy into a draft, so edits do not touch the record, and notes the revision the
// draft started from for save_policy_action.
void configure_manager(RolesPanelState& panel, const ManagerRecord& record) {
  panel.configure_agent = record.agent_id;
  panel.configure_revision = record.role_revision;
  panel.policy_draft = record.policy;
}

// The scope comes from the record as it is now, but the revision from when the form was opened. If
// the role changed in between, the action still carries the older revision and does not pass for
// an edit of the newer policy. Agent 0 means that no role is being configured.
Outcome<view_action::Role> save_policy_action(const ManagerSnapshot& snapshot, const RolesPanelState& panel) {
  const ManagerRecord* record = find_manager_role(snapshot, panel.configure_agent);
  if (panel.configure_agent == 0 || !record) return refuse(kRoleNoLongerAvailable);
  return view_action::Role{record->scope, panel.configure_revision, panel.configure_agent, panel.policy_draft};
}

// Switching on sets the starting interval and replaces one already set, so this suits a change of
// the checkbox, not a redraw.
void set_scheduled_checks(ManagerPolicy& policy, bool checked) {
  if (checked)
    policy.schedule_minutes = kScheduleStartMinutes;
  else
    policy.schedule_minutes.reset();
}

void set_template_allowed(ManagerPolicy& policy, std::uint64_t template_id, bool checked) {
  // Erasing first keeps the list free of duplicates when an allowed template is checked again. The
  // ID moves to the end in that case: {3, 5} with 3 checked becomes {5, 3}.
  std::erase(policy.allowed_templates, template_id);
  if (checked) policy.allowed_templates.push_back(template_id);
}

bool template_allowed(const ManagerPolicy& policy, std::uint64_t template_id) {
  return std::find(policy.allowed_templates.begin(), policy.allowed_templates.end(), template_id) !=
         policy.allowed_templates.end();
}

std::vector<const WorkerTemplate*> workspace_templates(const ManagerSnapshot& snapshot, WorkspaceId workspace) {
  std::vector<const WorkerTemplate*> out;
  for (const WorkerTemplate& t : snapshot.templates)
    if (t.workspace_id == workspace) out.push_back(&t);
  return out;
}

// An empty model means that the provider picks one, so the row says "provider default" instead of
// ending in a blank.
std::string template_row_text(const WorkerTemplate& worker_template) {
  return worker_template.name + " · " + std::string(store::provider_kind_label(worker_template.provider)) + " · " +
         (worker_template.model.empty() ? std::string("provider default") : worker_template.model);
}

std::string template_choice_text(const ManagerSnapshot& snapshot, std::uint64_t id) {
  for (const WorkerTemplate& t : snapshot.templates)
    if (t.id == id) return t.name;
  return "Select template";
}

// The first template with this ID settles the answer: if it belongs to another workspace the
// result is null, so a choice left over from there cannot be launched here.
const WorkerTemplate* launchable_template(const ManagerSnapshot& snapshot, WorkspaceId workspace,
                                          std::uint64_t id) {
  for (const WorkerTemplate& t : snapshot.templates)
    if (t.id == id) return t.workspace_id == workspace ? &t : nullptr;
  return nullptr;
}

// The room comes from the template, so the caller chooses only the template and the worker's name.
view_action::Manager launch_worker_action(const WorkerTemplate& worker_template, std::string_view display_name) {
  return {LaunchWorkerCommand{worker_template.id, worker_template.group_id, std::string(display_name), std::nullopt}};
}

// Walks the stored list from its end, so the latest entries come first. The limit counts only rows
// that are kept; finished deliveries and those of other workspaces do not use it up.
std::vector<const Delivery*> queued_delivery_rows(const ManagerSnapshot& snapshot, WorkspaceId workspace) {
  std::vector<const Delivery*> out;
  for (auto it = snapshot.deliveries.rbegin(); it != snapshot.deliveries.rend() && out.size() < kDeliveryRowLimit;
       ++it)
    if (it->workspace_id == workspace && it->state != DeliveryState::Finished) out.push_back(&*it);
  return out;
}

// The target agent is named only if it is in this workspace; one that was removed or moved
// elsewhere reads "Unavailable agent".
std::string delivery_heading(const Delivery& delivery, const ManagerSnapshot& snapshot, WorkspaceId workspace) {
  std::string agent = "Unavailable agent";
  for (const AgentRecord& record : snapshot.agents)
    if (record.id == delivery.target_agent_id && record.workspace_id == workspace) {
      agent = record.display_name;
      break;
    }
  return agent + " · " + std::string(display_form(delivery.kind)) + " · " + std::string(display_form(delivery.state));
}

// An assignment needs a written reason before it can be removed, and white space alone does not
// count: "  " is refused, "duplicate" is enough. Other kinds need none.
bool can_remove_delivery(const Delivery& delivery, std::string_view rationale) {
  return delivery.kind != DeliveryKind::Assignment || !text::trim_white_space(rationale).empty();
}

// Retry and removal share one action type: retry passes Uncertain with the flag true, removal
// passes Queued with the flag false and the user's reason.
view_action::Delivery retry_delivery_action(const Delivery& delivery) {
  return {delivery.id, DeliveryState::Uncertain, std::nullopt, true, std::string()};
}

view_action::Delivery remove_delivery_action(const Delivery& delivery, std::string_view rationale,
                                             const ManagerSnapshot& snapshot) {
  view_action::Delivery action{delivery.id, DeliveryState::Queued, std::nullopt, false, std::string(rationale)};
  // The task revision is filled in only when the delivery names a task that still exists;
  // otherwise it stays empty.
  if (delivery.task_id)
    if (const ManagedTask* task = find_task(snapshot, *delivery.task_id)) action.expected_task_revision = task->revision;
  return action;
}

std::vector<const LaunchIntent*> workspace_launch_intents(const ManagerSnapshot& snapshot,
                                                          const store::Workspace& workspace) {
  std::vector<const LaunchIntent*> out;
  for (const LaunchIntent& intent : snapshot.launches) {
    const auto owner = launch_workspace(snapshot, workspace, intent);
    if (owner && *owner == workspace.id) out.push_back(&intent);
  }
  return out;
}

// Lists the launches that none of the given workspaces can place, so they do not vanish from view.
// A launch that resolves to a workspace outside the span counts as placed, and an empty span makes
// every launch unplaced.
std::vector<const LaunchIntent*> unplaced_launch_intents(const ManagerSnapshot& snapshot,
                                                         std::span<const store::Workspace> workspaces) {
  std::vector<const LaunchIntent*> out;
  for (const LaunchIntent& intent : snapshot.launches) {
    const bool placed = std::any_of(workspaces.begin(), workspaces.end(), [&](const store::Workspace& w) {
      return launch_workspace(snapshot, w, intent).has_value();
    });
    if (!placed) out.push_back(&intent);
  }
  return out;
}

// Dispatch effects have no heading, so the caller must be ready to get none for them.
std::optional<std::string> launch_intent_heading(const LaunchIntent& intent) {
  std::string subject;
  if (const auto* launch = std::get_if<LaunchWorkerEffect>(&intent.effect))
    subject = launch->display_name;
  else if (const auto* notice = std::get_if<NeedsAttentionEffect>(&intent.effect))
    subject = notice->message;
  else
    return std::nullopt;
  return subject + " · " + std::string(display_form(intent.state));
}

// An outcome belongs to the workspace when its manager is among the agents passed in, so the span
// should hold that workspace's agents, inactive ones included. The latest entries come first, up
// to the row limit.
std::vector<const CommandOutcome*> workspace_outcomes(const ManagerSnapshot& snapshot,
                                                      std::span<const AgentRecord> agents) {
  std::vector<const CommandOutcome*> out;
  for (auto it = snapshot.outcomes.rbegin(); it != snapshot.outcomes.rend() && out.size() < kOutcomeRowLimit; ++it)
    if (std::any_of(agents.begin(), agents.end(), [&](const AgentRecord& a) { return a.id == it->manager_id; }))
      out.push_back(&*it);
  return out;
}

// Requests whose workspace cannot be told are skipped here and picked up by
// unplaced_help_requests. Each of the two lists applies the limit to its own rows.
std::vector<const AuditRecord*> help_requests(const ManagerSnapshot& snapshot, WorkspaceId workspace) {
  std::vector<const AuditRecord*> out;
  for (auto it = snapshot.audit.rbegin(); it != snapshot.audit.rend() && out.size() < kHelpRequestLimit; ++it) {
    if (it->action != "request_help") continue;
    const auto owner = help_request_workspace(snapshot, *it);
    if (owner && *owner == workspace) out.push_back(&*it);
  }
  return out;
}

std::vector<const AuditRecord*> unplaced_help_requests(const ManagerSnapshot& snapshot) {
  std::vector<const AuditRecord*> out;
  for (auto it = snapshot.audit.rbegin(); it != snapshot.audit.rend() && out.size() < kHelpRequestLimit; ++it)
    if (it->action == "request_help" && !help_request_workspace(snapshot, *it)) out.push_back(&*it);
  return out;
}

// A message such as {"detail":"Worker started"} is shown as "Worker started". If it does not
// parse, or has no text under "detail", the whole message is shown, so nothing is hidden.
std::string outcome_line_text(const CommandOutcome& outcome) {
  // A tool's reply is kept whole as the message; its "detail" is the sentence for people.
  if (outcome.message.starts_with("{"))
    if (auto document = json::read_json_value(outcome.message); document && document->is_object())
      if (auto detail = document->find("detail"); detail != document->end() && detail->is_string())
        return detail->get<std::string>();
  return outcome.message;
}

bool launched_by_manager(const ManagerSnapshot& snapshot, WorkspaceId workspace, std::span<const GroupId> rooms,
                         std::string_view name) {
  for (const LaunchIntent& intent : snapshot.launches) {
    const auto* launch = std::get_if<LaunchWorkerEffect>(&intent.effect);
    // Only a launch that produced an agent counts; a pending or failed one with the same display
    // name does not.
    if (!launch || launch->display_name != name || !intent.agent_id) continue;
    // While the agent's record exists, its present workspace decides, even if it was launched into
    // one of these rooms. The launch room is used only when the record is gone. A mismatch does
    // not end the search, since a later launch may have used the same name.
    if (const AgentRecord* agent = find_agent(snapshot, *intent.agent_id)) {
      if (agent->workspace_id == workspace) return true;
    } else if (std::find(rooms.begin(), rooms.end(), launch->group_id) != rooms.end()) {
      return true;
    }
  }
  return false;
}

actions::Action to_workspace_action(ManagerViewAction request) {
  // The variant is visited as an rvalue, so whichever request it holds is moved into the wider
  // action type, not copied.
  return std::visit([](auto&& r) -> actions::Action { return std::move(r); }, std::move(request));
}

}  // namespace kestrane::manager
