#include "store/profile_os.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.h"

namespace kestrane::store {

std::expected<void, NewFileError> write_new_file_durably(const std::filesystem::path& path,
                                                         std::string_view contents) {
  // O_EXCL with O_NOFOLLOW: an entry of any kind at the path, a dangling link
  // included, makes the create fail instead of writing through it.
  auto fd = platform::open_nofollow(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return std::unexpected(NewFileError{NewFileStep::Create, fd.error()});
  while (!contents.empty()) {
    ssize_t n = ::write(fd->get(), contents.data(), contents.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(NewFileError{NewFileStep::Write, platform::OsError::last()});
    }
    contents.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd->get()) != 0)
    return std::unexpected(NewFileError{NewFileStep::Write, platform::OsError::last()});
  if (::close(fd->release()) != 0)
    return std::unexpected(NewFileError{NewFileStep::Write, platform::OsError::last()});
  // The new name itself must survive a crash too.
  if (auto synced = platform::fsync_dir(path.parent_path()); !synced)
    return std::unexpected(NewFileError{NewFileStep::Write, synced.error()});
  return {};
}

}  // namespace kestrane::store
