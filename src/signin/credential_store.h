// The protected credential store of product sign-in (and, later, of the device identity):
// small secrets kept under a revision, so every change is a compare-and-swap and a stale
// writer is refused instead of overwriting newer state.
//
// Each slot is one blob in a platform::SecretVault under the target name
// "Vantorell.Kestrane.credential.v2." + hex(namespace) + "." + kind word + "." + hex(key id),
// holding the binary envelope "VTCR", version 1, the revision (8 bytes, big-endian) and the
// secret. The JSON envelope form is still read.
//
// Two stores share one implementation: the native store on the profile's vault (the system
// keyring, or owner-only files when no Secret Service answers) with an owner mark held for
// its life, so one process of this user owns a namespace; and the session store on a vault
// in memory. Every trait operation holds the store's lock from its first read to its last
// write; vault calls may wait on the keyring for seconds, so use the store on workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/credential_vault.h"
#include "platform/fs.h"
#include "platform/secret_bytes.h"
#include "signin/config.h"
#include "signin/records.h"

namespace kestrane::signin {

enum class CredentialKind { Product, Device, Provider, Rerari, Voice };
std::string_view credential_kind_word(CredentialKind kind);

struct CredentialKey {
    std::string id;
    CredentialKind kind = CredentialKind::Product;
};

// Failures below the trait, each with the error it becomes there.
enum class CredentialFailure {
    InvalidName,           // Unavailable
    SizeOutOfRange,        // Unavailable
    AlreadyOwned,          // Conflict
    OwnershipUnavailable,  // Unavailable
    LinkedFolder,          // Unavailable: the owner-only folder is reached through a symbolic link
    FolderOwner,           // Unavailable: the owner-only folder belongs to another user
    FolderMode,            // Unavailable: its permissions are other than exactly 0700
    FolderAcl,             // Unavailable: it carries an access-control list
    NotAFolder,            // Unavailable: something other than a folder stands at its path
    RevisionConflict,      // Conflict
    NoLogonSession,        // Unavailable: the keyring is locked
    PlatformFailure,       // Unavailable: the vault failed or did not answer
    Unreadable,            // Corrupt
};

// Whether the failure is the owner-only folder refused for what it is (a link on its way,
// another owner, its mode, an ACL, not a folder), which no other process causes.
bool is_folder_refusal(CredentialFailure failure);

enum class CredentialStoreError { Unavailable, Conflict, Corrupt };
CredentialStoreError at_trait(CredentialFailure failure);

inline constexpr std::string_view kEnvelopeMagic = "VTCR";
inline constexpr std::size_t kMaxEnvelopeSecret = 65536;
inline constexpr std::size_t kMaxEnvelopeBlob = 131072;

struct StoredEnvelope {
    platform::SecretBytes secret;
    std::uint64_t revision = 0;
};

// What was observed in a slot that could not be read: its target name and exact bytes
// (wiped when released).
struct UnreadableCredential {
    std::string target;
    platform::SecretBytes raw;
};

struct RawFound {
    ProductCredentialRecord record;
};
struct RawMissing {};
struct RawUnreadable {
    UnreadableCredential observed;
};
struct RawFailed {
    CredentialStoreError error;
};
using RawCredentialLoad = std::variant<RawFound, RawMissing, RawUnreadable, RawFailed>;

struct Persistence {
    bool native_persistent = false;
    bool session_only = false;
    bool operator==(const Persistence&) const = default;
};

// 1 to 64 bytes of ASCII letters, digits, '-', '.', ':' and '_'.
bool valid_credential_namespace(std::string_view name);
// Two lowercase hexadecimal digits per byte.
std::string hex_lower(std::string_view bytes);
std::string credential_target_name(std::string_view name_space, const CredentialKey& key);
// The product slot of a configuration: id hex(issuer).hex(client_id).hex(environment),
// at most 4096 bytes.
std::expected<CredentialKey, CredentialFailure> product_credential_key(const ProductAuthConfig& config);

// The binary envelope of a secret (1 to 65536 bytes) at a revision.
platform::SecretBytes encode_envelope(std::uint64_t revision, std::string_view secret);
// The binary form, else the JSON form; Unreadable for anything else, an empty blob, one
// over 131072 bytes or a secret that is empty or over 65536 bytes.
std::expected<StoredEnvelope, CredentialFailure> decode_envelope(std::string_view blob);

struct RawBlob {
    std::string target;
    platform::SecretBytes blob;
};

// The store: the trait of product sign-in over a vault, with the envelope operations
// below it that the device identity uses directly.
class CredentialStore {
public:
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;
    ~CredentialStore();

    const std::string& name_space() const { return namespace_; }
    Persistence persistence() const { return persistence_; }
    platform::VaultBackend backend() const { return vault_->backend(); }
    // The vault's answer to the latest call: Locked and TimedOut are shown to the user.
    platform::VaultOutcome last_vault_outcome() const { return last_outcome_.load(); }

    std::expected<std::optional<ProductCredentialRecord>, CredentialStoreError> load(const ProductAuthConfig& scope);
    // Writes the record as revision record.generation when `expected` names the stored
    // revision (none: nothing may be stored).
    std::expected<void, CredentialStoreError> save(const ProductAuthConfig& scope, std::optional<std::uint64_t> expected,
                                                   const ProductCredentialRecord& record);
    std::expected<void, CredentialStoreError> remove(const ProductAuthConfig& scope, std::uint64_t expected);
    RawCredentialLoad load_raw(const ProductAuthConfig& scope);
    // Removes the slot only when it still holds exactly the observed bytes.
    std::expected<void, CredentialStoreError> discard_unreadable(const ProductAuthConfig& scope,
                                                                 UnreadableCredential observed);
    // The same for any slot: Conflict when the slot now holds anything else.
    std::expected<void, CredentialStoreError> discard_unreadable(const CredentialKey& key,
                                                                 const UnreadableCredential& observed);

    // Envelope operations (no store lock of their own: callers serialise them).
    std::expected<std::optional<RawBlob>, CredentialFailure> read_raw_credential(const CredentialKey& key);
    std::expected<std::optional<StoredEnvelope>, CredentialFailure> read_envelope(const CredentialKey& key);
    std::expected<void, CredentialFailure> write_envelope(const CredentialKey& key, std::optional<std::uint64_t> expected,
                                                          std::uint64_t new_revision, std::string_view secret);

private:
    friend std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> open_native_credential_store(
        std::string_view, std::shared_ptr<platform::SecretVault>, const std::filesystem::path&);
    friend std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> open_session_credential_store(
        std::string_view);
    CredentialStore(std::string name_space, std::shared_ptr<platform::SecretVault> vault, platform::FileLock owner,
                    Persistence persistence);

    std::expected<void, CredentialFailure> delete_slot(const std::string& target);
    CredentialFailure vault_failure(platform::VaultOutcome outcome);

    std::mutex mutex_;
    std::string namespace_;
    std::shared_ptr<platform::SecretVault> vault_;
    platform::FileLock owner_;
    Persistence persistence_;
    std::atomic<platform::VaultOutcome> last_outcome_{platform::VaultOutcome::Found};
};

// The native store of a namespace on the profile's vault; the owner mark
// "owner.<namespace>.lock" in owner_folder is held for the store's life. InvalidName,
// AlreadyOwned (this process, or another of this user, holds the namespace), a folder
// refusal (owner_folder is reached through a symbolic link, or is not private to this
// user: LinkedFolder, FolderOwner, FolderMode, FolderAcl, NotAFolder) or
// OwnershipUnavailable. The vault is consulted by no call here.
std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> open_native_credential_store(
    std::string_view name_space, std::shared_ptr<platform::SecretVault> vault, const std::filesystem::path& owner_folder);
// The session store: a vault in memory, no owner mark. InvalidName or AlreadyOwned.
std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> open_session_credential_store(
    std::string_view name_space);

}  // namespace kestrane::signin
