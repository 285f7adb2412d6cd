// Small builders for settings documents used across the store tests.
#pragma once

#include <string>

#include "store/defaults.h"
#include "store/settings.h"

namespace kestrane::store::testing {

// The first-start document: workspace 1 with rooms 2, 3, 4; next id 5.
inline Settings base_settings() { return default_settings("/work/project"); }

// Fills the three parallel room lists in step, one entry each per room, with consecutive ids from
// first_room: make_workspace(1, "W", 100, 64) gives rooms 100 to 163. The caller picks ids that
// are still free in the document.
inline Workspace make_workspace(WorkspaceId id, std::string name, GroupId first_room,
                                std::size_t rooms = 1) {
  Workspace w;
  w.id = id;
  w.name = std::move(name);
  w.directory = "/work/" + w.name;
  for (std::size_t i = 0; i < rooms; ++i) {
    w.groups.push_back("Room " + std::to_string(i));
    w.group_ids.push_back(first_room + i);
    w.seats.push_back(4);
  }
  return w;
}

// Takes indexes and looks up the matching ids, so both describe the same room. Neither index is
// checked, so the workspace must already be in s.
inline ConversationProfile make_agent(AgentId id, const Settings& s, std::size_t workspace,
                                      std::size_t group, std::string name = "agent") {
  ConversationProfile c;
  c.agent_id = id;
  c.workspace = workspace;
  c.group = group;
  c.workspace_id = s.workspaces[workspace].id;
  c.group_id = s.workspaces[workspace].group_ids[group];
  c.name = std::move(name);
  c.thread_id = "thread-" + std::to_string(id);
  c.runtime.model = "gpt";
  return c;
}

inline RemoteWorkspaceBinding make_binding(WorkspaceId key, RemoteBindingState state,
                                           std::optional<std::string> remote = std::nullopt) {
  RemoteWorkspaceBinding b;
  b.local_workspace_id = key;
  b.operation_id = "op";
  b.installation_id = "inst";
  b.host_device_id = "dev";
  b.product_principal_ref = "principal";
  b.state = state;
  // The id and its revision are set together, because a pending binding with the id alone fails
  // the metadata check. Conflict also needs an issue, which the caller adds.
  if (remote) {
    b.remote_workspace_id = remote;
    b.registration_revision = 1;
  }
  return b;
}

}  // namespace kestrane::store::testing
