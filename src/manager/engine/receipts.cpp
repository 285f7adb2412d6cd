/*
 * Stores finished tool calls in the snapshot and bounds what it keeps. A new receipt goes to the
 * back of a queue; what falls off the front shrinks to a tombstone, and when no tombstone fits,
 * the whole namespace is retired, so a call is either found or refused. All functions work on one
 * ManagerSnapshot passed in and hold no state of their own. Namespaces, receipts and tombstones
 * are joined by actor and namespace text, so whatever drops a namespace must drop its receipts and
 * tombstones too. The delivery functions lower down trim tasks, deliveries and payloads in the
 * same snapshot.
 */
#include "manager/engine/receipts.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "json/digest.h"
#include "manager/engine/operations.h"
#include "manager/formats/checks.h"

namespace kestrane::manager {
namespace {

using Identity = std::pair<AgentId, std::string>;

bool same(const ReceiptNamespace& ns, AgentId actor, std::string_view text) {
  return ns.actor_id == actor && ns.namespace_ == text;
}

// Linear search, null when there is no match. The pointer goes into the namespace vector, so it
// must not be used after an entry is added or erased.
ReceiptNamespace* find_namespace(ManagerSnapshot& s, AgentId actor, std::string_view text) {
  for (auto& ns : s.receipt_namespaces)
    if (same(ns, actor, text)) return &ns;
  return nullptr;
}
const ReceiptNamespace* find_namespace(const ManagerSnapshot& s, AgentId actor, std::string_view text) {
  for (const auto& ns : s.receipt_namespaces)
    if (same(ns, actor, text)) return &ns;
  return nullptr;
}

// Bound to the provider session its agent holds now.
bool is_current_session(const ManagerSnapshot& s, const ReceiptNamespace& ns) {
  // A namespace without a session digest belongs to no session, so it is never current and can be
  // given up like that of an ended session.
  if (ns.provider_session_digest.empty()) return false;
  const AgentRecord* agent = find_agent(s, ns.actor_id);
  return agent && agent->session_id &&
         json::digits_view(json::fnv1a64_hex_digits(*agent->session_id)) == ns.provider_session_digest;
}

// Retires a namespace and frees its tombstones: every call in it is refused from now on.
void retire(ManagerSnapshot& s, AgentId actor, std::string_view text) {
  // The namespace entry stays, because its flag is what makes later calls refused. Receipts still
  // queued stay as well; they get no tombstone when they are evicted. With no matching namespace,
  // only the tombstones go.
  if (ReceiptNamespace* ns = find_namespace(s, actor, text)) ns->retired = true;
  std::erase_if(s.receipt_tombstones,
                [&](const ReceiptTombstone& t) { return t.actor_id == actor && t.namespace_ == text; });
}

// Namespaces that may be dropped to make room: those of actors without an agent record
// (with whatever they hold), and unretired ones that hold nothing and are not the current
// session of their agent. `keep` is never dropped.
std::vector<std::size_t> droppable_namespaces(const ManagerSnapshot& s, const Identity* keep) {
  // The set holds views into the snapshot's strings, which is sound because nothing is changed
  // while it lives.
  std::set<std::pair<AgentId, std::string_view>> holding;
  for (const auto& r : s.receipts) holding.insert({r.actor_id, r.namespace_});
  for (const auto& t : s.receipt_tombstones) holding.insert({t.actor_id, t.namespace_});
  std::unordered_set<AgentId> agents;
  for (const auto& a : s.agents) agents.insert(a.id);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < s.receipt_namespaces.size(); ++i) {
    const auto& ns = s.receipt_namespaces[i];
    if (keep && same(ns, keep->first, keep->second)) continue;
    if (!agents.contains(ns.actor_id)) {
      out.push_back(i);
      continue;
    }
    // A retired namespace of a known agent is passed over even when it holds nothing: dropping it
    // would lose the flag that refuses its calls.
    if (!ns.retired && !holding.contains({ns.actor_id, ns.namespace_}) && !is_current_session(s, ns)) {
      out.push_back(i);
    }
  }
  return out;
}

// When nothing else may go: the oldest namespace whose session is no longer its agent's
// current one, with what it holds. An ended session makes no more calls, so the calls it
// holds cannot come again; without this, thousands of sessions would fill every place.
std::optional<std::size_t> oldest_ended_namespace(const ManagerSnapshot& s, const Identity* keep) {
  for (std::size_t i = 0; i < s.receipt_namespaces.size(); ++i) {
    const auto& ns = s.receipt_namespaces[i];
    if (keep && same(ns, keep->first, keep->second)) continue;
    if (!is_current_session(s, ns)) return i;
  }
  return std::nullopt;
}

// Makes room for one more namespace; false when nothing can be dropped.
bool reclaim_namespace_room(ManagerSnapshot& s, const Identity* keep) {
  if (s.receipt_namespaces.size() < kMaxNamespaces) return true;
  // Every droppable namespace goes in one pass, not just one, so the next few new namespaces find
  // room without another search. The fallback below gives up a single namespace, since that one
  // may still hold receipts.
  std::vector<std::size_t> drop = droppable_namespaces(s, keep);
  if (drop.empty())
    if (auto oldest = oldest_ended_namespace(s, keep)) drop.push_back(*oldest);
  if (drop.empty()) return false;
  // The keys are copied as strings, since the erasures below move or destroy the namespace entries
  // that indexes and views would refer to.
  std::set<std::pair<AgentId, std::string>> dropped;
  for (std::size_t i : drop) {
    const auto& ns = s.receipt_namespaces[i];
    dropped.insert({ns.actor_id, ns.namespace_});
  }
  auto gone = [&](AgentId actor, const std::string& text) { return dropped.contains({actor, text}); };
  std::erase_if(s.receipts, [&](const ToolReceipt& r) { return gone(r.actor_id, r.namespace_); });
  std::erase_if(s.receipt_tombstones,
                [&](const ReceiptTombstone& t) { return gone(t.actor_id, t.namespace_); });
  std::erase_if(s.receipt_namespaces,
                [&](const ReceiptNamespace& ns) { return gone(ns.actor_id, ns.namespace_); });
  // Checked again because a list that started above the limit can still be full after the drop.
  return s.receipt_namespaces.size() < kMaxNamespaces;
}

// Tombstones are full: retire the namespace of the oldest tombstone whose session has
// ended. False when every tombstone belongs to a current session.
bool reclaim_tombstone_room(ManagerSnapshot& s) {
  // Tombstones come in runs of one namespace: a run is looked up once, and no key is
  // built per tombstone. The views point into the tombstones, which stay put until the
  // one retirement below.
  std::unordered_map<std::pair<AgentId, std::string_view>, bool, ActorTextHash> stale;
  const ReceiptTombstone* run = nullptr;
  bool run_stale = false;
  for (const auto& t : s.receipt_tombstones) {
    // With tombstones of namespaces A, A, B, A, the second A reuses run_stale, B is looked up, and
    // the last A starts a new run but takes its answer from the map.
    if (!run || run->actor_id != t.actor_id || run->namespace_ != t.namespace_) {
      auto [it, inserted] = stale.try_emplace({t.actor_id, t.namespace_}, false);
      if (inserted) {
        const ReceiptNamespace* ns = find_namespace(s, t.actor_id, t.namespace_);
        // A tombstone whose namespace entry is gone counts as stale too; retire then merely frees
        // the tombstones.
        it->second = !ns || !is_current_session(s, *ns);
      }
      run = &t;
      run_stale = it->second;
    }
    if (run_stale) {
      // Copied first because retire erases the very tombstone t refers to. The loop must also end
      // here, as its iterators and the map's views are no longer valid.
      const AgentId actor = t.actor_id;
      const std::string text = t.namespace_;
      retire(s, actor, text);
      return true;
    }
  }
  return false;
}

// Moves the identity and digests out of the receipt and leaves its body behind, which is what
// makes a tombstone smaller. The initialisers are positional and must follow the field order of
// ReceiptTombstone.
ReceiptTombstone tombstone_of(ToolReceipt&& r) {
  return ReceiptTombstone{std::move(r.namespace_), std::move(r.call_id), r.actor_id,
                          std::move(r.canonical_digest), r.class_, std::move(r.digest)};
}

// Uncertain is not settled: its outcome is still open, so such deliveries are never removed by
// archiving or by the delivery bound.
bool settled(DeliveryState state) {
  return state == DeliveryState::Finished || state == DeliveryState::Failed ||
         state == DeliveryState::Cancelled;
}

}  // namespace

std::string fnv_digest_hex(std::string_view bytes) { return json::fnv1a64_hex(bytes); }

bool record_tool_receipt(ManagerSnapshot& s, ToolReceipt receipt) {
  if (!find_namespace(s, receipt.actor_id, receipt.namespace_)) {
    // The key is passed as keep so that making room cannot drop the namespace about to be added.
    const Identity keep{receipt.actor_id, receipt.namespace_};
    if (!reclaim_namespace_room(s, &keep)) return false;
    s.receipt_namespaces.push_back({receipt.namespace_, receipt.actor_id, false, ""});
  }
  // A body over the budget is dropped but the receipt is still stored, so the call is recognised
  // without its result. With 2,000,000 bytes held, 97,152 remain of 2,097,152, and a body of
  // 100,000 is dropped. Bodies already held are never removed to make room for a new one.
  if (receipt.body) {
    std::size_t held = 0;
    for (const auto& r : s.receipts) {
      const std::size_t body = r.body ? r.body->size() : 0;
      // The sum sticks at the largest size_t instead of wrapping to a small number, which would
      // make a full store look empty.
      held = held > std::numeric_limits<std::size_t>::max() - body
                 ? std::numeric_limits<std::size_t>::max()
                 : held + body;
    }
    // The first test must come first: it keeps the subtraction in the second from going below
    // zero.
    if (held > kReceiptBodyBudget || receipt.body->size() > kReceiptBodyBudget - held) {
      receipt.body.reset();
    }
  }
  s.receipts.push_back(std::move(receipt));
  while (s.receipts.size() > kMaxReceipts) {
    ToolReceipt oldest = std::move(s.receipts.front());
    s.receipts.pop_front();
    const ReceiptNamespace* ns = find_namespace(s, oldest.actor_id, oldest.namespace_);
    if (ns && ns->retired) continue;  // its calls are refused; nothing to remember
    // Reclaiming is tried only when the tombstones are full. If it fails, this call can no longer
    // be remembered by itself, so its whole namespace is retired: refusing later calls is
    // preferred to running one twice.
    if (s.receipt_tombstones.size() >= kMaxTombstones && !reclaim_tombstone_room(s)) {
      retire(s, oldest.actor_id, oldest.namespace_);
      continue;
    }
    ns = find_namespace(s, oldest.actor_id, oldest.namespace_);
    if (ns && ns->retired) continue;  // reclaiming retired the evicted receipt's own namespace
    s.receipt_tombstones.push_back(tombstone_of(std::move(oldest)));
  }
  return true;
}

// The result points into the snapshot's receipts or tombstones and must be used before either list
// changes. An empty result means the call is not remembered, not that it never ran; see
// is_receipt_namespace_retired.
std::optional<ReceiptFound> find_tool_receipt(const ManagerSnapshot& s, AgentId actor,
                                              std::string_view text, std::string_view call_id) {
  for (const auto& r : s.receipts)
    if (r.actor_id == actor && r.namespace_ == text && r.call_id == call_id) return ReceiptFound(&r);
  for (const auto& t : s.receipt_tombstones)
    if (t.actor_id == actor && t.namespace_ == text && t.call_id == call_id) return ReceiptFound(&t);
  return std::nullopt;
}

bool is_receipt_namespace_retired(const ManagerSnapshot& s, AgentId actor, std::string_view text) {
  const ReceiptNamespace* ns = find_namespace(s, actor, text);
  return ns && ns->retired;
}

// Runs the searches of reclaim_namespace_room without erasing anything, so it can be asked on a
// const snapshot before a call is started.
bool receipt_namespace_has_room(const ManagerSnapshot& s, AgentId actor, std::string_view text) {
  if (find_namespace(s, actor, text) || s.receipt_namespaces.size() < kMaxNamespaces) return true;
  const Identity keep{actor, std::string(text)};
  return !droppable_namespaces(s, &keep).empty() || oldest_ended_namespace(s, &keep).has_value();
}

namespace {

// The session id is hashed and compared as a digest, since the snapshot keeps no plain id here.
// Retirement is not looked at, so a retired namespace is returned like any other.
const ReceiptNamespace* session_namespace(const ManagerSnapshot& s, AgentId actor, std::string_view session_id) {
  const auto digits = json::fnv1a64_hex_digits(session_id);
  const std::string_view digest = json::digits_view(digits);
  for (const auto& ns : s.receipt_namespaces)
    if (ns.actor_id == actor && ns.provider_session_digest == digest) return &ns;
  return nullptr;
}

}  // namespace

std::optional<std::string> find_session_receipt_namespace(const ManagerSnapshot& s, AgentId actor,
                                                          std::string_view session_id) {
  if (const ReceiptNamespace* ns = session_namespace(s, actor, session_id)) return ns->namespace_;
  return std::nullopt;
}

bool has_session_receipt_namespace(const ManagerSnapshot& s, AgentId actor, std::string_view session_id) {
  return session_namespace(s, actor, session_id) != nullptr;
}

Outcome<std::string> ensure_session_receipt_namespace(ManagerSnapshot& s, AgentId actor,
                                                      std::string_view session_id) {
  if (auto found = find_session_receipt_namespace(s, actor, session_id)) return *found;
  if (!reclaim_namespace_room(s, nullptr)) {
    return std::unexpected(std::string("Receipt namespace capacity reached"));
  }
  // The id is taken only once there is room, so a refusal leaves the counter alone. The name has
  // 19 characters and a terminator, which fits the 24 bytes; id 255 gives ns-00000000000000ff.
  const std::uint64_t id = next_manager_id(s);
  char name[24];
  std::snprintf(name, sizeof name, "ns-%016llx", static_cast<unsigned long long>(id));
  s.receipt_namespaces.push_back({name, actor, false, fnv_digest_hex(session_id)});
  return std::string(name);
}

std::size_t remove_deliveries(ManagerSnapshot& s, const std::function<bool(const Delivery&)>& remove) {
  // Ids are gathered before anything is erased, so the predicate sees the list unchanged and runs
  // once per delivery. The ids also find the replies whose link must be cleared. The count
  // returned is of distinct ids.
  std::unordered_set<DeliveryId> removed;
  for (const auto& d : s.deliveries)
    if (remove(d)) removed.insert(d.id);
  if (removed.empty()) return 0;
  std::erase_if(s.deliveries, [&](const Delivery& d) { return removed.contains(d.id); });
  for (auto& d : s.deliveries) {
    if (d.reply_to_delivery_id && removed.contains(*d.reply_to_delivery_id)) d.reply_to_delivery_id.reset();
  }
  return removed.size();
}

void archive_completed_work(ManagerSnapshot& s, WorkspaceId workspace) {
  std::set<TaskId> keep;
  for (const auto& d : s.deliveries) {
    const bool open = is_live_delivery(d) || d.state == DeliveryState::Uncertain;
    if (open && d.task_id) keep.insert(*d.task_id);
  }
  for (const auto& m : s.managers)
    if (m.policy.objective_task_id) keep.insert(*m.policy.objective_task_id);
  for (const auto& t : s.tasks) {
    // Links of finished tasks count as well: if finished task 7 depends on finished task 5, then 5
    // is kept in this pass and can go only in a later one, once 7 is gone.
    keep.insert(t.dependencies.begin(), t.dependencies.end());
    if (t.parent_task_id) keep.insert(*t.parent_task_id);
  }
  // A task a worker launch is still reserved for must outlive the launch.
  for (const auto& t : s.tasks)
    if (has_reserved_launch(s.launches, t.id)) keep.insert(t.id);
  drop_archived_tasks(s.tasks, workspace, keep);
  std::set<TaskId> remaining;
  for (const auto& t : s.tasks) remaining.insert(t.id);
  keep_journals_of_tasks(s.task_step_journals, remaining);
  remove_deliveries(s, [&](const Delivery& d) { return d.workspace_id == workspace && settled(d.state); });
  drop_completed_launches(s.launches);
  // Hop counts of this workspace's chains that no longer have a delivery.
  std::unordered_set<std::string> live_chains;
  // Must follow the removal of deliveries above, or chains with only settled deliveries would
  // still look live.
  for (const auto& d : s.deliveries)
    if (d.workspace_id == workspace && d.correlation_id) live_chains.insert(peer_hop_key(workspace, *d.correlation_id));
  // The comma ends the number, so workspace 5 does not match the keys of workspace 51.
  const std::string prefix = "[" + std::to_string(workspace) + ",";
  std::erase_if(s.peer_hops, [&](const auto& entry) {
    return entry.first.starts_with(prefix) && !live_chains.contains(entry.first);
  });
}

std::string eviction_marker(std::string_view payload) {
  return std::string(kEvictionMarkerPrefix) + " original_bytes=" + std::to_string(payload.size()) +
         " digest=" + fnv_digest_hex(payload) + "]";
}

bool is_eviction_marker(std::string_view p) {
  if (!p.starts_with(kEvictionMarkerPrefix)) return false;
  p.remove_prefix(kEvictionMarkerPrefix.size());
  constexpr std::string_view bytes_key = " original_bytes=";
  if (!p.starts_with(bytes_key)) return false;
  p.remove_prefix(bytes_key.size());
  std::size_t digits = 0;
  while (digits < p.size() && p[digits] >= '0' && p[digits] <= '9') ++digits;
  // Twenty digits are enough for the largest 64-bit size. A leading zero is refused because
  // std::to_string writes none: "0" passes, "07" does not.
  if (digits == 0 || digits > 20 || (digits > 1 && p[0] == '0')) return false;
  p.remove_prefix(digits);
  constexpr std::string_view digest_key = " digest=";
  if (!p.starts_with(digest_key)) return false;
  p.remove_prefix(digest_key.size());
  // What is left must be the 16 digest digits and the closing bracket, with nothing after it.
  if (p.size() != 17 || p.back() != ']') return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void evict_delivery_payloads(ManagerSnapshot& s) {
  std::size_t kept = 0;
  for (auto it = s.deliveries.rbegin(); it != s.deliveries.rend(); ++it) {
    const DeliveryState state = it->state;
    if (!settled(state) && state != DeliveryState::Uncertain) continue;
    // Marking a marker again would replace the original size and digest with those of the marker
    // text.
    if (is_eviction_marker(it->payload)) continue;
    // With 500,000 bytes kept of 524,288, a payload of 24,288 stays and one of 24,289 is replaced.
    // A replaced payload adds nothing to kept, so a smaller, older one may still fit.
    if (it->payload.size() <= kFinishedPayloadBudget - std::min(kept, kFinishedPayloadBudget) &&
        kept <= kFinishedPayloadBudget) {
      kept += it->payload.size();
    } else {
      it->payload = eviction_marker(it->payload);
    }
  }
  if (s.deliveries.size() <= kMaxDeliveries) return;
  // The oldest settled deliveries beyond the bound; fewer when not enough are settled.
  std::size_t excess = s.deliveries.size() - kMaxDeliveries;
  std::unordered_set<DeliveryId> oldest;
  for (const auto& d : s.deliveries) {
    if (excess == 0) break;
    // An id seen twice lowers the excess once. With 4 too many and only 3 settled, 3 are removed
    // and the list stays one above the bound.
    if (settled(d.state) && oldest.insert(d.id).second) --excess;
  }
  remove_deliveries(s, [&](const Delivery& d) { return oldest.contains(d.id); });
}

}  // namespace kestrane::manager
