// What the vault's backends (credential_vault.cpp, vault_files.cpp, vault_keyring.cpp)
// share: the range checks of names and blobs and the owner-only folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "platform/fs.h"

namespace kestrane::platform {

bool valid_vault_target(std::string_view target);
bool valid_vault_blob(std::string_view blob);

// Creates the folder (mode 0700, its parents as needed) when missing and checks that it
// is private to this user (owner, exact mode, no ACL, no link on the way); the failure
// says which.
std::expected<void, OwnerOnlyFailure> prepare_private_folder(const std::filesystem::path& folder);

}  // namespace kestrane::platform
