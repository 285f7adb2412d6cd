/*
 * Talks to the token service over HTTPS and checks what comes back. Code exchange and refresh
 * share grant(), which sends a form through send(), sorts error replies with classify() and turns
 * a good reply into a ProductTokenGrant; revoke uses the same send() and classify(). NotSent is
 * reported only when no request byte went out, and the refresh code relies on this to decide
 * whether the old refresh token may be kept. The free functions below the class hold the value
 * rules, and credential_from_grant applies them to turn a grant into a record fit to be saved.
 */
#include "signin/token_client.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <span>

#include "platform/https.h"
#include "text/case.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace kestrane::signin {

namespace {

// The endpoint and body limits are checked before sending, so breaking one gives NotSent.
constexpr std::size_t kMaxEndpoint = 2048;
constexpr std::size_t kMaxBodyEstimate = 65536;
// The response limits apply once the service is answering, so breaking one gives Failed: the
// request may already have taken effect. The header total counts names and values without
// separators.
constexpr std::size_t kMaxResponseBody = 65536;
constexpr std::size_t kMaxHeaderEntries = 64;
constexpr std::size_t kMaxHeaderBytes = 16384;

// Each request has one Answer, passed by reference, so the reply text with its tokens sits in a
// single buffer that the destructor wipes on every return path.
struct Answer {
    long status = 0;
    std::string body;  // reserved whole up front and wiped when dropped
    ~Answer() { platform::wipe(body); }
};

using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;

// Keeps nothing but its options between calls; the request, the answer and the limits' bookkeeping
// are local to each call.
class HttpsTokenClient final : public ProductTokenClient {
public:
    explicit HttpsTokenClient(TokenClientOptions options) : options_(std::move(options)) {}

    // Passes no earlier refresh token, because a first sign-in has none to fall back on. If the
    // reply brings none, credential_from_grant decides whether the grant is usable.
    std::expected<ProductTokenGrant, TokenEndpointError> exchange_code(const CodeExchangeRequest& r) override {
        return grant(r.token_url,
                     {{"grant_type", "authorization_code"},
                      {"client_id", r.client_id},
                      {"redirect_uri", r.redirect_uri},
                      {"code", r.code.view()},
                      {"code_verifier", r.code_verifier.view()}},
                     nullptr, r.scopes);
    }

    std::expected<ProductTokenGrant, TokenEndpointError> refresh(const RefreshRequest& r) override {
        return grant(r.token_url,
                     {{"grant_type", "refresh_token"},
                      {"client_id", r.client_id},
                      {"refresh_token", r.refresh_token.view()}},
                     &r.refresh_token, r.scopes);
    }

    std::expected<void, TokenEndpointError> revoke(const RevokeRequest& r) override {
        Answer answer;
        if (auto sent = send(r.revoke_url, {{"token", r.token.view()}, {"client_id", r.client_id}}, answer); !sent)
            return std::unexpected(sent.error());
        // Only status 200 counts as revoked, and its body is not read.
        if (answer.status == 200) return {};
        return std::unexpected(classify(answer));
    }

private:
    // `sent_refresh`: the refresh token a refresh sent, kept when the reply issues none;
    // `held_scopes`: the grant's scopes when the reply names none.
    std::expected<ProductTokenGrant, TokenEndpointError> grant(const std::string& url, const Pairs& pairs,
                                                               const platform::SecretBytes* sent_refresh,
                                                               const std::vector<std::string>& held_scopes) {
        Answer answer;
        if (auto sent = send(url, pairs, answer); !sent) return std::unexpected(sent.error());
        if (answer.status != 200) return std::unexpected(classify(answer));
        auto reply = json::read_json<WireTokenResponse>(answer.body);
        // Token types are case-insensitive (RFC 6749 §5.1, §7.1).
        if (!reply || !text::equals_ignore_ascii_case(reply->token_type, "Bearer"))
            return std::unexpected(TokenEndpointError::Failed);
        ProductTokenGrant g;
        // A missing scope field keeps the held scopes, but a field that is present and blank does
        // not: it yields an empty list and fails below.
        if (!reply->scope) g.scopes = held_scopes;
        // The scope list splits at ASCII white space only (space, TAB, LF, FF, CR).
        std::string_view rest = reply->scope ? std::string_view(*reply->scope) : std::string_view();
        // Each round skips leading white space, takes one scope and drops it from the front. For
        // "a  b" the rounds add "a" and then "b"; the double space makes no empty entry, and
        // trailing white space ends the loop at npos.
        while (!rest.empty()) {
            std::size_t start = rest.find_first_not_of(" \t\n\f\r");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            std::size_t end = rest.find_first_of(" \t\n\f\r");
            g.scopes.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        }
        if (g.scopes.empty()) return std::unexpected(TokenEndpointError::Failed);
        g.access_token = std::move(reply->access_token);
        if (reply->refresh_token)
            g.refresh_token = std::move(*reply->refresh_token);
        else if (sent_refresh)
            g.refresh_token = *sent_refresh;
        g.subject = std::move(reply->user.subject);
        g.display_name = std::move(reply->user.display_name);
        g.expires_in = reply->expires_in;
        return g;
    }

    // Only a 4xx reply with a readable OAuth error counts as a definite refusal. A 400 with
    // "invalid_grant" gives InvalidGrant and a 400 with another error name gives Rejected, while a
    // 503, a 429, a redirect or a 400 with an HTML page gives Failed, which a refresh treats as
    // ambiguous.
    static TokenEndpointError classify(const Answer& answer) {
        if (answer.status < 400 || answer.status > 499 || answer.status == 429) return TokenEndpointError::Failed;
        auto error = json::read_json<WireOAuthError>(answer.body);
        if (!error) return TokenEndpointError::Failed;
        if (error->error == "invalid_grant") return TokenEndpointError::InvalidGrant;
        if (error->error == "invalid_client") return TokenEndpointError::InvalidClient;
        if (error->error == "revoked") return TokenEndpointError::Revoked;
        return TokenEndpointError::Rejected;
    }

    std::expected<void, TokenEndpointError> send(const std::string& url, const Pairs& pairs, Answer& answer) {
        if (url.size() > kMaxEndpoint) return std::unexpected(TokenEndpointError::NotSent);
        std::size_t estimate = 0;
        // Upper bound of the encoded size: each byte becomes at most three ("%2F"), plus one "="
        // and one "&" per pair. The name "token" with a 10-byte value counts 3 * 15 + 2 = 47. A
        // token of 16384 bytes, the longest valid_token accepts, counts 49152 and still leaves
        // room for the other fields.
        for (const auto& [name, value] : pairs) estimate += 3 * (name.size() + value.size()) + 2;
        if (estimate > kMaxBodyEstimate) return std::unexpected(TokenEndpointError::NotSent);
        if (!usable_endpoint(url)) return std::unexpected(TokenEndpointError::NotSent);

        platform::HttpsRequest request;
        request.method = "POST";
        request.body.reserve(estimate);
        request.body = form_urlencode(pairs);
        platform::HttpsOptions options;
        options.connect_timeout = options_.connect_timeout;
        options.request_timeout = options_.request_timeout;
        options.ca_file = options_.ca_file;
        // Following a redirect could carry the form with its tokens to another address. With
        // redirects off, a 3xx status comes back as the answer and classify makes it Failed.
        options.follow_redirects = false;
        options.use_proxy = false;
        options.user_agent = std::string(kSignInUserAgent);
        options.headers = {{"Accept", "application/json"},
                           {"Cache-Control", "no-store"},
                           {"Content-Type", "application/x-www-form-urlencoded"}};
        // Reserved beyond the largest body on_body accepts, so appending does not reallocate and
        // leave pieces of the reply in freed memory that the wipe would miss.
        answer.body.reserve(kMaxResponseBody + 1);
        bool over_limit = false;
        auto on_head = [&](const platform::HttpsHead& head) {
            std::size_t bytes = 0;
            for (const auto& [name, value] : head.headers) bytes += name.size() + value.size();
            // The comma expression sets the flag and returns false. The flag is needed after the
            // call, where a reply refused here must not be taken for a request that was not sent.
            if (head.headers.size() > kMaxHeaderEntries || bytes > kMaxHeaderBytes) return over_limit = true, false;
            if (auto length = head.header("content-length")) {
                char* end = nullptr;
                // A value too large for the type comes back as the maximum and is refused by the
                // size test; one without digits leaves end at the start and is refused too.
                unsigned long long n = std::strtoull(length->c_str(), &end, 10);
                if (end == length->c_str() || n > kMaxResponseBody) return over_limit = true, false;
            }
            answer.status = head.status;
            return true;
        };
        auto on_body = [&](std::span<const char> piece) {
            // Counts the bytes that really arrive, so the limit also holds when the length header
            // is absent or too low. A body of exactly 65536 bytes passes, one more byte does not.
            if (answer.body.size() + piece.size() > kMaxResponseBody) return over_limit = true, false;
            answer.body.append(piece.data(), piece.size());
            return true;
        };
        auto result = platform::https_request(url, request, options, on_head, on_body, {});
        // The form holds codes or tokens, so it is wiped before the result is looked at, on
        // success and failure alike.
        platform::wipe(request.body);
        if (!result) {
            // Nothing reached the service only when not one request byte was written.
            if (!over_limit && !result.error().request_sent) return std::unexpected(TokenEndpointError::NotSent);
            return std::unexpected(TokenEndpointError::Failed);
        }
        answer.status = result->status;
        return {};
    }

    TokenClientOptions options_;
};

// Refuses just these five bytes. Others pass, including those above 0x7F, and form_urlencode
// escapes them when the token is sent.
bool token_byte_ok(unsigned char c) { return c != 0 && c != '\t' && c != '\n' && c != '\r' && c != ' '; }

}  // namespace

std::shared_ptr<ProductTokenClient> make_https_token_client(TokenClientOptions options) {
    return std::make_shared<HttpsTokenClient>(std::move(options));
}

// Encodes names and values as application/x-www-form-urlencoded in the given order. "a b/c"
// becomes "a+b%2Fc": the slash is 0x2F, so the high half picks '2' and the low half 'F'. An empty
// value still gives "name=", and an empty list gives an empty string.
std::string form_urlencode(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    auto encode = [&](std::string_view s) {
        // The unsigned type matters: a negative char would make c >> 4 a negative index into
        // digits.
        for (unsigned char c : s) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out.push_back(static_cast<char>(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                out.push_back(digits[c >> 4]);
                out.push_back(digits[c & 0xF]);
            }
        }
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out.push_back('&');
        encode(pairs[i].first);
        out.push_back('=');
        encode(pairs[i].second);
    }
    return out;
}

bool usable_endpoint(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    std::string_view rest = url.substr(scheme.size());
    if (rest.find_first_of("?#") != std::string_view::npos) return false;
    std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    // Leaves printable ASCII without the space, so control characters and unescaped non-ASCII text
    // are refused in the whole URL.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return false;
    // A bracketed IPv6 address contains colons, so it ends at ']' and not at the last ':':
    // "[::1]:8443" gives "[::1]". Without a closing bracket npos + 1 is 0 and the host comes out
    // empty. ":443" has an empty host as well, and both are refused.
    std::string_view host = authority.front() == '[' ? authority.substr(0, authority.find(']') + 1)
                                                     : authority.substr(0, authority.rfind(':'));
    return !host.empty() && host != "[";
}

// Applied to new grants and to records loaded from the store alike, so tightening these bounds
// would also turn away sign-ins already saved. The same goes for valid_subject and
// is_valid_display_name.
bool valid_token(std::string_view token) {
    return token.size() >= 8 && token.size() <= 16384 &&
           std::all_of(token.begin(), token.end(), [](char c) { return token_byte_ok(static_cast<unsigned char>(c)); });
}

bool valid_subject(std::string_view s) {
    return s.size() >= 8 && s.size() <= 512 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
           });
}

// UTF-8 validity is tested first because trimming and counting work on decoded text. White space
// at either end is refused, not trimmed away. The limit is in characters, so 200 two-byte letters
// (400 bytes) pass, and the '@' rule turns away e-mail addresses.
bool is_valid_display_name(std::string_view name) {
    if (name.empty() || !text::valid_utf8(name)) return false;
    if (text::trim_white_space(name).size() != name.size()) return false;
    if (text::utf8_chars(name) > 200) return false;
    return name.find('\0') == std::string_view::npos && name.find('@') == std::string_view::npos;
}

// True when the granted scopes are well formed and include the identity scope and each configured
// one. Granted {identity.basic, x} covers configured {identity.basic}, but not the other way
// round. An empty list on either side is false, so a record without scopes fails even when checked
// against itself.
bool scopes_cover(const std::vector<std::string>& granted, const std::vector<std::string>& configured) {
    if (granted.empty() || configured.empty()) return false;
    auto has = [&](std::string_view s) { return std::find(granted.begin(), granted.end(), s) != granted.end(); };
    if (!has(kIdentityScope)) return false;
    if (!std::all_of(granted.begin(), granted.end(), [](const std::string& s) { return is_valid_scope(s); }))
        return false;
    return std::all_of(configured.begin(), configured.end(), [&](const std::string& s) { return has(s); });
}

// Returns nothing at the first rule that fails, without saying which; the sign-in code reports
// each case as InvalidTokenResponse. The checks match those of credential_record_is_valid, so a
// record built here also passes when it is loaded again under the same configuration.
std::optional<ProductCredentialRecord> credential_from_grant(const ProductTokenGrant& grant,
                                                             const ProductAuthConfig& config, std::uint64_t now,
                                                             std::uint64_t generation,
                                                             std::optional<std::string_view> expected_subject) {
    if (!valid_token(grant.access_token.view()) || !valid_token(grant.refresh_token.view())) return std::nullopt;
    // A lifetime of at least one second also keeps the computed expiry from being 0, which
    // credential_record_is_valid refuses. The upper bound is one day.
    if (grant.expires_in < 1 || grant.expires_in > 86400) return std::nullopt;
    if (!valid_subject(grant.subject)) return std::nullopt;
    if (expected_subject && grant.subject != *expected_subject) return std::nullopt;
    if (!is_valid_display_name(grant.display_name)) return std::nullopt;
    if (!scopes_cover(grant.scopes, config.scopes)) return std::nullopt;
    // Tests for overflow before adding: with now ten below the maximum and a lifetime of 3600, the
    // sum would wrap to a small number and look long expired.
    if (now > UINT64_MAX - grant.expires_in) return std::nullopt;
    ProductCredentialRecord record;
    record.subject = grant.subject;
    record.display_name = grant.display_name;
    record.access_token = grant.access_token;
    record.refresh_token = grant.refresh_token;
    record.scopes = grant.scopes;
    // Turns the relative lifetime into an absolute time: now 1000 and a lifetime of 3600 give
    // 4600, so the token is handed out up to second 4599.
    record.expires_at_epoch_seconds = now + grant.expires_in;
    record.generation = generation;
    return record;
}

}  // namespace kestrane::signin
