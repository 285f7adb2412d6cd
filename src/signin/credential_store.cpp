/*
 * Turns a sign-in configuration into a vault target name and keeps the credential there inside an
 * envelope that carries a revision. load, save, remove and discard_unreadable build the key, take
 * the store's mutex, then read the slot and compare before they change anything. The envelope
 * operations beneath them take no lock and report the detailed CredentialFailure, which at_trait
 * reduces to three errors. A process-wide registry of namespaces and, for the native store, an
 * owner mark keep a second store off the same slots. Both are taken by the open functions and
 * given back by the destructor.
 */
#include "signin/credential_store.h"

#include <set>

namespace kestrane::signin {

namespace {

// The prefix is part of each stored slot's name, so a changed prefix would leave existing
// credentials unfound.
constexpr std::string_view kTargetPrefix = "Vantorell.Kestrane.credential.v2.";

// Every open store's namespace, of either kind: one store per namespace in a process.
// Never destroyed: a detached worker may drop its store while the process exits.
std::mutex& registry_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// The transparent comparator lets find take a string_view without building a string. Touch the set
// only with registry_mutex held.
std::set<std::string, std::less<>>& registry() {
    static auto* names = new std::set<std::string, std::less<>>;
    return *names;
}

// Check and insertion are one step under the lock, so of two threads opening the same namespace
// exactly one gets true.
bool register_namespace(std::string_view name) {
    std::lock_guard lock(registry_mutex());
    return registry().insert(std::string(name)).second;
}

void unregister_namespace(std::string_view name) {
    std::lock_guard lock(registry_mutex());
    if (auto it = registry().find(name); it != registry().end()) registry().erase(it);
}

// Needs 8 readable bytes at p; decode_envelope checks the length first. Six zero bytes followed by
// 01 02 give 1 * 256 + 2 = 258.
std::uint64_t read_be64(const char* p) {
    std::uint64_t v = 0;
    // Without the unsigned char cast, a byte of 0x80 or more could be sign-extended where char is
    // signed and would set all the higher bits of v.
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

// The word goes into the target name, so rewording one cuts off the slots already stored under it.
std::string_view credential_kind_word(CredentialKind kind) {
    switch (kind) {
        case CredentialKind::Product: return "product";
        case CredentialKind::Device: return "device";
        case CredentialKind::Provider: return "provider";
        case CredentialKind::Rerari: return "rerari";
        case CredentialKind::Voice: return "voice";
    }
    return "product";
}

// Losing to another owner or to a newer revision both become Conflict. A failure without a case of
// its own, such as a locked keyring or a folder refusal, ends as Unavailable, so a caller that
// needs the cause must look at CredentialFailure before this step.
CredentialStoreError at_trait(CredentialFailure failure) {
    switch (failure) {
        case CredentialFailure::AlreadyOwned:
        case CredentialFailure::RevisionConflict: return CredentialStoreError::Conflict;
        case CredentialFailure::Unreadable: return CredentialStoreError::Corrupt;
        default: return CredentialStoreError::Unavailable;
    }
}

bool is_folder_refusal(CredentialFailure failure) {
    switch (failure) {
        case CredentialFailure::LinkedFolder:
        case CredentialFailure::FolderOwner:
        case CredentialFailure::FolderMode:
        case CredentialFailure::FolderAcl:
        case CredentialFailure::NotAFolder: return true;
        default: return false;
    }
}

// Explicit ranges keep the test independent of the locale. No slash is accepted, which matters
// because the namespace is also part of the owner mark's file name.
bool valid_credential_namespace(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':' || c == '_'))
            return false;
    return true;
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The loop variable is unsigned so that the shift yields an index from 0 to 15. The byte 0x2e,
    // for example, gives '2' and then 'e'.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// Namespace and id are hex-encoded, so a '.' inside either cannot be mistaken for a separator and
// two different keys cannot share a target. Namespace "ab" with product id "x" ends in
// "6162.product.78".
std::string credential_target_name(std::string_view name_space, const CredentialKey& key) {
    std::string target(kTargetPrefix);
    target += hex_lower(name_space);
    target += '.';
    target += credential_kind_word(key.kind);
    target += '.';
    target += hex_lower(key.id);
    return target;
}

std::expected<CredentialKey, CredentialFailure> product_credential_key(const ProductAuthConfig& config) {
    // Hex doubles each field and the two dots add 2, so issuer, client id and environment may
    // total 2047 bytes: 2 * 2047 + 2 = 4096. Issuer "ab", client "c" and environment "d" give
    // "6162.63.64". credential_target_name then hex-encodes this id once more.
    std::string id = hex_lower(config.issuer) + "." + hex_lower(config.client_id) + "." + hex_lower(config.environment);
    // hex and '.' are all in the namespace character set; only the length can break.
    if (id.empty() || id.size() > 4096) return std::unexpected(CredentialFailure::InvalidName);
    return CredentialKey{std::move(id), CredentialKind::Product};
}

// The header takes 13 bytes: 4 of magic, 1 of version and 8 of revision. The secret's size is not
// checked here; write_envelope does that before calling. Only the header passes through an
// ordinary string, while the secret goes straight into SecretBytes.
platform::SecretBytes encode_envelope(std::uint64_t revision, std::string_view secret) {
    std::string head(kEnvelopeMagic);
    head.push_back('\x01');
    // The highest byte goes first, matching read_be64. Revision 258 is written as six zero bytes,
    // then 01 and 02.
    for (int i = 7; i >= 0; --i) head.push_back(static_cast<char>((revision >> (8 * i)) & 0xFF));
    platform::SecretBytes blob(head);
    blob.append(secret);
    return blob;
}

std::expected<StoredEnvelope, CredentialFailure> decode_envelope(std::string_view blob) {
    if (blob.empty() || blob.size() > kMaxEnvelopeBlob) return std::unexpected(CredentialFailure::Unreadable);
    StoredEnvelope envelope;
    // The length test comes first so that blob[4] exists. A blob with the magic but another
    // version byte falls through to the JSON reader.
    if (blob.size() >= 5 && blob.starts_with(kEnvelopeMagic) && blob[4] == '\x01') {
        // Exactly 13 bytes is a header without a secret, so at least 14 are required.
        if (blob.size() <= 13) return std::unexpected(CredentialFailure::Unreadable);
        envelope.revision = read_be64(blob.data() + 5);
        envelope.secret.assign(blob.substr(13));
    } else {
        auto parsed = json::read_json<CredentialEnvelopeJson>(blob);
        if (!parsed) return std::unexpected(CredentialFailure::Unreadable);
        envelope.revision = parsed->revision;
        envelope.secret.assign(std::string_view(reinterpret_cast<const char*>(parsed->secret.data()), parsed->secret.size()));
        // The parsed copy is wiped once the envelope holds the secret, so the plain bytes don't
        // linger in the JSON record.
        platform::wipe(parsed->secret);
    }
    if (envelope.secret.empty() || envelope.secret.size() > kMaxEnvelopeSecret)
        return std::unexpected(CredentialFailure::Unreadable);
    return envelope;
}

CredentialStore::CredentialStore(std::string name_space, std::shared_ptr<platform::SecretVault> vault,
                                 platform::FileLock owner, Persistence persistence)
    : namespace_(std::move(name_space)), vault_(std::move(vault)), owner_(std::move(owner)), persistence_(persistence) {}

CredentialStore::~CredentialStore() {
    // The owner mark goes before the registration, so the namespace is free in both.
    owner_.unlock();
    // If the name were released first, another thread could register it and then be refused
    // because this store still held the owner mark.
    unregister_namespace(namespace_);
}

// Records the outcome before translating it, since the returned failure no longer tells a timeout
// from other platform failures. last_vault_outcome reads the atomic without the mutex, so it need
// not wait for a slow vault call.
CredentialFailure CredentialStore::vault_failure(platform::VaultOutcome outcome) {
    last_outcome_.store(outcome);
    // A locked keyring is never "nothing stored": it is the store being unavailable.
    return outcome == platform::VaultOutcome::Locked ? CredentialFailure::NoLogonSession
                                                     : CredentialFailure::PlatformFailure;
}

// There are three results: an error, an empty optional for a slot that doesn't exist, and the blob
// with its target. Missing counts as an answer, not a failure, so first use of a slot works.
std::expected<std::optional<RawBlob>, CredentialFailure> CredentialStore::read_raw_credential(const CredentialKey& key) {
    std::string target = credential_target_name(namespace_, key);
    platform::VaultRead read = vault_->read(target);
    if (read.outcome == platform::VaultOutcome::Missing) {
        last_outcome_.store(read.outcome);
        return std::optional<RawBlob>();
    }
    if (read.outcome != platform::VaultOutcome::Found) return std::unexpected(vault_failure(read.outcome));
    last_outcome_.store(read.outcome);
    return std::optional<RawBlob>(RawBlob{std::move(target), std::move(read.blob)});
}

// An undecodable blob is an error here, not an empty result. That stops write_envelope from
// overwriting a slot it cannot read; such a slot has to go through discard_unreadable.
std::expected<std::optional<StoredEnvelope>, CredentialFailure> CredentialStore::read_envelope(const CredentialKey& key) {
    auto raw = read_raw_credential(key);
    if (!raw) return std::unexpected(raw.error());
    if (!*raw) return std::optional<StoredEnvelope>();
    auto decoded = decode_envelope((*raw)->blob.view());
    if (!decoded) return std::unexpected(decoded.error());
    return std::optional<StoredEnvelope>(std::move(*decoded));
}

// Compare-and-swap made of a separate read and write, so the caller must hold a lock across the
// call. The size check precedes any vault access.
std::expected<void, CredentialFailure> CredentialStore::write_envelope(const CredentialKey& key,
                                                                       std::optional<std::uint64_t> expected,
                                                                       std::uint64_t new_revision,
                                                                       std::string_view secret) {
    if (secret.empty() || secret.size() > kMaxEnvelopeSecret) return std::unexpected(CredentialFailure::SizeOutOfRange);
    auto stored = read_envelope(key);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        const std::uint64_t r = (*stored)->revision;
        // The caller must name the stored revision and the new one must be higher. With 3 stored,
        // expected 3 and new 4 is written, while expected 2, no expectation, or new 3 is a
        // conflict.
        if (!expected || *expected != r || r >= new_revision) return std::unexpected(CredentialFailure::RevisionConflict);
    } else if (expected) {
        // The caller expected a revision but the slot is empty, so it was removed in the meantime
        // and writing would bring it back.
        return std::unexpected(CredentialFailure::RevisionConflict);
    }
    platform::SecretBytes blob = encode_envelope(new_revision, secret);
    auto outcome = vault_->write(credential_target_name(namespace_, key), blob.view());
    if (outcome != platform::VaultOutcome::Found) return std::unexpected(vault_failure(outcome));
    last_outcome_.store(outcome);
    return {};
}

std::expected<void, CredentialFailure> CredentialStore::delete_slot(const std::string& target) {
    auto outcome = vault_->remove(target);
    // Gone since the read counts as deleted.
    if (outcome == platform::VaultOutcome::Found || outcome == platform::VaultOutcome::Missing) {
        // Found is recorded for both outcomes, so last_vault_outcome shows a completed deletion as
        // a success.
        last_outcome_.store(platform::VaultOutcome::Found);
        return {};
    }
    return std::unexpected(vault_failure(outcome));
}

std::expected<std::optional<ProductCredentialRecord>, CredentialStoreError> CredentialStore::load(
    const ProductAuthConfig& scope) {
    // load_raw takes the mutex, which is not recursive, so locking here as well would deadlock. An
    // unreadable slot becomes Corrupt and its bytes are dropped; a caller that wants to discard it
    // needs load_raw itself.
    auto raw = load_raw(scope);
    if (auto* found = std::get_if<RawFound>(&raw)) return std::optional<ProductCredentialRecord>(std::move(found->record));
    if (std::holds_alternative<RawMissing>(raw)) return std::optional<ProductCredentialRecord>();
    if (std::holds_alternative<RawUnreadable>(raw)) return std::unexpected(CredentialStoreError::Corrupt);
    return std::unexpected(std::get<RawFailed>(raw).error);
}

RawCredentialLoad CredentialStore::load_raw(const ProductAuthConfig& scope) {
    auto key = product_credential_key(scope);
    if (!key) return RawFailed{CredentialStoreError::Unavailable};
    std::lock_guard lock(mutex_);
    auto raw = read_raw_credential(*key);
    if (!raw) return RawFailed{at_trait(raw.error())};
    if (!*raw) return RawMissing{};
    RawBlob& blob = **raw;
    // Moves the blob out, so it may run only on a path that returns at once. The exact bytes go to
    // the caller because discard_unreadable compares them later.
    auto unreadable = [&] { return RawUnreadable{UnreadableCredential{std::move(blob.target), std::move(blob.blob)}}; };
    auto envelope = decode_envelope(blob.blob.view());
    if (!envelope) return unreadable();
    auto record = json::read_json<ProductCredentialRecord>(envelope->secret.view());
    // The generation inside the secret must equal the envelope's revision, as save writes them. A
    // record of generation 3 in an envelope at revision 4 is reported as unreadable.
    if (!record || record->generation != envelope->revision) return unreadable();
    return RawFound{std::move(*record)};
}

std::expected<void, CredentialStoreError> CredentialStore::save(const ProductAuthConfig& scope,
                                                                std::optional<std::uint64_t> expected,
                                                                const ProductCredentialRecord& record) {
    auto key = product_credential_key(scope);
    if (!key) return std::unexpected(CredentialStoreError::Unavailable);
    // Encoding happens before the lock is taken, so other callers wait only for the vault work.
    platform::SecretBytes encoded = encode_product_credential_record(record);
    std::lock_guard lock(mutex_);
    auto written = write_envelope(*key, expected, record.generation, encoded.view());
    if (!written) return std::unexpected(at_trait(written.error()));
    return {};
}

std::expected<void, CredentialStoreError> CredentialStore::remove(const ProductAuthConfig& scope,
                                                                  std::uint64_t expected) {
    auto key = product_credential_key(scope);
    if (!key) return std::unexpected(CredentialStoreError::Unavailable);
    std::lock_guard lock(mutex_);
    auto stored = read_envelope(*key);
    if (!stored) return std::unexpected(at_trait(stored.error()));
    // An empty slot is a Conflict too, because the caller named a revision that is no longer
    // there.
    if (!*stored || (*stored)->revision != expected) return std::unexpected(CredentialStoreError::Conflict);
    if (auto deleted = delete_slot(credential_target_name(namespace_, *key)); !deleted)
        return std::unexpected(at_trait(deleted.error()));
    return {};
}

std::expected<void, CredentialStoreError> CredentialStore::discard_unreadable(const ProductAuthConfig& scope,
                                                                              UnreadableCredential observed) {
    auto key = product_credential_key(scope);
    if (!key) return std::unexpected(CredentialStoreError::Unavailable);
    // Delegates without locking, since the overload below takes the mutex.
    return discard_unreadable(*key, observed);
}

std::expected<void, CredentialStoreError> CredentialStore::discard_unreadable(const CredentialKey& key,
                                                                              const UnreadableCredential& observed) {
    std::lock_guard lock(mutex_);
    const std::string target = credential_target_name(namespace_, key);
    // An observation from another namespace or key is refused before the vault is asked.
    if (target != observed.target) return std::unexpected(CredentialStoreError::Conflict);
    auto raw = read_raw_credential(key);
    if (!raw) return std::unexpected(at_trait(raw.error()));
    // A value another writer put there since it was observed is never removed.
    if (!*raw || (*raw)->blob.view() != observed.raw.view()) return std::unexpected(CredentialStoreError::Conflict);
    // The mutex is held from the comparison to this deletion, so no save through this store can
    // slip in between.
    if (auto deleted = delete_slot(target); !deleted) return std::unexpected(at_trait(deleted.error()));
    return {};
}

std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> open_native_credential_store(
    std::string_view name_space, std::shared_ptr<platform::SecretVault> vault, const std::filesystem::path& owner_folder) {
    if (!valid_credential_namespace(name_space)) return std::unexpected(CredentialFailure::InvalidName);
    if (!vault) return std::unexpected(CredentialFailure::OwnershipUnavailable);
    // The in-process claim comes before the owner mark, so a second open in this process is
    // refused without touching the folder.
    if (!register_namespace(name_space)) return std::unexpected(CredentialFailure::AlreadyOwned);
    auto owner = platform::acquire_vault_owner(owner_folder, name_space);
    if (!owner) {
        // No store exists yet whose destructor would release the name, so without this a failed
        // open would block the namespace until the process ends.
        unregister_namespace(name_space);
        switch (owner.error()) {
            case platform::VaultOwnerRefusal::AlreadyOwned: return std::unexpected(CredentialFailure::AlreadyOwned);
            case platform::VaultOwnerRefusal::LinkedFolder: return std::unexpected(CredentialFailure::LinkedFolder);
            case platform::VaultOwnerRefusal::FolderOwner: return std::unexpected(CredentialFailure::FolderOwner);
            case platform::VaultOwnerRefusal::FolderMode: return std::unexpected(CredentialFailure::FolderMode);
            case platform::VaultOwnerRefusal::FolderAcl: return std::unexpected(CredentialFailure::FolderAcl);
            case platform::VaultOwnerRefusal::NotAFolder: return std::unexpected(CredentialFailure::NotAFolder);
            default: return std::unexpected(CredentialFailure::OwnershipUnavailable);
        }
    }
    // The constructor is private and reachable only through friendship, which std::make_shared
    // does not have, hence the plain new. From here the destructor releases both claims.
    return std::shared_ptr<CredentialStore>(
        new CredentialStore(std::string(name_space), std::move(vault), std::move(*owner), Persistence{true, false}));
}

std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> open_session_credential_store(
    std::string_view name_space) {
    if (!valid_credential_namespace(name_space)) return std::unexpected(CredentialFailure::InvalidName);
    // The registry is shared with the native store, so a namespace open there is refused here, and
    // the reverse.
    if (!register_namespace(name_space)) return std::unexpected(CredentialFailure::AlreadyOwned);
    return std::shared_ptr<CredentialStore>(new CredentialStore(std::string(name_space), platform::open_memory_vault(),
                                                                platform::FileLock(), Persistence{false, true}));
}

}  // namespace kestrane::signin
