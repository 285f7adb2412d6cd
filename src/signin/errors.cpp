/*
 * Maps sign-in failures, phases and operations to fixed strings for code and for people.
 * error_kind first reduces a detailed ProductAuthError to one ProductLoginErrorKind, which
 * error_kind_name turns into an identifier and error_kind_text into a sentence. The functions keep
 * no state, and the views they return point at string literals, so they stay valid for the whole
 * run.
 */
#include "signin/errors.h"

namespace kestrane::signin {

// The variant decides which other field counts: token for TokenEndpoint, storage for Storage and
// reason for Interaction. The other fields are not looked at. ConfigurationRequired,
// StorageSelectionRequired and CompositionUnavailable are never returned from here, so code that
// shows them has to choose them itself.
ProductLoginErrorKind error_kind(const ProductAuthError& e) {
    using V = ProductAuthError::Variant;
    using K = ProductLoginErrorKind;
    switch (e.variant) {
        case V::InvalidConfiguration: return K::InvalidConfiguration;
        case V::InvalidState: return K::InvalidState;
        case V::AuthorizationStart: return K::AuthorizationFailed;
        case V::Callback: return K::CallbackRejected;
        // NotSent keeps its own kind because its text tells the user that the saved session was
        // preserved. The other token endpoint errors share AuthorizationFailed, which makes no
        // such promise.
        case V::TokenEndpoint: return e.token == TokenEndpointError::NotSent ? K::RequestNotSent : K::AuthorizationFailed;
        case V::Storage:
            switch (e.storage) {
                case CredentialStoreError::Unavailable: return K::StorageUnavailable;
                case CredentialStoreError::Conflict: return K::StorageConflict;
                case CredentialStoreError::Corrupt: return K::CorruptCredential;
            }
            // Reached only when storage holds a value outside the three cases; it then counts as
            // unavailable storage.
            return K::StorageUnavailable;
        case V::InvalidTokenResponse: return K::InvalidTokenResponse;
        // The reason passes through to the kind of the same name, so Interaction with
        // RefreshRejected gives RefreshRejected and keeps its specific text.
        case V::Interaction:
            switch (e.reason) {
                case InteractionReason::PermissionUpgradeRequired: return K::PermissionUpgradeRequired;
                case InteractionReason::AuthorizationFailed: return K::AuthorizationFailed;
                case InteractionReason::StorageConflict: return K::StorageConflict;
                case InteractionReason::StorageUnavailable: return K::StorageUnavailable;
                case InteractionReason::InvalidTokenResponse: return K::InvalidTokenResponse;
                case InteractionReason::RefreshAmbiguous: return K::RefreshAmbiguous;
                case InteractionReason::RefreshRejected: return K::RefreshRejected;
                case InteractionReason::Revoked: return K::Revoked;
            }
            return K::AuthorizationFailed;
        // A failed listener or clock shares the general kind, so the specific cause cannot be
        // recovered from the result.
        case V::ListenerUnavailable:
        case V::ClockUnavailable: return K::AuthorizationFailed;
        case V::BrowserUnavailable: return K::BrowserUnavailable;
        case V::Cancelled: return K::AuthorizationCancelled;
        case V::DeadlineElapsed: return K::CallbackDeadlineElapsed;
    }
    return K::AuthorizationFailed;
}

// Returns the enumerator's own spelling, an identifier rather than a sentence for the user. A
// value outside the cases reads as "SignedOut", so an unknown phase is not reported as a session.
std::string_view phase_name(ProductLoginPhase phase) {
    switch (phase) {
        case ProductLoginPhase::SignedOut: return "SignedOut";
        case ProductLoginPhase::Authorizing: return "Authorizing";
        case ProductLoginPhase::ProvisioningRequired: return "ProvisioningRequired";
        case ProductLoginPhase::SignedIn: return "SignedIn";
        case ProductLoginPhase::Refreshing: return "Refreshing";
        case ProductLoginPhase::InteractionRequired: return "InteractionRequired";
    }
    return "SignedOut";
}

std::string_view error_kind_name(ProductLoginErrorKind kind) {
    // Looked up by position, so the order must match the enumerators' numeric values: value 0
    // gives "PermissionUpgradeRequired" and value 4 "StorageUnavailable". An enumerator inserted
    // in the middle without its name here would shift every later name, and the compiler would not
    // notice.
    static constexpr std::string_view names[] = {
        "PermissionUpgradeRequired", "ConfigurationRequired",  "InvalidConfiguration",  "StorageSelectionRequired",
        "StorageUnavailable",        "StorageConflict",        "CorruptCredential",     "CompositionUnavailable",
        "InvalidState",              "AuthorizationFailed",    "AuthorizationCancelled", "CallbackRejected",
        "CallbackDeadlineElapsed",   "RequestNotSent",         "RefreshAmbiguous",      "RefreshRejected",
        "Revoked",                   "InvalidTokenResponse",   "BrowserUnavailable"};
    // The cast is needed because a scoped enum doesn't convert to an index by itself. There is no
    // range check, so kind must be a declared enumerator with an entry in the table.
    return names[static_cast<std::size_t>(kind)];
}

std::string_view operation_name(ProductLoginOperation operation) {
    // Uses the same positional rule: value 0 gives "PreparingCredentialStorage" and value 6
    // "RetryingRevocation". A new operation needs its entry at the matching place.
    static constexpr std::string_view names[] = {"PreparingCredentialStorage", "InspectingAndRestoring", "SigningIn",
                                                 "Refreshing", "SigningOut", "RecoveringCorruptCredential",
                                                 "RetryingRevocation"};
    return names[static_cast<std::size_t>(operation)];
}

// A switch ties each sentence to its enumerator, so unlike error_kind_name it does not depend on
// declaration order. A value without a case gives an empty view, which a caller can test for.
std::string_view error_kind_text(ProductLoginErrorKind kind) {
    using K = ProductLoginErrorKind;
    switch (kind) {
        case K::PermissionUpgradeRequired:
            return "This app now requests remote-workspace permission that your saved login did not include. "
                   "Authorize the permission upgrade to connect.";
        case K::ConfigurationRequired: return "Product login is not configured for this build.";
        case K::InvalidConfiguration: return "The configured product login values are invalid.";
        case K::StorageSelectionRequired:
            return "Choose protected native storage or explicitly continue for this session only.";
        case K::StorageUnavailable: return "Protected credential storage is unavailable.";
        case K::StorageConflict: return "The saved sign-in changed in another operation; inspect it again.";
        case K::CorruptCredential: return "The saved sign-in is unreadable and requires explicit recovery.";
        case K::CompositionUnavailable: return "The native product login adapter is unavailable.";
        case K::InvalidState: return "That product login action is not available in the current state.";
        case K::AuthorizationFailed: return "The browser authorization did not complete.";
        case K::AuthorizationCancelled: return "Browser authorization was cancelled.";
        case K::CallbackRejected: return "The browser callback was rejected.";
        case K::CallbackDeadlineElapsed: return "The browser authorization deadline elapsed.";
        case K::RequestNotSent: return "The account request was not sent. The existing saved session was preserved.";
        case K::RefreshAmbiguous: return "Refresh delivery is uncertain. Sign in again; the prior token will not be reused.";
        case K::RefreshRejected: return "The saved sign-in was rejected. Sign in again.";
        case K::Revoked: return "The saved sign-in was revoked. Sign in again.";
        case K::InvalidTokenResponse: return "The account service returned an invalid session.";
        case K::BrowserUnavailable: return "The browser could not be opened.";
    }
    return {};
}

// Explains why a fresh sign-in is needed. The wording differs on purpose of place from
// error_kind_text: StorageUnavailable speaks here of a rotated credential that could not be
// stored, and there of storage in general.
std::string_view reason_text(std::optional<InteractionReason> reason) {
    // The reason is optional, and its absence gets a general sentence instead of an empty one.
    // This test must come before the dereference below.
    if (!reason) return "The current session cannot continue without a fresh sign-in.";
    switch (*reason) {
        case InteractionReason::PermissionUpgradeRequired:
            return "Your saved login predates the workspace permissions requested by this app. Authorize the updated "
                   "permissions; your workspace and provider profiles are retained.";
        case InteractionReason::AuthorizationFailed: return "Browser authorization failed. Prepare a fresh sign-in attempt.";
        case InteractionReason::StorageConflict:
            return "The protected sign-in changed concurrently. Inspect it again before continuing.";
        case InteractionReason::StorageUnavailable: return "The rotated credential could not be stored safely. Sign in again.";
        case InteractionReason::InvalidTokenResponse:
            return "The account service returned an invalid session. Sign in again.";
        case InteractionReason::RefreshAmbiguous: return "Refresh delivery is uncertain. The old token will not be retried.";
        case InteractionReason::RefreshRejected: return "The account service rejected refresh. Sign in again.";
        case InteractionReason::Revoked: return "This saved sign-in was revoked. Sign in again.";
    }
    // Only a reason outside the cases above gets here and yields an empty view.
    return {};
}

// Gives the line to show while an operation runs; operation_name gives the identifier for the same
// value.
std::string_view operation_progress_text(ProductLoginOperation operation) {
    switch (operation) {
        // The three escaped bytes are the UTF-8 form of the ellipsis character, spelled out so
        // that the result doesn't depend on the source file's encoding. They stand at the end of
        // the literal for a reason: a hex escape takes in every hex digit that follows, so a
        // letter such as 'a' directly after it would become part of the escape.
        case ProductLoginOperation::PreparingCredentialStorage: return "Preparing protected credential storage\xE2\x80\xA6";
        case ProductLoginOperation::InspectingAndRestoring: return "Checking the protected saved sign-in\xE2\x80\xA6";
        case ProductLoginOperation::SigningIn: return "Waiting for browser authorization\xE2\x80\xA6";
        case ProductLoginOperation::Refreshing: return "Refreshing the product session\xE2\x80\xA6";
        case ProductLoginOperation::SigningOut:
            return "Clearing the local session and requesting revocation\xE2\x80\xA6";
        case ProductLoginOperation::RecoveringCorruptCredential:
            return "Removing the exact unreadable saved sign-in\xE2\x80\xA6";
        case ProductLoginOperation::RetryingRevocation: return "Retrying remote sign-out\xE2\x80\xA6";
    }
    return {};
}

}  // namespace kestrane::signin
