// The token endpoint client of product sign-in: the authorization code exchange, the
// refresh and the revocation, as form posts of a public OAuth client over HTTPS (libcurl
// on the calling worker; TLS always verified). Every outcome is sorted into a
// TokenEndpointError that says whether the request can have reached the service: NotSent
// only when no request byte was written (a refused endpoint or body, or a failure to
// resolve, connect or set up TLS), so the caller may safely put a refresh token back.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/secret_bytes.h"
#include "signin/config.h"
#include "signin/records.h"

namespace kestrane::signin {

enum class TokenEndpointError { InvalidGrant, InvalidClient, Revoked, Rejected, NotSent, Failed };

struct ProductTokenGrant {
    platform::SecretBytes access_token;
    platform::SecretBytes refresh_token;
    std::string subject;
    std::string display_name;
    std::vector<std::string> scopes;
    std::uint64_t expires_in = 0;
};

// `scopes`: what the grant holds when the reply names no scope, the scopes the
// authorization asked for, or those the refreshed sign-in was granted. A refresh reply
// without a refresh token keeps the one sent.
struct CodeExchangeRequest {
    std::string token_url;
    std::string client_id;
    std::string redirect_uri;
    platform::SecretBytes code;
    platform::SecretBytes code_verifier;
    std::vector<std::string> scopes;
};
struct RefreshRequest {
    std::string token_url;
    std::string client_id;
    platform::SecretBytes refresh_token;
    std::vector<std::string> scopes;
};
struct RevokeRequest {
    std::string revoke_url;
    std::string client_id;
    platform::SecretBytes token;
};

class ProductTokenClient {
public:
    virtual ~ProductTokenClient() = default;
    virtual std::expected<ProductTokenGrant, TokenEndpointError> exchange_code(const CodeExchangeRequest& request) = 0;
    virtual std::expected<ProductTokenGrant, TokenEndpointError> refresh(const RefreshRequest& request) = 0;
    virtual std::expected<void, TokenEndpointError> revoke(const RevokeRequest& request) = 0;
};

struct TokenClientOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds request_timeout{15000};
    // The account service's CA (a candidate profile's account-service.json, or a test's);
    // none: the system's trusted roots.
    std::optional<std::filesystem::path> ca_file;
};

inline constexpr std::string_view kSignInUserAgent = "Corvane-native-oauth/1";

// The HTTPS client: user agent "Corvane-native-oauth/1", no redirects, no proxy.
std::shared_ptr<ProductTokenClient> make_https_token_client(TokenClientOptions options);

// application/x-www-form-urlencoded (the WHATWG serializer): letters, digits, '*', '-',
// '.', '_' kept, space as '+', every other byte "%XX".
std::string form_urlencode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// The endpoint rule of the client: https, an authority with a host and no user
// information, no query and no fragment.
bool usable_endpoint(std::string_view url);

// The grant turned into the saved sign-in, or nothing when it fails the checks: tokens
// 8-16384 bytes without NUL, TAB, LF, CR or space; expires_in 1-86400; subject 8-512 of
// [A-Za-z0-9._-] (and equal to expected_subject when given); a valid display name;
// scopes that include "identity.basic" and every configured one (extra well-formed
// scopes are kept).
std::optional<ProductCredentialRecord> credential_from_grant(const ProductTokenGrant& grant,
                                                             const ProductAuthConfig& config, std::uint64_t now,
                                                             std::uint64_t generation,
                                                             std::optional<std::string_view> expected_subject);

// The checks a saved sign-in shares with a grant.
bool valid_token(std::string_view token);
bool valid_subject(std::string_view subject);
bool is_valid_display_name(std::string_view name);
// Scopes: not empty, "identity.basic" and every configured scope present, every scope
// well formed.
bool scopes_cover(const std::vector<std::string>& granted, const std::vector<std::string>& configured);

}  // namespace kestrane::signin
