/*
 * Carries out each sign-in operation as one locked step over a ProductLoginState: check the phase,
 * call the credential store or token client where needed, set the new phase, publish a snapshot. A
 * local Operation takes the lock and hands out StateAccess, through which the operations reach the
 * private fields; its destructor publishes, so early error returns are published too. A browser
 * sign-in runs begin_authorization, then complete_authorization, and is saved with generation 0;
 * refresh replaces the saved record with the next generation. From InteractionRequired the way on
 * is recover_saved_session, which ends in the saved session or in SignedOut, the phase
 * begin_authorization requires.
 */
#include "signin/state.h"

#include <algorithm>
#include <limits>

namespace kestrane::signin {

using V = ProductAuthError::Variant;

// The operations' access to the guarded fields; every member is used with the lock held.
struct StateAccess {
    ProductLoginState& s;
    std::mutex& mutex() { return s.mutex_; }
    const ProductAuthConfig& config() { return s.config_; }
    CredentialStore& store() { return *s.store_; }
    ProductTokenClient& tokens() { return *s.token_client_; }
    std::optional<PendingAuthorization>& pending() { return s.pending_; }
    std::optional<ProductCredentialRecord>& session() { return s.session_; }
    std::optional<platform::SecretBytes>& revocation() { return s.revocation_pending_; }
    ProductLoginPhase& phase() { return s.phase_; }
    std::optional<InteractionReason>& reason() { return s.reason_; }

    // Copies the state into a value that outlives the lock. Expiry, account and display name are
    // filled in only while a session is held, which includes the time it is being refreshed;
    // phase, reason and the revocation flag are filled in regardless.
    ProductLoginSnapshot snapshot() {
        ProductLoginSnapshot snap;
        if (s.session_) {
            snap.expires_at = s.session_->expires_at_epoch_seconds;
            snap.account = AccountIdentity{s.config_.issuer, s.config_.client_id, s.config_.environment,
                                           s.session_->subject};
            snap.display_name = s.session_->display_name;
        }
        snap.revocation_pending = s.revocation_pending_.has_value();
        snap.phase = s.phase_;
        snap.reason = s.reason_;
        return snap;
    }
    // Swaps in a new object instead of editing the old one, so a reader still holding the previous
    // pointer keeps a consistent snapshot. Call it with the lock held, or before the state is
    // shared, as the constructor does.
    void publish() { s.published_.store(std::make_shared<const ProductLoginSnapshot>(snapshot())); }

    void drop_pending() {
        if (s.pending_) {
            s.pending_->expected_state.clear();
            s.pending_->code_verifier.clear();
        }
        s.pending_.reset();
    }
    // The one way into InteractionRequired: the pending authorization and the session go
    // with it; an owed revocation stays.
    ProductAuthError interaction(InteractionReason reason) {
        drop_pending();
        s.session_.reset();
        s.phase_ = ProductLoginPhase::InteractionRequired;
        s.reason_ = reason;
        // Callers that report a more exact error, such as a storage error, drop this return value
        // and use the call for its state change alone.
        return ProductAuthError::interaction(reason);
    }
    std::unexpected<ProductAuthError> fail_interaction(InteractionReason reason) {
        return std::unexpected(interaction(reason));
    }
    LoginOutcome refresh(std::uint64_t now);
};

namespace {

// Holds the state's lock for one operation and publishes the snapshot before releasing it.
class Operation {
public:
    explicit Operation(ProductLoginState& state) : access_{state}, lock_(access_.mutex()) {}
    // The destructor body runs before the members are destroyed, so the snapshot is built while
    // lock_ still holds the mutex. A result returned as op->snapshot() is built earlier under the
    // same lock and therefore equals what is published here.
    ~Operation() { access_.publish(); }
    StateAccess& operator*() { return access_; }
    StateAccess* operator->() { return &access_; }

private:
    // Must stay declared before lock_: members are initialized in declaration order, and lock_
    // takes its mutex through access_.
    StateAccess access_;
    std::unique_lock<std::mutex> lock_;
};

// Reports an error without touching the state, unlike fail_interaction, which also ends the
// session. The same holds for storage below.
std::unexpected<ProductAuthError> auth_failure(V v) { return std::unexpected(ProductAuthError::of(v)); }
std::unexpected<ProductAuthError> storage(CredentialStoreError e) {
    return std::unexpected(ProductAuthError::storage_error(e));
}

bool has_scope(const std::vector<std::string>& scopes, std::string_view s) {
    return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
}

}  // namespace

ProductLoginState::ProductLoginState(ProductAuthConfig config, std::shared_ptr<CredentialStore> store,
                                     std::shared_ptr<ProductTokenClient> token_client)
    : config_(std::move(config)), store_(std::move(store)), token_client_(std::move(token_client)) {
    // Publishes the initial SignedOut snapshot, so published() has an object to return before the
    // first operation. No lock is taken because nobody else can reach the object yet.
    StateAccess{*this}.publish();
}

// Checks the expiry only for being non-zero, so a record that has run out still counts as valid.
// Callers compare it with now themselves and refresh an expired session instead of rejecting it.
bool credential_record_is_valid(const ProductCredentialRecord& r, const std::vector<std::string>& scopes) {
    return valid_subject(r.subject) && is_valid_display_name(r.display_name) && valid_token(r.access_token.view()) &&
           valid_token(r.refresh_token.view()) && r.expires_at_epoch_seconds != 0 && scopes_cover(r.scopes, scopes);
}

std::expected<std::shared_ptr<ProductLoginState>, ProductAuthError> create_product_login_state(
    ProductAuthConfig config, std::shared_ptr<CredentialStore> store, std::shared_ptr<ProductTokenClient> token_client) {
    // The null checks belong here because StateAccess dereferences both pointers unchecked in
    // later operations; the constructor does not test them.
    if (!validate_product_auth_config(config) || !store || !token_client) return auth_failure(V::InvalidConfiguration);
    return std::make_shared<ProductLoginState>(std::move(config), std::move(store), std::move(token_client));
}

ProductLoginSnapshot product_login_snapshot(ProductLoginState& state) {
    Operation op(state);
    return op->snapshot();
}

std::expected<platform::SecretBytes, ProductAuthError> current_access_token(ProductLoginState& state,
                                                                            std::uint64_t now) {
    Operation op(state);
    auto& session = op->session();
    // The expiry second itself is already too late: with an expiry of 1000, now = 999 gets the
    // token and now = 1000 gets InvalidState. SignedIn alone is not enough, since a refresh that
    // was not sent can leave an expired session in that phase.
    if (op->phase() != ProductLoginPhase::SignedIn || !session || now >= session->expires_at_epoch_seconds)
        return auth_failure(V::InvalidState);
    return session->access_token;
}

// The Refreshing phase is also used while a first authorization code is exchanged. No session
// exists then, so the snapshot has no account, and that is what tells the two cases apart.
bool holds_session(const ProductLoginSnapshot& snapshot) {
    return snapshot.phase == ProductLoginPhase::SignedIn ||
           (snapshot.phase == ProductLoginPhase::Refreshing && snapshot.account.has_value());
}

// Runs inside the caller's Operation and expects the lock to be held. The operations call this
// method and not one another, because std::mutex is not recursive and a second Operation on the
// same thread would deadlock. It needs a session but does not check the phase, so restore and
// recover can call it before they reach SignedIn.
LoginOutcome StateAccess::refresh(std::uint64_t now) {
    if (!s.session_) return auth_failure(V::InvalidState);
    // A separate copy, because the failure paths reset session_ while the token, scopes, subject
    // and generation are needed until the end.
    ProductCredentialRecord copy = *s.session_;
    // Removal names the generation this session was read with. If it fails, the token request is
    // not made, so the refresh token has not been spent by this call.
    if (auto deleted = store().remove(config(), copy.generation); !deleted)
        return fail_interaction(deleted.error() == CredentialStoreError::Conflict ? InteractionReason::StorageConflict
                                                                                  : InteractionReason::StorageUnavailable);
    s.phase_ = ProductLoginPhase::Refreshing;
    // An extra publish in mid-operation: the destructor's snapshot comes only after the network
    // call, and until then readers would see the old phase. The session is still set, so
    // holds_session stays true for them.
    publish();
    auto grant =
        tokens().refresh(RefreshRequest{config().token_url, config().client_id, copy.refresh_token, copy.scopes});
    if (!grant) {
        switch (grant.error()) {
            case TokenEndpointError::NotSent:
                // Provably not sent: the old record goes back and stays usable.
                if (!store().save(config(), std::nullopt, copy))
                    return fail_interaction(InteractionReason::StorageUnavailable);
                // The phase returns to SignedIn even when the access token has expired.
                // current_access_token still refuses such a token, and a later
                // access_token_or_refresh can try the refresh again.
                s.phase_ = ProductLoginPhase::SignedIn;
                return std::unexpected(ProductAuthError::token_error(TokenEndpointError::NotSent));
            // The service may have used up the refresh token before the reply was lost or found
            // unusable, so the old record is not put back and the session ends.
            case TokenEndpointError::Failed: return fail_interaction(InteractionReason::RefreshAmbiguous);
            case TokenEndpointError::InvalidClient:
            case TokenEndpointError::Rejected: return fail_interaction(InteractionReason::RefreshRejected);
            case TokenEndpointError::InvalidGrant:
            case TokenEndpointError::Revoked: return fail_interaction(InteractionReason::Revoked);
        }
    }
    // Adding one to the largest generation would wrap to 0, the number of a fresh sign-in. The old
    // record is already gone from the store, so the session ends here.
    if (copy.generation == std::numeric_limits<std::uint64_t>::max()) {
        interaction(InteractionReason::InvalidTokenResponse);
        return auth_failure(V::InvalidTokenResponse);
    }
    // Passing the old subject makes a reply for another account fail, so a refresh cannot switch
    // accounts. A session of generation 4 is saved as 5.
    auto record = credential_from_grant(*grant, config(), now, copy.generation + 1, copy.subject);
    if (!record) {
        interaction(InteractionReason::InvalidTokenResponse);
        return auth_failure(V::InvalidTokenResponse);
    }
    // The new tokens become the session only after they are stored. If the save fails they are
    // dropped and the user has to sign in again.
    if (auto saved = store().save(config(), std::nullopt, *record); !saved)
        return fail_interaction(saved.error() == CredentialStoreError::Conflict ? InteractionReason::StorageConflict
                                                                                : InteractionReason::StorageUnavailable);
    s.session_ = std::move(*record);
    s.phase_ = ProductLoginPhase::SignedIn;
    s.reason_.reset();
    return snapshot();
}

// Loads the saved sign-in from the SignedOut phase. Finding nothing saved is a success that
// returns the SignedOut snapshot, and a failed load leaves the phase alone, so the call can be
// repeated.
LoginOutcome restore_saved_session(ProductLoginState& state, std::uint64_t now) {
    Operation op(state);
    if (op->phase() != ProductLoginPhase::SignedOut || op->session()) return auth_failure(V::InvalidState);
    auto loaded = op->store().load(op->config());
    if (!loaded) return storage(loaded.error());
    if (!*loaded) return op->snapshot();
    ProductCredentialRecord& record = **loaded;
    // Checking the record against its own scopes tests whether it is sound in itself. A sound
    // record that merely lacks a configured scope then gets PermissionUpgradeRequired: saved
    // scopes {identity.basic} against configured {identity.basic, x} end here, while a malformed
    // record falls through to InvalidTokenResponse.
    if (credential_record_is_valid(record, record.scopes)) {
        for (const auto& scope : op->config().scopes)
            if (!has_scope(record.scopes, scope)) return op->fail_interaction(InteractionReason::PermissionUpgradeRequired);
    }
    if (!credential_record_is_valid(record, op->config().scopes)) {
        op->interaction(InteractionReason::InvalidTokenResponse);
        return auth_failure(V::InvalidTokenResponse);
    }
    const bool expired = now >= record.expires_at_epoch_seconds;
    // Sets the session before the phase because refresh works on session_. An expired record thus
    // goes straight from SignedOut to Refreshing, without passing through SignedIn.
    op->session() = std::move(record);
    if (expired) return op->refresh(now);
    op->phase() = ProductLoginPhase::SignedIn;
    return op->snapshot();
}

// Leaves InteractionRequired by looking at the store again. A usable record becomes the session,
// nothing saved leads to SignedOut, and a failed load keeps phase and reason so that the call can
// be repeated.
LoginOutcome recover_saved_session(ProductLoginState& state, std::uint64_t now) {
    Operation op(state);
    if (op->phase() != ProductLoginPhase::InteractionRequired || op->session() || op->pending())
        return auth_failure(V::InvalidState);
    auto loaded = op->store().load(op->config());
    if (!loaded) return storage(loaded.error());
    if (!*loaded) {
        op->phase() = ProductLoginPhase::SignedOut;
        op->reason().reset();
        return op->snapshot();
    }
    ProductCredentialRecord& record = **loaded;
    if (!credential_record_is_valid(record, op->config().scopes)) {
        // Unlike restore_saved_session, this deletes a record that does not fit, including one
        // that only lacks a configured scope. That is how a sign-in needing wider permissions
        // reaches SignedOut and can be authorized anew. Naming the generation keeps the removal
        // tied to the record just read.
        auto deleted = op->store().remove(op->config(), record.generation);
        if (deleted) {
            op->phase() = ProductLoginPhase::SignedOut;
            op->reason().reset();
            return op->snapshot();
        }
        op->interaction(deleted.error() == CredentialStoreError::Conflict ? InteractionReason::StorageConflict
                                                                          : InteractionReason::StorageUnavailable);
        return storage(deleted.error());
    }
    const bool expired = now >= record.expires_at_epoch_seconds;
    op->session() = std::move(record);
    op->reason().reset();
    if (expired) return op->refresh(now);
    op->phase() = ProductLoginPhase::SignedIn;
    return op->snapshot();
}

std::expected<AuthorizationStarted, ProductAuthError> begin_authorization(ProductLoginState& state, std::uint64_t now,
                                                                          std::string_view redirect_uri,
                                                                          const RandomSource& random) {
    // InteractionRequired is refused as well, so recover_saved_session has to come first. An
    // authorization already under way is refused too, because its phase is Authorizing.
    Operation op(state);
    if (op->phase() != ProductLoginPhase::SignedOut || op->session()) return auth_failure(V::InvalidState);
    const auto& c = op->config();
    // Prepared before any field changes, so a failure here leaves phase, reason and pending
    // authorization as they were.
    auto prepared = prepare_authorization(c.authorize_url, c.client_id, c.environment, c.scopes, redirect_uri, now, random);
    if (!prepared) {
        ProductAuthError e = ProductAuthError::of(V::AuthorizationStart);
        e.cause = prepared.error();
        return std::unexpected(e);
    }
    op->drop_pending();
    op->pending() = std::move(prepared->pending);
    op->phase() = ProductLoginPhase::Authorizing;
    op->reason().reset();
    return AuthorizationStarted{std::move(prepared->authorize_url), std::move(prepared->state), prepared->deadline};
}

// Returns true only when a live authorization was cancelled. complete_authorization takes the
// pending value out under the same lock, so a cancel arriving during the code exchange waits for
// it, finds nothing pending and returns false without changing the phase.
bool cancel_authorization(ProductLoginState& state) {
    Operation op(state);
    auto& pending = op->pending();
    if (!pending) return false;
    const bool live = !pending->consumed && !pending->cancelled;
    if (live) pending->cancelled = true;
    op->drop_pending();
    op->phase() = ProductLoginPhase::SignedOut;
    return live;
}

LoginOutcome complete_authorization(ProductLoginState& state, std::string_view callback_url, std::uint64_t now) {
    Operation op(state);
    if (op->phase() != ProductLoginPhase::Authorizing || !op->pending()) return auth_failure(V::InvalidState);
    PendingAuthorization pending = std::move(*op->pending());
    // A moved-from optional still holds a value, so it has to be reset. From here the
    // authorization is spent: a bad callback cannot be retried with a second URL, and the user
    // starts again from SignedOut.
    op->pending().reset();
    auto code = consume_callback(pending, callback_url, now);
    if (!code) {
        op->phase() = ProductLoginPhase::SignedOut;
        op->reason().reset();
        ProductAuthError e = ProductAuthError::of(V::Callback);
        e.callback = std::move(code.error());
        return std::unexpected(std::move(e));
    }
    // Shows readers that work is going on during the network call. There is no session yet, so
    // holds_session reports false.
    op->phase() = ProductLoginPhase::Refreshing;
    op->publish();
    const auto& c = op->config();
    // Sends the redirect URI kept from begin_authorization, since the token endpoint expects the
    // same one the authorization request used.
    auto grant = op->tokens().exchange_code(
        CodeExchangeRequest{c.token_url, c.client_id, pending.redirect_uri, std::move(code->code),
                            std::move(code->code_verifier), c.scopes});
    if (!grant) {
        op->phase() = ProductLoginPhase::InteractionRequired;
        op->reason() = InteractionReason::AuthorizationFailed;
        // An exchange that never left this machine is still a sign-in that did not
        // complete: "not sent" would tell the user an existing saved session was kept, and
        // a sign-in has none.
        if (grant.error() == TokenEndpointError::NotSent)
            return std::unexpected(ProductAuthError::interaction(InteractionReason::AuthorizationFailed));
        return std::unexpected(ProductAuthError::token_error(grant.error()));
    }
    // Generation 0 starts the count for a new sign-in, and no subject is expected because there is
    // no earlier session to match.
    auto record = credential_from_grant(*grant, c, now, 0, std::nullopt);
    if (!record) {
        op->interaction(InteractionReason::InvalidTokenResponse);
        return auth_failure(V::InvalidTokenResponse);
    }
    auto saved = op->store().save(c, std::nullopt, *record);
    if (saved) {
        op->session() = std::move(*record);
        op->phase() = ProductLoginPhase::SignedIn;
        op->reason().reset();
        return op->snapshot();
    }
    // Only a conflict means that another record is there to look at. Other store errors end the
    // attempt at once.
    if (saved.error() != CredentialStoreError::Conflict) {
        op->interaction(InteractionReason::StorageUnavailable);
        return storage(saved.error());
    }
    // Another operation or process stored a sign-in meanwhile: the same account's, still
    // valid and at least as wide, is adopted; anything else is left for the user.
    auto stored = op->store().load(c);
    if (stored && *stored) {
        ProductCredentialRecord& other = **stored;
        // The stored session must have each scope this grant received, so adopting it loses none.
        // With {identity.basic, x} granted, a stored {identity.basic} is refused, while the
        // reverse is accepted if the configured scopes are also met.
        const bool covers = std::all_of(record->scopes.begin(), record->scopes.end(),
                                        [&](const std::string& s) { return has_scope(other.scopes, s); });
        if (credential_record_is_valid(other, c.scopes) && now < other.expires_at_epoch_seconds &&
            other.subject == record->subject && covers) {
            op->session() = std::move(other);
            op->phase() = ProductLoginPhase::SignedIn;
            op->reason().reset();
            return op->snapshot();
        }
    }
    op->interaction(InteractionReason::StorageConflict);
    return storage(CredentialStoreError::Conflict);
}

// Returns a snapshot, not the token; the token is read with current_access_token. A failed refresh
// is returned as an error even if the old access token had time left.
LoginOutcome access_token_or_refresh(ProductLoginState& state, std::uint64_t now, std::uint64_t margin) {
    Operation op(state);
    auto& session = op->session();
    if (op->phase() != ProductLoginPhase::SignedIn || !session) return auth_failure(V::InvalidState);
    const std::uint64_t expires = session->expires_at_epoch_seconds;
    // Clamped to 0 because the unsigned subtraction would wrap to a huge value after expiry and
    // suppress the refresh. With expiry 1000 and now 950, 50 seconds remain: a margin of 60
    // refreshes, a margin of 40 does not.
    const std::uint64_t remaining = expires > now ? expires - now : 0;
    if (remaining > margin) return op->snapshot();
    return op->refresh(now);
}

LoginOutcome sign_out(ProductLoginState& state) {
    Operation op(state);
    if (!op->session()) return auth_failure(V::InvalidState);
    ProductCredentialRecord session = std::move(*op->session());
    op->session().reset();
    // The saved record goes first. If it cannot be removed, the method stops before revoking, and
    // the user ends in InteractionRequired instead of SignedOut.
    if (auto deleted = op->store().remove(op->config(), session.generation); !deleted) {
        op->interaction(InteractionReason::StorageUnavailable);
        return storage(deleted.error());
    }
    op->drop_pending();
    op->phase() = ProductLoginPhase::SignedOut;
    op->reason().reset();
    const auto& c = op->config();
    // The local sign-out is complete by now, so a failed revocation does not undo it: the result
    // is still a SignedOut snapshot, with revocation_pending set and the refresh token kept for
    // retry_revocation.
    if (op->tokens().revoke(RevokeRequest{c.revoke_url, c.client_id, session.refresh_token}))
        op->revocation().reset();
    else
        op->revocation() = session.refresh_token;
    return op->snapshot();
}

// Works in any phase and leaves phase and session alone, so an owed token can be revoked even
// after a new sign-in.
std::expected<bool, ProductAuthError> retry_revocation(ProductLoginState& state) {
    Operation op(state);
    if (!op->revocation()) return false;
    platform::SecretBytes token = std::move(*op->revocation());
    op->revocation().reset();
    const auto& c = op->config();
    auto revoked = op->tokens().revoke(RevokeRequest{c.revoke_url, c.client_id, token});
    if (revoked) return true;
    // Puts the token back after any failure, so the revocation stays owed and the call can be
    // repeated.
    op->revocation() = std::move(token);
    return std::unexpected(ProductAuthError::token_error(revoked.error()));
}

}  // namespace kestrane::signin
