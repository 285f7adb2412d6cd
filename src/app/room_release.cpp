/*
 * Decides from the settings and a manager snapshot whether manager work still ties up a room, and
 * returns the text that says what to clear. The workspace and room indexes are first turned into
 * stored ids, because the snapshot's records name rooms by id. The checks then run one after
 * another and the first hit returns, so their order decides which text appears when several apply.
 * The overload taking the application runs the same checks on its live state.
 */
#include "app/room_release.h"

#include <algorithm>
#include <variant>

#include "app/app.h"
#include "app/manager_host.h"
#include "manager/records/words.h"

namespace kestrane::app {

std::optional<std::string> check_room_manager_released(const store::Settings& settings,
                                                       const manager::ManagerSnapshot& s, std::size_t workspace,
                                                       std::size_t room) {
  if (workspace >= settings.workspaces.size()) return std::nullopt;
  const store::Workspace& w = settings.workspaces[workspace];
  if (room >= w.group_ids.size()) return std::nullopt;
  const store::WorkspaceId ws = w.id;
  const store::GroupId group = w.group_ids[room];
  auto refusal = [](std::string_view text) { return std::optional<std::string>(std::string(text)); };

  // Only a group scope can hold a room here; a manager scoped to the whole workspace is passed
  // over.
  for (const manager::ManagerRecord& m : s.managers)
    if (const auto* scope = std::get_if<manager::GroupScope>(&m.scope))
      if (scope->workspace_id == ws && scope->group_id == group) return refusal(room_release_text::kManagerRole);
  // Templates, tasks and agents are matched by their room id alone: room ids are unique
  // across workspaces.
  auto template_of_room = [&](std::uint64_t id) {
    return std::any_of(s.templates.begin(), s.templates.end(),
                       [&](const manager::WorkerTemplate& t) { return t.id == id && t.group_id == group; });
  };
  if (std::any_of(s.templates.begin(), s.templates.end(),
                  [&](const manager::WorkerTemplate& t) { return t.group_id == group; }))
    return refusal(room_release_text::kTemplates);
  // A finished task may still carry the room's id, but it no longer holds the room.
  if (std::any_of(s.tasks.begin(), s.tasks.end(), [&](const manager::ManagedTask& t) {
        return t.group_id == group && !manager::is_finished_task_state(t.state);
      }))
    return refusal(room_release_text::kTasks);
  // A delivery names an agent, not a room, so the room comes from that agent's record. When no
  // record is found, the delivery holds nothing.
  for (const manager::Delivery& d : s.deliveries) {
    if (d.workspace_id != ws || d.state == manager::DeliveryState::Finished ||
        d.state == manager::DeliveryState::Failed || d.state == manager::DeliveryState::Cancelled)
      continue;
    const manager::AgentRecord* target = manager::find_agent(s, d.target_agent_id);
    if (target && target->group_id == group) return refusal(room_release_text::kDeliveries);
  }
  for (const manager::LaunchIntent& intent : s.launches) {
    // Uncertain ends the hold of a launch, whereas an uncertain delivery in the loop above still
    // counts.
    if (intent.state == manager::DeliveryState::Finished || intent.state == manager::DeliveryState::Failed ||
        intent.state == manager::DeliveryState::Cancelled || intent.state == manager::DeliveryState::Uncertain)
      continue;
    // A worker launch that will be seated in the room, from a template of it or of
    // another room.
    if (const auto* launch = std::get_if<manager::LaunchWorkerEffect>(&intent.effect))
      if (launch->group_id == group || template_of_room(launch->template_id))
        return refusal(room_release_text::kLaunch);
  }
  return std::nullopt;
}

std::optional<std::string> check_room_manager_released(const App& app, std::size_t workspace, std::size_t room) {
  // Without a manager there is no snapshot to read, so nothing holds the room.
  if (!app.manager) return std::nullopt;
  return check_room_manager_released(app.settings, app.manager->runtime.snapshot, workspace, room);
}

}  // namespace kestrane::app
