// Containment of paths in a candidate profile: before a path is used as a
// provider home, a provider configuration file, a dictation file or an account
// folder, callers ask whether it lies inside the profile, resolving it against
// the real file system so that no symbolic link on its way can lead outside.
// Provider homes are created here. Under the ordinary profile (no candidate)
// every check succeeds at once and nothing is created or registered.
//
// Each operation comes in two forms: one for an explicit candidate (nullptr
// meaning the ordinary profile) and one for the active candidate profile.
// Every answer describes the file system at the time of the call.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "store/profile.h"

namespace kestrane::store {

// An absolute path without "." or "..", its existing leading part canonical and
// its missing trailing names appended unchanged. Refuses a relative path or one
// with "..", a symbolic link on the way, and a non-folder before the last name.
std::expected<std::filesystem::path, std::string> resolve_candidate_path(
    const std::filesystem::path& path);

// Succeeds when the resolved path lies inside (or is) the resolved root,
// compared component by component.
std::expected<void, std::string> ensure_path_within(const std::filesystem::path& root,
                                                    const std::filesystem::path& path);

// Paths registered as allowed provider locations outside the data folder (for
// example a provider CLI installed elsewhere in the profile). Thread-safe;
// entries are never removed.
class ProviderPathRegistry {
 public:
  // Resolves and adds the path (once); nothing under the ordinary profile.
  std::expected<void, std::string> add(const CandidateProfile* candidate,
                                       const std::filesystem::path& path);
  // Succeeds when the path lies inside one of the registered paths.
  bool contains(const std::filesystem::path& path) const;
  std::vector<std::filesystem::path> paths() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> paths_;
};

// The process-wide registry used by the forms without an explicit candidate.
ProviderPathRegistry& provider_path_registry();

// Inside root/"data".
std::expected<void, std::string> check_candidate_data_path(const CandidateProfile* candidate,
                                                           const std::filesystem::path& path);
std::expected<void, std::string> check_candidate_data_path(const std::filesystem::path& path);

// Inside the data folder and, when it exists, a folder.
std::expected<void, std::string> check_candidate_home(const CandidateProfile* candidate,
                                                      const std::filesystem::path& path);
std::expected<void, std::string> check_candidate_home(const std::filesystem::path& path);

// check_candidate_home, then creates the folder and its missing parents
// (mode 0700, like the data folder above them), then checks again. Folders
// created before a later failure stay.
std::expected<void, std::string> candidate_home_dir(const CandidateProfile* candidate,
                                                    const std::filesystem::path& path);
std::expected<void, std::string> candidate_home_dir(const std::filesystem::path& path);

// Registers an allowed provider location.
std::expected<void, std::string> resolve_candidate_provider_path(
    const std::filesystem::path& path);

// Inside the data folder or inside a registered provider location.
std::expected<void, std::string> candidate_provider_home(const CandidateProfile* candidate,
                                                         const ProviderPathRegistry& registry,
                                                         const std::filesystem::path& path);
std::expected<void, std::string> candidate_provider_home(const std::filesystem::path& path);

}  // namespace kestrane::store
