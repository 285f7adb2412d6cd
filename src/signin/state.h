// The one shared sign-in object of the application, ProductLoginState, and the only
// operations that change it: restoring and recovering the saved session, starting,
// cancelling and completing a browser authorization, refreshing, signing out and retrying
// an owed revocation. Each operation is one critical section: it holds the state's lock
// from its first check to its last write, credential store calls and token requests
// included (so run them on workers). At its end it publishes a token-free snapshot,
// swapped in atomically, which the UI thread reads without ever taking the lock.
//
// Three rules: a refresh token is used once (the stored credential is deleted before the
// refresh is sent, and written back only when the request provably was not sent); the
// store decides between processes (its conflicts are never overwritten); and every failure
// that leaves the user without a usable session goes through one helper that drops the
// pending authorization and the session together.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "signin/authorization.h"
#include "signin/config.h"
#include "signin/credential_store.h"
#include "signin/errors.h"
#include "signin/records.h"
#include "signin/token_client.h"

namespace kestrane::signin {

// Whose sign-in this is; discovery keys its per-account data on it.
struct AccountIdentity {
    std::string issuer;
    std::string client_id;
    std::string environment;
    std::string subject;
    bool operator==(const AccountIdentity&) const = default;
};

// The copy handed to readers: never a token, a verifier or a state value.
struct ProductLoginSnapshot {
    std::optional<std::uint64_t> expires_at;
    std::optional<AccountIdentity> account;
    std::optional<std::string> display_name;
    bool revocation_pending = false;
    ProductLoginPhase phase = ProductLoginPhase::SignedOut;
    std::optional<InteractionReason> reason;
    bool operator==(const ProductLoginSnapshot&) const = default;
};

// Signed in, or refreshing the session it holds (the refresh's outcome is published when
// it ends): what a reader that must not wait for the refresh takes as signed in.
bool holds_session(const ProductLoginSnapshot& snapshot);

class ProductLoginState {
public:
    ProductLoginState(ProductAuthConfig config, std::shared_ptr<CredentialStore> store,
                      std::shared_ptr<ProductTokenClient> token_client);
    ProductLoginState(const ProductLoginState&) = delete;
    ProductLoginState& operator=(const ProductLoginState&) = delete;

    const ProductAuthConfig& config() const { return config_; }
    const std::shared_ptr<CredentialStore>& store() const { return store_; }
    // The snapshot published by the latest operation; never waits.
    std::shared_ptr<const ProductLoginSnapshot> published() const { return published_.load(); }

private:
    friend struct StateAccess;
    const ProductAuthConfig config_;
    const std::shared_ptr<CredentialStore> store_;
    const std::shared_ptr<ProductTokenClient> token_client_;
    std::mutex mutex_;
    std::optional<PendingAuthorization> pending_;
    std::optional<ProductCredentialRecord> session_;
    std::optional<platform::SecretBytes> revocation_pending_;
    ProductLoginPhase phase_ = ProductLoginPhase::SignedOut;
    std::optional<InteractionReason> reason_;
    std::atomic<std::shared_ptr<const ProductLoginSnapshot>> published_;
};

using LoginOutcome = std::expected<ProductLoginSnapshot, ProductAuthError>;

// InvalidConfiguration when the configuration fails validate_product_auth_config.
std::expected<std::shared_ptr<ProductLoginState>, ProductAuthError> create_product_login_state(
    ProductAuthConfig config, std::shared_ptr<CredentialStore> store, std::shared_ptr<ProductTokenClient> token_client);

// Takes the lock (waits for a running operation): for workers, never the UI thread.
ProductLoginSnapshot product_login_snapshot(ProductLoginState& state);
// A copy of the access token while signed in and now is before the expiry; InvalidState
// otherwise. Never refreshes and never touches the store.
std::expected<platform::SecretBytes, ProductAuthError> current_access_token(ProductLoginState& state, std::uint64_t now);

// A valid saved sign-in against the configured scopes: a valid subject, display name and
// tokens, a non-zero expiry, and scopes that include "identity.basic" and every configured
// scope (further well-formed scopes are kept: a wider session stays usable).
bool credential_record_is_valid(const ProductCredentialRecord& record, const std::vector<std::string>& scopes);

LoginOutcome restore_saved_session(ProductLoginState& state, std::uint64_t now);
LoginOutcome recover_saved_session(ProductLoginState& state, std::uint64_t now);

struct AuthorizationStarted {
    std::string authorize_url;
    platform::SecretBytes state;
    std::uint64_t deadline = 0;
};
std::expected<AuthorizationStarted, ProductAuthError> begin_authorization(ProductLoginState& state, std::uint64_t now,
                                                                          std::string_view redirect_uri,
                                                                          const RandomSource& random);
bool cancel_authorization(ProductLoginState& state);
LoginOutcome complete_authorization(ProductLoginState& state, std::string_view callback_url, std::uint64_t now);
// Refreshes when at most `margin` seconds are left (the largest value always refreshes).
LoginOutcome access_token_or_refresh(ProductLoginState& state, std::uint64_t now, std::uint64_t margin);
LoginOutcome sign_out(ProductLoginState& state);
// False: nothing was owed; true: the owed token was revoked.
std::expected<bool, ProductAuthError> retry_revocation(ProductLoginState& state);

}  // namespace kestrane::signin
