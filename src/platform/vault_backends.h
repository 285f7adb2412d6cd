// What the vault's backends (credential_vault.cpp, vault_files.cpp, vault_keyring.cpp)
// share: the range checks of names and blobs.
#pragma once

#include <string_view>

namespace kestrane::platform {

bool valid_vault_target(std::string_view target);
bool valid_vault_blob(std::string_view blob);

}  // namespace kestrane::platform
