/*
 * Acts on entries of an already open Directory by handing its descriptor to the *at system calls,
 * so the folder's path is not looked up again. Names given to replace_in and rename_in must pass
 * plain_name first, and a refused one gives EINVAL before any change. A caller can also build a
 * file in steps: create_temporary_file, write_all_to, flush_file, then rename_in.
 */
#include "platform/directory_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kestrane::platform {

std::expected<void, ReplaceError> replace_in(const Directory& dir, std::string_view name, std::string_view contents) {
    if (!plain_name(name)) return std::unexpected(ReplaceError(ReplaceError::Step::Create, OsError::from_errno(EINVAL)));
    return replace_file_at_reporting(dir.fd(), name, contents, true);
}

std::expected<void, OsError> rename_in(const Directory& dir, std::string_view from, std::string_view to) {
    if (!plain_name(from) || !plain_name(to)) return std::unexpected(OsError::from_errno(EINVAL));
    // The calls below need NUL-terminated names, which a string_view does not promise.
    const std::string a(from), b(to);
    if (::renameat(dir.fd().get(), a.c_str(), dir.fd().get(), b.c_str()) != 0) return std::unexpected(OsError::last());
    ::fsync(dir.fd().get());
    return {};
}

std::expected<TemporaryFile, OsError> create_temporary_file(const Directory& dir, std::string_view prefix,
                                                            std::string_view suffix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto made = random_file_name(prefix, suffix);
        if (!made) return std::unexpected(made.error());
        std::string name = std::move(*made);
        const int fd = ::openat(dir.fd().get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Owned from here on, so the descriptor is closed on the failure path below too.
            UniqueFd file(fd);
            // The umask may have narrowed the mode; the file is always exactly 0600.
            if (::fchmod(fd, 0600) != 0) {
                // Saved before the unlink, which may overwrite errno.
                const OsError error = OsError::last();
                ::unlinkat(dir.fd().get(), name.c_str(), 0);
                return std::unexpected(error);
            }
            return TemporaryFile{std::move(file), std::move(name)};
        }
        // A taken name or an interrupted open uses up one of the 16 attempts, and the next one
        // draws a new name.
        if (errno != EEXIST && errno != EINTR) return std::unexpected(OsError::last());
    }
    return std::unexpected(OsError::from_errno(EEXIST));
}

std::expected<void, OsError> write_all_to(const UniqueFd& file, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(OsError::last());
        }
        // A write may take only part: if 4 of 10 bytes go out, the next round starts at offset 4
        // with 6 left. After an error, the bytes already written stay in the file.
        done += static_cast<std::size_t>(n);
    }
    return {};
}

bool flush_file(const UniqueFd& file) { return ::fsync(file.get()) == 0; }

}  // namespace kestrane::platform
