// The sign-in runtime: admission, workers and the channel of 16, storage
// preparation (busy, then session-only), the saved sign-in check, the unreadable slot and
// its recovery, and the account contexts going stale.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>

#include "json/digest.h"
#include "platform/process_end.h"
#include "platform/socket.h"
#include "signin/authorization.h"
#include "signin/runtime.h"
#include "signin/signin_support.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace kestrane::signin {
namespace {

using namespace std::chrono_literals;
using testing::make_grant;
using testing::LoginRig;
using testing::make_record;
using testing::OtherOwner;
using testing::test_config;
using kestrane::testing::TempDir;

// A browser that follows the authorize URL straight to the loopback callback.
// Follows an authorize URL to the loopback callback on a thread of its own, as the
// browser does.
void follow_authorize_url(const std::string& url, bool deny = false) {
        auto value = [&](std::string_view name) {
            const std::string key = "&" + std::string(name) + "=";
            const auto at = url.find(key);
            const auto end = url.find('&', at + key.size());
            return *percent_decode_component(std::string_view(url).substr(at + key.size(), end - at - key.size()));
        };
        const std::string redirect = value("redirect_uri");
        const std::string state = value("state");
        std::thread([redirect, state, deny] {
            const std::string authority = redirect.substr(7, redirect.find('/', 7) - 7);
            auto address = platform::parse_socket_address(authority);
            auto c = platform::connect_tcp(*address, 2s);
            if (!c) return;
            const std::string query = deny ? "error=access_denied&state=" + state : "code=c0de&state=" + state;
            (void)platform::send_all(*c, "GET /oauth/callback?" + query + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
            (void)platform::set_read_timeout(*c, 5s);
            char buffer[512];
            (void)platform::receive_some(*c, std::span<char>(buffer, sizeof buffer));
        }).detach();
}

BrowserOpener auto_browser(bool deny = false) {
    return [deny](const std::string& url) {
        follow_authorize_url(url, deny);
        return BrowserOpened();
    };
}

struct Rig : LoginRig {
    explicit Rig(std::string name) : LoginRig("signin-runtime", std::move(name)) { browser = auto_browser(); }
};

TEST(LoginRuntime, StartsPreparingNativeStorageAndChecksTheSavedSignInOnce) {
    Rig rig("runtime-start");
    ASSERT_TRUE(rig.saved(make_record(1, 2'000'000'000)));
    auto& r = rig.start();
    EXPECT_EQ(r.operation, ProductLoginOperation::PreparingCredentialStorage);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.storage_state, CredentialStorageState::NativePersistent);
    EXPECT_TRUE(r.automatic_check());
    EXPECT_FALSE(r.automatic_check());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedIn);
    EXPECT_EQ(r.display_name, "Ada Lovelace");
    auto context = r.signed_in_account_context();
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->stale());
    const auto digest = account_digest(AccountIdentity{test_config().issuer, "corvane", "development", "user-0001"});
    EXPECT_EQ(context->account_digest, digest);
    const auto states = readiness_states(r);
    EXPECT_EQ(states.storage + " " + states.session + " " + states.operation + " " + states.auth_error,
              "NativePersistent SignedIn None None");
}

TEST(LoginRuntime, SeventeenResultsApplySixteenThenOne) {
    Rig rig("runtime-seventeen");
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    auto channel = r.channel();
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(channel->try_send(StorageResult{0, StorageOpenFailed{}}), platform::SendResult::Sent);
    std::thread late([channel] { channel->send(StorageResult{0, StorageOpenFailed{}}); });
    std::this_thread::sleep_for(20ms);
    r.poll();  // takes 16; the 17th gets its room
    late.join();
    EXPECT_TRUE(channel->try_recv());
    EXPECT_FALSE(channel->try_recv());
    EXPECT_EQ(r.storage_state, CredentialStorageState::NativePersistent);  // stale generations are dropped
}

TEST(LoginRuntime, AnotherProcessOwningTheNamespaceIsBusyAndSessionOnlyStillWorks) {
    Rig rig("runtime-busy");
    OtherOwner other(rig.ns, rig.dir.path());
    ASSERT_EQ(other.answer(), 'y');
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.storage_state, CredentialStorageState::NativeBusy);
    EXPECT_EQ(r.notice, ProductLoginErrorKind::StorageConflict);
    EXPECT_FALSE(r.automatic_check());
    r.continue_for_session_only();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.storage_state, CredentialStorageState::SessionOnly);
    EXPECT_TRUE(r.session_only);
    EXPECT_FALSE(r.notice);
    // Signing in works for the session.
    rig.tokens->exchanges.push_back(make_grant());
    EXPECT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedIn);
}

TEST(LoginRuntime, SignOutDuringTheBrowserWaitStalesEarlierContexts) {
    Rig rig("runtime-stale");
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    rig.tokens->exchanges.push_back(make_grant());
    ASSERT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(r.phase, ProductLoginPhase::SignedIn);
    auto context = r.signed_in_account_context();
    ASSERT_TRUE(context);
    ASSERT_TRUE(r.request_sign_out());
    EXPECT_TRUE(context->stale());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_EQ(rig.tokens->revoke_calls, 1);

    // A browser that never comes back: the wait is ended by the sign-out. (The old context
    // holds the store, and so its namespace, until it is dropped.)
    context.reset();
    rig.runtime.reset();
    rig.browser = [](const std::string&) { return BrowserOpened(); };
    auto& again = rig.start();
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(again.start_sign_in());
    ASSERT_TRUE(rig.until(
        [&] { return again.login_handle->state->published()->phase == ProductLoginPhase::Authorizing; }));
    EXPECT_EQ(again.operation, ProductLoginOperation::SigningIn);
    auto before = again.sign_in_generation->load();
    ASSERT_TRUE(again.request_sign_out());
    EXPECT_GT(again.sign_in_generation->load(), before);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(again.phase, ProductLoginPhase::SignedOut);
    EXPECT_FALSE(again.signed_in_account_context());
    EXPECT_FALSE(again.notice);
}

TEST(LoginRuntime, AnUnreadableSlotAwaitsADecisionAndIsRemovedOnlyByItsExactBytes) {
    Rig rig("runtime-unreadable");
    {
        auto store = *open_native_credential_store(rig.ns, rig.vault, rig.dir.path());
        auto key = *product_credential_key(test_config());
        ASSERT_TRUE(store->write_envelope(key, std::nullopt, 6, encode_product_credential_record(make_record(5)).view()));
    }
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(r.automatic_check());
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(r.awaiting_recovery_decision);
    EXPECT_EQ(r.notice, ProductLoginErrorKind::CorruptCredential);
    EXPECT_FALSE(r.start_sign_in());  // nothing else until the decision
    EXPECT_TRUE(r.remove_unreadable_sign_in());
    ASSERT_TRUE(rig.idle());
    EXPECT_FALSE(r.awaiting_recovery_decision);
    EXPECT_FALSE(r.notice);
    EXPECT_EQ(rig.vault->inner->read(credential_target_name(rig.ns, *product_credential_key(test_config()))).outcome,
              platform::VaultOutcome::Missing);
}

// A saved sign-in that would refresh, checked while the keyring answers `outcome`: the
// notice names the keyring, the user stays signed out and nothing is requested. The
// keyring answers again afterwards.
void check_while_the_keyring_fails(Rig& rig, platform::VaultOutcome outcome, KeyringNote note) {
    ASSERT_TRUE(rig.saved(make_record(1, 1)));  // expired: would refresh
    rig.vault->forced = outcome;
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(r.automatic_check());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.notice, ProductLoginErrorKind::StorageUnavailable);
    EXPECT_EQ(r.keyring_note, note);
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_EQ(rig.tokens->refresh_calls, 0);
    rig.vault->forced = platform::VaultOutcome::Found;
}

TEST(LoginRuntime, ALockedKeyringIsShownAndNothingIsRequestedUntilItIsUnlocked) {
    Rig rig("runtime-locked");
    ASSERT_NO_FATAL_FAILURE(check_while_the_keyring_fails(rig, platform::VaultOutcome::Locked, KeyringNote::Locked));
    auto& r = *rig.runtime;
    rig.tokens->refreshes.push_back(make_grant("user-0001", "Ada Lovelace", {"identity.basic"}, 3600, "access-token-2",
                                               "refresh-token-2"));
    EXPECT_TRUE(r.check_saved_sign_in());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedIn);
    EXPECT_EQ(r.keyring_note, KeyringNote::None);
    EXPECT_EQ(rig.tokens->refresh_calls, 1);
}

TEST(LoginRuntime, AWorkerThatCannotStartIsCompositionUnavailable) {
    Rig rig("runtime-nothread");
    rig.start_worker = [](std::function<void()>) { return false; };
    auto& r = rig.start();
    EXPECT_EQ(r.notice, ProductLoginErrorKind::CompositionUnavailable);
    EXPECT_FALSE(r.operation);
    const auto states = readiness_states(r);
    EXPECT_EQ(states.auth_error, "Some(CompositionUnavailable)");
}

TEST(LoginRuntime, DroppingTheRuntimeCancelsTheWaitAndKeepsTheSavedSignIn) {
    Rig rig("runtime-drop");
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    rig.tokens->exchanges.push_back(make_grant());
    ASSERT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.idle());
    auto context = r.signed_in_account_context();
    ASSERT_TRUE(context);
    rig.runtime.reset();
    EXPECT_TRUE(context->stale());
    EXPECT_EQ(rig.tokens->revoke_calls, 0);
    auto reopened = open_session_credential_store("runtime-drop-check");
    ASSERT_TRUE(reopened);
    const std::string target = credential_target_name(rig.ns, *product_credential_key(test_config()));
    EXPECT_EQ(rig.vault->inner->read(target).outcome, platform::VaultOutcome::Found);
}


// Each worker counts as work under way from its start until it has sent its result and let
// go of what it held, so that an ending process never runs its exit handlers beside a
// sign-in waiting for the browser, nor beside the token request that follows it.
TEST(LoginRuntime, AWorkerCountsAsWorkUnderWayUntilItHasEnded) {
    Rig rig("runtime-counted");
    rig.browser = [](const std::string&) { return BrowserOpened(); };  // it never comes back
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(kestrane::testing::eventually([] { return platform::exit_holds() == 0; }))
        << "the storage preparation's worker still counts";
    ASSERT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.until([&] { return r.login_handle->state->published()->phase == ProductLoginPhase::Authorizing; }));
    EXPECT_EQ(platform::exit_holds(), 1u) << "the sign-in waiting for the browser runs uncounted";
    // The runtime's end cancels the wait, and nothing waits for the worker to end.
    rig.runtime.reset();
    EXPECT_TRUE(kestrane::testing::eventually([] { return platform::exit_holds() == 0; }));
}


// The account digest's input is each text's 8-byte big-endian length and its bytes, so
// moving a byte from one field to the next changes it.
TEST(LoginRuntime, TheAccountDigestFramesEachFieldByItsLength) {
    const std::string framed("\0\0\0\0\0\0\0\x02"
                             "ab"
                             "\0\0\0\0\0\0\0\x01"
                             "c"
                             "\0\0\0\0\0\0\0\x01"
                             "d"
                             "\0\0\0\0\0\0\0\x01"
                             "e",
                             37);
    EXPECT_EQ(account_digest(AccountIdentity{"ab", "c", "d", "e"}), json::sha256_bytes(framed));
    const AccountIdentity base{"ab", "c", "d", "e"};
    const std::vector<AccountIdentity> others = {
        {"ab2", "c", "d", "e"}, {"ab", "c2", "d", "e"}, {"ab", "c", "d2", "e"}, {"ab", "c", "d", "e2"},
        {"a", "bc", "d", "e"},  {"ab", "", "cd", "e"},
    };
    for (const auto& other : others)
        EXPECT_NE(account_digest(other), account_digest(base))
            << other.issuer << "/" << other.client_id << "/" << other.environment << "/" << other.subject;
}

TEST(LoginRuntime, RefusalsSayWhyAtOnceAndLeaveTheRunningOperationAlone) {
    {
        Rig rig("runtime-no-config");
        ProductLoginSetup s = rig.setup();
        s.configuration.reset();
        ProductLoginRuntime r(std::move(s));
        EXPECT_FALSE(r.storage_preparing);  // nothing is prepared without a configuration
        EXPECT_FALSE(r.check_saved_sign_in());
        EXPECT_EQ(r.notice, ProductLoginErrorKind::ConfigurationRequired);
        EXPECT_FALSE(r.request_sign_out());
        EXPECT_EQ(r.notice, ProductLoginErrorKind::ConfigurationRequired);
    }
    {
        Rig rig("runtime-bad-config");
        ProductLoginSetup s = rig.setup();
        s.configuration->environment = "Development";
        ProductLoginRuntime r(std::move(s));
        EXPECT_EQ(r.configuration_state, ConfigurationState::Invalid);
        EXPECT_FALSE(r.start_sign_in());
        EXPECT_EQ(r.notice, ProductLoginErrorKind::InvalidConfiguration);
    }
    // A browser that never comes back: the sign-in waits while other asks are refused.
    Rig rig("runtime-refusals");
    rig.browser = [](const std::string&) { return BrowserOpened(); };
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    EXPECT_FALSE(r.cancel_sign_in()) << "nothing to cancel";
    ASSERT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.until([&] { return r.login_handle->state->published()->phase == ProductLoginPhase::Authorizing; }));
    EXPECT_FALSE(r.start_sign_in());
    EXPECT_EQ(r.notice, ProductLoginErrorKind::InvalidState);
    EXPECT_FALSE(r.refresh_product_session());
    EXPECT_EQ(r.notice, ProductLoginErrorKind::InvalidState);
    EXPECT_EQ(r.operation, ProductLoginOperation::SigningIn);

    // "Cancel sign-in": the sign-in ends cancelled, with no notice of its own.
    ASSERT_TRUE(r.cancel_sign_in());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_FALSE(r.notice);
    EXPECT_EQ(rig.tokens->exchange_calls, 0);

    // A refresh while signed out fails inside the state, and signed out says nothing of it;
    // a sign-out while signed out changes nothing either.
    ASSERT_TRUE(r.refresh_product_session());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_FALSE(r.notice);
    ASSERT_TRUE(r.request_sign_out());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_FALSE(r.notice);
    EXPECT_EQ(rig.tokens->refresh_calls, 0);
    EXPECT_EQ(rig.tokens->revoke_calls, 0);
}

// A refresh whose compare-and-delete meets an unavailable keyring leaves the user in
// "needs attention" with the saved sign-in still stored; signing out from there restores
// it first, so it is deleted and its refresh token revoked, not left behind.
TEST(LoginRuntime, SigningOutFromAttentionRestoresTheSavedSignInAndEndsIt) {
    Rig rig("runtime-attention-sign-out");
    ASSERT_TRUE(rig.start_checking(make_record(4, 2'000'000'000)));
    auto& r = *rig.runtime;
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(r.phase, ProductLoginPhase::SignedIn);

    rig.vault->forced = platform::VaultOutcome::Unavailable;
    ASSERT_TRUE(r.refresh_product_session());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::InteractionRequired);
    EXPECT_EQ(r.reason, InteractionReason::StorageUnavailable);
    EXPECT_EQ(rig.tokens->refresh_calls, 0) << "nothing is sent before the old record is deleted";
    EXPECT_FALSE(r.signed_in_account_context());

    rig.vault->forced = platform::VaultOutcome::Found;
    const std::string target = credential_target_name(rig.ns, *product_credential_key(test_config()));
    ASSERT_EQ(rig.vault->inner->read(target).outcome, platform::VaultOutcome::Found);
    ASSERT_TRUE(r.request_sign_out());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_FALSE(r.notice);
    EXPECT_EQ(rig.vault->inner->read(target).outcome, platform::VaultOutcome::Missing);
    EXPECT_EQ(rig.tokens->revoked_tokens, (std::vector<std::string>{"refresh-token-4"}));
}


// While a refresh holds the state's lock inside its token request, every step of the UI
// thread's frame (the poll, the account context, the readiness line, a refused ask)
// returns: none of them takes the state's lock or the operation lock.
TEST(LoginRuntime, AFrameNeverWaitsForARefreshInFlight) {
    Rig rig("runtime-no-wait");
    ASSERT_TRUE(rig.start_checking(make_record(1, 2'000'000'000)));
    auto& r = *rig.runtime;
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(r.signed_in_account_context());

    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    rig.tokens->during_refresh = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    rig.tokens->refreshes.push_back(make_grant("user-0001", "Ada Lovelace", {"identity.basic"}, 3600, "access-token-2",
                                               "refresh-token-2"));
    ASSERT_TRUE(r.refresh_product_session());
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);

    auto frame = std::async(std::launch::async, [&r] {
        r.poll();
        const bool context = r.signed_in_account_context().has_value();
        const ReadinessStates states = readiness_states(r);
        const bool refused = !r.check_saved_sign_in();
        return std::tuple{context, states.operation, refused};
    });
    const bool returned = frame.wait_for(20s) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(returned) << "a frame step waited for the refresh";
    const auto [context, operation, refused] = frame.get();
    EXPECT_FALSE(context) << "no account context while the session is being refreshed";
    EXPECT_EQ(operation, "Some(Refreshing)");
    EXPECT_TRUE(refused);
    EXPECT_EQ(r.notice, ProductLoginErrorKind::InvalidState);

    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedIn);
    EXPECT_TRUE(r.signed_in_account_context());
    EXPECT_EQ(rig.tokens->refresh_tokens_sent, (std::vector<std::string>{"refresh-token-1"}));
}

// A refresh made by a token user of the session (workspace discovery's calls), not by an
// operation of the runtime: the account context stays, so that discovery does not take the
// refresh for a sign-out.
TEST(LoginRuntime, ATokenRefreshOutsideTheRuntimeKeepsTheAccountContext) {
    Rig rig("runtime-outside-refresh");
    ASSERT_TRUE(rig.start_checking(make_record(1, 2'000'000'000)));
    auto& r = *rig.runtime;
    ASSERT_TRUE(rig.idle());
    const auto before = r.signed_in_account_context();
    ASSERT_TRUE(before);
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    rig.tokens->during_refresh = [&entered, released] {
        entered.set_value();
        released.wait();
    };
    rig.tokens->refreshes.push_back(make_grant("user-0001", "Ada Lovelace", {"identity.basic"}, 3600, "access-token-2",
                                               "refresh-token-2"));
    auto refresher = std::async(std::launch::async, [&] {
        return access_token_or_refresh(*r.login_handle->state, 1'700'000'000, UINT64_MAX).has_value();
    });
    ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
    r.poll();
    const auto during = r.signed_in_account_context();
    release.set_value();
    EXPECT_TRUE(refresher.get());
    ASSERT_TRUE(during);
    EXPECT_EQ(during->account_digest, before->account_digest);
    // A refresh that fails takes the context away.
    rig.tokens->during_refresh = nullptr;
    EXPECT_FALSE(access_token_or_refresh(*r.login_handle->state, 1'700'000'000, UINT64_MAX));
    EXPECT_FALSE(r.signed_in_account_context());
}


// A keyring that does not answer in time is a failure to retry, never "nothing saved":
// the saved sign-in stays, nothing is requested, and the panel's note names the keyring.
TEST(LoginRuntime, ASilentKeyringIsNamedAndKeepsTheSavedSignIn) {
    Rig rig("runtime-silent");
    ASSERT_NO_FATAL_FAILURE(
        check_while_the_keyring_fails(rig, platform::VaultOutcome::TimedOut, KeyringNote::NotAnswering));
    const std::string target = credential_target_name(rig.ns, *product_credential_key(test_config()));
    EXPECT_EQ(rig.vault->inner->read(target).outcome, platform::VaultOutcome::Found);
}


// No browser could be opened: the sign-in says why and shows the address, and keeps
// waiting for the callback, so the address opened elsewhere still signs in. (Ending the
// sign-in there, as "did not complete", left the user without the cause or a way on.)
TEST(LoginRuntime, ABrowserThatCannotOpenSaysWhyAndTheAddressOpenedElsewhereSignsIn) {
    Rig rig("runtime-no-browser");
    int opened = 0;
    std::string address;
    rig.browser = [&](const std::string& url) -> BrowserOpened {
        ++opened;
        address = url;
        return std::unexpected(std::string("xdg-open was not found on the PATH"));
    };
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    rig.tokens->exchanges.push_back(make_grant());
    ASSERT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.until([&] { return r.notice == ProductLoginErrorKind::BrowserUnavailable; }));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(r.browser_failure, "xdg-open was not found on the PATH");
    EXPECT_EQ(r.authorization_address, address);
    EXPECT_EQ(r.operation, ProductLoginOperation::SigningIn) << "the listener goes on waiting";
    EXPECT_EQ(readiness_states(r).auth_error, "Some(BrowserUnavailable)");
    EXPECT_EQ(error_kind_text(ProductLoginErrorKind::BrowserUnavailable), "The browser could not be opened.");
    EXPECT_NE(error_kind_text(ProductLoginErrorKind::BrowserUnavailable),
              error_kind_text(ProductLoginErrorKind::AuthorizationFailed));
    // The user opens the shown address in a browser elsewhere.
    follow_authorize_url(*r.authorization_address);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedIn);
    EXPECT_FALSE(r.notice);
    EXPECT_FALSE(r.authorization_address);
    EXPECT_EQ(rig.tokens->exchange_calls, 1);
}

// A sign-in without a browser that is cancelled leaves nothing pending, and the next
// attempt starts afresh.
TEST(LoginRuntime, ABrowserlessSignInCancelledLeavesNothingPending) {
    Rig rig("runtime-no-browser-cancel");
    int opened = 0;
    rig.browser = [&](const std::string&) -> BrowserOpened {
        ++opened;
        return std::unexpected(std::string("xdg-open reported a failure"));
    };
    auto& r = rig.start();
    ASSERT_TRUE(rig.idle());
    ASSERT_TRUE(r.start_sign_in());
    ASSERT_TRUE(rig.until([&] { return r.authorization_address.has_value(); }));
    ASSERT_TRUE(r.cancel_sign_in());
    ASSERT_TRUE(rig.idle());
    EXPECT_FALSE(r.notice);
    EXPECT_FALSE(r.authorization_address);
    EXPECT_EQ(r.phase, ProductLoginPhase::SignedOut);
    EXPECT_EQ(r.login_handle->state->published()->phase, ProductLoginPhase::SignedOut);
    EXPECT_EQ(rig.tokens->exchange_calls, 0);
    ASSERT_TRUE(r.start_sign_in()) << "a new attempt is admitted";
    ASSERT_TRUE(rig.until([&] { return opened == 2 && r.authorization_address.has_value(); }));
    ASSERT_TRUE(r.cancel_sign_in());
    ASSERT_TRUE(rig.idle());
}

}  // namespace
}  // namespace kestrane::signin
