/*
 * Downloads the installer for this platform, proves it against the manifest's size and SHA-256,
 * and later starts it. The download works through open directory handles: it clears old folders,
 * makes a randomly named one, streams the body to disk while hashing it, and marks the file
 * executable after the comparison. DownloadFolder removes the folder on each early return until
 * keep is set. Checking and starting share open_verified_installer, whose descriptor, not the
 * path, is what gets executed. RunFolders is the state shared between workers and sits behind a
 * mutex.
 */
#include "updates/download.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "json/sha256.h"
#include "platform/directory.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/owner_only_dir.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/random.h"
#include "text/hex.h"
#include "updates/check.h"

namespace kestrane::updates {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = 65536;
constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Cleanup deletes by this test, so it has to match exactly what random_folder_name makes:
// "verified-aB3x9Q" passes, "verified-old" does not.
bool download_folder_name(std::string_view name) {
  return name.size() == kDownloadPrefix.size() + 6 && name.starts_with(kDownloadPrefix) &&
         name.substr(kDownloadPrefix.size()).find_first_not_of(kNameAlphabet) == std::string_view::npos;
}

// "verified-" and six letters or digits, evenly drawn.
std::expected<std::string, std::string> random_folder_name() {
  std::string name(kDownloadPrefix);
  while (name.size() < kDownloadPrefix.size() + 6) {
    std::array<std::byte, 16> bytes{};
    if (auto filled = platform::random_bytes(bytes); !filled) return std::unexpected(filled.error().text());
    for (std::byte b : bytes) {
      const auto value = static_cast<unsigned>(b);
      // Bytes 0 to 247 give each of the 62 characters four chances, and 65 becomes index 3, "D".
      // Keeping 248 to 255 would favour the first eight. The length test drops the bytes left over
      // once six characters are in place.
      if (value >= 248 || name.size() == kDownloadPrefix.size() + 6) continue;  // 248 = 4 * 62
      name.push_back(kNameAlphabet[value % kNameAlphabet.size()]);
    }
  }
  return name;
}

// The update cache folder, made with its parents and private to the user, held open: the
// download folders are made and removed in the folder that was checked, so a cache (or a
// folder above it) swapped for a link meanwhile redirects nothing. One already there with a
// wider mode is narrowed.
std::expected<platform::OwnerOnlyDir, std::string> open_cache(const fs::path& cache) {
  auto made = platform::OwnerOnlyDir::make(cache, platform::OwnerOnlyDir::Existing::Narrow);
  if (made) return std::move(*made);
  const platform::OwnerOnlyFailure& why = made.error();
  if (why.kind == platform::OwnerOnlyError::SymbolicLink)
    return std::unexpected("Cannot use the update cache " + cache.string() + ": " + why.path.string() +
                           " is a symbolic link");
  // A failure without a system error code has no text of its own, so the general message stands
  // in.
  return std::unexpected(why.os.code != 0 ? why.os.text() : "Cannot create the update cache " + cache.string());
}

// Earlier runs' download folders go: each may hold an installer of up to 2 GiB.
void remove_earlier_downloads(const platform::Directory& cache, const RunFolders& this_run) {
  // Names are gathered first and removed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<std::string> stale;
  (void)cache.each_entry([&](std::string_view name) {
    if (download_folder_name(name) && !this_run.contains(std::string(name))) stale.emplace_back(name);
    return true;
  });
  for (const auto& name : stale) {
    // A file that merely bears a matching name is left alone.
    auto st = cache.stat_entry(name);
    if (st && st->type == platform::EntryStat::Type::Directory) (void)cache.remove_all(name);
  }
}

// The download folder of one run of download_verified_installer: removed with its
// content unless kept.
struct DownloadFolder {
  // Borrowed: the Directory must outlive this object, as the destructor calls through it.
  const platform::Directory* cache = nullptr;
  std::string name;
  platform::Directory folder;
  bool keep = false;
  ~DownloadFolder() {
    // An empty name means no folder was made yet, so there is nothing to remove.
    if (!keep && cache && !name.empty()) (void)cache->remove_all(name);
  }
};

}  // namespace

void RunFolders::add(std::string name) {
  std::lock_guard lock(mutex_);
  names_.insert(std::move(name));
}

bool RunFolders::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.contains(name);
}

InstallerDownloadResult download_verified_installer(const Release& release, const UpdateChannel& channel,
                                                    const DownloadTarget& target) {
  const auto found = release.assets.find(std::string(kPlatformKey));
  if (found == release.assets.end()) return std::unexpected(std::string("This platform is not supported"));
  const Asset& asset = found->second;
  if (!target.cache) return std::unexpected(std::string("Cannot locate update cache"));
  auto cache = open_cache(*target.cache);
  if (!cache) return std::unexpected(cache.error());
  remove_earlier_downloads(*cache, *target.this_run);

  // Declared after cache and before file, so on the way out the file closes first, then the folder
  // is removed, and the cache handle goes last.
  DownloadFolder download;
  download.cache = &*cache;
  for (int attempt = 0;; ++attempt) {
    auto name = random_folder_name();
    if (!name) return std::unexpected(name.error());
    auto made = cache->create_private_folder(*name);
    if (made) {
      // Set only once creation has succeeded; a name that collided belongs to someone else and
      // must not be removed by the destructor.
      download.name = std::move(*name);
      download.folder = std::move(*made);
      break;
    }
    // Only a name already taken is worth another draw; the 101st collision in a row gives up.
    if (made.error().code != EEXIST || attempt == 100) return std::unexpected(made.error().text());
  }
  // target is const, but the set behind its shared_ptr is common to its copies, so later downloads
  // see this name.
  target.this_run->add(download.name);
  // Built for the caller; the writing below goes through the folder handle.
  const fs::path path = *target.cache / download.name / kInstallerName;

  const platform::HttpsOptions options = build_update_client(channel);
  if (auto address = check_update_address(asset.url, channel.domain); !address)
    return std::unexpected(address.error());

  platform::UniqueFd file;
  json::Sha256 digest;
  std::uint64_t total = 0;
  std::optional<std::string> failure;  // what stopped the transfer from our side
  auto got = platform::https_get(
      asset.url, options,
      [&](const platform::HttpsHead& head) {
        if (head.status >= 400 && head.status <= 599) {
          failure = http_status_text(head.status);
          return false;
        }
        // Compared as text, so the header must be the plain decimal size. It may be absent; the
        // byte count then decides.
        if (auto length = head.header("content-length"); length && *length != std::to_string(asset.size)) {
          failure = "Installer size mismatch";
          return false;
        }
        // Created only after status and length have passed, and without execute permission while
        // its content is unproven.
        auto created = download.folder.create_new_file(kInstallerName, 0600);
        if (!created) {
          failure = created.error().text();
          return false;
        }
        file = std::move(*created);
        return true;
      },
      [&](std::span<const char> piece) {
        total += piece.size();
        // Stops at the first piece that passes the signed size, so a server cannot fill the disk
        // with an endless body.
        if (total > asset.size) {
          // These bytes are neither hashed nor written.
          failure = "Installer exceeded expected size";
          return false;
        }
        const std::string_view bytes(piece.data(), piece.size());
        digest.update(bytes);
        if (auto written = platform::write_all(file.get(), bytes); !written) {
          failure = written.error().text();
          return false;
        }
        return true;
      },
      {});
  // Examined before got, because a callback that stops the transfer has the more exact reason.
  if (failure) return std::unexpected(*failure);
  if (!got) return std::unexpected(https_error_text(got.error()));
  if (!file) return std::unexpected(std::string(kIntegrityFailed));
  if (auto synced = platform::sync_file(file); !synced) return std::unexpected(synced.error().text());
  if (total != asset.size) return std::unexpected(std::string(kIntegrityFailed));
  auto expected_digest = decode_hex(asset.sha256);
  if (!expected_digest) return std::unexpected(expected_digest.error());
  const auto actual = digest.bytes();
  // The lengths must agree first: this form of std::equal reads as many expected bytes as there
  // are actual ones.
  if (expected_digest->size() != actual.size() || !std::equal(actual.begin(), actual.end(), expected_digest->begin()))
    return std::unexpected(std::string(kIntegrityFailed));
  // Only the accepted program becomes executable.
  if (auto mode = platform::set_file_mode(file, 0700); !mode) return std::unexpected(mode.error().text());
  // The mode changed after the first sync, so the file is synced again, then its folder, then the
  // cache that holds the folder's entry.
  if (auto synced = platform::sync_file(file); !synced) return std::unexpected(synced.error().text());
  file.reset();
  if (auto synced = download.folder.sync(); !synced) return std::unexpected(synced.error().text());
  if (auto synced = cache->sync(); !synced) return std::unexpected(synced.error().text());
  // Last of all: a return above this line still deletes the download.
  download.keep = true;
  return path;
}

std::expected<platform::UniqueFd, std::string> open_verified_installer(const fs::path& path, const Asset& asset) {
  const std::unexpected<std::string> failed{std::string(kIntegrityFailed)};
  auto folder = platform::Directory::open(path.parent_path(), false);
  if (!folder) return failed;
  auto file = folder->open_regular(path.filename().string());
  // A wrong size is refused before a byte is hashed.
  if (!file || file->stat.size != asset.size) return failed;
  json::Sha256 digest;
  std::vector<char> buffer(kBufferSize);
  std::uint64_t total = 0;
  for (;;) {
    auto n = platform::read_some(file->fd.get(), buffer);
    if (!n) return failed;
    if (*n == 0) break;
    total += *n;
    // The file may grow after its size was taken, so the bound is applied again while reading.
    if (total > asset.size) return failed;
    digest.update(std::string_view(buffer.data(), *n));
  }
  const auto expected_digest = text::decode_hex(asset.sha256);
  const auto actual = digest.bytes();
  if (total != asset.size || !expected_digest || expected_digest->size() != actual.size() ||
      !std::equal(actual.begin(), actual.end(), expected_digest->begin()))
    return failed;
  return std::move(file->fd);
}

// The descriptor closes on return, so success speaks for that moment only; start_installer repeats
// the whole check.
std::expected<void, std::string> verify_installer_file(const fs::path& path, const Asset& asset) {
  auto verified = open_verified_installer(path, asset);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return {};
}

std::expected<void, std::string> start_installer(const fs::path& path, const Asset& asset) {
  // Held until the spawn below has returned, since SpawnOptions receives just the descriptor's
  // number.
  auto verified = open_verified_installer(path, asset);
  if (!verified) return std::unexpected(std::move(verified.error()));
  return run_verified_installer(*verified, path);
}

std::expected<void, std::string> run_verified_installer(const platform::UniqueFd& verified, const fs::path& path) {
  platform::SpawnOptions options;
  // The checked descriptor is what runs: the path is the installer's name only.
  options.program_fd = verified.get();
  options.argv = {path.string()};
  options.env = platform::current_environment();
  options.keep_streams = true;
  if (auto started = platform::spawn_detached(options); !started)
    return std::unexpected("Could not start installer: " + started.error().text());
  return {};
}

}  // namespace kestrane::updates
