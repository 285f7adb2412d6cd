// The inspection snapshot: the JSON object of twenty sections that a manager's workspace
// inspection reads, assembled on the inspection's worker from a copy of the
// manager snapshot and what the UI thread copied beside it, then served by the views of
// manager/inspection_views.h.
//
// Every section selected by workspace holds only the caller's workspace; "events" and
// "outcomes" hold the calling manager's own, from every workspace. "receipts",
// "receipt_namespaces" and "receipt_tombstones" hold those of the caller's scope: a room
// manager's own and its room's agents', a workspace manager's every agent's of the
// workspace. "payload_diagnostics" holds only the diagnostics of those agents: those whose
// request ID is the call ID of one of their receipts or tombstones, or a receipt ID
// ("native:{namespace}:{call}") in one of their namespaces; a diagnostic that names no
// such call is left out.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "json/content.h"
#include "manager/formats/snapshot.h"
#include "manager/records/words.h"

namespace kestrane::manager {

// What the UI thread hands the worker beside the snapshot copy.
struct InspectionContext {
  WorkspaceId workspace_id = 0;
  AgentId agent_id = 0;
  std::string workspace_name;
  json::Value provider_capabilities = json::Value::array();  // one entry per conversation
  json::Value plans_summary;                                 // list_plans_summary's object
  // {"collaboration": graph, "workspace_configuration_revision": 64 hexadecimal digits}.
  json::Value configuration = json::Value::object();
};

// The twenty sections, each record in its record layout, lists in the snapshot's order.
json::Value assemble_inspection_snapshot(const ManagerSnapshot& snapshot, const InspectionContext& context);

// The assembled snapshot served for the call's arguments (serve_inspection_view): the
// reply or the refusal text.
Outcome<json::Value> build_inspection_snapshot(const ManagerSnapshot& snapshot, const InspectionContext& context,
                                               const json::Value& arguments, std::uint64_t now_ms);

}  // namespace kestrane::manager
