// The Manager document a remote viewer receives, read back into the same read-only view
// the local manager views draw from: one JSON object whose members are named sections,
// each an array of records. A section that is missing, not an array or holds a record
// that does not read keeps the copy of the previous document (empty at first) and its
// error is named in the view's `section_errors`; the others are unaffected, so one
// damaged list never blanks the whole board or passes for an empty one.
//
// The cache lives with the remote window; a view is rebuilt only when a different
// document (by identity) is handed over, and each build has the next generation. Views of
// earlier generations stay valid for whoever still holds them. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "json/content.h"
#include "manager/runtime/runtime.h"

namespace kestrane::manager {

struct ProjectionCache {
  std::shared_ptr<const json::Value> document;
  std::shared_ptr<const ManagerView> view;
  std::uint64_t generation = 0;
};

// The view of `document` (its generation in place of a runtime revision).
std::shared_ptr<const ManagerView> project_manager_sections(ProjectionCache& cache,
                                                            std::shared_ptr<const json::Value> document);

// One line per section of `view` that did not read, in section-name order: "The host's
// "{section}" section could not be read: {error}", or for a document that is not an object
// "The host's manager document could not be read: {error}". What a viewer is shown so that
// a damaged section never passes for an empty one.
std::vector<std::string> section_error_lines(const ManagerView& view);

}  // namespace kestrane::manager
