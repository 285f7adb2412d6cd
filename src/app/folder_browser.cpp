/*
 * Lists a folder's child folders, either directly or through a reader that hands the work to a
 * detached thread. A caller keeps asking the reader for a path: the call first takes in finished
 * results, then returns the listing or queues the path and tries to start it. Results come back
 * over a channel, and a process-wide counter shared by the readers limits how many reads run at
 * once.
 */
#include "app/folder_browser.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>

#include "store/settings_file.h"
#include "text/white_space.h"

namespace kestrane::app {
namespace {

namespace fs = std::filesystem;

// Reads running now, over every reader of the process.
std::atomic<int> g_reads_running{0};

// Keeps at least one character, so "/" stays "/" while "/home/a//" becomes "/home/a".
std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::string> parent_of(const std::string& path) {
  // The separators go first because the parent path of "/home/a/" is "/home/a", the same folder
  // again.
  const fs::path p(without_trailing_separators(path));
  if (!p.has_relative_path()) return std::nullopt;  // the root, or nothing at all
  const fs::path parent = p.parent_path();
  if (parent.empty()) return std::nullopt;
  return store::path_display_text(parent);
}

}  // namespace

FolderListing list_folder_entries(const std::string& path) {
  FolderListing listing;
  listing.path = path;
  listing.parent = parent_of(path);
  std::error_code ec;
  // Kept apart from the error: a folder that exists but may not be opened is valid and has an
  // error.
  listing.valid = fs::is_directory(fs::path(path), ec) && !ec;
  fs::directory_iterator it(fs::path(path), ec);
  if (ec) {
    listing.error = "Cannot open folder: " + ec.message();
    return listing;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the folder cannot be read further; keep what was read
    // A separate error code keeps one unreadable entry from ending the whole listing.
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;  // follows links
    listing.folders.push_back(store::path_display_text(it->path()));
    if (listing.folders.size() >= kMaxListedFolders) break;
  }
  std::sort(listing.folders.begin(), listing.folders.end());
  return listing;
}

std::vector<std::string> child_folder_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(fs::path(folder), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || type_ec) continue;
    names.push_back(store::path_display_text(it->path().filename()));
    if (names.size() >= kMaxListedFolders) break;
  }
  return names;
}

std::string folder_chooser_start(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return "/";
  fs::path p{std::string(trimmed)};
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    p = (ec ? fs::path("/") : here) / p;
  }
  // Works on the text alone: "/home/a/../b/" gives "/home/b" even if a is a link or does not
  // exist.
  return without_trailing_separators(p.lexically_normal().string());
}

FolderBrowserListing reading_listing(const std::string& path, bool waiting_for_others) {
  FolderBrowserListing shown;
  shown.path = path;
  shown.parent = parent_of(path);
  shown.message = waiting_for_others ? "Waiting for earlier folder reads to finish…"
                                     : "Reading folder…";
  return shown;
}

// ---- The reader -------------------------------------------------------------------------

FolderListingReader::FolderListingReader(Lister lister)
    : lister_(std::move(lister)), results_(platform::Channel<FolderListing>::create()) {}

void FolderListingReader::collect() {
  while (auto read = results_->try_recv()) {
    // The lister must return the requested path unchanged in its listing: this match clears
    // in_flight_, and no other read starts while that is set.
    if (in_flight_ && read->path == *in_flight_) {
      current_ = std::move(*read);
      in_flight_.reset();
    }
  }
}

void FolderListingReader::start_queued() {
  if (in_flight_ || !queued_) return;
  // A failed exchange reloads running, so the limit is tested before each attempt: with three
  // reads running, two readers cannot both take the fourth slot.
  int running = g_reads_running.load();
  do {
    if (running >= kMaxReadsAtOnce) return;  // asked again next frame
  } while (!g_reads_running.compare_exchange_weak(running, running + 1));
  in_flight_ = std::move(*queued_);
  queued_.reset();
  try {
    // The thread has its own copies of the lister, the path and the channel pointer, so the reader
    // may be reset or destroyed meanwhile.
    std::thread([lister = lister_, path = *in_flight_, out = results_] {
      FolderListing listing = lister(path);
      g_reads_running.fetch_sub(1);
      out->send(std::move(listing));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread started, so the slot is returned here. Storing the failure as this path's listing
    // lets the next call return the error instead of trying again.
    g_reads_running.fetch_sub(1);
    FolderListing failed;
    failed.path = *in_flight_;
    failed.parent = parent_of(failed.path);
    failed.error = std::string("Cannot open folder: ") + e.what();
    current_ = std::move(failed);
    in_flight_.reset();
  }
}

// The returned pointer refers to current_, so a later call or a reset can make it stale.
const FolderListing* FolderListingReader::listing_for(const std::string& path) {
  collect();
  if (current_ && current_->path == path) {
    queued_.reset();
    return &*current_;
  }
  if (in_flight_ && *in_flight_ == path) {
    queued_.reset();
    return nullptr;
  }
  queued_ = path;
  start_queued();
  return nullptr;
}

void FolderListingReader::reset() {
  // A read still under way sends to the old channel, which this reader no longer receives from; it
  // keeps its slot until the lister returns.
  results_ = platform::Channel<FolderListing>::create();
  in_flight_.reset();
  queued_.reset();
  current_.reset();
}

}  // namespace kestrane::app
