/*
 * Checks the records of a manager snapshot against their limits, id rules and cross references,
 * and answers with the text of the first rule found broken; the snapshot itself is not changed.
 * validate_manager_snapshot drives the work: cheap counts first, then the list checks that the
 * change flags ask for, and the task graph last, once task ids are known to be unique. Receipts
 * have a shorter path when the snapshot before the change is supplied, which relies on that
 * snapshot having passed. The order of the checks decides which text a caller sees when several
 * rules are broken.
 */
#include "manager/formats/checks.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "manager/formats/status.h"
#include "plans/plans_index.h"
#include "store/text.h"

namespace kestrane::manager {
namespace {


// Exactly 16 hex digits in either letter case; an empty digest fails on its length.
bool is_hex16(std::string_view digest) {
  if (digest.size() != 16) return false;
  for (char c : digest) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// --- the task graph --------------------------------------------------------------------

// Positions of the tasks by id: open addressing over a power-of-two table, so the graph
// walk's lookups (up to 128,000 of them) stay cheap.
class TaskIndex {
 public:
  // The table has at least 16 slots and at least twice as many as there are tasks: 8 tasks get 16
  // slots, 9 get 32. At most half the slots are therefore filled, and the probing loops here and
  // in find rely on meeting an empty one to stop.
  explicit TaskIndex(std::span<const ManagedTask> tasks) {
    std::size_t size = 16;
    while (size < tasks.size() * 2) size <<= 1;
    mask_ = size - 1;
    slots_.assign(size, kEmpty);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      std::size_t at = slot(tasks[i].id);
      while (slots_[at] != kEmpty) {
        // On a repeated id the probe stops at the slot already taken, so the test after the loop
        // finds it filled and leaves the first task in place.
        if (tasks[slots_[at]].id == tasks[i].id) {
          unique_ = false;
          break;
        }
        at = (at + 1) & mask_;
      }
      if (slots_[at] == kEmpty) slots_[at] = static_cast<std::uint32_t>(i);
    }
    // Only a view is kept, so the index must not outlive the tasks or be used after their list is
    // changed.
    tasks_ = tasks;
  }
  // False when two tasks share an id (the first one is indexed).
  bool unique() const { return unique_; }
  // Starts at the id's own slot and steps forward, wrapping through the mask. An empty slot proves
  // the id absent, because nothing is ever removed from the table.
  std::optional<std::uint32_t> find(TaskId id) const {
    for (std::size_t at = slot(id);; at = (at + 1) & mask_) {
      const std::uint32_t i = slots_[at];
      if (i == kEmpty) return std::nullopt;
      if (tasks_[i].id == id) return i;
    }
  }

 private:
  // Marks a free slot, so this value can't serve as a task position.
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  // The multiplication wraps in 64 bits and mixes the id upwards; the shift then drops the low 20
  // bits before the mask picks a slot. The mask works as a remainder only because the table size
  // is a power of two.
  std::size_t slot(TaskId id) const { return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::span<const ManagedTask> tasks_;
  bool unique_ = true;
};

// The walk of one task: its dependencies depth first, one visited set.
Outcome<void> walk_task(std::span<const ManagedTask> tasks, const TaskIndex& index, std::size_t at) {
  const TaskId self = tasks[at].id;
  std::vector<TaskId> stack(tasks[at].dependencies.begin(), tasks[at].dependencies.end());
  std::unordered_set<TaskId> visited;
  while (!stack.empty()) {
    const TaskId id = stack.back();
    stack.pop_back();
    // Tested before the visited set, as the starting task is never put into it. Only a path back
    // to the start counts: with A -> B -> C -> B the walk from A passes, and the walk from B
    // reports the cycle.
    if (id == self) return refuse("Managed task dependency cycle detected");
    // Ends the walk on cycles that do not include the starting task, and keeps shared dependencies
    // from being expanded twice.
    if (!visited.insert(id).second) continue;
    auto found = index.find(id);
    if (!found) return refuse("Managed task references a missing dependency");
    const auto& deps = tasks[*found].dependencies;
    // New dependencies go on top of the stack, so the last one listed is followed first. That
    // order decides whether a cycle or a missing dependency is reported when a task has both.
    stack.insert(stack.end(), deps.begin(), deps.end());
  }
  return {};
}

// A task with no parent passes. A named parent must be in the list and must not be the task
// itself.
Outcome<void> check_parent(std::span<const ManagedTask> tasks, const TaskIndex& index, std::size_t at) {
  const auto& parent = tasks[at].parent_task_id;
  if (parent && (*parent == tasks[at].id || !index.find(*parent))) {
    return refuse("Managed task has an invalid parent");
  }
  return {};
}

// Edges of the dependency graph by task position, stored contiguously.
struct Edges {
  std::vector<std::uint32_t> start;  // n + 1 offsets
  std::vector<std::uint32_t> to;
  // The extra last offset lets the final node use the same subtraction as the others. With start
  // {0, 2, 2, 3}, node 0 owns edges 0 and 1, node 1 has none and node 2 owns edge 2.
  std::span<const std::uint32_t> of(std::size_t node) const {
    return std::span<const std::uint32_t>(to).subspan(start[node], start[node + 1] - start[node]);
  }
};

// Which tasks lie on a cycle of dependencies (Tarjan's components, without recursion).
std::vector<bool> tasks_on_cycles(const Edges& edges, std::size_t n) {
  constexpr std::uint32_t unset = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> order(n, unset), low(n, 0);
  std::vector<bool> on_stack(n, false), cyclic(n, false);
  std::vector<std::uint32_t> component;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> frames;  // node, next edge
  std::uint32_t counter = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (order[root] != unset) continue;
    frames.push_back({root, 0});
    order[root] = low[root] = counter++;
    component.push_back(root);
    on_stack[root] = true;
    while (!frames.empty()) {
      const std::uint32_t node = frames.back().first;
      const auto out = edges.of(node);
      if (frames.back().second < out.size()) {
        // The edge position is advanced before a frame is pushed, since the push may move the
        // frames in memory. When the child is finished, the node resumes at its next edge.
        const std::uint32_t to = out[frames.back().second++];
        // A task that depends on itself forms a component of one, which the size test further down
        // would not mark, so it is marked here.
        if (to == node) cyclic[node] = true;
        if (order[to] == unset) {
          order[to] = low[to] = counter++;
          component.push_back(to);
          on_stack[to] = true;
          // An edge to a node whose component is already closed changes nothing: that node can't
          // lead back here, so lowering low from it would join separate components.
          frames.push_back({to, 0});
        } else if (on_stack[to]) {
          low[node] = std::min(low[node], order[to]);
        }
        continue;
      }
      frames.pop_back();
      // A finished child hands its low to the parent frame; without this a cycle more than one
      // step deep would go unnoticed by the node that started it.
      if (!frames.empty()) low[frames.back().first] = std::min(low[frames.back().first], low[node]);
      // Only the first-met node of a component still has low equal to order. The others stay on
      // the component stack until that node is finished.
      if (low[node] != order[node]) continue;
      std::size_t first = component.size();
      // The component is the top of the stack down to node, so searching backwards always finds
      // it.
      do {
        --first;
      } while (component[first] != node);
      const bool several = component.size() - first > 1;
      for (std::size_t i = first; i < component.size(); ++i) {
        on_stack[component[i]] = false;
        if (several) cyclic[component[i]] = true;
      }
      component.resize(first);
    }
  }
  return cyclic;
}

}  // namespace

// The limit counts bytes, not characters, and is inclusive. Empty or blank text fails whatever the
// limit.
bool filled_within(std::string_view text, std::size_t limit) {
  return text.size() <= limit && !store::is_blank(text);
}

// Reports what walking each task in list order would report, without paying for a full walk per
// task. The first task that fails its walk or its parent check decides the text, and for one task
// the walk comes before the parent.
Outcome<void> validate_task_graph(std::span<const ManagedTask> tasks) {
  const std::size_t n = tasks.size();
  const TaskIndex index(tasks);
  if (!index.unique()) {
    // Ids repeat (the snapshot's id check refuses that first): walk every task in turn.
    for (std::size_t i = 0; i < n; ++i) {
      if (auto walked = walk_task(tasks, index, i); !walked) return walked;
      if (auto parent = check_parent(tasks, index, i); !parent) return parent;
    }
    return {};
  }

  // A task's walk fails exactly when the task lies on a cycle or can reach a task with a
  // missing dependency; the walk itself is run only for the first such task, to find the
  // text it meets first.
  Edges edges;
  edges.start.reserve(n + 1);
  std::vector<std::uint32_t> in_degree(n, 0);
  std::vector<bool> reaches_missing(n, false);
  std::vector<std::uint32_t> frontier;
  for (std::size_t i = 0; i < n; ++i) {
    edges.start.push_back(static_cast<std::uint32_t>(edges.to.size()));
    for (TaskId dep : tasks[i].dependencies) {
      auto found = index.find(dep);
      if (!found) {
        if (!reaches_missing[i]) {
          // Flagging on the first missing dependency puts the task into the frontier once, however
          // many are missing. A missing dependency gets no edge, as it has no position to point
          // to.
          reaches_missing[i] = true;
          frontier.push_back(static_cast<std::uint32_t>(i));
        }
        continue;
      }
      edges.to.push_back(*found);
      // Counted per edge, repeats included, so the counts add up to the number of edges and size
      // the reversed lists exactly.
      ++in_degree[*found];
    }
  }
  edges.start.push_back(static_cast<std::uint32_t>(edges.to.size()));
  if (!frontier.empty()) {
    // Who depends on whom, backwards, to spread "reaches a missing dependency".
    Edges reverse;
    reverse.start.assign(n + 1, 0);
    // Running totals of the in-degrees give each task its block of dependents. Edges 0 -> 2 and 1
    // -> 2 have in-degrees {0, 0, 2}, hence offsets {0, 0, 0, 2} and the dependents {0, 1} for
    // task 2.
    for (std::size_t i = 0; i < n; ++i) reverse.start[i + 1] = reverse.start[i] + in_degree[i];
    reverse.to.resize(edges.to.size());
    // One write cursor per task, taken from the offsets without the closing one. It is a copy
    // because the cursors move while the offsets must stay as they are for of().
    std::vector<std::uint32_t> fill(reverse.start.begin(), reverse.start.end() - 1);
    for (std::uint32_t from = 0; from < n; ++from)
      for (std::uint32_t to : edges.of(from)) reverse.to[fill[to]++] = from;
    while (!frontier.empty()) {
      const std::uint32_t node = frontier.back();
      frontier.pop_back();
      for (std::uint32_t from : reverse.of(node)) {
        // A task enters the frontier only when its flag turns true, so the spreading ends even
        // where dependencies form a cycle.
        if (reaches_missing[from]) continue;
        reaches_missing[from] = true;
        frontier.push_back(from);
      }
    }
  }
  const std::vector<bool> cyclic = tasks_on_cycles(edges, n);
  for (std::size_t i = 0; i < n; ++i) {
    // The walk is sure to fail for a task flagged here, so returning its outcome directly can't
    // report success early. A task that merely leads to a cycle is not flagged; the cycle's own
    // members are reported instead.
    if (cyclic[i] || reaches_missing[i]) return walk_task(tasks, index, i);
    if (auto parent = check_parent(tasks, index, i); !parent) return parent;
  }
  return {};
}

// All ranges are inclusive. Instructions may be empty, retry attempts may be zero and the schedule
// may be absent, but a schedule that is set must lie between 1 and 1440. A policy with
// require_review off is refused with the same text as one out of range.
Outcome<void> validate_manager_policy(const ManagerPolicy& p) {
  const bool ok = p.instructions.size() <= kMaxTextBytes && p.max_active_workers >= 1 &&
                  p.max_active_workers <= 32 && p.max_turns_per_run >= 1 &&
                  p.max_turns_per_run <= 50 && p.max_turns_per_minute >= 1 &&
                  p.max_turns_per_minute <= 10 && p.retry_attempts <= 2 &&
                  p.daily_turn_allowance >= 1 && p.daily_turn_allowance <= 10000 &&
                  (!p.schedule_minutes || (*p.schedule_minutes >= 1 && *p.schedule_minutes <= 1440)) &&
                  p.allowed_templates.size() <= 64 && p.require_review;
  if (ok) return {};
  return refuse(
      "Manager policy exceeds instructions, concurrency, turn, retry, schedule, or template limits");
}

Outcome<void> validate_handoff_journal(const HandoffJournal& journal) {
  if (journal.receipts.size() > kMaxHandoffReceipts || journal.cursors.size() > kMaxHandoffCursors) {
    return refuse("Handoff journal capacity exceeded");
  }
  // A task may have receipts for several revisions, but only one for each. Cursors are checked by
  // number alone.
  std::set<std::pair<TaskId, std::uint64_t>> seen;
  for (const auto& r : journal.receipts) {
    if (!seen.insert({r.task_id, r.revision}).second || r.detail.size() > kMaxTextBytes ||
        (r.rule && r.rule->text.size() > 4096)) {
      return refuse("Invalid or duplicate handoff receipt");
    }
  }
  return {};
}

Outcome<void> check_remote_command_capacity(std::span<const Receipt> ledger) {
  if (ledger.size() > kMaxRemoteCommands) return refuse("Remote command ledger capacity exceeded");
  return {};
}

// Takes its own copy because sorting would disturb the caller's order. Sorted, a zero must come
// first and equal ids become neighbours: {7, 3, 7} turns into {3, 7, 7} and is refused.
Outcome<void> check_unique_ids(std::vector<std::uint64_t> ids, std::string_view kind) {
  std::sort(ids.begin(), ids.end());
  const bool zero = !ids.empty() && ids.front() == 0;
  if (zero || std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    return std::unexpected("Manager snapshot has invalid or duplicate " + std::string(kind) + " IDs");
  }
  return {};
}

bool amendment_history_breaks_bounds(std::span<const TaskAmendmentRecord> history,
                                     std::uint64_t task_revision) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  for (const auto& a : history) {
    // Each amendment must raise the revision by exactly one. At the largest value the sum stays
    // there instead of wrapping to 0. With a task at revision 7, a step from 4 to 5 passes, while
    // 4 to 6 or 7 to 8 does not.
    const std::uint64_t next = a.prior_revision == top ? top : a.prior_revision + 1;
    // Bounds are in bytes. At least one of the two texts must have changed, yet all four digests
    // are required even when only one did.
    if (!filled_within(a.actor, 200) || !filled_within(a.reason, 2000) ||
        !(a.description_changed || a.acceptance_criteria_changed) || a.prior_revision == 0 ||
        a.new_revision != next || a.new_revision > task_revision ||
        !is_hex16(a.prior_description_digest) || !is_hex16(a.new_description_digest) ||
        !is_hex16(a.prior_acceptance_criteria_digest) ||
        !is_hex16(a.new_acceptance_criteria_digest)) {
      return true;
    }
  }
  return false;
}

bool step_labels_break_bounds(std::span<const TaskStep> steps) {
  return std::any_of(steps.begin(), steps.end(),
                     [](const TaskStep& s) { return !filled_within(s.label, 120); });
}

// An id holds 1 to 128 bytes, all below 0x80. The cast matters because char may be signed, and
// such a byte would then compare as negative and pass.
bool correlation_id_breaks_bounds(std::string_view id) {
  if (id.empty() || id.size() > 128) return true;
  return std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

namespace {

template <class List>
std::vector<std::uint64_t> collect_ids(const List& list) {
  std::vector<std::uint64_t> ids;
  ids.reserve(list.size());
  for (const auto& r : list) ids.push_back(r.id);
  return ids;
}

Outcome<void> check_managers(const std::vector<ManagerRecord>& managers) {
  std::unordered_set<AgentId> agents;
  // Group roles are keyed with their workspace, so an equal group id in two workspaces does not
  // clash. Workspace roles have a set of their own, which lets a workspace role stand beside the
  // roles of its groups.
  std::set<std::pair<WorkspaceId, GroupId>> groups;
  std::unordered_set<WorkspaceId> workspaces;
  for (const auto& m : managers) {
    if (auto policy = validate_manager_policy(m.policy); !policy) return policy;
    if (m.agent_id == 0 || !agents.insert(m.agent_id).second) {
      return refuse("An agent may hold at most one manager role");
    }
    if (const auto* g = std::get_if<GroupScope>(&m.scope)) {
      if (g->workspace_id == 0 || g->group_id == 0 || !groups.insert({g->workspace_id, g->group_id}).second) {
        return refuse("Group has duplicate or invalid manager roles");
      }
    } else {
      const auto& w = std::get<WorkspaceScope>(m.scope);
      if (w.workspace_id == 0 || !workspaces.insert(w.workspace_id).second) {
        return refuse("Workspace has duplicate or invalid manager roles");
      }
    }
  }
  return {};
}

bool task_fields_break_limits(const ManagedTask& t) {
  // A text is stored inline or through its reference, not both: with a reference the inline text
  // must be entirely empty, and without one it must not be blank.
  auto text_pairs = [](const std::string& text, const auto& ref) {
    return ref ? text.empty() : !store::is_blank(text);
  };
  return t.workspace_id == 0 || t.group_id == 0 || !filled_within(t.title, 200) ||
         t.description.size() > kMaxTextBytes || t.acceptance_criteria.size() > kMaxTextBytes ||
         !text_pairs(t.description, t.description_ref) ||
         !text_pairs(t.acceptance_criteria, t.acceptance_criteria_ref) ||
         t.dependencies.size() > kMaxDependencies ||
         (t.result && t.result->evidence.size() > kMaxEvidence);
}

// A task without a result passes, as does provenance of a kind not tested here. Otherwise the
// attempt must lie between 1 and the task's current attempt: a task on attempt 2 can't hold a
// result from attempt 3. A harvested result must name its delivery too.
bool provenance_invalid(const ManagedTask& t) {
  if (!t.result) return false;
  const auto& p = t.result->provenance;
  if (const auto* a = std::get_if<AssigneeSubmitted>(&p)) {
    return a->agent_id == 0 || a->attempt == 0 || a->attempt > t.attempt;
  }
  if (const auto* h = std::get_if<SessionHarvested>(&p)) {
    return h->agent_id == 0 || h->attempt == 0 || h->attempt > t.attempt || h->delivery_id == 0;
  }
  return false;
}

bool lifecycle_breaks_bounds(const ManagedTask& t) {
  // The current cancellation shares one limit with the earlier ones, so a full list of earlier
  // ones leaves no room for it.
  const std::size_t cancellations = t.prior_cancellations.size() + (t.cancellation ? 1 : 0);
  if (cancellations > kMaxLifecycleRecords) return true;
  auto bad = [](const CancellationRecord& c) {
    return !filled_within(c.actor, 200) || !filled_within(c.reason, 16384);
  };
  if (t.cancellation && bad(*t.cancellation)) return true;
  if (std::any_of(t.prior_cancellations.begin(), t.prior_cancellations.end(), bad)) return true;
  if (t.amendment_history.size() > kMaxLifecycleRecords) return true;
  return amendment_history_breaks_bounds(t.amendment_history, t.revision);
}

Outcome<void> check_tasks(const std::vector<ManagedTask>& tasks) {
  for (const auto& t : tasks) {
    // The error of the plan link check is passed on in its own words, unlike the fixed texts of
    // the checks below.
    if (auto links = plans::validate_task_plan_links(t.plan_links); !links) {
      return std::unexpected(links.error());
    }
    if (task_fields_break_limits(t)) return refuse("Managed task exceeds field or reference limits");
    if (provenance_invalid(t)) return refuse("Managed task result provenance is invalid");
    if (lifecycle_breaks_bounds(t)) {
      return refuse("Managed task lifecycle history exceeds bounded invariants");
    }
  }
  return {};
}

Outcome<void> check_journals(const ManagerSnapshot& s) {
  // A task may have two journals, so the total can't exceed twice the tasks. This refuses an
  // oversized list before the maps are built.
  if (s.task_step_journals.size() > 2 * s.tasks.size()) return refuse("Task step journal capacity exceeded");
  std::unordered_map<TaskId, const ManagedTask*> tasks;
  tasks.reserve(s.tasks.size() * 2);
  for (const auto& t : s.tasks) tasks.emplace(t.id, &t);
  std::unordered_map<TaskId, std::size_t> per_task;
  std::set<std::pair<TaskId, std::uint32_t>> attempts;
  for (const auto& j : s.task_step_journals) {
    auto task = tasks.find(j.task_id);
    if (task == tasks.end()) return refuse("Task step journal refers to a missing task");
    // A journal needs an attempt of its own within the task's attempts, a reporter, a declared
    // revision and 1 to 16 labelled steps. One with claims_verified set is refused.
    const bool bad = ++per_task[j.task_id] > 2 || j.attempt == 0 ||
                     !attempts.insert({j.task_id, j.attempt}).second ||
                     j.attempt > task->second->attempt || j.reported_by == 0 ||
                     j.declared_task_revision == 0 || j.steps.empty() || j.steps.size() > 16 ||
                     j.claims_verified || step_labels_break_bounds(j.steps);
    if (bad) return refuse("Task step journal exceeds bounded invariants");
  }
  return {};
}

Outcome<void> check_receipts(const ManagerSnapshot& s) {
  if (s.receipts.size() > kMaxReceipts || s.receipt_tombstones.size() > kMaxTombstones ||
      s.receipt_namespaces.size() > kMaxNamespaces ||
      s.payload_diagnostics.size() > kMaxPayloadDiagnostics) {
    return refuse("Receipt or diagnostic capacity exceeded");
  }
  // Hashed, and a run of one namespace looked up once: with the queues full this runs
  // over thousands of namespaces and tombstones after every change.
  using Key = std::pair<AgentId, std::string_view>;
  std::unordered_set<Key, ActorTextHash> identities;
  std::unordered_set<Key, ActorTextHash> digests;
  identities.reserve(s.receipt_namespaces.size());
  digests.reserve(s.receipt_namespaces.size());
  for (const auto& ns : s.receipt_namespaces) {
    // Within one actor both the namespace and the session digest must be unique. An empty digest
    // is left out, so several namespaces of an actor may lack one.
    const bool bad = ns.namespace_.empty() || ns.actor_id == 0 ||
                     !identities.insert({ns.actor_id, ns.namespace_}).second ||
                     (!ns.provider_session_digest.empty() &&
                      !digests.insert({ns.actor_id, ns.provider_session_digest}).second);
    if (bad) return refuse("Receipt namespace identity is invalid or duplicated");
  }
  auto outside = [&](const auto& queue) {
    // Remembers the last key found, so a thousand receipts in a row from one namespace cost a
    // single lookup. Only accepted keys are remembered.
    std::optional<Key> known;
    return std::any_of(queue.begin(), queue.end(), [&](const auto& r) {
      const Key key{r.actor_id, r.namespace_};
      if (known == key) return false;
      if (!identities.contains(key)) return true;
      known = key;
      return false;
    });
  };
  if (outside(s.receipts) || outside(s.receipt_tombstones)) {
    return refuse("Receipt refers to an unknown durable namespace");
  }
  return {};
}

// Compares position by position and also by length, so a mere reordering counts as a change and
// leads to the full check.
bool same_namespace_identities(const std::vector<ReceiptNamespace>& now, const std::vector<ReceiptNamespace>& before) {
  return std::equal(now.begin(), now.end(), before.begin(), before.end(), [](const auto& a, const auto& b) {
    return a.actor_id == b.actor_id && a.namespace_ == b.namespace_ &&
           a.provider_session_digest == b.provider_session_digest;
  });
}

// The most receipts of one queue looked up one by one (each a walk over the namespaces)
// before the whole hashed check is cheaper.
constexpr std::size_t kMaxNewIdentityLookups = 16;

// Whether every receipt of `now` refers to a known namespace, given that every one of
// `before` did and the namespaces' identities are those `before` was checked against:
// one with the namespace of its neighbour or of its counterpart in `before` (found past
// the entries dropped at the front of a bounded queue) is known; only the others are looked
// up. Nullopt when too many are new to look up one by one.
template <class Queue>
std::optional<bool> new_receipts_known(const Queue& now, const Queue& before,
                                       const std::vector<ReceiptNamespace>& namespaces) {
  auto same_key = [](const auto& a, const auto& b) {
    return a.actor_id == b.actor_id && a.namespace_ == b.namespace_;
  };
  // Finds how far the queue moved: before {A, B, C} and now {B, C, D} give a shift of 1, pairing B
  // and C and leaving D to look up. A poor guess, as with repeated keys, costs extra lookups but
  // can't admit an unknown namespace, since a pair counts only when its keys match.
  std::size_t shift = 0;
  if (!now.empty()) {
    const std::size_t reach = std::min<std::size_t>(before.size(), 64);
    for (std::size_t k = 0; k < reach; ++k) {
      if (same_key(before[k], now.front())) {
        shift = k;
        break;
      }
    }
  }
  std::size_t lookups = 0;
  auto counterpart = before.begin() + static_cast<std::ptrdiff_t>(std::min(shift, before.size()));
  const typename Queue::value_type* previous = nullptr;
  for (const auto& r : now) {
    const bool paired = counterpart != before.end() && same_key(*counterpart, r);
    if (counterpart != before.end()) ++counterpart;
    // The neighbour is a valid witness because the loop returns at the first unknown receipt, so
    // whatever came before was known.
    const bool known = paired || (previous && same_key(*previous, r));
    previous = &r;
    if (known) continue;
    // Sixteen lookups are allowed; the seventeenth gives up without a verdict and the caller must
    // run the full check.
    if (++lookups > kMaxNewIdentityLookups) return std::nullopt;
    const bool found = std::any_of(namespaces.begin(), namespaces.end(), [&](const ReceiptNamespace& ns) {
      return ns.actor_id == r.actor_id && ns.namespace_ == r.namespace_;
    });
    if (!found) return false;
  }
  return true;
}

// check_receipts after a change from `before`, which passed it.
Outcome<void> check_changed_receipts(const ManagerSnapshot& s, const ManagerSnapshot& before) {
  if (s.receipts.size() > kMaxReceipts || s.receipt_tombstones.size() > kMaxTombstones ||
      s.receipt_namespaces.size() > kMaxNamespaces ||
      s.payload_diagnostics.size() > kMaxPayloadDiagnostics) {
    return refuse("Receipt or diagnostic capacity exceeded");
  }
  // The namespace rules read only the identities: the same ones pass again.
  if (!same_namespace_identities(s.receipt_namespaces, before.receipt_namespaces)) return check_receipts(s);
  const auto receipts = new_receipts_known(s.receipts, before.receipts, s.receipt_namespaces);
  if (!receipts) return check_receipts(s);
  const auto tombstones = new_receipts_known(s.receipt_tombstones, before.receipt_tombstones, s.receipt_namespaces);
  if (!tombstones) return check_receipts(s);
  if (!*receipts || !*tombstones) return refuse("Receipt refers to an unknown durable namespace");
  return {};
}

Outcome<void> check_deliveries(const ManagerSnapshot& s) {
  std::unordered_map<DeliveryId, const Delivery*> by_id;
  by_id.reserve(s.deliveries.size() * 2);
  // Indexed in a pass of its own because a reply may stand before its parent in the list.
  for (const auto& d : s.deliveries) by_id.emplace(d.id, &d);
  for (const auto& d : s.deliveries) {
    const bool bad = d.workspace_id == 0 || d.target_agent_id == 0 || d.payload.size() > kMaxTextBytes ||
                     d.correlation_hop > kMaxCorrelationHop ||
                     (d.correlation_id && correlation_id_breaks_bounds(*d.correlation_id)) ||
                     (d.sender_agent_id && *d.sender_agent_id == 0);
    if (bad) return refuse("Delivery exceeds identity or payload limits");
    if (!d.reply_to_delivery_id) continue;
    auto parent = by_id.find(*d.reply_to_delivery_id);
    if (parent == by_id.end()) return refuse("Message reply refers to a missing Delivery");
    const Delivery& p = *parent->second;
    // A reply and its parent must both be messages, share a workspace and agree on the correlation
    // id; two absent ids count as equal.
    if (d.kind != DeliveryKind::Message || p.kind != DeliveryKind::Message ||
        d.workspace_id != p.workspace_id || d.correlation_id != p.correlation_id) {
      return refuse("Message reply correlation is inconsistent");
    }
  }
  return {};
}

Outcome<void> check_events(const ManagerSnapshot& s) {
  for (const auto& e : s.pending_events) {
    if (e.summary.size() > kMaxTextBytes || e.occurrence_count > 1000000 ||
        (e.wake_blocked_reason && e.wake_blocked_reason->size() > 2000)) {
      return refuse("Manager trigger event exceeds bounded fields");
    }
  }
  return {};
}

Outcome<void> check_workspace_queues(const ManagerSnapshot& s) {
  std::unordered_map<WorkspaceId, std::size_t> pending;
  // Only workspaces with a recorded agent are counted; deliveries of any other workspace are
  // passed over here. Several agents of one workspace share one count.
  for (const auto& a : s.agents) pending.emplace(a.workspace_id, 0);
  for (const auto& d : s.deliveries) {
    if (!is_live_delivery_state(d.state)) continue;
    auto it = pending.find(d.workspace_id);
    if (it != pending.end() && ++it->second > kMaxPendingPerWorkspace) {
      return refuse("Workspace delivery queue exceeds 256 pending records");
    }
  }
  return {};
}

}  // namespace

Outcome<void> validate_manager_snapshot(const ManagerSnapshot& s) { return validate_manager_snapshot(s, SnapshotChanges{}); }

// A flag left unset skips that list's check, so a caller must flag whatever it changed. The remote
// command capacity, version, id counter, record counts and plan index are checked regardless of
// the flags.
Outcome<void> validate_manager_snapshot(const ManagerSnapshot& s, const SnapshotChanges& c) {
  if (auto ledger = check_remote_command_capacity(s.remote_commands); !ledger) return ledger;
  if (c.handoffs)
    if (auto journal = validate_handoff_journal(s.handoffs); !journal) return journal;
  if ((s.version != 1 && s.version != 2) || s.next_id == 0 ||
      s.next_id == std::numeric_limits<std::uint64_t>::max()) {
    return refuse("Unsupported manager snapshot version or ID counter");
  }
  // Agents are limited by how many are live, so records of agents no longer live don't use up the
  // allowance.
  const std::size_t live = static_cast<std::size_t>(
      std::count_if(s.agents.begin(), s.agents.end(), [](const AgentRecord& a) { return is_live_agent(a); }));
  if (s.tasks.size() > kMaxTasks || s.outcomes.size() > kMaxOutcomes ||
      s.deliveries.size() > kMaxDeliveries || s.pending_events.size() > kMaxPendingEvents ||
      s.audit.size() > kAuditCapacity || s.managers.size() > kMaxManagers || live > kMaxLiveAgents ||
      s.templates.size() > kMaxTemplates || s.launches.size() > kMaxLaunches ||
      s.peer_hops.size() > kMaxPeerHops) {
    return refuse("Manager snapshot exceeds record limits");
  }
  if (c.agents)
    if (auto ids = check_unique_ids(collect_ids(s.agents), "agent"); !ids) return ids;
  if (c.tasks)
    if (auto ids = check_unique_ids(collect_ids(s.tasks), "task"); !ids) return ids;
  if (c.launches) {
    if (auto ids = check_unique_ids(collect_ids(s.launches), "launch"); !ids) return ids;
    for (const auto& l : s.launches) {
      if (l.initial_prompt && l.initial_prompt->size() > kMaxTextBytes) {
        return refuse("Launch prompt exceeds the text limit");
      }
    }
  }
  if (c.deliveries)
    if (auto ids = check_unique_ids(collect_ids(s.deliveries), "delivery"); !ids) return ids;
  if (c.templates)
    if (auto ids = check_unique_ids(collect_ids(s.templates), "template"); !ids) return ids;
  if (c.managers)
    if (auto managers = check_managers(s.managers); !managers) return managers;
  if (c.agents) {
    for (const auto& a : s.agents) {
      if (auto status = validate_agent_status(a.status); !status) return status;
    }
  }
  if (auto index = plans::validate_plan_index(s.plan_index); !index) {
    return std::unexpected(index.error());
  }
  if (c.tasks)
    if (auto tasks = check_tasks(s.tasks); !tasks) return tasks;
  // Journals are checked against their tasks' attempts, so a change to the tasks alone can break
  // them.
  if (c.tasks || c.task_step_journals)
    if (auto journals = check_journals(s); !journals) return journals;
  if (c.receipts) {
    auto receipts = c.receipts_before ? check_changed_receipts(s, *c.receipts_before) : check_receipts(s);
    if (!receipts) return receipts;
  }
  if (c.deliveries)
    if (auto deliveries = check_deliveries(s); !deliveries) return deliveries;
  if (c.pending_events)
    if (auto events = check_events(s); !events) return events;
  // The count needs both lists: a new agent can bring a workspace's existing deliveries under the
  // limit for the first time.
  if (c.agents || c.deliveries)
    if (auto queues = check_workspace_queues(s); !queues) return queues;
  // Runs after the id check above has passed, so the graph check can take its faster route, which
  // needs unique ids.
  if (c.tasks) return validate_task_graph(s.tasks);
  return {};
}

// Takes the snapshot by value and hands it back only when it passes; otherwise the caller gets the
// error text alone.
Outcome<ManagerSnapshot> validated_manager_snapshot(ManagerSnapshot snapshot) {
  if (auto valid = validate_manager_snapshot(snapshot); !valid) return std::unexpected(valid.error());
  return snapshot;
}

}  // namespace kestrane::manager
