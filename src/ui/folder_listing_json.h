// The folder listing's record: what a host writes of one of its folders and a viewer of
// the host's workspace reads back, in the object form (unknown keys skipped) or the
// array form of five elements. Its refusals are the record layer's, naming "struct
// Listing" ("struct Listing with 5 elements" for a short array).
#pragma once

#include "json/record.h"
#include "ui/folder_browser.h"

template <>
struct kestrane::json::Record<kestrane::ui::FolderListing> {
  using L = kestrane::ui::FolderListing;
  static constexpr std::string_view name = "Listing";
  static constexpr Unknown unknown = Unknown::skip;
  static constexpr auto fields =
      Fields{field<&L::path>("path"), field<&L::parent>("parent", optional), field<&L::folders>("folders"),
                 field<&L::error>("error", optional), field<&L::valid>("valid")};
};
