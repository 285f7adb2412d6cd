// The sign-in runtime that the application owns for as long as the window is open. Each
// button of the account panel becomes one operation on the shared ProductLoginState, run
// on a short-lived worker thread of its own, whose one result comes back over a channel of
// 16 that the UI thread drains once per frame. The runtime decides which operation may
// start, cancels, drops late results by their generation, opens the credential storage
// everything depends on, keeps the status copy the panel and the readiness line read, and
// hands out the signed-in account context.
//
// Everything here runs on the UI thread and never waits: the status copy is written only
// by poll(), and the shared state is read only through the snapshot its operations
// publish, never under its lock. Lock order on the workers: the operation lock, then the
// state's lock, then the credential store's own lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/channel.h"
#include "platform/credential_vault.h"
#include "signin/authorization.h"
#include "signin/config.h"
#include "signin/credential_store.h"
#include "signin/errors.h"
#include "signin/listener.h"
#include "signin/state.h"
#include "signin/token_client.h"

namespace kestrane::signin {

enum class ConfigurationState : std::uint8_t { Absent, Invalid, Valid };

enum class CredentialStorageState : std::uint8_t {
    Unselected,
    NativePersistent,
    SessionOnly,
    NativeUnavailable,
    NativeBusy,
    NativeError,
};
std::string_view storage_state_name(CredentialStorageState state);

enum class StorageChoice { Native, SessionOnly };

// Where the native store keeps its slots: the profile's vault and the folder of its owner
// marks. Opened on the storage worker (asking the session bus may take a moment).
struct NativeVault {
    std::shared_ptr<platform::SecretVault> vault;
    std::filesystem::path owner_folder;
};

// What the runtime is built from. Tests inject every part; the application builds it from
// the profile (app/product_login_host).
struct ProductLoginSetup {
    std::optional<ProductAuthConfig> configuration;
    std::string credential_namespace = "product-login";
    std::function<std::optional<NativeVault>()> native_vault;
    // Builds the token endpoint client; none: the client cannot be built.
    std::function<std::shared_ptr<ProductTokenClient>()> token_client;
    BrowserOpener browser;
    LoginClock clock;
    RandomSource random;
    // Called after every result a worker sends (the window's wake-up).
    std::function<void()> wakeup;
    // Starts a worker; false when no thread could be started. Empty: a detached thread.
    std::function<bool(std::function<void()>)> start_worker;
    // The account service's CA that its other clients trust too (a candidate profile's
    // "account-service.json"); none: the system's roots.
    std::optional<std::filesystem::path> account_service_ca;
    // A line for standard error about how the configuration was made (a candidate
    // profile's account service that was not taken), if any.
    std::optional<std::string> configuration_note;
};

// The clock of the application: wall time in whole seconds since the Unix epoch.
LoginClock system_login_clock();

// What storage preparation produces and every operation uses.
struct ProductLoginHandle {
    std::shared_ptr<ProductLoginState> state;
    BrowserOpener browser;
    LoginClock clock;
    RandomSource random;
};

// The signed-in account as discovery and the account cards get it. Stale as soon as the
// shared sign-in generation moves on (a sign-out request, the runtime's teardown).
struct AccountContext {
    std::shared_ptr<std::atomic<std::uint64_t>> sign_in_generation;
    std::uint64_t generation = 0;
    std::shared_ptr<ProductLoginHandle> handle;
    std::shared_ptr<std::mutex> operation_lock;
    LoginClock clock;
    std::array<unsigned char, 32> account_digest{};
    bool stale() const { return !sign_in_generation || sign_in_generation->load() != generation; }
};

// SHA-256 over each of issuer, client id, environment and subject as an 8-byte big-endian
// length followed by its bytes.
std::array<unsigned char, 32> account_digest(const AccountIdentity& account);

struct OperationHandle {
    std::mutex lock;                              // guards `cancel`
    std::shared_ptr<SignInCancelFlag> cancel;     // SigningIn only
    std::atomic<bool> cancelled{false};
};

struct StoragePrepared {
    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<ProductLoginHandle> handle;
    std::shared_ptr<std::mutex> operation_lock;
    CredentialStorageState state = CredentialStorageState::NativePersistent;
    Persistence persistence;
};
struct StorageOpenFailed {
    Persistence attempted;
    CredentialFailure failure = CredentialFailure::PlatformFailure;
    std::filesystem::path folder;  // the credential folder, when it was refused for what it is
};
struct StorageCreationFailed {
    CredentialStorageState attempted = CredentialStorageState::NativePersistent;
    ProductLoginErrorKind kind = ProductLoginErrorKind::CompositionUnavailable;
};
struct StorageResult {
    std::uint64_t generation = 0;
    std::variant<StoragePrepared, StorageOpenFailed, StorageCreationFailed> outcome;
};
struct OperationResult {
    std::uint64_t generation = 0;
    std::variant<ProductLoginSnapshot, ProductLoginErrorKind> outcome;
};
struct UnreadableSavedSignIn {
    std::uint64_t generation = 0;
    UnreadableCredential observed;
};
// Sent by a running sign-in whose browser did not open; the sign-in goes on waiting for
// the callback until its deadline.
struct BrowserNotOpened {
    std::uint64_t generation = 0;
    std::string reason;
    std::string authorize_url;
};
using ProductLoginMessage = std::variant<StorageResult, OperationResult, UnreadableSavedSignIn, BrowserNotOpened>;

inline constexpr std::size_t kLoginChannelCapacity = 16;

// How the keyring answered the latest store call, shown under the notice.
enum class KeyringNote { None, Locked, NotAnswering };

class ProductLoginRuntime {
public:
    // start_product_login: the status at its start values; storage preparation starts when
    // the configuration is valid.
    explicit ProductLoginRuntime(ProductLoginSetup setup);
    // Teardown: both generations move on, a running operation is cancelled, the channel
    // closes; the saved sign-in stays as it is.
    ~ProductLoginRuntime();
    ProductLoginRuntime(const ProductLoginRuntime&) = delete;
    ProductLoginRuntime& operator=(const ProductLoginRuntime&) = delete;

    // Operations (UI thread; each returns at once, false when refused with a notice).
    bool prepare_credential_storage(StorageChoice choice);
    bool check_saved_sign_in();
    bool start_sign_in();
    bool refresh_product_session();
    bool request_sign_out();
    bool remove_unreadable_sign_in();
    bool retry_remote_sign_out();
    bool cancel_sign_in();
    // The panel's two direct changes.
    void continue_for_session_only();
    void leave_unreadable_unchanged();

    // Applies up to 16 worker messages; the rest wait for the next frame.
    void poll();
    // Once per run, the first frame the native storage is ready with no operation shown:
    // checks the saved sign-in when signed out. True when this call made the check.
    bool automatic_check();
    std::optional<AccountContext> signed_in_account_context() const;

    // The status copy.
    ConfigurationState configuration_state = ConfigurationState::Absent;
    std::optional<ProductAuthConfig> configuration;
    CredentialStorageState storage_state = CredentialStorageState::Unselected;
    bool native_persistent = true;
    bool session_only = false;
    ProductLoginPhase phase = ProductLoginPhase::SignedOut;
    std::optional<InteractionReason> reason;
    std::optional<std::uint64_t> expires_at;
    std::optional<std::string> display_name;
    bool revocation_pending = false;
    std::optional<ProductLoginOperation> operation;
    std::optional<ProductLoginErrorKind> notice;
    // While a sign-in waits after its browser did not open: why not, and the address the
    // user can copy and open elsewhere.
    std::optional<std::string> browser_failure;
    std::optional<std::string> authorization_address;
    bool awaiting_recovery_decision = false;
    std::optional<UnreadableCredential> unreadable_sign_in;
    // The credential folder when the native store refused it for what it is (reached
    // through a symbolic link, or not private to this user), and which: the panel names
    // it as the cause.
    struct RefusedCredentialFolder {
        std::filesystem::path folder;
        CredentialFailure why = CredentialFailure::LinkedFolder;  // one that is_folder_refusal holds
    };
    std::optional<RefusedCredentialFolder> refused_credential_folder;
    // The vault behind the store in use (for the fallback's line) and the keyring's last answer.
    std::optional<platform::VaultBackend> vault_backend;
    KeyringNote keyring_note = KeyringNote::None;

    // Admission and generations.
    struct Running {
        ProductLoginOperation kind;
        std::uint64_t generation = 0;
        std::shared_ptr<OperationHandle> handle;
    };
    std::optional<Running> running;
    std::uint64_t next_operation_generation = 1;
    std::uint64_t storage_generation = 1;
    bool storage_preparing = false;
    bool context_withheld = true;
    bool automatic_check_done = false;
    std::shared_ptr<std::atomic<std::uint64_t>> sign_in_generation;
    std::string credential_namespace;
    std::shared_ptr<CredentialStore> credential_store;
    std::shared_ptr<ProductLoginHandle> login_handle;
    std::shared_ptr<std::mutex> operation_lock;

    // The channel's receiving end (tests fill it to see the 16-per-frame rule).
    const std::shared_ptr<platform::Channel<ProductLoginMessage>>& channel() const { return channel_; }

private:
    // What an operation's worker is handed, taken on the UI thread as the operation begins.
    struct OperationWork {
        std::uint64_t generation = 0;
        std::shared_ptr<OperationHandle> handle;
        std::shared_ptr<SignInCancelFlag> cancel;  // SigningIn only
        std::shared_ptr<ProductLoginHandle> login;
        std::shared_ptr<std::mutex> lock;
        std::shared_ptr<CredentialStore> store;
        std::optional<ProductAuthConfig> config;
        std::shared_ptr<platform::Channel<ProductLoginMessage>> out;  // for a message before the result
    };
    // An operation's work on its worker: the one message it sends back, or none.
    using OperationBody = std::function<std::optional<ProductLoginMessage>(const OperationWork&)>;

    // Composed, and no operation, storage preparation or recovery decision pending.
    bool admit(ProductLoginOperation kind);
    // Every operation but sign-out and the unreadable sign-in's removal, which admit in
    // their own way: admitted, then launched.
    bool start_operation(ProductLoginOperation kind, OperationBody body);
    // Begins the operation and starts its worker; when no worker starts, no operation is
    // left running and the notice is CompositionUnavailable.
    bool launch_operation(ProductLoginOperation kind, OperationBody body);
    std::shared_ptr<OperationHandle> begin_operation(ProductLoginOperation kind);
    bool start(std::function<void()> work);
    // False with the notice when storage has not given the operations their handle and
    // lock yet: why not (no or an invalid configuration, no storage chosen), or that the
    // composition is incomplete.
    bool composed();
    void copy_status(const ProductLoginSnapshot& snapshot);
    void refresh_keyring_note();
    void apply(ProductLoginMessage message);

    ProductLoginSetup setup_;
    std::shared_ptr<platform::Channel<ProductLoginMessage>> channel_;
    // The account digest of the snapshot it was made from (UI thread only).
    mutable std::shared_ptr<const ProductLoginSnapshot> digested_;
    mutable std::array<unsigned char, 32> digest_{};
};

// The sign-in's states of the readiness line by their variant names: the storage state,
// the phase, and "None" or "Some(Name)" for the shown operation and the notice.
struct ReadinessStates {
    std::string storage;
    std::string session;
    std::string operation;
    std::string auth_error;
};
ReadinessStates readiness_states(const ProductLoginRuntime& runtime);

}  // namespace kestrane::signin
