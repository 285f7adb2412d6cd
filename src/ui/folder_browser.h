// The folder browser that fills a project-folder field, as drawn: one folder's listing
// (its parent, its child folders, whether it can be used), what the browser shows of it,
// and the body that walks the tree. Where the listing comes from is the caller's: this
// computer's disk read on a worker, or a host's listing sent to a remote view.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::ui {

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

struct FolderBrowserResult {
  enum class Kind { None, Navigate, Choose } kind = Kind::None;
  std::string path;
  bool operator==(const FolderBrowserResult&) const = default;
};

// "Parent folder" (disabled at the root) and "Use this folder" (enabled when the listing
// may be chosen), on one row; a press sets `result`. `noted` (when set) hears each
// button's text just after it is drawn.
void show_folder_picker_buttons(const FolderBrowserListing& listing, FolderBrowserResult& result,
                                const std::function<void(std::string_view)>& noted = {});

// The path, the picker's buttons, then a scroll area (at most 350
// points high) with the message and one "▸ {name}" button per child folder. Of several
// clicks in one frame the later one wins; `noted` hears every button and row.
FolderBrowserResult show_folder_browser(const FolderBrowserListing& listing,
                                        const std::function<void(std::string_view)>& noted = {});

}  // namespace kestrane::ui
