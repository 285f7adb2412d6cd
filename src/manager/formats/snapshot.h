// The manager's whole state in one value: every record of manager/records.h, the queues,
// the counters from which new identifiers and audit sequence numbers are drawn, the
// remote command ledger and, in memory only, the plan index ("plans-index.json" is its
// own file). The engine never edits the live snapshot in place: a change works on a copy
// that must pass validate_manager_snapshot (manager/checks.h) before it is kept.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/content.h"
#include "manager/records/records.h"
#include "manager/formats/remote_commands.h"
#include "manager/formats/shared_list.h"
#include "plans/records.h"

namespace kestrane::manager {

inline constexpr std::uint32_t kSnapshotVersion = 2;

struct ManagerSnapshot {
  HandoffJournal handoffs;
  bool capacity_defaults_applied = false;  // a document without the key reads false
  // The remote command ledger (sync/remote_ledger.h).
  std::vector<Receipt> remote_commands;
  // The rooms of the settings document: thousands of long names, shared between copies.
  SharedList<GroupRecord> groups;
  std::uint32_t version = 0;
  std::uint64_t next_id = 0;
  std::uint64_t next_audit_sequence = 0;
  std::vector<ManagerRecord> managers;
  std::vector<AgentRecord> agents;
  std::vector<WorkerTemplate> templates;
  std::vector<ManagedTask> tasks;
  std::vector<TaskStepJournal> task_step_journals;
  std::vector<Delivery> deliveries;
  std::deque<CommandOutcome> outcomes;
  std::deque<PendingManagerEvent> pending_events;
  std::deque<AuditRecord> audit;
  std::vector<QuarantinedReference> quarantined;
  std::vector<LaunchIntent> launches;
  // Keys are the compact text [workspace_id,"causal_chain_id"]; values hop counts.
  std::map<std::string, std::uint8_t> peer_hops;
  std::deque<ToolReceipt> receipts;
  std::deque<ReceiptTombstone> receipt_tombstones;
  std::vector<ReceiptNamespace> receipt_namespaces;
  std::deque<PayloadDiagnostic> payload_diagnostics;
  // The save that wrote this state; "plans-index.json" carries the same number, so a
  // reader can tell a pair written together from two files of different saves. 0 in
  // files written before the pair was numbered.
  std::uint64_t generation = 0;

  // Not part of the document: attached from "plans-index.json".
  plans::PlanIndex plan_index;

  bool operator==(const ManagerSnapshot&) const = default;
};

// Version 2, both counters at 1, the capacity defaults applied, everything empty.
ManagerSnapshot fresh_manager_snapshot();

// Hands out the next identifier: reads next_id (0 counts as 1), stores one more (the
// largest value stays) and returns the value read.
std::uint64_t next_manager_id(ManagerSnapshot& snapshot);

inline constexpr std::size_t kAuditCapacity = 2000;
inline constexpr std::string_view kUserActor = "User";

// Appends an audit record with the next audit sequence number (drawn like next_id) and
// drops the oldest records beyond 2000.
void append_audit_record(ManagerSnapshot& snapshot, std::string_view actor,
                         std::string_view action, std::string_view detail);

// The peer_hops key of a workspace and causal chain: [3,"chain"] in compact JSON.
std::string peer_hop_key(WorkspaceId workspace, std::string_view causal_chain_id);

// The record with that id, or none.
ManagedTask* find_task(ManagerSnapshot& snapshot, TaskId id);
const ManagedTask* find_task(const ManagerSnapshot& snapshot, TaskId id);
AgentRecord* find_agent(ManagerSnapshot& snapshot, AgentId id);
const AgentRecord* find_agent(const ManagerSnapshot& snapshot, AgentId id);
// The agent's record when it belongs to the workspace: the one membership test the host's
// target checks and its commands share (an agent's room is its record's group_id).
const AgentRecord* find_workspace_agent(const ManagerSnapshot& snapshot, WorkspaceId workspace, AgentId id);
Delivery* find_delivery(ManagerSnapshot& snapshot, DeliveryId id);
const Delivery* find_delivery(const ManagerSnapshot& snapshot, DeliveryId id);

}  // namespace kestrane::manager
