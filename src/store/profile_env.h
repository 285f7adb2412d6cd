// Environments of provider child processes (agent CLIs, their package manager,
// shells in terminals) inside a candidate profile: every home-like variable
// points into the profile's "data/provider-defaults" folder unless the caller
// set it to a folder inside the profile's data folder, so a provider neither
// reads nor writes the user's real configuration. Variables that would let a
// shell or provider load outside configuration are refused.
//
// Under the ordinary profile the caller's list comes back unchanged.
// Windows-only names (USERPROFILE, APPDATA, LOCALAPPDATA, HOMEDRIVE, HOMEPATH)
// are not produced on Linux.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "store/profile.h"

namespace kestrane::store {

struct EnvPair {
  std::string name;
  std::string value;
  bool operator==(const EnvPair&) const = default;
};

struct CandidateEnvironment {
  std::vector<EnvPair> pairs;                  // the caller's (names upper-cased), then additions
  std::vector<std::filesystem::path> folders;  // default folders to create, in table order
};

// The final pairs and the folders still to be created; creates nothing.
// Order: the caller's pairs, the missing default homes, the missing npm
// configuration files, then VANTORELL_ISOLATED_ACCOUNT=1 unless given.
std::expected<CandidateEnvironment, std::string> build_candidate_environment(
    const CandidateProfile* candidate, const std::vector<EnvPair>& pairs);

// build_candidate_environment, then creates each folder (candidate_home_dir);
// the first failure ends it. What callers use before starting a child.
std::expected<std::vector<EnvPair>, std::string> provider_environment(
    const CandidateProfile* candidate, const std::vector<EnvPair>& pairs);
std::expected<std::vector<EnvPair>, std::string> provider_environment(
    const std::vector<EnvPair>& pairs);

// Whether a planned environment would be accepted; touches nothing.
std::expected<void, std::string> check_candidate_provider_roots(
    const CandidateProfile* candidate, const std::vector<EnvPair>& pairs);
std::expected<void, std::string> check_candidate_provider_roots(
    const std::vector<EnvPair>& pairs);

}  // namespace kestrane::store
