/*
 * Draws identifiers and audit sequence numbers from counters kept in the snapshot, bounds the
 * audit queue, builds peer hop keys and looks records up by id. The functions hold no state of
 * their own, so a number drawn on a copy of the snapshot is used up only in that copy. The lookups
 * scan from the front and return pointers into the snapshot's own vectors, which adding or
 * removing records there can invalidate.
 */
#include "manager/formats/snapshot.h"

#include <limits>

#include "json/text_writer.h"

namespace kestrane::manager {
namespace {

// A counter of 0 yields 1 and becomes 2; a counter of 5 yields 5 and becomes 6. Staying at the
// maximum avoids a wrap to 0, after which numbering would start again at 1.
std::uint64_t draw(std::uint64_t& counter) {
  const std::uint64_t value = counter == 0 ? 1 : counter;
  counter = value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
  return value;
}

}  // namespace

ManagerSnapshot fresh_manager_snapshot() {
  ManagerSnapshot s;
  s.version = kSnapshotVersion;
  s.next_id = 1;
  s.next_audit_sequence = 1;
  s.capacity_defaults_applied = true;
  return s;
}

std::uint64_t next_manager_id(ManagerSnapshot& snapshot) { return draw(snapshot.next_id); }

void append_audit_record(ManagerSnapshot& snapshot, std::string_view actor,
                         std::string_view action, std::string_view detail) {
  AuditRecord record;
  record.sequence = draw(snapshot.next_audit_sequence);
  record.actor = std::string(actor);
  record.action = std::string(action);
  record.detail = std::string(detail);
  // With 2000 records held, this makes 2001 and the loop drops one from the front. Sequence
  // numbers of dropped records are not drawn again, as the counter is separate from the queue's
  // size.
  snapshot.audit.push_back(std::move(record));
  while (snapshot.audit.size() > kAuditCapacity) snapshot.audit.pop_front();
}

std::string peer_hop_key(WorkspaceId workspace, std::string_view causal_chain_id) {
  std::string key = "[";
  key += std::to_string(workspace);
  key.push_back(',');
  // Escaping keeps a quote inside the chain id from ending the string early, so different pairs
  // cannot run together into one key.
  json::append_escaped(key, causal_chain_id);
  key.push_back(']');
  return key;
}

namespace {
// Records is deduced as const for a const snapshot, so one body serves both kinds of overload and
// the pointer keeps that constness.
template <class Records, class Id>
auto* find_by_id(Records& records, Id id) {
  for (auto& r : records)
    if (r.id == id) return &r;
  // The null is cast because a bare nullptr has another type than &r and the return type could not
  // be deduced. The dereference inside decltype is never evaluated, so an empty container is fine.
  return static_cast<decltype(&*records.begin())>(nullptr);
}
}  // namespace

ManagedTask* find_task(ManagerSnapshot& s, TaskId id) { return find_by_id(s.tasks, id); }
const ManagedTask* find_task(const ManagerSnapshot& s, TaskId id) { return find_by_id(s.tasks, id); }
AgentRecord* find_agent(ManagerSnapshot& s, AgentId id) { return find_by_id(s.agents, id); }
const AgentRecord* find_agent(const ManagerSnapshot& s, AgentId id) { return find_by_id(s.agents, id); }
const AgentRecord* find_workspace_agent(const ManagerSnapshot& s, WorkspaceId workspace, AgentId id) {
  const AgentRecord* agent = find_agent(s, id);
  return agent && agent->workspace_id == workspace ? agent : nullptr;
}
Delivery* find_delivery(ManagerSnapshot& s, DeliveryId id) { return find_by_id(s.deliveries, id); }
const Delivery* find_delivery(const ManagerSnapshot& s, DeliveryId id) { return find_by_id(s.deliveries, id); }

}  // namespace kestrane::manager
