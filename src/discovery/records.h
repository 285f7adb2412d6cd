// The records of workspace discovery that are stored: the discovery journal
// "workspace-discovery.json" (the whole file, one entry per account with its enrolment,
// queued availability changes, workspace intents, presence and cached directory) and the
// device identity material kept as a protected credential. One declaration per record
// drives its readers and writers (json/record.h); the rules a journal must satisfy beyond
// its layout are checked by the journal (discovery/journal.h).
//
// Readers skip keys they do not declare; trailing array elements and keys that may be
// missing take the defaults of each record's table.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "platform/secret_bytes.h"

namespace kestrane::discovery {

// Counters and deadlines saturate here rather than wrap.
inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Whether a workspace's registration is to be present or withdrawn.
enum class DesiredState : std::uint8_t { present, absent };
// The presence of a device or workspace as the directory last listed it.
enum class CachedPresence : std::uint8_t { online, offline, revoked };

struct WorkspaceOperationIntent {
  std::string operation_id;
  std::string display_name;
  DesiredState desired_state = DesiredState::present;
  std::uint64_t local_revision = 0;
  std::optional<std::string> remote_workspace_id;
  std::optional<std::uint64_t> registration_revision;
  bool registration_state_checked = false;
  bool operator==(const WorkspaceOperationIntent&) const = default;
};

struct WorkspaceIntent {
  std::string operation_id;
  std::string display_name;
  DesiredState desired_state = DesiredState::present;
  std::uint64_t local_revision = 0;
  std::optional<std::uint64_t> confirmed_local_revision;
  std::optional<std::string> remote_workspace_id;
  std::optional<std::uint64_t> registration_revision;
  std::vector<WorkspaceOperationIntent> pending_operations;
  bool registration_state_checked = false;
  bool confirmed() const { return confirmed_local_revision == local_revision; }
  bool operator==(const WorkspaceIntent&) const = default;
};

struct EnrollmentIntent {
  std::string operation_id;
  std::string host_incarnation;
  std::optional<std::string> registration_id;
  std::optional<std::uint64_t> registration_revision;
  std::optional<bool> availability_enabled;
  std::optional<std::uint64_t> policy_revision;
  bool operator==(const EnrollmentIntent&) const = default;
};

struct PresenceIntent {
  std::string host_incarnation;
  std::string connection_id;
  std::uint64_t device_revision = 0;
  bool started = false;
  bool operator==(const PresenceIntent&) const = default;
};

struct AvailabilityPolicyIntent {
  std::string operation_id;
  std::uint64_t expected_policy_revision = 0;
  bool enabled = false;
  bool operator==(const AvailabilityPolicyIntent&) const = default;
};

struct CachedWorkspace {
  std::string row_key;
  std::string display_name;
  CachedPresence presence = CachedPresence::offline;
  bool operator==(const CachedWorkspace&) const = default;
};

struct CachedDevice {
  std::string row_key;
  std::string display_name;
  bool is_this_computer = false;
  CachedPresence presence = CachedPresence::offline;
  std::vector<CachedWorkspace> workspaces;
  bool operator==(const CachedDevice&) const = default;
};

struct DirectoryCache {
  std::uint64_t confirmed_at_epoch_seconds = 0;
  std::vector<CachedDevice> devices;
  bool operator==(const DirectoryCache&) const = default;
};

struct AccountJournal {
  bool availability_enabled = false;
  std::vector<AvailabilityPolicyIntent> availability_operations;
  std::optional<EnrollmentIntent> enrollment;
  std::map<std::uint64_t, WorkspaceIntent> workspaces;
  std::optional<PresenceIntent> presence;
  std::optional<DirectoryCache> directory_cache;
  bool operator==(const AccountJournal&) const = default;
};

struct DiscoveryJournal {
  std::uint32_t version = 1;
  std::uint64_t revision = 0;
  std::string installation_id;
  std::map<std::string, AccountJournal> accounts;
  bool operator==(const DiscoveryJournal&) const = default;
};

// Bytes of a secret written as a JSON array of byte values (0-255); every copy the reader
// makes is wiped.
struct SecretByteArray {
  platform::SecretBytes bytes;
  bool operator==(const SecretByteArray&) const = default;
};

// This installation's device key: the scheme, the public key and the private key (for
// "ed25519-pkcs8-v1" the 32-byte Ed25519 public key and the PKCS#8 document).
struct DeviceIdentityMaterial {
  std::string scheme;
  std::vector<std::uint8_t> public_key;
  SecretByteArray private_key;
  bool operator==(const DeviceIdentityMaterial&) const = default;
};
inline constexpr std::string_view kEd25519Scheme = "ed25519-pkcs8-v1";

// The journal's file name, beside "workspaces.json".
inline constexpr std::string_view kJournalFileName = "workspace-discovery.json";

}  // namespace kestrane::discovery

template <>
struct kestrane::json::Enum<kestrane::discovery::DesiredState> {
  static constexpr std::array<std::string_view, 2> names{"present", "absent"};
};
template <>
struct kestrane::json::Enum<kestrane::discovery::CachedPresence> {
  static constexpr std::array<std::string_view, 3> names{"online", "offline", "revoked"};
};

template <>
struct kestrane::json::Codec<kestrane::discovery::SecretByteArray> {
  using V = kestrane::discovery::SecretByteArray;
  static bool read(TextReader& r, V& out, const FieldOptions& o) {
    std::vector<std::uint8_t> bytes;
    const bool ok = Codec<std::vector<std::uint8_t>>::read(r, bytes, o);
    if (ok) out.bytes.assign(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    platform::wipe(bytes);
    return ok;
  }
  static bool read(Content&& c, V& out, ContentContext& ctx, const FieldOptions& o) {
    std::vector<std::uint8_t> bytes;
    const bool ok = Codec<std::vector<std::uint8_t>>::read(std::move(c), bytes, ctx, o);
    if (ok) out.bytes.assign(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    platform::wipe(bytes);
    return ok;
  }
  static bool write(TextWriter& w, const V& v, const FieldOptions&) {
    w.begin_array();
    bool first = true;
    for (char b : v.bytes.view()) {
      w.element(first);
      w.u64(static_cast<unsigned char>(b));
    }
    w.end_array(first);
    return true;
  }
  static bool to_value(const V&, Value&, Error& e, const FieldOptions&) {
    e.message = "a secret is not written as a value";
    return false;
  }
};

template <>
struct kestrane::json::Record<kestrane::discovery::DeviceIdentityMaterial> {
  using R = kestrane::discovery::DeviceIdentityMaterial;
  static constexpr std::string_view name = "DeviceIdentityMaterial";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::scheme>("scheme"), field<&R::public_key>("public_key"),
                                            field<&R::private_key>("private_key")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::WorkspaceOperationIntent> {
  using R = kestrane::discovery::WorkspaceOperationIntent;
  static constexpr std::string_view name = "WorkspaceOperationIntent";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&R::operation_id>("operation_id"),
      field<&R::display_name>("display_name"),
      field<&R::desired_state>("desired_state"),
      field<&R::local_revision>("local_revision"),
      field<&R::remote_workspace_id>("remote_workspace_id", optional_defaulted),
      field<&R::registration_revision>("registration_revision", optional_defaulted),
      field<&R::registration_state_checked>("registration_state_checked", defaulted)};
};

template <>
struct kestrane::json::Record<kestrane::discovery::WorkspaceIntent> {
  using R = kestrane::discovery::WorkspaceIntent;
  static constexpr std::string_view name = "WorkspaceIntent";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&R::operation_id>("operation_id"),
      field<&R::display_name>("display_name"),
      field<&R::desired_state>("desired_state"),
      field<&R::local_revision>("local_revision"),
      field<&R::confirmed_local_revision>("confirmed_local_revision", optional_defaulted),
      field<&R::remote_workspace_id>("remote_workspace_id", optional_defaulted),
      field<&R::registration_revision>("registration_revision", optional_defaulted),
      field<&R::pending_operations>("pending_operations", defaulted),
      field<&R::registration_state_checked>("registration_state_checked", defaulted)};
};

template <>
struct kestrane::json::Record<kestrane::discovery::EnrollmentIntent> {
  using R = kestrane::discovery::EnrollmentIntent;
  static constexpr std::string_view name = "EnrollmentIntent";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&R::operation_id>("operation_id"),
      field<&R::host_incarnation>("host_incarnation"),
      field<&R::registration_id>("registration_id", optional_defaulted),
      field<&R::registration_revision>("registration_revision", optional_defaulted),
      field<&R::availability_enabled>("availability_enabled", optional_defaulted),
      field<&R::policy_revision>("policy_revision", optional_defaulted)};
};

template <>
struct kestrane::json::Record<kestrane::discovery::PresenceIntent> {
  using R = kestrane::discovery::PresenceIntent;
  static constexpr std::string_view name = "PresenceIntent";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::host_incarnation>("host_incarnation"),
                                            field<&R::connection_id>("connection_id"),
                                            field<&R::device_revision>("device_revision"),
                                            field<&R::started>("started", defaulted)};
};

template <>
struct kestrane::json::Record<kestrane::discovery::AvailabilityPolicyIntent> {
  using R = kestrane::discovery::AvailabilityPolicyIntent;
  static constexpr std::string_view name = "AvailabilityPolicyIntent";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::operation_id>("operation_id"),
                                            field<&R::expected_policy_revision>("expected_policy_revision"),
                                            field<&R::enabled>("enabled")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::CachedWorkspace> {
  using R = kestrane::discovery::CachedWorkspace;
  static constexpr std::string_view name = "CachedWorkspace";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::row_key>("row_key"), field<&R::display_name>("display_name"),
                                            field<&R::presence>("presence")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::CachedDevice> {
  using R = kestrane::discovery::CachedDevice;
  static constexpr std::string_view name = "CachedDevice";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&R::row_key>("row_key"), field<&R::display_name>("display_name"),
      field<&R::is_this_computer>("is_this_computer"), field<&R::presence>("presence"),
      field<&R::workspaces>("workspaces")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::DirectoryCache> {
  using R = kestrane::discovery::DirectoryCache;
  static constexpr std::string_view name = "DirectoryCache";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&R::confirmed_at_epoch_seconds>("confirmed_at_epoch_seconds"), field<&R::devices>("devices")};
};

template <>
struct kestrane::json::Record<kestrane::discovery::AccountJournal> {
  using R = kestrane::discovery::AccountJournal;
  static constexpr std::string_view name = "AccountJournal";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{
      field<&R::availability_enabled>("availability_enabled", defaulted),
      field<&R::availability_operations>("availability_operations", defaulted),
      field<&R::enrollment>("enrollment", optional_defaulted),
      field<&R::workspaces>("workspaces", defaulted),
      field<&R::presence>("presence", optional_defaulted),
      field<&R::directory_cache>("directory_cache", optional_defaulted)};
};

template <>
struct kestrane::json::Record<kestrane::discovery::DiscoveryJournal> {
  using R = kestrane::discovery::DiscoveryJournal;
  static constexpr std::string_view name = "DiscoveryJournal";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields = Fields{field<&R::version>("version"), field<&R::revision>("revision"),
                                            field<&R::installation_id>("installation_id"),
                                            field<&R::accounts>("accounts", defaulted)};
};
