/*
 * Selects from a manager snapshot what one calling agent may inspect, turns it into a single JSON
 * object and hands that object to the view code for a reply. The work runs in two passes: the ids
 * of the workspace's tasks, agents and rooms are gathered first, with the calls whose records the
 * caller may read; then the sections are filled by testing records against those sets. The sets
 * must come first, because handoffs, step journals and launches are tied to the workspace here
 * only through a task or a room. Nothing is kept between calls.
 */
#include "manager/tools/inspection_snapshot.h"

#include <set>
#include <string_view>
#include <unordered_set>

#include "manager/engine/roles.h"
#include "manager/records/records_json.h"
#include "manager/formats/snapshot_json.h"
#include "manager/tools/inspection_views.h"

namespace kestrane::manager {
namespace {

using json::Value;

// The test runs on the typed record, before any JSON is made, so a rejected record costs no
// conversion.
template <class Records, class Keep>
Value section_of(const Records& records, Keep keep) {
  // Starting from an array rather than a default value makes a section without a match read as []
  // and not as null.
  Value out = Value::array();
  for (const auto& record : records)
    if (keep(record)) out.push_back(record_to_json_value(record));
  return out;
}

// A missing key and a first argument that is not an object both give null, so the section's key is
// present in the result either way.
Value member_or_null(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? Value(nullptr) : *found;
}

}  // namespace

json::Value assemble_inspection_snapshot(const ManagerSnapshot& snapshot, const InspectionContext& context) {
  const WorkspaceId workspace = context.workspace_id;
  std::unordered_set<TaskId> tasks;
  for (const auto& task : snapshot.tasks)
    if (task.workspace_id == workspace) tasks.insert(task.id);
  std::unordered_set<AgentId> agents;
  for (const auto& agent : snapshot.agents)
    if (agent.workspace_id == workspace) agents.insert(agent.id);
  std::unordered_set<GroupId> rooms;
  for (const auto& room : snapshot.groups)
    if (room.workspace_id == workspace) rooms.insert(room.id);
  // Whose tool calls the caller may read: a room manager's are its own and its room's
  // agents', a workspace manager's every agent's of the workspace.
  std::unordered_set<AgentId> callers = agents;
  if (const ManagerRecord* role = find_manager_role(snapshot, context.agent_id))
    if (const auto* room = std::get_if<GroupScope>(&role->scope)) {
      // The set is replaced, not narrowed: the calling manager is put in by id, so its own calls
      // stay readable even when its agent record lies outside the room.
      callers = {context.agent_id};
      for (const auto& agent : snapshot.agents)
        if (agent.workspace_id == room->workspace_id && agent.group_id == room->group_id) callers.insert(agent.id);
    }

  // The calls and namespaces of those agents, for the payload diagnostics.
  std::set<std::string, std::less<>> calls;
  // The closing colon keeps one namespace from matching a longer one: namespace ab gives the
  // prefix "native:ab:", which "native:abc:1" does not start with.
  std::vector<std::string> receipt_prefixes;
  for (const auto& r : snapshot.receipts)
    if (callers.contains(r.actor_id)) calls.insert(r.call_id);
  for (const auto& t : snapshot.receipt_tombstones)
    if (callers.contains(t.actor_id)) calls.insert(t.call_id);
  for (const auto& ns : snapshot.receipt_namespaces)
    if (callers.contains(ns.actor_id)) receipt_prefixes.push_back("native:" + ns.namespace_ + ":");
  auto ours = [&](const PayloadDiagnostic& d) {
    if (calls.contains(d.request_id)) return true;
    for (const auto& prefix : receipt_prefixes)
      if (d.request_id.starts_with(prefix)) return true;
    return false;
  };

  Value out = Value::object();
  out["agents"] = section_of(snapshot.agents, [&](const AgentRecord& a) { return a.workspace_id == workspace; });
  out["collaboration"] = member_or_null(context.configuration, "collaboration");
  out["deliveries"] = section_of(snapshot.deliveries, [&](const Delivery& d) { return d.workspace_id == workspace; });
  out["events"] =
      section_of(snapshot.pending_events, [&](const PendingManagerEvent& e) { return e.manager_id == context.agent_id; });
  out["handoffs"] =
      section_of(snapshot.handoffs.receipts, [&](const HandoffReceipt& h) { return tasks.contains(h.task_id); });
  // A launch is placed through the room named in its effect. One whose effect is of another kind
  // names no room here and is left out.
  out["launches"] = section_of(snapshot.launches, [&](const LaunchIntent& l) {
    const auto* launch = std::get_if<LaunchWorkerEffect>(&l.effect);
    return launch && rooms.contains(launch->group_id);
  });
  out["managers"] = section_of(snapshot.managers,
                               [&](const ManagerRecord& m) { return scope_workspace(m.scope) == workspace; });
  out["outcomes"] =
      section_of(snapshot.outcomes, [&](const CommandOutcome& o) { return o.manager_id == context.agent_id; });
  out["payload_diagnostics"] = section_of(snapshot.payload_diagnostics, ours);
  out["plans"] = context.plans_summary;
  out["providerCapabilities"] =
      context.provider_capabilities.is_array() ? context.provider_capabilities : Value::array();
  out["receipt_namespaces"] =
      section_of(snapshot.receipt_namespaces, [&](const ReceiptNamespace& n) { return callers.contains(n.actor_id); });
  out["receipt_tombstones"] =
      section_of(snapshot.receipt_tombstones, [&](const ReceiptTombstone& t) { return callers.contains(t.actor_id); });
  out["receipts"] = section_of(snapshot.receipts, [&](const ToolReceipt& r) { return callers.contains(r.actor_id); });
  out["rooms"] = section_of(snapshot.groups, [&](const GroupRecord& g) { return g.workspace_id == workspace; });
  out["task_step_journals"] =
      section_of(snapshot.task_step_journals, [&](const TaskStepJournal& j) { return tasks.contains(j.task_id); });
  out["tasks"] = section_of(snapshot.tasks, [&](const ManagedTask& t) { return t.workspace_id == workspace; });
  out["templates"] =
      section_of(snapshot.templates, [&](const WorkerTemplate& t) { return t.workspace_id == workspace; });
  out["workspace"] = context.workspace_name;
  out["workspace_configuration_revision"] = member_or_null(context.configuration, "workspace_configuration_revision");
  return out;
}

// The object is assembled anew for this call, so two pages of one long read may come from
// different states of the records. The revisions checked by the view code are what tells the
// client that the text changed in between.
Outcome<json::Value> build_inspection_snapshot(const ManagerSnapshot& snapshot, const InspectionContext& context,
                                               const json::Value& arguments, std::uint64_t now_ms) {
  return serve_inspection_view(assemble_inspection_snapshot(snapshot, context), arguments, now_ms);
}

}  // namespace kestrane::manager
