// The owner-only file backend of the vault: one 0600 file per target name in a 0700
// folder, replaced whole, and a lock file taken with flock around every read and write so
// two processes never interleave. Files are named by a digest of the target name; the
// provider key files of earlier versions, named by the raw target, are still read and are
// removed when their target is written again or removed. Each call holds the folder open
// once it is checked (OwnerOnlyDir) and does all its work relative to that descriptor, so
// a folder, or one above it, swapped for a link meanwhile never redirects a secret.

#include <cerrno>
#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/credential_vault.h"
#include "platform/fs.h"
#include "platform/owner_only_dir.h"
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

// Why the folder is not held: nothing stands at its path (nothing is stored), or what
// stands there is not private (another owner, a wider mode, a link on the way), and so is
// not trusted with secrets.
enum class FolderRefusal { Absent, Untrusted };

std::expected<OwnerOnlyDir, FolderRefusal> open_folder(const std::filesystem::path& folder) {
    auto opened = OwnerOnlyDir::open(folder);
    if (opened) return std::move(*opened);
    std::error_code ec;
    auto status = std::filesystem::symlink_status(folder, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found)
        return std::unexpected(ec && ec != std::errc::no_such_file_or_directory ? FolderRefusal::Untrusted
                                                                                : FolderRefusal::Absent);
    return std::unexpected(FolderRefusal::Untrusted);
}

class FileVault final : public SecretVault {
public:
    explicit FileVault(VaultPlace place) : place_(std::move(place)) {}

    VaultBackend backend() const override { return VaultBackend::OwnerOnlyFiles; }

    VaultRead read(std::string_view target) override {
        if (!valid_vault_target(target) || !place_.file_name) return {VaultOutcome::Unavailable, {}};
        std::lock_guard guard(mutex_);
        auto folder = open_folder(place_.folder);
        if (!folder)
            return {folder.error() == FolderRefusal::Absent ? VaultOutcome::Missing : VaultOutcome::Unavailable, {}};
        checked();
        // Nothing of the name: answered without the lock, so asking leaves no lock file.
        if (!any_file_of(*folder, target)) return {VaultOutcome::Missing, {}};
        auto lock = lock_folder(*folder);
        if (!lock) return {VaultOutcome::Unavailable, {}};
        VaultRead found = read_file(*folder, place_.file_name(target));
        if (found.outcome == VaultOutcome::Missing && legacy_name(target)) found = read_file(*folder, std::string(target));
        return found;
    }

    VaultOutcome write(std::string_view target, std::string_view blob) override {
        if (!valid_vault_target(target) || !valid_vault_blob(blob) || !place_.file_name)
            return VaultOutcome::Unavailable;
        std::lock_guard guard(mutex_);
        auto folder = OwnerOnlyDir::make(place_.folder);
        if (!folder) return VaultOutcome::Unavailable;
        checked();
        auto lock = lock_folder(*folder);
        if (!lock) return VaultOutcome::Unavailable;
        // What is reported saved is where the next read looks: a folder moved away or
        // swapped for a link since its check takes nothing.
        if (!folder->still_at_path()) return VaultOutcome::Unavailable;
        if (!folder->replace(place_.file_name(target), blob)) return VaultOutcome::Unavailable;
        // The earlier file would otherwise come back once this one is removed.
        if (legacy_name(target) && unlink_file(*folder, std::string(target)) == Unlinked::Failed)
            return VaultOutcome::Unavailable;
        return VaultOutcome::Found;
    }

    VaultOutcome remove(std::string_view target) override {
        if (!valid_vault_target(target) || !place_.file_name) return VaultOutcome::Unavailable;
        std::lock_guard guard(mutex_);
        auto folder = open_folder(place_.folder);
        if (!folder) return folder.error() == FolderRefusal::Absent ? VaultOutcome::Missing : VaultOutcome::Unavailable;
        checked();
        if (!any_file_of(*folder, target)) return VaultOutcome::Missing;
        auto lock = lock_folder(*folder);
        if (!lock) return VaultOutcome::Unavailable;
        Unlinked current = unlink_file(*folder, place_.file_name(target));
        Unlinked legacy = legacy_name(target) ? unlink_file(*folder, std::string(target)) : Unlinked::Absent;
        if (current == Unlinked::Failed || legacy == Unlinked::Failed) return VaultOutcome::Unavailable;
        if (current == Unlinked::Removed || legacy == Unlinked::Removed) {
            (void)folder->sync();
            return VaultOutcome::Found;
        }
        return VaultOutcome::Missing;
    }

private:
    enum class Unlinked { Removed, Absent, Failed };

    void checked() const {
        if (place_.after_folder_check) place_.after_folder_check();
    }

    // Whether a file (or anything else) stands under the target's name or its earlier raw
    // name. A file written meanwhile by another process is as if written just after.
    bool any_file_of(const OwnerOnlyDir& folder, std::string_view target) const {
        auto there = [&](const std::string& name) {
            auto st = folder.stat_entry(name);
            return st || st.error().code != ENOENT;
        };
        return there(place_.file_name(target)) || (legacy_name(target) && there(std::string(target)));
    }

    static Unlinked unlink_file(const OwnerOnlyDir& folder, const std::string& name) {
        auto removed = folder.remove(name);
        if (removed) return Unlinked::Removed;
        return removed.error().code == ENOENT ? Unlinked::Absent : Unlinked::Failed;
    }

    static VaultRead read_file(const OwnerOnlyDir& folder, const std::string& name) {
        auto bytes = read_file_bounded_at(folder.fd(), name, kMaxVaultBlob);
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
    static std::optional<FileLock> lock_folder(const OwnerOnlyDir& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto lock = FileLock::try_lock_at(folder.fd(), kLockName);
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

std::shared_ptr<SecretVault> open_file_vault(const VaultPlace& place) { return std::make_shared<FileVault>(place); }

}  // namespace kestrane::platform
