// The folder browser that fills a project-folder field, over this computer's disk: the
// listing of one folder, the folder a chooser opens at, and the reader that lists folders
// on a worker thread so that a slow or hung folder (a network mount, a dead automount)
// never holds up a frame. The browser's body is ui/folder_browser.h.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "ui/folder_browser.h"

namespace kestrane::app {

using ui::FolderListing;
using ui::kMaxListedFolders;

// Never fails: an unreadable folder gives `error` and no folders; entries that cannot be
// read and entries that are not folders (after following links) are left out. The first
// 1000 folders the system returns are kept, then sorted by their bytes.
FolderListing list_folder_entries(const std::string& path);

// At most 1000 names of the child folders of `folder`, in the order the system lists
// them; unreadable entries are skipped, names that are not UTF-8 get U+FFFD.
std::vector<std::string> child_folder_names(const std::string& folder);

// The folder a chooser opens at for a field's text: trimmed, "/" when empty, relative
// text taken from the current folder, without "." / ".." parts or a trailing separator.
std::string folder_chooser_start(std::string_view text);

using ui::browser_listing;
using ui::FolderBrowserListing;
using ui::FolderBrowserResult;
using ui::show_folder_browser;

// What the browser shows while the folder is still being read.
FolderBrowserListing reading_listing(const std::string& path, bool waiting_for_others);

// Lists folders off the UI thread. One read at a time per reader: asking for another
// folder while one is read remembers only the latest request, which starts when the read
// returns. Across all readers at most four reads run at once, so a folder that hangs
// cannot pile up threads; further requests wait their turn.
class FolderListingReader {
 public:
  using Lister = std::function<FolderListing(const std::string&)>;
  explicit FolderListingReader(Lister lister = list_folder_entries);

  // The listing of `path` once it has been read; until then nothing (the read is asked
  // for here). Never blocks.
  const FolderListing* listing_for(const std::string& path);
  // A read is under way or waiting to start.
  bool reading() const { return in_flight_.has_value() || queued_.has_value(); }
  // Reads are waiting because the limit of reads at once is reached.
  bool waiting_for_others() const { return queued_.has_value() && !in_flight_.has_value(); }
  // Forgets every listing and request (the chooser closed); a read under way finishes
  // on its own and is dropped.
  void reset();

  static constexpr int kMaxReadsAtOnce = 4;

 private:
  void collect();
  void start_queued();

  Lister lister_;
  std::shared_ptr<platform::Channel<FolderListing>> results_;
  std::optional<std::string> in_flight_;
  std::optional<std::string> queued_;
  std::optional<FolderListing> current_;
};

}  // namespace kestrane::app
