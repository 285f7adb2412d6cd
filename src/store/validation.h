// Whole-document rules of the settings document, and the consistency rules of
// one remote workspace binding. Validation runs before every save, at the end
// of the load-time repair and after every guarded store edit; it never changes
// the document. The first rule that fails decides the one fixed text returned,
// so the order of the rules is part of the behaviour.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "store/settings.h"

namespace kestrane::store {

// Limits of the settings document.
inline constexpr std::size_t kMaxSessionHistory = 64;
inline constexpr std::size_t kMaxAccounts = 32;
inline constexpr std::size_t kMaxWorkspaces = 128;
inline constexpr std::size_t kMaxLaunchProfiles = 64;
inline constexpr std::size_t kMaxRemoteBindings = 128;
inline constexpr std::size_t kMaxRoomsPerWorkspace = 64;
inline constexpr std::size_t kMinDesksPerRoom = 1;
inline constexpr std::size_t kMaxDesksPerRoom = 128;
inline constexpr std::size_t kMaxSavedAgents = 64;
inline constexpr std::size_t kMaxTasks = 500;

namespace validation_text {
inline constexpr std::string_view kSessionHistory = "Invalid recent provider-session references";
inline constexpr std::string_view kAccounts = "Invalid provider account metadata";
inline constexpr std::string_view kRecovery = "Invalid conversation recovery metadata";
inline constexpr std::string_view kRoomPlacement = "Invalid room placement";
inline constexpr std::string_view kVersionOrLimits =
    "Unsupported settings version, identity counter, or workspace/profile limit exceeded";
inline constexpr std::string_view kBindingLimit = "Remote workspace binding limit exceeded";
inline constexpr std::string_view kBindingMissingWorkspace =
    "Remote binding references a missing local workspace";
inline constexpr std::string_view kBindingMetadata = "remote binding metadata is invalid";
inline constexpr std::string_view kBindingDuplicated = "Remote workspace binding is duplicated";
inline constexpr std::string_view kWorkspaceRooms =
    "Workspace rooms require names and 1–128 seats (64 rooms maximum)";
inline constexpr std::string_view kWorkspaceNames = "Workspace names must be unique";
inline constexpr std::string_view kLaunchProfiles = "Invalid saved agent configuration";
inline constexpr std::string_view kSavedAgents = "Invalid saved conversations";
inline constexpr std::string_view kTasks = "Invalid task board or task limit exceeded";
inline constexpr std::string_view kIdentityCounter =
    "Identity counter must be greater than every committed ID";
}  // namespace validation_text

// Succeeds, or fails with exactly one of the texts above.
std::expected<void, std::string> validate_settings(const Settings& settings);

// The rules above that concern records changed in place, in their order and with their
// texts, for a change checked without the whole document: one workspace (its rooms,
// frames and name), one launch profile, or the saved agents with the recent sessions.
// What ties them to the rest of the document beyond their workspace and room indexes
// (identities unique across all records, the document's other limits) is left to
// validate_settings.
std::expected<void, std::string> validate_workspace_record(const Settings& settings, std::size_t workspace);
std::expected<void, std::string> validate_launch_profile_record(const Settings& settings, const LaunchProfile& profile);
std::expected<void, std::string> validate_saved_agent_records(const Settings& settings);

// Errors of remote workspace bindings. The store raises only MetadataInvalid
// and RevisionExhausted; the other variants serve the code that registers
// workspaces with the discovery service.
struct RemoteBindingError {
  struct IdentifierInvalid {
    std::string name;  // which identifier
    bool operator==(const IdentifierInvalid&) const = default;
  };
  struct LocalWorkspaceMissing {
    bool operator==(const LocalWorkspaceMissing&) const = default;
  };
  struct BindingMissing {
    bool operator==(const BindingMissing&) const = default;
  };
  struct RevisionConflict {
    std::uint64_t current = 0;
    bool operator==(const RevisionConflict&) const = default;
  };
  struct StateTransitionInvalid {
    bool operator==(const StateTransitionInvalid&) const = default;
  };
  struct RevisionExhausted {
    bool operator==(const RevisionExhausted&) const = default;
  };
  struct MetadataInvalid {
    bool operator==(const MetadataInvalid&) const = default;
  };

  std::variant<IdentifierInvalid, LocalWorkspaceMissing, BindingMissing, RevisionConflict,
               StateTransitionInvalid, RevisionExhausted, MetadataInvalid>
      detail;

  std::string message() const;
  bool operator==(const RemoteBindingError&) const = default;
};

// The rules of one binding stored under `key`: key and local id agree and are
// not 0, revisions are never 0, the remote id comes with the registration
// revision, and what each state requires of revision, remote id and issue.
std::expected<void, RemoteBindingError> check_binding_metadata(
    const RemoteWorkspaceBinding& binding, WorkspaceId key);

}  // namespace kestrane::store
