/*
 * Works on a folder through an open descriptor, so entries are found in that very folder even if
 * its path is later renamed or replaced. Methods that take an entry name pass it through
 * plain_name() first, then use the *at() system calls relative to fd_. Results come back as
 * std::expected, with the OS error captured right after the call that failed. Larger operations
 * build on the smaller ones: remove_all() uses stat_entry(), each_entry() and remove(), and
 * read_up_to() consumes the file and size that open_regular() returns.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace kestrane::platform {

namespace fs = std::filesystem;

namespace {

// Times before 1970 and negative sizes become 0, because the fields are unsigned and a cast would
// turn -1 into a huge number. Fractions of a second are dropped.
EntryStat entry_stat(const struct stat& st) {
    EntryStat out;
    if (S_ISREG(st.st_mode)) out.type = EntryStat::Type::Regular;
    else if (S_ISDIR(st.st_mode)) out.type = EntryStat::Type::Directory;
    else if (S_ISLNK(st.st_mode)) out.type = EntryStat::Type::SymbolicLink;
    else out.type = EntryStat::Type::Other;
    out.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    out.modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    return out;
}

// Entry names come from outside: one with a separator would name something elsewhere.

}  // namespace

// An absolute name would make the *at() calls ignore the folder's descriptor, and a NUL would cut
// the name short once it is passed as a C string.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::expected<Directory, OsError> Directory::open(const fs::path& path, bool follow_last) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    // Governs the last component only; symbolic links earlier in the path are still followed.
    if (!follow_last) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(OsError::last());
    return Directory(UniqueFd(fd));
}

std::expected<fs::path, OsError> Directory::final_path() const {
    const std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    std::string buffer(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(OsError::last());
        // readlink() cuts a long target without saying so, so a completely filled buffer may be
        // incomplete. A result of 4096 bytes in the first buffer is read again with 8192.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // A folder removed while open reads "/path (deleted)": it is no longer that path.
    if (buffer.empty() || buffer.front() != '/' || buffer.ends_with(" (deleted)"))
        return std::unexpected(OsError::from_errno(ENOENT));
    return fs::path(buffer);
}

// Compares device and inode, not text, so a different spelling of the path or a symbolic link to
// this folder also matches. A failed lookup on either side counts as no match.
bool Directory::is(const fs::path& path) const {
    struct stat mine {}, other {};
    if (::fstat(fd_.get(), &mine) != 0 || ::stat(path.c_str(), &other) != 0) return false;
    return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

// Describes a symbolic link itself, not its target.
std::expected<EntryStat, OsError> Directory::stat_entry(std::string_view name) const {
    if (!plain_name(name)) return std::unexpected(OsError::from_errno(EINVAL));
    const std::string n(name);
    struct stat st {};
    if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(OsError::last());
    return entry_stat(st);
}

std::expected<void, Directory::ListError> Directory::each_entry(
    const std::function<bool(std::string_view name)>& visit) const {
    // fdopendir takes over its descriptor; give it a copy so this handle stays open.
    int copy = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The flag is true for a failure before any entry was read and false for one midway, when
    // visit may already have seen some names.
    if (copy < 0) return std::unexpected(ListError{true, OsError::last()});
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        // Taken before close(), which may overwrite errno.
        OsError error = OsError::last();
        ::close(copy);
        return std::unexpected(ListError{true, std::move(error)});
    }
    std::expected<void, ListError> result;
    for (;;) {
        // readdir() returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) result = std::unexpected(ListError{false, OsError::last()});
            break;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // Stopping early is still a success. The name points into readdir()'s buffer, so a visitor
        // that keeps it must copy it.
        if (!visit(name)) break;
    }
    ::closedir(dir);
    return result;
}

std::expected<OpenFile, ReadFileError> Directory::open_regular(std::string_view name) const {
    using Kind = ReadFileError::Kind;
    if (!plain_name(name))
        return std::unexpected(ReadFileError{Kind::Os, OsError::from_errno(EINVAL)});
    const std::string n(name);
    int fd;
    do {
        // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
        fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        OsError error = OsError::last();
        // With O_NOFOLLOW, ELOOP is how the open reports that the name is a symbolic link.
        return std::unexpected(ReadFileError{error.code == ELOOP ? Kind::SymbolicLink : Kind::Os, error});
    }
    OpenFile file{UniqueFd(fd), {}};
    struct stat st {};
    // Asks the open descriptor, not the name, so the type and size belong to the file that will be
    // read, whatever the name leads to by now.
    if (::fstat(fd, &st) != 0) return std::unexpected(ReadFileError{Kind::Os, OsError::last()});
    if (!S_ISREG(st.st_mode))
        return std::unexpected(ReadFileError{Kind::NotRegularFile, OsError::from_errno(EINVAL)});
    file.stat = entry_stat(st);
    return file;
}

std::expected<void, OsError> Directory::replace(std::string_view name,
                                                std::string_view contents) const {
    if (!plain_name(name)) return std::unexpected(OsError::from_errno(EINVAL));
    return replace_file_at(fd_, name, contents, true);
}

std::expected<void, OsError> Directory::create(std::string_view name,
                                               std::string_view contents) const {
    if (!plain_name(name)) return std::unexpected(OsError::from_errno(EINVAL));
    return replace_file_at(fd_, name, contents, false);
}

std::expected<void, OsError> Directory::remove(std::string_view name) const {
    if (!plain_name(name)) return std::unexpected(OsError::from_errno(EINVAL));
    const std::string n(name);
    // With flags 0 a folder is refused, and a symbolic link is removed without touching its
    // target.
    if (::unlinkat(fd_.get(), n.c_str(), 0) != 0) return std::unexpected(OsError::last());
    return {};
}

// Depth first: a folder's entries go before the folder. The first failure ends the work, and what
// was removed by then stays removed. Each level of nesting keeps one descriptor open during the
// recursion.
std::expected<void, OsError> Directory::remove_all(std::string_view name) const {
    auto st = stat_entry(name);
    if (!st) return std::unexpected(st.error());
    if (st->type == EntryStat::Type::Directory) {
        const std::string n(name);
        // O_NOFOLLOW makes this fail if the folder was swapped for a link after stat_entry(), so
        // the removal cannot wander elsewhere.
        int fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return std::unexpected(OsError::last());
        Directory inner{UniqueFd(fd)};
        // Names are collected first, because removing entries during a readdir() pass may change
        // what the pass returns.
        std::vector<std::string> names;
        auto listed = inner.each_entry([&](std::string_view entry) {
            names.emplace_back(entry);
            return true;
        });
        if (!listed) return std::unexpected(listed.error().os);
        for (const auto& entry : names)
            if (auto removed = inner.remove_all(entry); !removed) return removed;
        if (::unlinkat(fd_.get(), n.c_str(), AT_REMOVEDIR) != 0) return std::unexpected(OsError::last());
        return {};
    }
    return remove(name);
}

std::expected<Directory, OsError> Directory::create_private_folder(std::string_view name) const {
    if (!plain_name(name)) return std::unexpected(OsError::from_errno(EINVAL));
    const std::string n(name);
    // Fails with EEXIST when the name is taken, even by a folder that would suit.
    if (::mkdirat(fd_.get(), n.c_str(), 0700) != 0) return std::unexpected(OsError::last());
    int fd = ::openat(fd_.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OsError::last());
    Directory folder{UniqueFd(fd)};
    // The umask may have narrowed the mode; make it exact.
    if (::fchmod(fd, 0700) != 0) return std::unexpected(OsError::last());
    return folder;
}

std::expected<UniqueFd, OsError> Directory::create_new_file(std::string_view name, unsigned mode) const {
    if (!plain_name(name)) return std::unexpected(OsError::from_errno(EINVAL));
    const std::string n(name);
    int fd;
    do {
        // O_EXCL refuses a name that already exists, so no earlier file is opened or emptied.
        fd = ::openat(fd_.get(), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(OsError::last());
    UniqueFd file(fd);
    // The umask applies to openat() but not here: 0666 under umask 022 is created as 0644, then
    // set to 0666.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return std::unexpected(OsError::last());
    return file;
}

std::expected<void, OsError> Directory::sync() const {
    if (::fsync(fd_.get()) != 0) return std::unexpected(OsError::last());
    return {};
}

std::expected<void, OsError> Directory::make_private() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::unexpected(OsError::last());
    // Checked before the mode, so another user's folder gives EPERM even when the process could
    // change it.
    if (st.st_uid != ::geteuid()) return std::unexpected(OsError::from_errno(EPERM));
    // The mask includes the setuid, setgid and sticky bits, so 02700 is also reset to 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd_.get(), 0700) != 0) return std::unexpected(OsError::last());
    return {};
}

// Stops at max_bytes without an error, so a result of exactly that length may be only the start of
// the file.
std::expected<std::string, OsError> read_up_to(const OpenFile& file, std::size_t max_bytes) {
    std::string bytes;
    // The extra byte leaves room to meet the end of file: for 100 bytes the buffer holds 101, the
    // first read can fill 100 and the next returns 0 without growing it.
    bytes.resize(std::min<std::size_t>(max_bytes, file.stat.size + 1));
    std::size_t got = 0;
    while (got < max_bytes) {
        // The file may have grown since its stat. A full buffer must be enlarged, since a read of
        // zero bytes would look like the end; 101 bytes become 4298, or max_bytes if that is less.
        if (got == bytes.size()) bytes.resize(std::min(max_bytes, got * 2 + 4096));
        const ssize_t n = ::read(file.fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace kestrane::platform
