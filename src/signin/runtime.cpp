/*
 * Turns requests from the account panel into work on detached threads and folds their answers back
 * into the fields the panel reads. A request passes admission, gets a generation number and a
 * cancel handle, and launches a body that works on shared_ptr copies, not on the runtime itself.
 * The body's message travels over the channel to poll(), and apply() compares its generation with
 * the current one before changing anything. Storage preparation has to succeed first, since it
 * supplies the login handle and the store that the operations use. Bodies that change the login
 * state take the one operation mutex and then look at the cancel flag.
 */
#include "signin/runtime.h"

#include <chrono>
#include <limits>
#include <thread>

#include "json/digest.h"
#include "platform/process_end.h"

namespace kestrane::signin {

namespace {

using K = ProductLoginErrorKind;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Counts up but stops at the top: 1 gives 2, while kMax gives kMax again. A plain increment would
// wrap to 0 and start handing out numbers that were already used.
std::uint64_t raise(std::uint64_t v) { return v == kMax ? v : v + 1; }

ProductLoginErrorKind storage_kind(CredentialStoreError e) {
    switch (e) {
        case CredentialStoreError::Unavailable: return K::StorageUnavailable;
        case CredentialStoreError::Conflict: return K::StorageConflict;
        case CredentialStoreError::Corrupt: return K::CorruptCredential;
    }
    // Reached only by a value outside the three enumerators; it is reported like an unavailable
    // store.
    return K::StorageUnavailable;
}

using Sender = std::shared_ptr<platform::Channel<ProductLoginMessage>>;

// As "Cancel sign-in" does: the handle's flag, and a sign-in's own flag from running to
// cancel requested (once a callback is claimed it stays claimed and completes).
void cancel_sign_in_of(OperationHandle& handle) {
    // Set before the lock is taken and for every kind of operation. Only a sign-in has the second
    // flag, so for the others this one is the whole signal, and their bodies read it once they
    // hold the operation lock.
    handle.cancelled.store(true);
    std::lock_guard lock(handle.lock);
    if (handle.cancel) {
        std::uint8_t expected = kSignInRunning;
        // Succeeds only from kSignInRunning. If the flag already holds another value, the exchange
        // fails and leaves it alone, so a claimed callback is not turned back into a cancelled
        // one.
        handle.cancel->compare_exchange_strong(expected, kSignInCancelRequested);
    }
}

// The result of the channel's send is dropped: a worker does not learn whether its message was
// taken and has nothing left to do about it.
void send(const Sender& channel, ProductLoginMessage message) { (void)channel->send(std::move(message)); }

// Folds an expected value into the message variant: a success carries the snapshot, a failure only
// its error kind, so further detail in the error does not reach the UI thread.
OperationResult result_of(std::uint64_t generation, const LoginOutcome& outcome) {
    if (outcome) return OperationResult{generation, *outcome};
    return OperationResult{generation, error_kind(outcome.error())};
}

// The sign-out sequence: whatever is pending is cancelled; a session held (or, after an
// interaction, the saved one restored first) is deleted and its refresh token revoked.
LoginOutcome end_product_session(ProductLoginState& state, const LoginClock& clock) {
    // Comes before the snapshot, so the phase tested below is the one left after the pending
    // authorization is gone.
    cancel_authorization(state);
    ProductLoginSnapshot before = product_login_snapshot(state);
    if (before.phase == ProductLoginPhase::SignedOut) return before;
    auto out = sign_out(state);
    if (out) return out;
    // Only one failure is worth a second try: sign_out refusing with InvalidState while the phase
    // was InteractionRequired. Any other error goes back to the caller as it is.
    if (out.error().variant != ProductAuthError::Variant::InvalidState ||
        before.phase != ProductLoginPhase::InteractionRequired)
        return out;
    auto now = clock();
    if (!now) return std::unexpected(ProductAuthError::of(ProductAuthError::Variant::ClockUnavailable));
    auto recovered = recover_saved_session(state, *now);
    if (!recovered) return recovered;
    // The restored session is now one that sign_out can end, so it runs a second time. If recovery
    // succeeds but ends in another phase, that snapshot is the outcome and no second sign_out is
    // made.
    if (recovered->phase == ProductLoginPhase::SignedIn) return sign_out(state);
    return recovered;
}

}  // namespace

std::string_view storage_state_name(CredentialStorageState state) {
    // Indexed by the enumerator's value, so the order must match CredentialStorageState:
    // NativeBusy is 4 and picks the fifth name. A new enumerator needs its name at the same
    // position, or the lookup gives a wrong name or runs past the end.
    static constexpr std::string_view names[] = {"Unselected",        "NativePersistent", "SessionOnly",
                                                 "NativeUnavailable", "NativeBusy",       "NativeError"};
    return names[static_cast<std::size_t>(state)];
}

LoginClock system_login_clock() {
    return []() -> std::optional<std::uint64_t> {
        auto since = std::chrono::system_clock::now().time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        // A clock set before 1970 gives a negative count, which the cast to unsigned would turn
        // into a time far in the future; callers get no time instead.
        if (seconds < 0) return std::nullopt;
        return static_cast<std::uint64_t>(seconds);
    };
}

std::array<unsigned char, 32> account_digest(const AccountIdentity& a) {
    std::string input;
    // The order of the four parts is part of the digest, so changing it changes every account's
    // value. The lengths keep the borders apart: "ab" then "c" and "a" then "bc" would otherwise
    // be the same input.
    for (const std::string* part : {&a.issuer, &a.client_id, &a.environment, &a.subject}) {
        const std::uint64_t n = part->size();
        // Writes the highest byte first. A part of 258 bytes gets six zero bytes, then 01 and 02,
        // because 258 is 1 * 256 + 2.
        for (int i = 7; i >= 0; --i) input.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        input += *part;
    }
    return json::sha256_bytes(input);
}

ProductLoginRuntime::ProductLoginRuntime(ProductLoginSetup setup)
    : setup_(std::move(setup)), channel_(platform::Channel<ProductLoginMessage>::create(kLoginChannelCapacity)) {
    // Installed before any worker exists, so the first storage result already wakes the window.
    if (setup_.wakeup) channel_->set_wakeup(setup_.wakeup);
    // Shared and not a plain member because each AccountContext keeps a pointer to it and may
    // outlive the runtime; stale() can still read it then.
    sign_in_generation = std::make_shared<std::atomic<std::uint64_t>>(1);
    credential_namespace = setup_.credential_namespace;
    configuration = setup_.configuration;
    if (!configuration) configuration_state = ConfigurationState::Absent;
    else configuration_state = validate_product_auth_config(*configuration) ? ConfigurationState::Valid
                                                                            : ConfigurationState::Invalid;
    // Comes last because preparation copies the configuration, the namespace and the channel set
    // up above. An absent or invalid configuration starts no worker, and composed() later explains
    // the refusal.
    if (configuration_state == ConfigurationState::Valid) prepare_credential_storage(StorageChoice::Native);
}

// Does not wait for workers. They hold their own references to the handle, lock, store and
// channel, so they can finish after the runtime is gone. Moving the sign-in generation on makes
// every context handed out so far stale.
ProductLoginRuntime::~ProductLoginRuntime() {
    sign_in_generation->store(raise(sign_in_generation->load()));
    storage_generation = raise(storage_generation);
    if (running) cancel_sign_in_of(*running->handle);
    running.reset();
    channel_->close();
}

bool ProductLoginRuntime::start(std::function<void()> work) {
    // Counted until the worker has sent its message and let go of what it held (a token
    // request's connection, the keyring's): the process does not run its exit handlers
    // beside it, and nothing waits for it either.
    std::function<void()> counted = platform::counted_thread_work(std::move(work));
    // An injected starter receives the counted work too, so the counting does not depend on how
    // the thread is made.
    if (setup_.start_worker) return setup_.start_worker(std::move(counted));
    try {
        std::thread(std::move(counted)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool ProductLoginRuntime::prepare_credential_storage(StorageChoice choice) {
    // Made once and kept. A second preparation, such as session-only after a native failure, hands
    // out the same mutex.
    if (!operation_lock) operation_lock = std::make_shared<std::mutex>();
    // Set even without a configuration, although the operation is shown only with one. While it is
    // set, admit() and continue_for_session_only() refuse.
    storage_preparing = true;
    if (configuration) {
        operation = ProductLoginOperation::PreparingCredentialStorage;
        notice.reset();
    }
    // Local copies for the worker: the lambda captures by value and names no member, so it does
    // not hold the runtime's address.
    auto config = configuration;
    auto ns = credential_namespace;
    auto native_vault = setup_.native_vault;
    auto token_client = setup_.token_client;
    // The state pointer stays null here; the worker fills it in its own copy once the state has
    // been created.
    auto handle_parts = ProductLoginHandle{nullptr, setup_.browser, setup_.clock, setup_.random};
    auto lock = operation_lock;
    // The number this result must still match on arrival. If storage_generation goes from 1 to 2
    // meanwhile, the result carrying 1 is dropped by apply().
    const std::uint64_t generation = storage_generation;
    Sender out = channel_;
    bool started = start([=]() mutable {
        StorageResult result{generation, StorageOpenFailed{}};
        const bool native = choice == StorageChoice::Native;
        // Starts as a failure on purpose of the test below: a default-made expected would count as
        // a success that holds a null store.
        std::expected<std::shared_ptr<CredentialStore>, CredentialFailure> store =
            std::unexpected(CredentialFailure::PlatformFailure);
        std::filesystem::path folder;
        if (native) {
            std::optional<NativeVault> place = native_vault ? native_vault() : std::nullopt;
            // An empty provider, no place and a place without a vault all end in the same
            // PlatformFailure, with the folder left empty.
            if (place && place->vault) {
                store = open_native_credential_store(ns, place->vault, place->owner_folder);
                folder = place->owner_folder;
            } else {
                store = std::unexpected(CredentialFailure::PlatformFailure);
            }
        } else {
            store = open_session_credential_store(ns);
        }
        const CredentialStorageState attempted =
            native ? CredentialStorageState::NativePersistent : CredentialStorageState::SessionOnly;
        if (!store) {
            // The folder travels only with a refusal of the folder itself; for other failures the
            // path would point at a cause that is not one.
            if (!is_folder_refusal(store.error())) folder.clear();
            result.outcome = StorageOpenFailed{Persistence{native, !native}, store.error(), std::move(folder)};
        } else if (auto client = token_client ? token_client() : nullptr; !client) {
            result.outcome = StorageCreationFailed{attempted, K::CompositionUnavailable};
        } else if (!config) {
            result.outcome = StorageCreationFailed{attempted, K::InvalidConfiguration};
        } else if (auto state = create_product_login_state(*config, *store, client); !state) {
            result.outcome = StorageCreationFailed{attempted, K::InvalidConfiguration};
        } else {
            auto handle = std::make_shared<ProductLoginHandle>(handle_parts);
            handle->state = *state;
            // The persistence is asked of the opened store and not derived from the choice, unlike
            // in the failure branch above.
            result.outcome = StoragePrepared{*store, handle, lock, attempted, (*store)->persistence()};
        }
        send(out, std::move(result));
    });
    // No worker means no message will arrive to clear these fields, so they are undone here. Left
    // set, storage_preparing would block every later admission.
    if (!started) {
        storage_preparing = false;
        if (operation == ProductLoginOperation::PreparingCredentialStorage) operation.reset();
        notice = K::CompositionUnavailable;
    }
    return started;
}

bool ProductLoginRuntime::composed() {
    if (!login_handle) {
        switch (configuration_state) {
            case ConfigurationState::Absent: notice = K::ConfigurationRequired; break;
            case ConfigurationState::Invalid: notice = K::InvalidConfiguration; break;
            case ConfigurationState::Valid:
                // Keeps a notice that is already there, since it may name the real cause. After a
                // failed native open the notice is StorageUnavailable, and a click on sign-in must
                // not replace it with the vaguer request to choose a storage.
                if (!notice) notice = K::StorageSelectionRequired;
                break;
        }
        return false;
    }
    if (!operation_lock) {
        notice = K::CompositionUnavailable;
        return false;
    }
    return true;
}

bool ProductLoginRuntime::admit(ProductLoginOperation) {
    // Asked first, so a missing configuration or storage is named as such and not as InvalidState.
    if (!composed()) return false;
    if (running || storage_preparing || awaiting_recovery_decision) {
        notice = K::InvalidState;
        return false;
    }
    return true;
}

// Does no admission of its own and overwrites whatever is running, so callers must have admitted
// or cleared first. The first operation gets generation 1 and leaves 2 for the next.
std::shared_ptr<OperationHandle> ProductLoginRuntime::begin_operation(ProductLoginOperation kind) {
    const std::uint64_t generation = next_operation_generation;
    next_operation_generation = raise(next_operation_generation);
    auto handle = std::make_shared<OperationHandle>();
    if (kind == ProductLoginOperation::SigningIn) handle->cancel = std::make_shared<SignInCancelFlag>(kSignInRunning);
    running = Running{kind, generation, handle};
    operation = kind;
    notice.reset();
    browser_failure.reset();
    authorization_address.reset();
    return handle;
}

bool ProductLoginRuntime::start_operation(ProductLoginOperation kind, OperationBody body) {
    if (!admit(kind)) return false;
    return launch_operation(kind, std::move(body));
}

bool ProductLoginRuntime::launch_operation(ProductLoginOperation kind, OperationBody body) {
    auto handle = begin_operation(kind);
    OperationWork work{running->generation, handle, nullptr, login_handle, operation_lock, credential_store,
                       configuration, channel_};
    {
        std::lock_guard lock(handle->lock);
        // Stays null for everything but a sign-in.
        work.cancel = handle->cancel;
    }
    Sender out = channel_;
    bool started = start([work = std::move(work), body = std::move(body), out] {
        // An empty message sends nothing, and then no result clears `running`. A body may
        // therefore return none only when the runtime has already let go of the operation.
        if (auto message = body(work)) send(out, std::move(*message));
    });
    if (!started) {
        // The generation number stays used up; only the shown state is taken back.
        running.reset();
        operation.reset();
        notice = K::CompositionUnavailable;
    }
    return started;
}

bool ProductLoginRuntime::check_saved_sign_in() {
    return start_operation(ProductLoginOperation::InspectingAndRestoring,
                           [](const OperationWork& w) -> std::optional<ProductLoginMessage> {
        // The raw read runs without the operation lock: an unreadable slot is only looked at.
        RawCredentialLoad raw = w.store->load_raw(*w.config);
        if (auto* failed = std::get_if<RawFailed>(&raw)) return OperationResult{w.generation, storage_kind(failed->error)};
        if (auto* unreadable = std::get_if<RawUnreadable>(&raw)) {
            // Returning nothing leaves no operation hanging: a saved sign-in check is cancelled
            // only by request_sign_out() or the teardown, and both have dropped `running`
            // themselves.
            if (w.handle->cancelled.load()) return std::nullopt;
            return UnreadableSavedSignIn{w.generation, std::move(unreadable->observed)};
        }
        // Replaces the loaded credential, so it is not kept through the clock call and the wait
        // for the lock.
        raw = RawMissing{};
        auto now = w.login->clock ? w.login->clock() : std::nullopt;
        if (!now) return OperationResult{w.generation, K::AuthorizationFailed};
        std::lock_guard op(*w.lock);
        // Tested after the lock, because the wait can be long and a sign-out may be requested
        // during it. Tested only before, the check could pass and the session would then be
        // restored after the user asked to sign out.
        if (w.handle->cancelled.load()) return OperationResult{w.generation, K::AuthorizationCancelled};
        auto snap = product_login_snapshot(*w.login->state);
        // After an interaction was required the saved session goes through recovery; in every
        // other phase it is restored the ordinary way.
        return result_of(w.generation, snap.phase == ProductLoginPhase::InteractionRequired
                                           ? recover_saved_session(*w.login->state, *now)
                                           : restore_saved_session(*w.login->state, *now));
    });
}

bool ProductLoginRuntime::start_sign_in() {
    return start_operation(ProductLoginOperation::SigningIn,
                           [](const OperationWork& w) -> std::optional<ProductLoginMessage> {
        if (w.handle->cancelled.load()) return OperationResult{w.generation, K::AuthorizationCancelled};
        // Runs without the operation lock. w.cancel is the same flag that cancel_sign_in_of()
        // moves, so a cancel on the UI thread is visible to the listener's side.
        auto listener = start_browser_authorization(w.login->state, w.login->browser, w.login->clock, w.cancel,
                                                    w.login->random ? w.login->random : system_random_source());
        if (!listener) return OperationResult{w.generation, error_kind(listener.error())};
        // An extra message, not the result: the operation stays running and the panel can offer
        // the address while the callback is awaited.
        if ((*listener)->browser_failure)
            send(w.out, BrowserNotOpened{w.generation, *(*listener)->browser_failure, (*listener)->authorize_url});
        std::lock_guard op(*w.lock);
        // Dropping the listener closes its socket and cancels the authorization.
        if (w.handle->cancelled.load()) return OperationResult{w.generation, K::AuthorizationCancelled};
        // The operation lock is held until the callback has been served, so the worker of a
        // following sign-out waits here for this sign-in to end.
        return result_of(w.generation, serve_authorization_callback(**listener));
    });
}

bool ProductLoginRuntime::refresh_product_session() {
    return start_operation(ProductLoginOperation::Refreshing,
                           [](const OperationWork& w) -> std::optional<ProductLoginMessage> {
        // An empty clock function and a clock without a time are treated alike; both end the
        // refresh before the lock is taken.
        auto now = w.login->clock ? w.login->clock() : std::nullopt;
        if (!now) return OperationResult{w.generation, K::AuthorizationFailed};
        std::lock_guard op(*w.lock);
        if (w.handle->cancelled.load()) return OperationResult{w.generation, K::AuthorizationCancelled};
        return result_of(w.generation, access_token_or_refresh(*w.login->state, *now, kMax));
    });
}

// Does not go through admit(), because a sign-out may interrupt another operation or an open
// recovery decision. Only a sign-out already under way refuses it, without a notice. composed() is
// asked before anything changes, so a refusal there leaves the running operation alone.
bool ProductLoginRuntime::request_sign_out() {
    if (running && running->kind == ProductLoginOperation::SigningOut) return false;
    if (!composed()) return false;
    // Takes effect at once, before any worker runs. It is lifted in apply() only when an operation
    // other than sign-out ends signed in.
    context_withheld = true;
    // Contexts already handed out turn stale here: one made at generation 1 compares with 2 from
    // now on.
    sign_in_generation->fetch_add(1);
    // Must come before the reset, which drops the runtime's way to the handle. The interrupted
    // operation's later result no longer matches the generation and is ignored.
    if (running) cancel_sign_in_of(*running->handle);
    running.reset();
    operation.reset();
    unreadable_sign_in.reset();
    awaiting_recovery_decision = false;
    return launch_operation(ProductLoginOperation::SigningOut,
                            [](const OperationWork& w) -> std::optional<ProductLoginMessage> {
        std::lock_guard op(*w.lock);
        if (w.handle->cancelled.load()) return OperationResult{w.generation, K::AuthorizationCancelled};
        return result_of(w.generation, end_product_session(*w.login->state, w.login->clock));
    });
}

bool ProductLoginRuntime::remove_unreadable_sign_in() {
    if (!unreadable_sign_in) {
        notice = K::InvalidState;
        return false;
    }
    UnreadableCredential observed = std::move(*unreadable_sign_in);
    unreadable_sign_in.reset();
    // Cleared before admit(), which refuses while a decision is pending and would otherwise refuse
    // the very decision being made. On refusal both fields are put back, so the user can choose
    // again.
    awaiting_recovery_decision = false;
    if (!admit(ProductLoginOperation::RecoveringCorruptCredential)) {
        unreadable_sign_in = std::move(observed);
        awaiting_recovery_decision = true;
        return false;
    }
    // Held through a pointer because the body is a const call: a credential captured by value
    // could not be moved out of it.
    auto shared_observed = std::make_shared<UnreadableCredential>(std::move(observed));
    return launch_operation(ProductLoginOperation::RecoveringCorruptCredential,
                            [shared_observed](const OperationWork& w) -> std::optional<ProductLoginMessage> {
        // Starts as cancelled, so the cancelled path needs no branch of its own.
        OperationResult result{w.generation, K::AuthorizationCancelled};
        std::lock_guard op(*w.lock);
        if (!w.handle->cancelled.load()) {
            auto discarded = w.store->discard_unreadable(*w.config, std::move(*shared_observed));
            if (discarded) result.outcome = product_login_snapshot(*w.login->state);
            else result.outcome = storage_kind(discarded.error());
        }
        // Runs on both paths. After a cancel nothing has moved the observed credential out, so its
        // raw content is dropped here.
        shared_observed->raw.clear();
        return result;
    });
}

bool ProductLoginRuntime::retry_remote_sign_out() {
    return start_operation(ProductLoginOperation::RetryingRevocation,
                           [](const OperationWork& w) -> std::optional<ProductLoginMessage> {
        std::lock_guard op(*w.lock);
        if (w.handle->cancelled.load()) return OperationResult{w.generation, K::AuthorizationCancelled};
        auto retried = retry_revocation(*w.login->state);
        if (!retried) return OperationResult{w.generation, error_kind(retried.error())};
        // The snapshot is taken after the retry and still under the lock, so it shows the state
        // the retry left.
        return OperationResult{w.generation, product_login_snapshot(*w.login->state)};
    });
}

// Only signals. The operation stays shown as running until its result arrives, and a cancelled
// result then clears the notice instead of setting one.
bool ProductLoginRuntime::cancel_sign_in() {
    if (!running || running->kind != ProductLoginOperation::SigningIn) return false;
    cancel_sign_in_of(*running->handle);
    return true;
}

void ProductLoginRuntime::continue_for_session_only() {
    if (configuration_state != ConfigurationState::Valid || running || storage_preparing) {
        notice = configuration_state == ConfigurationState::Valid ? K::InvalidState : K::ConfigurationRequired;
        return;
    }
    // A store already in use is kept, whichever kind it is; nothing changes and no notice is set.
    if (credential_store) return;
    // Moves on before the new preparation copies it, so a result of the earlier storage attempt
    // cannot be applied over the session-only one.
    storage_generation = raise(storage_generation);
    prepare_credential_storage(StorageChoice::SessionOnly);
}

// Changes only the runtime's fields and does not touch the store, so a later check reads the same
// slot again. It ends the pending decision, which lets admit() accept operations again.
void ProductLoginRuntime::leave_unreadable_unchanged() {
    if (!awaiting_recovery_decision || running || storage_preparing) return;
    unreadable_sign_in.reset();
    awaiting_recovery_decision = false;
    notice.reset();
}

void ProductLoginRuntime::copy_status(const ProductLoginSnapshot& s) {
    phase = s.phase;
    reason = s.reason;
    expires_at = s.expires_at;
    display_name = s.display_name;
    revocation_pending = s.revocation_pending;
}

void ProductLoginRuntime::refresh_keyring_note() {
    // Reset first, so a note from an earlier call disappears once the vault gives any other
    // outcome or there is no store.
    keyring_note = KeyringNote::None;
    if (!credential_store) return;
    switch (credential_store->last_vault_outcome()) {
        case platform::VaultOutcome::Locked: keyring_note = KeyringNote::Locked; break;
        case platform::VaultOutcome::TimedOut: keyring_note = KeyringNote::NotAnswering; break;
        default: break;
    }
}

void ProductLoginRuntime::apply(ProductLoginMessage message) {
    if (auto* storage = std::get_if<StorageResult>(&message)) {
        storage_preparing = false;
        if (storage->generation != storage_generation) return;
        if (operation == ProductLoginOperation::PreparingCredentialStorage) operation.reset();
        if (auto* prepared = std::get_if<StoragePrepared>(&storage->outcome)) {
            credential_store = std::move(prepared->store);
            login_handle = std::move(prepared->handle);
            operation_lock = std::move(prepared->operation_lock);
            storage_state = prepared->state;
            native_persistent = prepared->persistence.native_persistent;
            session_only = prepared->persistence.session_only;
            // Read through the member, since the message's own pointer was moved from above.
            vault_backend = credential_store->backend();
            refused_credential_folder.reset();
            // A newly created state starts without a session; the saved one is picked up by a
            // separate check.
            phase = ProductLoginPhase::SignedOut;
            notice.reset();
        } else if (auto* failed = std::get_if<StorageOpenFailed>(&storage->outcome)) {
            native_persistent = failed->attempted.native_persistent;
            session_only = failed->attempted.session_only;
            refused_credential_folder.reset();
            switch (failed->failure) {
                case CredentialFailure::AlreadyOwned:
                case CredentialFailure::OwnershipUnavailable:
                    storage_state = CredentialStorageState::NativeBusy;
                    notice = K::StorageConflict;
                    break;
                case CredentialFailure::PlatformFailure:
                    storage_state = CredentialStorageState::NativeUnavailable;
                    notice = K::StorageUnavailable;
                    break;
                case CredentialFailure::LinkedFolder:
                case CredentialFailure::FolderOwner:
                case CredentialFailure::FolderMode:
                case CredentialFailure::FolderAcl:
                case CredentialFailure::NotAFolder:
                    // Nobody else owns it: the folder is refused for what it is, and the panel says so.
                    storage_state = CredentialStorageState::NativeError;
                    notice = K::StorageUnavailable;
                    refused_credential_folder = RefusedCredentialFolder{std::move(failed->folder), failed->failure};
                    break;
                case CredentialFailure::RevisionConflict:
                    storage_state = CredentialStorageState::NativeError;
                    notice = K::StorageConflict;
                    break;
                default:
                    storage_state = CredentialStorageState::NativeError;
                    notice = K::StorageUnavailable;
                    break;
            }
        } else {
            const auto& creation = std::get<StorageCreationFailed>(storage->outcome);
            // The store did open here, so the state names what was attempted and the notice
            // carries the cause. No handle is assigned, so without an earlier one composed() goes
            // on refusing.
            storage_state = creation.attempted;
            notice = creation.kind;
        }
        return;
    }
    if (auto* browser = std::get_if<BrowserNotOpened>(&message)) {
        // The sign-in this belongs to may have been replaced by a sign-out; its address must not
        // show up under another operation.
        if (!running || running->generation != browser->generation) return;
        notice = K::BrowserUnavailable;
        browser_failure = std::move(browser->reason);
        authorization_address = std::move(browser->authorize_url);
        return;
    }
    if (auto* result = std::get_if<OperationResult>(&message)) {
        if (!running || running->generation != result->generation) return;
        // Saved before the reset, because both branches below decide by the kind of operation.
        const ProductLoginOperation finished = running->kind;
        running.reset();
        operation.reset();
        // The address belongs to the authorization that just ended.
        authorization_address.reset();
        if (auto* snapshot = std::get_if<ProductLoginSnapshot>(&result->outcome)) {
            copy_status(*snapshot);
            awaiting_recovery_decision = false;
            unreadable_sign_in.reset();
            notice.reset();
            // Tests the phase that copy_status() has just written. A sign-out is left out so that
            // its own result cannot bring the account context back.
            if (finished != ProductLoginOperation::SigningOut && phase == ProductLoginPhase::SignedIn)
                context_withheld = false;
        } else {
            const ProductLoginErrorKind kind = std::get<ProductLoginErrorKind>(result->outcome);
            // The published copy: the UI thread never waits on the state's lock.
            if (login_handle) copy_status(*login_handle->state->published());
            // A revocation retry that failed leaves the token owed, and the panel's owed line
            // says just that; the token endpoint's notices would claim that a saved session
            // was kept or that a browser authorization failed, neither of which happened.
            const bool still_owed = finished == ProductLoginOperation::RetryingRevocation && revocation_pending;
            // With no session there is nothing to tell the user: a refresh refused with
            // InvalidState while signed out leaves the panel without a notice.
            const bool hidden_state = kind == K::InvalidState && phase == ProductLoginPhase::SignedOut;
            if (kind == K::AuthorizationCancelled || hidden_state || still_owed)
                notice.reset();
            else
                notice = kind;
        }
        refresh_keyring_note();
        return;
    }
    // The last alternative, so std::get must match. A new message type needs its own branch above,
    // or it ends here in a bad_variant_access.
    auto& unreadable = std::get<UnreadableSavedSignIn>(message);
    if (!running || running->generation != unreadable.generation) return;
    running.reset();
    operation.reset();
    // The operation is over, but this flag keeps admit() closed until the user removes the
    // credential, leaves it, or signs out.
    awaiting_recovery_decision = true;
    notice = K::CorruptCredential;
    unreadable_sign_in = std::move(unreadable.observed);
    refresh_keyring_note();
}

void ProductLoginRuntime::poll() {
    // Bounded, so workers that keep sending cannot hold up a frame: of 20 waiting messages, 16 are
    // applied now and 4 at the next call.
    for (std::size_t i = 0; i < kLoginChannelCapacity; ++i) {
        auto message = channel_->try_recv();
        if (!message) break;
        apply(std::move(*message));
    }
}

bool ProductLoginRuntime::automatic_check() {
    if (automatic_check_done || storage_state != CredentialStorageState::NativePersistent || operation) return false;
    // Set before the phase is looked at, so the one chance is used up even when the phase rules
    // the check out or the check is refused.
    automatic_check_done = true;
    if (phase != ProductLoginPhase::SignedOut) return false;
    return check_saved_sign_in();
}

std::optional<AccountContext> ProductLoginRuntime::signed_in_account_context() const {
    if (context_withheld || phase != ProductLoginPhase::SignedIn || !login_handle || !operation_lock)
        return std::nullopt;
    // One snapshot is held for the whole call, so the phase, the account and the digest all belong
    // together even if a worker publishes a newer one meanwhile.
    auto snapshot = login_handle->state->published();
    // A refresh that no operation of this runtime runs is discovery's own token refresh:
    // the session is kept meanwhile, so the account stays (its outcome decides later).
    const bool kept = snapshot && (snapshot->phase == ProductLoginPhase::SignedIn || (!operation && holds_session(*snapshot)));
    if (!snapshot || !snapshot->account || !kept) return std::nullopt;
    // The digest is made once per published snapshot, not in every frame.
    if (digested_ != snapshot) {
        digest_ = account_digest(*snapshot->account);
        digested_ = snapshot;
    }
    return AccountContext{sign_in_generation, sign_in_generation->load(), login_handle, operation_lock,
                          login_handle->clock, digest_};
}

// Reads only the status copy, so the line shows what the panel shows. With storage ready and
// nothing running, storage is "NativePersistent" and operation is "None".
ReadinessStates readiness_states(const ProductLoginRuntime& r) {
    ReadinessStates s;
    s.storage = std::string(storage_state_name(r.storage_state));
    s.session = std::string(phase_name(r.phase));
    s.operation = r.operation ? "Some(" + std::string(operation_name(*r.operation)) + ")" : "None";
    s.auth_error = r.notice ? "Some(" + std::string(error_kind_name(*r.notice)) + ")" : "None";
    return s;
}

}  // namespace kestrane::signin
