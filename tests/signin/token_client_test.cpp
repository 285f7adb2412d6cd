// The token endpoint client against the fake account service, and its
// sorting of every failure: what was never sent is NotSent, anything later is Failed.
#include <gtest/gtest.h>

#include "json/digest.h"
#include "platform/socket.h"
#include "signin/authorization.h"
#include "signin/fake_service.h"
#include "signin/signin_support.h"
#include "signin/token_client.h"
#include "support/temp_dir.h"

namespace kestrane::signin {
namespace {

using namespace std::chrono_literals;
using kestrane::testing::TempDir;
using testing::FakeAccountService;

// The default token is one the fake never issued, so tests about failures need no sign-in first.
// Tests of a real refresh pass the token from a grant.
RefreshRequest refresh_of(const FakeAccountService& fake, std::string token = "rt-not-known-here") {
    RefreshRequest r;
    r.token_url = fake.config().token_url;
    r.client_id = "corvane";
    r.refresh_token.assign(token);
    return r;
}

// An exchange at the fake's token endpoint, without its code and verifier yet.
CodeExchangeRequest exchange_of(const FakeAccountService& fake, const std::string& redirect) {
    CodeExchangeRequest r;
    r.token_url = fake.config().token_url;
    r.client_id = "corvane";
    r.redirect_uri = redirect;
    return r;
}

// The fake's certificate is accepted only because its CA file is given here. Without it a request
// would end as NotSent before reaching the service.
std::shared_ptr<ProductTokenClient> client_for(const FakeAccountService& fake, std::chrono::milliseconds timeout = 5s) {
    TokenClientOptions options;
    options.ca_file = fake.ca_file();
    options.request_timeout = timeout;
    return make_https_token_client(options);
}

// The status is weighed first and the OAuth error second. The error in the body counts with 400
// and 401, while 429 and 503 are Failed whatever the body says, so a busy service is not mistaken
// for a refused refresh token.
TEST(TokenClient, ErrorAnswersAreSortedByStatusAndOAuthError) {
    TempDir dir("signin-token");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    auto client = client_for(fake);
    // Unknown refresh token: invalid_grant.
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::InvalidGrant);
    ASSERT_TRUE(fake.knobs(R"({"token_status":401,"token_body":"{\"error\":\"invalid_client\"}"})"));
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::InvalidClient);
    // This is a proper OAuth error, but neither invalid_grant nor invalid_client, so it lands in
    // the general Rejected.
    ASSERT_TRUE(fake.knobs(R"({"token_status":400,"token_body":"{\"error\":\"unauthorized_client\"}"})"));
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::Rejected);
    ASSERT_TRUE(fake.knobs(R"({"token_status":429,"token_body":"{\"error\":\"invalid_grant\"}"})"));
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::Failed);
    ASSERT_TRUE(fake.knobs(R"({"token_status":503,"token_body":"{\"error\":\"invalid_grant\"}"})"));
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::Failed);
    // Knobs stay set until changed. The status goes back to 0 so that the 503 from before is gone
    // and the oversized body alone causes the failure.
    ASSERT_TRUE(fake.knobs(R"({"token_status":0,"big_body":true})"));
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::Failed);
}

// A code from the fake's authorize step (as a browser would follow it), for a verifier.
std::string authorize(const FakeAccountService& fake, const std::string& verifier, const std::string& redirect) {
    // The S256 challenge is the base64url form of the raw digest bytes, not of their hex text. The
    // fake later compares it with the verifier sent in the exchange.
    const auto digest = json::sha256_bytes(verifier);
    const std::string challenge = json::base64url(digest);
    const std::string state(43, 'S');
    const std::string url = fake.config().authorize_url + "?response_type=code&client_id=corvane&redirect_uri=" +
                            percent_encode_component(redirect) + "&scope=identity.basic&state=" + state +
                            "&code_challenge=" + challenge + "&code_challenge_method=S256";
    platform::HttpsOptions options;
    options.ca_file = fake.ca_file();
    // The redirect itself carries the code. Following it would lead to the callback address, where
    // these tests run no listener.
    options.follow_redirects = false;
    std::string location;
    auto got = platform::https_get(
        url, options,
        [&](const platform::HttpsHead& head) {
            // The header is copied out here because the head is only handed to this callback.
            // Returning true lets the transfer go on.
            location = head.header("location").value_or("");
            return true;
        },
        [](std::span<const char>) { return true; }, {});
    // Each failure gives an empty string, so a caller that needs a code should check for that
    // before using it.
    if (!got || got->status != 302) return "";
    const auto at = location.find("code=");
    if (at == std::string::npos) return "";
    return location.substr(at + 5, location.find('&', at) - at - 5);
}

TEST(TokenClient, ACodeIsExchangedOnceWithItsVerifierAndRefreshTokensAreSingleUse) {
    TempDir dir("signin-exchange");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    auto client = client_for(fake);
    const std::string redirect = "http://127.0.0.1:5000/oauth/callback";
    CodeExchangeRequest exchange = exchange_of(fake, redirect);
    exchange.code.assign(authorize(fake, "verifier-one-0123456789-0123456789-0123456", redirect));
    ASSERT_FALSE(exchange.code.empty());
    // The code is genuine and was issued for a different verifier, so this refusal can come only
    // from the challenge check.
    exchange.code_verifier.assign("another-verifier-0123456789-0123456789-012");
    EXPECT_EQ(client->exchange_code(exchange).error(), TokenEndpointError::InvalidGrant);  // PKCE refused

    // A fresh code is fetched, so the test does not depend on whether the refused attempt used up
    // the first one.
    exchange.code.assign(authorize(fake, "verifier-one-0123456789-0123456789-0123456", redirect));
    exchange.code_verifier.assign("verifier-one-0123456789-0123456789-0123456");
    auto grant = client->exchange_code(exchange);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->subject, "user-0001-fake");
    EXPECT_EQ(grant->display_name, "Ada Lovelace");
    EXPECT_EQ(grant->scopes, std::vector<std::string>{"identity.basic"});
    // The request is unchanged from the one that just succeeded, so the refusal shows that the
    // code was spent.
    EXPECT_EQ(client->exchange_code(exchange).error(), TokenEndpointError::InvalidGrant);  // used once

    RefreshRequest refresh = refresh_of(fake, std::string(grant->refresh_token.view()));
    auto renewed = client->refresh(refresh);
    ASSERT_TRUE(renewed);
    // A refresh hands out a new refresh token and retires the one sent. The second call with the
    // old token therefore fails, and callers must store the new token before they refresh again.
    EXPECT_NE(renewed->refresh_token.view(), grant->refresh_token.view());
    EXPECT_EQ(client->refresh(refresh).error(), TokenEndpointError::InvalidGrant);

}

// Token types compare without regard to case, and a reply may leave out its refresh
// token (the one sent stays valid) and its scope (the scopes asked for or held), as
// RFC 6749 lets a service answer; any other token type is refused.
TEST(TokenClient, ARepliesTokenTypeIsCaseInsensitiveAndItsRefreshTokenAndScopeMayBeLeftOut) {
    TempDir dir("signin-leave-out");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    auto client = client_for(fake);
    const std::string redirect = "http://127.0.0.1:5000/oauth/callback";
    const std::string verifier = "verifier-one-0123456789-0123456789-0123456";
    ASSERT_TRUE(fake.knobs(R"({"token_type":"bearer","omit_scope":true})"));
    CodeExchangeRequest exchange = exchange_of(fake, redirect);
    exchange.code.assign(authorize(fake, verifier, redirect));
    exchange.code_verifier.assign(verifier);
    // The reply will name no scope, so the client has to fall back on the scopes in the request.
    // Without this line there would be nothing to grant.
    exchange.scopes = {"identity.basic"};
    auto grant = client->exchange_code(exchange);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->scopes, std::vector<std::string>{"identity.basic"});

    // Only the named knobs change, so omit_scope is still on and this refresh also gets a reply
    // without a scope.
    ASSERT_TRUE(fake.knobs(R"({"token_type":"BEARER","refresh_keeps_token":true})"));
    RefreshRequest refresh = refresh_of(fake, std::string(grant->refresh_token.view()));
    // One scope more than was granted, so the check below can pass only if the result was filled
    // from the request and not remembered from the first grant.
    refresh.scopes = {"identity.basic", "workspace.directory.read"};
    auto renewed = client->refresh(refresh);
    ASSERT_TRUE(renewed);
    // The reply had no refresh token, so the client puts the one it sent into the result. The
    // access token is new all the same.
    EXPECT_EQ(renewed->refresh_token.view(), grant->refresh_token.view());
    EXPECT_NE(renewed->access_token.view(), grant->access_token.view());
    EXPECT_EQ(renewed->scopes, refresh.scopes);
    // The kept token still refreshes; a scope the reply names replaces the held ones.
    ASSERT_TRUE(fake.knobs(R"({"omit_scope":false,"refresh_keeps_token":false})"));
    // The request still lists two scopes, but the reply now names one, and the reply wins.
    auto again = client->refresh(refresh);
    ASSERT_TRUE(again);
    EXPECT_NE(again->refresh_token.view(), grant->refresh_token.view());
    EXPECT_EQ(again->scopes, std::vector<std::string>{"identity.basic"});

    // The whole value is compared, with no trimming and no prefix match: a trailing space or a
    // longer word is refused although both begin like Bearer.
    for (auto type : {"mac", "Bearer ", "bearer-ish"}) {
        ASSERT_TRUE(fake.knobs(std::string(R"({"token_type":")") + type + "\"}"));
        // Codes work once, so each turn needs its own. With a spent code the answer would be
        // InvalidGrant and the token type would never be looked at. The verifier set earlier still
        // fits.
        exchange.code.assign(authorize(fake, verifier, redirect));
        EXPECT_EQ(client->exchange_code(exchange).error(), TokenEndpointError::Failed) << type;
    }
}

// What a 200 answer's "scope" holds, as the service writes it: split at ASCII white space
// with empty parts dropped; nothing left is no usable grant. And a 400 whose body is no
// JSON is no OAuth error either.
TEST(TokenClient, GrantedScopesSplitAtWhiteSpaceAndAnEmptyScopeIsFailed) {
    TempDir dir("signin-scopes");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    auto client = client_for(fake);
    const std::string redirect = "http://127.0.0.1:5000/oauth/callback";
    const std::string verifier = "verifier-two-0123456789-0123456789-0123456";
    struct Case {
        // The text is pasted into the knob's JSON with its own quotes. As raw strings keep the
        // backslashes, it is the JSON reader that turns \t, \r, \n and \f into white space.
        const char* scope;  // JSON text of the knob's value
        std::optional<std::vector<std::string>> scopes;  // none: Failed
    };
    const std::vector<std::string> two{"identity.basic", "workspace.directory.read"};
    const Case cases[] = {
        {R"("identity.basic  workspace.directory.read")", two},
        {R"("identity.basic\tworkspace.directory.read")", two},
        {R"(" identity.basic\r\n\f")", std::vector<std::string>{"identity.basic"}},
        {R"("")", std::nullopt},
        {R"("  \t ")", std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fake.knobs(std::string(R"({"scope":)") + c.scope + "}")) << c.scope;
        // The scopes of the request stay empty here, so what the grant holds comes from the reply
        // alone.
        CodeExchangeRequest exchange = exchange_of(fake, redirect);
        exchange.code.assign(authorize(fake, verifier, redirect));
        ASSERT_FALSE(exchange.code.empty()) << c.scope;
        exchange.code_verifier.assign(verifier);
        auto grant = client->exchange_code(exchange);
        if (c.scopes) {
            ASSERT_TRUE(grant) << c.scope;
            EXPECT_EQ(grant->scopes, *c.scopes) << c.scope;
        } else {
            // A scope that is present but blank is an error, unlike one that is left out, which
            // falls back on the request.
            ASSERT_FALSE(grant) << c.scope;
            EXPECT_EQ(grant.error(), TokenEndpointError::Failed) << c.scope;
        }
    }
    ASSERT_TRUE(fake.knobs(R"({"token_status":400,"token_body":"<html>Bad Request</html>"})"));
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::Failed);
}

// Three endpoint forms are refused before connecting: one with a query, one with plain http, and
// one with a user name in it. NotSent tells the caller that the refresh token cannot have been
// used.
TEST(TokenClient, AQueryInTheEndpointIsNotSentAndNoConnectionIsMade) {
    TempDir dir("signin-query");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    auto client = client_for(fake);
    const std::size_t before = fake.count("/oauth/token");
    RefreshRequest r = refresh_of(fake);
    r.token_url += "?x=1";
    EXPECT_EQ(client->refresh(r).error(), TokenEndpointError::NotSent);
    // This URL and the next point at the fake's real port, so a client that did connect would find
    // a listener there. Each assignment replaces the whole URL, leaving one fault at a time.
    r.token_url = "http://127.0.0.1:" + std::to_string(fake.port()) + "/oauth/token";
    EXPECT_EQ(client->refresh(r).error(), TokenEndpointError::NotSent);
    r.token_url = "https://user@127.0.0.1:" + std::to_string(fake.port()) + "/oauth/token";
    EXPECT_EQ(client->refresh(r).error(), TokenEndpointError::NotSent);
    // The fake's own counter backs up the error value: no token request arrived during the three
    // calls.
    EXPECT_EQ(fake.count("/oauth/token"), before);
}

TEST(TokenClient, NothingListeningOrAnUntrustedCertificateIsNotSent) {
    TempDir dir("signin-notsent");
    // A port that was just free.
    auto listener = platform::listen_loopback();
    ASSERT_TRUE(listener);
    // The port has to be read while the socket is still open. After the reset below, nothing of
    // this test listens on it.
    const auto port = platform::local_address(*listener)->port;
    listener->reset();
    TokenClientOptions options;
    options.request_timeout = 5s;
    auto client = make_https_token_client(options);
    RefreshRequest r;
    r.token_url = "https://127.0.0.1:" + std::to_string(port) + "/oauth/token";
    r.client_id = "corvane";
    r.refresh_token.assign("rt-12345678");
    EXPECT_EQ(client->refresh(r).error(), TokenEndpointError::NotSent);

    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    TempDir other("signin-other-ca");
    auto stranger = kestrane::testing::make_loopback_certificate(other.path());
    ASSERT_TRUE(stranger.ok);
    // This certificate comes from a separate folder and did not sign the fake's. A new client is
    // built because the options are handed over when a client is made.
    options.ca_file = stranger.cert;  // the fake's certificate is outside this CA
    auto wary = make_https_token_client(options);
    EXPECT_EQ(wary->refresh(refresh_of(fake)).error(), TokenEndpointError::NotSent);
    // The service was running and reachable, so a count of zero shows that the connection was
    // given up before any request was written.
    EXPECT_EQ(fake.count("/oauth/token"), 0u);
}

// The request did go out, and the service may have acted on it. That is why a time-out is Failed
// and not NotSent, and why the token sent can no longer be assumed unused.
TEST(TokenClient, ASilentEndpointIsFailedAfterTheTimeOut) {
    TempDir dir("signin-silent");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    ASSERT_TRUE(fake.knobs(R"({"silent":true})"));
    auto client = client_for(fake, 700ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->refresh(refresh_of(fake)).error(), TokenEndpointError::Failed);
    // The bound is loose enough for a slow machine, yet equals the default of client_for, so the
    // wait must end before that default would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(TokenClient, RevocationAnswersOkOrItsError) {
    TempDir dir("signin-revoke");
    FakeAccountService fake(dir.path());
    ASSERT_TRUE(fake.ok());
    auto client = client_for(fake);
    RevokeRequest r;
    r.revoke_url = fake.config().revoke_url;
    r.client_id = "corvane";
    r.token.assign("rt-12345678");
    // The fake never issued this token and still answers with success, as revocation under RFC
    // 7009 does for unknown tokens.
    EXPECT_TRUE(client->revoke(r));
    ASSERT_TRUE(fake.knobs(R"({"revoke_status":503})"));
    EXPECT_EQ(client->revoke(r).error(), TokenEndpointError::Failed);
    // Two calls made two requests, so the client did not repeat the revocation by itself after the
    // 503.
    EXPECT_EQ(fake.count("/oauth/revoke"), 2u);
}

TEST(TokenClient, FormsEncodeAsTheWhatwgSerializerDoes) {
    // A space becomes a plus sign, so a real plus has to become %2B or it would be read back as a
    // space. The tilde is escaped here, although ordinary percent-encoding of URLs leaves it
    // alone.
    EXPECT_EQ(form_urlencode({{"a b", "c+d&e=f"}, {"x", "~*-._"}}), "a+b=c%2Bd%26e%3Df&x=%7E*-._");
    // The rule behind the NotSent answers, tried directly: the first URL passes, and the others
    // add a query, add a user name or drop https.
    EXPECT_TRUE(usable_endpoint("https://127.0.0.1:5/oauth/token"));
    EXPECT_FALSE(usable_endpoint("https://127.0.0.1:5/oauth/token?x"));
    EXPECT_FALSE(usable_endpoint("https://u@127.0.0.1/oauth/token"));
    EXPECT_FALSE(usable_endpoint("http://127.0.0.1/oauth/token"));
}

TEST(TokenClient, GrantsAreCheckedAndExtraScopesKept) {
    const ProductAuthConfig config = testing::test_config();
    auto six = testing::make_grant("user-0001", "Ada", {"identity.basic", "workspace.discovery.read",
                                                       "workspace.discovery.write", "workspace.session.create",
                                                       "a.b", "c.d"});
    // The 100 is the current time in epoch seconds. The expiry becomes absolute by adding the
    // grant's lifetime: 100 + 3600 = 3700.
    auto record = credential_from_grant(six, config, 100, 0, std::nullopt);
    ASSERT_TRUE(record);
    // All six scopes are kept, including the two made-up ones, so a service may grant more than
    // was asked for.
    EXPECT_EQ(record->scopes.size(), 6u);
    EXPECT_EQ(record->expires_at_epoch_seconds, 3700u);
    // Further scopes do not make up for a missing identity.basic; without it there is no record.
    auto no_identity = testing::make_grant("user-0001", "Ada", {"a.b"});
    EXPECT_FALSE(credential_from_grant(no_identity, config, 100, 0, std::nullopt));
    auto other_user = testing::make_grant("user-0002");
    // When a subject is expected, a grant for another one is refused, so a refresh cannot quietly
    // switch the stored account to a different user.
    EXPECT_FALSE(credential_from_grant(other_user, config, 100, 1, std::string_view("user-0001")));
    auto long_life = testing::make_grant();
    // 86401 seconds is one more than a full day, and a lifetime that long is refused outright, not
    // shortened.
    long_life.expires_in = 86401;
    EXPECT_FALSE(credential_from_grant(long_life, config, 100, 0, std::nullopt));
}

}  // namespace
}  // namespace kestrane::signin
