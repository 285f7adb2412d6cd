// The owner-only file backend of the vault: one 0600 file per target name in a 0700
// folder, replaced whole, and a lock file taken with flock around every read and write so
// two processes never interleave. Files are named by a digest of the target name; the
// provider key files of earlier versions, named by the raw target, are still read and are
// removed when their target is written again or removed.

#include <cerrno>
#include <mutex>
#include <optional>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "platform/credential_vault.h"
#include "platform/vault_backends.h"

namespace kestrane::platform {

namespace {

constexpr std::string_view kLockName = "credentials.lock";

// The raw file name an earlier version used for a provider key.
bool legacy_name(std::string_view t) {
    if (t.size() > 200 || !t.starts_with("Vantorell.Kestrane.")) return false;
    for (char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_'))
            return false;
    return true;
}

enum class FolderState { Private, Absent, Untrusted };

FolderState folder_state(const std::filesystem::path& folder) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(folder, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        return ec && ec != std::errc::no_such_file_or_directory ? FolderState::Untrusted : FolderState::Absent;
    return check_owner_only_dir(folder) ? FolderState::Private : FolderState::Untrusted;
}

class FileVault final : public SecretVault {
public:
    explicit FileVault(VaultPlace place) : place_(std::move(place)) {}

    VaultBackend backend() const override { return VaultBackend::OwnerOnlyFiles; }

    VaultRead read(std::string_view target) override {
        if (!valid_vault_target(target) || !place_.file_name) return {VaultOutcome::Unavailable, {}};
        std::lock_guard guard(mutex_);
        switch (folder_state(place_.folder)) {
            case FolderState::Absent: return {VaultOutcome::Missing, {}};
            // A folder that is not private (another owner, a wider mode, a link on the
            // way) is not trusted with secrets: nothing is read from it.
            case FolderState::Untrusted: return {VaultOutcome::Unavailable, {}};
            case FolderState::Private: break;
        }
        // Nothing of the name: answered without the lock, so asking leaves no lock file.
        if (!any_file_of(target)) return {VaultOutcome::Missing, {}};
        auto lock = lock_folder();
        if (!lock) return {VaultOutcome::Unavailable, {}};
        VaultRead found = read_file(place_.file_name(target));
        if (found.outcome == VaultOutcome::Missing && legacy_name(target)) found = read_file(std::string(target));
        return found;
    }

    VaultOutcome write(std::string_view target, std::string_view blob) override {
        if (!valid_vault_target(target) || !valid_vault_blob(blob) || !place_.file_name)
            return VaultOutcome::Unavailable;
        std::lock_guard guard(mutex_);
        if (!prepare_private_folder(place_.folder)) return VaultOutcome::Unavailable;
        auto lock = lock_folder();
        if (!lock) return VaultOutcome::Unavailable;
        if (!replace_file(place_.folder / place_.file_name(target), blob)) return VaultOutcome::Unavailable;
        // The earlier file would otherwise come back once this one is removed.
        if (legacy_name(target) && unlink_file(std::string(target)) == Unlinked::Failed)
            return VaultOutcome::Unavailable;
        return VaultOutcome::Found;
    }

    VaultOutcome remove(std::string_view target) override {
        if (!valid_vault_target(target) || !place_.file_name) return VaultOutcome::Unavailable;
        std::lock_guard guard(mutex_);
        switch (folder_state(place_.folder)) {
            case FolderState::Absent: return VaultOutcome::Missing;
            case FolderState::Untrusted: return VaultOutcome::Unavailable;
            case FolderState::Private: break;
        }
        if (!any_file_of(target)) return VaultOutcome::Missing;
        auto lock = lock_folder();
        if (!lock) return VaultOutcome::Unavailable;
        Unlinked current = unlink_file(place_.file_name(target));
        Unlinked legacy = legacy_name(target) ? unlink_file(std::string(target)) : Unlinked::Absent;
        if (current == Unlinked::Failed || legacy == Unlinked::Failed) return VaultOutcome::Unavailable;
        if (current == Unlinked::Removed || legacy == Unlinked::Removed) {
            (void)fsync_dir(place_.folder);
            return VaultOutcome::Found;
        }
        return VaultOutcome::Missing;
    }

private:
    enum class Unlinked { Removed, Absent, Failed };

    // Whether a file (or anything else) stands under the target's name or its earlier raw
    // name. A file written meanwhile by another process is as if written just after.
    bool any_file_of(std::string_view target) const {
        std::error_code ec;
        if (std::filesystem::symlink_status(place_.folder / place_.file_name(target), ec).type() !=
            std::filesystem::file_type::not_found)
            return true;
        return legacy_name(target) && std::filesystem::symlink_status(place_.folder / std::string(target), ec).type() !=
                                          std::filesystem::file_type::not_found;
    }

    Unlinked unlink_file(const std::string& name) {
        if (::unlink((place_.folder / name).c_str()) == 0) return Unlinked::Removed;
        return errno == ENOENT ? Unlinked::Absent : Unlinked::Failed;
    }

    VaultRead read_file(const std::string& name) {
        auto bytes = read_file_bounded(place_.folder / name, kMaxVaultBlob);
        if (!bytes) {
            bool missing = bytes.error().kind == ReadFileError::Kind::Os && bytes.error().os.code == ENOENT;
            return {missing ? VaultOutcome::Missing : VaultOutcome::Unavailable, {}};
        }
        VaultRead found{VaultOutcome::Found, SecretBytes(bytes->bytes)};
        wipe(bytes->bytes);
        // A file over the bound was written by something else; it is not read at all.
        if (bytes->exceeded) return {VaultOutcome::Unavailable, {}};
        return found;
    }

    // Another process holds the lock only for one read or write, so waiting a little is
    // enough; a lock that stays taken longer is reported, never ignored.
    std::optional<FileLock> lock_folder() {
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto lock = FileLock::try_lock(place_.folder / kLockName);
            if (lock) return std::move(*lock);
            if (lock.error().kind != FileLock::Refusal::AlreadyLocked) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    VaultPlace place_;
    std::mutex mutex_;
};

}  // namespace

std::expected<void, OwnerOnlyFailure> prepare_private_folder(const std::filesystem::path& folder) {
    return make_owner_only_dir(folder);
}

std::shared_ptr<SecretVault> open_file_vault(const VaultPlace& place) { return std::make_shared<FileVault>(place); }

}  // namespace kestrane::platform
