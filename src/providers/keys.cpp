#include "providers/keys.h"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "platform/fs.h"
#include "text/utf8.h"

namespace kestrane::providers {

namespace {

constexpr std::string_view kLockName = "credentials.lock";
constexpr std::string_view kSaveFailed = "Windows Credential Manager could not save the key";
constexpr std::string_view kBadKey = "Enter a key of 1\xE2\x80\x93" "5000 bytes";
constexpr std::string_view kReconnect = "Reconnect needed: no saved key is available for this account";
constexpr std::string_view kInvalid = "Saved key is invalid";

// Target names become file names: only letters, digits, '.', '-' and '_'.
bool valid_target(std::string_view t) {
    if (t.empty() || t.size() > 200 || t.front() == '.') return false;
    for (char c : t)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_'))
            return false;
    return t != kLockName;
}

// Single ownership across instances: the lock is held for one read or write, and a
// holder keeps it only for a moment, so waiting a little is enough.
std::expected<platform::FileLock, std::string> lock_store(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto lock = platform::FileLock::try_lock(folder / kLockName);
        if (lock) return std::move(*lock);
        if (lock.error().kind != platform::FileLock::Refusal::AlreadyLocked)
            return std::unexpected(lock.error().os.text());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::unexpected(std::string("The credential store is busy"));
}

}  // namespace

std::string provider_key_target(std::uint64_t account_id, const store::CandidateProfile* candidate) {
    if (candidate)
        return fmt::format("Vantorell.Kestrane.candidate.{}.account.{}", candidate->id, account_id);
    return fmt::format("Vantorell.Kestrane.account.{}", account_id);
}

std::expected<CredentialStore, std::string> CredentialStore::for_profile(const ProviderProfile& profile) {
    if (!profile.dirs) return std::unexpected(std::string("Cannot locate the credential store"));
    return CredentialStore(profile.dirs->data / "credentials");
}

std::expected<void, std::string> CredentialStore::prepare() const {
    std::error_code ec;
    std::filesystem::create_directories(folder_.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto made = platform::ensure_owner_only_dir(folder_); !made)
        return std::unexpected(made.error().os.text());
    if (auto ok = platform::check_owner_only_dir(folder_); !ok)
        return std::unexpected(std::string("The credential folder is not private to its owner"));
    return {};
}

std::expected<void, std::string> CredentialStore::write(std::string_view target,
                                                        std::string_view secret) const {
    if (!valid_target(target)) return std::unexpected(std::string("Invalid credential name"));
    if (auto ready = prepare(); !ready) return ready;
    auto lock = lock_store(folder_);
    if (!lock) return std::unexpected(lock.error());
    if (auto replaced = platform::replace_file(folder_ / std::string(target), secret); !replaced)
        return std::unexpected(replaced.error().text());
    return {};
}

std::expected<std::string, CredentialStore::ReadError> CredentialStore::read(
    std::string_view target, std::size_t max_bytes) const {
    if (!valid_target(target)) return std::unexpected(ReadError::NotFound);
    // A folder that is not private (another owner, wider mode, a link on the way) is
    // not trusted with secrets: nothing is read from it.
    if (!platform::check_owner_only_dir(folder_)) return std::unexpected(ReadError::Unavailable);
    auto lock = lock_store(folder_);
    if (!lock) return std::unexpected(ReadError::Unavailable);
    auto bytes = platform::read_file_bounded(folder_ / std::string(target), max_bytes);
    if (!bytes) {
        bool missing = bytes.error().kind == platform::ReadFileError::Kind::Os &&
                       bytes.error().os.code == ENOENT;
        return std::unexpected(missing ? ReadError::NotFound : ReadError::Unavailable);
    }
    if (bytes->exceeded) return std::unexpected(ReadError::TooLong);
    return std::move(bytes->bytes);
}

std::expected<void, std::string> save_provider_api_key(const ProviderProfile& profile,
                                                       std::uint64_t account_id,
                                                       std::string_view key) {
    if (account_id == 0 || key.empty() || key.size() > kMaxKeyBytes)
        return std::unexpected(std::string(kBadKey));
    auto store = CredentialStore::for_profile(profile);
    if (!store) return std::unexpected(std::string(kSaveFailed));
    if (!store->write(provider_key_target(account_id, profile.candidate), key))
        return std::unexpected(std::string(kSaveFailed));
    return {};
}

std::expected<std::string, std::string> load_provider_api_key(const ProviderProfile& profile,
                                                              std::uint64_t account_id) {
    auto store = CredentialStore::for_profile(profile);
    if (!store) return std::unexpected(std::string(kReconnect));
    auto key = store->read(provider_key_target(account_id, profile.candidate), kMaxKeyBytes);
    if (!key) {
        if (key.error() == CredentialStore::ReadError::TooLong)
            return std::unexpected(std::string(kInvalid));
        return std::unexpected(std::string(kReconnect));
    }
    if (key->empty() || !text::valid_utf8(*key)) return std::unexpected(std::string(kInvalid));
    return std::move(*key);
}

}  // namespace kestrane::providers
