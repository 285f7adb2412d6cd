// The product sign-in configuration: the account service's issuer, the OAuth client, the
// environment, the three endpoints and the scopes. It is built into the program and
// nothing overrides it for an ordinary profile. Only an isolated candidate profile (a
// test or a trial) may point at another account service, through "account-service.json"
// in its configuration folder, read once at start.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::signin {

struct ProductAuthConfig {
    std::string issuer;
    std::string client_id;
    std::string environment;
    std::string authorize_url;
    std::string token_url;
    std::string revoke_url;
    std::vector<std::string> scopes;
    bool operator==(const ProductAuthConfig&) const = default;
};

// The maker's account service (an https address under the maker's domain).
inline constexpr std::string_view kBuiltInIssuer = "https://accounts.vantorell.com";
inline constexpr std::string_view kIdentityScope = "identity.basic";

// The identity-only configuration: the built-in issuer, client "corvane", environment
// "development", the issuer's "/oauth/authorize", "/oauth/token" and "/oauth/revoke", and
// the scope "identity.basic".
ProductAuthConfig default_product_login_environment();
// The same with the four workspace scopes appended.
ProductAuthConfig product_login_scopes();
// The six-scope configuration: the workspace scopes and "workspace.session.create".
ProductAuthConfig product_login_session_scopes();
// The configuration with another issuer; the endpoints follow it.
ProductAuthConfig with_issuer(ProductAuthConfig config, std::string issuer);

// Longer than 8 bytes, "https://" first, then no LF, CR, space, '#' or at sign.
bool is_https_endpoint(std::string_view url);
// 1 to 128 bytes of ASCII letters, digits, '.', '_', ':' and '-'.
bool is_valid_scope(std::string_view scope);
// Endpoints https, client id 3-128 of [A-Za-z0-9_-], environment "staging", "production"
// or "development", scopes well formed, distinct and including "identity.basic".
bool validate_product_auth_config(const ProductAuthConfig& config);

// What a candidate profile's "account-service.json" names: the issuer (https only) and
// a CA certificate file that this client alone trusts for it (absolute path).
struct AccountService {
    std::string issuer;
    std::filesystem::path ca_file;
};
inline constexpr std::string_view kAccountServiceFile = "account-service.json";

// Reads "account-service.json" in folder: none when there is no such file; an error text
// when it cannot be read, is not the record, or names no valid https issuer or no CA
// file. The resulting configuration passes validate_product_auth_config.
std::expected<std::optional<AccountService>, std::string> read_account_service(const std::filesystem::path& folder);

}  // namespace kestrane::signin
