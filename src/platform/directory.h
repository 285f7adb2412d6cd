// An open folder as a handle: its entries are inspected, read, replaced, created and removed
// relative to the open descriptor, so a folder swapped for a link after it was checked cannot
// redirect any of them, and no entry that is a symbolic link is ever followed. Used where
// outside programs (agents, terminals) share a folder with the application.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"

namespace kestrane::platform {

// One entry of a directory: not empty, not "." or "..", without "/" or NUL.
bool plain_name(std::string_view name);

// What lstat (or fstat of an open file) says of one entry.
struct EntryStat {
    enum class Type { Regular, Directory, SymbolicLink, Other };
    Type type = Type::Other;
    std::uint64_t size = 0;
    // Last modification in whole seconds since 1970-01-01 UTC; 0 for earlier times.
    std::uint64_t modified = 0;
};

// A regular file opened for reading, with what fstat said of it when it was opened.
struct OpenFile {
    UniqueFd fd;
    EntryStat stat;
};

class Directory {
public:
    // Opens a folder. With follow_last false a symbolic link as the last component fails
    // with ELOOP and anything but a folder with ENOTDIR.
    static std::expected<Directory, OsError> open(const std::filesystem::path& path,
                                                  bool follow_last = true);

    Directory() = default;
    Directory(Directory&&) noexcept = default;
    Directory& operator=(Directory&&) noexcept = default;

    explicit operator bool() const { return static_cast<bool>(fd_); }
    const UniqueFd& fd() const { return fd_; }

    // The path the kernel holds for the open folder (what it is now, not what was opened).
    std::expected<std::filesystem::path, OsError> final_path() const;

    // Whether path (links followed) names this open folder now: the same device and inode.
    bool is(const std::filesystem::path& path) const;

    // lstat of one entry: a link is reported as SymbolicLink, never followed.
    std::expected<EntryStat, OsError> stat_entry(std::string_view name) const;

    // Why a walk over the entries failed: the listing could not be opened, or reading
    // one entry of it failed (which ends the walk).
    struct ListError {
        bool opening = true;
        OsError os;
    };
    // Calls visit with each entry's name (not "." or ".."), in the order the file system
    // yields them, until visit returns false.
    std::expected<void, ListError> each_entry(
        const std::function<bool(std::string_view name)>& visit) const;

    // Opens an entry for reading without following a link and without blocking on a FIFO;
    // only a regular file opens.
    std::expected<OpenFile, ReadFileError> open_regular(std::string_view name) const;

    // Writes contents to a new temporary file in this folder (mode 0600), flushes it and
    // renames it over name; see replace_file_at.
    std::expected<void, OsError> replace(std::string_view name, std::string_view contents) const;
    // The same, but never replaces an entry: EEXIST when one appeared meanwhile.
    std::expected<void, OsError> create(std::string_view name, std::string_view contents) const;

    // Removes the entry (a link itself, never what it points at).
    std::expected<void, OsError> remove(std::string_view name) const;
    // Removes the entry and, when it is a folder, everything below it; links inside are
    // removed, never followed. The first failure ends the removal.
    std::expected<void, OsError> remove_all(std::string_view name) const;

    // Creates the folder `name` with mode exactly 0700 whatever the umask, and opens it;
    // EEXIST when any entry, a link included, is there already.
    std::expected<Directory, OsError> create_private_folder(std::string_view name) const;
    // Creates `name` as a new file open for writing only, with mode exactly `mode`; EEXIST
    // when any entry, a dangling link included, is there already.
    std::expected<UniqueFd, OsError> create_new_file(std::string_view name, unsigned mode = 0600) const;

    // Flushes the folder's entries (a new or removed entry) to disk.
    std::expected<void, OsError> sync() const;
    // Makes the open folder private to its owner: mode 0700. EPERM when the effective
    // user does not own it.
    std::expected<void, OsError> make_private() const;

protected:
    explicit Directory(UniqueFd fd) : fd_(std::move(fd)) {}

private:
    UniqueFd fd_;
};

// Reads at most max_bytes from the file's current position (stops early at its end).
std::expected<std::string, OsError> read_up_to(const OpenFile& file, std::size_t max_bytes);

}  // namespace kestrane::platform
