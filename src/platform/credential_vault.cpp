/*
 * Names the vault's enums, checks targets and blobs, keeps secrets in memory, shares one vault per
 * folder across the process, and guards a credential folder with named owner locks. Callers reach
 * a vault through shared_secret_vault(), which opens it on first use and keeps it in a registry
 * under a process-wide mutex. The owner lock is separate from the vault: acquire_vault_owner()
 * needs a private folder first and then locks a file inside it. Refusals from either folder check
 * pass through folder_refusal(), and refused_folder_text() turns them into sentences.
 */
#include "platform/credential_vault.h"

#include <map>
#include <mutex>

#include "platform/owner_only_dir.h"
#include "platform/vault_backends.h"

namespace kestrane::platform {

std::string_view vault_outcome_name(VaultOutcome outcome) {
    switch (outcome) {
        case VaultOutcome::Found: return "Found";
        case VaultOutcome::Missing: return "Missing";
        case VaultOutcome::Locked: return "Locked";
        case VaultOutcome::Unavailable: return "Unavailable";
        case VaultOutcome::TimedOut: return "TimedOut";
    }
    // Reached only by a value outside the enum, which then reads as a failure and not as a result.
    return "Unavailable";
}

std::string_view vault_backend_name(VaultBackend backend) {
    switch (backend) {
        case VaultBackend::SystemKeyring: return "SystemKeyring";
        case VaultBackend::OwnerOnlyFiles: return "OwnerOnlyFiles";
        case VaultBackend::Memory: return "Memory";
    }
    return "Memory";
}

std::string_view keyring_probe_name(KeyringProbe probe) {
    switch (probe) {
        case KeyringProbe::Answered: return "Answered";
        case KeyringProbe::NoBus: return "NoBus";
        case KeyringProbe::NoProvider: return "NoProvider";
    }
    return "NoBus";
}

bool valid_vault_target(std::string_view target) {
    if (target.empty() || target.size() > kMaxVaultTarget) return false;
    // The space is 0x20, just below the range, so "a b" fails; so does any byte from 0x80 up, and
    // with it any non-ASCII UTF-8 name.
    for (unsigned char c : target)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

bool valid_vault_blob(std::string_view blob) { return !blob.empty() && blob.size() <= kMaxVaultBlob; }

namespace {

// Checks its arguments before taking the lock and holds mutex_ for the whole map access, so calls
// from several threads run one after another.
class MemoryVault final : public SecretVault {
public:
    VaultBackend backend() const override { return VaultBackend::Memory; }

    VaultRead read(std::string_view target) override {
        if (!valid_vault_target(target)) return {VaultOutcome::Unavailable, {}};
        std::lock_guard lock(mutex_);
        auto it = blobs_.find(target);
        if (it == blobs_.end()) return {VaultOutcome::Missing, {}};
        // Built while the lock is still held, since a concurrent write or remove could change or
        // erase the entry it points to.
        return {VaultOutcome::Found, it->second};
    }

    VaultOutcome write(std::string_view target, std::string_view blob) override {
        if (!valid_vault_target(target) || !valid_vault_blob(blob)) return VaultOutcome::Unavailable;
        std::lock_guard lock(mutex_);
        // Replaces an existing entry; a plain insert would keep the old blob and still look like
        // success here.
        blobs_.insert_or_assign(std::string(target), SecretBytes(blob));
        return VaultOutcome::Found;
    }

    VaultOutcome remove(std::string_view target) override {
        if (!valid_vault_target(target)) return VaultOutcome::Unavailable;
        std::lock_guard lock(mutex_);
        auto it = blobs_.find(target);
        if (it == blobs_.end()) return VaultOutcome::Missing;
        blobs_.erase(it);
        return VaultOutcome::Found;
    }

private:
    std::mutex mutex_;
    // The transparent comparator lets find() take a string_view without building a std::string for
    // each lookup.
    std::map<std::string, SecretBytes, std::less<>> blobs_;
};

// The name becomes part of a file name, so '/' must stay out. Dots do no harm between the fixed
// parts: ".." gives "owner....lock", an ordinary name.
bool valid_owner_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == ':' || c == '_'))
            return false;
    return true;
}

}  // namespace

std::shared_ptr<SecretVault> open_memory_vault() { return std::make_shared<MemoryVault>(); }

std::shared_ptr<SecretVault> shared_secret_vault(const VaultPlace& place) {
    // Opening under the registry's lock keeps two first callers from choosing apart; the
    // probe is bounded by the deadline. Never destroyed: a worker (a sign-in, say) may ask
    // for its vault while the program exits.
    struct Registry {
        std::mutex mutex;
        std::map<std::filesystem::path, std::shared_ptr<SecretVault>> vaults;
    };
    static Registry* registry = new Registry();
    std::lock_guard lock(registry->mutex);
    // Normalised by text alone: "/a/./b" and "/a/x/../b" share the entry of "/a/b", but a symbolic
    // link to that folder gets an entry of its own.
    auto& vault = registry->vaults[place.folder.lexically_normal()];
    // Only the first caller's place is used; a later one with another deadline or bus address gets
    // the vault already open. If opening throws, the entry stays null and the next call tries
    // again. Callers for other folders wait meanwhile, as the lock covers the whole registry.
    if (!vault) vault = open_secret_vault(place);
    return vault;
}

namespace {

// Why a folder that is not private was refused: a claim of another process it is not.
VaultOwnerRefusal folder_refusal(OwnerOnlyError error) {
    switch (error) {
        case OwnerOnlyError::SymbolicLink: return VaultOwnerRefusal::LinkedFolder;
        case OwnerOnlyError::Owner: return VaultOwnerRefusal::FolderOwner;
        case OwnerOnlyError::Mode: return VaultOwnerRefusal::FolderMode;
        case OwnerOnlyError::Acl: return VaultOwnerRefusal::FolderAcl;
        case OwnerOnlyError::NotDirectory: return VaultOwnerRefusal::NotAFolder;
        case OwnerOnlyError::Os: break;
    }
    return VaultOwnerRefusal::Unavailable;
}

}  // namespace

std::optional<VaultOwnerRefusal> credential_folder_refusal(const std::filesystem::path& folder) {
    auto checked = check_owner_only_dir(folder);
    if (checked) return std::nullopt;
    // An absent folder is made when a write needs it; one that cannot be inspected is no
    // refusal of what it is.
    if (checked.error().kind == OwnerOnlyError::Os) return std::nullopt;
    // Os has already returned, so what reaches this point is a finding about the folder itself.
    return folder_refusal(checked.error().kind);
}

std::string refused_folder_text(const std::filesystem::path& folder, VaultOwnerRefusal why) {
    const std::string named = "The credential folder " + folder.string();
    // Starts with the semicolon because it is appended straight after a clause.
    constexpr std::string_view kNotPrivate = "; protected storage refuses folders that are not private to this user.";
    switch (why) {
        case VaultOwnerRefusal::LinkedFolder:
            return named + " is reached through a symbolic link; protected storage refuses linked folders.";
        case VaultOwnerRefusal::FolderOwner: return named + " belongs to another user" + std::string(kNotPrivate);
        case VaultOwnerRefusal::FolderMode:
            return named + " has permissions other than owner-only (mode 0700)" + std::string(kNotPrivate);
        case VaultOwnerRefusal::FolderAcl: return named + " carries an access-control list" + std::string(kNotPrivate);
        case VaultOwnerRefusal::NotAFolder:
            return named + " is not a folder; protected storage needs a private folder there.";
        // InvalidName, AlreadyOwned and Unavailable have no wording of their own and take the
        // general line below.
        default: break;
    }
    return named + " was refused" + std::string(kNotPrivate);
}

std::expected<FileLock, VaultOwnerRefusal> acquire_vault_owner(const std::filesystem::path& folder,
                                                               std::string_view name) {
    // Checked before the folder is touched, so a bad name has no effect on disk.
    if (!valid_owner_name(name)) return std::unexpected(VaultOwnerRefusal::InvalidName);
    auto private_folder = OwnerOnlyDir::make(folder);
    if (!private_folder) return std::unexpected(folder_refusal(private_folder.error().kind));
    // Taken in the folder just checked, whatever its path leads to by now.
    auto lock = FileLock::try_lock_at(private_folder->fd(), "owner." + std::string(name) + ".lock");
    if (lock) return std::move(*lock);
    // Only a lock held elsewhere counts as AlreadyOwned; any other failure to lock becomes
    // Unavailable, so callers can tell a rival from a fault.
    return std::unexpected(lock.error().kind == FileLock::Refusal::AlreadyLocked ? VaultOwnerRefusal::AlreadyOwned
                                                                                  : VaultOwnerRefusal::Unavailable);
}

}  // namespace kestrane::platform
