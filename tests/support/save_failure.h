// Making a program's next save of a file fail, as a full disk fails it.
#pragma once

#include <filesystem>

namespace kestrane::testing {

// The file's place taken by a folder that is not empty: the writer's next rename over it
// fails. Returns the file the folder holds, which nothing the program does removes.
inline std::filesystem::path fail_next_save(const std::filesystem::path& file) {
  std::filesystem::remove_all(file);
  const std::filesystem::path kept = file / "kept";
  std::filesystem::create_directories(kept);
  return kept;
}

}  // namespace kestrane::testing
