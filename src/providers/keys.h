// Provider API keys, kept in the profile's secret vault (platform/credential_vault.h): the
// system keyring when a Secret Service answers on the session bus, else owner-only files
// in the profile's data folder ("credentials", mode 0700, files 0600). A key never appears
// in a log, a status text, an error or the settings file: every text here is fixed but for
// the credentials folder's path. The calls may wait on the keyring for up to its deadline:
// run them on workers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/credential_vault.h"
#include "providers/provider_profile.h"

namespace kestrane::providers {

inline constexpr std::size_t kMaxKeyBytes = 5000;

// "Vantorell.Kestrane.account.{id}", or under a candidate profile
// "Vantorell.Kestrane.candidate.{profile id}.account.{id}".
std::string provider_key_target(std::uint64_t account_id, const store::CandidateProfile* candidate);

// Where the profile's vault lives: its data folder joined with "credentials", the session
// bus named by the profile's environment, files named by SHA-256 of the target name.
// None when the profile's folders are unknown.
std::optional<platform::VaultPlace> profile_vault_place(const ProviderProfile& profile);

// profile.vault when set, else the process-wide vault of profile_vault_place (opened on
// first use, which asks the session bus: call it on a worker). Null when the folders are
// unknown.
std::shared_ptr<platform::SecretVault> profile_secret_vault(const ProviderProfile& profile);

// Where keys are kept, as the accounts page says it: "Keys are stored in the system
// keyring", "Keys are stored in files protected by your user's permissions only", or
// "Keys are kept for this session only".
std::string_view key_storage_text(platform::VaultBackend backend);
// What the profile's keys use now, for the accounts page: key_storage_text of the vault's
// backend, except while the owner-only files' folder is refused for what it is (a link on
// its way, not private to this user, not a folder): then keys typed live for this session
// only, "Keys are kept for this session only. " followed by the refusal in the words of
// platform::refused_folder_text. Inspects the folder: call it on a worker.
std::string key_storage_now(const ProviderProfile& profile, const platform::SecretVault& vault);

// Saves the key for the account, replacing an earlier one. Texts: "Enter a key of
// 1–5000 bytes" (id 0, empty or too long: checked before the store is touched), "The
// system keyring is locked; unlock it and retry", "The system keyring did not answer;
// retry", "The system keyring could not save the key", and for the fallback "The key
// files could not save the key", followed by ". " and platform::refused_folder_text when
// its folder is refused for what it is (nothing is written into it then).
std::expected<void, std::string> save_provider_api_key(const ProviderProfile& profile,
                                                       std::uint64_t account_id,
                                                       std::string_view key);

// The saved key. Texts: "Reconnect needed: no saved key is available for this account"
// (nothing saved), "Saved key is invalid" (empty, over 5000 bytes or not UTF-8), the
// locked and not-answering texts above, and "The system keyring could not read the saved
// key" or "The key files could not be read" (with the refused folder, as a save says it).
// A lookup that fails is never "no key".
std::expected<std::string, std::string> load_provider_api_key(const ProviderProfile& profile,
                                                              std::uint64_t account_id);

}  // namespace kestrane::providers
