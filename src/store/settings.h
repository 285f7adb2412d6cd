// The settings document ("workspaces.json") as plain records: workspaces with
// their rooms and desks, provider accounts, launch profiles, saved agents,
// recent provider sessions, the task board, remote workspace bindings and the
// campus options. Everything here is data; the rules over it live in
// store/validation.h, store/operations.h and store/normalize.h, and the JSON
// form in store/settings_json.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"

namespace kestrane::store {

using AccountId = std::uint64_t;

// One enumeration with two spellings: the store's records use the capitalised
// names ("Codex"), the manager's records the lower-case ones ("codex").
enum class ProviderKind : std::uint8_t { Codex, Kiro, Cursor, OpenCode };

std::string_view provider_kind_label(ProviderKind k);  // "Codex", "OpenCode"
std::string_view provider_kind_id(ProviderKind k);     // "codex", "opencode"

enum class TaskState : std::uint8_t { Todo, Queued, Done };
std::string_view task_state_name(TaskState s);

enum class RemoteBindingState : std::uint8_t {
  RegistrationPending,
  Published,
  Unpublished,
  Conflict,
  RecoveryRequired,
};

enum class RemoteBindingIssue : std::uint8_t {
  AmbiguousResponse,
  ConflictingRegistration,
  ConflictingCompletion,
  DuplicateRemoteWorkspace,
  LocalIdentityMismatch,
};

std::string_view remote_binding_state_name(RemoteBindingState s);
std::string_view remote_binding_issue_name(RemoteBindingIssue i);

// A provider account. `api_key` only says that the account signs in with an
// API key; the key itself never appears in any document (it lives in the
// credential store).
struct ProviderAccount {
  bool api_key = false;
  AccountId id = 0;
  std::string name;
  ProviderKind provider = ProviderKind::Codex;
  bool operator==(const ProviderAccount&) const = default;
};

// Position (x, y), width and height of a room on the campus canvas.
using RoomFrame = std::array<float, 4>;

// Rooms are stored column-wise: groups[i], group_ids[i] and seats[i] describe
// room i. The reader accepts lists of different lengths; validation and the
// load-time repair deal with them.
struct Workspace {
  Graph collaboration;
  WorkspaceId id = 0;
  std::map<std::size_t, RoomFrame> room_frames;  // keyed by room index
  std::string name;
  std::string directory;
  std::vector<std::string> groups;
  std::vector<GroupId> group_ids;
  std::vector<std::size_t> seats;
  bool operator==(const Workspace&) const = default;
};

struct LaunchProfile {
  std::string name;
  std::size_t workspace = 0;  // index into Settings::workspaces
  std::size_t group = 0;      // room index in that workspace
  std::string executable;
  std::vector<std::string> args;
  bool operator==(const LaunchProfile&) const = default;
};

// State of a conversation's provider account switch.
struct AccountSwitch {
  std::optional<std::string> rollout_path;
  bool automatic = false;
  bool allow_paid = false;
  std::vector<AccountId> eligible;
  std::vector<AccountId> attempted;
  std::optional<std::string> previous_session;
  std::string handoff;  // empty when the switch created no handoff
  bool new_session_pending = false;
  bool operator==(const AccountSwitch&) const = default;
};

struct ConversationRuntime {
  bool startup_disabled = false;
  std::string reasoning_effort;    // empty: none chosen
  AccountSwitch account_switch;    // JSON key "switch"
  bool restore = false;
  std::string model;
  std::optional<AccountId> account_id;
  bool operator==(const ConversationRuntime&) const = default;
};

// A saved agent. `workspace` and `group` (positions) tie it to its place;
// `workspace_id` and `group_id` repeat the identities and are refreshed from
// the positions on every load.
struct ConversationProfile {
  ConversationRuntime runtime;
  AgentId agent_id = 0;
  WorkspaceId workspace_id = 0;
  GroupId group_id = 0;
  ProviderKind provider = ProviderKind::Codex;
  std::string name;
  std::uint64_t workspace = 0;
  std::uint64_t group = 0;
  std::string thread_id;
  bool allow_edits = false;
  bool coordination = false;
  bool operator==(const ConversationProfile&) const = default;
};

// One recent provider session. Its identity is (provider, account_id,
// session_id); see same_provider_session.
struct ProviderSessionRecord {
  ProviderKind provider = ProviderKind::Codex;
  std::optional<AccountId> account_id;
  std::string session_id;
  std::string label;
  WorkspaceId workspace_id = 0;
  std::string model;
  std::string reasoning_effort;
  std::optional<std::string> rollout_path;
  bool operator==(const ProviderSessionRecord&) const = default;
};

// A local task of the workspace task board (not a manager task).
struct Task {
  std::uint64_t id = 0;
  std::uint64_t workspace = 0;  // index into Settings::workspaces
  std::string title;
  std::string description;
  TaskState state = TaskState::Todo;
  std::optional<std::string> assignee;   // the saved agent's name
  std::optional<AgentId> assignee_id;    // the saved agent's agent_id
  bool operator==(const Task&) const = default;
};

// Link between a local workspace and its registration as a remote workspace.
struct RemoteWorkspaceBinding {
  WorkspaceId local_workspace_id = 0;
  std::string operation_id;
  std::string installation_id;
  std::string host_device_id;
  std::string product_principal_ref;
  std::optional<std::string> remote_workspace_id;
  std::optional<std::uint64_t> registration_revision;
  std::uint64_t local_revision = 1;
  RemoteBindingState state = RemoteBindingState::RegistrationPending;
  std::optional<RemoteBindingIssue> issue;
  bool operator==(const RemoteWorkspaceBinding&) const = default;
};

using Rgb = std::array<std::uint8_t, 3>;

// The whole settings document. Field order is the document's key order.
// Defaults are those of a stored document that leaves a key out (not the
// first-start document: see default_settings).
struct Settings {
  bool remote_administration = false;
  bool campus_reduced_motion = false;
  std::map<std::string, Rgb> campus_provider_colors;  // provider label -> colour
  std::vector<ProviderAccount> accounts;
  bool restore_agents = false;
  std::uint32_t version = 1;
  std::uint64_t next_identity = 1;  // next id for workspaces, rooms and agents
  std::vector<Workspace> workspaces;
  std::map<WorkspaceId, RemoteWorkspaceBinding> remote_workspace_bindings;
  std::vector<LaunchProfile> profiles;
  std::vector<ConversationProfile> conversations;
  std::vector<ProviderSessionRecord> session_history;  // oldest first
  std::vector<Task> tasks;
  bool operator==(const Settings&) const = default;
};

// The identity file ("profile.json") of an isolated candidate profile.
struct Identity {
  std::uint32_t version = 1;
  std::string id;    // 32 lowercase hexadecimal digits
  std::string root;  // the profile root the file was created for
  bool operator==(const Identity&) const = default;
};

// Same provider, same account (both absent or equal) and same session id.
bool same_provider_session(const ProviderSessionRecord& a, const ProviderSessionRecord& b);

}  // namespace kestrane::store
