#include "platform/fs.h"
#include "platform/directory_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/pipe_io.h"
#include "platform/random.h"

namespace kestrane::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<OsError> last_error() { return std::unexpected(OsError::last()); }

// The random middle of every temporary name this layer makes, and so what a leftover's
// name is recognised by.
constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomNameLength = 6;
constexpr std::string_view kTemporaryAffix = ".tmp";

std::expected<std::string, OsError> temporary_name() {
    return random_file_name(kTemporaryAffix, kTemporaryAffix);
}

fs::path folder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

std::expected<std::string, OsError> random_file_name(std::string_view prefix, std::string_view suffix) {
    std::array<std::byte, kRandomNameLength> bytes;
    if (auto ok = random_bytes(bytes); !ok) return std::unexpected(ok.error());
    std::string name(prefix);
    for (std::byte b : bytes) name.push_back(kNameAlphabet[std::to_integer<unsigned>(b) % kNameAlphabet.size()]);
    name += suffix;
    return name;
}

bool is_temporary_name(std::string_view name) {
    if (name.size() != 2 * kTemporaryAffix.size() + kRandomNameLength) return false;
    if (!name.starts_with(kTemporaryAffix) || !name.ends_with(kTemporaryAffix)) return false;
    const std::string_view middle = name.substr(kTemporaryAffix.size(), kRandomNameLength);
    return middle.find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

std::expected<TemporarySweep, OsError> sweep_temporaries(const fs::path& folder, std::size_t max_entries,
                                                         std::optional<std::chrono::seconds> older_than,
                                                         std::chrono::system_clock::time_point now) {
    TemporarySweep result;
    // File times are of the real-time clock; one cut-off for the whole sweep.
    const auto cutoff = now.time_since_epoch() - older_than.value_or(std::chrono::seconds::zero());
    // The folder itself is never reached through a link as its last component, and every
    // entry is inspected and removed relative to the open folder.
    int dir_fd;
    do {
        dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (dir_fd < 0 && errno == EINTR);
    if (dir_fd < 0) {
        if (errno == ENOENT) return result;
        return last_error();
    }
    UniqueFd dir(dir_fd);
    // fdopendir takes over its descriptor; give it a copy so `dir` stays usable.
    const int copy = ::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return last_error();
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        OsError error = OsError::last();
        ::close(copy);
        return std::unexpected(std::move(error));
    }
    // Names first, removals after: unlinking while readdir runs may skip or repeat entries.
    std::vector<std::string> found;
    std::optional<OsError> failure;
    std::size_t seen = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0) failure = OsError::last();
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (seen++ == max_entries) {
            result.stopped_at_bound = true;
            break;
        }
        if (is_temporary_name(name)) found.emplace_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : found) {
        struct stat st {};
        if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && !failure) failure = OsError::last();
            continue;
        }
        // Only what a save leaves: a regular file. A folder or a link of the same shape
        // is someone else's and stays; flag 0 never removes a folder either way.
        if (!S_ISREG(st.st_mode)) continue;
        if (older_than) {
            // The change time: a new link to an old file is changed now (see the header).
            const auto changed = std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
            if (changed > cutoff) {
                ++result.kept_as_recent;
                continue;
            }
        }
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0) {
            ++result.removed;
        } else if (errno != ENOENT && !failure) {
            failure = OsError::last();
        }
    }
    if (result.removed > 0) ::fsync(dir.get());
    if (failure) return std::unexpected(std::move(*failure));
    return result;
}

std::expected<UniqueFd, OsError> open_nofollow(const fs::path& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return UniqueFd(fd);
}

std::expected<UniqueFd, OsError> open_read_nofollow(const fs::path& path) {
    return open_nofollow(path, O_RDONLY);
}

std::expected<void, OsError> fsync_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
}

std::expected<void, OsError> sync_file(const UniqueFd& file) {
    if (::fsync(file.get()) != 0) return last_error();
    return {};
}

std::expected<void, OsError> set_file_mode(const UniqueFd& file, unsigned mode) {
    if (::fchmod(file.get(), static_cast<mode_t>(mode)) != 0) return last_error();
    return {};
}

std::expected<void, OsError> replace_file(const fs::path& target, std::string_view contents) {
    const fs::path name = target.filename();
    if (name.empty() || name == "." || name == "..") return std::unexpected(OsError::from_errno(EISDIR));
    UniqueFd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return last_error();
    return replace_file_at(dir, name.native(), contents);
}

namespace {

// The final rename without replacing an entry. renameat2 is refused by some file systems;
// a hard link then does the same, and the temporary name is removed by the caller.
int rename_noreplace(int dir, const char* from, const char* to) {
    if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(dir, from, dir, to, 0) != 0) return -1;
    ::unlinkat(dir, from, 0);
    return 0;
}

}  // namespace

std::expected<void, OsError> replace_file_at(const UniqueFd& dir, std::string_view name,
                                             std::string_view contents, bool replace_existing) {
    auto replaced = replace_file_at_reporting(dir, name, contents, replace_existing);
    if (!replaced) return std::unexpected(static_cast<const OsError&>(replaced.error()));
    return {};
}

namespace {

// A new temporary file in `dir` (mode exactly 0600) holding `contents`, flushed to disk and
// closed; its name. On failure nothing is left behind.
std::expected<std::string, ReplaceError> write_temporary(const UniqueFd& dir, std::string_view contents) {
    using Step = ReplaceError::Step;
    std::string temp;
    UniqueFd file;
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        auto candidate = temporary_name();
        if (!candidate) return std::unexpected(ReplaceError(Step::Create, candidate.error()));
        int fd = ::openat(dir.get(), candidate->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            temp = std::move(*candidate);
            file.reset(fd);
        } else if (errno != EEXIST && errno != EINTR) {
            return std::unexpected(ReplaceError(Step::Create, OsError::last()));
        }
    }
    if (!file) return std::unexpected(ReplaceError(Step::Create, OsError::from_errno(EEXIST)));

    auto fail = [&](Step step, OsError error) -> std::expected<std::string, ReplaceError> {
        file.reset();
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return std::unexpected(ReplaceError(step, std::move(error)));
    };
    // The umask may have narrowed the creation mode; the file is always exactly 0600.
    if (::fchmod(file.get(), 0600) != 0) return fail(Step::Write, OsError::last());
    if (auto written = write_all(file.get(), contents); !written) return fail(Step::Write, written.error());
    if (::fsync(file.get()) != 0) return fail(Step::Flush, OsError::last());
    if (::close(file.release()) != 0) return fail(Step::Flush, OsError::last());
    return temp;
}

}  // namespace

std::expected<void, ReplaceError> replace_file_at_reporting(const UniqueFd& dir, std::string_view name_view,
                                                            std::string_view contents, bool replace_existing) {
    using Step = ReplaceError::Step;
    const std::string name(name_view);
    if (!plain_name(name)) return std::unexpected(ReplaceError(Step::Create, OsError::from_errno(EINVAL)));
    auto temp = write_temporary(dir, contents);
    if (!temp) return std::unexpected(std::move(temp.error()));
    const int renamed = replace_existing
                            ? ::renameat(dir.get(), temp->c_str(), dir.get(), name.c_str())
                            : rename_noreplace(dir.get(), temp->c_str(), name.c_str());
    if (renamed != 0) {
        ReplaceError error(Step::Rename, OsError::last());
        ::unlinkat(dir.get(), temp->c_str(), 0);
        return std::unexpected(std::move(error));
    }
    // The rename is visible and the target is whole either way; a failed folder flush only
    // weakens durability across a crash (old or new content, both whole), so it is not
    // reported as a failed replace that callers would undo in memory.
    ::fsync(dir.get());
    return {};
}

std::expected<void, OsError> replace_files_in_order(const fs::path& folder,
                                                    std::span<const FileContents> files) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return last_error();
    for (const auto& f : files)
        if (!plain_name(f.name)) return std::unexpected(OsError::from_errno(EINVAL));
    std::vector<std::string> temps;
    auto discard = [&](std::size_t from) {
        for (std::size_t i = from; i < temps.size(); ++i) ::unlinkat(dir.get(), temps[i].c_str(), 0);
    };
    // Every file is whole on disk before any target is replaced.
    for (const auto& f : files) {
        auto temp = write_temporary(dir, f.contents);
        if (!temp) {
            discard(0);
            return std::unexpected(static_cast<const OsError&>(temp.error()));
        }
        temps.push_back(std::move(*temp));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& previous = files[i].keep_previous_as;
        if (!previous.empty()) {
            if (!plain_name(previous)) {
                discard(i);
                return std::unexpected(OsError::from_errno(EINVAL));
            }
            // Link the current file under a temporary name, then move that over the kept
            // name: the target itself is never missing, and the kept copy is whole.
            auto link_name = temporary_name();
            if (!link_name) {
                discard(i);
                return std::unexpected(link_name.error());
            }
            if (::linkat(dir.get(), files[i].name.c_str(), dir.get(), link_name->c_str(), 0) == 0) {
                if (::renameat(dir.get(), link_name->c_str(), dir.get(), previous.c_str()) != 0) {
                    OsError error = OsError::last();
                    ::unlinkat(dir.get(), link_name->c_str(), 0);
                    discard(i);
                    return std::unexpected(std::move(error));
                }
                // A kept name that already is a link to the current file (a kill between
                // this rename and the next left it so) makes the rename do nothing and
                // succeed: the temporary link is still there, and goes now.
                struct stat kept {}, linked {};
                if (::fstatat(dir.get(), link_name->c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
                    ::fstatat(dir.get(), previous.c_str(), &kept, AT_SYMLINK_NOFOLLOW) == 0 &&
                    linked.st_dev == kept.st_dev && linked.st_ino == kept.st_ino)
                    ::unlinkat(dir.get(), link_name->c_str(), 0);
            } else if (errno != ENOENT) {
                OsError error = OsError::last();
                discard(i);
                return std::unexpected(std::move(error));
            }
        }
        if (::renameat(dir.get(), temps[i].c_str(), dir.get(), files[i].name.c_str()) != 0) {
            OsError error = OsError::last();
            discard(i);
            return std::unexpected(std::move(error));
        }
        // Each rename reaches the disk before the next one is made, so a crash never
        // keeps a later replacement without the earlier one. After the last one, as in
        // replace_file, a failed flush is not reported: the new files are in place.
        if (::fsync(dir.get()) != 0 && i + 1 < files.size()) {
            OsError error = OsError::last();
            discard(i + 1);
            return std::unexpected(std::move(error));
        }
    }
    return {};
}

std::expected<void, NewFileError> write_new_file(const fs::path& path, std::string_view contents) {
    using Step = NewFileError::Step;
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return std::unexpected(NewFileError{Step::Create, OsError::from_errno(EISDIR)});
    UniqueFd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(NewFileError{Step::Create, OsError::last()});
    // O_EXCL with O_NOFOLLOW: an entry of any kind at the path, a dangling link included,
    // makes the create fail instead of writing through it.
    int fd;
    do {
        fd = ::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(NewFileError{Step::Create, OsError::last()});
    UniqueFd file(fd);

    // From here on the name is ours: a failure removes it, so no partial file is taken for
    // a whole one later.
    auto fail = [&](OsError error) -> std::expected<void, NewFileError> {
        file.reset();
        ::unlinkat(dir.get(), name.c_str(), 0);
        return std::unexpected(NewFileError{Step::Write, std::move(error)});
    };
    // The umask may have narrowed the creation mode; the file is always exactly 0600.
    if (::fchmod(file.get(), 0600) != 0) return fail(OsError::last());
    if (auto written = write_all(file.get(), contents); !written) return fail(written.error());
    if (::fsync(file.get()) != 0) return fail(OsError::last());
    if (::close(file.release()) != 0) return fail(OsError::last());
    // The new name itself must survive a crash too.
    if (::fsync(dir.get()) != 0) return fail(OsError::last());
    return {};
}

std::expected<FileLock, FileLock::Error> FileLock::lock_open(std::expected<UniqueFd, OsError> fd) {
    if (!fd) return std::unexpected(Error{Refusal::Os, fd.error()});
    int rc;
    do {
        rc = ::flock(fd->get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        OsError os = OsError::last();
        return std::unexpected(Error{os.code == EWOULDBLOCK ? Refusal::AlreadyLocked : Refusal::Os, os});
    }
    return FileLock(std::move(*fd));
}

std::expected<FileLock, FileLock::Error> FileLock::try_lock(const fs::path& path) {
    return lock_open(open_nofollow(path, O_RDWR | O_CREAT, 0600));
}

namespace {

// Reads the open file of fd when it is a regular file of at most max_bytes.
std::expected<BoundedRead, ReadFileError> read_open_file_bounded(const UniqueFd& fd, std::size_t max_bytes) {
    using Kind = ReadFileError::Kind;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFileError{Kind::Os, OsError::last()});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFileError{Kind::NotRegularFile, {}});

    BoundedRead result;
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        result.exceeded = true;
        return result;
    }
    // The file may grow between fstat and read: read one byte past the bound to notice.
    const std::size_t limit = max_bytes == SIZE_MAX ? max_bytes : max_bytes + 1;
    result.bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size) + 1));
    std::size_t got = 0;
    for (;;) {
        if (got == result.bytes.size()) {
            if (got >= limit) break;
            result.bytes.resize(std::min(limit, got * 2 + 4096));
        }
        ssize_t n = ::read(fd.get(), result.bytes.data() + got, result.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFileError{Kind::Os, OsError::last()});
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    result.exceeded = got > max_bytes;
    result.bytes.resize(std::min(got, max_bytes));
    return result;
}

std::expected<UniqueFd, OsError> open_at_nofollow(int dir, const std::string& name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_error();
    return UniqueFd(fd);
}

}  // namespace

std::expected<BoundedRead, ReadFileError> read_file_bounded(const fs::path& path,
                                                            std::size_t max_bytes) {
    using Kind = ReadFileError::Kind;
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    auto fd = open_nofollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        Kind kind = fd.error().code == ELOOP ? Kind::SymbolicLink : Kind::Os;
        return std::unexpected(ReadFileError{kind, fd.error()});
    }
    return read_open_file_bounded(*fd, max_bytes);
}

std::expected<FileLock, FileLock::Error> FileLock::try_lock_at(const UniqueFd& dir, std::string_view name) {
    if (!plain_name(name)) return std::unexpected(Error{Refusal::Os, OsError::from_errno(EINVAL)});
    return lock_open(open_at_nofollow(dir.get(), std::string(name), O_RDWR | O_CREAT, 0600));
}

std::expected<BoundedRead, ReadFileError> read_file_bounded_at(const UniqueFd& dir, std::string_view name,
                                                               std::size_t max_bytes) {
    using Kind = ReadFileError::Kind;
    if (!plain_name(name)) return std::unexpected(ReadFileError{Kind::Os, OsError::from_errno(EINVAL)});
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    auto fd = open_at_nofollow(dir.get(), std::string(name), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        Kind kind = fd.error().code == ELOOP ? Kind::SymbolicLink : Kind::Os;
        return std::unexpected(ReadFileError{kind, fd.error()});
    }
    return read_open_file_bounded(*fd, max_bytes);
}

std::expected<BoundedRead, ReadFileError> read_file_beneath(const fs::path& folder, std::string_view relative,
                                                            std::size_t max_bytes) {
    using Kind = ReadFileError::Kind;
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= relative.size();) {
        const std::size_t slash = std::min(relative.find('/', at), relative.size());
        names.emplace_back(relative.substr(at, slash - at));
        at = slash + 1;
    }
    // Every component names an entry of the folder before it: nothing climbs out.
    for (const std::string& name : names)
        if (name.empty() || name == "." || name == "..")
            return std::unexpected(ReadFileError{Kind::Os, OsError::from_errno(EINVAL)});
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(ReadFileError{Kind::Os, OsError::last()});
    for (std::size_t i = 0; i < names.size(); ++i) {
        const bool last = i + 1 == names.size();
        // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
        auto next = open_at_nofollow(dir.get(), names[i],
                                     last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_RDONLY | O_DIRECTORY);
        if (!next) {
            // A link anywhere on the way: ELOOP for the last component, ENOTDIR (a link
            // is no folder under O_DIRECTORY with O_NOFOLLOW) or ELOOP for the others.
            const int code = next.error().code;
            const bool link = code == ELOOP || (!last && code == ENOTDIR);
            return std::unexpected(ReadFileError{link ? Kind::SymbolicLink : Kind::Os, next.error()});
        }
        dir = std::move(*next);
    }
    return read_open_file_bounded(dir, max_bytes);
}

}  // namespace kestrane::platform
