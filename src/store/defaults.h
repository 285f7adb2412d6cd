// The settings document of a first start: one workspace "MARROWFEN" with the
// rooms Build, Review and Research, built in memory and never written here.
#pragma once

#include <string>

#include "store/settings.h"

namespace kestrane::store {

// `directory` is the display text of the workspace folder: the candidate
// profile's "scratch" folder, or the current directory under the default
// profile (empty when it cannot be read); the profile layer chooses it.
Settings default_settings(std::string directory);

}  // namespace kestrane::store
