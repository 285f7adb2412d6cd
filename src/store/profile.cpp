#include "store/profile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/random.h"
#include "text/refusal.h"
#include "text/utf8.h"

namespace kestrane::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootOption = "--candidate-profile-root";
constexpr std::string_view kOptionPrefix = "--candidate-profile";
constexpr std::size_t kMaxIdentityBytes = 4096;
constexpr std::array<std::string_view, 5> kRootEntries = {"data", "config", "scratch",
                                                          "owner.lock", "profile.json"};

using text::refusal;

bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& c) { return c == ".."; });
}

// The path rebuilt from its components: "." and empty components (repeated or
// trailing separators) are dropped, so "/a/./b/" names "b" under "/a".
fs::path rebuild(const fs::path& path) {
  fs::path out = path.root_path();
  for (const auto& component : path.relative_path()) {
    if (component.empty() || component == ".") continue;
    out /= component;
  }
  return out;
}

// Component-wise prefix; a path lies inside itself.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto [outer_end, inner_it] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  (void)inner_it;
  return outer_end == outer.end();
}

// The existing leading part resolved, the rest appended: a default folder that
// does not exist yet under a linked home still compares by where it would be.
fs::path canonical_or_as_is(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? rebuild(path) : canonical;
}

bool valid_profile_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::atomic<CandidateProfile*> g_active{nullptr};

// The identity of an existing root, read strictly and bounded.
std::expected<Identity, std::string> read_existing_identity(const fs::path& file) {
  if (auto entry = check_profile_entry(file, EntryKind::File); !entry)
    return std::unexpected(entry.error());
  auto read = platform::read_file_bounded(file, kMaxIdentityBytes);
  if (!read) {
    if (read.error().kind == platform::ReadFileError::Kind::SymbolicLink)
      return refusal("Profile reparse points are not allowed");
    return refusal("Profile metadata unavailable");
  }
  if (read->exceeded) return refusal("Invalid profile metadata");
  auto identity = read_identity_json(read->bytes);
  if (!identity) return refusal("Invalid profile metadata");
  return std::move(*identity);
}

std::expected<Identity, std::string> create_identity(const fs::path& root) {
  auto id = platform::random_hex(16);
  if (!id) return refusal("Profile identity generation failed");
  Identity identity{1, std::move(*id), root.native()};
  auto text = write_identity_json(identity);
  if (!text) {
    // Nothing may be left behind that a later start would take for a partial
    // identity, so the create-new step runs only once the text exists.
    return refusal("Cannot encode profile identity");
  }
  if (auto written = platform::write_new_file(root / "profile.json", *text); !written) {
    return refusal(written.error().step == platform::NewFileError::Step::Create
                      ? "Cannot initialize candidate identity"
                      : "Cannot persist candidate identity");
  }
  return identity;
}

}  // namespace

// --- The active-profile cell --------------------------------------------------

namespace profile {

const CandidateProfile* active() { return g_active.load(std::memory_order_acquire); }

std::expected<const CandidateProfile*, CandidateProfile> set_active(CandidateProfile offered) {
  // Deliberately never freed: the record, and so the lock on "owner.lock", lives
  // until the process ends.
  auto* stored = new CandidateProfile(std::move(offered));
  CandidateProfile* unset = nullptr;
  if (!g_active.compare_exchange_strong(unset, stored, std::memory_order_acq_rel)) {
    CandidateProfile back = std::move(*stored);
    delete stored;
    return std::unexpected(std::move(back));
  }
  return stored;
}

}  // namespace profile

// --- Profile directories ------------------------------------------------------

std::optional<ProfileDirs> default_profile_dirs(const platform::EnvLookup& env) {
  auto known = platform::known_dirs(env);
  if (!known) return std::nullopt;
  return ProfileDirs{known->config, known->data, known->local_data};
}

std::optional<ProfileDirs> profile_dirs_for(const CandidateProfile* candidate,
                                            const platform::EnvLookup& env) {
  if (candidate) {
    return ProfileDirs{candidate->root / "config", candidate->root / "data",
                       candidate->root / "data"};
  }
  return default_profile_dirs(env);
}

std::vector<fs::path> profile_state_folders(const ProfileDirs& dirs) {
  return {dirs.config, dirs.data / kCredentialsFolderName, dirs.local_data / kDictationFolderName};
}

namespace {

std::vector<std::string> sweep_folders(const std::vector<fs::path>& folders,
                                       std::optional<std::chrono::seconds> older_than,
                                       std::chrono::system_clock::time_point now) {
  std::vector<std::string> lines;
  for (const fs::path& folder : folders) {
    auto swept = platform::sweep_temporaries(folder, platform::kSweepEntryLimit, older_than, now);
    std::error_code ec;
    // The sweep never follows a link as the folder (it opens it with "Not a directory"):
    // that is its cause, said as such.
    if (!swept && fs::is_symlink(fs::symlink_status(folder, ec)))
      lines.push_back("Leftover temporary files were not removed from " + folder.string() +
                      ": it is a symbolic link, which is not followed");
    else if (!swept)
      lines.push_back("Leftover temporary files were not removed from " + folder.string() + ": " +
                      swept.error().text());
    else if (swept->stopped_at_bound)
      lines.push_back("Leftover temporary files may remain in " + folder.string() + ": only its first " +
                      std::to_string(platform::kSweepEntryLimit) + " entries were looked at");
  }
  return lines;
}

}  // namespace

std::vector<std::string> sweep_profile_temporaries(const ProfileDirs& dirs,
                                                   std::optional<std::chrono::seconds> older_than) {
  return sweep_folders(profile_state_folders(dirs), older_than, std::chrono::system_clock::now());
}

std::vector<std::string> sweep_ordinary_profile_leftovers(const ProfileDirs& dirs,
                                                          std::chrono::system_clock::time_point now) {
  // The user's own links place the ordinary profile's folders, any of them (its saves
  // write through them); the sweep never follows a link itself.
  std::vector<fs::path> folders = profile_state_folders(dirs);
  for (fs::path& folder : folders) {
    std::error_code ec;
    if (fs::path real = fs::canonical(folder, ec); !ec) folder = std::move(real);
  }
  return sweep_folders(folders, kOrdinaryProfileLeftoverAge, now);
}

std::optional<ProfileDirs> profile_dirs() {
  return profile_dirs_for(profile::active(), platform::process_env_lookup());
}

fs::path candidate_scratch_dir_for(const CandidateProfile* candidate) {
  if (candidate) return candidate->root / "scratch";
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  return ec ? fs::path() : current;
}

fs::path candidate_scratch_dir() { return candidate_scratch_dir_for(profile::active()); }

// --- Owner-only primitives ----------------------------------------------------

std::expected<platform::DirCreation, std::string> create_private_dir(const fs::path& path) {
  auto created = platform::ensure_owner_only_dir(path);
  if (!created) return std::unexpected(created.error().os.text());
  return *created;
}

std::expected<void, std::string> check_private_dir(const fs::path& path) {
  auto checked = platform::check_owner_only_dir(path);
  if (checked) return {};
  switch (checked.error().kind) {
    case platform::OwnerOnlyError::SymbolicLink:
      return refusal("Profile reparse points are not allowed");
    case platform::OwnerOnlyError::NotDirectory:
      return refusal("Profile entries must be ordinary owned files/directories");
    case platform::OwnerOnlyError::Os:
      return refusal("Cannot inspect candidate directory permissions");
    case platform::OwnerOnlyError::Mode:
    case platform::OwnerOnlyError::Owner:
    case platform::OwnerOnlyError::Acl:
      break;
  }
  return refusal("Candidate directory must have its private owner-only permissions");
}

std::expected<void, std::string> check_profile_entry(const fs::path& path, EntryKind expected) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
    return refusal("Cannot inspect profile entry");
  if (status.type() == fs::file_type::symlink) return refusal("Profile reparse points are not allowed");
  // A FIFO, socket or device is no ordinary file: opening one could block or
  // reach something outside the profile.
  const bool ok = expected == EntryKind::Directory ? status.type() == fs::file_type::directory
                                                   : status.type() == fs::file_type::regular;
  if (!ok) return refusal("Profile entries must be ordinary owned files/directories");
  return {};
}

// --- Selection and preparation ------------------------------------------------

std::expected<std::optional<std::string>, std::string> parse_candidate_profile_args(
    std::span<const std::string> args) {
  std::optional<std::string> root;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == kRootOption) {
      if (root) return refusal("Candidate profile specified more than once");
      if (i + 1 >= args.size() || args[i + 1].starts_with("--"))
        return refusal("Candidate profile root is missing");
      root = args[i + 1];
      // The value is scanned like any other argument; it cannot start with "--".
    } else if (arg.starts_with(kOptionPrefix)) {
      return refusal("Unknown candidate profile option");
    }
  }
  return root;
}

std::expected<CandidateProfile, std::string> prepare_candidate_root(
    std::string_view root_text, const platform::EnvLookup& env) {
  // 1-3: an absolute root with a parent that exists and a final name.
  const fs::path given{std::string(root_text)};
  if (!given.is_absolute() || has_parent_component(given))
    return refusal("Candidate profile root must be an absolute path without parent traversal");
  const fs::path normal = rebuild(given);
  if (!normal.has_relative_path()) return refusal("Candidate profile needs a private directory");
  std::error_code ec;
  const fs::path parent = fs::canonical(normal.parent_path(), ec);
  if (ec) return refusal("Candidate profile parent must already exist");
  const fs::path name = normal.filename();
  if (name.empty()) return refusal("Invalid candidate profile root");
  const fs::path working = parent / name;

  // 4: neither inside the ordinary profile's folders nor containing them.
  if (auto defaults = default_profile_dirs(env)) {
    for (const fs::path* dir : {&defaults->config, &defaults->data, &defaults->local_data}) {
      const fs::path storage = canonical_or_as_is(*dir);
      if (lies_within(working, storage) || lies_within(storage, working))
        return refusal("Candidate profile must be separate from default profile storage");
    }
  }

  // 5-6: the root itself, private to its owner.
  auto created = create_private_dir(working);
  if (!created) return refusal("Cannot create candidate profile directory");
  const bool existed = *created == platform::DirCreation::AlreadyExisted;
  if (auto entry = check_profile_entry(working, EntryKind::Directory); !entry)
    return std::unexpected(entry.error());
  if (auto private_dir = check_private_dir(working); !private_dir)
    return std::unexpected(private_dir.error());

  // 7: an existing folder must already be a candidate profile.
  if (existed && !fs::exists(working / "profile.json", ec))
    return refusal("Existing folder is not a candidate profile; choose a new directory");

  // 8: nothing but the five known entries, each of its own kind.
  fs::directory_iterator it(working, ec);
  if (ec) return refusal("Cannot inspect candidate directory");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return refusal("Cannot inspect candidate entry");
    const std::string entry_name = it->path().filename().native();
    if (!text::valid_utf8(entry_name) ||
        std::find(kRootEntries.begin(), kRootEntries.end(), entry_name) == kRootEntries.end())
      return refusal("Unexpected file in candidate profile root");
    const bool folder = entry_name == "data" || entry_name == "config" || entry_name == "scratch";
    if (auto entry = check_profile_entry(it->path(), folder ? EntryKind::Directory : EntryKind::File);
        !entry)
      return std::unexpected(entry.error());
  }
  if (ec) return refusal("Cannot inspect candidate entry");

  // 9: one process per root. The lock file is close-on-exec, so no child can
  // keep a closed profile locked.
  auto lock = platform::FileLock::try_lock(working / "owner.lock");
  if (!lock) {
    if (lock.error().kind == platform::FileLock::Refusal::AlreadyLocked)
      return refusal("Candidate profile is already open");
    return refusal("Cannot open candidate owner lock");
  }

  // 10: from here on the canonical root.
  const fs::path root = fs::canonical(working, ec);
  if (ec) return refusal("Cannot resolve candidate root");

  // 11-12: the identity binds the root to where it was created.
  auto identity = existed ? read_existing_identity(root / "profile.json") : create_identity(root);
  if (!identity) return std::unexpected(identity.error());
  if (identity->version != 1 || fs::path(identity->root) != root || !valid_profile_id(identity->id))
    return refusal("Candidate profile identity/root mismatch");

  // 13: the working folders; an existing one is checked only for its kind.
  for (std::string_view folder : {"config", "data", "scratch"}) {
    const fs::path dir = root / folder;
    if (!create_private_dir(dir)) return refusal("Cannot prepare candidate directories");
    if (auto entry = check_profile_entry(dir, EntryKind::Directory); !entry)
      return std::unexpected(entry.error());
  }

  return CandidateProfile{std::move(identity->id), root, std::move(*lock)};
}

std::expected<std::optional<CandidateProfile>, std::string> select_candidate_profile(
    std::span<const std::string> args, const platform::EnvLookup& env) {
  auto root = parse_candidate_profile_args(args);
  if (!root) return std::unexpected(root.error());
  std::optional<CandidateProfile> selected;
  if (*root) {
    auto prepared = prepare_candidate_root(**root, env);
    if (!prepared) return std::unexpected(prepared.error());
    selected = std::move(*prepared);
  }
  if (!selected && std::find(args.begin(), args.end(), "--demo-smoke") != args.end())
    return refusal("--demo-smoke requires --candidate-profile-root with an isolated directory");
  return selected;
}

std::expected<const CandidateProfile*, std::string> start_candidate_profile(
    std::span<const std::string> args, const platform::EnvLookup& env) {
  auto selected = select_candidate_profile(args, env);
  if (!selected) return std::unexpected(selected.error());
  if (!*selected) return profile::active();
  auto stored = profile::set_active(std::move(**selected));
  // The refused record goes out of scope here, closing its lock file.
  if (!stored) return refusal("Candidate profile was already selected");
  return *stored;
}

std::vector<std::string> sweep_active_profile_leftovers(const platform::EnvLookup& env) {
  // A held profile: its lock is kept to the process's end and nothing of this run has
  // written yet, so every leftover goes.
  if (const CandidateProfile* held = profile::active()) {
    if (auto dirs = profile_dirs_for(held, env)) return sweep_profile_temporaries(*dirs);
    return {};
  }
  // The ordinary profile: another program may be saving there now, so only old leftovers.
  auto dirs = default_profile_dirs(env);
  if (!dirs) return {};
  return sweep_ordinary_profile_leftovers(*dirs);
}

}  // namespace kestrane::store
