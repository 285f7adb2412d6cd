// What sign-in operations answer when they fail (ProductAuthError) and the kinds the user
// is shown (ProductLoginErrorKind), with the phases, reasons and operations they refer to
// and every text the account panel draws for them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signin/authorization.h"
#include "signin/credential_store.h"
#include "signin/token_client.h"

namespace kestrane::signin {

enum class ProductLoginPhase : std::uint8_t {
    SignedOut,             // no session
    Authorizing,           // a browser authorization is pending
    ProvisioningRequired,  // shown by the panel; no operation sets it
    SignedIn,              // a valid session is held
    Refreshing,            // a token request (refresh or code exchange) is in flight
    InteractionRequired,   // the session cannot continue without the user (see the reason)
};

enum class InteractionReason : std::uint8_t {
    PermissionUpgradeRequired,
    AuthorizationFailed,
    StorageConflict,
    StorageUnavailable,
    InvalidTokenResponse,
    RefreshAmbiguous,
    RefreshRejected,
    Revoked,
};

enum class ProductLoginErrorKind : std::uint8_t {
    PermissionUpgradeRequired,
    ConfigurationRequired,
    InvalidConfiguration,
    StorageSelectionRequired,
    StorageUnavailable,
    StorageConflict,
    CorruptCredential,
    CompositionUnavailable,
    InvalidState,
    AuthorizationFailed,
    AuthorizationCancelled,
    CallbackRejected,
    CallbackDeadlineElapsed,
    RequestNotSent,
    RefreshAmbiguous,
    RefreshRejected,
    Revoked,
    InvalidTokenResponse,
    // The browser could not be opened; the runtime keeps the reason and the address.
    BrowserUnavailable,
};

enum class ProductLoginOperation : std::uint8_t {
    PreparingCredentialStorage,
    InspectingAndRestoring,
    SigningIn,
    Refreshing,
    SigningOut,
    RecoveringCorruptCredential,
    RetryingRevocation,
};

// The error of every state operation and of the loopback listener.
struct ProductAuthError {
    enum class Variant : std::uint8_t {
        InvalidConfiguration,
        InvalidState,
        AuthorizationStart,  // see cause
        Callback,            // see callback
        TokenEndpoint,       // see token
        Storage,             // see storage
        InvalidTokenResponse,
        Interaction,  // see reason
        // The loopback listener's own outcomes.
        ListenerUnavailable,
        ClockUnavailable,
        BrowserUnavailable,
        Cancelled,
        DeadlineElapsed,
    };
    Variant variant = Variant::InvalidState;
    PrepareFailure cause = PrepareFailure::InvalidConfiguration;
    CallbackRejected callback;
    TokenEndpointError token = TokenEndpointError::Failed;
    CredentialStoreError storage = CredentialStoreError::Unavailable;
    InteractionReason reason = InteractionReason::AuthorizationFailed;

    static ProductAuthError of(Variant v) {
        ProductAuthError x;
        x.variant = v;
        return x;
    }
    static ProductAuthError storage_error(CredentialStoreError e) {
        ProductAuthError x = of(Variant::Storage);
        x.storage = e;
        return x;
    }
    static ProductAuthError token_error(TokenEndpointError e) {
        ProductAuthError x = of(Variant::TokenEndpoint);
        x.token = e;
        return x;
    }
    static ProductAuthError interaction(InteractionReason r) {
        ProductAuthError x = of(Variant::Interaction);
        x.reason = r;
        return x;
    }
};

ProductLoginErrorKind error_kind(const ProductAuthError& error);

std::string_view phase_name(ProductLoginPhase phase);
std::string_view error_kind_name(ProductLoginErrorKind kind);
std::string_view operation_name(ProductLoginOperation operation);

// The panel's texts.
std::string_view error_kind_text(ProductLoginErrorKind kind);
std::string_view reason_text(std::optional<InteractionReason> reason);
std::string_view operation_progress_text(ProductLoginOperation operation);

}  // namespace kestrane::signin
