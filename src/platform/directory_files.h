// File operations inside an open folder that report more than an OsError: replacing a
// file with the step that failed, exclusive temporary files, renames, writes and flushes
// of an open file. Built on Directory, so no link can redirect them.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/directory.h"

namespace kestrane::platform {

// Why replacing a file failed: the operating system's error and the step it stopped at, so
// callers that word each step apart can tell them apart. Usable wherever an OsError is.
struct ReplaceError : OsError {
    enum class Step {
        Create,  // the temporary file could not be created
        Write,   // writing the contents (or setting the mode) failed
        Flush,   // flushing the temporary file to disk failed
        Rename,  // moving the temporary file over the target failed
    };
    Step step = Step::Create;
    ReplaceError() = default;
    ReplaceError(Step at, OsError os) : OsError(std::move(os)), step(at) {}
};

// replace_file_at (platform/fs.h), telling which step failed.
std::expected<void, ReplaceError> replace_file_at_reporting(const UniqueFd& dir, std::string_view name,
                                                            std::string_view contents, bool replace_existing);
// Directory::replace, telling which step failed.
std::expected<void, ReplaceError> replace_in(const Directory& dir, std::string_view name, std::string_view contents);

// Renames an entry within the folder, replacing an entry of the new name, then flushes the
// folder to disk.
std::expected<void, OsError> rename_in(const Directory& dir, std::string_view from, std::string_view to);

// prefix + 6 random lowercase letters and digits + suffix: the one form of every random
// file name this layer makes.
std::expected<std::string, OsError> random_file_name(std::string_view prefix, std::string_view suffix);

// A new file created exclusively in an open folder, mode 0600, named prefix + 6 random
// lowercase letters and digits + suffix.
struct TemporaryFile {
    UniqueFd fd;
    std::string name;
};
std::expected<TemporaryFile, OsError> create_temporary_file(const Directory& dir, std::string_view prefix,
                                                            std::string_view suffix);

// Writes all bytes to an open file, repeating interrupted and partial writes.
std::expected<void, OsError> write_all_to(const UniqueFd& file, std::span<const char> bytes);
// Flushes an open file's data to disk.
bool flush_file(const UniqueFd& file);

}  // namespace kestrane::platform
