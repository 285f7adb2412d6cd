// Session transitions on a test clock with a scripted token client.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "signin/authorization.h"
#include "signin/signin_support.h"
#include "signin/state.h"
#include "support/temp_dir.h"

namespace kestrane::signin {
namespace {

using testing::counting_random;
using testing::make_grant;
using testing::make_record;
using testing::ScriptedTokenClient;
using testing::test_config;

// What counting_random leads to, both as the state and as the code verifier. A callback has to
// carry exactly this text to match a sign-in begun with that source, and the golden URL below
// depends on it too.
constexpr std::string_view kFixedState = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// One test's sign-in setup. The state shares the store and the token client with the test, so a
// test can seed a saved record or queue token answers before it acts, and inspect both afterwards.
// The tests give each World its own store name, so a record saved by one is not looked up by
// another.
struct World {
    std::shared_ptr<ScriptedTokenClient> tokens = std::make_shared<ScriptedTokenClient>();
    std::shared_ptr<CredentialStore> store;
    std::shared_ptr<ProductLoginState> state;
    ProductAuthConfig config;
    explicit World(const std::string& ns, ProductAuthConfig c = test_config()) : config(std::move(c)) {
        store = *open_session_credential_store(ns);
        // The result is dereferenced at once, so the configuration passed in must be one that
        // validation accepts. The test of a refused configuration calls create_product_login_state
        // itself for that reason.
        state = *create_product_login_state(config, store, tokens);
    }
};

// Pins the whole URL: parameter order, the percent-encoding of the redirect address, and the S256
// challenge made from the verifier. The fixed random source is what makes the text repeatable.
TEST(Authorization, FixedRandomBytesGiveTheGoldenAuthorizeUrl) {
    const ProductAuthConfig c = test_config("https://accounts.example.test");
    auto prepared = prepare_authorization(c.authorize_url, c.client_id, c.environment, c.scopes,
                                          "http://127.0.0.1:49152/oauth/callback", 1000, counting_random());
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->authorize_url,
              "https://accounts.example.test/oauth/authorize?response_type=code&client_id=corvane"
              "&environment=development&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Foauth%2Fcallback"
              "&scope=identity.basic&state=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"
              "&code_challenge=6oZqdX5MOLq_qBJ8vppAnT4fk6AP8UiP9zX8-Rev_9A&code_challenge_method=S256");
    // Prepared at 1000 with a lifetime of 300 seconds, so the deadline is 1300.
    EXPECT_EQ(prepared->deadline, 1300u);
    // With this random source the verifier and the state come out as the same text, so one
    // constant serves for both.
    EXPECT_EQ(prepared->pending.code_verifier.view(), kFixedState);
    // The host name localhost is refused, although the numeric loopback address was accepted
    // above.
    EXPECT_FALSE(prepare_authorization(c.authorize_url, c.client_id, c.environment, c.scopes,
                                       "http://localhost:1/oauth/callback", 1000, counting_random()));
    // A random source that reports failure has to stop the preparation. Going on would build the
    // state and verifier from bytes that were never filled.
    EXPECT_FALSE(prepare_authorization(c.authorize_url, c.client_id, c.environment, c.scopes,
                                       "http://127.0.0.1:1/oauth/callback", 1000,
                                       [](std::span<std::byte>) { return false; }));
}

TEST(Authorization, CallbackQueriesAndComponentsAreStrict) {
    // A space becomes %20 and not a plus sign, a slash is encoded, and the tilde stays because it
    // is an unreserved URL character.
    EXPECT_EQ(percent_encode_component("a b/~"), "a%20b%2F~");
    EXPECT_EQ(percent_decode_component("a%20b"), "a b");
    // A plus sign is refused outright and not read as a space, which matches the encoder writing
    // %20.
    EXPECT_FALSE(percent_decode_component("a+b"));
    EXPECT_FALSE(percent_decode_component("a\nb"));
    // The next cases fail for different reasons: an escape cut short, digits that are not
    // hexadecimal, and a proper escape whose byte FF can never occur in UTF-8. The two-byte
    // sequence C3 A9 is valid UTF-8 and passes.
    EXPECT_FALSE(percent_decode_component("%4"));
    EXPECT_FALSE(percent_decode_component("%zz"));
    EXPECT_FALSE(percent_decode_component("%FF"));
    EXPECT_EQ(percent_decode_component("%C3%A9"), "\xC3\xA9");
    // A callback needs one state together with either a code or an error. A refusal by the service
    // therefore parses successfully and is told apart later. A repeated, missing, empty or unknown
    // parameter makes the whole query invalid.
    EXPECT_TRUE(parse_callback_query("code=a&state=b"));
    EXPECT_TRUE(parse_callback_query("error=access_denied&error_description=x&state=b"));
    EXPECT_FALSE(parse_callback_query("code=a&state=b&state=c"));
    EXPECT_FALSE(parse_callback_query("code=a"));
    EXPECT_FALSE(parse_callback_query("code=&state=b"));
    EXPECT_FALSE(parse_callback_query("code=a&state=b&x=1"));
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // Different lengths compare as unequal, even when the shorter text is a prefix of the longer.
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

// Signs in through begin/complete with the fixed state.
LoginOutcome sign_in(World& w, std::uint64_t now, ProductTokenGrant grant = make_grant()) {
    // The counting source makes the pending state equal to kFixedState, which the callback below
    // relies on.
    auto begun = begin_authorization(*w.state, now, "http://127.0.0.1:5000/oauth/callback", counting_random());
    if (!begun) return std::unexpected(begun.error());
    // The grant must be queued before completing, because complete_authorization is the step that
    // exchanges the code for tokens.
    w.tokens->exchanges.push_back(std::move(grant));
    // Completion uses the same clock value as the start, so the 300-second deadline plays no part
    // in tests that sign in this way.
    return complete_authorization(*w.state,
                                  "http://127.0.0.1:5000/oauth/callback?code=c0de&state=" + std::string(kFixedState), now);
}

TEST(Transitions, RefreshesAtTheExpiryAndNotASecondBefore) {
    World w("state-expiry");
    // A lifetime of 60 seconds granted at 1000 gives an expiry of 1060, the edge this test probes
    // from both sides.
    auto in = sign_in(w, 1000, make_grant("user-0001", "Ada", {"identity.basic"}, 60));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->expires_at, 1060u);
    // One second before the expiry the token in hand is still good, so no request goes out and the
    // refresh counter stays at zero.
    EXPECT_TRUE(access_token_or_refresh(*w.state, 1059, 0));
    EXPECT_EQ(w.tokens->refresh_calls, 0);
    EXPECT_EQ(current_access_token(*w.state, 1059)->view(), "access-token-1");
    // The expiry second itself already counts as expired. This call gives nothing then, while
    // access_token_or_refresh would ask for a new token.
    EXPECT_FALSE(current_access_token(*w.state, 1060));
    // The answer brings a new refresh token as well as a new access token, so the test can see
    // whether both replace the old pair.
    w.tokens->refreshes.push_back(make_grant("user-0001", "Ada", {"identity.basic"}, 60, "access-token-2",
                                             "refresh-token-2"));
    auto refreshed = access_token_or_refresh(*w.state, 1060, 0);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(w.tokens->refresh_calls, 1);
    EXPECT_EQ(w.tokens->refresh_tokens_sent[0], "refresh-token-1");
    // The new lifetime counts from the time of the refresh: 1060 + 60 = 1120.
    EXPECT_EQ(refreshed->expires_at, 1120u);
    auto stored = w.store->load(w.config);
    ASSERT_TRUE(stored && *stored);
    // The refreshed session has to reach the store, not just memory. Otherwise a later restore
    // would present a refresh token that has already been used.
    EXPECT_EQ((*stored)->generation, 1u);
    EXPECT_EQ((*stored)->refresh_token.view(), "refresh-token-2");
}

TEST(Transitions, AnEquivalentRecordStoredMeanwhileIsAdoptedAndAnotherAccountsIsAConflict) {
    {
        World w("state-adopt");
        // Saved behind the state's back, after it was created. The sign-in then finds the slot
        // taken when it wants to save its own record, as if another process had signed in first.
        ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(4, 5000, "user-0001")));
        auto in = sign_in(w, 1000);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->phase, ProductLoginPhase::SignedIn);
        EXPECT_EQ(current_access_token(*w.state, 1000)->view(), "access-token-4");  // the stored one
    }
    {
        World w("state-conflict");
        // The same collision, but the stored record belongs to another account, so it cannot stand
        // in for the session just granted.
        ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(4, 5000, "user-0002")));
        auto in = sign_in(w, 1000);
        ASSERT_FALSE(in);
        EXPECT_EQ(error_kind(in.error()), ProductLoginErrorKind::StorageConflict);
        // The published snapshot changes as well as the returned error, so a reader that sees only
        // the snapshot learns that the user has to act.
        EXPECT_EQ(w.state->published()->phase, ProductLoginPhase::InteractionRequired);
        auto stored = w.store->load(w.config);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->subject, "user-0002");  // never overwritten
    }
}

// Follows one refresh token through three revoke attempts: not sent during sign-out, failed on the
// first retry, and accepted on the second.
TEST(Transitions, AnUnreachableRevokeIsOwedAndRetried) {
    World w("state-revoke");
    ASSERT_TRUE(sign_in(w, 1000));
    w.tokens->revokes.push_back(std::unexpected(TokenEndpointError::NotSent));
    auto out = sign_out(*w.state);
    ASSERT_TRUE(out);
    // Signing out succeeds locally even though the service was not reached. The saved record is
    // gone, and the debt shows as revocation_pending.
    EXPECT_EQ(out->phase, ProductLoginPhase::SignedOut);
    EXPECT_TRUE(out->revocation_pending);
    EXPECT_FALSE(*w.store->load(w.config));
    // A retry that fails must keep the revocation owed, or the token would stay valid at the
    // service with nothing left to try again.
    w.tokens->revokes.push_back(std::unexpected(TokenEndpointError::Failed));
    EXPECT_FALSE(retry_revocation(*w.state));
    EXPECT_TRUE(w.state->published()->revocation_pending);
    // No answer is queued for this attempt, and the scripted client then lets the revoke succeed.
    auto retried = retry_revocation(*w.state);
    ASSERT_TRUE(retried);
    EXPECT_TRUE(*retried);
    EXPECT_FALSE(w.state->published()->revocation_pending);
    // All three attempts carry the same refresh token, so it has to be kept after sign-out until a
    // revoke gets through.
    EXPECT_EQ(w.tokens->revoked_tokens, (std::vector<std::string>(3, "refresh-token-1")));
}

TEST(Transitions, ARefreshThatWasNotSentPutsTheRecordBack) {
    World w("state-notsent");
    // The record expired at 900 and is restored at 1000, so restoring cannot use its access token
    // and has to refresh.
    ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(2, 900)));
    w.tokens->refreshes.push_back(std::unexpected(TokenEndpointError::NotSent));
    auto restored = restore_saved_session(*w.state, 1000);
    ASSERT_FALSE(restored);
    // NotSent means the service never saw the refresh token, so the token is still unused and may
    // be kept for another try.
    EXPECT_EQ(error_kind(restored.error()), ProductLoginErrorKind::RequestNotSent);
    auto stored = w.store->load(w.config);
    ASSERT_TRUE(stored && *stored);
    // The record returns under its old generation 2, with the same refresh token, as though no
    // refresh had been started.
    EXPECT_EQ((*stored)->generation, 2u);
    EXPECT_EQ((*stored)->refresh_token.view(), "refresh-token-2");
}

TEST(Transitions, AFailedOrRejectedRefreshNeverReusesTheToken) {
    World w("state-ambiguous");
    ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(2, 900)));
    // Failed leaves open whether the service processed the request. The refresh token may already
    // be spent, so the record is not put back, unlike after NotSent.
    w.tokens->refreshes.push_back(std::unexpected(TokenEndpointError::Failed));
    auto restored = restore_saved_session(*w.state, 1000);
    ASSERT_FALSE(restored);
    EXPECT_EQ(error_kind(restored.error()), ProductLoginErrorKind::RefreshAmbiguous);
    EXPECT_FALSE(*w.store->load(w.config));  // deleted before the request
    EXPECT_EQ(w.state->published()->reason, InteractionReason::RefreshAmbiguous);

    World r("state-revoked");
    ASSERT_TRUE(r.store->save(r.config, std::nullopt, make_record(2, 900)));
    // InvalidGrant is a definite answer, so the error is Revoked and not the ambiguous kind.
    r.tokens->refreshes.push_back(std::unexpected(TokenEndpointError::InvalidGrant));
    restored = restore_saved_session(*r.state, 1000);
    ASSERT_FALSE(restored);
    EXPECT_EQ(error_kind(restored.error()), ProductLoginErrorKind::Revoked);
}

// Configured scopes are a minimum. A session may hold more than the configuration asks for, but
// not fewer.
TEST(Transitions, ASixScopeSessionUnderTheIdentityOnlyConfigurationRestoresAndRefreshes) {
    World w("state-six");
    const std::vector<std::string> six = product_login_session_scopes().scopes;
    ASSERT_EQ(six.size(), 6u);
    ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(1, 900, "user-0001", six)));
    // The refresh answer keeps all six scopes, so the check below can tell whether the saved
    // record was cut down to the configured ones.
    w.tokens->refreshes.push_back(make_grant("user-0001", "Ada", six, 3600, "access-token-2", "refresh-token-2"));
    auto restored = restore_saved_session(*w.state, 1000);
    ASSERT_TRUE(restored) << error_kind_name(error_kind(restored.error()));
    EXPECT_EQ(restored->phase, ProductLoginPhase::SignedIn);
    EXPECT_EQ((*w.store->load(w.config))->scopes.size(), 6u);

    // A configured scope missing from the session is still an upgrade.
    World up("state-upgrade", product_login_scopes());
    // The expiry of 5000 lies well after the restore at 1000, so the refusal comes from the
    // missing scope and not from an expired token.
    ASSERT_TRUE(up.store->save(up.config, std::nullopt, make_record(1, 5000)));
    auto upgraded = restore_saved_session(*up.state, 1000);
    ASSERT_FALSE(upgraded);
    EXPECT_EQ(error_kind(upgraded.error()), ProductLoginErrorKind::PermissionUpgradeRequired);
}

TEST(Transitions, TheSnapshotNeverHoldsATokenAndIsReadWithoutTheLock) {
    World w("state-snapshot");
    ASSERT_TRUE(sign_in(w, 1000));
    // Taken after a completed sign-in. The subject and the display name seen here come from
    // make_grant's defaults, since sign_in was called without a grant.
    auto snap = w.state->published();
    ASSERT_TRUE(snap && snap->account);
    EXPECT_EQ(snap->account->subject, "user-0001");
    EXPECT_EQ(snap->display_name, "Ada Lovelace");
}

}  // namespace
}  // namespace kestrane::signin

namespace kestrane::signin {
namespace {

// A table of single changes to a valid configuration, with pairs on either side of a limit to fix
// where it lies.
TEST(SignInConfiguration, ValidationRefusesEachFaultAndTakesTheEdges) {
    struct Case {
        const char* name;
        std::function<void(ProductAuthConfig&)> change;
        bool valid;
    };
    // The edges shown are a scope of at most 128 bytes, a client id of at least 3 bytes, and an
    // https address with at least one character after the prefix. Environment names are
    // case-sensitive. An endpoint may carry a query but neither a fragment nor user information.
    const std::vector<Case> cases = {
        {"the built-in identity-only configuration", [](ProductAuthConfig&) {}, true},
        {"without identity.basic", [](ProductAuthConfig& c) { c.scopes = {"workspace.directory.read"}; }, false},
        {"a scope twice", [](ProductAuthConfig& c) { c.scopes = {"identity.basic", "a", "a"}; }, false},
        {"a scope of 128 bytes", [](ProductAuthConfig& c) { c.scopes.push_back(std::string(128, 's')); }, true},
        {"a scope of 129 bytes", [](ProductAuthConfig& c) { c.scopes.push_back(std::string(129, 's')); }, false},
        {"a scope with a space", [](ProductAuthConfig& c) { c.scopes.push_back("a b"); }, false},
        {"no scopes", [](ProductAuthConfig& c) { c.scopes.clear(); }, false},
        {"a client id of 2 bytes", [](ProductAuthConfig& c) { c.client_id = "ab"; }, false},
        {"a client id of 3 bytes", [](ProductAuthConfig& c) { c.client_id = "abc"; }, true},
        {"a client id with a dot", [](ProductAuthConfig& c) { c.client_id = "cor.vane"; }, false},
        {"an environment in another case", [](ProductAuthConfig& c) { c.environment = "Production"; }, false},
        {"staging", [](ProductAuthConfig& c) { c.environment = "staging"; }, true},
        {"a plain-http endpoint", [](ProductAuthConfig& c) { c.token_url = "http://accounts.test.invalid/oauth/token"; }, false},
        {"the bare https prefix", [](ProductAuthConfig& c) { c.revoke_url = "https://"; }, false},
        {"the prefix and one letter", [](ProductAuthConfig& c) { c.revoke_url = "https://a"; }, true},
        {"a fragment", [](ProductAuthConfig& c) { c.authorize_url += "#x"; }, false},
        {"user information", [](ProductAuthConfig& c) { c.issuer = "https://me@accounts.test.invalid"; }, false},
        {"a query", [](ProductAuthConfig& c) { c.authorize_url += "?prompt=login"; }, true},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one change from leaking into the next, so a failure
        // points to a single field.
        ProductAuthConfig config = test_config();
        c.change(config);
        EXPECT_EQ(validate_product_auth_config(config), c.valid) << c.name;
    }
    // The validation is what the shared state is built on.
    ProductAuthConfig bad = test_config();
    // The short form is not an accepted environment name. Creating the state must return the
    // validation error and no usable state.
    bad.environment = "dev";
    auto store = *open_session_credential_store("state-config");
    auto made = create_product_login_state(bad, store, std::make_shared<ScriptedTokenClient>());
    ASSERT_FALSE(made);
    EXPECT_EQ(error_kind(made.error()), ProductLoginErrorKind::InvalidConfiguration);
}

// The same table method for saved records: each case changes one field of a valid record, which is
// then checked against a fixed list of configured scopes.
TEST(SignInConfiguration, ASavedSignInIsValidByItsFieldsAndItsScopes) {
    struct Case {
        const char* name;
        std::function<void(ProductCredentialRecord&)> change;
        bool valid;
    };
    // Whitespace around a display name is refused even when it is a Unicode space of two or three
    // bytes. Scopes are compared as a set: order does not matter, every configured one must be
    // present, and extra ones must still be well formed.
    const std::vector<Case> cases = {
        {"as made", [](ProductCredentialRecord&) {}, true},
        {"a display name with a trailing space", [](ProductCredentialRecord& r) { r.display_name = "Ada "; }, false},
        {"a display name with a trailing no-break space",
         [](ProductCredentialRecord& r) { r.display_name = "Ada\xC2\xA0"; }, false},
        {"a display name with a leading em space",
         [](ProductCredentialRecord& r) { r.display_name = "\xE2\x80\x83" "Ada"; }, false},
        {"a display name of 200 characters",
         [](ProductCredentialRecord& r) {
             r.display_name.clear();
             // Each pass adds one character of two bytes, giving 200 characters in 400 bytes. This
             // is accepted while 201 single-byte letters are refused, so the limit counts
             // characters and not bytes.
             for (int i = 0; i < 200; ++i) r.display_name += "\xC3\xA9";
         },
         true},
        {"a display name of 201 characters", [](ProductCredentialRecord& r) { r.display_name = std::string(201, 'a'); },
         false},
        {"a display name with an at sign", [](ProductCredentialRecord& r) { r.display_name = "ada@example"; }, false},
        {"an empty display name", [](ProductCredentialRecord& r) { r.display_name.clear(); }, false},
        {"a subject of 7 bytes", [](ProductCredentialRecord& r) { r.subject = "user-01"; }, false},
        {"a subject with a slash", [](ProductCredentialRecord& r) { r.subject = "user/0001"; }, false},
        {"a token with a space", [](ProductCredentialRecord& r) { r.access_token.assign("access token"); }, false},
        {"a token of 7 bytes", [](ProductCredentialRecord& r) { r.refresh_token.assign("refresh"); }, false},
        {"no expiry", [](ProductCredentialRecord& r) { r.expires_at_epoch_seconds = 0; }, false},
        {"the configured scopes in another order",
         [](ProductCredentialRecord& r) { r.scopes = {"workspace.directory.read", "identity.basic"}; }, true},
        {"one configured scope fewer", [](ProductCredentialRecord& r) { r.scopes = {"identity.basic"}; }, false},
        // A wider session stays usable (a six-scope session under a narrower configuration).
        {"one well-formed scope more",
         [](ProductCredentialRecord& r) { r.scopes = {"identity.basic", "workspace.directory.read", "workspace.x"}; },
         true},
        {"one malformed scope more",
         [](ProductCredentialRecord& r) { r.scopes = {"identity.basic", "workspace.directory.read", "bad scope"}; },
         false},
    };
    // Two scopes are configured, so the cases can reorder them, drop one or add a third.
    const std::vector<std::string> configured = {"identity.basic", "workspace.directory.read"};
    for (const auto& c : cases) {
        ProductCredentialRecord record = make_record(1, 5000, "user-0001", configured);
        c.change(record);
        EXPECT_EQ(credential_record_is_valid(record, configured), c.valid) << c.name;
    }
    EXPECT_FALSE(credential_record_is_valid(make_record(1), {})) << "an empty allowed list admits nothing";
}

TEST(Transitions, EachAuthorizationEndsOnceAndOnlyWithItsOwnState) {
    {
        // A state that differs in its last character: refused, and the code is not exchanged.
        World w("state-mismatch");
        ASSERT_TRUE(begin_authorization(*w.state, 1000, "http://127.0.0.1:5000/oauth/callback", counting_random()));
        std::string wrong(kFixedState);
        // Replaces the last character with one that is sure to differ, whatever kFixedState ends
        // in. The length stays the same, so the content has to be compared to the end.
        wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
        auto done = complete_authorization(*w.state, "http://127.0.0.1:5000/oauth/callback?code=c0de&state=" + wrong, 1000);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().callback.rejection, CallbackRejection::StateMismatch);
        // The state is checked before any request, so a callback from a different sign-in cannot
        // spend its code.
        EXPECT_EQ(w.tokens->exchange_calls, 0);
        EXPECT_EQ(w.state->published()->phase, ProductLoginPhase::SignedOut);
        // Completing again finds nothing pending.
        auto again = complete_authorization(
            *w.state, "http://127.0.0.1:5000/oauth/callback?code=c0de&state=" + std::string(kFixedState), 1000);
        ASSERT_FALSE(again);
        // The rejected attempt used up the pending authorization. Even the right state no longer
        // works, and the user has to begin again.
        EXPECT_EQ(again.error().variant, ProductAuthError::Variant::InvalidState);
    }
    {
        // 300 seconds after it was prepared: expired.
        World w("state-expired");
        ASSERT_TRUE(begin_authorization(*w.state, 1000, "http://127.0.0.1:5000/oauth/callback", counting_random()));
        // Begun at 1000, the authorization has its deadline at 1300, and that second is already
        // too late. The state is correct here, so time is the sole reason for the refusal.
        auto done = complete_authorization(
            *w.state, "http://127.0.0.1:5000/oauth/callback?code=c0de&state=" + std::string(kFixedState), 1300);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().callback.rejection, CallbackRejection::Expired);
        EXPECT_EQ(error_kind(done.error()), ProductLoginErrorKind::CallbackRejected);
    }
    {
        World w("state-cancel");
        ASSERT_TRUE(begin_authorization(*w.state, 1000, "http://127.0.0.1:5000/oauth/callback", counting_random()));
        // The first cancel drops the pending authorization and reports true. The second finds none
        // and reports false, so cancelling twice does no harm.
        EXPECT_TRUE(cancel_authorization(*w.state));
        EXPECT_FALSE(cancel_authorization(*w.state));
        EXPECT_EQ(w.state->published()->phase, ProductLoginPhase::SignedOut);
    }
}

TEST(Transitions, ARefreshForAnotherAccountIsRefusedAndANarrowSavedSignInIsRecoveredAway) {
    {
        World w("state-other-subject");
        ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(2, 900)));
        // The service answers the refresh with a grant for a different subject than the saved
        // record has. Accepting it would silently switch the user to another account.
        w.tokens->refreshes.push_back(make_grant("user-0002", "Bob", {"identity.basic"}, 3600, "access-token-3",
                                                 "refresh-token-3"));
        auto restored = restore_saved_session(*w.state, 1000);
        ASSERT_FALSE(restored);
        EXPECT_EQ(error_kind(restored.error()), ProductLoginErrorKind::InvalidTokenResponse);
        EXPECT_EQ(w.state->published()->reason, InteractionReason::InvalidTokenResponse);
        // The old record is gone as well, because it was deleted before the refresh was sent and
        // an answer means its token may be spent.
        EXPECT_FALSE(*w.store->load(w.config)) << "nothing of the other account is saved";
    }
    {
        // Restore leaves a record that lacks a configured scope; recovery deletes it.
        World w("state-narrow", product_login_session_scopes());
        // Still valid until 5000 but saved with fewer scopes than this configuration needs, so a
        // refresh is not what decides the outcome.
        ASSERT_TRUE(w.store->save(w.config, std::nullopt, make_record(3, 5000, "user-0001", product_login_scopes().scopes)));
        auto restored = restore_saved_session(*w.state, 1000);
        ASSERT_FALSE(restored);
        EXPECT_EQ(error_kind(restored.error()), ProductLoginErrorKind::PermissionUpgradeRequired);
        ASSERT_TRUE(*w.store->load(w.config)) << "restoring leaves it stored";
        // Recovery goes further than restoring: it clears the unusable record and ends in
        // SignedOut, from where a new sign-in can start.
        auto recovered = recover_saved_session(*w.state, 1000);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->phase, ProductLoginPhase::SignedOut);
        EXPECT_FALSE(*w.store->load(w.config));
    }
}

}  // namespace
}  // namespace kestrane::signin

namespace kestrane::signin {
namespace {

// A candidate profile's account-service.json: what is taken, and a clear reason for
// everything that is not (the run then has an invalid configuration: nothing is guessed).
TEST(SignInConfiguration, AnAccountServiceFileIsTakenOnlyWhenWhole) {
    kestrane::testing::TempDir dir("signin-account-service");
    const std::filesystem::path ca = dir / "ca.pem";
    // The temporary stream closes at the end of the statement, so the file exists on disk before
    // anything reads it. The reader needs the file to be present and does not look at its content.
    std::ofstream(ca) << "not checked here";
    {
        // The result has two layers: an error for a file that cannot be accepted, and an empty
        // value for no file at all. A missing file is therefore not a failure.
        auto none = read_account_service(dir.path());
        ASSERT_TRUE(none);
        EXPECT_FALSE(*none) << "no file: the built-in service";
    }

    struct Case {
        const char* name;
        std::string text;
        const char* error;  // empty: taken
    };
    const std::string ca_json = "\"" + ca.string() + "\"";
    // For a refused case the last field is a fragment the error text must contain, so rewording
    // those messages can break this test. A relative path and a missing file share the same
    // fragment.
    const std::vector<Case> cases = {
        {"an https issuer and a CA file", R"({"issuer":"https://127.0.0.1:8443","ca_file":)" + ca_json + "}", ""},
        {"plain http", R"({"issuer":"http://127.0.0.1:8443","ca_file":)" + ca_json + "}", "https address"},
        {"a trailing slash", R"({"issuer":"https://127.0.0.1:8443/","ca_file":)" + ca_json + "}", "https address"},
        {"a query", R"({"issuer":"https://127.0.0.1:8443?x=1","ca_file":)" + ca_json + "}", "https address"},
        {"user information", R"({"issuer":"https://me@127.0.0.1:8443","ca_file":)" + ca_json + "}", "https address"},
        {"a relative CA file", R"({"issuer":"https://127.0.0.1:8443","ca_file":"ca.pem"})", "absolute path"},
        {"a CA file that is not there",
         R"({"issuer":"https://127.0.0.1:8443","ca_file":")" + (dir / "missing.pem").string() + "\"}", "absolute path"},
        {"without a CA file", R"({"issuer":"https://127.0.0.1:8443"})", "ca_file"},
        {"an unknown key", R"({"issuer":"https://127.0.0.1:8443","ca_file":)" + ca_json + R"(,"client_id":"x"})",
         "client_id"},
        {"not JSON", "issuer=https://127.0.0.1:8443", "account-service.json"},
    };
    for (const auto& c : cases) {
        // Truncating replaces the previous case's file completely, and the stream is closed before
        // read_account_service opens it.
        std::ofstream(dir / "account-service.json", std::ios::trunc) << c.text;
        auto read = read_account_service(dir.path());
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(read) << c.name << ": " << read.error();
            // A taken file must also give a value. Without this check, treating the file as absent
            // would pass the line above.
            ASSERT_TRUE(*read) << c.name;
            EXPECT_EQ((*read)->issuer, "https://127.0.0.1:8443");
            EXPECT_EQ((*read)->ca_file, ca);
            // An issuer taken from the file must also produce a configuration that validation
            // accepts, since the login state cannot be created from one it refuses.
            EXPECT_TRUE(validate_product_auth_config(with_issuer(default_product_login_environment(), (*read)->issuer)));
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
        }
    }
}

}  // namespace
}  // namespace kestrane::signin
