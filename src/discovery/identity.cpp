/*
 * Keeps the device's key material as one JSON record, wrapped in an envelope under a single fixed
 * key of the credential store. Loading and saving apply the same check, so material that fails it
 * is neither written nor handed out. A stored blob that can't be decoded or fails the check is
 * remembered by the load that met it, and only such a remembered blob can be discarded, so a load
 * has to come first. Store failures are reduced to the few kinds callers see.
 */
#include "discovery/identity.h"

#include "platform/thread.h"

namespace kestrane::discovery {
namespace {

// Allocated once and never freed, so the reference stays valid even while other static objects are
// being destroyed at exit.
const signin::CredentialKey& device_key() {
  static const auto* key = new signin::CredentialKey{std::string(kDeviceKeyId), signin::CredentialKind::Device};
  return *key;
}

bool scheme_is_valid(std::string_view scheme) {
  if (scheme.empty() || scheme.size() > 64) return false;
  for (char c : scheme) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Used for discards only; Unavailable leaves the switch and becomes PlatformFailure.
DeviceIdentityStoreError from_store_error(signin::CredentialStoreError e) {
  switch (e) {
    case signin::CredentialStoreError::Conflict: return DeviceIdentityStoreError::Conflict;
    case signin::CredentialStoreError::Corrupt: return DeviceIdentityStoreError::Unreadable;
    case signin::CredentialStoreError::Unavailable: break;
  }
  return DeviceIdentityStoreError::PlatformFailure;
}

}  // namespace

DeviceIdentityStoreError identity_error(signin::CredentialFailure failure) {
  using F = signin::CredentialFailure;
  switch (failure) {
    // A folder refused for what it is (a link, not private) is no other process's claim on it.
    case F::PlatformFailure:
    case F::LinkedFolder:
    case F::FolderOwner:
    case F::FolderMode:
    case F::FolderAcl:
    case F::NotAFolder: return DeviceIdentityStoreError::PlatformFailure;
    case F::NoLogonSession: return DeviceIdentityStoreError::NoLogonSession;
    case F::AlreadyOwned:
    case F::OwnershipUnavailable:
    case F::RevisionConflict: return DeviceIdentityStoreError::Conflict;
    case F::Unreadable: return DeviceIdentityStoreError::Unreadable;
    case F::InvalidName:
    case F::SizeOutOfRange: return DeviceIdentityStoreError::Invalid;
  }
  return DeviceIdentityStoreError::PlatformFailure;
}

// Without a candidate the name is kDeviceNamespace alone; with "abc" it gains ".p.abc", so the two
// identities are stored apart.
std::string device_identity_namespace(std::optional<std::string_view> candidate_id) {
  std::string name(kDeviceNamespace);
  if (candidate_id) name.append(".p.").append(*candidate_id);
  return name;
}

// Both limits are inclusive: a key of 16384 bytes passes, while an empty one or one of 16385
// fails.
bool material_is_storable(const DeviceIdentityMaterial& m) {
  auto sized = [](std::size_t n) { return n >= 1 && n <= 16384; };
  return scheme_is_valid(m.scheme) && sized(m.public_key.size()) && sized(m.private_key.bytes.size());
}

// Copies field by field, so a field added to the material must be added here too or the clone
// lacks it.
DeviceIdentityMaterial clone_device_identity(const DeviceIdentityMaterial& m) {
  DeviceIdentityMaterial copy;
  copy.scheme = m.scheme;
  copy.public_key = m.public_key;
  copy.private_key.bytes = m.private_key.bytes;
  return copy;
}

std::expected<std::optional<DeviceIdentityMaterial>, DeviceIdentityStoreError> DeviceIdentityStore::load() {
  // Cleared before the read, so that a later discard can't act on a blob from an earlier load,
  // even when this read fails.
  unreadable_.reset();
  auto raw = store_->read_raw_credential(device_key());
  if (!raw) return std::unexpected(identity_error(raw.error()));
  // Nothing stored is a success with an empty optional, not an error.
  if (!*raw) return std::optional<DeviceIdentityMaterial>();
  signin::RawBlob& blob = **raw;
  // Moves the blob out of raw, so each use must return at once.
  auto keep = [&](DeviceIdentityStoreError e) {
    unreadable_ = signin::UnreadableCredential{std::move(blob.target), std::move(blob.blob)};
    return std::unexpected(e);
  };
  auto envelope = signin::decode_envelope(blob.blob.view());
  if (!envelope) return keep(DeviceIdentityStoreError::Unreadable);
  auto material = json::read_json<DeviceIdentityMaterial>(envelope->secret.view());
  if (!material) return keep(DeviceIdentityStoreError::Unreadable);
  if (!material_is_storable(*material)) return keep(DeviceIdentityStoreError::Invalid);
  return std::optional<DeviceIdentityMaterial>(std::move(*material));
}

std::expected<void, DeviceIdentityStoreError> DeviceIdentityStore::save(const DeviceIdentityMaterial& material) {
  if (!material_is_storable(material)) return std::unexpected(DeviceIdentityStoreError::Invalid);
  auto text = json::write_json(material);
  if (!text) return std::unexpected(DeviceIdentityStoreError::Invalid);
  platform::SecretBytes secret(*text);
  // The text holds the private key, so it is wiped before the write, whose failure returns early.
  platform::wipe(*text);
  auto written = store_->write_envelope(device_key(), std::nullopt, 1, secret.view());
  if (!written) return std::unexpected(identity_error(written.error()));
  return {};
}

// Gives Conflict when no blob is remembered, as on a second call after success. A failed removal
// keeps the blob, so the call can be repeated.
std::expected<void, DeviceIdentityStoreError> DeviceIdentityStore::discard_unreadable() {
  if (!unreadable_) return std::unexpected(DeviceIdentityStoreError::Conflict);
  auto removed = store_->discard_unreadable(device_key(), *unreadable_);
  if (!removed) return std::unexpected(from_store_error(removed.error()));
  unreadable_.reset();
  return {};
}

// Nothing is opened here: each call of the returned opener asks for the vault again and makes a
// new store. An empty vault function counts as no vault.
DeviceIdentityOpener native_device_identity_opener(std::function<std::optional<signin::NativeVault>()> vault,
                                                   std::string name_space) {
  return [vault = std::move(vault),
          name_space = std::move(name_space)]() -> std::expected<std::shared_ptr<DeviceIdentityStore>, DeviceIdentityStoreError> {
    std::optional<signin::NativeVault> place = vault ? vault() : std::nullopt;
    if (!place) return std::unexpected(DeviceIdentityStoreError::PlatformFailure);
    auto store = signin::open_native_credential_store(name_space, std::move(place->vault), place->owner_folder);
    if (!store) return std::unexpected(identity_error(store.error()));
    return std::make_shared<DeviceIdentityStore>(std::move(*store));
  };
}

}  // namespace kestrane::discovery
