// File-system steps of the profile layer that the platform layer does not offer
// yet: creating a file that must not exist before, durably.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace kestrane::store {

enum class NewFileStep { Create, Write };

struct NewFileError {
  NewFileStep step = NewFileStep::Create;
  platform::OsError os;
};

// Creates path (mode 0600, failing when anything, a link included, is there
// already), writes all of contents, flushes the file to disk and then flushes
// its folder. A failure in the write step leaves the partly written file.
std::expected<void, NewFileError> write_new_file_durably(const std::filesystem::path& path,
                                                         std::string_view contents);

}  // namespace kestrane::store
