/*
 * Turns the caller's list of environment variables into the one a provider child gets under a
 * candidate profile. build_candidate_environment checks and plans, and creates nothing: later
 * steps look names up in the list the earlier ones filled, so the caller's values win over the
 * defaults. provider_environment then creates the planned folders, while
 * check_candidate_provider_roots runs the same plan and drops it. With a null candidate the list
 * passes through unexamined.
 */
#include "store/profile_env.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "store/profile_paths.h"
#include "text/case.h"
#include "text/refusal.h"

namespace kestrane::store {

namespace fs = std::filesystem;

namespace {

using text::refusal;

enum class Base { Home, Defaults };

// One variable that must name a folder: {"XDG_DATA_HOME", Base::Home, ".local/share"} becomes
// root/data/provider-defaults/home/.local/share. Names must be upper case here, because they are
// compared with names already upper-cased.
struct DefaultHome {
  std::string_view name;
  Base base;
  std::string_view relative;  // "" for the base itself
};

// Node's os.tmpdir() reads TMPDIR, TMP and TEMP on Linux too, so all three stay.
constexpr std::array<DefaultHome, 15> kDefaultHomes = {{
    {"HOME", Base::Home, ""},
    {"XDG_CONFIG_HOME", Base::Home, ".config"},
    {"XDG_DATA_HOME", Base::Home, ".local/share"},
    {"XDG_CACHE_HOME", Base::Home, ".cache"},
    {"XDG_STATE_HOME", Base::Home, ".local/state"},
    {"XDG_RUNTIME_DIR", Base::Defaults, "runtime"},
    {"TEMP", Base::Defaults, "tmp"},
    {"TMP", Base::Defaults, "tmp"},
    {"TMPDIR", Base::Defaults, "tmp"},
    {"CODEX_HOME", Base::Defaults, "codex-0"},
    {"KIRO_HOME", Base::Defaults, "kiro-0"},
    {"CURSOR_CONFIG_DIR", Base::Defaults, "cursor-0"},
    {"CLAUDE_CONFIG_DIR", Base::Defaults, "claude-0"},
    {"NPM_CONFIG_PREFIX", Base::Defaults, "npm/prefix"},
    {"NPM_CONFIG_CACHE", Base::Defaults, "npm/cache"},
}};

// Kept apart from kDefaultHomes because these name files: a row there would be created as a
// folder.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kNpmFiles = {{
    {"NPM_CONFIG_USERCONFIG", "npm/user.npmrc"},
    {"NPM_CONFIG_GLOBALCONFIG", "npm/global.npmrc"},
}};

// Variables through which a shell or provider would load configuration or code
// from outside the profile.
constexpr std::array<std::string_view, 8> kRefusedNames = {
    "ENV",        "BASH_ENV",        "ZDOTDIR",
    "NODE_OPTIONS", "OPENCODE_CONFIG", "OPENCODE_CONFIG_DIR",
    "OPENCODE_CONFIG_CONTENT", "OPENCODE_AUTH_JSON",
};

constexpr std::string_view kMarker = "VANTORELL_ISOLATED_ACCOUNT";

// An '=' would end the name early in a NAME=value string, and a NUL would cut it off. Bytes from
// 0x80 up are refused, so the ASCII upper-casing done later covers every letter a name can hold.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '=' || c == '\0' || static_cast<unsigned char>(c) >= 0x80;
  });
}

// Joins "a/b" one component at a time.
fs::path join(fs::path base, std::string_view relative) {
  // For the last component find gives npos and substr takes what is left: "npm/cache" adds "npm",
  // then "cache". An empty relative skips the loop, since base / "" would add a trailing
  // separator.
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    base /= relative.substr(0, slash);
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
  }
  return base;
}

// The pointer aims into the vector, so it is valid only until the next push_back; callers finish
// with it before they append.
const EnvPair* find_pair(const std::vector<EnvPair>& pairs, std::string_view name) {
  auto it = std::find_if(pairs.begin(), pairs.end(),
                         [&](const EnvPair& pair) { return pair.name == name; });
  return it == pairs.end() ? nullptr : &*it;
}

}  // namespace

std::expected<CandidateEnvironment, std::string> build_candidate_environment(
    const CandidateProfile* candidate, const std::vector<EnvPair>& pairs) {
  CandidateEnvironment result;
  if (!candidate) {
    result.pairs = pairs;
    return result;
  }

  // 1. The caller's pairs, names upper-cased.
  for (const EnvPair& pair : pairs) {
    if (!valid_name(pair.name) || pair.value.find('\0') != std::string::npos)
      return refusal("Invalid candidate environment entry");
    // Upper-casing comes before both lookups, so "Path" next to "PATH" counts as a duplicate and
    // "node_options" is refused like NODE_OPTIONS.
    std::string name = text::to_ascii_upper(pair.name);
    if (find_pair(result.pairs, name)) return refusal("Duplicate candidate environment key");
    if (std::find(kRefusedNames.begin(), kRefusedNames.end(), name) != kRefusedNames.end())
      return refusal("Shell/provider configuration overrides are not supported in candidate profiles");
    result.pairs.push_back({std::move(name), pair.value});
  }

  // 2. Every home the caller left out, inside the profile.
  const fs::path defaults = candidate->root / "data" / "provider-defaults";
  const fs::path home = defaults / "home";
  for (const DefaultHome& entry : kDefaultHomes) {
    // A caller's own folder is checked but not planned for creation, and its text stays as given.
    // An empty value is refused, as it is no absolute path.
    if (const EnvPair* given = find_pair(result.pairs, entry.name)) {
      if (auto ok = check_candidate_home(candidate, given->value); !ok)
        return std::unexpected(ok.error());
      continue;
    }
    const fs::path folder = join(entry.base == Base::Home ? home : defaults, entry.relative);
    if (auto ok = check_candidate_home(candidate, folder); !ok) return std::unexpected(ok.error());
    result.pairs.push_back({std::string(entry.name), folder.native()});
    // TEMP, TMP and TMPDIR share "tmp", so that folder is listed up to three times;
    // candidate_home_dir skips what already exists.
    result.folders.push_back(folder);
  }

  // 3. npm's configuration files: named, never created.
  for (const auto& [name, relative] : kNpmFiles) {
    fs::path file;
    if (const EnvPair* given = find_pair(result.pairs, name)) {
      file = given->value;
    } else {
      file = join(defaults, relative);
      result.pairs.push_back({std::string(name), file.native()});
    }
    if (auto ok = check_candidate_data_path(candidate, file); !ok)
      return std::unexpected(ok.error());
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    // Missing (or unreadable metadata) is fine; anything present must be a
    // regular file, since npm would read a FIFO or device as its configuration.
    if (!ec && fs::exists(status) && status.type() != fs::file_type::regular)
      return refusal("Candidate npm configuration must be an ordinary file");
  }

  // 4. The marker that tells providers they run in an isolated account.
  if (!find_pair(result.pairs, kMarker)) result.pairs.push_back({std::string(kMarker), "1"});
  return result;
}

// The whole list is checked before the first folder is made, so a refused variable leaves the disk
// unchanged. When creating a folder fails, those made before it stay.
std::expected<std::vector<EnvPair>, std::string> provider_environment(
    const CandidateProfile* candidate, const std::vector<EnvPair>& pairs) {
  auto built = build_candidate_environment(candidate, pairs);
  if (!built) return std::unexpected(built.error());
  for (const fs::path& folder : built->folders)
    if (auto made = candidate_home_dir(candidate, folder); !made) return std::unexpected(made.error());
  return std::move(built->pairs);
}

std::expected<std::vector<EnvPair>, std::string> provider_environment(
    const std::vector<EnvPair>& pairs) {
  return provider_environment(profile::active(), pairs);
}

std::expected<void, std::string> check_candidate_provider_roots(
    const CandidateProfile* candidate, const std::vector<EnvPair>& pairs) {
  auto built = build_candidate_environment(candidate, pairs);
  if (!built) return std::unexpected(built.error());
  return {};
}

std::expected<void, std::string> check_candidate_provider_roots(
    const std::vector<EnvPair>& pairs) {
  return check_candidate_provider_roots(profile::active(), pairs);
}

}  // namespace kestrane::store
