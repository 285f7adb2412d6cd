// What the provider layer needs to know about the running profile, gathered once and
// passed in, so that discovery, plans, account homes and keys can be tested against a
// temporary profile without touching the process-wide state: the active candidate
// profile (or none), the profile folders, the user's home folder and the environment
// the application runs with.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "providers/environment.h"
#include "store/profile.h"

namespace kestrane::platform {
class SecretVault;  // platform/credential_vault.h
}

namespace kestrane::providers {

struct ProviderProfile {
    // nullptr: the ordinary profile. Otherwise it outlives this record (the process-wide
    // cell, or a test's own).
    const store::CandidateProfile* candidate = nullptr;
    std::optional<store::ProfileDirs> dirs;   // none when they cannot be determined
    std::optional<std::filesystem::path> home;  // the user's home folder (absolute)
    EnvBlock environment;                     // this process's environment
    // Where secrets go; none: the process-wide vault of the profile's credentials folder
    // (profile_secret_vault, providers/keys.h). Tests and session-only runs set their own.
    std::shared_ptr<platform::SecretVault> vault;

    std::optional<std::string> env(std::string_view name) const;  // exact-case lookup
};

// The profile of this process: profile::active(), profile_dirs(), $HOME and
// platform::current_environment(), read now.
ProviderProfile current_provider_profile();

}  // namespace kestrane::providers
