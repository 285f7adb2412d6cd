/*
 * Saves and loads one API key per account through a secret vault, and words the outcomes for the
 * user. Both directions find the vault through the profile, an explicit one first and otherwise
 * the shared one for the profile's data folder, and build the same target name from the account id
 * and candidate profile, so a key is found again only under the profile it was saved for. Failures
 * pass through one function that picks a fixed text and, for key files, adds why the folder is
 * refused.
 */
#include "providers/keys.h"

#include <fmt/format.h>

#include "json/digest.h"
#include "store/profile.h"
#include "text/utf8.h"

namespace kestrane::providers {

namespace {

// The literal is split after the dash because a hex escape takes in every hex digit that follows:
// joined, \x93 would swallow the 5000.
constexpr std::string_view kBadKey = "Enter a key of 1\xE2\x80\x93" "5000 bytes";
constexpr std::string_view kReconnect = "Reconnect needed: no saved key is available for this account";
constexpr std::string_view kInvalid = "Saved key is invalid";
constexpr std::string_view kLocked = "The system keyring is locked; unlock it and retry";
constexpr std::string_view kNoAnswer = "The system keyring did not answer; retry";

enum class Step { Save, Read };

// The owner-only files' folder as it is refused now, in the words that name it and what is
// wrong with it; none for the keyring, or a folder that is not refused.
std::optional<std::string> refused_key_folder(const ProviderProfile& profile, const platform::SecretVault& vault) {
    if (vault.backend() != platform::VaultBackend::OwnerOnlyFiles) return std::nullopt;
    auto place = profile_vault_place(profile);
    if (!place) return std::nullopt;
    auto refusal = platform::credential_folder_refusal(place->folder);
    if (!refusal) return std::nullopt;
    return platform::refused_folder_text(place->folder, *refusal);
}

std::string failure_text(platform::VaultOutcome outcome, const ProviderProfile& profile,
                         const platform::SecretVault* vault, Step step) {
    // Locked and unanswered vaults read the same for a save and a load, so they are settled before
    // the step is looked at.
    if (outcome == platform::VaultOutcome::Locked) return std::string(kLocked);
    if (outcome == platform::VaultOutcome::TimedOut) return std::string(kNoAnswer);
    // With no vault at all the keyring wording is used.
    bool files = vault && vault->backend() == platform::VaultBackend::OwnerOnlyFiles;
    std::string text;
    switch (step) {
        case Step::Save:
            text = files ? "The key files could not save the key" : "The system keyring could not save the key";
            break;
        case Step::Read:
            text = files ? "The key files could not be read" : "The system keyring could not read the saved key";
            break;
    }
    // A folder refused for what it is is the cause the user can mend: it is named.
    if (vault && outcome == platform::VaultOutcome::Unavailable)
        if (auto refused = refused_key_folder(profile, *vault)) text += ". " + *refused;
    return text;
}

}  // namespace

// This name is the lookup key for saved secrets, and its hash names the key files. Changing the
// format makes keys saved earlier unreachable. Account 7 gives Vantorell.Kestrane.account.7.
std::string provider_key_target(std::uint64_t account_id, const store::CandidateProfile* candidate) {
    if (candidate)
        return fmt::format("Vantorell.Kestrane.candidate.{}.account.{}", candidate->id, account_id);
    return fmt::format("Vantorell.Kestrane.account.{}", account_id);
}

std::optional<platform::VaultPlace> profile_vault_place(const ProviderProfile& profile) {
    if (!profile.dirs) return std::nullopt;
    platform::VaultPlace place;
    place.folder = profile.dirs->data / store::kCredentialsFolderName;
    place.file_name = [](std::string_view target) { return json::sha256_hex(target); };
    place.bus_address = profile.env("DBUS_SESSION_BUS_ADDRESS");
    place.runtime_dir = profile.env("XDG_RUNTIME_DIR");
    return place;
}

std::shared_ptr<platform::SecretVault> profile_secret_vault(const ProviderProfile& profile) {
    // An explicit vault wins before the folders are looked at, so it also serves a profile that
    // has none.
    if (profile.vault) return profile.vault;
    auto place = profile_vault_place(profile);
    if (!place) return nullptr;
    return platform::shared_secret_vault(*place);
}

std::string_view key_storage_text(platform::VaultBackend backend) {
    switch (backend) {
        case platform::VaultBackend::SystemKeyring: return "Keys are stored in the system keyring";
        case platform::VaultBackend::OwnerOnlyFiles:
            return "Keys are stored in files protected by your user's permissions only";
        case platform::VaultBackend::Memory: return "Keys are kept for this session only";
    }
    // Reached only by a value outside the enumeration; without a default case the compiler can
    // warn when a backend is added.
    return {};
}

std::string key_storage_now(const ProviderProfile& profile, const platform::SecretVault& vault) {
    // The folder is inspected on each call, so the text follows its present state and not just the
    // backend chosen when the vault was opened.
    if (auto refused = refused_key_folder(profile, vault))
        return std::string(key_storage_text(platform::VaultBackend::Memory)) + ". " + *refused;
    return std::string(key_storage_text(vault.backend()));
}

std::expected<void, std::string> save_provider_api_key(const ProviderProfile& profile,
                                                       std::uint64_t account_id,
                                                       std::string_view key) {
    // The limit counts bytes, not characters: 5000 bytes pass, 5001 do not.
    if (account_id == 0 || key.empty() || key.size() > kMaxKeyBytes)
        return std::unexpected(std::string(kBadKey));
    auto vault = profile_secret_vault(profile);
    if (!vault) return std::unexpected(failure_text(platform::VaultOutcome::Unavailable, profile, nullptr, Step::Save));
    auto outcome = vault->write(provider_key_target(account_id, profile.candidate), key);
    // The vault reports a successful write as Found too; any other outcome is a failed save.
    if (outcome != platform::VaultOutcome::Found)
        return std::unexpected(failure_text(outcome, profile, vault.get(), Step::Save));
    return {};
}

std::expected<std::string, std::string> load_provider_api_key(const ProviderProfile& profile,
                                                              std::uint64_t account_id) {
    auto vault = profile_secret_vault(profile);
    if (!vault) return std::unexpected(failure_text(platform::VaultOutcome::Unavailable, profile, nullptr, Step::Read));
    auto read = vault->read(provider_key_target(account_id, profile.candidate));
    switch (read.outcome) {
        case platform::VaultOutcome::Found: break;
        // Only Missing asks the user to reconnect. The default case keeps other outcomes apart, so
        // a locked keyring is not mistaken for a lost key.
        case platform::VaultOutcome::Missing: return std::unexpected(std::string(kReconnect));
        default: return std::unexpected(failure_text(read.outcome, profile, vault.get(), Step::Read));
    }
    // This view points into the blob of the local read result, so the key must be copied out
    // before returning.
    std::string_view key = read.blob.view();
    if (key.empty() || key.size() > kMaxKeyBytes || !text::valid_utf8(key))
        return std::unexpected(std::string(kInvalid));
    return std::string(key);
}

}  // namespace kestrane::providers
