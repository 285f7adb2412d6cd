// Where the application keeps its state: the three profile directories of the
// ordinary (XDG) profile or of an isolated candidate profile, the process-wide
// record of the active candidate profile, and the selection and preparation of
// a candidate profile root from the command line.
//
// A candidate root holds exactly "config", "data" and "scratch" (owner-only
// folders, mode 0700), "owner.lock" (flock-ed for as long as the process runs)
// and "profile.json" (the identity that binds the root to its first location).
// Every failure is a one-line text without a final full stop; the program's
// entry prints it on standard error and exits with code 2.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dirs.h"
#include "platform/fs.h"
#include "store/settings.h"

namespace kestrane::store {

// Three absolute paths, computed afresh on every call; nothing is created.
struct ProfileDirs {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path local_data;  // under a candidate profile the same as data
  bool operator==(const ProfileDirs&) const = default;
};

// The selected isolated profile. Move-only: it owns the lock on "owner.lock".
struct CandidateProfile {
  std::string id;               // 32 lowercase hexadecimal digits from "profile.json"
  std::filesystem::path root;   // canonical absolute path of the root
  platform::FileLock owner_lock;
};

namespace profile {

// The active candidate profile, or nullptr under the ordinary profile. Safe on
// any thread without a lock: the cell is written once, before any worker exists.
const CandidateProfile* active();

// Stores the profile in the process-wide cell, which keeps it (and its lock)
// until the process ends. When the cell is already set the offered record is
// handed back unstored.
std::expected<const CandidateProfile*, CandidateProfile> set_active(CandidateProfile profile);

}  // namespace profile

// The ordinary profile's folders (XDG), ignoring any candidate profile; nothing
// when they cannot be determined (HOME unset or relative).
std::optional<ProfileDirs> default_profile_dirs(const platform::EnvLookup& env);

// The folders below the profile's data folders that hold the program's own state: the
// file vault of saved keys (under data) and the voice settings and models (under local_data).
inline constexpr std::string_view kCredentialsFolderName = "credentials";
inline constexpr std::string_view kDictationFolderName = "dictation";

// Every folder of the profile the program writes its state to through temporary files:
// the config folder and the two above. Provider homes and account homes are not among
// them: the provider programs write there too.
std::vector<std::filesystem::path> profile_state_folders(const ProfileDirs& dirs);

// Removes from each of profile_state_folders the leftover temporary files of saves cut
// short (platform::sweep_temporaries). Without older_than, only for a held profile whose
// writers have not started yet. A folder that fails gives one line in the value, and so
// does one whose sweep stopped at its bound with entries left unread; nothing else stops.
std::vector<std::string> sweep_profile_temporaries(
    const ProfileDirs& dirs, std::optional<std::chrono::seconds> older_than = std::nullopt);

// How old a leftover of the ordinary profile must be to be removed. A save writes and
// renames its temporary within seconds; a save of another program stuck past this loses
// its temporary, fails its rename and reports that it did not save.
inline constexpr std::chrono::seconds kOrdinaryProfileLeftoverAge = std::chrono::hours(1);

// The ordinary profile's sweep: each of its state folders is reached through the user's
// own links as its saves reach it (the base folders, "credentials" and "dictation" alike;
// the sweep itself never follows a link), and only the leftovers that last changed at
// least kOrdinaryProfileLeftoverAge before `now` go. Lines as sweep_profile_temporaries.
std::vector<std::string> sweep_ordinary_profile_leftovers(
    const ProfileDirs& dirs, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The folders of `candidate` when given, else default_profile_dirs(env).
std::optional<ProfileDirs> profile_dirs_for(const CandidateProfile* candidate,
                                            const platform::EnvLookup& env);

// profile_dirs_for(profile::active(), the process environment).
std::optional<ProfileDirs> profile_dirs();

// The folder for first-start and demonstration workspaces: root/"scratch" under
// a candidate profile, else the current directory (empty when unreadable).
std::filesystem::path candidate_scratch_dir_for(const CandidateProfile* candidate);
std::filesystem::path candidate_scratch_dir();

// --- Owner-only primitives -------------------------------------------------

enum class EntryKind { Directory, File };

// Creates one folder (not its parents) with mode 0700. The value says whether
// it was created or already existed; an existing entry is left untouched.
std::expected<platform::DirCreation, std::string> create_private_dir(
    const std::filesystem::path& path);

// Succeeds when the folder is owned by the effective user, has mode exactly
// 0700, carries no ACL and is reached through no symbolic link.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& path);

// Succeeds when the entry, inspected without following links, is no symbolic
// link and is a folder (Directory) or a regular file (File) as expected.
std::expected<void, std::string> check_profile_entry(const std::filesystem::path& path,
                                                     EntryKind expected);

// --- Selection and preparation -----------------------------------------------

// The root named by "--candidate-profile-root DIR", nothing when no candidate
// option is given, or the refusal text. args[0] is the program path and is
// skipped. Touches nothing.
std::expected<std::optional<std::string>, std::string> parse_candidate_profile_args(
    std::span<const std::string> args);

// Validates, creates or reopens the root, takes its owner lock and reads or
// writes its identity. `env` locates the ordinary profile, which the root must
// stay apart from. Leaves what it created when a later step fails.
std::expected<CandidateProfile, std::string> prepare_candidate_root(
    std::string_view root_text, const platform::EnvLookup& env);

// The entry's candidate-profile steps as one pure function of the arguments
// and the environment: parse the options, prepare the root when one is named,
// and refuse "--demo-smoke" (anywhere, the program path included) without one.
// Nothing is stored in the process-wide cell.
std::expected<std::optional<CandidateProfile>, std::string> select_candidate_profile(
    std::span<const std::string> args, const platform::EnvLookup& env);

// select_candidate_profile, then the selected profile goes into the cell.
// Returns the active profile (nullptr for the ordinary profile) or the text to
// print on standard error before exiting with code 2. Call once, on the main
// thread, before the window or any worker starts.
std::expected<const CandidateProfile*, std::string> start_candidate_profile(
    std::span<const std::string> args, const platform::EnvLookup& env);

// Removes the temporary files that saves of earlier runs left in the active profile
// when a kill cut them short; the value holds one line per folder the sweep failed on.
// A held profile (its owner lock taken and kept) loses every leftover: no writer of this
// run exists yet and no other process may write there. The ordinary profile has no owner
// lock, so another program may be saving in it right now: only its leftovers older than
// kOrdinaryProfileLeftoverAge go. Call once after start_candidate_profile, on the main
// thread, before anything of this run writes to the profile.
std::vector<std::string> sweep_active_profile_leftovers(const platform::EnvLookup& env);

// The identity file's record as written: compact JSON, keys in declared order.
// Fails when the root is not valid UTF-8.
std::expected<std::string, std::string> write_identity_json(const Identity& identity);

// Reads the identity file's bytes strictly (object or 3-element array form,
// unknown keys refused, nothing after the value); any error gives its text.
std::expected<Identity, std::string> read_identity_json(std::string_view bytes);

}  // namespace kestrane::store
