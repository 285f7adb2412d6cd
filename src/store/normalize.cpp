/*
 * Repairs the identities in a settings document and brings its conversations into the session
 * history. normalize_settings raises a counter above the ids in use, then gives new ones to
 * workspaces, rooms and agents whose id is zero or already taken, tracking them in one shared set.
 * Conversations refer to their workspace and room by index, so the ids they carry are rewritten
 * from the repaired ones. Task assignees and duplicate remote bindings follow, and validation runs
 * last on the result.
 */
#include "store/normalize.h"

#include <limits>
#include <map>
#include <set>
#include <vector>

#include "store/operations.h"
#include "store/text.h"
#include "store/validation.h"

namespace kestrane::store {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Stays at the maximum instead of wrapping to 0, the value the repairs treat as a missing id.
std::uint64_t saturating_increment(std::uint64_t v) { return v == kMax ? v : v + 1; }

// Hands out ids during the repair; ends as the new identity counter.
struct Counter {
  std::uint64_t m;
  std::uint64_t take() {
    const std::uint64_t v = m;
    m = saturating_increment(m);
    return v;
  }
  void floor_above(std::uint64_t id) {
    if (id != 0) m = std::max(m, saturating_increment(id));
  }
};

// Must run before the first take(): with a counter of 1, a workspace 5 and an agent 9 it ends at
// 10, so new ids start clear of those that stand later in the document.
void floor_counter(const Settings& s, Counter& counter) {
  for (const auto& a : s.accounts) {
    // Account ids take no other part in identities, but the counter stays above them.
    counter.m = std::max(counter.m, saturating_increment(a.id));
  }
  for (const auto& w : s.workspaces) {
    counter.floor_above(w.id);
    for (GroupId g : w.group_ids) counter.floor_above(g);
  }
  for (const auto& c : s.conversations) counter.floor_above(c.agent_id);
}

// The first holder of an id keeps it. Each workspace is followed by its own rooms, so a room of
// the first workspace that shares its id with the second workspace keeps it and the second
// workspace is renumbered.
void repair_workspaces(Settings& s, Counter& counter, std::set<std::uint64_t>& used,
                       bool& changed) {
  for (Workspace& w : s.workspaces) {
    const std::size_t rooms = w.groups.size();
    if (w.seats.empty()) {
      // Documents from before desk counts: not a change on its own.
      w.seats.assign(rooms, 4);
      // Three rooms get 4, 4 and 6. An odd count is at least one, so back() has an element.
      if (rooms % 2 == 1) w.seats.back() = 6;
    }
    if (w.id == 0 || used.contains(w.id)) {
      w.id = counter.take();
      changed = true;
    }
    used.insert(w.id);
    // Ids pair with rooms by position, so when the counts differ the whole list is replaced rather
    // than padded or cut.
    if (w.group_ids.size() != rooms) {
      w.group_ids.clear();
      changed = true;
      while (w.group_ids.size() < rooms) w.group_ids.push_back(counter.take());
    }
    for (GroupId& g : w.group_ids) {
      if (g == 0 || used.contains(g)) {
        g = counter.take();
        changed = true;
      }
      used.insert(g);
    }
  }
}

std::expected<void, std::string> repair_agents(Settings& s, Counter& counter,
                                               std::set<std::uint64_t>& used, bool& changed) {
  for (ConversationProfile& c : s.conversations) {
    // The indexes decide and the stored ids follow them, which is why the workspaces must have
    // been repaired first. An index out of range ends the repair with an error, and changes
    // already made stay in s.
    if (c.workspace >= s.workspaces.size())
      return std::unexpected(std::string(kLegacyMissingWorkspace));
    const Workspace& w = s.workspaces[c.workspace];
    if (c.group >= w.group_ids.size()) return std::unexpected(std::string(kLegacyMissingGroup));
    if (c.workspace_id != w.id) {
      c.workspace_id = w.id;
      changed = true;
    }
    if (c.group_id != w.group_ids[c.group]) {
      c.group_id = w.group_ids[c.group];
      changed = true;
    }
    if (c.agent_id == 0 || used.contains(c.agent_id)) {
      c.agent_id = counter.take();
      changed = true;
    }
    used.insert(c.agent_id);
  }
  return {};
}

void assign_tasks_by_name(Settings& s, bool& changed) {
  for (Task& t : s.tasks) {
    if (t.assignee_id || !t.assignee) continue;
    const ConversationProfile* match = nullptr;
    std::size_t matches = 0;
    for (const auto& c : s.conversations) {
      if (c.workspace == t.workspace && c.name == *t.assignee) {
        match = &c;
        ++matches;
      }
    }
    // A name shared by two agents of the workspace, or held by none, leaves the task as it is
    // instead of guessing.
    if (matches == 1) {
      t.assignee_id = match->agent_id;
      changed = true;
    }
  }
}

std::expected<void, std::string> mark_duplicate_bindings(Settings& s, bool& changed) {
  const std::string invalid(validation_text::kBindingMetadata);
  auto& bindings = s.remote_workspace_bindings;
  if (bindings.size() > kMaxRemoteBindings) return std::unexpected(invalid);
  std::set<WorkspaceId> workspace_ids;
  for (const auto& w : s.workspaces) workspace_ids.insert(w.id);
  // Ordered by remote id, each group in ascending key order (the map's order).
  std::map<std::string, std::vector<WorkspaceId>> by_remote;
  for (const auto& [key, b] : bindings) {
    if (!workspace_ids.contains(key) || b.local_workspace_id != key)
      return std::unexpected(invalid);
    // Bindings already in conflict are left out, so a second run does not raise their revision
    // again.
    if (b.state != RemoteBindingState::Conflict && b.remote_workspace_id)
      by_remote[*b.remote_workspace_id].push_back(key);
  }
  const std::vector<WorkspaceId> duplicates = ids_under_shared_keys(std::move(by_remote));
  for (WorkspaceId key : duplicates) {
    // Each duplicate's revision is tested before the first edit, so an exhausted one is reported
    // without marking part of the group, and the increment below cannot wrap.
    if (bindings.at(key).local_revision == kMax)
      return std::unexpected(RemoteBindingError{RemoteBindingError::RevisionExhausted{}}.message());
  }
  for (WorkspaceId key : duplicates) {
    auto& b = bindings.at(key);
    b.local_revision += 1;
    b.state = RemoteBindingState::Conflict;
    b.issue = RemoteBindingIssue::DuplicateRemoteWorkspace;
  }
  if (!duplicates.empty()) changed = true;
  return {};
}

// Whether a record passes the history's per-record rules, so that importing it
// cannot make the next save fail.
bool committable(const ProviderSessionRecord& r) {
  return !is_blank(r.session_id) && r.session_id.size() <= 4096 && r.label.size() <= 200 &&
         r.model.size() <= 512 && r.reasoning_effort.size() <= 128 &&
         (!r.rollout_path || r.rollout_path->size() <= 8192);
}

}  // namespace

std::expected<bool, std::string> normalize_settings(Settings& s) {
  bool changed = false;
  Counter counter{s.next_identity == 0 ? 1 : s.next_identity};
  floor_counter(s, counter);

  std::set<std::uint64_t> used;
  repair_workspaces(s, counter, used, changed);
  if (auto ok = repair_agents(s, counter, used, changed); !ok) return std::unexpected(ok.error());
  assign_tasks_by_name(s, changed);
  if (auto ok = mark_duplicate_bindings(s, changed); !ok) return std::unexpected(ok.error());

  if (counter.m != s.next_identity) {
    s.next_identity = counter.m;
    changed = true;
  }
  if (auto valid = validate_settings(s); !valid) return std::unexpected(valid.error());
  return changed;
}

std::vector<std::uint64_t> ids_under_shared_keys(std::map<std::string, std::vector<std::uint64_t>> lists) {
  std::vector<std::uint64_t> out;
  for (auto& [key, ids] : lists) {
    if (ids.size() >= 2) out.insert(out.end(), ids.begin(), ids.end());
  }
  return out;
}

bool import_legacy_sessions(Settings& s) {
  bool added = false;
  for (const auto& c : s.conversations) {
    ProviderSessionRecord r;
    r.provider = c.provider;
    r.account_id = c.runtime.account_id;
    r.session_id = c.thread_id;
    r.label = c.name;
    r.workspace_id = c.workspace_id;
    r.model = c.runtime.model;
    r.reasoning_effort = c.runtime.reasoning_effort;
    r.rollout_path = c.runtime.account_switch.rollout_path;
    if (!committable(r)) continue;
    bool present = false;
    for (const auto& stored : s.session_history) present = present || same_provider_session(stored, r);
    if (present) continue;
    // The call stands left of || so that it runs for each new record; the other way round, the
    // first success would stop later ones from being recorded.
    added = record_provider_session(s, std::move(r)) || added;
  }
  return added;
}

}  // namespace kestrane::store
