// This computer's device identity: one Ed25519 key pair per profile, kept in the protected
// credential store under the slot "installation-device-identity" (kind Device) of the
// namespace "workspace-discovery-device-v1" (".p." and the candidate profile's id after it
// under a candidate profile). The key is made once, when the discovery worker first needs
// it and the slot is empty, and read back unchanged ever after; a save only ever creates
// the slot, so two creators never overwrite each other.
//
// A slot that cannot be read is never repaired: its exact bytes are kept so that the user
// can discard them (refused when the slot changed meanwhile), after which a new key is made.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/records.h"
#include "signin/credential_store.h"
#include "signin/runtime.h"

namespace kestrane::discovery {

enum class DeviceIdentityStoreError : std::uint8_t { PlatformFailure, NoLogonSession, Conflict, Unreadable, Invalid };
DeviceIdentityStoreError identity_error(signin::CredentialFailure failure);

inline constexpr std::string_view kDeviceNamespace = "workspace-discovery-device-v1";
inline constexpr std::string_view kDeviceKeyId = "installation-device-identity";

// The namespace of a profile: the base, or the base, ".p." and the candidate's id.
std::string device_identity_namespace(std::optional<std::string_view> candidate_id);

// Scheme 1 to 64 bytes of letters, digits, '-', '.', ':', '_'; each key 1 to 16384 bytes.
bool material_is_storable(const DeviceIdentityMaterial& material);
// A copy, field by field.
DeviceIdentityMaterial clone_device_identity(const DeviceIdentityMaterial& material);

class DeviceIdentityStore {
 public:
  explicit DeviceIdentityStore(std::shared_ptr<signin::CredentialStore> store) : store_(std::move(store)) {}

  // The stored material, none when the slot is empty. A slot whose content is not a
  // storable material is Unreadable or Invalid and its bytes are kept (unreadable()).
  std::expected<std::optional<DeviceIdentityMaterial>, DeviceIdentityStoreError> load();
  // Creates the slot with the material (revision 1); Conflict when it holds anything.
  std::expected<void, DeviceIdentityStoreError> save(const DeviceIdentityMaterial& material);
  // What the latest load found unreadable, if anything.
  const std::optional<signin::UnreadableCredential>& unreadable() const { return unreadable_; }
  // Removes the unreadable slot when it still holds exactly those bytes; Conflict otherwise.
  std::expected<void, DeviceIdentityStoreError> discard_unreadable();

 private:
  std::shared_ptr<signin::CredentialStore> store_;
  std::optional<signin::UnreadableCredential> unreadable_;
};

// Opens the store of this profile's namespace; Conflict when another process owns it.
using DeviceIdentityOpener = std::function<std::expected<std::shared_ptr<DeviceIdentityStore>, DeviceIdentityStoreError>()>;

// The opener over the profile's vault (the same one product sign-in uses).
DeviceIdentityOpener native_device_identity_opener(std::function<std::optional<signin::NativeVault>()> vault,
                                                   std::string name_space);

}  // namespace kestrane::discovery
