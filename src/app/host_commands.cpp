#include "app/host_commands.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "app/app.h"
#include "app/workspace_windows.h"
#include "json/digest.h"
#include "store/settings_json.h"
#include "store/validation.h"

namespace kestrane::app {
namespace {

DispatchResult refused(std::string_view text) {
  return {DispatchKind::Refused, std::string(text)};
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::optional<store::GroupId> agent_room(std::span<const WorkspaceAgent> agents,
                                         store::AgentId agent) {
  for (const WorkspaceAgent& a : agents)
    if (a.id == agent) return a.room;
  return std::nullopt;
}

// Saves the document with the edited workspace; a failure puts the copy back.
DispatchResult save_or_restore(store::Settings& settings, const Storage& storage,
                               store::Workspace& workspace, store::Workspace before,
                               std::string_view applied) {
  if (auto valid = store::validate_settings(settings); !valid) {
    workspace = std::move(before);
    return refused(valid.error());
  }
  if (storage.saves()) {
    if (auto saved = storage.save(settings); !saved) {
      workspace = std::move(before);
      return refused("Could not save settings: " + saved.error());
    }
  }
  return {DispatchKind::Applied, std::string(applied)};
}

}  // namespace

std::string fingerprint_workspace(const store::Workspace& workspace) {
  return json::revision_digest(workspace);
}

const std::string& cached_workspace_fingerprint(const store::Workspace& workspace) {
  // One entry per workspace, so that a frame digesting two of them (the campus of one,
  // the card of an agent of another) does not recompute both every frame.
  struct Digested {
    store::Workspace workspace;
    std::string digest;
  };
  static std::map<store::WorkspaceId, Digested> cache;
  auto it = cache.find(workspace.id);
  if (it == cache.end()) {
    if (cache.size() >= 16) cache.clear();  // workspaces come and go; a few are ever shown
    it = cache.emplace(workspace.id, Digested{workspace, fingerprint_workspace(workspace)}).first;
  } else if (!(it->second.workspace == workspace)) {
    it->second = Digested{workspace, fingerprint_workspace(workspace)};
  }
  return it->second.digest;
}

DispatchResult execute_collaboration_command(store::Settings& settings, const Storage& storage,
                                             std::span<const WorkspaceAgent> agents,
                                             store::WorkspaceId admitted,
                                             const actions::Action& action) {
  if (!storage.saving_enabled) return refused(host_text::kSettingsGate);
  auto found = std::find_if(settings.workspaces.begin(), settings.workspaces.end(),
                            [&](const store::Workspace& w) { return w.id == admitted; });
  if (found == settings.workspaces.end()) return refused(host_text::kWorkspaceGone);
  store::Workspace& workspace = *found;
  const std::string digest = cached_workspace_fingerprint(workspace);
  return std::visit(
      Overloaded{
          [&](const actions::AgentSpecialties& a) {
            if (a.expected_revision != digest) return refused(host_text::kRolesStale);
            store::Workspace before = workspace;
            const store::SpecialtySet roles(a.roles.begin(), a.roles.end());
            if (auto set = store::set_agent_specialties(workspace.collaboration, a.agent, roles,
                                                        agent_room(agents, a.agent).has_value());
                !set)
              return refused(set.error());
            return save_or_restore(settings, storage, workspace, std::move(before),
                                   host_text::kRolesSaved);
          },
          [&](const actions::AgentPlacement& a) {
            if (a.expected_revision != digest) return refused(host_text::kPlacementStale);
            const bool room_of_workspace =
                std::find(workspace.group_ids.begin(), workspace.group_ids.end(), a.group) !=
                workspace.group_ids.end();
            const bool in_room = room_of_workspace && agent_room(agents, a.agent) == a.group;
            store::Workspace before = workspace;
            if (auto set = store::set_agent_placement(workspace.collaboration, a.agent,
                                                      store::Placement{a.group, a.x, a.y}, in_room);
                !set)
              return refused(set.error());
            return save_or_restore(settings, storage, workspace, std::move(before),
                                   host_text::kPositionSaved);
          },
          [&](const actions::Collaboration& a) {
            if (a.expected_revision != digest) return refused(host_text::kGraphStale);
            std::set<store::AgentId> members;
            for (const WorkspaceAgent& agent : agents) members.insert(agent.id);
            if (auto valid = store::validate_collaboration_graph(a.graph, {&members, std::nullopt});
                !valid)
              return refused(valid.error());
            // Only a position that is new or moved must name the agent's room now.
            for (const auto& [agent, placement] : a.graph.positions) {
              const auto& current = workspace.collaboration.positions;
              if (auto it = current.find(agent); it != current.end() && it->second == placement)
                continue;
              if (agent_room(agents, agent) != placement.group) return refused(host_text::kAgentMoved);
            }
            store::Workspace before = workspace;
            workspace.collaboration = a.graph;
            return save_or_restore(settings, storage, workspace, std::move(before),
                                   host_text::kGraphSaved);
          },
          // The rest are carried out by the manager's ledger or not by this host.
          [](const auto&) { return refused(host_text::kNoDispatcher); },
      },
      action);
}

std::vector<WorkspaceAgent> workspace_agents(const App& app, store::WorkspaceId workspace) {
  std::vector<WorkspaceAgent> agents;
  const auto& list = app.settings.workspaces;
  auto w = std::find_if(list.begin(), list.end(),
                        [&](const store::Workspace& x) { return x.id == workspace; });
  if (w == list.end()) return agents;
  const std::size_t index = static_cast<std::size_t>(w - list.begin());
  auto room_id = [&](std::size_t room) -> std::optional<store::GroupId> {
    if (room < w->group_ids.size()) return w->group_ids[room];
    return std::nullopt;
  };
  std::set<store::AgentId> seen;
  for (const auto& c : app.conversations) {
    if (c->workspace() != index || c->agent_id() == 0) continue;
    if (auto room = room_id(c->room()); room && seen.insert(c->agent_id()).second)
      agents.push_back({c->agent_id(), *room});
  }
  for (const store::ConversationProfile& p : app.settings.conversations) {
    if (p.workspace != index || p.agent_id == 0) continue;
    if (auto room = room_id(p.group); room && seen.insert(p.agent_id).second)
      agents.push_back({p.agent_id, *room});
  }
  return agents;
}

DispatchResult execute_host_command(App& app, store::WorkspaceId admitted,
                                    const actions::Action& action) {
  const std::vector<WorkspaceAgent> agents = workspace_agents(app, admitted);
  return execute_collaboration_command(app.settings, app_storage(app), agents, admitted, action);
}

}  // namespace kestrane::app
