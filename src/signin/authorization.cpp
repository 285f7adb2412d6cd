/*
 * Builds the browser's authorization request and later checks the callback URL against what was
 * kept from it. prepare_authorization validates its inputs, draws the state and the verifier, and
 * returns the URL to open together with a pending record. consume_callback takes that record once,
 * matches address, path and state, and hands out the code with the verifier. The percent coding,
 * loopback and query parsers below serve these two steps and refuse doubtful input rather than
 * repair it. The caller supplies the time, in the same unit as the 300-second lifetime.
 */
#include "signin/authorization.h"

#include <algorithm>
#include <array>

#include "json/digest.h"
#include "platform/random.h"
#include "signin/config.h"
#include "text/utf8.h"

namespace kestrane::signin {

namespace {

// Holds the same rule as valid_client_id in config.cpp; a change to one must be made in the other,
// or a configuration could validate there and be refused here.
bool client_id_ok(std::string_view id) {
    return id.size() >= 3 && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
           });
}

// The redirect URI split into the pieces that consume_callback later compares one by one.
struct RedirectParts {
    LoopbackAuthority authority;
    std::string path;
};

std::optional<RedirectParts> parse_redirect(std::string_view uri) {
    if (!uri.starts_with("http://")) return std::nullopt;
    std::string_view rest = uri.substr(7);
    if (rest.find_first_of("#?@") != std::string_view::npos) return std::nullopt;
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // A redirect without a path is kept as "/", the form in which consume_callback needs the path:
    // it refuses a callback that has no slash after the port.
    std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    auto parsed = parse_loopback_authority(authority);
    if (!parsed || !path.starts_with('/') || path.find("//") != std::string_view::npos) return std::nullopt;
    return RedirectParts{std::move(*parsed), std::string(path)};
}

// Gives 0 to 15 for a hex digit of either case and -1 for another character, which the decoder
// tests before combining two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bounds the decoded code at 2048 characters from a narrow alphabet. A code with, say, '/' or '='
// makes the whole callback query fail.
bool code_ok(std::string_view code) {
    return !code.empty() && code.size() <= 2048 && std::all_of(code.begin(), code.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
           });
}

// Limits the provider's error code to 64 lower-case letters, digits and underscores, since this
// text is passed on to the caller in CallbackRejected.
bool error_ok(std::string_view error) {
    return !error.empty() && error.size() <= 64 && std::all_of(error.begin(), error.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
           });
}

}  // namespace

// Reduces the platform's result to success or failure. prepare_authorization takes its source as a
// parameter, so a caller may pass a different one, for instance with fixed bytes.
RandomSource system_random_source() {
    return [](std::span<std::byte> out) { return static_cast<bool>(platform::random_bytes(out)); };
}

std::string percent_encode_component(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Three output characters for one byte is the worst case, so the string does not grow again.
    out.reserve(bytes.size() * 3);
    // The unsigned type matters: a negative char shifted right by four would index outside the
    // digits.
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A '+' is refused rather than read as a space, because form encoding and plain percent
        // encoding disagree on its meaning.
        if (c == '+' || c < 0x20 || c >= 0x7f) return std::nullopt;
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Both digits must lie inside the text: in "%41" the last index is 2 and passes, while
        // "%4" ends too early and is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the whole result, since one character may be spread over several escapes:
    // "%C3%A9" is valid, "%C3" alone is not.
    if (!text::valid_utf8(out)) return std::nullopt;
    return out;
}

// Accepts only the two literal loopback addresses, not "localhost", and stores the IPv6 host
// without brackets. Both the redirect and the callback go through here, so their hosts compare in
// the same form.
std::optional<LoopbackAuthority> parse_loopback_authority(std::string_view authority) {
    std::string host;
    std::string_view port;
    if (authority.starts_with("[::1]:")) {
        host = "::1";
        port = authority.substr(6);
    } else if (authority.starts_with("127.0.0.1:")) {
        host = "127.0.0.1";
        port = authority.substr(10);
    } else {
        return std::nullopt;
    }
    // At most five digits keep the sum below at 99999 or less, so it cannot overflow; 70000 gets
    // through the loop and is refused by the range check after it.
    if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return LoopbackAuthority{std::move(host), static_cast<std::uint16_t>(value)};
}

std::optional<CallbackQuery> parse_callback_query(std::string_view query) {
    std::optional<std::string> code, state, error, description;
    std::size_t start = 0;
    // The bound includes the end of the query so that a trailing '&' yields an empty last part,
    // which has no '=' and is refused. An empty query fails in the same way.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::string_view part = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        // Only the first '=' separates; later ones belong to the value.
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        auto key = percent_decode_component(part.substr(0, eq));
        auto value = percent_decode_component(part.substr(eq + 1));
        if (!key || !value || value->empty()) return std::nullopt;
        std::optional<std::string>* slot = nullptr;
        if (*key == "code") slot = &code;
        else if (*key == "state") slot = &state;
        else if (*key == "error") slot = &error;
        else if (*key == "error_description") slot = &description;
        else return std::nullopt;
        // A filled slot means the key came twice. Refusing it avoids a choice between two codes or
        // two states. The key was decoded first, so an escaped spelling counts as the same key.
        if (*slot) return std::nullopt;
        *slot = std::move(*value);
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    if (!state) return std::nullopt;
    CallbackQuery result;
    if (code) {
        // Code and error exclude each other, which is what lets is_error() decide by an empty code
        // alone.
        if (error || !code_ok(*code)) return std::nullopt;
        result.code.assign(*code);
        platform::wipe(*code);
    } else {
        if (!error || !error_ok(*error)) return std::nullopt;
        result.error = std::move(*error);
    }
    result.state.assign(*state);
    platform::wipe(*state);
    return result;
}

// Collects the differences of all positions with OR and has no early exit, so the time does not
// show where two values first differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
    std::size_t n = std::max(a.size(), b.size());
    // Unequal lengths leave a nonzero bit here. Without it the zero padding below would make "a"
    // equal to "a" followed by a zero byte; their lengths 1 and 2 give 3.
    unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

// Checks run from configuration to redirect to time, and random bytes are drawn only when those
// pass. The result holds the state twice: for the caller, and in the pending record for the later
// comparison.
std::expected<PreparedAuthorization, PrepareFailure> prepare_authorization(
    std::string_view authorize_url, std::string_view client_id, std::string_view environment,
    const std::vector<std::string>& scopes, std::string_view redirect_uri, std::uint64_t now,
    const RandomSource& random) {
    if (!is_https_endpoint(authorize_url) || !client_id_ok(client_id) ||
        (environment != "staging" && environment != "production" && environment != "development") || scopes.empty() ||
        !std::all_of(scopes.begin(), scopes.end(), [](const std::string& s) { return is_valid_scope(s); }))
        return std::unexpected(PrepareFailure::InvalidConfiguration);
    auto redirect = parse_redirect(redirect_uri);
    if (!redirect) return std::unexpected(PrepareFailure::InvalidRedirectUri);
    // Keeps the deadline sum from wrapping round to a small number, which would make the request
    // expired from the start.
    if (now > UINT64_MAX - kAuthorizationSeconds) return std::unexpected(PrepareFailure::NowTooLarge);

    std::array<std::byte, 32> state_bytes{}, verifier_bytes{};
    // An empty source counts as a failure; calling an empty std::function would throw.
    if (!random || !random(state_bytes) || !random(verifier_bytes)) return std::unexpected(PrepareFailure::RandomFailure);
    auto as_chars = [](const std::array<std::byte, 32>& b) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    };
    PreparedAuthorization out;
    std::string state = json::base64url(as_chars(state_bytes));
    std::string verifier = json::base64url(as_chars(verifier_bytes));
    platform::wipe(state_bytes);
    platform::wipe(verifier_bytes);
    // The hash covers the verifier's base64url text, not the 32 raw bytes, because under PKCE the
    // server hashes the text it receives at the token exchange. The URL carries only this
    // challenge; the verifier stays in the pending record.
    const auto digest = json::sha256_bytes(verifier);
    const std::string challenge = json::base64url(digest);

    std::string joined;
    // Scopes are joined by single spaces, which become "%20" in the URL.
    for (std::size_t i = 0; i < scopes.size(); ++i) joined += (i ? " " : "") + scopes[i];
    std::string url(authorize_url);
    // The endpoint check allows a query in the authorize URL, so the parameters may have to
    // continue an existing one.
    url += authorize_url.find('?') != std::string_view::npos ? '&' : '?';
    url += "response_type=code&client_id=" + percent_encode_component(client_id);
    url += "&environment=" + percent_encode_component(environment);
    url += "&redirect_uri=" + percent_encode_component(redirect_uri);
    url += "&scope=" + percent_encode_component(joined);
    url += "&state=" + percent_encode_component(state);
    url += "&code_challenge=" + percent_encode_component(challenge);
    url += "&code_challenge_method=S256";

    out.deadline = now + kAuthorizationSeconds;
    out.authorize_url = std::move(url);
    out.state.assign(state);
    out.pending.callback_host = redirect->authority.host;
    out.pending.callback_path = redirect->path;
    out.pending.callback_port = redirect->authority.port;
    out.pending.expected_state.assign(state);
    out.pending.code_verifier.assign(verifier);
    out.pending.deadline = out.deadline;
    out.pending.redirect_uri = std::string(redirect_uri);
    platform::wipe(state);
    platform::wipe(verifier);
    return out;
}

// One call uses up the pending authorization, even if the URL is malformed; a new attempt needs a
// new prepare_authorization. The state is compared before the outcome is looked at, so an error
// answer with a wrong state is reported as StateMismatch and its error text is not passed on.
std::expected<AuthorizationCode, CallbackRejected> consume_callback(PendingAuthorization& pending,
                                                                    std::string_view url, std::uint64_t now) {
    if (pending.consumed) return std::unexpected(CallbackRejected{CallbackRejection::Consumed, {}});
    const bool cancelled = pending.cancelled;
    pending.consumed = true;
    struct Wipe {
        PendingAuthorization& p;
        ~Wipe() {
            p.expected_state.clear();
            p.code_verifier.clear();
        }
    };
    auto reject = [](CallbackRejection r) { return std::unexpected(CallbackRejected{r, {}}); };
    // From here each return empties the state and the verifier. The guard runs after the return
    // value is built, so the verifier moved out on success is not lost.
    Wipe wipe{pending};
    if (cancelled) return reject(CallbackRejection::Cancelled);
    // The deadline itself is already too late: prepared at 1000, the callback is accepted at 1299
    // and expired at 1300.
    if (now >= pending.deadline) return reject(CallbackRejection::Expired);
    if (!url.starts_with("http://")) return reject(CallbackRejection::Malformed);
    std::string_view rest = url.substr(7);
    if (rest.find_first_of("#@") != std::string_view::npos) return reject(CallbackRejection::Malformed);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return reject(CallbackRejection::Malformed);
    auto authority = parse_loopback_authority(rest.substr(0, slash));
    if (!authority || authority->host != pending.callback_host || authority->port != pending.callback_port)
        return reject(CallbackRejection::Malformed);
    std::string_view target = rest.substr(slash);
    std::size_t question = target.find('?');
    if (question == std::string_view::npos) return reject(CallbackRejection::Malformed);
    std::string_view path = target.substr(0, question);
    std::string_view query = target.substr(question + 1);
    // The path must match exactly, without decoding or normalising, so "/cb/" does not match
    // "/cb".
    if (path != pending.callback_path || query.empty() || query.find('?') != std::string_view::npos)
        return reject(CallbackRejection::Malformed);
    auto parsed = parse_callback_query(query);
    if (!parsed) return reject(CallbackRejection::Malformed);
    if (!constant_time_equal(parsed->state.view(), pending.expected_state.view()))
        return reject(CallbackRejection::StateMismatch);
    if (parsed->is_error())
        return std::unexpected(CallbackRejected{CallbackRejection::ProviderError, std::move(parsed->error)});
    // Moves the verifier out of the pending record, so the returned value is its owner from here
    // on.
    AuthorizationCode granted{std::move(parsed->code), std::move(pending.code_verifier)};
    return granted;
}

}  // namespace kestrane::signin
