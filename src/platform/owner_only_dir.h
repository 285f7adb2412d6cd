// A folder private to its owner, held open. It is reached by a walk from / that opens one
// component at a time without following a link, and its owner, mode and access-control
// list are checked on the open descriptor, never on the path; every entry is then locked,
// read, written, renamed and removed relative to that descriptor (Directory's operations,
// FileLock::try_lock_at, read_file_bounded_at), so a folder or a folder above it swapped
// for a symbolic link after the check cannot redirect any of them. The vault's owner-only
// files and the update cache keep their folders so.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "platform/directory.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {

class OwnerOnlyDir : public Directory {
public:
    // Opens the folder and checks it: owned by the effective user, mode exactly 0700, no
    // ACL (access or default). Nothing is made: a missing component is Os with ENOENT,
    // naming it; a link on any component is SymbolicLink, naming the first. Relative paths
    // are taken against the current folder.
    static std::expected<OwnerOnlyDir, OwnerOnlyFailure> open(const std::filesystem::path& path);

    // What make does with a folder already at the path.
    enum class Existing {
        Check,   // checked as it is: a wider mode is refused (Mode)
        Narrow,  // one this user owns is narrowed to mode 0700 first, then checked
    };
    // The same walk, making what is missing on the way before it is opened: parents with
    // mode 0755 narrowed by the umask (never wider), the folder itself with mode exactly
    // 0700 whatever the umask. A link is refused before anything is made beyond it.
    static std::expected<OwnerOnlyDir, OwnerOnlyFailure> make(const std::filesystem::path& path,
                                                              Existing existing = Existing::Check);

    OwnerOnlyDir() = default;

    // The absolute path the folder was walked to.
    const std::filesystem::path& path() const { return path_; }

    // Whether the same walk of path() leads to this open folder now, no link followed: false
    // once the folder, or one above it, was moved away or swapped for a link.
    bool still_at_path() const;

private:
    OwnerOnlyDir(UniqueFd fd, std::filesystem::path path) : Directory(std::move(fd)), path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace kestrane::platform
