// Files and folders: replacing a file whole, flushing to disk, owner-only folders,
// whole-file locks without waiting, and bounded reads that never follow a link.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {

// Writes contents to a new temporary file beside target (mode 0600, a unique name that
// starts and ends with ".tmp"), flushes it to disk, renames it over target and flushes the
// folder. On any failure target keeps its previous content and the temporary is removed.
// The folder must exist. The new file has mode 0600 whatever the old one had.
std::expected<void, OsError> replace_file(const std::filesystem::path& target,
                                          std::string_view contents);

// replace_file within an open folder: the temporary file and the rename stay inside `dir`
// whatever its path leads to now. With replace_existing false the final rename never
// replaces an entry (EEXIST when one exists, and the temporary is removed).
std::expected<void, OsError> replace_file_at(const UniqueFd& dir, std::string_view name,
                                             std::string_view contents,
                                             bool replace_existing = true);

// Whether name has exactly the form of the temporary files replace_file and its kin
// create: ".tmp", six lowercase ASCII letters or digits, ".tmp".
bool is_temporary_name(std::string_view name);

// What sweep_temporaries did: how many files it removed, and whether it stopped at its
// bound with entries left unread.
struct TemporarySweep {
    std::size_t removed = 0;
    std::size_t kept_as_recent = 0;
    bool stopped_at_bound = false;
};

inline constexpr std::size_t kSweepEntryLimit = 10000;

// Removes from folder the regular files whose names are temporary names (is_temporary_name),
// left by saves that a kill cut short; a folder, a link (never followed) or anything else of
// that name stays. Reads at most max_entries entries. A missing folder is nothing to do; a
// folder that is a link as its last component is refused (ELOOP or ENOTDIR). Only for a
// folder no other process writes through such names meanwhile: a temporary of a save in
// progress would be taken from under it. With older_than, only a file last changed at
// least that long before `now` goes: a folder another process may be saving into can be
// swept so, with a bound far beyond any save. A file's change time is what counts, not its
// modification time: a hard link made under a temporary name (replace_files_in_order
// keeps a previous file so) carries the old file's modification time, while the link
// itself is new. `now` is the present the age is measured from. The first failure is
// reported after the rest of the names were tried.
std::expected<TemporarySweep, OsError> sweep_temporaries(
    const std::filesystem::path& folder, std::size_t max_entries = kSweepEntryLimit,
    std::optional<std::chrono::seconds> older_than = std::nullopt,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// One file of replace_files_in_order: a plain name in the folder and its new content.
struct FileContents {
    std::string name;
    std::string_view contents;
    // When not empty, the file being replaced stays on disk under this name (a hard link
    // made before the rename), so a reader that finds the new file beside an older
    // partner can still reach the version that went with it.
    std::string keep_previous_as;
};

// Replaces several files of one folder together: each content goes to its own temporary
// file, and only when all of them are whole on disk are they renamed over their targets,
// in the order given, the folder flushed after each rename. A failure before the first
// rename changes no target and removes the temporaries; a crash between two renames leaves
// the earlier targets new and the later ones old, each whole, so order the files so that
// the earlier ones can stand beside the older versions of the later ones.
std::expected<void, OsError> replace_files_in_order(const std::filesystem::path& folder,
                                                    std::span<const FileContents> files);

// Why write_new_file failed: creating the file (something is at the path already, a link
// included, or the folder refuses it) or writing and flushing it.
struct NewFileError {
    enum class Step { Create, Write };
    Step step = Step::Create;
    OsError os;
};

// Creates path as a new file (mode exactly 0600; fails when any entry, a dangling link
// included, is there already), writes all of contents, flushes the file and then its
// folder to disk. On a failure after the create the file is removed again, so the path
// is either absent or holds the whole content. The folder must exist.
std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path,
                                                 std::string_view contents);

// Flushes a folder's entries (a rename or a new file inside it) to disk.
std::expected<void, OsError> fsync_dir(const std::filesystem::path& dir);

// Flushes an open file's data and metadata to disk.
std::expected<void, OsError> sync_file(const UniqueFd& file);
// Sets an open file's permission bits to exactly `mode`.
std::expected<void, OsError> set_file_mode(const UniqueFd& file, unsigned mode);

// open(2) with O_NOFOLLOW|O_CLOEXEC added to flags: a symbolic link as the last component
// fails with ELOOP ("Too many levels of symbolic links (os error 40)").
std::expected<UniqueFd, OsError> open_nofollow(const std::filesystem::path& path, int flags,
                                               mode_t mode = 0600);

// open_nofollow for reading only, so callers outside this layer need no <fcntl.h>.
std::expected<UniqueFd, OsError> open_read_nofollow(const std::filesystem::path& path);

// Why a folder is not private to its owner.
enum class OwnerOnlyError {
    SymbolicLink,  // a component of the path is a symbolic link (path names that component)
    Mode,          // permission bits are not exactly 0700
    Owner,         // owned by another user than the effective user
    Acl,           // carries a POSIX ACL (access or default) beyond the mode bits
    NotDirectory,  // exists but is not a folder
    Os,            // the path could not be inspected or created; see os
};

struct OwnerOnlyFailure {
    OwnerOnlyError kind = OwnerOnlyError::Os;
    std::filesystem::path path;  // the path the failure is about
    OsError os;                  // set for Os (and for the errno behind other kinds, if any)
};

enum class DirCreation { Created, AlreadyExisted };

// Creates one folder (not its parents) with mode exactly 0700 whatever the umask.
// An existing entry is left untouched and reported as AlreadyExisted (the caller checks
// it with check_owner_only_dir). A symbolic link as the last component is not followed.
std::expected<DirCreation, OwnerOnlyFailure> ensure_owner_only_dir(
    const std::filesystem::path& path);

// Succeeds when path is a folder owned by the effective user, mode exactly 0700, without
// an ACL, and no component from / down is a symbolic link. Relative paths are taken
// against the current folder. An answer about the path as it is now: to use the folder
// after the check, hold it open with OwnerOnlyDir (platform/owner_only_dir.h), which
// makes this check, and also makes a missing folder and its parents.
std::expected<void, OwnerOnlyFailure> check_owner_only_dir(const std::filesystem::path& path);

// An exclusive whole-file lock (flock) held for the object's lifetime. The descriptor is
// close-on-exec, so child processes never keep the lock.
class FileLock {
public:
    enum class Refusal { AlreadyLocked, Os };
    struct Error {
        Refusal kind = Refusal::Os;
        OsError os;
    };

    // Opens (creating with mode 0600, keeping existing content, never following a link)
    // and locks without waiting. AlreadyLocked when another open file holds the lock.
    static std::expected<FileLock, Error> try_lock(const std::filesystem::path& path);
    // The same for the entry `name` (a plain name) of the open folder `dir`, whatever the
    // folder's path leads to now.
    static std::expected<FileLock, Error> try_lock_at(const UniqueFd& dir, std::string_view name);

    FileLock() = default;
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    bool held() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    // Releases the lock and closes the file.
    void unlock() { fd_.reset(); }

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    static std::expected<FileLock, Error> lock_open(std::expected<UniqueFd, OsError> fd);
    UniqueFd fd_;
};

struct BoundedRead {
    std::string bytes;      // the content; meaningless when exceeded is true
    bool exceeded = false;  // the file is longer than the bound
};

struct ReadFileError {
    enum class Kind {
        SymbolicLink,    // the last component is a symbolic link
        NotRegularFile,  // a folder, FIFO, socket or device
        Os,              // see os (ENOENT when the file does not exist)
    };
    Kind kind = Kind::Os;
    OsError os;
};

// Reads a regular file of at most max_bytes. Never follows a symbolic link as the last
// component and never blocks on a FIFO or device. A file whose size is over the bound is
// reported as exceeded without reading its content.
std::expected<BoundedRead, ReadFileError> read_file_bounded(const std::filesystem::path& path,
                                                            std::size_t max_bytes);

// read_file_bounded of the entry `name` (a plain name) of the open folder `dir`, whatever
// the folder's path leads to now.
std::expected<BoundedRead, ReadFileError> read_file_bounded_at(const UniqueFd& dir, std::string_view name,
                                                               std::size_t max_bytes);

// Like read_file_bounded for the file at `relative` ("/"-separated) below folder, opened
// one component at a time: no component may be a symbolic link (a folder swapped for a
// link meanwhile is refused as SymbolicLink), and empty, "." and ".." components are
// refused (EINVAL), so the file read is always inside folder.
std::expected<BoundedRead, ReadFileError> read_file_beneath(const std::filesystem::path& folder,
                                                            std::string_view relative, std::size_t max_bytes);

}  // namespace kestrane::platform
