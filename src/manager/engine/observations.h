// Structured agent observations: what the manager runtime sees of every running
// structured agent (driven through the Codex or ACP client) on each pass, turned into
// agent records and statuses. It registers agents, keeps their session, room and process
// generation current, reclaims the unfinished work of a process that stopped or was
// replaced, and drops the agent records nothing refers to any more.
//
// Each operation is all or nothing: its changes are kept only when the snapshot then
// passes validate_manager_snapshot, so a refused observation leaves no partial record,
// reclaim or status behind.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "manager/engine/deliveries.h"
#include "manager/formats/snapshot.h"
#include "manager/formats/status.h"
#include "manager/records/words.h"
#include "store/settings.h"

namespace kestrane::manager {

inline constexpr std::size_t kMaxDisplayNameBytes = 100;

struct StructuredAgentObservation {
  std::string display_name;
  std::optional<std::string> session_id;
  AgentId agent_id = 0;
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  std::uint64_t generation = 0;  // of the provider process the observation comes from
  std::uint64_t observed_at_ms = 0;
  bool process_stopped = false;
  ProviderBusy provider_busy = ProviderBusy::Unknown;
  DispatchHold dispatch_paused = DispatchHold::Keep;
  NativeToolsReport native_tools = NativeToolsReport::Keep;
  store::ProviderKind provider = store::ProviderKind::Codex;
};

// What the dispatch cycle sees of one structured agent in a frame.
struct AgentObservation {
  StructuredAgentObservation observation;
  bool held = false;  // receives only user instructions
};

// The same observation but for its time: recorded again on an unchanged snapshot, it
// changes nothing.
bool same_apart_from_time(const AgentObservation& a, const AgentObservation& b);

// Registers or updates the agent and applies the observation; whether its status changed
// (an update of its name or room alone reports unchanged). A stale observation (an older
// process generation than the record's) changes nothing.
Outcome<bool> record_structured_agent_observation(ManagerSnapshot& snapshot, const StructuredAgentObservation& observation);

// Drops the agent records that are neither named in `held` nor a manager, an assignee or
// reviewer of a live task, or the target of an open or uncertain delivery; whether any was
// dropped.
Outcome<bool> retain_referenced_agents(ManagerSnapshot& snapshot, const std::set<AgentId>& held);

}  // namespace kestrane::manager
