/*
 * Decides whether a path may be used under a candidate profile, judging it by its real location
 * even when its last folders do not exist yet. ensure_path_within resolves both sides with
 * resolve_candidate_path and compares them, and the data, home and provider checks build on that.
 * Homes must lie in the profile's data folder; provider paths may also lie in a path added to the
 * process-wide registry before. With a null candidate these checks succeed at once, and the
 * overloads without a candidate ask profile::active().
 */
#include "store/profile_paths.h"

#include <algorithm>
#include <system_error>

#include "platform/fs.h"
#include "text/refusal.h"

namespace kestrane::store {

namespace fs = std::filesystem;

namespace {

using text::refusal;

// Compares whole components, so "/a/bc" is not inside "/a/b", while a path is inside itself. Both
// sides must come from resolve_candidate_path: a trailing separator on outer would add an empty
// component to match.
bool lies_inside(const fs::path& inner, const fs::path& outer) {
  auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return mismatch.first == outer.end();
}

fs::path data_dir(const CandidateProfile& candidate) { return candidate.root / "data"; }

}  // namespace

// With "/p/data" present and "new" missing, "/p//data/./new/x" gives the names p, data, new, x.
// The walk stops at depth 3 with taken = 2, and "new" and "x" are appended to the canonical
// "/p/data".
std::expected<fs::path, std::string> resolve_candidate_path(const fs::path& path) {
  // The missing tail is appended without normalising, so if ".." were let through, a component
  // comparison would take "/p/data/new/../../x" for a path inside "/p/data".
  if (!path.is_absolute() ||
      std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; }))
    return refusal("Candidate path must be absolute without parent traversal");

  // The components without "." and empty names (repeated or trailing separators).
  std::vector<fs::path> names;
  for (const auto& component : path.relative_path())
    if (!component.empty() && component != ".") names.push_back(component);

  // Walk the ancestors from "/" down without following links, up to the first
  // one that is missing; the rest is the tail to append unchanged.
  fs::path existing;
  std::size_t taken = 0;  // names that `existing` holds
  bool any = false;
  std::error_code ec;
  for (std::size_t depth = 0; depth <= names.size(); ++depth) {
    const fs::path prefix = depth == 0 ? path.root_path() : existing / names[depth - 1];
    const fs::file_status status = fs::symlink_status(prefix, ec);
    // Tested before ec, since a library may set ec for a missing entry too; a missing entry ends
    // the walk, other errors refuse the path.
    if (status.type() == fs::file_type::not_found) break;
    if (ec || status.type() == fs::file_type::none) return refusal("Cannot inspect candidate path");
    if (status.type() == fs::file_type::symlink)
      return refusal("Candidate path contains a reparse point");
    // Only the full path itself may be something else than a folder.
    if (status.type() != fs::file_type::directory && depth != names.size())
      return refusal("Candidate path ancestor is not a directory");
    existing = prefix;
    taken = depth;
    any = true;
  }
  if (!any) return refusal("Cannot resolve candidate path ancestry");

  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return refusal("Cannot resolve candidate path");
  for (std::size_t i = taken; i < names.size(); ++i) resolved /= names[i];
  return resolved;
}

std::expected<void, std::string> ensure_path_within(const fs::path& root, const fs::path& path) {
  auto resolved_root = resolve_candidate_path(root);
  if (!resolved_root) return std::unexpected(resolved_root.error());
  auto resolved = resolve_candidate_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  if (!lies_inside(*resolved, *resolved_root))
    return refusal("Candidate path is outside its selected root");
  return {};
}

// --- Provider path registry ---------------------------------------------------

std::expected<void, std::string> ProviderPathRegistry::add(const CandidateProfile* candidate,
                                                           const fs::path& path) {
  if (!candidate) return {};
  auto resolved = resolve_candidate_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  std::lock_guard guard(mutex_);
  if (std::find(paths_.begin(), paths_.end(), *resolved) == paths_.end())
    paths_.push_back(std::move(*resolved));
  return {};
}

// Registered paths are resolved again on each call, and a failure counts as no match: an entry
// whose folder has since become a symbolic link stops admitting paths.
bool ProviderPathRegistry::contains(const fs::path& path) const {
  // Held while the file system is consulted: registration is rare and these
  // checks run at launch and configuration time, never per frame.
  std::lock_guard guard(mutex_);
  return std::any_of(paths_.begin(), paths_.end(), [&](const fs::path& registered) {
    return ensure_path_within(registered, path).has_value();
  });
}

std::vector<fs::path> ProviderPathRegistry::paths() const {
  std::lock_guard guard(mutex_);
  return paths_;
}

ProviderPathRegistry& provider_path_registry() {
  static ProviderPathRegistry registry;
  return registry;
}

// --- Checks against the active or a given candidate ----------------------------

std::expected<void, std::string> check_candidate_data_path(const CandidateProfile* candidate,
                                                           const fs::path& path) {
  if (!candidate) return {};
  return ensure_path_within(data_dir(*candidate), path);
}

std::expected<void, std::string> check_candidate_data_path(const fs::path& path) {
  return check_candidate_data_path(profile::active(), path);
}

std::expected<void, std::string> check_candidate_home(const CandidateProfile* candidate,
                                                      const fs::path& path) {
  if (!candidate) return {};
  if (auto inside = check_candidate_data_path(candidate, path); !inside) return inside;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Unreadable metadata normally means the home does not exist yet.
  if (ec || !fs::exists(status)) return {};
  // resolve_candidate_path lets the full path be something else than a folder, so a file in the
  // home's place is caught here.
  if (status.type() != fs::file_type::directory) return refusal("Candidate home must be a directory");
  return {};
}

std::expected<void, std::string> check_candidate_home(const fs::path& path) {
  return check_candidate_home(profile::active(), path);
}

std::expected<void, std::string> candidate_home_dir(const CandidateProfile* candidate,
                                                    const fs::path& path) {
  if (!candidate) return {};
  // Checked before anything is created, so a refused path leaves no folders behind. The loop below
  // then works from "/" downwards, because each new folder needs its parent.
  if (auto home = check_candidate_home(candidate, path); !home) return home;
  auto resolved = resolve_candidate_path(path);
  if (!resolved) return std::unexpected(resolved.error());
  // Each missing folder is made owner-only, as the data folder above it is.
  fs::path prefix = resolved->root_path();
  for (const auto& component : resolved->relative_path()) {
    prefix /= component;
    std::error_code ec;
    if (fs::symlink_status(prefix, ec).type() != fs::file_type::not_found) continue;
    if (auto created = platform::ensure_owner_only_dir(prefix); !created)
      return std::unexpected(created.error().os.text());
  }
  // The folders exist by now, so this second check looks at what is really there and refuses a
  // link that took a component's place in the meantime.
  return check_candidate_data_path(candidate, path);
}

std::expected<void, std::string> candidate_home_dir(const fs::path& path) {
  return candidate_home_dir(profile::active(), path);
}

// Under the ordinary profile nothing is recorded. Otherwise the resolved form is stored, and
// candidate_provider_home later accepts it and what lies below it.
std::expected<void, std::string> resolve_candidate_provider_path(const fs::path& path) {
  return provider_path_registry().add(profile::active(), path);
}

std::expected<void, std::string> candidate_provider_home(const CandidateProfile* candidate,
                                                         const ProviderPathRegistry& registry,
                                                         const fs::path& path) {
  if (!candidate) return {};
  // The data folder is tried first, so the registry is locked just for paths that fail here. The
  // reason for the failure is dropped: a relative path, too, ends in the one refusal below.
  if (ensure_path_within(data_dir(*candidate), path)) return {};
  if (registry.contains(path)) return {};
  return refusal("Provider path must stay inside the selected candidate profile");
}

std::expected<void, std::string> candidate_provider_home(const fs::path& path) {
  return candidate_provider_home(profile::active(), provider_path_registry(), path);
}

}  // namespace kestrane::store
