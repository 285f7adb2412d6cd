// OwnerOnlyDir, and the owner-only folder functions declared in platform/fs.h
// (ensure_owner_only_dir, check_owner_only_dir), which share its failure reports.
#include "platform/owner_only_dir.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

namespace kestrane::platform {

namespace fs = std::filesystem;

namespace {

// A path without a trailing separator, so that parent_path/filename split it properly.
fs::path without_trailing_separator(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

OwnerOnlyFailure os_failure(const fs::path& path, OsError os) {
    return OwnerOnlyFailure{OwnerOnlyError::Os, path, std::move(os)};
}

// Parents made on the way are at most this wide; the umask may narrow them further.
constexpr mode_t kParentMode = 0755;

// The folder at the end of the walk, open for reading (so its ACL can be read), and
// whether the walk made it.
struct Walked {
    fs::path path;  // absolute
    UniqueFd fd;
    bool created = false;
};

// Walks from / down, each folder opened without following a link before the next is
// looked at or made in it, so a symbolic link on any component is refused (SymbolicLink,
// naming it) before anything is made beyond it. With create, missing folders are made:
// parents at kParentMode, the last at exactly 0700.
std::expected<Walked, OwnerOnlyFailure> walk(const fs::path& input, bool create) {
    std::error_code ec;
    Walked out;
    out.path = fs::absolute(without_trailing_separator(input), ec);
    if (ec) return std::unexpected(os_failure(input, OsError::from_errno(ec.value())));
    fs::path prefix = out.path.root_path();
    const fs::path below = out.path.relative_path();
    // O_PATH: a folder on the way may be searchable without being readable.
    UniqueFd dir(::open(prefix.c_str(), (below.empty() ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(os_failure(prefix, OsError::last()));
    for (auto it = below.begin(); it != below.end(); ++it) {
        const fs::path& name = *it;
        prefix /= name;
        const bool last = std::next(it) == below.end();
        bool created = false;
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !create) return std::unexpected(os_failure(prefix, OsError::last()));
            // Made in the open folder: no link above it is followed. One made meanwhile by
            // someone else is opened below as any entry found there.
            if (::mkdirat(dir.get(), name.c_str(), last ? 0700 : kParentMode) == 0)
                created = true;
            else if (errno != EEXIST)
                return std::unexpected(os_failure(prefix, OsError::last()));
        } else if (S_ISLNK(st.st_mode)) {
            return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::SymbolicLink, prefix, {}});
        } else if (!S_ISDIR(st.st_mode)) {
            if (last) return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::NotDirectory, prefix, {}});
            return std::unexpected(os_failure(prefix, OsError::from_errno(ENOTDIR)));
        }
        const int access = last ? O_RDONLY | O_NONBLOCK : O_PATH;
        UniqueFd next(::openat(dir.get(), name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            OsError os = OsError::last();
            // A link put there since it was looked at: O_PATH opens one as itself, and then
            // it is no folder.
            const bool linked = os.code == ELOOP || (os.code == ENOTDIR &&
                                                     ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                                     S_ISLNK(st.st_mode));
            if (linked) return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::SymbolicLink, prefix, os});
            if (os.code == ENOTDIR && last)
                return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::NotDirectory, prefix, os});
            return std::unexpected(os_failure(prefix, std::move(os)));
        }
        // mkdir's mode is narrowed by the umask; the folder itself is set exactly.
        if (created && last && ::fchmod(next.get(), 0700) != 0)
            return std::unexpected(os_failure(prefix, OsError::last()));
        out.created = created && last;
        dir = std::move(next);
    }
    out.fd = std::move(dir);
    return out;
}

// Whether the open folder is private to this user, decided on the descriptor itself.
std::expected<void, OwnerOnlyFailure> check_open(const UniqueFd& dir, const fs::path& path) {
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) return std::unexpected(os_failure(path, OsError::last()));
    if (st.st_uid != ::geteuid()) return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::Owner, path, {}});
    // Checked before the mode: an ACL's mask shows up in the group bits, and "has an ACL"
    // is the more precise reason.
    int extended = ::acl_extended_fd(dir.get());
    if (extended == 1) return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::Acl, path, {}});
    if (extended < 0 && errno != ENOTSUP && errno != ENOSYS)
        return std::unexpected(os_failure(path, OsError::last()));
    if ((st.st_mode & 07777) != 0700) return std::unexpected(OwnerOnlyFailure{OwnerOnlyError::Mode, path, {}});
    return {};
}

}  // namespace

std::expected<OwnerOnlyDir, OwnerOnlyFailure> OwnerOnlyDir::open(const fs::path& path) {
    auto walked = walk(path, false);
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (auto checked = check_open(walked->fd, walked->path); !checked) return std::unexpected(std::move(checked.error()));
    return OwnerOnlyDir(std::move(walked->fd), std::move(walked->path));
}

std::expected<OwnerOnlyDir, OwnerOnlyFailure> OwnerOnlyDir::make(const fs::path& path, Existing existing) {
    auto walked = walk(path, true);
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (existing == Existing::Narrow && !walked->created) {
        struct stat st {};
        // Another user's folder is left as it is; the check says whose it is.
        if (::fstat(walked->fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 &&
            ::fchmod(walked->fd.get(), 0700) != 0)
            return std::unexpected(os_failure(walked->path, OsError::last()));
    }
    if (auto checked = check_open(walked->fd, walked->path); !checked) return std::unexpected(std::move(checked.error()));
    return OwnerOnlyDir(std::move(walked->fd), std::move(walked->path));
}

bool OwnerOnlyDir::still_at_path() const {
    auto again = walk(path_, false);
    if (!again) return false;
    struct stat mine {}, found {};
    if (::fstat(fd().get(), &mine) != 0 || ::fstat(again->fd.get(), &found) != 0) return false;
    return mine.st_dev == found.st_dev && mine.st_ino == found.st_ino;
}

std::expected<DirCreation, OwnerOnlyFailure> ensure_owner_only_dir(const fs::path& input) {
    const fs::path path = without_trailing_separator(input);
    const fs::path name = path.filename();
    if (name.empty()) return std::unexpected(os_failure(path, OsError::from_errno(EINVAL)));
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(os_failure(folder, OsError::last()));
    if (::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
        if (errno == EEXIST) return DirCreation::AlreadyExisted;
        return std::unexpected(os_failure(path, OsError::last()));
    }
    UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) return std::unexpected(os_failure(path, OsError::last()));
    // mkdir's mode is narrowed by the umask; set it exactly.
    if (::fchmod(dir.get(), 0700) != 0) return std::unexpected(os_failure(path, OsError::last()));
    return DirCreation::Created;
}

std::expected<void, OwnerOnlyFailure> check_owner_only_dir(const fs::path& path) {
    auto opened = OwnerOnlyDir::open(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return {};
}

}  // namespace kestrane::platform
