// The installer download: the release's kPlatformKey asset is fetched into a fresh private
// folder of the update cache, counted and hashed while it is written, and kept only when
// its size and SHA-256 are exactly the signed manifest's. The accepted program is made
// executable then, and is checked again before it runs: the cache is the user's to write.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/unique_fd.h"
#include "updates/channel.h"
#include "updates/manifest.h"

namespace kestrane::updates {

inline constexpr std::string_view kInstallerName = "Corvane-Setup";
inline constexpr std::string_view kDownloadPrefix = "verified-";
inline constexpr std::string_view kIntegrityFailed = "Installer integrity verification failed";

// The download folders this run created; a later download of the same run keeps them,
// while those of earlier runs (up to 2 GiB each) are removed. Shared between workers.
class RunFolders {
 public:
  void add(std::string name);
  bool contains(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> names_;
};

struct DownloadTarget {
  std::optional<std::filesystem::path> cache;  // none: "Cannot locate update cache"
  std::shared_ptr<RunFolders> this_run = std::make_shared<RunFolders>();
};

// The verified installer's path, or the failure's text. On any failure after the
// download folder was made, the folder is removed with everything in it.
using InstallerDownloadResult = std::expected<std::filesystem::path, std::string>;
InstallerDownloadResult download_verified_installer(const Release& release, const UpdateChannel& channel,
                                                    const DownloadTarget& target);

// Hashes the file again through a descriptor that does not follow a link: succeeds only
// for a regular file of exactly the asset's size and digest, else "Installer integrity
// verification failed".
std::expected<void, std::string> verify_installer_file(const std::filesystem::path& path, const Asset& asset);
// The same check, keeping the descriptor it read: what run_verified_installer runs.
std::expected<platform::UniqueFd, std::string> open_verified_installer(const std::filesystem::path& path,
                                                                       const Asset& asset);

// Checks the file once more and starts it without arguments, as a program of its own (its
// own session, no death signal, this program's environment, working folder and standard
// streams) that outlives this one. "Could not start installer: {reason}" when it cannot.
std::expected<void, std::string> start_installer(const std::filesystem::path& path, const Asset& asset);
// Starts the installer as start_installer does, from the descriptor of
// open_verified_installer, so a file swapped in at the path since the check does not run.
std::expected<void, std::string> run_verified_installer(const platform::UniqueFd& verified,
                                                        const std::filesystem::path& path);

}  // namespace kestrane::updates
