// Provider API keys in the credential store: an owner-only folder "credentials" in the
// profile's data folder (mode 0700), one file per target name (mode 0600, replaced
// whole), and a lock file taken with flock for every read and write in place of the
// named mutex, so two instances never interleave. A key never appears in a log, a
// status text or an error: every failure text here is fixed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "providers/provider_profile.h"

namespace kestrane::providers {

inline constexpr std::size_t kMaxKeyBytes = 5000;

// "Vantorell.Kestrane.account.{id}", or under a candidate profile
// "Vantorell.Kestrane.candidate.{profile id}.account.{id}".
std::string provider_key_target(std::uint64_t account_id, const store::CandidateProfile* candidate);

// A folder of secrets, one file per target name.
class CredentialStore {
public:
    explicit CredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The store of a profile: its data folder joined with "credentials".
    static std::expected<CredentialStore, std::string> for_profile(const ProviderProfile& profile);

    const std::filesystem::path& folder() const { return folder_; }

    // Creates the folder (0700) when missing and checks that it is private.
    std::expected<void, std::string> prepare() const;
    // Replaces the secret of target atomically.
    std::expected<void, std::string> write(std::string_view target, std::string_view secret) const;
    // The secret, or NotFound / Invalid (too long, unreadable).
    enum class ReadError { NotFound, Unavailable, TooLong };
    std::expected<std::string, ReadError> read(std::string_view target, std::size_t max_bytes) const;

private:
    std::filesystem::path folder_;
};

// Saves the key for the account, replacing an earlier one. Texts: "Enter a key of
// 1–5000 bytes" (id 0, empty or too long: checked before the store is touched) and
// "Windows Credential Manager could not save the key".
std::expected<void, std::string> save_provider_api_key(const ProviderProfile& profile,
                                                       std::uint64_t account_id,
                                                       std::string_view key);

// The saved key. Texts: "Reconnect needed: no saved key is available for this account",
// "Saved key is invalid" (empty, over 5000 bytes or not UTF-8).
std::expected<std::string, std::string> load_provider_api_key(const ProviderProfile& profile,
                                                              std::uint64_t account_id);

}  // namespace kestrane::providers
