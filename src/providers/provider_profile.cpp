/*
 * Collects the running process's profile state into one record; the member lookup reads only the
 * environment stored there.
 */
#include "providers/provider_profile.h"

#include "platform/dirs.h"

namespace kestrane::providers {

std::optional<std::string> ProviderProfile::env(std::string_view name) const {
    return platform::env_block_value(environment, name);
}

ProviderProfile current_provider_profile() {
    ProviderProfile p;
    p.candidate = store::profile::active();
    p.dirs = store::profile_dirs();
    p.environment = platform::current_environment();
    // Needs the environment filled above; an unset, empty or relative HOME leaves home without a
    // value.
    if (auto home = p.env("HOME"); home && !home->empty()) {
        std::filesystem::path h(*home);
        if (h.is_absolute()) p.home = h;
    }
    return p;
}

}  // namespace kestrane::providers
