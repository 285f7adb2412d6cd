/*
 * Checks a settings document rule by rule and answers with one fixed text for the first rule that
 * fails. Later steps of validate_settings lean on earlier ones: launch profiles and saved agents
 * index into workspaces whose rooms have passed, and tasks look up agents already accepted. One
 * identity set grows through workspaces, rooms and agents and is finally compared with the
 * next_identity counter. The record validators apply the same predicates to part of the document.
 */
#include "store/validation.h"

#include <cmath>
#include <fmt/format.h>
#include <set>
#include <unordered_map>

#include "store/text.h"
#include "text/refusal.h"

namespace kestrane::store {
namespace {

using Result = std::expected<void, std::string>;
using text::refusal;

// Sizes are in bytes and the limits are inclusive: a session id of 4096 bytes passes, 4097 does
// not. Repeated ids are not refused, and an empty label, model or effort passes.
bool sessions_ok(const Settings& s) {
  if (s.session_history.size() > kMaxSessionHistory) return false;
  for (const auto& r : s.session_history) {
    if (is_blank(r.session_id) || r.session_id.size() > 4096) return false;
    if (r.label.size() > 200 || r.model.size() > 512 || r.reasoning_effort.size() > 128)
      return false;
    if (r.rollout_path && r.rollout_path->size() > 8192) return false;
  }
  return true;
}

// Account ids must be unique among themselves only; they stay out of the shared identity set, so
// an account may carry the same number as a workspace.
bool accounts_ok(const Settings& s) {
  if (s.accounts.size() > kMaxAccounts) return false;
  std::set<AccountId> seen;
  for (const auto& a : s.accounts) {
    if (a.id == 0 || !seen.insert(a.id).second) return false;
    if (is_blank(a.name) || a.name.size() > 320) return false;
  }
  return true;
}

bool recovery_ok(const ConversationProfile& c) {
  const auto& sw = c.runtime.account_switch;
  return c.runtime.model.size() <= 512 && sw.handoff.size() <= 32768 && sw.eligible.size() <= 32 &&
         sw.attempted.size() <= 32;
}

bool recovery_ok(const Settings& s) {
  for (const auto& c : s.conversations)
    if (!recovery_ok(c)) return false;
  return true;
}

// Frames are keyed by room position, so with 2 rooms the keys 0 and 1 are accepted. A room without
// a frame passes.
bool frames_ok(const Workspace& w) {
  for (const auto& [index, frame] : w.room_frames) {
    if (index >= w.groups.size()) return false;
    for (float v : frame) {
      // The finite test is needed for NaN, which compares false with everything and would pass the
      // range test.
      if (!std::isfinite(v) || std::fabs(v) > 100000.0f) return false;
    }
    if (frame[2] < 300.0f || frame[3] < 250.0f) return false;
  }
  return true;
}

bool frames_ok(const Settings& s) {
  for (const auto& w : s.workspaces)
    if (!frames_ok(w)) return false;
  return true;
}

bool is_registered(RemoteBindingState state) {
  return state == RemoteBindingState::Published || state == RemoteBindingState::Unpublished;
}

// Adds the workspace id and its room ids to identities as it goes, so an id met earlier, in this
// workspace or a previous one, is refused. Ids added before a failure stay in the set; the callers
// return at once and drop it.
bool rooms_ok(const Workspace& w, std::set<std::uint64_t>& identities) {
  if (w.id == 0 || !identities.insert(w.id).second) return false;
  if (is_blank(w.name)) return false;
  const std::size_t rooms = w.groups.size();
  if (rooms < 1 || rooms > kMaxRoomsPerWorkspace) return false;
  for (const auto& name : w.groups) {
    if (is_blank(name)) return false;
  }
  // groups, group_ids and seats are parallel: position i in each describes the same room, so their
  // lengths must agree.
  if (w.group_ids.size() != rooms) return false;
  for (GroupId id : w.group_ids) {
    if (id == 0 || !identities.insert(id).second) return false;
  }
  if (w.seats.size() != rooms) return false;
  for (std::size_t desks : w.seats) {
    if (desks < kMinDesksPerRoom || desks > kMaxDesksPerRoom) return false;
  }
  return true;
}

// The workspace test comes first because the second operand indexes with it.
bool room_index_ok(const Settings& s, std::size_t workspace, std::size_t group) {
  return workspace < s.workspaces.size() && group < s.workspaces[workspace].groups.size();
}

bool launch_profile_ok(const Settings& s, const LaunchProfile& p) {
  return !is_blank(p.name) && !is_blank(p.executable) && p.args.size() <= 256 && room_index_ok(s, p.workspace, p.group);
}

// A saved agent's own fields and its place; its identity is checked by the caller.
bool saved_agent_ok(const Settings& s, const ConversationProfile& c) {
  if (is_blank(c.name) || c.thread_id.size() > 200 || c.agent_id == 0) return false;
  if (!room_index_ok(s, c.workspace, c.group)) return false;
  // Positions and ids must name the same room: with group_ids {5, 6}, an agent with group 1 needs
  // group_id 6. Reordering rooms without updating their agents therefore fails here.
  const Workspace& w = s.workspaces[c.workspace];
  // Rule 8a has made group_ids as long as groups.
  return c.workspace_id == w.id && c.group_id == w.group_ids[c.group];
}

}  // namespace

std::string RemoteBindingError::message() const {
  struct Visitor {
    std::string operator()(const IdentifierInvalid& e) const {
      return fmt::format("invalid {} identifier", e.name);
    }
    std::string operator()(const LocalWorkspaceMissing&) const {
      return "local workspace does not exist";
    }
    std::string operator()(const BindingMissing&) const {
      return "remote workspace binding does not exist";
    }
    std::string operator()(const RevisionConflict& e) const {
      return fmt::format("remote binding revision conflict (current {})", e.current);
    }
    std::string operator()(const StateTransitionInvalid&) const {
      return "remote binding state transition is invalid";
    }
    std::string operator()(const RevisionExhausted&) const {
      return "remote binding revision is exhausted";
    }
    std::string operator()(const MetadataInvalid&) const {
      return std::string(validation_text::kBindingMetadata);
    }
  };
  return std::visit(Visitor{}, detail);
}

std::expected<void, RemoteBindingError> check_binding_metadata(
    const RemoteWorkspaceBinding& b, WorkspaceId key) {
  const auto invalid = std::unexpected(RemoteBindingError{RemoteBindingError::MetadataInvalid{}});
  if (key == 0 || b.local_workspace_id != key || b.local_revision == 0) return invalid;
  if (b.registration_revision && *b.registration_revision == 0) return invalid;
  // Both or neither: a remote id without a registration revision is refused in every state,
  // Conflict and RecoveryRequired included.
  if (b.remote_workspace_id.has_value() != b.registration_revision.has_value()) return invalid;
  switch (b.state) {
    case RemoteBindingState::Published:
    case RemoteBindingState::Unpublished:
      if (!b.registration_revision || !b.remote_workspace_id || b.issue) return invalid;
      break;
    // These states need an issue but may or may not carry a remote id and its revision, so the
    // pair is left free.
    case RemoteBindingState::Conflict:
    case RemoteBindingState::RecoveryRequired:
      if (!b.issue) return invalid;
      break;
    case RemoteBindingState::RegistrationPending:
      if (b.registration_revision || b.remote_workspace_id || b.issue) return invalid;
      break;
  }
  return {};
}

std::expected<void, std::string> validate_settings(const Settings& s) {
  namespace text = validation_text;

  if (!sessions_ok(s)) return refusal(text::kSessionHistory);
  if (!accounts_ok(s)) return refusal(text::kAccounts);
  if (!recovery_ok(s)) return refusal(text::kRecovery);
  if (!frames_ok(s)) return refusal(text::kRoomPlacement);

  if (s.version != 1 || s.next_identity == 0 || s.workspaces.empty() ||
      s.workspaces.size() > kMaxWorkspaces || s.profiles.size() > kMaxLaunchProfiles)
    return refusal(text::kVersionOrLimits);

  if (s.remote_workspace_bindings.size() > kMaxRemoteBindings) return refusal(text::kBindingLimit);
  {
    // Only the presence of a key is asked here. emplace keeps the first of two workspaces with one
    // id; rooms_ok refuses the repeat further down.
    std::unordered_map<WorkspaceId, const Workspace*> by_id;
    for (const auto& w : s.workspaces) by_id.emplace(w.id, &w);
    std::set<std::string> registered_remote_ids;
    for (const auto& [key, binding] : s.remote_workspace_bindings) {
      if (!by_id.contains(key)) return refusal(text::kBindingMissingWorkspace);
      if (!check_binding_metadata(binding, key)) return refusal(text::kBindingMetadata);
      // Bindings in the other states are not compared, so a Conflict binding may repeat the remote
      // id of a Published one.
      if (is_registered(binding.state)) {
        // check_binding_metadata guarantees the remote id of a registered binding.
        if (!registered_remote_ids.insert(*binding.remote_workspace_id).second)
          return refusal(text::kBindingDuplicated);
      }
    }
  }

  // Workspace, room and saved-agent ids share one identity set.
  std::set<std::uint64_t> identities;
  {
    std::set<std::string_view> names;
    for (const auto& w : s.workspaces) {
      if (!rooms_ok(w, identities)) return refusal(text::kWorkspaceRooms);
      if (!names.insert(w.name).second) return refusal(text::kWorkspaceNames);
    }
  }

  for (const auto& p : s.profiles)
    if (!launch_profile_ok(s, p)) return refusal(text::kLaunchProfiles);

  if (s.conversations.size() > kMaxSavedAgents) return refusal(text::kSavedAgents);
  // Kept apart from identities because a task's assignee must be an agent; a room id found in
  // identities would not do.
  std::set<AgentId> agent_ids;
  for (const auto& c : s.conversations) {
    if (!saved_agent_ok(s, c) || !identities.insert(c.agent_id).second) return refusal(text::kSavedAgents);
    agent_ids.insert(c.agent_id);
  }

  if (s.tasks.size() > kMaxTasks) return refusal(text::kTasks);
  for (const auto& t : s.tasks) {
    if (t.workspace >= s.workspaces.size() || is_blank(t.title) || t.title.size() > 200 ||
        t.description.size() > 16384)
      return refusal(text::kTasks);
    // A task without an assignee passes, and an assignee may belong to another workspace than the
    // task.
    if (t.assignee_id && !agent_ids.contains(*t.assignee_id)) return refusal(text::kTasks);
  }

  // The set is ordered, so rbegin is the largest id in use. With ids 1, 2 and 7, a counter of 7 is
  // refused and 8 passes.
  if (!identities.empty() && *identities.rbegin() >= s.next_identity)
    return refusal(text::kIdentityCounter);
  return {};
}

std::expected<void, std::string> validate_workspace_record(const Settings& s, std::size_t workspace) {
  namespace text = validation_text;
  if (workspace >= s.workspaces.size()) return refusal(text::kVersionOrLimits);
  const Workspace& w = s.workspaces[workspace];
  if (!frames_ok(w)) return refusal(text::kRoomPlacement);
  // Its own identities; those of the other workspaces are not looked at again.
  std::set<std::uint64_t> identities;
  if (!rooms_ok(w, identities)) return refusal(text::kWorkspaceRooms);
  for (std::size_t i = 0; i < s.workspaces.size(); ++i)
    if (i != workspace && s.workspaces[i].name == w.name) return refusal(text::kWorkspaceNames);
  return {};
}

// The profile is passed separately and need not be in s.profiles; s supplies the workspaces its
// room index is checked against.
std::expected<void, std::string> validate_launch_profile_record(const Settings& s, const LaunchProfile& profile) {
  if (!launch_profile_ok(s, profile)) return refusal(validation_text::kLaunchProfiles);
  return {};
}

// Relies on rooms already checked, since saved_agent_ok reads group_ids by room position. Agent
// ids are compared among themselves only: one equal to a room id passes here and is refused by
// validate_settings.
std::expected<void, std::string> validate_saved_agent_records(const Settings& s) {
  namespace text = validation_text;
  if (!sessions_ok(s)) return refusal(text::kSessionHistory);
  if (!recovery_ok(s)) return refusal(text::kRecovery);
  if (s.conversations.size() > kMaxSavedAgents) return refusal(text::kSavedAgents);
  std::set<AgentId> agent_ids;
  for (const auto& c : s.conversations)
    if (!saved_agent_ok(s, c) || !agent_ids.insert(c.agent_id).second) return refusal(text::kSavedAgents);
  return {};
}

}  // namespace kestrane::store
