// The folder browser that fills a project-folder field: the listing of one folder (its
// parent, its child folders, whether it can be used), the browser's body that walks the
// tree, and the reader that lists folders on a worker thread so that a slow or hung
// folder (a network mount, a dead automount) never holds up a frame.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"

namespace kestrane::app {

inline constexpr std::size_t kMaxListedFolders = 1000;

// One folder as the browser lists it.
struct FolderListing {
  std::string path;                   // as asked for
  std::optional<std::string> parent;  // none at the root
  std::vector<std::string> folders;   // full paths of child folders, at most 1000, sorted
  std::optional<std::string> error;   // "Cannot open folder: {reason}"
  bool valid = false;                 // the path names a folder (a link to one counts)
  bool operator==(const FolderListing&) const = default;
};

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

// What the browser shows for one frame.
struct FolderBrowserListing {
  std::string path;
  std::optional<std::string> parent;
  std::optional<std::string> message;  // shown above the child folders
  std::vector<std::string> folders;
  bool may_choose = false;
};

// A listing as the browser shows it. A folder that could not be read is refused: its
// reason is the message and it cannot be chosen, so a project folder is always readable.
FolderBrowserListing browser_listing(const FolderListing& listing);
// What the browser shows while the folder is still being read.
FolderBrowserListing reading_listing(const std::string& path, bool waiting_for_others);

struct FolderBrowserResult {
  enum class Kind { None, Navigate, Choose } kind = Kind::None;
  std::string path;
  bool operator==(const FolderBrowserResult&) const = default;
};

// The path, "Parent folder" and "Use this folder", then a scroll area (at most 350
// points high) with the message and one "▸ {name}" button per child folder. Of several
// clicks in one frame the later one wins.
FolderBrowserResult show_folder_browser(const FolderBrowserListing& listing);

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
