/*
 * Builds the sign-in configuration and reads the optional file that names another issuer. The
 * three endpoint URLs derive from the issuer in with_issuer, and the default configuration is the
 * base on which the larger scope sets are built. read_account_service parses the file, checks its
 * fields and then validates the configuration its issuer would give. It returns only issuer and CA
 * path, so the caller still applies the issuer with with_issuer.
 */
#include "signin/config.h"

#include <algorithm>

#include "json/record.h"
#include "platform/fs.h"

namespace kestrane::signin {

namespace {

// The file's two fields as parsed, before read_account_service has checked them.
struct AccountServiceFile {
    std::string issuer;
    std::string ca_file;
};

// Same rule as client_id_ok in authorization.cpp; keep the two in step.
bool valid_client_id(std::string_view id) {
    if (id.size() < 3 || id.size() > 128) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

}  // namespace

}  // namespace kestrane::signin

// Tells the JSON reader how to fill AccountServiceFile; members other than these two are refused.
// The specialization must stand before read_json is used with the type, which is why the namespace
// is closed and reopened around it.
template <>
struct kestrane::json::Record<kestrane::signin::AccountServiceFile> {
    static constexpr std::string_view name = "AccountService";
    static constexpr Unknown unknown = Unknown::refuse;
    static constexpr bool array_form = false;
    static constexpr auto fields = Fields{field<&kestrane::signin::AccountServiceFile::issuer>("issuer"),
                                              field<&kestrane::signin::AccountServiceFile::ca_file>("ca_file")};
};

namespace kestrane::signin {

// Joins by plain concatenation and checks nothing: an issuer ending in '/' would give
// "//oauth/authorize". The other fields pass through unchanged.
ProductAuthConfig with_issuer(ProductAuthConfig config, std::string issuer) {
    config.issuer = std::move(issuer);
    config.authorize_url = config.issuer + "/oauth/authorize";
    config.token_url = config.issuer + "/oauth/token";
    config.revoke_url = config.issuer + "/oauth/revoke";
    return config;
}

// Carries only the identity scope, the one that validation requires.
ProductAuthConfig default_product_login_environment() {
    ProductAuthConfig config;
    config.client_id = "corvane";
    config.environment = "development";
    config.scopes = {std::string(kIdentityScope)};
    return with_issuer(std::move(config), std::string(kBuiltInIssuer));
}

// Adds four scopes to the default one. A scope added here must not repeat an earlier one, since
// validation refuses duplicates.
ProductAuthConfig product_login_scopes() {
    ProductAuthConfig config = default_product_login_environment();
    for (const char* scope : {"workspace.directory.read", "workspace.device.write", "workspace.registration.write",
                              "workspace.presence.write"})
        config.scopes.emplace_back(scope);
    return config;
}

ProductAuthConfig product_login_session_scopes() {
    ProductAuthConfig config = product_login_scopes();
    config.scopes.emplace_back("workspace.session.create");
    return config;
}

bool is_https_endpoint(std::string_view url) {
    if (url.size() <= 8 || !url.starts_with("https://")) return false;
    return url.substr(8).find_first_of("\n\r #@") == std::string_view::npos;
}

// A space is not in the alphabet, so a list joined by spaces in the authorize URL splits back into
// the same scopes.
bool is_valid_scope(std::string_view scope) {
    if (scope.empty() || scope.size() > 128) return false;
    return std::all_of(scope.begin(), scope.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == ':' || c == '-';
    });
}

bool validate_product_auth_config(const ProductAuthConfig& c) {
    for (const std::string* url : {&c.issuer, &c.authorize_url, &c.token_url, &c.revoke_url})
        if (!is_https_endpoint(*url)) return false;
    if (!valid_client_id(c.client_id)) return false;
    if (c.environment != "staging" && c.environment != "production" && c.environment != "development") return false;
    if (c.scopes.empty()) return false;
    if (std::find(c.scopes.begin(), c.scopes.end(), kIdentityScope) == c.scopes.end()) return false;
    if (!std::all_of(c.scopes.begin(), c.scopes.end(), [](const std::string& s) { return is_valid_scope(s); }))
        return false;
    // Sorts a copy, leaving the caller's order alone, so that duplicates become neighbours: b, a,
    // b turns into a, b, b.
    std::vector<std::string> sorted = c.scopes;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Has three outcomes: an empty optional when the file does not exist, a service when it passes the
// checks, and otherwise a message that includes the path.
std::expected<std::optional<AccountService>, std::string> read_account_service(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / kAccountServiceFile;
    auto bytes = platform::read_file_bounded(path, 64 * 1024);
    if (!bytes) {
        // Only ENOENT means that no service is configured. Other failures, such as missing
        // permission, are errors, so an unreadable file is not mistaken for an absent one.
        if (bytes.error().kind == platform::ReadFileError::Kind::Os && bytes.error().os.code == ENOENT)
            return std::optional<AccountService>();
        return std::unexpected("Cannot read " + path.string());
    }
    if (bytes->exceeded) return std::unexpected(path.string() + " is too large");
    auto record = json::read_json<AccountServiceFile>(bytes->bytes);
    if (!record) return std::unexpected(path.string() + ": " + record.error().text());
    // The endpoint check comes first because it guarantees a non-empty string, which back() needs.
    // A final slash or a query would spoil the URLs that with_issuer appends to.
    if (!is_https_endpoint(record->issuer) || record->issuer.back() == '/' ||
        record->issuer.find('?') != std::string::npos)
        return std::unexpected(path.string() + ": the issuer must be an https address without a query");
    std::filesystem::path ca(record->ca_file);
    std::error_code ec;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // being a file.
    if (!ca.is_absolute() || !std::filesystem::is_regular_file(ca, ec))
        return std::unexpected(path.string() + ": the CA file must be an absolute path to a file");
    AccountService service{record->issuer, ca};
    // Tries the issuer in the default configuration, so the derived endpoint URLs are checked as
    // well before the service is returned.
    if (!validate_product_auth_config(with_issuer(default_product_login_environment(), service.issuer)))
        return std::unexpected(path.string() + ": the issuer does not make a valid sign-in configuration");
    return std::optional<AccountService>(std::move(service));
}

}  // namespace kestrane::signin
